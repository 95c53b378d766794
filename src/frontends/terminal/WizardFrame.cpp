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

// One line the squeezed download page may show.
struct PageLine {
    int priority; // 1 is the last to go
    int order;    // top to bottom
    Node* node;   // nullptr: a line of the progress in words
    std::wstring text;
};

// What the page area shows: its controls, the rows of the progress in words, and whether
// anything was left out.
struct PageArea {
    std::vector<PlacedControl> controls;
    int progressRow = 0;
    int progressRows = 0;
    bool clipped = true;
};

// The download page in a terminal too small for its template: one line each for the bars and
// the label, the texts without their blank lines and frames, as many lines as fit by priority.
PageArea SqueezeRunPage(Node& page, CellRect area) {
    PageArea out;
    const int width = area.cols;
    std::vector<PageLine> candidates;
    int order = 0;
    Node* notice = nullptr;
    for (auto& child : page.children) {
        if (child->visible && child->kind == NodeKind::Static && child->id != IDC_STATUS_LINE &&
            child->id != IDC_PERCENT_LABEL)
            notice = child.get();
    }
    if (notice != nullptr) {
        std::vector<std::wstring> lines = WrapText(notice->text, width);
        std::erase_if(lines,
                      [](const std::wstring& l) { return l.find_first_not_of(L' ') == std::wstring::npos; });
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The notice ends with its warning: its lines go from the top.
            candidates.push_back({700 + static_cast<int>(lines.size() - i), order++, notice, lines[i]});
        }
    }
    const struct {
        int id;
        int priority;
    } singles[] = {{IDC_PHASE_BAR, 200}, {IDC_OVERALL_BAR, 300}, {IDC_PERCENT_LABEL, 500}};
    for (const auto& single : singles) {
        if (Node* n = FindChild(&page, single.id); n != nullptr && n->visible)
            candidates.push_back({single.priority, order++, n, n->text});
    }
    if (Node* status = FindChild(&page, IDC_STATUS_LINE); status != nullptr && status->visible) {
        std::vector<std::wstring> lines = WrapText(status->text, width);
        if (lines.empty())
            lines.emplace_back(); // the status line keeps its place while it is empty
        for (std::size_t i = 0; i < lines.size(); ++i)
            candidates.push_back({i == 0 ? 100 : 400 + static_cast<int>(i), order++, status, lines[i]});
    }
    // The progress in words: the wait or the silence, the file, the whole upgrade.
    for (const int priority : {600, 800, 900})
        candidates.push_back({priority, order++, nullptr, L""});

    // The best lines that fit, then shown top to bottom.
    std::vector<PageLine> chosen = candidates;
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const PageLine& x, const PageLine& y) { return x.priority < y.priority; });
    const auto fitting = static_cast<std::size_t>(std::max(area.rows, 0));
    out.clipped = chosen.size() > fitting;
    if (chosen.size() > fitting)
        chosen.resize(fitting);
    std::sort(chosen.begin(), chosen.end(),
              [](const PageLine& x, const PageLine& y) { return x.order < y.order; });

    int row = area.row;
    for (std::size_t i = 0; i < chosen.size();) {
        Node* node = chosen[i].node;
        if (node == nullptr) {
            if (out.progressRows == 0)
                out.progressRow = row;
            ++out.progressRows;
            ++row;
            ++i;
            continue;
        }
        PlacedControl p{node,  {row, area.col, 0, width},      {}, out.clipped,
                        false, node->kind == NodeKind::Static, {}};
        for (; i < chosen.size() && chosen[i].node == node; ++i)
            p.lines.push_back(chosen[i].text);
        p.box.rows = static_cast<int>(p.lines.size());
        p.inner = p.box;
        row += p.box.rows;
        out.controls.push_back(std::move(p));
    }
    if (out.progressRows == 0)
        out.progressRow = row;
    return out;
}

// The page area: below the title line, above the separator and the button row.
PageArea LayOutPageArea(Node& page, bool progressPage, int lines, int cols) {
    PageArea out;
    const int rows = lines - 3;
    if (!progressPage) {
        out.controls = LayoutPage(page, {1, 1, rows, cols - 2});
        out.clipped = std::any_of(out.controls.begin(), out.controls.end(),
                                  [](const PlacedControl& p) { return p.clipped; });
        return out;
    }
    if (rows > kProgressLines) {
        out.controls = LayoutPage(page, {1, 1, rows - kProgressLines, cols - 2});
        out.clipped = std::any_of(out.controls.begin(), out.controls.end(),
                                  [](const PlacedControl& p) { return p.clipped; });
        out.progressRow = 1 + rows - kProgressLines;
        out.progressRows = kProgressLines;
        if (!out.clipped)
            return out;
    }
    return SqueezeRunPage(page, {1, 1, rows, cols - 2});
}

// The smallest terminal, as wide as this one or at least kMinColumns, that shows the page whole.
void FindNeededSize(Node& page, bool progressPage, int lines, int cols, WizardFrame& frame) {
    const int width = std::max(cols, kMinColumns);
    // This terminal's height does not do at its own width.
    for (int tall = width == cols ? lines + 1 : 4; tall <= std::max(lines, 25) + 200; ++tall) {
        if (!LayOutPageArea(page, progressPage, tall, width).clipped) {
            frame.neededCols = width;
            frame.neededLines = tall;
            return;
        }
    }
}

// The notice on the separator (its width is the terminal's less four columns): the longest form
// that fits.
std::wstring TooSmallText(const WizardFrame& frame) {
    const std::wstring size = std::to_wstring(frame.cols) + L"x" + std::to_wstring(frame.lines);
    if (frame.neededLines == 0)
        return L" Terminal too small for this page (" + size + L"): please enlarge it ";
    const std::wstring needed = std::to_wstring(frame.neededCols) + L"x" + std::to_wstring(frame.neededLines);
    const std::wstring forms[] = {
        L" Terminal too small for this page: needs at least " + needed + L", this one is " + size + L" ",
        L" Too small: needs at least " + needed + L", this one is " + size + L" ",
        L" Needs at least " + needed + L", this one is " + size + L" ",
        L" Needs " + needed + L", now " + size + L" ",
    };
    for (const std::wstring& form : forms) {
        if (static_cast<int>(form.size()) <= frame.cols - 4)
            return form;
    }
    return forms[std::size(forms) - 1];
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
    const bool progressPage = page != nullptr && FindChild(page, IDC_PHASE_BAR) != nullptr;
    // Below the title line, above the separator and the button row.
    frame.pageShown = page != nullptr && lines >= 4 && cols >= 3;
    frame.pageClipped = true;
    if (frame.pageShown) {
        PageArea area = LayOutPageArea(*page, progressPage, lines, cols);
        frame.controls = std::move(area.controls);
        frame.pageClipped = area.clipped;
        frame.progressPanel = progressPage;
        frame.progressRow = area.progressRow;
        frame.progressRows = area.progressRows;
    }
    if (page != nullptr && frame.pageClipped)
        FindNeededSize(*page, progressPage, lines, cols, frame);
    if (frame.pageClipped) {
        frame.separatorText = TooSmallText(frame);
        frame.separatorBold = true;
    } else if (!state.notice.empty()) {
        frame.separatorText = L" " + state.notice + L" ";
    }
    frame.keysShown = cols >= static_cast<int>(std::wcslen(kKeysHelp)) + 36;
    frame.buttons = LayOutButtons(state, cols);
    return frame;
}

ProgressWords DescribeProgress(const diag::CProgressModel* progress, bool running, const WaitState& wait,
                               long long silenceAskAtMs, long long nowMs, const std::wstring& deviceNote) {
    ProgressWords words;
    long long silenceMs = 0;
    diag::ProgressSnapshot unanswered;
    if (progress != nullptr) {
        const diag::ProgressSnapshot s = progress->Snapshot(nowMs);
        if (s.file != nullptr) {
            // What the handset acknowledged: a chunk merely written may never have arrived.
            words.file = std::wstring(L"file ") + s.file + L": " + diag::FormatBytes(s.acked);
            if (s.size != 0)
                words.file += L" of " + diag::FormatBytes(s.size);
            words.file += L" acknowledged";
            if (s.bytesPerSecond > 0)
                words.file += L", " + diag::FormatBytes(static_cast<std::uint64_t>(s.bytesPerSecond)) + L"/s";
            if (s.secondsLeft >= 0 && running)
                words.file += L", " + diag::FormatDuration(s.secondsLeft) + L" left";
            else if (running && s.unansweredMs >= diag::kStallMs)
                words.file += L", time left cannot be told";
            unanswered = s;
        }
        const diag::UpgradeSnapshot u = progress->Upgrade(nowMs);
        if (u.total != 0) {
            words.upgrade = L"all files: " + diag::FormatBytes(u.acked) + L" of " +
                            diag::FormatBytes(u.total) + L" (" + std::to_wstring(u.acked * 100 / u.total) +
                            L"%)";
            if (u.secondsLeft >= 0 && running && u.acked < u.total)
                words.upgrade += L", about " + diag::FormatDuration(u.secondsLeft) + L" left";
        }
        if (running)
            silenceMs = progress->SilenceMs(nowMs);
    }
    if (wait.wait != RunWait::None) {
        words.wait = std::wstring(RunWaitText(wait.wait)) + L": " +
                     diag::FormatDuration(wait.elapsedMs / 1000) + L" of " +
                     diag::FormatDuration((wait.totalMs + 999) / 1000);
        words.waitBold = true;
    } else if (silenceMs >= kSilenceShownMs) {
        words.wait = L"no answer for " + diag::FormatDuration(silenceMs / 1000);
        if (silenceAskAtMs > 0)
            words.wait += L" (asking at " + diag::FormatDuration(silenceAskAtMs / 1000) + L")";
        words.waitBold = true;
    } else if (running && unanswered.unansweredMs >= kSilenceShownMs) {
        // Taking data but answering none: not silence (the programmer may leave answers out),
        // but not progress either.
        words.wait = std::to_wstring(unanswered.answered) + L" of " + std::to_wstring(unanswered.packets) +
                     L" answered, no answer for " + diag::FormatDuration(unanswered.unansweredMs / 1000) +
                     L" (the handset still takes data)";
        words.waitBold = true;
    } else {
        words.wait = deviceNote;
    }
    return words;
}

} // namespace ui
