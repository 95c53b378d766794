// The terminal wizard's drawing: the title line, the page's controls where the layout puts
// them, the separator with its notice, the keys and the wizard buttons.
#include "platform/posix/terminal/TerminalFrontEnd.h"

#include <algorithm>
#include <cwchar>

namespace ui {

// Draws the terminal wizard with ncurses. Draw clears the screen and fills it from the top down:
// the title line in reverse video with the sheet's caption, the active page in the rows between, a
// separator carrying any notice, and on the last line the key help and the wizard buttons, with
// open message boxes drawn over all of it. DrawPage asks LayoutPage where each control goes and
// draws static text, pictures, check boxes and progress bars in those cells; it skips any other
// kind. All text goes through PutText, which clips to the screen, and all colour goes through
// Pair, which creates curses colour pairs on demand and reuses them. CursesColour maps a COLORREF
// onto the eight basic curses colours by testing each channel against 127, so RGB(200, 50, 240)
// gives COLOR_RED + COLOR_BLUE, which is magenta.
short CursesColour(COLORREF c) {
    const int r = (c & 0xFF) > 127;
    const int g = ((c >> 8) & 0xFF) > 127;
    const int b = ((c >> 16) & 0xFF) > 127;
    return static_cast<short>(r * COLOR_RED + g * COLOR_GREEN + b * COLOR_BLUE);
}

// Returns pair 0, the terminal's own colours, when colour is off or every pair is taken. Otherwise
// it gives one pair number per foreground and background combination.
int TerminalFrontEnd::Pair(short fg, short bg) {
    if (!m_colours)
        return 0;
    // Adding 1 turns the default colour -1 into 0 and the basic colours 0..7 into 1..8, so each
    // combination gets its own key. For example, red (1) on default gives 2*16+0 = 32.
    const int key = (fg + 1) * 16 + (bg + 1);
    if (auto it = m_pairs.find(key); it != m_pairs.end())
        return it->second;
    if (m_nextPair >= COLOR_PAIRS)
        return 0;
    init_pair(static_cast<short>(m_nextPair), fg, bg);
    m_pairs[key] = m_nextPair;
    return m_nextPair++;
}

// Writes nothing when the row is off screen, the width is not positive or the column is past the
// right edge. Otherwise it writes at most as many characters as the width and the screen edge
// allow.
void TerminalFrontEnd::PutText(int row, int col, const std::wstring& text, int width) {
    if (row < 0 || row >= LINES || width <= 0 || col >= COLS)
        return;
    const int room = std::min(width, COLS - col);
    mvaddnwstr(row, col, text.c_str(), std::min(static_cast<int>(text.size()), room));
}

void TerminalFrontEnd::DrawPage(Node& page, CellRect area) {
    for (const PlacedControl& p : LayoutPage(page, area)) {
        Node& n = *p.node;
        const CellRect& in = p.inner;
        // A control that LayoutPage gave no cells is skipped.
        if (p.box.rows <= 0 || p.box.cols <= 0)
            continue;
        switch (n.kind) {
        case NodeKind::Static: {
            const TextColours colours = ColoursOf(n);
            attr_t attrs = A_NORMAL;
            if (colours.custom) {
                // Black text and a background equal to the button face colour fall back to the
                // terminal's defaults (-1) instead of a fixed curses colour.
                const short fg = colours.text == 0 ? -1 : CursesColour(colours.text);
                const short bg =
                    colours.background == GetSysColor(COLOR_BTNFACE) ? -1 : CursesColour(colours.background);
                attrs |= COLOR_PAIR(Pair(fg, bg));
            }
            // The edge is drawn on the box's outer cells, and the text goes in the inner
            // rectangle. Boxes smaller than 2x2 get no edge.
            if ((n.exStyle & res::kWsExStaticEdge) != 0 && p.box.rows >= 2 && p.box.cols >= 2) {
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
            const bool centred = (n.style & 0x3) == res::kSsCenter;
            for (std::size_t i = 0; i < wrapped.size() && static_cast<int>(i) < in.rows; ++i) {
                // The padding centres each wrapped line on its own. For example, a 10-character
                // line in 40 columns starts 15 cells in.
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
            // The focus highlight is hidden while a message box is open, since the box takes the
            // keys then.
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
            const int inner = in.cols - 2;
            if (inner <= 0)
                break;
            // Two cells hold the brackets. For example, with 22 columns and pos 45, inner is 20
            // and filled is 45*20/100 = 9, leaving 11 empty cells.
            const int filled = n.pos * inner / 100;
            std::wstring bar = L"[";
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
}

// The three buttons are right-aligned on the given row. Only an enabled button that has the focus,
// with no check box focused and no box open, is drawn reversed.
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
    for (const Shown& s : shown)
        width += static_cast<int>(std::wcslen(s.label)) + 4 + 2;
    // Each label is 6 characters, so each button takes 6+4+2 = 12 cells and the row 36. The
    // buttons start 36 cells from the right edge, or at column 0 on a narrower screen.
    int col = std::max(COLS - width, 0);
    for (const Shown& s : shown) {
        const std::wstring text =
            s.enabled ? L"[ " + std::wstring(s.label) + L" ]" : L"  " + std::wstring(s.label) + L"  ";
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

// Sets the frame time and clears the dirty flag first, so anything marked dirty while drawing
// brings another frame.
void TerminalFrontEnd::Draw() {
    m_lastDraw = TerminalClock::now();
    m_dirty = false;
    Node* sn = SheetNode(*m_sheet);
    CPropertyPage* page = ActivePage(*m_sheet);
    if (sn == nullptr)
        return;
    Node* pn = page != nullptr ? AsNode(page->m_hWnd) : nullptr;
    // A different page node, or the same page activated again, counts as a new page.
    if (pn != nullptr && (pn != m_shownPage || pn->activations != m_pageActivations)) {
        // A page shown afresh starts with the focus on its first control.
        m_shownPage = pn;
        m_pageActivations = pn->activations;
        m_focusNode = nullptr;
        m_focusButton = Button::NextOrFinish;
        const std::vector<Node*> chain = FocusChain();
        if (!chain.empty())
            m_focusNode = chain.front();
    }
    FixFocus();
    ::erase();
    // The title line: the current page's caption, as the wizard's frame shows it.
    attron(A_REVERSE);
    mvhline(0, 0, ' ', COLS);
    PutText(0, 1, sn->text, COLS - 2);
    attroff(A_REVERSE);
    // The page gets the rows between the title and the separator, and one column of margin on each
    // side.
    if (pn != nullptr && LINES >= 4)
        DrawPage(*pn, {1, 1, LINES - 3, COLS - 2});
    if (LINES >= 3) {
        mvhline(LINES - 2, 0, ACS_HLINE, COLS);
        if (!m_notice.empty())
            PutText(LINES - 2, 2, L" " + m_notice + L" ", COLS - 4);
    }
    const std::wstring keys = L"Tab:move Space:tick Enter:press Esc:cancel";
    // The help text is 42 characters, so it is shown only from 78 columns up, where it fits left
    // of the 36 cells of buttons.
    if (COLS >= static_cast<int>(keys.size()) + 36) {
        attron(A_DIM);
        PutText(LINES - 1, 1, keys, COLS - 1);
        attroff(A_DIM);
    }
    DrawButtons(LINES - 1);
    // Boxes are drawn in the order they were opened, so the newest lies on top and is the one
    // drawn as the top box.
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        DrawBox(*m_boxes[i], i + 1 == m_boxes.size());
    ::refresh();
}

} // namespace ui
