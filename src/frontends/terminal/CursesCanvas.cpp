/*
 * Wraps the curses calls the wizard's drawing shares: colour pairs made on first use and cached by
 * foreground and background, text clipped to a width and to the screen's edge, and a box outline
 * in line-drawing characters. Begin must run once curses is up. Until it turns colour on, every
 * Colours call gives pair 0, so drawing works the same on monochrome terminals and under NO_COLOR.
 */
#include "frontends/terminal/CursesCanvas.h"

#include <algorithm>
#include <cstdlib>

namespace ui {

// Each channel above 127 turns on its curses colour bit, with red in the low byte: red 200, green
// 150, blue 50 gives red plus green, curses' yellow.
short CursesColour(COLORREF c) {
    const int r = (c & 0xFF) > 127;
    const int g = ((c >> 8) & 0xFF) > 127;
    const int b = ((c >> 16) & 0xFF) > 127;
    return static_cast<short>(r * COLOR_RED + g * COLOR_GREEN + b * COLOR_BLUE);
}

void CursesCanvas::Begin(bool utf8) {
    m_utf8 = utf8;
    // NO_COLOR set to anything but "": the user wants no colour (https://no-color.org).
    const char* noColour = std::getenv("NO_COLOR");
    if (has_colors() && (noColour == nullptr || *noColour == '\0')) {
        start_color();
        use_default_colors();
        m_colours = true;
    }
}

int CursesCanvas::Pair(short fg, short bg) {
    if (!m_colours)
        return 0;
    // Colours from -1 to 14 each get their own key: default on default is 0, red (1) on default is
    // (1+1)*16+0 = 32.
    const int key = (fg + 1) * 16 + (bg + 1);
    if (auto it = m_pairs.find(key); it != m_pairs.end())
        return it->second;
    // Once the terminal's pairs run out, further combinations fall back to pair 0, the default
    // colours, instead of failing.
    if (m_nextPair >= COLOR_PAIRS)
        return 0;
    init_pair(static_cast<short>(m_nextPair), fg, bg);
    m_pairs[key] = m_nextPair;
    return m_nextPair++;
}

attr_t CursesCanvas::Colours(short fg, short bg) {
    return COLOR_PAIR(Pair(fg, bg));
}

void CursesCanvas::PutText(int row, int col, const std::wstring& text, int width) {
    if (row < 0 || row >= LINES || width <= 0 || col >= COLS)
        return;
    // The text is cut to the smaller of the caller's width and the columns left before the right
    // edge, counted in characters.
    const int room = std::min(width, COLS - col);
    mvaddnwstr(row, col, text.c_str(), std::min(static_cast<int>(text.size()), room));
}

void CursesCanvas::Frame(int row, int col, int height, int width) {
    // The edges run between the corners, width-2 and height-2 long, and the four corners are drawn
    // last; callers keep both sizes at least 2.
    mvhline(row, col + 1, ACS_HLINE, width - 2);
    mvhline(row + height - 1, col + 1, ACS_HLINE, width - 2);
    mvvline(row + 1, col, ACS_VLINE, height - 2);
    mvvline(row + 1, col + width - 1, ACS_VLINE, height - 2);
    mvaddch(row, col, ACS_ULCORNER);
    mvaddch(row, col + width - 1, ACS_URCORNER);
    mvaddch(row + height - 1, col, ACS_LLCORNER);
    mvaddch(row + height - 1, col + width - 1, ACS_LRCORNER);
}

} // namespace ui
