/*
 * Paints the terminal wizard's current frame with curses: a reversed title line, the page's
 * controls, the progress panel, a separator and key help on the last two lines, and the buttons,
 * then the stop question and any open message boxes on top. Every position comes from the frame
 * the wizard lays out for the current LINES and COLS; this code only turns it into characters and
 * attributes. Each Draw erases and repaints the whole screen before refresh, and draws nothing
 * while the wizard shows no sheet.
 */
#include "frontends/terminal/CursesScreen.h"

#include "diag/Progress.h"

#include <algorithm>
#include <string_view>

namespace ui {

void CursesScreen::DrawStatic(const PlacedControl& p) {
    Node& n = *p.node;
    const CellRect& in = p.inner;
    const TextColours colours = ColoursOf(n);
    attr_t attrs = A_NORMAL;
    if (colours.custom) {
        // Black text (0) and the button-face background stay the terminal's own default colours;
        // any other custom colour maps to the nearest curses one.
        const short fg = colours.text == 0 ? -1 : CursesColour(colours.text);
        const short bg =
            colours.background == GetSysColor(COLOR_BTNFACE) ? -1 : CursesColour(colours.background);
        attrs |= m_canvas.Colours(fg, bg);
    }
    // The edge is drawn before attron, so it keeps plain attributes rather than the text's
    // colours.
    if (p.framed && (n.exStyle & ui::kWsExStaticEdge) != 0 && p.box.rows >= 2 && p.box.cols >= 2)
        m_canvas.Frame(p.box.row, p.box.col, p.box.rows, p.box.cols);
    attron(attrs);
    // Lines the layout already chose are used as they are; otherwise the text is wrapped to the
    // inner width, and rows past the inner height are dropped.
    const std::vector<std::wstring> wrapped = p.linesChosen ? p.lines : WrapText(n.text, in.cols);
    // The style's low two bits select the alignment; only centring is handled, so anything else is
    // drawn flush left.
    const bool centred = (n.style & 0x3) == ui::kSsCenter;
    for (std::size_t i = 0; i < wrapped.size() && static_cast<int>(i) < in.rows; ++i) {
        const int pad = centred ? std::max((in.cols - static_cast<int>(wrapped[i].size())) / 2, 0) : 0;
        m_canvas.PutText(in.row + static_cast<int>(i), in.col + pad, wrapped[i], in.cols - pad);
    }
    attroff(attrs);
}

// The bars say what they measure: the step under way and the whole upgrade.
void CursesScreen::DrawBar(const PlacedControl& p) {
    const Node& n = *p.node;
    const CellRect& in = p.inner;
    const std::wstring label = std::string_view(n.role) == "phase bar"     ? L"this step     "
                               : std::string_view(n.role) == "overall bar" ? L"whole upgrade "
                                                                           : L"";
    // The label is shown only on bars at least 40 columns wide; narrower bars use every column for
    // the bar.
    const int labelCols = in.cols >= 40 ? static_cast<int>(label.size()) : 0;
    m_canvas.PutText(in.row, in.col, label, labelCols);
    const int inner = in.cols - labelCols - 2;
    if (inner <= 0)
        return;
    // pos is a percentage of the interior: 40 columns less a 14-column label and two brackets
    // leave 24 cells, and pos 50 fills 12.
    const int filled = n.pos * inner / 100;
    std::wstring bar = std::wstring(label, 0, static_cast<std::size_t>(labelCols)) + L"[";
    // Full and light shade blocks in a UTF-8 locale, '#' and '.' elsewhere.
    bar.append(static_cast<std::size_t>(filled), m_canvas.Utf8() ? L'\u2588' : L'#');
    bar.append(static_cast<std::size_t>(inner - filled), m_canvas.Utf8() ? L'\u2591' : L'.');
    bar += L"]";
    m_canvas.PutText(in.row, in.col, bar, in.cols);
}

void CursesScreen::DrawPage(const WizardFrame& frame) {
    for (const PlacedControl& p : frame.controls) {
        Node& n = *p.node;
        // Controls the layout gave no cells are skipped.
        if (p.box.rows <= 0 || p.box.cols <= 0)
            continue;
        switch (n.kind) {
        case NodeKind::Static:
            DrawStatic(p);
            break;
        case NodeKind::Picture: {
            // No pictures in a terminal: a strip in the picture's place.
            const attr_t attrs = m_canvas.Colours(n.bitmapFile.empty() ? COLOR_BLUE : COLOR_CYAN, -1);
            attron(attrs);
            for (int r = 0; r < p.box.rows; ++r)
                for (int c = 0; c < p.box.cols; ++c)
                    mvadd_wch(p.box.row + r, p.box.col + c, WACS_CKBOARD);
            attroff(attrs);
            break;
        }
        case NodeKind::CheckBox: {
            const CellRect& in = p.inner;
            m_canvas.PutText(in.row, in.col, n.check == BST_CHECKED ? L"[x] " : L"[ ] ", in.cols);
            // Only the label is reversed for focus or dimmed when disabled; the [x] box before it
            // stays plain.
            if (frame.focusedCheckBox == &n)
                attron(A_REVERSE);
            if (!n.enabled)
                attron(A_DIM);
            m_canvas.PutText(in.row, in.col + 4, n.text, in.cols - 4);
            attroff(A_REVERSE | A_DIM);
            break;
        }
        case NodeKind::ProgressBar:
            DrawBar(p);
            break;
        default:
            break;
        }
    }
}

void CursesScreen::DrawProgress(const WizardFrame& frame, const TerminalWizard& wizard, bool running,
                                const WaitState& wait, const std::string& note) {
    // DescribeProgress turns the progress state, the wait and the silence threshold into the
    // panel's lines at the current steady-clock time; each byte of the note becomes one wide
    // character.
    const ProgressWords words = DescribeProgress(m_progress, running, wait, wizard.SilenceAskAtMs(),
                                                 diag::SteadyMs(), std::wstring(note.begin(), note.end()));
    // Lines beyond the frame's progress rows or kProgressLines are left out; only the first can be
    // bold, when the wait asks for it.
    for (int i = 0; i < frame.progressRows && i < kProgressLines; ++i) {
        const bool bold = i == 0 && words.waitBold;
        if (bold)
            attron(A_BOLD);
        m_canvas.PutText(frame.progressRow + i, 2, words.Line(i), frame.cols - 4);
        if (bold)
            attroff(A_BOLD);
    }
}

void CursesScreen::DrawButtons(const WizardFrame& frame) {
    for (const ButtonFace& face : frame.buttons) {
        // Enabled buttons are bold, disabled ones dim, and the focused one is also reversed.
        attr_t attrs = face.enabled ? A_BOLD : A_DIM;
        if (face.focused)
            attrs |= A_REVERSE;
        attron(attrs);
        m_canvas.PutText(frame.lines - 1, face.col, face.text, frame.cols - face.col);
        attroff(attrs);
    }
}

void CursesScreen::Draw(TerminalWizard& wizard, const CRunContext& run) {
    const bool running = run.RunInProgress();
    const WizardFrame frame = wizard.Frame(LINES, COLS);
    if (!frame.sheetShown)
        return;
    ::erase();
    // The title line: the current page's caption, as the wizard's frame shows it.
    attron(A_REVERSE);
    mvhline(0, 0, ' ', COLS);
    m_canvas.PutText(0, 1, frame.title, COLS - 2);
    attroff(A_REVERSE);
    if (frame.pageShown)
        DrawPage(frame);
    if (frame.progressPanel)
        DrawProgress(frame, wizard, running, run.CurrentWait(), run.Follower().FoundNote());
    // The separator needs at least three lines, so it never lands on the title row.
    if (LINES >= 3) {
        mvhline(LINES - 2, 0, ACS_HLINE, COLS);
        if (frame.separatorBold)
            attron(A_BOLD);
        if (!frame.separatorText.empty())
            m_canvas.PutText(LINES - 2, 2, frame.separatorText, COLS - 4);
        // attroff runs whether or not bold was set; turning off an attribute that is not on
        // changes nothing.
        attroff(A_BOLD);
    }
    if (frame.keysShown) {
        attron(A_DIM);
        m_canvas.PutText(LINES - 1, 1, kKeysHelp, COLS - 1);
        attroff(A_DIM);
    }
    DrawButtons(frame);
    // The question is drawn before the boxes, so an open box covers it; only the last box is drawn
    // as the top one, bold with its hint.
    if (wizard.Asking())
        DrawStopQuestion(m_canvas, wizard.Question(), wizard.StopFocused(), wizard.SilenceMs());
    const std::vector<OpenBox*>& boxes = wizard.Boxes();
    for (std::size_t i = 0; i < boxes.size(); ++i)
        DrawMessageBox(m_canvas, *boxes[i], i + 1 == boxes.size());
    ::refresh();
}

} // namespace ui
