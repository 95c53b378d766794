// Putting the terminal back on every way out: the normal end restores it through curses; a
// crash or a second request to end restores it from a signal handler, with what was prepared
// while curses ran (a signal handler may not call into curses).
#pragma once

namespace ui {

// Before initscr: the terminal's modes as the user had them.
void SaveTerminalModes();
// After initscr: prepares the sequences that undo curses' modes and catches crashes.
void ArmTerminalRestore();
// Before the normal end: the crash handlers go back to what they were.
void DisarmTerminalRestore();

} // namespace ui
