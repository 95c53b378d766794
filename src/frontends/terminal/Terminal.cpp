/*
 * Checks through terminfo whether the terminal can show the curses wizard, and builds the terminal
 * front end for start-up.
 */
#include "frontends/terminal/Terminal.h"
#include "frontends/terminal/TerminalFrontEnd.h"

#include <term.h>

#include <cstdlib>

namespace ui {

bool TerminalCanDraw(std::string& why) {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        const char* term = std::getenv("TERM");
        why = "the terminal type \"" + std::string(term != nullptr ? term : "") + "\" is unknown";
        return false;
    }
    const char* cup = tigetstr("cup");
    // tigetstr gives (char*)-1 when "cup" is not a string capability and nullptr when the entry
    // lacks it; either means the cursor cannot be placed.
    const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    // Frees the terminfo entry setupterm loaded; only the answer is kept.
    del_curterm(cur_term);
    if (!addressable) {
        why = "this terminal cannot place the cursor";
        return false;
    }
    return true;
}

std::unique_ptr<FrontEnd> MakeTerminalFrontEnd(CRunContext& run, const std::string& devicePath,
                                               const diag::CProgressModel* progress,
                                               unsigned long silenceLimitSeconds, bool quiet) {
    return std::make_unique<TerminalFrontEnd>(run, devicePath, progress, silenceLimitSeconds, quiet);
}

} // namespace ui
