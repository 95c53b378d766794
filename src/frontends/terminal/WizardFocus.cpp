/*
 * Keeps the wizard's keyboard focus on one of the current page's tab-stop check boxes or on one
 * wizard button. Sync restarts the focus when the page or its activation count changes, then Fix
 * moves it off anything that is gone or disabled. Move cycles through the check boxes, then Back
 * and Next/Finish, and reaches Cancel only when nothing else is enabled. Whether a button is
 * enabled comes from the sheet's buttons and whether a run is going.
 */
#include "frontends/terminal/WizardFocus.h"

#include <algorithm>
#include <utility>

namespace ui {

// Cancel counts as disabled while running, so the focus never lands on it during a run; None is
// never enabled.
bool ButtonEnabled(const WizardButtons& b, Button button, bool running) {
    switch (button) {
    case Button::Back:
        return b.backEnabled;
    case Button::NextOrFinish:
        return b.finishShown ? b.finishEnabled : b.nextEnabled;
    case Button::Cancel:
        return b.cancelEnabled && !running;
    case Button::None:
        break;
    }
    return false;
}

WizardButtons WizardFocus::Buttons() const {
    const Node* sn = m_sheet.Sheet();
    return sn != nullptr ? ButtonsOf(*sn) : WizardButtons{};
}

// Only visible, enabled, tab-stop check boxes, in the page's child order.
std::vector<Node*> WizardFocus::Chain() const {
    std::vector<Node*> chain;
    if (const Node* page = m_sheet.Page()) {
        for (const auto& c : page->children) {
            if (c->kind == NodeKind::CheckBox && c->visible && c->enabled && (c->style & ui::kWsTabStop))
                chain.push_back(c.get());
        }
    }
    return chain;
}

void WizardFocus::Sync() {
    const Node* page = m_sheet.Page();
    // A different page, or the same page activated again (or marked by PageShown setting -1),
    // restarts the focus: first check box, else Next/Finish.
    if (page != nullptr && (page != m_shownPage || page->activations != m_activations)) {
        m_shownPage = page;
        m_activations = page->activations;
        m_node = nullptr;
        m_button = Button::NextOrFinish;
        const std::vector<Node*> chain = Chain();
        if (!chain.empty())
            m_node = chain.front();
    }
    if (m_sheet.Sheet() != nullptr)
        Fix();
}

// A check box that went away or a button that became disabled passes the focus on.
void WizardFocus::Fix() {
    const WizardButtons b = Buttons();
    const bool running = m_sheet.Running();
    const std::vector<Node*> chain = Chain();
    // True when there is no check box and neither Back nor Next/Finish is enabled.
    const bool cancelAlone = chain.empty() && !ButtonEnabled(b, Button::NextOrFinish, running) &&
                             !ButtonEnabled(b, Button::Back, running);
    if (m_node != nullptr) {
        if (std::find(chain.begin(), chain.end(), m_node) != chain.end())
            return;
        m_node = nullptr;
    } else if (ButtonEnabled(b, m_button, running) && (m_button != Button::Cancel || cancelAlone)) {
        return;
    }
    if (!chain.empty()) {
        m_node = chain.front();
        return;
    }
    m_button = Button::None;
    // Fallback order: Next/Finish, then Back, then Cancel; None when no button is enabled.
    for (Button candidate : {Button::NextOrFinish, Button::Back, Button::Cancel}) {
        if (ButtonEnabled(b, candidate, running)) {
            m_button = candidate;
            return;
        }
    }
}

void WizardFocus::Move(bool forward) {
    const WizardButtons b = Buttons();
    std::vector<std::pair<Node*, Button>> order;
    for (Node* n : Chain())
        order.emplace_back(n, Button::None);
    for (Button button : {Button::Back, Button::NextOrFinish}) {
        if (ButtonEnabled(b, button, m_sheet.Running()))
            order.emplace_back(nullptr, button);
    }
    // Cancel only where nothing else can take the focus.
    if (order.empty() && ButtonEnabled(b, Button::Cancel, m_sheet.Running()))
        order.emplace_back(nullptr, Button::Cancel);
    if (order.empty())
        return;
    // From nowhere, forward starts at the first and backward at the last.
    std::size_t at = forward ? order.size() - 1 : 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Matches the same check box, or a button entry (null node) with the same button.
        if (order[i].first == m_node && (m_node != nullptr || order[i].second == m_button))
            at = i;
    }
    const auto& to = order[(at + (forward ? 1 : order.size() - 1)) % order.size()];
    m_node = to.first;
    m_button = to.first != nullptr ? Button::None : to.second;
}

} // namespace ui
