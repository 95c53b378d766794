// Whether the terminal on standard output can show the wizard.
#pragma once

#include <string>

namespace ui {

// True when the curses library knows the terminal and it can place the cursor; otherwise false
// with the reason in words.
bool TerminalCanDraw(std::string& why);

} // namespace ui
