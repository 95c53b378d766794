// What the terminal wizard's curses drawing shares: colour pairs made on demand, text clipped to
// the screen, the line around a box.
#pragma once

#include "platform/Afx.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <map>
#include <string>

// ncurses defines these as macros; the names are ordinary words elsewhere.
#undef clear
#undef erase
#undef move
#undef refresh
#undef timeout

namespace ui {

// The nearest of the eight curses colours.
short CursesColour(COLORREF c);

class CursesCanvas {
public:
    // After initscr: colours where the terminal has them; block characters in a UTF-8 locale.
    void Begin(bool utf8);
    bool Utf8() const { return m_utf8; }
    // The attribute for a colour pair (-1: the terminal's default); plain when there are no colours.
    attr_t Colours(short fg, short bg);
    // Text at a cell, cut to `width` columns and to the screen's edge.
    void PutText(int row, int col, const std::wstring& text, int width);
    // The line around a box, in the attributes already set.
    void Frame(int row, int col, int height, int width);

private:
    int Pair(short fg, short bg);

    bool m_colours = false;
    bool m_utf8 = false;
    std::map<int, int> m_pairs;
    int m_nextPair = 1;
};

} // namespace ui
