#include "run/RunContext.h"

#include <chrono>

namespace {

constexpr int kNone = -1;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void CRunContext::NoteFailure(RunOutcome outcome) {
    int expected = kNone;
    m_noted.compare_exchange_strong(expected, static_cast<int>(outcome));
}

RunOutcome CRunContext::NotedFailure() const {
    const int noted = m_noted.load();
    return noted == kNone ? RunOutcome::Success : static_cast<RunOutcome>(noted);
}

bool CRunContext::FailureNoted() const {
    return m_noted.load() != kNone;
}

void CRunContext::NoteRunStarted() {
    m_completed.store(false);
    m_running.store(true);
}

void CRunContext::NoteEveryByteAcknowledged() {
    m_completed.store(true);
}

void CRunContext::NoteRunEnded(bool complete) {
    m_wait.store(0);
    if (complete)
        m_completed.store(true);
    if (CRunObserver* observer = m_runObserver.load())
        observer->OnRunEnds(complete);
    m_running.store(false);
}

void CRunContext::NoteWaitBegins(RunWait wait, DWORD totalMs) {
    m_waitTotal.store(totalMs);
    m_waitStart.store(NowMs());
    m_wait.store(static_cast<int>(wait));
    if (CRunObserver* observer = m_runObserver.load())
        observer->OnWaitBegins(wait, totalMs);
}

void CRunContext::NoteWaitEnds() {
    const auto wait = static_cast<RunWait>(m_wait.exchange(0));
    if (CRunObserver* observer = m_runObserver.load(); observer != nullptr && wait != RunWait::None)
        observer->OnWaitEnds(wait);
}

void CRunContext::Log(std::string_view text) const {
    if (CRunObserver* observer = m_runObserver.load())
        observer->OnLogLine(text);
}

bool CRunContext::RunInProgress() const {
    return m_running.load();
}

bool CRunContext::RunCompleted() const {
    return m_completed.load();
}

WaitState CRunContext::CurrentWait() const {
    const auto wait = static_cast<RunWait>(m_wait.load());
    if (wait == RunWait::None)
        return {RunWait::None, 0, 0};
    return {wait, m_waitTotal.load(), static_cast<DWORD>(NowMs() - m_waitStart.load())};
}
