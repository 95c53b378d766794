// The wizard in the terminal, on ncurses: the title line, the page drawn from its template, the
// wizard buttons, and message boxes over it.
//
// Keys: Tab and Shift-Tab move the focus (check box, then the enabled buttons), Space ticks the
// check box or presses the focused button, Enter presses the focused button (on the check box:
// the default button, Next or Finish), Esc cancels, Alt+B/N/F/C and plain b/n/f/c press Back,
// Next, Finish, Cancel; during a run Cancel first asks whether to stop. Ctrl+C and SIGTERM
// cancel at once, even where the Cancel button is disabled. The terminal is put back on every
// way out: normal end, signals, and crashes.
#include "frontends/terminal/TerminalFrontEnd.h"
#include "diag/Session.h"
#include "run/RunOutcome.h"
#include "run/RunState.h"
#include "frontends/terminal/Terminal.h"

#include <term.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ui {
namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(30);

// What the emergency restore writes, prepared while ncurses runs (a signal handler may not
// call into ncurses).
struct Emergency {
    termios saved{};
    bool haveSaved = false;
    char sequence[256] = {};
    std::size_t length = 0;
    bool active = false;
};
Emergency g_emergency;

void EmergencyRestore() {
    if (!g_emergency.active)
        return;
    if (g_emergency.length > 0) {
        [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, g_emergency.sequence, g_emergency.length);
    }
    if (g_emergency.haveSaved)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_emergency.saved);
    g_emergency.active = false;
}

void AppendCapability(const char* name) {
    char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1))
        return;
    const std::size_t len = std::strlen(value);
    if (g_emergency.length + len < sizeof g_emergency.sequence) {
        std::memcpy(g_emergency.sequence + g_emergency.length, value, len);
        g_emergency.length += len;
    }
}

// Crashes: put the terminal back, then let the previous handler (or the default) act.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previousFatal[std::size(kFatalSignals)];

void OnFatalSignal(int signal) {
    EmergencyRestore();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] == signal) {
            sigaction(signal, &g_previousFatal[i], nullptr);
            break;
        }
    }
    raise(signal);
}

} // namespace

TerminalFrontEnd::TerminalFrontEnd() = default;

TerminalFrontEnd::~TerminalFrontEnd() {
    Stop();
}

void TerminalFrontEnd::Start() {
    if (m_started)
        return;
    signals::Install();
    g_emergency = {};
    g_emergency.haveSaved = tcgetattr(STDIN_FILENO, &g_emergency.saved) == 0;
    const char* codeset = nl_langinfo(CODESET);
    m_utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    initscr();
    raw(); // Ctrl+C arrives as a key: it cancels the wizard like Cancel
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        m_colours = true;
    }
    AppendCapability("sgr0");
    AppendCapability("cnorm");
    AppendCapability("rmkx");
    AppendCapability("rmcup");
    g_emergency.active = true;
    signals::SetEmergencyRestore(&EmergencyRestore);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i], &action, &g_previousFatal[i]);
    }
    m_started = true;
}

void TerminalFrontEnd::Stop() {
    if (!m_started)
        return;
    m_started = false;
    endwin();
    g_emergency.active = false;
    signals::SetEmergencyRestore(nullptr);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &g_previousFatal[i], nullptr);
    signals::Uninstall();
    m_beacon.Show(L"");
}

void TerminalFrontEnd::Changed(Node& node, Change what) {
    m_dirty = true;
    if (what == Change::Page && node.kind == NodeKind::Sheet) {
        m_beacon.Show(node.text);
        m_pageActivations = -1;
    }
    LogChange(node, what);
}

// The log gets what the user sees change: the status line and the other texts, the buttons.
void TerminalFrontEnd::LogChange(Node& node, Change what) {
    if (what == Change::Text && node.kind == NodeKind::Static && node.visible &&
        std::string_view(node.role) != "percent") {
        std::wstring& last = m_logged[&node];
        if (last != node.text) {
            last = node.text;
            diag::LogLine(std::string(*node.role != '\0' ? node.role : "text") + ": " + ToUtf8(node.text));
        }
    } else if (what == Change::Page && node.kind == NodeKind::Sheet) {
        diag::LogLine("page \"" + ToUtf8(node.text) + "\"");
    } else if (what == Change::Buttons && m_sheet != nullptr) {
        if (const Node* sn = SheetNode(*m_sheet)) {
            const WizardButtons b = ButtonsOf(*sn);
            std::wstring text = std::wstring(b.backEnabled ? L"[< Back] " : L"(< Back) ") +
                                (b.finishShown ? (b.finishEnabled ? L"[Finish] " : L"(Finish) ")
                                               : (b.nextEnabled ? L"[Next >] " : L"(Next >) ")) +
                                (b.cancelEnabled ? L"[Cancel]" : L"(Cancel)");
            if (text != m_loggedButtons) {
                m_loggedButtons = text;
                diag::LogLine(L"buttons " + text);
            }
        }
    }
}

void TerminalFrontEnd::Resize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    clearok(curscr, TRUE);
    m_dirty = true;
}

// One turn of the loop: wait for a key, handed-over work, a signal or a redraw; handle it.
void TerminalFrontEnd::Pump() {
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

    const unsigned caught = signals::Take();
    if ((caught & signals::kResize) != 0)
        Resize();
    if ((caught & (signals::kInterrupt | signals::kTerminate | signals::kHangup)) != 0) {
        diag::LogLine("asked to end by a signal");
        NoteFailure(RunOutcome::Cancelled);
        m_cancelRequested = true;
    }
    if (m_beacon.Descriptor() >= 0 && m_beacon.TakeRequests()) {
        // Another copy was started: this one shows itself.
        flash();
        beep();
        clearok(curscr, TRUE);
        m_notice = L"Another copy of the program was started; this one is still running.";
        m_dirty = true;
    }
    if (!m_cancelRequested) {
        if (RunPending())
            m_dirty = true;
    }
    for (;;) {
        wint_t key = 0;
        const int kind = get_wch(&key);
        if (kind == ERR)
            break;
        HandleKey(key, kind == KEY_CODE_YES);
        if (m_cancelRequested)
            break;
        // What the key set off (the wizard buttons after a tick, a new page) lands before the
        // next key is read, so a key typed ahead acts on the wizard as the user expects it.
        if (RunPending())
            m_dirty = true;
    }
    // The question is moot once the run has ended by itself.
    if (m_confirming && !RunInProgress()) {
        m_confirming = false;
        m_dirty = true;
    }
    // Counters and speed move on their own during a run.
    if (RunInProgress() && TerminalClock::now() - m_lastDraw >= std::chrono::milliseconds(500))
        m_dirty = true;
    if (m_cancelRequested) {
        for (OpenBox* box : m_boxes)
            box->closed = true;
    }
    if (m_dirty && TerminalClock::now() - m_lastDraw >= kFrameInterval)
        Draw();
}

void TerminalFrontEnd::Run(CPropertySheet& sheet) {
    m_sheet = &sheet;
    Start();
    if (const Node* sn = SheetNode(sheet))
        m_beacon.Show(sn->text);
    while (!SheetClosed(sheet)) {
        Pump();
        if (m_cancelRequested && m_boxes.empty()) {
            m_notice = L"Cancelling...";
            Draw();
            CancelSheet(sheet);
            break;
        }
    }
    Stop();
}

bool TerminalCanDraw(std::string& why) {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        const char* term = std::getenv("TERM");
        why = "the terminal type \"" + std::string(term != nullptr ? term : "") + "\" is unknown";
        return false;
    }
    const char* cup = tigetstr("cup");
    const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!addressable) {
        why = "this terminal cannot place the cursor";
        return false;
    }
    return true;
}

std::unique_ptr<FrontEnd> MakeTerminalFrontEnd() {
    return std::make_unique<TerminalFrontEnd>();
}

} // namespace ui
