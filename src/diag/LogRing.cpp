/*
 * Records go into a bounded ring that many threads fill and one reader drains, each slot carrying
 * a sequence number that says whose turn it is. Slot i starts at i; a writer may claim position p
 * only when its slot reads p, claims it by compare-exchange on m_head, and publishes by storing
 * p+1. The reader takes position m_tail when its slot reads m_tail+1 and then stores
 * m_tail+capacity, handing the slot to the writer one lap on. With capacity 4, position 1 is
 * published as 2 and freed as 5.
 */
#include "diag/LogRing.h"

#include <chrono>
#include <cstring>

namespace diag {
namespace {

// The address of a thread's own variable tells threads apart without asking the system.
std::uintptr_t ThisWriter() {
    static thread_local char mark;
    return reinterpret_cast<std::uintptr_t>(&mark);
}

long long WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

long long SteadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Masking works as a modulo only when capacity is a power of two.
LogRing::LogRing(std::size_t capacity) : m_mask(capacity - 1), m_slots(new Slot[capacity]) {
    for (std::size_t i = 0; i < capacity; ++i)
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
}

bool LogRing::PushOne(const LogRecord& record) {
    std::size_t position = m_head.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = m_slots[position & m_mask];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        // Taken as a signed difference, so the comparison still holds after the counters wrap
        // around.
        const auto difference = static_cast<std::ptrdiff_t>(sequence - position);
        if (difference == 0) {
            // On failure `position` is reloaded with the current head and the loop tries that
            // position.
            if (m_head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                slot.record = record;
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (difference < 0) {
            // The slot still holds a record from one lap earlier that the reader has not taken:
            // the ring is full.
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            // Another writer already took this position; try again from the current head.
            position = m_head.load(std::memory_order_relaxed);
        }
    }
}

void LogRing::Push(RecordKind kind, std::uint32_t a, std::uint32_t b, const void* data, std::size_t length) {
    LogRecord record;
    record.kind = kind;
    record.a = a;
    record.b = b;
    record.writer = ThisWriter();
    record.steadyMs = SteadyNowMs();
    record.wallMs = WallMs();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A line longer than kPayload is cut into pieces: 500 bytes go as 232, 232 and 36, with `more`
    // set on the first two.
    record.first = true;
    // A do-while, so an empty payload still sends one record.
    do {
        const std::size_t piece = length < LogRecord::kPayload ? length : LogRecord::kPayload;
        record.length = static_cast<std::uint16_t>(piece);
        record.more = piece < length;
        if (piece != 0)
            std::memcpy(record.data, bytes, piece);
        PushOne(record);
        bytes += piece;
        length -= piece;
        record.first = false;
    } while (length != 0);
}

bool LogRing::Pop(LogRecord& out, bool skipStuck) {
    for (;;) {
        Slot& slot = m_slots[m_tail & m_mask];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == m_tail + 1) {
            out = slot.record;
            slot.sequence.store(m_tail + m_mask + 1, std::memory_order_release);
            ++m_tail;
            return true;
        }
        // Not complete: still being written, or claimed by a writer that is gone. Only the
        // second is ever passed over, and only when asked to, when nobody writes any more.
        if (!skipStuck || m_head.load(std::memory_order_acquire) <= m_tail)
            return false;
        // The skipped slot is counted as dropped.
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        ++m_tail;
    }
}

} // namespace diag
