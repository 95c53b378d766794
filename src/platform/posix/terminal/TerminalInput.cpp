// The terminal wizard's keys and focus: Tab and the arrows move it, Space, Enter, Escape and the
// buttons' letters act on the page or on the message box on top.
#include "platform/posix/terminal/TerminalFrontEnd.h"

#include <algorithm>
#include <cwctype>

namespace ui {

// Collects, in the page's child order, the active page's check boxes that are visible, enabled and
// marked as tab stops. It is empty when there is no active page or the page has no window yet. The
// wizard buttons are never in it: Tab and Shift-Tab append them after it.
std::vector<Node*> TerminalFrontEnd::FocusChain() const {
    std::vector<Node*> chain;
    if (CPropertyPage* page = ActivePage(*m_sheet); page != nullptr && page->m_hWnd != nullptr) {
        for (auto& c : AsNode(page->m_hWnd)->children) {
            if (c->kind == NodeKind::CheckBox && c->visible && c->enabled && (c->style & res::kWsTabStop))
                chain.push_back(c.get());
        }
    }
    return chain;
}

// Keeps the focus on something that can take it: a disabled button passes it on.
void TerminalFrontEnd::FixFocus() {
    const Node* sn = SheetNode(*m_sheet);
    if (sn == nullptr)
        return;
    const WizardButtons b = ButtonsOf(*sn);
    auto enabled = [&](Button button) {
        switch (button) {
        case Button::Back:
            return b.backEnabled;
        case Button::NextOrFinish:
            // With Finish shown, Next's place is Finish's, so only Finish's state counts.
            return b.finishShown ? b.finishEnabled : b.nextEnabled;
        case Button::Cancel:
            return b.cancelEnabled;
        }
        return false;
    };
    // Focus is either m_focusNode (a check box) or, when that is null, m_focusButton. A node stays
    // focused only while it is still in the chain. Otherwise focus goes to the first check box,
    // else to the first enabled of Next/Finish, Cancel and Back. If none is enabled, m_focusButton
    // is left as it was.
    const std::vector<Node*> chain = FocusChain();
    if (m_focusNode != nullptr) {
        if (std::find(chain.begin(), chain.end(), m_focusNode) != chain.end())
            return;
        m_focusNode = nullptr;
    } else if (enabled(m_focusButton)) {
        return;
    }
    if (!chain.empty()) {
        m_focusNode = chain.front();
        return;
    }
    for (Button candidate : {Button::NextOrFinish, Button::Cancel, Button::Back}) {
        if (enabled(candidate)) {
            m_focusButton = candidate;
            return;
        }
    }
}

void TerminalFrontEnd::Press(Button button) {
    switch (button) {
    case Button::Back:
        PressBack(*m_sheet);
        break;
    case Button::NextOrFinish:
        // Whether Finish or Next runs depends on whether Finish is currently shown.
        if (ButtonsOf(*SheetNode(*m_sheet)).finishShown)
            PressFinish(*m_sheet);
        else
            PressNext(*m_sheet);
        break;
    case Button::Cancel:
        if (SheetNode(*m_sheet)->cancelEnabled)
            m_cancelRequested = true; // carried out by the loop, after drawing "Cancelling"
        break;
    }
    // Dirty is set even when the press changed nothing, so the screen is always redrawn.
    m_dirty = true;
}

void TerminalFrontEnd::HandlePageKey(wint_t key, bool function, bool alt) {
    const WizardButtons b = ButtonsOf(*SheetNode(*m_sheet));
    if (function) {
        if (key == KEY_BTAB || key == KEY_UP || key == KEY_LEFT) {
            key = 0;
            // Backwards through the same chain as Tab.
            std::vector<std::pair<Node*, Button>> order;
            for (Node* n : FocusChain())
                order.push_back({n, Button::Cancel});
            if (b.backEnabled)
                order.push_back({nullptr, Button::Back});
            if (b.finishShown ? b.finishEnabled : b.nextEnabled)
                order.push_back({nullptr, Button::NextOrFinish});
            if (b.cancelEnabled)
                order.push_back({nullptr, Button::Cancel});
            if (order.empty())
                return;
            // Check boxes carry Button::Cancel only as filler; a focused node is matched by
            // pointer, a focused button by its Button with a null node. With no match, at stays 0,
            // so Shift-Tab lands on the last entry. Example: two check boxes plus Back, Next and
            // Cancel make 5 entries; with Back at index 2, (2+5-1)%5 = 1, the second check box.
            std::size_t at = 0;
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (order[i].first == m_focusNode &&
                    (m_focusNode != nullptr || order[i].second == m_focusButton))
                    at = i;
            }
            const auto& prev = order[(at + order.size() - 1) % order.size()];
            m_focusNode = prev.first;
            m_focusButton = prev.second;
            m_dirty = true;
            return;
        }
        if (key == KEY_DOWN || key == KEY_RIGHT) {
            // Down and Right move focus exactly as Tab does.
            HandlePageKey(kTab, false, false);
            return;
        }
        // Keypad Enter becomes '\r' so that it takes the Enter path below; every other function
        // key is ignored.
        if (key == KEY_ENTER)
            key = L'\r';
        else
            return;
    }
    if (key == kTab) {
        std::vector<std::pair<Node*, Button>> order;
        for (Node* n : FocusChain())
            order.push_back({n, Button::Cancel});
        if (b.backEnabled)
            order.push_back({nullptr, Button::Back});
        if (b.finishShown ? b.finishEnabled : b.nextEnabled)
            order.push_back({nullptr, Button::NextOrFinish});
        if (b.cancelEnabled)
            order.push_back({nullptr, Button::Cancel});
        if (order.empty())
            return;
        // Starting at the last index means an unmatched focus moves to entry 0: (4+1)%5 = 0.
        std::size_t at = order.size() - 1;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i].first == m_focusNode && (m_focusNode != nullptr || order[i].second == m_focusButton))
                at = i;
        }
        const auto& next = order[(at + 1) % order.size()];
        m_focusNode = next.first;
        m_focusButton = next.second;
        m_dirty = true;
        return;
    }
    if (key == L' ' && !alt) {
        if (m_focusNode != nullptr)
            ClickCheckBox(*m_focusNode);
        else
            Press(m_focusButton);
        return;
    }
    // Enter on a check box presses the default button, Next or Finish, rather than toggling it;
    // Space is what toggles.
    if ((key == L'\r' || key == L'\n') && !alt) {
        if (m_focusNode == nullptr)
            Press(m_focusButton);
        else
            Press(Button::NextOrFinish); // the default button
        return;
    }
    // Letters are matched case-insensitively, with or without Alt. n acts only while Finish is
    // hidden, and f only while it is shown.
    switch (std::towlower(static_cast<wint_t>(key))) {
    case L'b':
        Press(Button::Back);
        break;
    case L'n':
        if (!b.finishShown)
            Press(Button::NextOrFinish);
        break;
    case L'f':
        if (b.finishShown)
            Press(Button::NextOrFinish);
        break;
    case L'c':
        Press(Button::Cancel);
        break;
    default:
        break;
    }
}

void TerminalFrontEnd::HandleKey(wint_t key, bool function) {
    // Ctrl-C asks to cancel without checking cancelEnabled, unlike Press(Button::Cancel).
    if (!function && key == kCtrlC) {
        m_cancelRequested = true;
        return;
    }
    if (function && key == KEY_RESIZE) {
        m_dirty = true;
        return;
    }
    bool alt = false;
    if (!function && key == kEscape) {
        wint_t next = 0;
        // When another key follows at once, Escape and that key are taken as Alt plus the key.
        // KEY_CODE_YES marks that key as a function key. When get_wch returns ERR, the Escape
        // stands alone.
        const int kind = get_wch(&next);
        if (kind == ERR) {
            // A plain Escape: the box's OK, or the wizard's Cancel.
            if (!m_boxes.empty())
                m_boxes.back()->closed = true;
            else
                Press(Button::Cancel);
            m_dirty = true;
            return;
        }
        alt = true;
        function = kind == KEY_CODE_YES;
        key = next;
    }
    // Only the topmost box, the last in m_boxes, is closed by a key. Every other key is swallowed
    // so it never reaches the page.
    if (!m_boxes.empty()) {
        // A modal box takes every key; Enter, Space, Escape and o close it.
        if (!function && (key == L'\r' || key == L'\n' || key == L' ' || std::towlower(key) == L'o')) {
            m_boxes.back()->closed = true;
            m_dirty = true;
        } else if (function && key == KEY_ENTER) {
            m_boxes.back()->closed = true;
            m_dirty = true;
        }
        return;
    }
    HandlePageKey(key, function, alt);
}

} // namespace ui
