#include "frontends/terminal/TerminalWizard.h"
#include "diag/Session.h"

#include <cwctype>
#include <string>

namespace ui {
namespace {

wint_t Lower(const Key& key) {
    return std::towlower(static_cast<wint_t>(key.ch));
}

bool IsEnter(const Key& key) {
    return key.Is(L'\r') || key.Is(L'\n');
}

} // namespace

void TerminalWizard::OnKey(const Key& key) {
    if (key.Is(kCtrlC) && !key.alt) {
        CtrlC();
        return;
    }
    if (key.name == KeyName::Resize && !key.alt) {
        m_changed = true;
        return;
    }
    m_focus.Sync();
    if (key.Is(kEscape) && !key.alt) {
        // A plain Escape: the box's OK, Continue in the question, or the wizard's Cancel.
        if (!m_boxes.empty())
            m_boxes.back()->closed = true;
        else if (m_question.IsOpen())
            QuestionKey(key);
        else
            RequestCancel();
        m_changed = true;
        return;
    }
    if (!m_boxes.empty())
        BoxKey(key);
    else if (m_question.IsOpen())
        QuestionKey(key);
    else
        PageKey(key);
}

void TerminalWizard::EndNow(const std::string& why, RunOutcome outcome) {
    m_sheet.Log(why);
    m_sheet.NoteEnded(outcome);
    m_endRequested = true;
}

// While the handset is being written a reflex Ctrl+C must not leave it half flashed: it asks
// first, like Cancel, and a second Ctrl+C at the question is the answer Stop. Outside a run, or
// while a box holds the sequence (nothing is written then), it ends at once, even where Cancel
// is disabled: the way out that is always there.
void TerminalWizard::CtrlC() {
    if (m_question.IsOpen()) {
        m_question.Close();
        EndNow("user: presses Ctrl+C again at the question; stops the upgrade", RunOutcome::Interrupted);
    } else if (m_sheet.Running() && m_boxes.empty()) {
        m_sheet.Log("user: presses Ctrl+C; asked whether to stop the upgrade");
        m_question.Open();
        m_questionByCtrlC = true;
    } else {
        EndNow("user: presses Ctrl+C", RunOutcome::Interrupted);
    }
    m_changed = true;
}

// Enter, Space and o close the box on top.
void TerminalWizard::BoxKey(const Key& key) {
    if (IsEnter(key) || key.Is(L' ') || (!key.Named() && Lower(key) == L'o') || key.name == KeyName::Enter) {
        m_boxes.back()->closed = true;
        m_changed = true;
    }
}

void TerminalWizard::QuestionKey(const Key& key) {
    switch (m_question.OnKey(key)) {
    case StopQuestion::Outcome::Ignored:
        return;
    case StopQuestion::Outcome::Moved:
        break;
    case StopQuestion::Outcome::Continue:
        if (m_question.Which() == StopQuestion::Kind::FlashImageOnly) {
            m_sheet.Log("user: does not send FLASH.bin now");
        } else if (m_question.Which() == StopQuestion::Kind::Silence) {
            m_silence.WaitAnother(m_silenceMs);
            m_sheet.Log("user: keeps waiting for the handset");
        } else {
            m_sheet.Log("user: continues the upgrade");
        }
        break;
    case StopQuestion::Outcome::Stop:
        if (m_question.Which() == StopQuestion::Kind::FlashImageOnly) {
            m_sheet.Log("user: sends FLASH.bin only now");
            if (!m_sheet.StartFlashImageOnly())
                m_sheet.Log("the flash image could not be sent: the run had not ended");
        } else if (m_question.Which() == StopQuestion::Kind::Silence) {
            m_sheet.Log("user: gives up on the silent handset");
            m_sheet.NoteEnded(RunOutcome::HandsetSilent);
            m_endRequested = true;
        } else {
            EndNow("user: stops the upgrade",
                   m_questionByCtrlC ? RunOutcome::Interrupted : RunOutcome::Cancelled);
        }
        break;
    }
    m_changed = true;
}

void TerminalWizard::WatchSilence(long long silenceMs, long long nowMs, unsigned continued) {
    if (silenceMs / 1000 != m_silenceMs / 1000)
        m_changed = true; // the counter on the screen moves on
    m_silenceMs = silenceMs;
    bool reached = m_sheet.Running() && m_silence.Reached(silenceMs, nowMs);
    if (continued != m_continued) {
        // After a stop (Ctrl+Z) the handset gets a whole limit again: the time the program stood
        // still was not the handset's to answer in, and its answers may still sit unread.
        m_continued = continued;
        m_silence.WaitAnother(silenceMs);
        reached = false;
    }
    if (m_question.IsOpen() && m_question.Which() == StopQuestion::Kind::Silence) {
        if (silenceMs == 0) {
            m_question.Close();
            m_sheet.Log("the handset answered again; the question whether to give up is withdrawn");
            m_changed = true;
        }
        return;
    }
    // Not over a message box or the other question: it comes once they are answered.
    if (!reached || m_question.IsOpen() || !m_boxes.empty() || m_endRequested)
        return;
    m_sheet.Log("the handset has not answered for " + std::to_string(silenceMs / 1000) +
                " s (--silence-limit); asked whether to give up");
    m_question.Open(StopQuestion::Kind::Silence);
    m_bell = true;
    m_changed = true;
}

void TerminalWizard::PageKey(const Key& key) {
    switch (key.name) {
    case KeyName::BackTab:
    case KeyName::Up:
    case KeyName::Left:
        m_focus.Move(false);
        m_changed = true;
        return;
    case KeyName::Down:
    case KeyName::Right:
        m_focus.Move(true);
        m_changed = true;
        return;
    case KeyName::Enter:
        PageKey(CharKey(L'\r', key.alt));
        return;
    case KeyName::None:
        break;
    default:
        return;
    }
    if (key.Is(kTab)) {
        m_focus.Move(true);
        m_changed = true;
        return;
    }
    if (key.Is(L' ') && !key.alt) {
        Space();
        return;
    }
    if (IsEnter(key) && !key.alt) {
        // On the check box, Enter presses the default button.
        Press(m_focus.CheckBox() == nullptr ? m_focus.OnButton() : Button::NextOrFinish);
        return;
    }
    const WizardButtons b = ButtonsOf(*m_sheet.Sheet());
    switch (Lower(key)) {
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

void TerminalWizard::Space() {
    Node* box = m_focus.CheckBox();
    if (box == nullptr) {
        Press(m_focus.OnButton());
    } else if (m_pageClipped && box->check != BST_CHECKED) {
        m_bell = true;
        m_sheet.Log("user: tried to tick \"" + ToUtf8(box->text) + "\" while the page was cut off; refused");
    } else {
        m_sheet.Click(*box);
    }
    m_changed = true;
}

void TerminalWizard::Press(Button button) {
    if (button == Button::Cancel) {
        RequestCancel();
        return;
    }
    const WizardButtons b = ButtonsOf(*m_sheet.Sheet());
    if (button == Button::None || !ButtonEnabled(b, button, m_sheet.Running()))
        return;
    m_sheet.Press(button);
    m_changed = true;
}

// The user asks to leave: during a run only after the question.
void TerminalWizard::RequestCancel() {
    if (!m_sheet.Sheet()->cancelEnabled)
        return;
    if (m_sheet.Running()) {
        m_sheet.Log("user: presses Cancel; asked whether to stop the upgrade");
        m_question.Open();
        m_questionByCtrlC = false;
    } else {
        // The sheet is cancelled once the boxes on top are closed, past the window model's
        // Cancel button: the press is logged here, in the words the model uses.
        EndNow("user presses Cancel");
    }
    m_changed = true;
}

void TerminalWizard::SettleQuestion() {
    // The offer to send FLASH.bin is asked after the run, not during it.
    if (m_question.IsOpen() && m_question.Which() != StopQuestion::Kind::FlashImageOnly &&
        !m_sheet.Running()) {
        m_question.Close();
        m_changed = true;
    }
}

void TerminalWizard::OfferFlashImageOnly() {
    if (m_flashImageOffered || m_question.IsOpen() || !m_boxes.empty() || m_endRequested ||
        !m_sheet.HandsetAwaitsFlashImage())
        return;
    m_flashImageOffered = true;
    m_sheet.Log("the handset waits for its flash image; asked \"Send FLASH.bin only now?\"");
    m_question.Open(StopQuestion::Kind::FlashImageOnly);
    m_bell = true;
    m_changed = true;
}

void TerminalWizard::WatchRunEnd() {
    const bool running = m_sheet.Running();
    if (m_wasRunning && !running)
        m_bell = true;
    m_wasRunning = running;
}

void TerminalWizard::PushBox(OpenBox& box) {
    m_boxes.push_back(&box);
    m_bell = true;
    m_changed = true;
}

void TerminalWizard::PopBox() {
    m_boxes.pop_back();
    m_changed = true;
}

void TerminalWizard::CloseBoxes() {
    for (OpenBox* box : m_boxes)
        box->closed = true;
}

void TerminalWizard::SetNotice(std::wstring notice) {
    m_notice = std::move(notice);
    m_changed = true;
}

WizardFrame TerminalWizard::Frame(int lines, int cols) {
    m_focus.Sync();
    FrameState state;
    state.sheet = m_sheet.Sheet();
    state.page = m_sheet.Page();
    state.focusedCheckBox = m_focus.CheckBox();
    state.focusedButton = m_focus.OnButton();
    state.boxOpen = !m_boxes.empty();
    state.notice = m_notice;
    WizardFrame frame = LayOutFrame(state, lines, cols);
    if (frame.sheetShown)
        m_pageClipped = frame.pageClipped;
    return frame;
}

} // namespace ui
