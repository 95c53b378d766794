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
    // The download page gives rows under its controls, from progressRow, to the progress in
    // words: progressRows of the lines of ProgressWords, in their order (wait, file, upgrade).
    bool progressPanel = false;
    int progressRow = 0;
    int progressRows = 0;
    // The page does not fit: the separator says so, and its check box cannot be ticked.
    bool pageClipped = true;
    // What the page needs to fit whole (0 when no size up to a sensible one would do).
    int neededCols = 0, neededLines = 0;
    std::wstring separatorText; // empty: a plain line
    bool separatorBold = false;
    bool keysShown = false;
    std::vector<ButtonFace> buttons;
};

inline constexpr const wchar_t* kKeysHelp = L"Tab:move Space:tick Enter:press Esc:cancel";

// Lines of the progress in words under the download page.
inline constexpr int kProgressLines = 3;

// A terminal narrower than this is not worth laying out for: the wizard buttons alone take 36.
inline constexpr int kMinColumns = 40;

// When the download page does not fit, lines go in this order, the last first: the status line
// and the bars are the last to go, blank lines and frames the first.
//
//   1 the status line's first line    5 the percent label          9 the whole upgrade by bytes
//   2 the phase bar                   6 the wait, or the silence
//   3 the overall bar                 7 the notice's lines, its warning last to go
//   4 the rest of the status line     8 the file being sent
WizardFrame LayOutFrame(const FrameState& state, int lines, int cols);

// Under the download page: the wait or the silence (or where the handset was found after its
// reboot), the file being sent with its bytes acknowledged, the speed and the time left, and the
// whole upgrade by bytes. Empty where there is nothing to say.
struct ProgressWords {
    std::wstring wait; // a countdown while the sequence waits, or how long no answer has come
    bool waitBold = false;
    std::wstring file;
    std::wstring upgrade;
    // The line in row `index` of the panel (0: wait, 1: file, 2: upgrade).
    const std::wstring& Line(int index) const { return index == 0 ? wait : index == 1 ? file : upgrade; }
};
// `silenceAskAtMs`: the silence at which the user will be asked whether to give up (0: never);
// `deviceNote`: where the handset was found after its reboot, shown when there is no wait or
// silence to tell.
ProgressWords DescribeProgress(const diag::CProgressModel* progress, bool running, const WaitState& wait,
                               long long silenceAskAtMs, long long nowMs, const std::wstring& deviceNote);
// The silence shows once it has lasted this long: an answer that takes a moment is no news.
inline constexpr long long kSilenceShownMs = 2000;

} // namespace ui
