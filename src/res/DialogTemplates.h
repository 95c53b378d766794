// The two wizard pages as data, for the posix wizard, which draws them in the terminal: the
// same dialogs, controls, ids, styles, positions, sizes and texts as Vestrel.rc gives Windows.
// Positions and sizes are in dialog units. The program hands them to the window model at start
// (ui::UseDialogTemplates), as Windows finds a program's dialogs in its own resources.
#pragma once

#include "platform/posix/ui/DialogTemplate.h"

#include <span>

namespace res {

using namespace ui::dialog;

// Every template of the program.
std::span<const DialogTemplate> AllDialogTemplates();

} // namespace res
