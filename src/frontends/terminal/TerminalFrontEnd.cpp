/*
 * Runs the terminal wizard's event loop. Run builds the wizard for the sheet, starts curses and
 * calls Pump until the sheet closes or an end is requested. Each Pump waits on stdin, a wake
 * descriptor, the signal descriptor and the beacon, then takes signals, keys, questions and
 * silence in turn, and redraws when something changed and at least 30 ms have passed.
 * ShowMessageBox runs nested Pump calls until its box closes. Start and Stop pair curses with the
 * signal handlers and the terminal-restore hook, and the destructor calls Stop again.
 */
#include "frontends/terminal/TerminalFrontEnd.h"
#include "diag/Session.h"
#include "frontends/terminal/BoxHints.h"
#include "frontends/terminal/CursesKeys.h"
#include "frontends/terminal/TerminalRestore.h"

#include <chrono>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ui {
namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(30);

} // namespace

TerminalFrontEnd::~TerminalFrontEnd() {
    Stop();
}

void TerminalFrontEnd::Start() {
    if (m_started)
        return;
    signals::Install();
    SaveTerminalModes();
    // Only an exact "UTF-8" codeset turns on the wide drawing characters.
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    initscr();
    raw(); // Ctrl+C arrives as a key: it cancels the wizard like Cancel
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // With nodelay, reading a key returns at once, so the poll in Pump does all the waiting; the
    // 25 ms escape delay keeps Esc quick.
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    m_screen.Begin(utf8);
    ArmTerminalRestore();
    m_started = true;
}

void TerminalFrontEnd::Stop() {
    if (!m_started)
        return;
    m_started = false;
    endwin();
    DisarmTerminalRestore();
    signals::Uninstall();
    // The beacon is shown an empty text once the screen is released.
    m_beacon.Show(L"");
}

void TerminalFrontEnd::Changed(Node& node, Change what) {
    m_dirty = true;
    if (what == Change::Page && node.kind == NodeKind::Sheet) {
        m_beacon.Show(node.text);
        if (m_wizard)
            m_wizard->PageShown();
    }
}

void TerminalFrontEnd::Resize() {
    winsize size{};
    // The size comes from the kernel; a failed ioctl or a zero size keeps curses' current size,
    // and clearok forces a full repaint either way.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    clearok(curscr, TRUE);
    m_dirty = true;
}

void TerminalFrontEnd::Draw() {
    m_lastDraw = TerminalClock::now();
    m_dirty = false;
    m_screen.Draw(*m_wizard, m_run);
    m_wizard->TakeChanged(); // drawn just now
}

void TerminalFrontEnd::WatchSilence() {
    if (m_progress == nullptr)
        return;
    const long long now = diag::SteadyMs();
    // Silence counts only while a run is in progress; otherwise 0 is passed.
    m_wizard->WatchSilence(m_run.RunInProgress() ? m_progress->SilenceMs(now) : 0, now, signals::Continued());
}

void TerminalFrontEnd::TakeSignals() {
    const unsigned caught = signals::Take();
    if ((caught & signals::kResize) != 0)
        Resize();
    // At most one of interrupt, terminate and hang-up is acted on per call, in that order.
    if ((caught & signals::kInterrupt) != 0)
        m_wizard->EndNow("interrupted by a signal (SIGINT)", RunOutcome::Interrupted);
    else if ((caught & signals::kTerminate) != 0)
        m_wizard->EndNow("asked to end by a signal (SIGTERM)", RunOutcome::Terminated);
    else if ((caught & signals::kHangup) != 0)
        m_wizard->EndNow("hung up (SIGHUP)", RunOutcome::HungUp);
    if (m_beacon.Descriptor() >= 0 && m_beacon.TakeRequests()) {
        // Another copy was started: this one shows itself.
        flash();
        if (!m_quiet)
            beep();
        clearok(curscr, TRUE);
        m_wizard->SetNotice(L"Another copy of the program was started; this one is still running.");
        m_dirty = true;
    }
}

void TerminalFrontEnd::ReadKeys() {
    Key key;
    while (ReadKey(key)) {
        m_wizard->OnKey(key);
        if (m_wizard->TakeBell())
            beep();
        if (m_wizard->TakeChanged())
            m_dirty = true;
        if (m_wizard->EndRequested())
            break;
        // What the key set off (the wizard buttons after a tick, a new page) lands before the
        // next key is read, so a key typed ahead acts on the wizard as the user expects it.
        if (RunPending())
            m_dirty = true;
    }
}

void TerminalFrontEnd::Pump() {
    // With nothing to draw, poll waits up to 200 ms. When something is waiting to be drawn, it
    // waits only until 30 ms have passed since the last draw: 12 ms after a draw, the timeout is
    // 18 ms.
    int timeoutMs = 200;
    if (m_dirty) {
        const auto since = TerminalClock::now() - m_lastDraw;
        timeoutMs =
            since >= kFrameInterval
                ? 0
                : static_cast<int>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(kFrameInterval - since).count());
    }
    pollfd fds[4] = {{STDIN_FILENO, POLLIN, 0},
                     {WakeDescriptor(), POLLIN, 0},
                     {signals::Descriptor(), POLLIN, 0},
                     {m_beacon.Descriptor(), POLLIN, 0}};
    poll(fds, 4, timeoutMs);

    // Every source is checked after the poll, whatever woke it, so a timeout runs the same steps.
    TakeSignals();
    if (!m_wizard->EndRequested() && RunPending())
        m_dirty = true;
    ReadKeys();
    m_wizard->SettleQuestion();
    m_wizard->OfferFlashImageOnly();
    if (!m_wizard->EndRequested())
        WatchSilence();
    m_wizard->WatchRunEnd();
    // What rang without a key (a question, the end of the run) rings now, not at the next key.
    if (m_wizard->TakeBell())
        beep();
    if (m_wizard->TakeChanged())
        m_dirty = true;
    // Counters and speed move on their own during a run.
    if (m_run.RunInProgress() && TerminalClock::now() - m_lastDraw >= std::chrono::milliseconds(500))
        m_dirty = true;
    // Once an end is requested, the open boxes are closed, so the waiting loops in ShowMessageBox
    // return.
    if (m_wizard->EndRequested())
        m_wizard->CloseBoxes();
    if (m_dirty && TerminalClock::now() - m_lastDraw >= kFrameInterval)
        Draw();
}

int TerminalFrontEnd::ShowMessageBox(const MessageBoxRequest& request) {
    // Once the user has asked to leave, boxes that come meanwhile are answered at once.
    if (!m_started || m_wizard == nullptr || m_wizard->EndRequested())
        return kIdOk;
    OpenBox box{request, BoxHint(request, m_devicePath), false};
    m_wizard->PushBox(box);
    if (m_wizard->TakeBell())
        beep();
    m_dirty = true;
    Draw();
    while (!box.closed)
        Pump();
    m_wizard->PopBox();
    m_dirty = true;
    return kIdOk;
}

void TerminalFrontEnd::Run(CPropertySheet& sheet) {
    m_sheet = &sheet;
    m_live = MakeLiveWizardSheet(sheet, m_run);
    m_wizard = std::make_unique<TerminalWizard>(*m_live);
    m_wizard->SetSilenceLimit(m_silenceLimitSeconds);
    m_wizard->SetQuiet(m_quiet);
    // The wizard exists before Start, so signals and keys taken from the first Pump on have a
    // wizard to reach.
    Start();
    if (const Node* sn = SheetNode(sheet))
        m_beacon.Show(sn->text);
    while (!SheetClosed(sheet)) {
        Pump();
        // Cancelling waits until no box is open, then draws "Cancelling..." before the sheet is
        // cancelled.
        if (m_wizard->EndRequested() && m_wizard->Boxes().empty()) {
            m_wizard->SetNotice(L"Cancelling...");
            Draw();
            CancelSheet(sheet);
            break;
        }
    }
    Stop();
}

} // namespace ui
