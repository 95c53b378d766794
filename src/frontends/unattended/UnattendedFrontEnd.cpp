// The wizard without a terminal (CI, a pipe), run only when asked for with --unattended: every
// change the user would see is printed as a line (or a JSON object), and the wizard is driven as
// a user would drive it: tick the agreement, press Next, close each message box with OK, press
// Finish at the end, or Cancel once a run has failed or the handset has kept silent too long.
#include "diag/Session.h"
#include "frontends/unattended/PagePrinter.h"
#include "frontends/unattended/Unattended.h"

#include <chrono>
#include <cmath>
#include <poll.h>
#include <string>

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// How long the wizard must stay unchanged, with no run going on, before the driver cancels.
constexpr auto kSettle = std::chrono::milliseconds(300);
// The least time between two progress events: a reader gets the figures a few times a second,
// not once per packet.
constexpr long long kProgressEveryMs = 250;

const char* WaitKind(RunWait wait) {
    switch (wait) {
    case RunWait::AfterProgrammer:
        return "after-programmer";
    case RunWait::AfterReboot:
        return "after-reboot";
    case RunWait::HandsetReturn:
        return "handset-return";
    case RunWait::BeforeFlash:
        return "before-flash";
    case RunWait::None:
        break;
    }
    return "";
}

// Whole seconds still to go of a wait, rounded up so that a countdown ends on 0 only when over.
long long SecondsLeft(const WaitState& wait) {
    const DWORD left = wait.elapsedMs >= wait.totalMs ? 0 : wait.totalMs - wait.elapsedMs;
    return (static_cast<long long>(left) + 999) / 1000;
}

// A figure that cannot be told is null, not -1: a reader need not know the marker.
nlohmann::ordered_json OrNull(long long value) {
    return value < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

const char* IconMarker(UINT type) {
    switch (type & kIconMask) {
    case MB_ICONERROR:
        return " [X]";
    case MB_ICONINFORMATION:
        return " [i]";
    case kIconWarning:
        return " [!]";
    case kIconQuestion:
        return " [?]";
    default:
        return "";
    }
}

// The user's side: reacts to what the wizard shows, one step at a time, and ends the run when
// asked to from outside or when the handset has kept silent too long.
class UnattendedFrontEnd final : public FrontEnd {
public:
    UnattendedFrontEnd(std::FILE* out, const UnattendedOptions& options, CRunContext& run,
                       const diag::CProgressModel* progress)
        : m_printer(options.json ? stderr : out, stderr, options.json), m_options(options), m_run(run),
          m_progress(progress), m_silence(options.silenceLimitSeconds) {}

    void Run(CPropertySheet& sheet) override;
    int ShowMessageBox(const MessageBoxRequest& request) override;
    void Changed(Node& node, Change what) override;

private:
    void Say(const std::string& text) { m_printer.Say(text); }
    // What only the driver knows (why it acts, what it was told from outside) also goes into the
    // log; what the user sees and does on the wizard gets there from the window model.
    void Note(const std::string& label, const std::wstring& text = L"") {
        m_run.Log(text.empty() ? label : label + ": " + ToUtf8(text));
        m_printer.Line(label, text);
    }
    // The same for what went wrong: on the error stream.
    void NoteError(const std::string& label, const std::wstring& text = L"") {
        m_run.Log(text.empty() ? label : label + ": " + ToUtf8(text));
        m_printer.ErrorLine(label, text);
    }
    void ShowPage() {
        if (const std::wstring title = m_printer.DumpPage(*m_sheet); !title.empty())
            m_beacon.Show(title);
    }
    bool Act();
    bool SilenceLimitReached();
    // The figures the screen shows, as "wait" and "progress" events (with --json).
    void ReportProgress();

    PagePrinter m_printer;
    UnattendedOptions m_options;
    CRunContext& m_run;
    const diag::CProgressModel* m_progress;
    diag::CSilenceLimit m_silence;
    CPropertySheet* m_sheet = nullptr;
    TitleBeacon m_beacon;
    bool m_activating = false;
    // What the driver has done on the page shown.
    int m_ticks = 0;
    int m_nextPresses = 0;
    int m_pageActivations = -1;
    Clock::time_point m_lastChange;
    unsigned m_continued = signals::Continued();
    // The last progress event's figures (its time left out) and when it went out.
    nlohmann::ordered_json m_lastProgress;
    long long m_lastProgressMs = 0;
    RunWait m_lastWait = RunWait::None;
    bool m_progressRunning = false;
};

void UnattendedFrontEnd::Changed(Node& node, Change what) {
    m_lastChange = Clock::now();
    if (what == Change::Page) {
        m_activating = true;
        return;
    }
    if (m_activating || m_sheet == nullptr)
        return;
    m_printer.Report(node, what, *m_sheet);
}

int UnattendedFrontEnd::ShowMessageBox(const MessageBoxRequest& request) {
    // A failure's box and what it means go to the error stream; the closing success box does not.
    const bool failure = (request.type & kIconMask) == MB_ICONERROR;
    const std::string label = std::string("message box \"") + ToUtf8(request.caption) + "\"" +
                              IconMarker(request.type) + (request.owner == nullptr ? " (no owner)" : "");
    if (failure)
        m_printer.ErrorLine(label, request.text);
    else
        m_printer.Line(label, request.text);
    if (const std::wstring hint = HintFor(request); !hint.empty()) {
        if (failure)
            NoteError("note", hint);
        else
            Note("note", hint);
    }
    Say("user: presses OK");
    m_lastChange = Clock::now();
    return kIdOk;
}

bool UnattendedFrontEnd::SilenceLimitReached() {
    if (!m_silence.Enabled() || m_progress == nullptr || !m_run.RunInProgress())
        return false;
    const long long now = diag::SteadyMs();
    const long long silence = m_progress->SilenceMs(now);
    // After a stop (Ctrl+Z, SIGSTOP) the handset gets a whole limit again: the time the program
    // stood still was not the handset's to answer in, and its answers may still sit unread.
    if (const unsigned continued = signals::Continued(); continued != m_continued) {
        m_continued = continued;
        m_silence.Reached(silence, now);
        m_silence.WaitAnother(silence);
        return false;
    }
    return m_silence.Reached(silence, now);
}

void UnattendedFrontEnd::ReportProgress() {
    if (!m_options.json || m_progress == nullptr)
        return;
    // The run's last figures go out once it has ended, whenever the one before went out: a
    // reader sees where it stopped.
    const bool running = m_run.RunInProgress();
    const bool ended = !running && m_progressRunning;
    m_progressRunning = running;
    if (!running && !ended)
        return;
    const long long now = diag::SteadyMs();
    const WaitState wait = running ? m_run.CurrentWait() : WaitState{RunWait::None, 0, 0};
    if (wait.wait != m_lastWait) {
        m_lastWait = wait.wait;
        if (wait.wait != RunWait::None)
            m_printer.Event({{"event", "wait"},
                             {"kind", WaitKind(wait.wait)},
                             {"text", ToUtf8(RunWaitText(wait.wait))},
                             {"seconds", SecondsLeft(wait)}});
    }
    if (!ended && now - m_lastProgressMs < kProgressEveryMs)
        return;
    const diag::ProgressSnapshot file = m_progress->Snapshot(now);
    const diag::UpgradeSnapshot all = m_progress->Upgrade(now);
    if (file.file == nullptr)
        return;
    nlohmann::ordered_json event{
        {"event", "progress"},
        {"file", ToUtf8(file.file)},
        {"file_acked", file.acked},
        {"file_total", file.size == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(file.size)},
        {"acked", all.acked},
        {"total", all.total == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(all.total)},
        {"bytes_per_second", std::llround(file.bytesPerSecond)},
        {"file_seconds_left", OrNull(file.secondsLeft)},
        {"seconds_left", OrNull(all.secondsLeft)},
        {"silence_seconds", m_progress->SilenceMs(now) / 1000},
        {"unanswered_seconds", file.unansweredMs / 1000},
    };
    if (wait.wait != RunWait::None) {
        event["wait"] = WaitKind(wait.wait);
        event["wait_seconds_left"] = SecondsLeft(wait);
    }
    // Only a change is worth a line: a long silence counts up once a second, a run that goes
    // on moves its bytes.
    if (event == m_lastProgress)
        return;
    m_lastProgress = event;
    m_lastProgressMs = now;
    m_printer.Event(event);
}

// One step of the user; true when something was done.
bool UnattendedFrontEnd::Act() {
    Node* sn = SheetNode(*m_sheet);
    CPropertyPage* page = ActivePage(*m_sheet);
    if (sn == nullptr || page == nullptr || sn->closed)
        return false;
    Node* pn = AsNode(page->m_hWnd);
    if (pn->activations != m_pageActivations) {
        m_pageActivations = pn->activations;
        m_ticks = 0;
        m_nextPresses = 0;
    }
    const WizardButtons b = ButtonsOf(*sn);
    for (auto& child : pn->children) {
        if (child->kind == NodeKind::CheckBox && child->check != BST_CHECKED && child->enabled &&
            m_ticks == 0) {
            ++m_ticks;
            Say("user: ticks \"" + ToUtf8(child->text) + "\"");
            ClickCheckBox(*child);
            return true;
        }
    }
    // The worker's own word on whether a run is going on.
    const bool workersDone = !m_run.RunInProgress();
    const bool settled = Clock::now() - m_lastChange >= kSettle;
    // Finish once the run has ended (and has disabled Cancel), as a user who waits would.
    if (b.finishShown && b.finishEnabled && workersDone) {
        Say("user: presses Finish");
        PressFinish(*m_sheet);
        return true;
    }
    if (!b.finishShown && b.nextEnabled) {
        if (m_nextPresses == 0) {
            ++m_nextPresses;
            Say("user: presses Next >");
            PressNext(*m_sheet);
            return true;
        }
        // Next was pressed and the wizard stayed: pressing again would fail the same way.
        if (settled && b.cancelEnabled) {
            Note("user: presses Cancel (the wizard did not move on)");
            PressCancel(*m_sheet);
            return true;
        }
        return false;
    }
    // Nothing left to press but Cancel, and nothing runs any more: the run has failed.
    if (settled && workersDone && b.cancelEnabled) {
        Note("user: presses Cancel (nothing else is left to press)");
        PressCancel(*m_sheet);
        return true;
    }
    return false;
}

void UnattendedFrontEnd::Run(CPropertySheet& sheet) {
    m_sheet = &sheet;
    signals::Install();
    Note("mode: unattended (--unattended given): the wizard runs without a terminal and does what a user "
         "would");
    // What the page posted while it was being shown (its wizard buttons) comes first.
    RunPending();
    m_activating = false;
    ShowPage();
    m_lastChange = Clock::now();
    while (!SheetClosed(sheet)) {
        pollfd fds[3] = {{WakeDescriptor(), POLLIN, 0},
                         {signals::Descriptor(), POLLIN, 0},
                         {m_beacon.Descriptor(), POLLIN, 0}};
        poll(fds, 3, 50);
        RunPending();
        const unsigned caught = signals::Take();
        if ((caught & (signals::kInterrupt | signals::kTerminate | signals::kHangup)) != 0) {
            const RunOutcome outcome = (caught & signals::kInterrupt) != 0   ? RunOutcome::Interrupted
                                       : (caught & signals::kTerminate) != 0 ? RunOutcome::Terminated
                                                                             : RunOutcome::HungUp;
            NoteError(
                outcome == RunOutcome::Interrupted  ? "signal: interrupted (SIGINT); cancelling the wizard"
                : outcome == RunOutcome::Terminated ? "signal: asked to end (SIGTERM); cancelling the wizard"
                                                    : "signal: hung up (SIGHUP); cancelling the wizard");
            m_run.NoteFailure(outcome);
            CancelSheet(sheet);
            break;
        }
        if (SilenceLimitReached()) {
            m_run.NoteFailure(RunOutcome::HandsetSilent);
            NoteError("silence: nothing came from the handset for " +
                      std::to_string(m_options.silenceLimitSeconds) +
                      " s while an answer was awaited (--silence-limit); cancelling the wizard");
            CancelSheet(sheet);
            break;
        }
        ReportProgress();
        if (m_beacon.Descriptor() >= 0 && m_beacon.TakeRequests())
            Note("note: another copy of the program was started and asked this one to come forward");
        if (m_activating) {
            m_activating = false;
            ShowPage();
        }
        if (Act()) {
            RunPending();
            if (m_activating) {
                m_activating = false;
                ShowPage();
            }
        }
    }
    const Node* sn = SheetNode(sheet);
    Note(sn != nullptr && sn->result == kIdWizFinish ? "wizard closed with Finish" : "wizard cancelled");
    m_beacon.Show(L"");
    signals::Uninstall();
}

} // namespace

std::unique_ptr<FrontEnd> MakeUnattendedFrontEnd(const UnattendedOptions& options, CRunContext& run,
                                                 const diag::CProgressModel* progress) {
    return std::make_unique<UnattendedFrontEnd>(stdout, options, run, progress);
}

} // namespace ui
