// The terminal wizard's front end, shared by its files: the loop and the terminal's state
// (TerminalFrontEnd.cpp), the keys and the focus (TerminalInput.cpp), the page and the buttons
// (TerminalDrawing.cpp) and the message boxes (TerminalBoxes.cpp).
#pragma once

#include "frontends/terminal/TerminalLayout.h"
#include "platform/posix/ui/UiModel.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// ncurses defines these as macros; the names are ordinary words elsewhere.
#undef clear
#undef erase
#undef move
#undef refresh
#undef timeout

namespace ui {

using TerminalClock = std::chrono::steady_clock;

inline constexpr int kCtrlC = 3;
inline constexpr int kEscape = 27;
inline constexpr int kTab = 9;

// The marker a message box's icon shows as: "[X]", "[i]", "[!]", "[?]" or nothing.
const wchar_t* IconMarker(UINT type);
// The nearest of the eight curses colours.
short CursesColour(COLORREF c);

// None: the focus rests nowhere (during a run, when Cancel is the only button left).
enum class Button { None, Back, NextOrFinish, Cancel };

struct OpenBox {
    MessageBoxRequest request;
    std::wstring hint;
    bool closed = false;
};

class TerminalFrontEnd final : public FrontEnd {
public:
    TerminalFrontEnd();
    ~TerminalFrontEnd() override;

    void Run(CPropertySheet& sheet) override;
    int ShowMessageBox(const MessageBoxRequest& request) override;
    void Changed(Node& node, Change what) override;

private:
    void Start();
    void Stop();
    void Pump();
    void HandleKey(wint_t key, bool function);
    void HandlePageKey(wint_t key, bool function, bool alt);
    void Press(Button button);
    void Draw();
    // True when the page did not fit the area.
    bool DrawPage(Node& page, CellRect area);
    void DrawButtons(int row);
    void DrawBox(OpenBox& box, bool top);
    void DrawConfirm();
    void DrawProgress(int row, int cols);
    void HandleConfirmKey(wint_t key, bool function);
    // The page shown afresh gets the focus on its first control; before each key and each draw.
    void SyncFocus();
    // The user asks to leave: during a run only after a confirmation.
    void RequestCancel();
    void LogChange(Node& node, Change what);
    void PutText(int row, int col, const std::wstring& text, int width);
    int Pair(short fg, short bg);
    std::vector<Node*> FocusChain() const;
    void FixFocus();
    void Resize();

    CPropertySheet* m_sheet = nullptr;
    TitleBeacon m_beacon;
    bool m_started = false;
    bool m_colours = false;
    bool m_utf8 = false;
    bool m_dirty = true;
    bool m_cancelRequested = false;
    TerminalClock::time_point m_lastDraw{};
    std::vector<OpenBox*> m_boxes;
    // Focus: a check box node, or a button (node nullptr).
    Node* m_focusNode = nullptr;
    Button m_focusButton = Button::Cancel;
    int m_pageActivations = -1;
    Node* m_shownPage = nullptr;
    std::map<int, int> m_pairs;
    int m_nextPair = 1;
    std::wstring m_notice; // a line for the user on the separator (cancelling, another copy)
    // "Stop the upgrade?" is open; which of its buttons has the focus.
    bool m_confirming = false;
    bool m_confirmStop = false;
    // The page does not fit the terminal: the agreement cannot be ticked.
    bool m_pageClipped = false;
    std::map<const Node*, std::wstring> m_logged;
    std::wstring m_loggedButtons;
};

} // namespace ui
