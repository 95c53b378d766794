// Where the terminal wizard's focus rests: on one of the page's check boxes or on a wizard button.
//
// A stray key must never end a flash: during a run the focus never rests on Cancel, so Enter and
// Space then press nothing. Nor does a Tab lead onto Cancel while anything else can take the
// focus: on the welcome page, with the box not yet ticked, Tab went from the box straight to
// Cancel, and the Enter meant for Next closed the wizard. Cancel is pressed with Esc, c or Alt+C;
// it takes the focus only where it is all that is left (after a failed run), so Enter closes.
#pragma once

#include "frontends/terminal/WizardSheet.h"

#include <vector>

namespace ui {

// Whether a button is there to be pressed or focused; Cancel during a run is pressed with its
// key or letter only, never through the focus.
bool ButtonEnabled(const WizardButtons& buttons, Button button, bool running);

class WizardFocus {
public:
    explicit WizardFocus(const WizardSheet& sheet) : m_sheet(sheet) {}

    // The page was shown (again): the focus starts afresh on it at the next Sync.
    void PageShown() { m_activations = -1; }
    // Before each key and each frame: a page shown afresh gets the focus on its first check box
    // (or on Next or Finish), and the focus leaves what can no longer take it.
    void Sync();
    // Tab (forward) and Shift-Tab: the page's check boxes, then the buttons that can take it.
    void Move(bool forward);

    // The focused check box; nullptr when the focus is on a button or nowhere.
    Node* CheckBox() const { return m_node; }
    // The focused button; None when the focus is on a check box or nowhere.
    Button OnButton() const { return m_node != nullptr ? Button::None : m_button; }

private:
    std::vector<Node*> Chain() const;
    WizardButtons Buttons() const;
    void Fix();

    const WizardSheet& m_sheet;
    Node* m_node = nullptr;
    Button m_button = Button::Cancel;
    const Node* m_shownPage = nullptr;
    int m_activations = -1;
};

} // namespace ui
