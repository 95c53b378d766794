// The terminal wizard's rules, apart from curses: what each key does to the focus, the sheet,
// the message box on top and the question whether to stop a run; and what a terminal of a given
// size shows.
//
// Keys: Tab and Shift-Tab (and the arrows) move the focus, Space ticks the check box or presses
// the focused button, Enter presses the focused button (on the check box: the default button,
// Next or Finish), Esc cancels, Alt+B/N/F/C and plain b/n/f/c press Back, Next, Finish, Cancel.
// During a run Cancel, c, Esc and Ctrl+C only ask "Stop the upgrade?", whose default is
// Continue; a second Ctrl+C there stops. Outside a run Ctrl+C ends at once, even where Cancel is
// disabled, as the way out that is always there. A handset silent for the silence limit brings
// up the question whether to give up, whose default is to keep waiting.
#pragma once

#include "diag/Progress.h"
#include "frontends/terminal/StopQuestion.h"
#include "frontends/terminal/WizardFocus.h"
#include "frontends/terminal/WizardFrame.h"
#include "frontends/terminal/WizardKeys.h"

#include <string>
#include <utility>
#include <vector>

namespace ui {

struct OpenBox {
    MessageBoxRequest request;
    std::wstring hint;
    bool closed = false;
};

class TerminalWizard {
public:
    explicit TerminalWizard(WizardSheet& sheet) : m_sheet(sheet), m_focus(sheet) {}

    // A key acts on the wizard as it is by then: keys typed ahead reach the page that the keys
    // before them brought up, with its focus.
    void OnKey(const Key& key);
    // The sheet shows a page (again): its focus starts afresh.
    void PageShown() { m_focus.PageShown(); }
    // Ends without a question (Ctrl+C, a signal); `why` goes to the log, `outcome` is the run's
    // unless a failure was noted first.
    void EndNow(const std::string& why, RunOutcome outcome = RunOutcome::Cancelled);
    // The user asked to leave; the loop cancels the sheet once the boxes are closed.
    bool EndRequested() const { return m_endRequested; }

    // "Stop the upgrade?" or the question about the silent handset is open, and whether Stop
    // or Give up (rather than Continue or Keep waiting) has the focus.
    bool Asking() const { return m_question.IsOpen(); }
    StopQuestion::Kind Question() const { return m_question.Which(); }
    bool StopFocused() const { return m_question.StopFocused(); }
    // The question is moot once the run has ended by itself.
    void SettleQuestion();
    // On every turn of the loop: once a run that found the handset waiting for its flash image
    // has ended and its boxes are closed, asks once "Send FLASH.bin only now?" (default No);
    // Yes sends it there and then.
    void OfferFlashImageOnly();

    // Seconds of silence before the user is asked whether to give up; 0 never asks.
    void SetSilenceLimit(unsigned long seconds) { m_silence = diag::CSilenceLimit(seconds); }
    // On every turn of the loop, with the handset's silence (CProgressModel::SilenceMs at
    // `nowMs`): asks once the limit is reached, and withdraws the question if the handset
    // answers meanwhile. Giving up ends the run as "handset silent"; keeping on waiting asks
    // again one limit later.
    // `continued`: how many times the program ran again after a stop (Ctrl+Z) so far; a new
    // count gives the handset a whole limit again.
    void WatchSilence(long long silenceMs, long long nowMs, unsigned continued = 0);
    // The silence last seen, and the one at which the user will be asked (0: never).
    long long SilenceMs() const { return m_silenceMs; }
    long long SilenceAskAtMs() const { return m_silence.Enabled() ? m_silence.DueMs() : 0; }

    // On every turn of the loop: the bell rings once when a run ends, for a user who looks away
    // during the long transfer.
    void WatchRunEnd();

    // Message boxes, modal over the page: the one on top takes every key. A new box rings the
    // bell: the run waits until it is answered.
    void PushBox(OpenBox& box);
    void PopBox();
    void CloseBoxes();
    const std::vector<OpenBox*>& Boxes() const { return m_boxes; }

    void SetNotice(std::wstring notice);
    // What a terminal of this size shows. Whether the page fitted decides, until the next frame,
    // whether its check box can be ticked: nobody agrees to a caution they could not read whole.
    WizardFrame Frame(int lines, int cols);

    const WizardFocus& Focus() const { return m_focus; }
    // Whether anything shown changed since the last call; whether to ring the bell.
    bool TakeChanged() { return std::exchange(m_changed, false); }
    // --quiet: the bell never rings (the call still takes what was due).
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    bool TakeBell() { return std::exchange(m_bell, false) && !m_quiet; }

private:
    void BoxKey(const Key& key);
    void QuestionKey(const Key& key);
    void PageKey(const Key& key);
    void Space();
    void Press(Button button);
    void RequestCancel();
    void CtrlC();

    WizardSheet& m_sheet;
    WizardFocus m_focus;
    StopQuestion m_question;
    diag::CSilenceLimit m_silence{0};
    long long m_silenceMs = 0;
    unsigned m_continued = 0;
    std::vector<OpenBox*> m_boxes;
    std::wstring m_notice;
    bool m_pageClipped = false;
    bool m_endRequested = false;
    bool m_questionByCtrlC = false; // Stop then ends the run as interrupted
    bool m_flashImageOffered = false;
    bool m_changed = false;
    bool m_bell = false;
    bool m_quiet = false;
    bool m_wasRunning = false;
};

} // namespace ui
