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
