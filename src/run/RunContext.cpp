/*
 * Keeps the state of one run in atomics so the worker can write while other threads read: a
 * failure kind where the first note wins, the start, end and current wait of a run stamped in
 * steady-clock milliseconds, and the stream-answer counters. Notes about the run's start, waits
 * and end are passed to the run observer when one is set, and are only stored when none is.
 * NoteRunStarted clears the counters and the phase before it marks the run as running.
 * NoteRunEnded calls the observer before it clears the running flag.
 */
#include "run/RunContext.h"

#include <chrono>

namespace {

// Marks an empty failure slot. It is the same -1 that the header initialises and that
// ForgetNotedFailure stores, and no RunOutcome has that value.
constexpr int kNone = -1;

// A steady clock, so changes to the wall clock do not bend elapsed times. Its epoch is
// unspecified, so these values are only ever subtracted from one another.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void CRunContext::NoteFailure(RunOutcome outcome) {
    int expected = kNone;
    // The exchange succeeds only while the slot still holds kNone, so of two threads noting at
    // once exactly one wins. For example, HandsetSilent noted and then ConnectionLost leaves
    // NotedFailure returning HandsetSilent.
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
    // The noted failure is not reset here; only ForgetNotedFailure clears it.
    m_completed.store(false);
    m_phase.store(static_cast<int>(RunPhase::None));
    m_runStartMs.store(NowMs());
    // An end of 0 tells RunElapsedMs that the run is still going.
    m_runEndMs.store(0);
    for (auto* counter : {&m_packets, &m_inOrder, &m_late, &m_unanswered, &m_duplicates, &m_unknownOffset})
        counter->store(0);
    m_running.store(true);
}

void CRunContext::NoteEveryByteAcknowledged() {
    m_completed.store(true);
}

void CRunContext::NoteRunEnded(bool complete) {
    m_runEndMs.store(NowMs());
    m_wait.store(0);
    // With `complete` false, an earlier NoteEveryByteAcknowledged still stands, so a run that is
    // stopped by force after its last byte still counts as completed.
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
    // The exchange reads the kind and clears it in one step. A second call, or a call with no wait
    // open, finds None and tells the observer nothing.
    const auto wait = static_cast<RunWait>(m_wait.exchange(0));
    if (CRunObserver* observer = m_runObserver.load(); observer != nullptr && wait != RunWait::None)
        observer->OnWaitEnds(wait);
}

// Each counter is added on its own, so a reader in between can see part of a batch.
void CRunContext::AddStreamAnswers(const StreamAnswerCounts& counts) {
    m_packets += counts.packets;
    m_inOrder += counts.inOrder;
    m_late += counts.late;
    m_unanswered += counts.unanswered;
    m_duplicates += counts.duplicates;
    m_unknownOffset += counts.unknownOffset;
}

StreamAnswerCounts CRunContext::StreamAnswers() const {
    StreamAnswerCounts counts;
    counts.packets = m_packets.load();
    counts.inOrder = m_inOrder.load();
    counts.late = m_late.load();
    counts.unanswered = m_unanswered.load();
    counts.duplicates = m_duplicates.load();
    counts.unknownOffset = m_unknownOffset.load();
    return counts;
}

std::string StreamAnswerSummary(const StreamAnswerCounts& counts) {
    const auto plural = [](std::uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // Counts of packets 81, in order 75, late 0, unanswered 6, duplicates 1 and unknown offset 0
    // give the sentence shown in the header. Only the last two figures are given a singular or
    // plural noun.
    return std::to_string(counts.unanswered) + " of " + std::to_string(counts.packets) +
           " stream write packets were not answered (" + std::to_string(counts.inOrder) + " in order, " +
           std::to_string(counts.late) + " late; " +
           plural(counts.duplicates, "duplicate answer", "duplicate answers") + ", " +
           plural(counts.unknownOffset, "answer", "answers") + " with an unknown offset)";
}

void CRunContext::Log(std::string_view text) const {
    if (CRunObserver* observer = m_runObserver.load())
        observer->OnLogLine(text);
}

bool CRunContext::ImageFileDigest(const wchar_t* name, std::string& hexDigest) const {
    CRunObserver* observer = m_runObserver.load();
    return observer != nullptr && observer->ImageFileDigest(name, hexDigest);
}

void CRunContext::LogDeviceOpened() const {
    if (const std::string note = m_follower.OpenNote(); !note.empty())
        Log(note);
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
    // Elapsed time is now minus the stored start, narrowed to DWORD.
    return {wait, m_waitTotal.load(), static_cast<DWORD>(NowMs() - m_waitStart.load())};
}

long long CRunContext::RunElapsedMs() const {
    const long long start = m_runStartMs.load();
    // A start of 0 means no run has started. While the run goes on, elapsed time is measured to
    // now: a start of 1000 with an end of 0 and now at 4500 gives 3500.
    if (start == 0)
        return 0;
    const long long end = m_runEndMs.load();
    return (end != 0 ? end : NowMs()) - start;
}
