/*
 * Keeps the terminal restorable from inside signal handlers. Before curses starts, the termios
 * modes are saved. Once curses runs, the terminfo strings that undo its screen modes are copied
 * into a fixed buffer and crash handlers are installed. EmergencyRestore then needs only write and
 * tcsetattr, and acts at most once per arming. Disarming puts back the handlers that were there
 * before.
 */
#include "frontends/terminal/TerminalRestore.h"
#include "frontends/terminal/CursesCanvas.h"
#include "platform/posix/ui/UiModel.h"

#include <term.h>

#include <csignal>
#include <cstring>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace ui {
namespace {

// Everything here is filled outside any handler, so the handler needs no allocation and no curses
// call.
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
    // Cleared so that a second signal, or a later call, writes nothing again.
    g_emergency.active = false;
}

void AppendCapability(const char* name) {
    char* value = tigetstr(name);
    // tigetstr gives null for an unknown capability and (char*)-1 for one that is not a string;
    // both are skipped. A string that would not fit in the buffer is skipped as well.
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
            // The earlier handler is put back and the signal is raised again, so that handler or
            // the default action takes over once the terminal is restored.
            sigaction(signal, &g_previousFatal[i], nullptr);
            break;
        }
    }
    raise(signal);
}

} // namespace

void SaveTerminalModes() {
    // Resets the whole record, including the buffered sequences, so the next arming appends to an
    // empty buffer.
    g_emergency = {};
    g_emergency.haveSaved = tcgetattr(STDIN_FILENO, &g_emergency.saved) == 0;
}

void ArmTerminalRestore() {
    // The sequences reset attributes, show the cursor, leave keypad mode and leave the alternate
    // screen, in that order.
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
}

void DisarmTerminalRestore() {
    g_emergency.active = false;
    signals::SetEmergencyRestore(nullptr);
    // Reinstalls the actions that ArmTerminalRestore saved in g_previousFatal.
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &g_previousFatal[i], nullptr);
}

} // namespace ui
