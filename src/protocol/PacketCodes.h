// The codes that name the packets of the three protocols spoken with the handset, and the fixed
// layout of a kITL frame. The phases that send and check packets and the trace decoder all take
// them from here, so what the program sends and what the trace calls it cannot drift apart.
//
// One file for all three: the trace decoder needs every one of them, and side by side it shows
// that a code can mean different things in different protocols (0x02 is the download protocol's
// acknowledgement and the streaming protocol's hello answer).
//
// Plain fixed-width types only, so the header serves code that does not use the Win32 names.
#pragma once

#include <cstddef>
#include <cstdint>

// The download protocol of the handset's boot loader, which loads the flash programmer into
// memory and starts it. HDLC-framed; the code is the first body byte.
namespace download {

// Address (big-endian), length (big-endian), data.
inline constexpr std::uint8_t kWriteCommand = 0x0F;
// The answer to a write: the code alone.
inline constexpr std::uint8_t kAck = 0x02;
// Address (big-endian) of the code to run.
inline constexpr std::uint8_t kGoCommand = 0x05;
// Sent after go, before the programmer is spoken to; the code alone.
inline constexpr std::uint8_t kSwitchCommand = 0x0C;

} // namespace download

// The streaming protocol of the flash programmer once it runs. HDLC-framed; the code is the first
// body byte. Each command has its own response code.
namespace streaming {

inline constexpr std::uint8_t kHelloCommand = 0x01;
inline constexpr std::uint8_t kHelloResponse = 0x02;
inline constexpr std::uint8_t kReadCommand = 0x03;
inline constexpr std::uint8_t kReadResponse = 0x04;
// Offset (little-endian), data.
inline constexpr std::uint8_t kStreamWriteCommand = 0x07;
inline constexpr std::uint8_t kStreamWriteResponse = 0x08;
inline constexpr std::uint8_t kRebootCommand = 0x0B;
// What the programmer answers to a packet it cannot carry out.
inline constexpr std::uint8_t kError = 0x0E;
inline constexpr std::uint8_t kCloseCommand = 0x15;
inline constexpr std::uint8_t kCloseResponse = 0x16;
inline constexpr std::uint8_t kSecurityCommand = 0x17;
inline constexpr std::uint8_t kSecurityResponse = 0x18;
// Override flag, then the table; the answer carries a status byte.
inline constexpr std::uint8_t kPartitionTableCommand = 0x19;
inline constexpr std::uint8_t kPartitionTableResponse = 0x1A;
// Image type, then the image's header; the answer carries a status byte.
inline constexpr std::uint8_t kOpenCommand = 0x1B;
inline constexpr std::uint8_t kOpenResponse = 0x1C;

// The image types an open packet names.
inline constexpr std::uint8_t kImageTypeOemSbl = 4;
inline constexpr std::uint8_t kImageTypeAmss = 5;
inline constexpr std::uint8_t kImageTypeAppsBoot = 10;

} // namespace streaming

// kITL frames, spoken with the rebooted handset: a 10-byte header that starts with the letters
// "kITL", then a data field whose length the header gives, guarded by two 8-bit additive
// checksums. No flags, no escaping.
//
// Header layout (multi-byte fields little-endian):
//   0..3  magic 6B 49 54 4C
//   4     frame type
//   5     reserved, sent as 0, ignored on receipt
//   6..7  data length
//   8     checksum of the data field
//   9     checksum of header bytes 0..8
inline constexpr std::uint8_t kKitlMagic[4] = {0x6B, 0x49, 0x54, 0x4C};
inline constexpr std::size_t kKitlHeaderSize = 10;
// The largest data field accepted from the handset, and the size of the data frames we send.
inline constexpr std::size_t kKitlMaxDataLength = 1520;
// Bytes of the flash image each data frame carries (after the 4-byte sequence number).
inline constexpr std::size_t kKitlPieceSize = 1516;
inline constexpr std::size_t kKitlAckFrameSize = kKitlHeaderSize + 4;
inline constexpr std::size_t kKitlDataFrameSize = kKitlHeaderSize + kKitlMaxDataLength;

inline constexpr std::uint8_t kKitlTypeAnnouncement = 0xBB;
inline constexpr std::uint8_t kKitlTypeData = 0xCC;
inline constexpr std::uint8_t kKitlTypeAck = 0xDD;
inline constexpr std::uint16_t kKitlAnnouncementLength = 36;
inline constexpr std::uint16_t kKitlAckLength = 4;
