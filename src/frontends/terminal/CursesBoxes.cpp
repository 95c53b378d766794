/*
 * Draws the two centred dialogs the curses wizard lays over its page: a message box with an OK
 * button and an optional hint under it, and the stop question with two buttons. Both size
 * themselves from their wrapped text, clamp to the screen, blank their rectangle with spaces
 * before framing it, and show the focused button reversed and bold. CursesScreen::Draw draws the
 * question first and then each open box in order, so boxes cover the question and only the last
 * box is drawn as the top one.
 */
#include "frontends/terminal/BoxHints.h"
#include "frontends/terminal/CursesScreen.h"

#include <algorithm>

namespace ui {

// Height is the wrapped lines plus five: the top edge with the caption, a blank row, the text, a
// blank row, the OK row and the bottom edge. Three lines on a 24-line screen give height 8 at row
// (24-8)/2 = 8.
void DrawMessageBox(CursesCanvas& canvas, const OpenBox& box, bool top) {
    const std::wstring marker = IconMarker(box.request.type);
    // The text gets at most 60 columns, leaving 12 for frame and margins, but never fewer than 10:
    // 50 columns give 38, 15 columns give 10.
    const int maxText = std::max(std::min(COLS - 12, 60), 10);
    // The text moves right by the marker plus two spaces: "[X]" puts it five columns past the left
    // margin.
    const int textCol = marker.empty() ? 0 : static_cast<int>(marker.size()) + 2;
    std::vector<std::wstring> wrapped = WrapText(box.request.text, maxText);
    // An empty text still gets one blank row, so the box keeps its shape.
    if (wrapped.empty())
        wrapped.emplace_back();
    int textWidth = 0;
    for (const auto& l : wrapped)
        textWidth = std::max(textWidth, static_cast<int>(l.size()));
    // The inner width fits the widest line after the marker, the caption padded by four, and at
    // least 20 columns.
    const int inner = std::max({textCol + textWidth, static_cast<int>(box.request.caption.size()) + 4, 20});
    const int width = std::min(inner + 4, COLS);
    const int height = std::min(static_cast<int>(wrapped.size()) + 5, LINES);
    const int row = std::max((LINES - height) / 2, 0);
    const int col = std::max((COLS - width) / 2, 0);
    // Only the top box gets a bold frame, so among stacked boxes the last one drawn stands out.
    const attr_t frame = canvas.Colours(-1, -1) | (top ? A_BOLD : A_NORMAL);
    for (int r = 0; r < height; ++r)
        mvhline(row + r, col, ' ', width);
    attron(frame);
    canvas.Frame(row, col, height, width);
    canvas.PutText(row, col + 2, L" " + box.request.caption + L" ", width - 4);
    attroff(frame);
    if (!marker.empty()) {
        const short colour = (box.request.type & kIconMask) == MB_ICONERROR ? COLOR_RED : COLOR_BLUE;
        attron(canvas.Colours(colour, -1) | A_BOLD);
        canvas.PutText(row + 2, col + 2, marker, width - 4);
        attroff(canvas.Colours(colour, -1) | A_BOLD);
    }
    // Text rows stop before the blank row above OK, so a box clipped by a short screen never
    // writes over its button or bottom edge.
    for (std::size_t i = 0; i < wrapped.size() && static_cast<int>(i) + 2 < height - 2; ++i)
        canvas.PutText(row + 2 + static_cast<int>(i), col + 2 + textCol, wrapped[i], width - 4 - textCol);
    const std::wstring ok = L"[  OK  ]";
    attron(top ? A_REVERSE | A_BOLD : A_NORMAL);
    canvas.PutText(row + height - 2, col + (width - static_cast<int>(ok.size())) / 2, ok, width - 2);
    attroff(A_REVERSE | A_BOLD);
    // The hint is shown only for the top box, and only while rows stay free above the screen's
    // last two lines, which hold the separator and the key help.
    if (top && !box.hint.empty() && row + height < LINES - 2) {
        // A plain sentence about the error code, under the box.
        const std::vector<std::wstring> hint = WrapText(box.hint, std::min(COLS - 4, 76));
        const int hintCol = std::max((COLS - std::min(COLS - 4, 76)) / 2, 0);
        attron(canvas.Colours(COLOR_YELLOW, -1));
        for (std::size_t i = 0; i < hint.size() && row + height + static_cast<int>(i) < LINES - 2; ++i) {
            // Each hint row is cleared across the whole width first, so page text behind it does
            // not mix in; the hint is centred as one 76-column block, not line by line.
            mvhline(row + height + static_cast<int>(i), 0, ' ', COLS);
            canvas.PutText(row + height + static_cast<int>(i), hintCol, hint[i], COLS - hintCol);
        }
        attroff(canvas.Colours(COLOR_YELLOW, -1));
    }
}

// Continue is the default: a reflex Enter keeps flashing. For the offer to send FLASH.bin alone,
// No is: nothing is written to the handset unless asked for.
void DrawStopQuestion(CursesCanvas& canvas, StopQuestion::Kind kind, bool stopFocused, long long silenceMs) {
    // Kind picks the text and the button words; for Silence the milliseconds are cut to whole
    // seconds first, so 95999 ms is formatted from 95.
    const bool silence = kind == StopQuestion::Kind::Silence;
    const bool flashOnly = kind == StopQuestion::Kind::FlashImageOnly;
    const std::wstring text =
        flashOnly ? L"Send FLASH.bin only now?\nThe handset is waiting for its flash image: an earlier flash "
                    L"reached its reboot. Only FLASH.bin is sent, as with --flash-image-only."
        : silence ? L"The handset has not answered for " + diag::FormatDuration(silenceMs / 1000) +
                        L". Give up? The handset may not start until it is flashed again."
                  : L"Stop the upgrade? The handset may not start until it is flashed again.";
    const std::vector<std::wstring> wrapped = WrapText(text, std::max(std::min(COLS - 8, 72), 10));
    int textWidth = 0;
    for (const auto& l : wrapped)
        textWidth = std::max(textWidth, static_cast<int>(l.size()));
    // The box is at least 26 text columns wide plus four for frame and margins, however short the
    // question.
    const int width = std::min(std::max(textWidth, 26) + 4, COLS);
    const int height = std::min(static_cast<int>(wrapped.size()) + 5, LINES);
    const int row = std::max((LINES - height) / 2, 0);
    const int col = std::max((COLS - width) / 2, 0);
    for (int r = 0; r < height; ++r)
        mvhline(row + r, col, ' ', width);
    attron(A_BOLD);
    canvas.Frame(row, col, height, width);
    canvas.PutText(row, col + 2, L" Vestrel ", width - 4);
    attroff(A_BOLD);
    for (std::size_t i = 0; i < wrapped.size() && static_cast<int>(i) + 2 < height - 2; ++i)
        canvas.PutText(row + 2 + static_cast<int>(i), col + 2, wrapped[i], width - 4);
    const std::wstring keep = flashOnly ? L"[ No ]" : silence ? L"[ Keep waiting ]" : L"[ Continue ]";
    const std::wstring stop = flashOnly ? L"[ Yes ]" : silence ? L"[ Give up ]" : L"[ Stop ]";
    // The two buttons are centred as one group with two spaces between them: in a 40-wide box, "[
    // Continue ]" (12) and "[ Stop ]" (8) start (40-20-2)/2 = 9 columns in.
    const int buttonsCol = col + (width - static_cast<int>(keep.size() + stop.size()) - 2) / 2;
    // stopFocused reverses the right-hand button; otherwise the left one, the keep or No choice,
    // is shown focused.
    attron(stopFocused ? A_NORMAL : A_REVERSE | A_BOLD);
    canvas.PutText(row + height - 2, buttonsCol, keep, width - 2);
    attroff(A_REVERSE | A_BOLD);
    attron(stopFocused ? A_REVERSE | A_BOLD : A_NORMAL);
    canvas.PutText(row + height - 2, buttonsCol + static_cast<int>(keep.size()) + 2, stop, width - 2);
    attroff(A_REVERSE | A_BOLD);
}

} // namespace ui
