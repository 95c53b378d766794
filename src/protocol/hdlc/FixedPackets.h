// Packets whose body never changes, stored whole with flags and FCS: the bytes as they go on the
// wire, the FCS computed over exactly these. Their codes are checked against the named ones below.
#pragma once

#include "protocol/PacketCodes.h"

#include <cstdint>

// Each array is written or compared using sizeof, so its length must be exactly its bytes: flag,
// code, body, two FCS bytes, flag. These never pass through the encoder, so a changed body byte
// needs its FCS recomputed and any flag or escape byte stored already escaped.
inline constexpr std::uint8_t kGoPacket[9] = {0x7E, 0x05, 0x00, 0xA0, 0x00, 0x00, 0xF4, 0xE6, 0x7E};
inline constexpr std::uint8_t kCmd0CPacket[5] = {0x7E, 0x0C, 0x14, 0x3A, 0x7E};
// Compared with memcmp against the raw answer gathered after each programmer chunk, from its
// opening flag up to the next flag; any other answer stops the upload.
inline constexpr std::uint8_t kWriteAckFrame[5] = {0x7E, 0x02, 0x6A, 0xD3, 0x7E};
inline constexpr std::uint8_t kHelloPacket[40] = {0x7E, 0x01, 'Q', 'C', 'O',  'M',  ' ',  'f',  'a',  's',
                                                  't',  ' ',  'd', 'o', 'w',  'n',  'l',  'o',  'a',  'd',
                                                  ' ',  'p',  'r', 'o', 't',  'o',  'c',  'o',  'l',  ' ',
                                                  'h',  'o',  's', 't', 0x03, 0x03, 0x09, 0xC6, 0x32, 0x7E};
inline constexpr std::uint8_t kReadPacket[11] = {0x7E, 0x03, 0x20, 0x00, 0x00, 0x00,
                                                 0x34, 0x00, 0xBC, 0x70, 0x7E};
inline constexpr std::uint8_t kSecurityPacket[6] = {0x7E, 0x17, 0x00, 0xDE, 0xD7, 0x7E};
inline constexpr std::uint8_t kSecurityResponse[5] = {0x7E, 0x18, 0xB1, 0x6C, 0x7E};
inline constexpr std::uint8_t kClosePacket[5] = {0x7E, 0x15, 0x54, 0xB7, 0x7E};
inline constexpr std::uint8_t kRebootPacket[5] = {0x7E, 0x0B, 0xAB, 0x4E, 0x7E};

// Only the code byte is checked at compile time; the rest, FCS included, is taken as stored.
static_assert(kGoPacket[1] == download::kGoCommand);
static_assert(kCmd0CPacket[1] == download::kSwitchCommand);
static_assert(kWriteAckFrame[1] == download::kAck);
static_assert(kHelloPacket[1] == streaming::kHelloCommand);
static_assert(kReadPacket[1] == streaming::kReadCommand);
static_assert(kSecurityPacket[1] == streaming::kSecurityCommand);
static_assert(kSecurityResponse[1] == streaming::kSecurityResponse);
static_assert(kClosePacket[1] == streaming::kCloseCommand);
static_assert(kRebootPacket[1] == streaming::kRebootCommand);
