// The terminal wizard, as the program's start-up sees it: whether the terminal can show it, and
// the front end that draws the window model with curses.
#pragma once

#include "diag/Progress.h"
#include "platform/posix/ui/FrontEnd.h"
#include "run/RunContext.h"

#include <memory>
#include <string>

namespace ui {

// True when the curses library knows the terminal and it can place the cursor; otherwise false
// with the reason in words.
bool TerminalCanDraw(std::string& why);

// `run`: the run the wizard drives (it outlives the front end); `devicePath`: the tty it opens.
// `progress`: the transfer in figures for the lines under the page, or nullptr.
// `silenceLimitSeconds`: after this long without an answer the user is asked whether to give up
// (0: never). `quiet`: the bell never rings.
std::unique_ptr<FrontEnd> MakeTerminalFrontEnd(CRunContext& run, const std::string& devicePath,
                                               const diag::CProgressModel* progress,
                                               unsigned long silenceLimitSeconds, bool quiet);

} // namespace ui
