// What the terminal wizard adds to a message box beyond its own text: the marker its icon shows
// as, and the lines under it about the error (what the code means, the paths concerned).
#pragma once

#include "platform/posix/ui/FrontEnd.h"

#include <string>

namespace ui {

// "[X]", "[i]", "[!]", "[?]" or nothing.
const wchar_t* IconMarker(UINT type);
// The plain sentence about the error code, then the full paths concerned with what the system
// says about them now; empty when there is nothing to add.
// `devicePath`: the tty the run opens.
std::wstring BoxHint(const MessageBoxRequest& request, const std::string& devicePath);

} // namespace ui
