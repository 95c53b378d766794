// What the terminal wizard shows in a terminal of a given size, worked out without drawing: the
// title, where the page's controls go and whether they all fit, the line on the separator, the
// key help and the wizard buttons.
#pragma once

#include "frontends/terminal/TerminalLayout.h"
#include "frontends/terminal/WizardSheet.h"
#include "run/RunState.h"

namespace diag {
class CProgressModel;
}

#include <string>
#include <vector>

namespace ui {

struct ButtonFace {
    std::wstring text; // "[ label ]" when it can be pressed, the bare label when not
    bool enabled;
    bool focused;
    int col;
};

// What the frame is made from.
struct FrameState {
    const Node* sheet = nullptr; // nullptr: nothing to show
    Node* page = nullptr;
    const Node* focusedCheckBox = nullptr;
    Button focusedButton = Button::None;
    bool boxOpen = false; // a message box is on top and has the focus
    std::wstring notice;  // a line for the user on the separator
};

struct WizardFrame {
    int lines = 0, cols = 0;
    bool sheetShown = false; // false: there is no sheet, and nothing to draw
    std::wstring title;
    // The page's controls, when the terminal has rows for the page at all.
    bool pageShown = false;
    std::vector<PlacedControl> controls;
    const Node* focusedCheckBox = nullptr;
    // The download page gives its last two rows, from progressRow, to the progress in words.
    bool progressPanel = false;
    int progressRow = 0;
    // The page does not fit: the separator says so, and its check box cannot be ticked.
    bool pageClipped = true;
    std::wstring separatorText; // empty: a plain line
    bool separatorBold = false;
    bool keysShown = false;
    std::vector<ButtonFace> buttons;
};

inline constexpr const wchar_t* kKeysHelp = L"Tab:move Space:tick Enter:press Esc:cancel";

WizardFrame LayOutFrame(const FrameState& state, int lines, int cols);

// Under the download page: the file being sent with its bytes, the speed and the time left; and
// a countdown while the sequence waits. Empty where there is nothing to say.
struct ProgressWords {
    std::wstring file;
    std::wstring wait;
    std::wstring device; // where the handset was found after its reboot, when it was followed
};
ProgressWords DescribeProgress(const diag::CProgressModel* progress, bool running, const WaitState& wait,
                               const std::string& deviceNote);

} // namespace ui
