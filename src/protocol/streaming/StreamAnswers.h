// Which stream-write packet each of the programmer's answers belongs to. The stream does not
// wait for the answers (a full chunk's wait gives up after a few reads), so an answer may come in
// its own packet's wait, in a later one, after the close packet, twice, or never. The answer
// echoes the packet's offset, and that is what ties it to its packet: counting answers alone
// would let a duplicate hide a missing one.
#pragma once

#include "run/RunContext.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace streaming {

enum class AnswerMatch {
    InOrder,       // the packet whose answer was being awaited
    Late,          // an earlier packet, not answered before
    Duplicate,     // a packet already answered
    UnknownOffset, // no packet sent so far has that offset, or the frame holds none
};

// The offset a stream-write answer echoes, from the raw frame as the response reader keeps it
// (opening flag, code, then the offset's four bytes little-endian, escapes not yet removed).
// False when the frame ends before four offset bytes.
bool EchoedOffset(const std::uint8_t* frame, std::size_t length, std::uint32_t& offset);

// The answers of one image's stream-write packets, chunk by chunk.
class CStreamAnswerBook {
public:
    // Packets `chunkSize` bytes apart; `chunks`, when known, is how many the image gives.
    explicit CStreamAnswerBook(std::size_t chunkSize, std::uint64_t chunks = 0);

    // The packet of `chunk` has been written (the packets before it too); its answer is awaited
    // now.
    void Sent(std::uint64_t chunk);
    // The close packet has been written: whatever comes now is late.
    void Closed() { m_awaited = kNone; }
    // Files one answer frame (raw, as read) and says what it was.
    AnswerMatch Take(const std::uint8_t* frame, std::size_t length);
    // The same for an answer already decoded: the offset it echoes, if it holds one.
    AnswerMatch TakeOffset(bool hasOffset, std::uint32_t offset);

    // The counts so far; packets sent and not answered count as unanswered.
    StreamAnswerCounts Counts() const;
    // The offsets of the packets sent and not answered, in order; at most `limit` of them.
    std::vector<std::uint32_t> UnansweredOffsets(std::size_t limit) const;
    // The offset of the last answer taken (for a report of a duplicate or an unknown offset).
    std::uint32_t LastOffset() const { return m_lastOffset; }
    bool LastHadOffset() const { return m_lastHadOffset; }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    std::size_t m_chunkSize;
    std::vector<bool> m_answered; // one per packet sent
    std::uint64_t m_sent = 0;
    std::uint64_t m_awaited = kNone;
    StreamAnswerCounts m_counts;
    std::uint32_t m_lastOffset = 0;
    bool m_lastHadOffset = false;
};

} // namespace streaming
