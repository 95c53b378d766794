// Building and checking kITL frames (their layout is described with the constants in
// protocol/PacketCodes.h). These are plain functions over caller buffers: no I/O and no state.
#pragma once

#include "platform/OsApi.h"
#include "protocol/PacketCodes.h"

#include <cstddef>

// Sum of the bytes modulo 256: no seed, no complement; 0 for an empty run.
BYTE KitlChecksum(const BYTE* bytes, WORD count);

// Our acknowledgement: type 0xDD with four zero data bytes. Always the same 14 bytes.
void KitlBuildAck(BYTE (&frame)[kKitlAckFrameSize]);

// A data frame: type 0xCC, 1520 data bytes made of the sequence number (little-endian) and the
// 1516-byte piece.
void KitlBuildData(BYTE (&frame)[kKitlDataFrameSize], DWORD sequence, const BYTE (&piece)[kKitlPieceSize]);

// Fields of a received header.
inline BYTE KitlFrameType(const BYTE* header) {
    return header[4];
}
inline WORD KitlDataLength(const BYTE* header) {
    return static_cast<WORD>(header[6] | (static_cast<WORD>(header[7]) << 8));
}
inline bool KitlHeaderChecksumOk(const BYTE* header) {
    return KitlChecksum(header, 9) == header[9];
}

// Recognises a complete kITL announcement (magic, a header whose checksum holds, the announcement
// type, 36 data bytes) in bytes read for another purpose: the first phase reads the handset's
// answers byte by byte, and a handset that already waits for its flash image answers nothing
// but these. Only looks; the data checksum is not required, as the header alone already rules
// out chance. Plain state, no I/O.
class CKitlAnnouncementSpotter {
public:
    // Takes the next byte read; true once a whole announcement has been seen (and from then on).
    bool Feed(BYTE byte);
    bool Spotted() const { return m_spotted; }
    // Bytes still needed to finish the announcement that has begun (0 when none has).
    std::size_t BytesToGo() const { return m_held == 0 || m_spotted ? 0 : kAnnouncementSize - m_held; }

    static constexpr std::size_t kAnnouncementSize = kKitlHeaderSize + kKitlAnnouncementLength;

private:
    // Whether the bytes held can still begin an announcement.
    bool HeldCanBegin() const;

    BYTE m_candidate[kAnnouncementSize]{};
    std::size_t m_held = 0;
    bool m_spotted = false;
};
