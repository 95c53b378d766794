#include "run/RunState.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<bool> g_running{false};
std::atomic<bool> g_completed{false};
std::atomic<int> g_wait{0};
std::atomic<DWORD> g_waitTotal{0};
std::atomic<long long> g_waitStart{0};
std::atomic<CRunObserver*> g_observer{nullptr};

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

const wchar_t* RunWaitText(RunWait wait) {
    switch (wait) {
    case RunWait::AfterProgrammer:
        return L"waiting for the flash programmer to start";
    case RunWait::AfterReboot:
        return L"waiting for the handset to reboot";
    case RunWait::HandsetReturn:
        return L"waiting for the handset to come back";
    case RunWait::BeforeFlash:
        return L"waiting for the handset to settle";
    case RunWait::None:
        break;
    }
    return L"";
}

void SetRunObserver(CRunObserver* observer) {
    g_observer.store(observer);
}

void NoteRunStarted() {
    g_completed.store(false);
    g_running.store(true);
}

void NoteEveryByteAcknowledged() {
    g_completed.store(true);
}

void NoteRunEnded(bool complete) {
    g_wait.store(0);
    if (complete)
        g_completed.store(true);
    if (CRunObserver* observer = g_observer.load())
        observer->OnRunEnds(complete);
    g_running.store(false);
}

void NoteWaitBegins(RunWait wait, DWORD totalMs) {
    g_waitTotal.store(totalMs);
    g_waitStart.store(NowMs());
    g_wait.store(static_cast<int>(wait));
    if (CRunObserver* observer = g_observer.load())
        observer->OnWaitBegins(wait, totalMs);
}

void NoteWaitEnds() {
    const auto wait = static_cast<RunWait>(g_wait.exchange(0));
    if (CRunObserver* observer = g_observer.load(); observer != nullptr && wait != RunWait::None)
        observer->OnWaitEnds(wait);
}

bool RunInProgress() {
    return g_running.load();
}

bool RunCompleted() {
    return g_completed.load();
}

WaitState CurrentWait() {
    const auto wait = static_cast<RunWait>(g_wait.load());
    if (wait == RunWait::None)
        return {RunWait::None, 0, 0};
    return {wait, g_waitTotal.load(), static_cast<DWORD>(NowMs() - g_waitStart.load())};
}

void ResetRunState() {
    g_running.store(false);
    g_completed.store(false);
    g_wait.store(0);
}
