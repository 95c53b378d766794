// The terminal wizard's keys and focus: Tab and the arrows move it, Space, Enter, Escape and the
// buttons' letters act on the page, on the message box on top, or on the question whether to stop
// a run.
//
// A stray key must never end a flash: during a run the focus never rests on Cancel (Enter and
// Space then press nothing), and Cancel, c and Escape only ask "Stop the upgrade?", whose default
// is Continue. Ctrl+C stops at once, as the way out that is always there.
#include "diag/Session.h"
#include "run/RunOutcome.h"
#include "run/RunState.h"
#include "frontends/terminal/TerminalFrontEnd.h"

#include <algorithm>
#include <cwctype>

namespace ui {
namespace {

bool Enabled(const WizardButtons& b, Button button) {
    switch (button) {
    case Button::Back:
        return b.backEnabled;
    case Button::NextOrFinish:
        return b.finishShown ? b.finishEnabled : b.nextEnabled;
    case Button::Cancel:
        // Cancel is pressed with its key or letter during a run, never by the focus.
        return b.cancelEnabled && !RunInProgress();
    case Button::None:
        break;
    }
    return false;
}

const char* ButtonName(Button button, const WizardButtons& b) {
    switch (button) {
    case Button::Back:
        return "< Back";
    case Button::NextOrFinish:
        return b.finishShown ? "Finish" : "Next >";
    case Button::Cancel:
        return "Cancel";
    case Button::None:
        break;
    }
    return "";
}

} // namespace

std::vector<Node*> TerminalFrontEnd::FocusChain() const {
    std::vector<Node*> chain;
    if (CPropertyPage* page = ActivePage(*m_sheet); page != nullptr && page->m_hWnd != nullptr) {
        for (auto& c : AsNode(page->m_hWnd)->children) {
            if (c->kind == NodeKind::CheckBox && c->visible && c->enabled && (c->style & ui::kWsTabStop))
                chain.push_back(c.get());
        }
    }
    return chain;
}

void TerminalFrontEnd::SyncFocus() {
    CPropertyPage* page = ActivePage(*m_sheet);
    Node* pn = page != nullptr ? AsNode(page->m_hWnd) : nullptr;
    if (pn != nullptr && (pn != m_shownPage || pn->activations != m_pageActivations)) {
        m_shownPage = pn;
        m_pageActivations = pn->activations;
        m_focusNode = nullptr;
        m_focusButton = Button::NextOrFinish;
        const std::vector<Node*> chain = FocusChain();
        if (!chain.empty())
            m_focusNode = chain.front();
    }
    FixFocus();
}

// Keeps the focus on something that can take it: a disabled button passes it on.
void TerminalFrontEnd::FixFocus() {
    const Node* sn = SheetNode(*m_sheet);
    if (sn == nullptr)
        return;
    const WizardButtons b = ButtonsOf(*sn);
    const std::vector<Node*> chain = FocusChain();
    if (m_focusNode != nullptr) {
        if (std::find(chain.begin(), chain.end(), m_focusNode) != chain.end())
            return;
        m_focusNode = nullptr;
    } else if (Enabled(b, m_focusButton)) {
        return;
    }
    if (!chain.empty()) {
        m_focusNode = chain.front();
        return;
    }
    m_focusButton = Button::None;
    for (Button candidate : {Button::NextOrFinish, Button::Cancel, Button::Back}) {
        if (Enabled(b, candidate)) {
            m_focusButton = candidate;
            return;
        }
    }
}

void TerminalFrontEnd::RequestCancel() {
    if (!SheetNode(*m_sheet)->cancelEnabled)
        return;
    if (RunInProgress()) {
        diag::LogLine("user: presses Cancel; asked whether to stop the upgrade");
        m_confirming = true;
        m_confirmStop = false;
    } else {
        diag::LogLine("user: presses Cancel");
        NoteFailure(RunOutcome::Cancelled);
        m_cancelRequested = true; // carried out by the loop, after drawing "Cancelling"
    }
    m_dirty = true;
}

void TerminalFrontEnd::Press(Button button) {
    const WizardButtons b = ButtonsOf(*SheetNode(*m_sheet));
    if (button == Button::Cancel) {
        RequestCancel();
        return;
    }
    if (button == Button::None || !Enabled(b, button))
        return;
    diag::LogLine(std::string("user: presses ") + ButtonName(button, b));
    switch (button) {
    case Button::Back:
        PressBack(*m_sheet);
        break;
    case Button::NextOrFinish:
        if (b.finishShown)
            PressFinish(*m_sheet);
        else
            PressNext(*m_sheet);
        break;
    default:
        break;
    }
    m_dirty = true;
}

void TerminalFrontEnd::HandleConfirmKey(wint_t key, bool function) {
    auto answer = [this](bool stop) {
        m_confirming = false;
        m_dirty = true;
        if (!stop) {
            diag::LogLine("user: continues the upgrade");
            return;
        }
        diag::LogLine("user: stops the upgrade");
        NoteFailure(RunOutcome::Cancelled);
        m_cancelRequested = true;
    };
    if (function) {
        if (key == KEY_LEFT || key == KEY_RIGHT || key == KEY_UP || key == KEY_DOWN || key == KEY_BTAB) {
            m_confirmStop = !m_confirmStop;
            m_dirty = true;
        } else if (key == KEY_ENTER) {
            answer(m_confirmStop);
        }
        return;
    }
    if (key == kTab) {
        m_confirmStop = !m_confirmStop;
        m_dirty = true;
    } else if (key == L'\r' || key == L'\n' || key == L' ') {
        answer(m_confirmStop);
    } else if (std::towlower(key) == L's') {
        answer(true);
    } else if (key == kEscape || std::towlower(key) == L'c') {
        answer(false);
    }
}

void TerminalFrontEnd::HandlePageKey(wint_t key, bool function, bool alt) {
    const WizardButtons b = ButtonsOf(*SheetNode(*m_sheet));
    // The focus order: the page's check boxes, then the buttons that can take the focus.
    std::vector<std::pair<Node*, Button>> order;
    for (Node* n : FocusChain())
        order.push_back({n, Button::None});
    for (Button button : {Button::Back, Button::NextOrFinish, Button::Cancel}) {
        if (Enabled(b, button))
            order.push_back({nullptr, button});
    }
    auto move = [&](bool forward) {
        if (order.empty())
            return;
        std::size_t at = forward ? order.size() - 1 : 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i].first == m_focusNode && (m_focusNode != nullptr || order[i].second == m_focusButton))
                at = i;
        }
        const auto& to = order[(at + (forward ? 1 : order.size() - 1)) % order.size()];
        m_focusNode = to.first;
        m_focusButton = to.first != nullptr ? Button::None : to.second;
        m_dirty = true;
    };
    if (function) {
        if (key == KEY_BTAB || key == KEY_UP || key == KEY_LEFT) {
            move(false);
        } else if (key == KEY_DOWN || key == KEY_RIGHT) {
            move(true);
        } else if (key == KEY_ENTER) {
            HandlePageKey(L'\r', false, alt);
        }
        return;
    }
    if (key == kTab) {
        move(true);
        return;
    }
    if (key == L' ' && !alt) {
        if (m_focusNode == nullptr) {
            Press(m_focusButton);
        } else if (m_pageClipped && m_focusNode->check != BST_CHECKED) {
            // Nobody agrees to a caution they could not read whole.
            beep();
            diag::LogLine("user: tried to tick \"" + ToUtf8(m_focusNode->text) +
                          "\" while the page was cut off; refused");
        } else {
            diag::LogLine("user: " + std::string(m_focusNode->check == BST_CHECKED ? "unticks" : "ticks") +
                          " \"" + ToUtf8(m_focusNode->text) + "\"");
            ClickCheckBox(*m_focusNode);
        }
        m_dirty = true;
        return;
    }
    if ((key == L'\r' || key == L'\n') && !alt) {
        Press(m_focusNode == nullptr ? m_focusButton : Button::NextOrFinish); // the default button
        return;
    }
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
        RequestCancel();
        break;
    default:
        break;
    }
}

void TerminalFrontEnd::HandleKey(wint_t key, bool function) {
    if (!function && key == kCtrlC) {
        diag::LogLine("user: presses Ctrl+C");
        NoteFailure(RunOutcome::Cancelled);
        m_cancelRequested = true;
        return;
    }
    if (function && key == KEY_RESIZE) {
        m_dirty = true;
        return;
    }
    // Keys typed ahead act on the wizard as it is by then: the page they reach, its focus.
    SyncFocus();
    bool alt = false;
    if (!function && key == kEscape) {
        wint_t next = 0;
        const int kind = get_wch(&next);
        if (kind == ERR) {
            // A plain Escape: the box's OK, Continue in the question, or the wizard's Cancel.
            if (!m_boxes.empty())
                m_boxes.back()->closed = true;
            else if (m_confirming)
                HandleConfirmKey(kEscape, false);
            else
                RequestCancel();
            m_dirty = true;
            return;
        }
        alt = true;
        function = kind == KEY_CODE_YES;
        key = next;
    }
    if (!m_boxes.empty()) {
        // A modal box takes every key; Enter, Space, Escape and o close it.
        if ((!function && (key == L'\r' || key == L'\n' || key == L' ' || std::towlower(key) == L'o')) ||
            (function && key == KEY_ENTER)) {
            diag::LogLine("user: presses OK");
            m_boxes.back()->closed = true;
            m_dirty = true;
        }
        return;
    }
    if (m_confirming) {
        HandleConfirmKey(key, function);
        return;
    }
    HandlePageKey(key, function, alt);
}

} // namespace ui
