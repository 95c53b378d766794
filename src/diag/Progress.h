// What the technician reads during a run, worked out from the frames on the wire: the file
// being sent, its bytes sent out of its size (sizes from the image files themselves), the speed,
// and how long the handset has kept silent while an answer was awaited. Fed on the worker
// thread, read on any: plain atomics.
#pragma once

#include "diag/FrameDecoder.h"

#include <atomic>
#include <cstdint>
#include <string>

class CRunContext; // run/RunContext.h

namespace diag {

struct ProgressSnapshot {
    const wchar_t* file = nullptr; // nullptr before the first file
    std::uint64_t sent = 0;
    std::uint64_t size = 0;     // 0: not known (the programmer's size is only known as sent)
    double bytesPerSecond = 0;  // 0 until a second has passed
    long long secondsLeft = -1; // -1: not known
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
    // Milliseconds the handset has kept silent while an answer is awaited; 0 when none is (a
    // fixed pause or the wait for the rebooted handset is not silence).
    long long SilenceMs(long long nowMs) const;

    // The size of an image file, 0 when it cannot be found.
    std::uint64_t ImageSize(const wchar_t* file) const;

private:
    void StartFile(int file, long long nowMs);
    void Sent(std::uint64_t sent);

    std::wstring m_imageDir;
    const CRunContext* m_run;
    std::atomic<int> m_file{-1};
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<std::uint64_t> m_size{0};
    std::atomic<long long> m_fileStartMs{0};
    std::atomic<long long> m_lastDataMs{0}; // the speed is over the time the file was being sent
    std::atomic<long long> m_lastActivityMs{0};
    std::atomic<bool> m_awaiting{false};
    std::atomic<bool> m_rebooted{false};
};

// Milliseconds of a steady clock, for the calls above.
long long SteadyMs();

// "1.2 MiB", "512 B": a byte count for a person.
std::wstring FormatBytes(std::uint64_t bytes);
// "0:42", "1:02:03"
std::wstring FormatDuration(long long seconds);

} // namespace diag
