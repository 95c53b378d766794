/*
 * Ties each answer to a stream-write packet by the offset the answer echoes. EchoedOffset reads
 * that offset from the raw frame, undoing escapes as it goes. CStreamAnswerBook learns which
 * chunks went out through Sent and which chunk's answer is awaited. It files each answer through
 * Take or TakeOffset as in order, late, duplicate or unknown, keeping one answered bit per chunk
 * sent. Sent has to come before the answer to that chunk is taken, or the answer's offset counts
 * as unknown.
 */
#include "protocol/streaming/StreamAnswers.h"

#include "protocol/hdlc/Hdlc.h"

namespace streaming {

// Reads bytes from index 2 until four offset bytes are decoded, least significant first: bytes 00
// 04 00 00 give offset 1024. An escape byte is replaced by the next byte XOR 0x20, so 0x5E after
// an escape becomes 0x7E. A flag before the fourth byte, or an escape with nothing valid after it,
// means the frame ended early.
bool EchoedOffset(const std::uint8_t* frame, std::size_t length, std::uint32_t& offset) {
    offset = 0;
    int got = 0;
    // Index 0 is the opening flag, index 1 the response code.
    for (std::size_t i = 2; i < length && got < 4; ++i) {
        std::uint8_t byte = frame[i];
        if (byte == kHdlcFlag)
            return false;
        if (byte == kHdlcEscape) {
            if (++i >= length || frame[i] == kHdlcFlag)
                return false;
            byte = static_cast<std::uint8_t>(frame[i] ^ 0x20);
        }
        offset |= static_cast<std::uint32_t>(byte) << (8 * got);
        ++got;
    }
    return got == 4;
}

CStreamAnswerBook::CStreamAnswerBook(std::size_t chunkSize, std::uint64_t chunks) : m_chunkSize(chunkSize) {
    m_answered.reserve(static_cast<std::size_t>(chunks));
}

void CStreamAnswerBook::Sent(std::uint64_t chunk) {
    m_awaited = chunk;
    // Sent may jump ahead. With m_sent at 1, Sent(3) counts chunks 1, 2 and 3 as sent, adds 3 to
    // packets and grows m_answered to 4 entries. Calling it with an earlier chunk only moves
    // m_awaited.
    if (chunk + 1 > m_sent) {
        m_counts.packets += chunk + 1 - m_sent;
        m_sent = chunk + 1;
        m_answered.resize(static_cast<std::size_t>(m_sent), false);
    }
}

AnswerMatch CStreamAnswerBook::Take(const std::uint8_t* frame, std::size_t length) {
    std::uint32_t offset = 0;
    const bool hasOffset = EchoedOffset(frame, length, offset);
    return TakeOffset(hasOffset, offset);
}

AnswerMatch CStreamAnswerBook::TakeOffset(bool hasOffset, std::uint32_t offset) {
    m_lastHadOffset = hasOffset;
    m_lastOffset = hasOffset ? offset : 0;
    // Only the packets sent so far can be answered: an offset ahead of the stream is not theirs.
    if (!m_lastHadOffset || m_lastOffset % m_chunkSize != 0 || m_lastOffset / m_chunkSize >= m_sent) {
        ++m_counts.unknownOffset;
        return AnswerMatch::UnknownOffset;
    }
    const std::uint64_t chunk = m_lastOffset / m_chunkSize;
    if (m_answered[static_cast<std::size_t>(chunk)]) {
        ++m_counts.duplicates;
        return AnswerMatch::Duplicate;
    }
    m_answered[static_cast<std::size_t>(chunk)] = true;
    // After Closed, m_awaited is kNone, so no chunk equals it and every first answer counts as
    // Late.
    if (chunk == m_awaited) {
        ++m_counts.inOrder;
        return AnswerMatch::InOrder;
    }
    ++m_counts.late;
    return AnswerMatch::Late;
}

StreamAnswerCounts CStreamAnswerBook::Counts() const {
    StreamAnswerCounts counts = m_counts;
    // Only first answers reduce the unanswered count. Duplicates and unknown offsets are left out,
    // so a repeated answer cannot cover a missing one.
    counts.unanswered = counts.packets - counts.inOrder - counts.late;
    return counts;
}

std::vector<std::uint32_t> CStreamAnswerBook::UnansweredOffsets(std::size_t limit) const {
    std::vector<std::uint32_t> offsets;
    // Scans chunks in ascending order and stops at `limit`. Each offset is chunk times chunk size,
    // cut to 32 bits.
    for (std::uint64_t chunk = 0; chunk < m_sent && offsets.size() < limit; ++chunk) {
        if (!m_answered[static_cast<std::size_t>(chunk)])
            offsets.push_back(static_cast<std::uint32_t>(chunk * m_chunkSize));
    }
    return offsets;
}

} // namespace streaming
