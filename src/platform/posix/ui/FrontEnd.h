// The seam between the window model and whoever shows it: a front end runs the sheet's loop,
// draws the model and turns the user's keys into button presses. The window model knows only
// this interface; the program's start-up chooses the front end.
#pragma once

#include "platform/Afx.h"

#include <functional>
#include <memory>
#include <string>

class CPropertySheet;

namespace ui {

struct Node;

// What a front end is told about.
enum class Change { Text, Enabled, Check, Position, Colour, Bitmap, Buttons, Page, Redraw };

struct MessageBoxRequest {
    CWnd* owner; // nullptr: ownerless
    std::wstring text;
    std::wstring caption;
    UINT type;
};

// Runs the sheet's loop and draws; all its calls come on the user-interface thread.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Runs the loop until the sheet has closed (SheetClosed); the sheet's first page is shown
    // before it is called.
    virtual void Run(CPropertySheet& sheet) = 0;
    // A modal message box: returns once the user has closed it (its button's id).
    virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
    virtual void Changed(Node& /*node*/, Change /*what*/) {}
};

// Message boxes while no loop runs (a unit test without a sheet): while an object of this kind
// lives, its handler answers them; without one they are answered with OK at once. The handler in
// force before it comes back when it goes.
class HeadlessMessageBoxes {
public:
    explicit HeadlessMessageBoxes(std::function<int(const MessageBoxRequest&)> handler);
    ~HeadlessMessageBoxes();
    HeadlessMessageBoxes(const HeadlessMessageBoxes&) = delete;
    HeadlessMessageBoxes& operator=(const HeadlessMessageBoxes&) = delete;

private:
    std::function<int(const MessageBoxRequest&)> m_previous;
};

} // namespace ui
