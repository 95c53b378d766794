#include "frontends/terminal/WizardFrame.h"

#include "diag/Session.h"
#include "res/ResourceIds.h"
#include "run/RunState.h"

#include <algorithm>
#include <cwchar>

namespace ui {
namespace {

std::vector<ButtonFace> LayOutButtons(const FrameState& state, int cols) {
    const WizardButtons b = ButtonsOf(*state.sheet);
    struct Shown {
        const wchar_t* label;
        bool enabled;
        Button button;
    };
    const Shown shown[] = {
        {L"< Back", b.backEnabled, Button::Back},
        {b.finishShown ? L"Finish" : L"Next >", b.finishShown ? b.finishEnabled : b.nextEnabled,
         Button::NextOrFinish},
        {L"Cancel", b.cancelEnabled, Button::Cancel},
    };
    // Right-aligned; each takes its label, its brackets and two columns after it.
    int width = 0;
    for (const Shown& s : shown)
        width += static_cast<int>(std::wcslen(s.label)) + 4 + 2;
    int col = std::max(cols - width, 0);
    std::vector<ButtonFace> faces;
    for (const Shown& s : shown) {
        ButtonFace face;
        face.text = s.enabled ? L"[ " + std::wstring(s.label) + L" ]" : L"  " + std::wstring(s.label) + L"  ";
        face.enabled = s.enabled;
        face.focused = s.enabled && state.focusedButton == s.button && !state.boxOpen;
        face.col = col;
        col += static_cast<int>(face.text.size()) + 2;
        faces.push_back(std::move(face));
    }
    return faces;
}

} // namespace

WizardFrame LayOutFrame(const FrameState& state, int lines, int cols) {
    WizardFrame frame;
    frame.lines = lines;
    frame.cols = cols;
    if (state.sheet == nullptr)
        return frame;
    frame.sheetShown = true;
    frame.title = state.sheet->text;
    frame.focusedCheckBox = state.boxOpen ? nullptr : state.focusedCheckBox;
    Node* page = state.page;
    frame.progressPanel = page != nullptr && FindChild(page, IDC_PHASE_BAR) != nullptr;
    const int panelRows = frame.progressPanel ? 2 : 0;
    // Below the title line, above the separator and the button row, and the progress if any.
    frame.pageShown = page != nullptr && lines >= 4 + panelRows;
    frame.progressPanel = frame.progressPanel && frame.pageShown;
    frame.progressRow = lines - 2 - panelRows;
    frame.pageClipped = true;
    if (frame.pageShown) {
        frame.controls = LayoutPage(*page, {1, 1, lines - 3 - panelRows, cols - 2});
        frame.pageClipped = std::any_of(frame.controls.begin(), frame.controls.end(),
                                        [](const PlacedControl& p) { return p.clipped; });
    }
    if (frame.pageClipped) {
        frame.separatorText = L" The terminal is too small for this page: please enlarge it. ";
        frame.separatorBold = true;
    } else if (!state.notice.empty()) {
        frame.separatorText = L" " + state.notice + L" ";
    }
    frame.keysShown = cols >= static_cast<int>(std::wcslen(kKeysHelp)) + 36;
    frame.buttons = LayOutButtons(state, cols);
    return frame;
}

ProgressWords DescribeProgress(const diag::CProgressModel* progress, bool running, const WaitState& wait,
                               const std::string& deviceNote) {
    ProgressWords words;
    if (progress != nullptr) {
        const diag::ProgressSnapshot s = progress->Snapshot(diag::SteadyMs());
        if (s.file != nullptr) {
            words.file = std::wstring(L"file ") + s.file + L": " + diag::FormatBytes(s.sent);
            if (s.size != 0)
                words.file += L" of " + diag::FormatBytes(s.size);
            if (s.bytesPerSecond > 0)
                words.file += L", " + diag::FormatBytes(static_cast<std::uint64_t>(s.bytesPerSecond)) + L"/s";
            if (s.secondsLeft >= 0 && running)
                words.file += L", " + diag::FormatDuration(s.secondsLeft) + L" left";
        }
    }
    words.device.assign(deviceNote.begin(), deviceNote.end());
    if (wait.wait != RunWait::None) {
        words.wait = std::wstring(RunWaitText(wait.wait)) + L": " +
                     diag::FormatDuration(wait.elapsedMs / 1000) + L" of " +
                     diag::FormatDuration((wait.totalMs + 999) / 1000);
    }
    return words;
}

} // namespace ui
