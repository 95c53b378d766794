// The terminal wizard's drawing: the title line, the page's controls where the layout puts
// them, the separator with its notice, the keys and the wizard buttons.
#include "diag/Session.h"
#include "run/RunState.h"
#include "frontends/terminal/TerminalFrontEnd.h"
#include "res/ResourceIds.h"

#include <algorithm>
#include <cwchar>
#include <string_view>

namespace ui {

// Reduces a COLORREF (red in the low byte) to the eight basic curses colours: each channel above
// 127 turns on its colour bit. For 0x0080FF, red 255 and green 128 pass and blue 0 does not,
// giving COLOR_RED + COLOR_GREEN = COLOR_YELLOW.
short CursesColour(COLORREF c) {
    const int r = (c & 0xFF) > 127;
    const int g = ((c >> 8) & 0xFF) > 127;
    const int b = ((c >> 16) & 0xFF) > 127;
    return static_cast<short>(r * COLOR_RED + g * COLOR_GREEN + b * COLOR_BLUE);
}

// Colour pairs are made on first use and reused after that. Adding 1 moves the default colour -1
// to 0, so each fg and bg from -1 to 14 gets its own key: red on default is (1+1)*16 + 0 = 32.
// Pair 0, the terminal's default, is returned when colours are off or the pairs run out.
int TerminalFrontEnd::Pair(short fg, short bg) {
    if (!m_colours)
        return 0;
    const int key = (fg + 1) * 16 + (bg + 1);
    if (auto it = m_pairs.find(key); it != m_pairs.end())
        return it->second;
    if (m_nextPair >= COLOR_PAIRS)
        return 0;
    init_pair(static_cast<short>(m_nextPair), fg, bg);
    m_pairs[key] = m_nextPair;
    return m_nextPair++;
}

void TerminalFrontEnd::PutText(int row, int col, const std::wstring& text, int width) {
    // Rows off the screen, a start past the right edge or no width draw nothing. Otherwise at most
    // width characters are drawn, and none past the right edge.
    if (row < 0 || row >= LINES || width <= 0 || col >= COLS)
        return;
    const int room = std::min(width, COLS - col);
    mvaddnwstr(row, col, text.c_str(), std::min(static_cast<int>(text.size()), room));
}

// Draws each control the layout places in area and returns whether the layout clipped any of them;
// Draw turns that into the too-small notice.
bool TerminalFrontEnd::DrawPage(Node& page, CellRect area) {
    bool clipped = false;
    for (const PlacedControl& p : LayoutPage(page, area)) {
        Node& n = *p.node;
        // Clipping is gathered before empty boxes are skipped, so a control squeezed to nothing
        // still counts.
        clipped = clipped || p.clipped;
        const CellRect& in = p.inner;
        if (p.box.rows <= 0 || p.box.cols <= 0)
            continue;
        switch (n.kind) {
        case NodeKind::Static: {
            const TextColours colours = ColoursOf(n);
            attr_t attrs = A_NORMAL;
            // Text colour 0 and the button-face background fall back to the terminal's default
            // (-1), so plain statics keep the terminal's own look.
            if (colours.custom) {
                const short fg = colours.text == 0 ? -1 : CursesColour(colours.text);
                const short bg =
                    colours.background == GetSysColor(COLOR_BTNFACE) ? -1 : CursesColour(colours.background);
                attrs |= COLOR_PAIR(Pair(fg, bg));
            }
            // The edge is drawn only in boxes of at least 2x2 cells; its lines leave out the
            // corners, which are drawn last.
            if ((n.exStyle & ui::kWsExStaticEdge) != 0 && p.box.rows >= 2 && p.box.cols >= 2) {
                const CellRect& b = p.box;
                mvhline(b.row, b.col + 1, ACS_HLINE, b.cols - 2);
                mvhline(b.Bottom() - 1, b.col + 1, ACS_HLINE, b.cols - 2);
                mvvline(b.row + 1, b.col, ACS_VLINE, b.rows - 2);
                mvvline(b.row + 1, b.Right() - 1, ACS_VLINE, b.rows - 2);
                mvaddch(b.row, b.col, ACS_ULCORNER);
                mvaddch(b.row, b.Right() - 1, ACS_URCORNER);
                mvaddch(b.Bottom() - 1, b.col, ACS_LLCORNER);
                mvaddch(b.Bottom() - 1, b.Right() - 1, ACS_LRCORNER);
            }
            attron(attrs);
            const std::vector<std::wstring> wrapped = WrapText(n.text, in.cols);
            // The low two style bits choose the alignment; only centring is honoured, and
            // everything else is drawn left-aligned.
            const bool centred = (n.style & 0x3) == ui::kSsCenter;
            for (std::size_t i = 0; i < wrapped.size() && static_cast<int>(i) < in.rows; ++i) {
                // In a 40-column inner area, a 10-character line is padded by 15.
                const int pad =
                    centred ? std::max((in.cols - static_cast<int>(wrapped[i].size())) / 2, 0) : 0;
                PutText(in.row + static_cast<int>(i), in.col + pad, wrapped[i], in.cols - pad);
            }
            attroff(attrs);
            break;
        }
        case NodeKind::Picture: {
            // No pictures in a terminal: a strip in the picture's place.
            const attr_t attrs = COLOR_PAIR(Pair(n.bitmapFile.empty() ? COLOR_BLUE : COLOR_CYAN, -1));
            attron(attrs);
            for (int r = 0; r < p.box.rows; ++r)
                for (int c = 0; c < p.box.cols; ++c)
                    mvadd_wch(p.box.row + r, p.box.col + c, WACS_CKBOARD);
            attroff(attrs);
            break;
        }
        case NodeKind::CheckBox: {
            // A checkbox shows focus only while no message box is open, so the page does not seem
            // to take keys from behind a box.
            const bool focused = m_focusNode == &n && m_boxes.empty();
            PutText(in.row, in.col, n.check == BST_CHECKED ? L"[x] " : L"[ ] ", in.cols);
            if (focused)
                attron(A_REVERSE);
            if (!n.enabled)
                attron(A_DIM);
            PutText(in.row, in.col + 4, n.text, in.cols - 4);
            attroff(A_REVERSE | A_DIM);
            break;
        }
        case NodeKind::ProgressBar: {
            // The bars say what they measure: the step under way and the whole upgrade.
            const std::wstring label = std::string_view(n.role) == "phase bar"     ? L"this step     "
                                       : std::string_view(n.role) == "overall bar" ? L"whole upgrade "
                                                                                   : L"";
            // The label is shown only in bars at least 40 cells wide; narrower bars give every
            // cell to the bar.
            const int labelCols = in.cols >= 40 ? static_cast<int>(label.size()) : 0;
            PutText(in.row, in.col, label, labelCols);
            const int inner = in.cols - labelCols - 2;
            if (inner <= 0)
                break;
            // With in.cols 60 and the 14-cell label, inner is 60 - 14 - 2 = 44; pos 50 fills 22
            // cells and leaves 22 empty.
            const int filled = n.pos * inner / 100;
            // The label is written again as the bar's prefix, so the second PutText draws the
            // whole row.
            std::wstring bar = std::wstring(label, 0, static_cast<std::size_t>(labelCols)) + L"[";
            // Block and light-shade characters are used under a UTF-8 locale, '#' and '.'
            // otherwise.
            bar.append(static_cast<std::size_t>(filled), m_utf8 ? L'\u2588' : L'#');
            bar.append(static_cast<std::size_t>(inner - filled), m_utf8 ? L'\u2591' : L'.');
            bar += L"]";
            PutText(in.row, in.col, bar, in.cols);
            break;
        }
        default:
            break;
        }
    }
    return clipped;
}

// Under the download page: the file being sent with its bytes, the speed and the time left, and
// a countdown while the sequence waits.
void TerminalFrontEnd::DrawProgress(int row, int cols) {
    // Takes the figures from the session's progress model; with none, only the wait line can
    // appear.
    const diag::CProgressModel* progress = diag::SessionProgress();
    if (progress != nullptr) {
        const diag::ProgressSnapshot s = progress->Snapshot(diag::SteadyMs());
        if (s.file != nullptr) {
            std::wstring line = std::wstring(L"file ") + s.file + L": " + diag::FormatBytes(s.sent);
            if (s.size != 0)
                line += L" of " + diag::FormatBytes(s.size);
            if (s.bytesPerSecond > 0)
                line += L", " + diag::FormatBytes(static_cast<std::uint64_t>(s.bytesPerSecond)) + L"/s";
            // The time left is added only while a run is in progress, so a finished transfer keeps
            // no stale estimate.
            if (s.secondsLeft >= 0 && RunInProgress())
                line += L", " + diag::FormatDuration(s.secondsLeft) + L" left";
            PutText(row, 2, line, cols - 2);
        }
    }
    const WaitState wait = CurrentWait();
    if (wait.wait != RunWait::None) {
        // Elapsed time rounds down and the total rounds up: 4500 ms of 10001 ms gives 4 s of 11 s.
        const std::wstring line = std::wstring(RunWaitText(wait.wait)) + L": " +
                                  diag::FormatDuration(wait.elapsedMs / 1000) + L" of " +
                                  diag::FormatDuration((wait.totalMs + 999) / 1000);
        attron(A_BOLD);
        PutText(row + 1, 2, line, cols - 2);
        attroff(A_BOLD);
    }
}

void TerminalFrontEnd::DrawButtons(int row) {
    const WizardButtons b = ButtonsOf(*SheetNode(*m_sheet));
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
    // Each button is "[ label ]" when it can be pressed, the bare label (dimmed) when not.
    int width = 0;
    // Both button forms are the label plus 4 cells, and 2 more cells separate the buttons, so the
    // row is right-aligned either way. Three 6-character labels make 30 cells, starting at COLS -
    // 30.
    for (const Shown& s : shown)
        width += static_cast<int>(std::wcslen(s.label)) + 4 + 2;
    int col = std::max(COLS - width, 0);
    for (const Shown& s : shown) {
        const std::wstring text =
            s.enabled ? L"[ " + std::wstring(s.label) + L" ]" : L"  " + std::wstring(s.label) + L"  ";
        // A button shows focus only when it is enabled, no page control has the focus and no box
        // is open.
        const bool focused =
            s.enabled && m_focusNode == nullptr && m_focusButton == s.button && m_boxes.empty();
        attr_t attrs = s.enabled ? A_BOLD : A_DIM;
        if (focused)
            attrs |= A_REVERSE;
        attron(attrs);
        PutText(row, col, text, COLS - col);
        attroff(attrs);
        col += static_cast<int>(text.size()) + 2;
    }
}

// Repaints the whole screen in a fixed order: title, page, progress lines, separator and notice,
// keys and buttons, then the stop question and the boxes in stack order, so the newest box is on
// top. A single refresh at the end sends it all out.
void TerminalFrontEnd::Draw() {
    // The time stamp is what Pump's frame limit measures from.
    m_lastDraw = TerminalClock::now();
    m_dirty = false;
    Node* sn = SheetNode(*m_sheet);
    CPropertyPage* page = ActivePage(*m_sheet);
    // With no sheet node the previous frame stays on the screen, since nothing has been erased
    // yet.
    if (sn == nullptr)
        return;
    Node* pn = page != nullptr ? AsNode(page->m_hWnd) : nullptr;
    SyncFocus();
    ::erase();
    // The title line: the current page's caption, as the wizard's frame shows it.
    attron(A_REVERSE);
    mvhline(0, 0, ' ', COLS);
    PutText(0, 1, sn->text, COLS - 2);
    attroff(A_REVERSE);
    // The download page gives its last two rows to the progress in words.
    const bool progressPage = pn != nullptr && FindChild(pn, IDC_PHASE_BAR) != nullptr;
    const int panelRows = progressPage ? 2 : 0;
    // Starts as true, so a screen too short for the page, or no page at all, still shows the
    // too-small notice.
    m_pageClipped = true;
    if (pn != nullptr && LINES >= 4 + panelRows)
        m_pageClipped = DrawPage(*pn, {1, 1, LINES - 3 - panelRows, COLS - 2});
    if (progressPage && LINES >= 4 + panelRows)
        DrawProgress(LINES - 2 - panelRows, COLS - 2);
    if (LINES >= 3) {
        mvhline(LINES - 2, 0, ACS_HLINE, COLS);
        if (m_pageClipped) {
            attron(A_BOLD);
            PutText(LINES - 2, 2, L" The terminal is too small for this page: please enlarge it. ", COLS - 4);
            attroff(A_BOLD);
        } else if (!m_notice.empty()) {
            PutText(LINES - 2, 2, L" " + m_notice + L" ", COLS - 4);
        }
    }
    const std::wstring keys = L"Tab:move Space:tick Enter:press Esc:cancel";
    // The key help is shown only with 36 cells to spare beyond it, enough for the 30-cell button
    // row to its right.
    if (COLS >= static_cast<int>(keys.size()) + 36) {
        attron(A_DIM);
        PutText(LINES - 1, 1, keys, COLS - 1);
        attroff(A_DIM);
    }
    DrawButtons(LINES - 1);
    // The stop question and the boxes come after everything else so they cover the page.
    if (m_confirming)
        DrawConfirm();
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        DrawBox(*m_boxes[i], i + 1 == m_boxes.size());
    ::refresh();
}

} // namespace ui
