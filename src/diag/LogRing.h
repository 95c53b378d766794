// What the worker hands the log and the trace: fixed-size records in a ring that any thread
// fills without a lock or an allocation, and that one writer thread drains. The worker may be
// stopped by force at any instruction; then at most the record it was filling is lost, and no
// lock is left held that the user-interface thread or the writer would wait for.
//
// A full ring drops records rather than making the worker wait; the writer says how many.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace diag {

enum class RecordKind : std::uint8_t {
    Sent,       // bytes written to the device
    Received,   // bytes read from it
    Failed,     // a read (a = 1) or a write (a = 0) of the device failed with error b; the data
                // holds the system's own error (an int), when it kept one
    WaitBegins, // a = the wait, b = its length in milliseconds
    WaitEnds,   // a = the wait
    RunEnds,    // a = 1 when the handset acknowledged every byte
    Text,       // a line for the log, UTF-8
    WideText,   // a line for the log, as wchar_t
    Opened,     // the device was opened; the data holds its name, as wchar_t
    Closed,     // the device was closed
};

struct LogRecord {
    RecordKind kind = RecordKind::Text;
    // Text pieces: the first piece of a line, and whether more of the line follows.
    bool first = true;
    bool more = false;
    std::uint16_t length = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    // Which thread wrote the piece, so that the pieces of one line find each other.
    std::uintptr_t writer = 0;
    long long steadyMs = 0;
    long long wallMs = 0; // milliseconds since 1970, UTC
    static constexpr std::size_t kPayload = 232;
    std::uint8_t data[kPayload];
};

class LogRing {
public:
    // `capacity`: a power of two.
    explicit LogRing(std::size_t capacity);

    // Any thread. Bytes longer than one record go in several; a piece that does not fit is lost
    // and counted.
    void Push(RecordKind kind, std::uint32_t a, std::uint32_t b, const void* data, std::size_t length);

    // The writer. The oldest record, or false when none is complete. With `skipStuck`, a record
    // claimed by a writer that never finished it (it was stopped by force) is passed over once
    // later ones are complete, as it never will be.
    bool Pop(LogRecord& out, bool skipStuck = false);
    // Records dropped because the ring was full, since the last call.
    std::uint64_t TakeDropped() { return m_dropped.exchange(0); }

private:
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        LogRecord record;
    };
    bool PushOne(const LogRecord& record);

    std::size_t m_mask;
    std::unique_ptr<Slot[]> m_slots;
    std::atomic<std::size_t> m_head{0}; // next position to claim
    std::size_t m_tail = 0;             // next position to read (the writer's own)
    std::atomic<std::uint64_t> m_dropped{0};
};

} // namespace diag
