// What the terminal wizard's keys act on: the sheet as the user sees it, and whether a flash is
// under way. The live one wraps the running property sheet; a test puts its own in its place.
#pragma once

#include "platform/posix/ui/UiModel.h"
#include "run/RunContext.h"

#include <memory>
#include <string>

namespace ui {

// None: the focus rests nowhere (during a run, when Cancel is the only button left).
enum class Button { None, Back, NextOrFinish, Cancel };

class WizardSheet {
public:
    virtual ~WizardSheet() = default;
    // The sheet's node (its title, buttons and Cancel); nullptr while there is none.
    virtual const Node* Sheet() const = 0;
    // The page shown; nullptr while none is.
    virtual Node* Page() const = 0;
    virtual bool Running() const = 0;
    // Back, or Next or Finish (whichever shows): what clicking the button does.
    virtual void Press(Button button) = 0;
    virtual void Click(Node& checkBox) = 0;
    // The user asked to leave: the run's outcome is `why` (cancelled, or interrupted by Ctrl+C)
    // unless a failure was noted first.
    virtual void NoteEnded(RunOutcome why) = 0;
    // A line for the run's log: what the user did that the window model cannot know.
    virtual void Log(const std::string& /*line*/) {}
    // The run found the handset waiting for its flash image (and has ended).
    virtual bool HandsetAwaitsFlashImage() const { return false; }
    // Sends FLASH.bin alone now; false when it cannot start.
    virtual bool StartFlashImageOnly() { return false; }
};

std::unique_ptr<WizardSheet> MakeLiveWizardSheet(CPropertySheet& sheet, CRunContext& run);

} // namespace ui
