// What the technician reads during a run, worked out from the frames on the wire: the file
// being sent, its bytes sent and acknowledged out of its size (sizes from the image files
// themselves), the speed, the whole upgrade by bytes, and how long the handset has kept silent
// while an answer was awaited. Fed on the worker thread, read on any: plain atomics.
//
// The figures count what the handset acknowledged, not what was written: the download page's
// own bars count a stream-write chunk whose answer does not come in time as done, so a dead
// handset sends them racing to the end of the image while nothing arrives.
#pragma once

#include "diag/FrameDecoder.h"

#include <atomic>
#include <cstdint>
#include <string>

class CRunContext; // run/RunContext.h

namespace diag {

struct ProgressSnapshot {
    const wchar_t* file = nullptr; // nullptr before the first file
    std::uint64_t sent = 0;        // written to the handset
    std::uint64_t acked = 0;       // acknowledged by the handset
    std::uint64_t size = 0;        // 0: not known (a programmer file that does not decode)
    double bytesPerSecond = 0;     // acknowledged bytes; 0 until a second has passed
    long long secondsLeft = -1;    // -1: not known, or the file is done
    bool done = false;             // the file is finished: its speed no longer changes
    // Data packets of this file written and answered, and how long the handset has taken them
    // without answering any (0 while answers come, or none is owed). A handset that stalls so
    // still takes data, so it is not silent; past kStallMs the time left cannot be told.
    std::uint64_t packets = 0;
    std::uint64_t answered = 0;
    long long unansweredMs = 0;
};

// How long data may go out unanswered before the figures say so, and stop guessing the time left.
inline constexpr long long kStallMs = 5000;

// Every file of the upgrade together, by bytes.
struct UpgradeSnapshot {
    std::uint64_t acked = 0;
    std::uint64_t total = 0;    // 0: not known yet (before the first file)
    long long secondsLeft = -1; // -1: not known; counts the sequence's fixed pauses still ahead
};

class CProgressModel {
public:
    // `imageDir`: where the image files are (their sizes); `run`, when given, says when the
    // sequence is in a wait (which is not silence).
    explicit CProgressModel(std::wstring imageDir, const CRunContext* run = nullptr)
        : m_imageDir(std::move(imageDir)), m_run(run) {}

    void OnFrame(const Frame& frame, Direction direction, long long nowMs);
    // A wait of the sequence ended: the silence is counted from here on.
    // After the reboot packet the handset owes its announcement once the waits are over.
    void OnWaitEnded(long long nowMs);

    ProgressSnapshot Snapshot(long long nowMs) const;
    UpgradeSnapshot Upgrade(long long nowMs) const;
    // Milliseconds the handset has kept silent while an answer is awaited; 0 when none is (a
    // fixed pause or the wait for the rebooted handset is not silence).
    long long SilenceMs(long long nowMs) const;

    // The size of an image file, 0 when it cannot be found.
    std::uint64_t ImageSize(const wchar_t* file) const;
    // The bytes the programmer file decodes to, 0 when it cannot be read.
    std::uint64_t ProgrammerSize() const;

private:
    void StartFile(int file, long long nowMs);
    void Sent(std::uint64_t sent);
    void Acked(std::uint64_t acked, long long nowMs);
    void FinishFile(long long nowMs);
    void OnAnswer(const Frame& frame, const FrameInfo& info, long long nowMs);
    // Data unanswered for that long at `nowMs` (0: answers come, or none is owed).
    long long UnansweredMs(long long nowMs) const;

    std::wstring m_imageDir;
    const CRunContext* m_run;
    std::atomic<int> m_file{-1};
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<std::uint64_t> m_acked{0};
    std::atomic<std::uint64_t> m_size{0};
    std::atomic<bool> m_done{false};
    std::atomic<long long> m_fileStartMs{0};
    std::atomic<long long> m_lastAckMs{0}; // a finished file's speed is over its start to here
    std::atomic<long long> m_lastActivityMs{0};
    std::atomic<long long> m_lastAnswerMs{0}; // this file's last answer, or its start
    std::atomic<std::uint64_t> m_packets{0};
    std::atomic<std::uint64_t> m_answered{0};
    mutable std::atomic<long long> m_waitSeenMs{0}; // the last look that found the sequence waiting
    std::atomic<bool> m_awaiting{false};
    std::atomic<bool> m_rebooted{false};
    // The writer's own: what the answer now awaited would acknowledge.
    std::uint64_t m_pendingEnd = 0;
    // The files before this one: their acknowledged bytes and the time they took.
    std::atomic<std::uint64_t> m_doneBytes{0};
    std::atomic<long long> m_doneMs{0};
    std::atomic<std::uint64_t> m_total{0};
    std::uint64_t m_programmerSize = 0; // decoded from its file once, with the first frame
};

// When a silence has lasted long enough to ask about it (the terminal) or to give up
// (unattended): the one measure both faces use. A new silence starts the count again; a user
// who chose to keep waiting is asked again one more limit later.
class CSilenceLimit {
public:
    // 0 seconds: no limit.
    explicit CSilenceLimit(unsigned long seconds) : m_limitMs(static_cast<long long>(seconds) * 1000) {}

    bool Enabled() const { return m_limitMs > 0; }
    long long LimitMs() const { return m_limitMs; }
    // Whether the silence `silenceMs` (as CProgressModel::SilenceMs gives it at `nowMs`) has
    // reached the limit.
    bool Reached(long long silenceMs, long long nowMs);
    // The user keeps waiting: the next Reached is one limit after this silence.
    void WaitAnother(long long silenceMs);
    // The silence at which Reached comes true next (the limit, for a new silence).
    long long DueMs() const { return m_silenceStartMs < 0 ? m_limitMs : m_dueMs; }

private:
    long long m_limitMs;
    long long m_silenceStartMs = -1;
    long long m_dueMs = 0;
};

// Milliseconds of a steady clock, for the calls above.
long long SteadyMs();

// "1.2 MiB", "512 B": a byte count for a person.
std::wstring FormatBytes(std::uint64_t bytes);
// "0:42", "1:02:03"
std::wstring FormatDuration(long long seconds);

} // namespace diag
