// Who shows the Linux program's wizard: main() chooses from the command line, and the sheet is
// handed a front end of that kind when it is about to run.
#pragma once

#include "platform/posix/ui/FrontEnd.h"

#include <functional>
#include <memory>

namespace app {

void ChooseFrontEnd(std::function<std::unique_ptr<ui::FrontEnd>()> make);

} // namespace app
