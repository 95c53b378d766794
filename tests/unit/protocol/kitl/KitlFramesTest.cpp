// The frames we put on the wire, byte for byte, and the checksum they rest on.
#include "protocol/kitl/KitlFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

std::vector<BYTE> Bytes(const BYTE* p, std::size_t n) {
    return {p, p + n};
}

TEST(KitlChecksum, IsAPlainSumModulo256) {
    std::vector<BYTE> ones(256, 0x01);
    EXPECT_EQ(KitlChecksum(ones.data(), 256), 0x00);
    EXPECT_EQ(KitlChecksum(ones.data(), 255), 0xFF);
    const BYTE mixed[] = {0xFF, 0x02, 0x80, 0x80};
    EXPECT_EQ(KitlChecksum(mixed, 4), 0x01);
    EXPECT_EQ(KitlChecksum(mixed, 0), 0x00);
}

TEST(KitlFrames, AckIsTheFixedFourteenBytes) {
    BYTE frame[kKitlAckFrameSize];
    std::fill(std::begin(frame), std::end(frame), 0xAA); // no reliance on a cleared buffer
    KitlBuildAck(frame);
    const std::vector<BYTE> expected = {0x6B, 0x49, 0x54, 0x4C, 0xDD, 0x00, 0x04,
                                        0x00, 0x00, 0x35, 0,    0,    0,    0};
    EXPECT_EQ(Bytes(frame, sizeof frame), expected);
}

struct DataCase {
    DWORD sequence;
    BYTE fill;      // every byte of the piece
    BYTE lastByte;  // overrides the piece's last byte, to show it lands at the frame's end
    BYTE dataSum;   // expected byte 8
    BYTE headerSum; // expected byte 9
};

TEST(KitlFrames, DataFrameLayoutAndChecksums) {
    const DataCase cases[] = {
        {0, 0x00, 0x00, 0x00, 0x15},
        {1, 0x00, 0x00, 0x01, 0x16},
        // 0x01020304 sums to 0x0A; 1515 bytes of 0x01 give 0xEB; with 0x10 at the end 0x05.
        {0x01020304, 0x01, 0x10, 0x05, 0x1A},
        {0xFFFFFFFF, 0x00, 0x7F, 0x7B, 0x90},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        BYTE piece[kKitlPieceSize];
        std::fill(std::begin(piece), std::end(piece), c.fill);
        piece[kKitlPieceSize - 1] = c.lastByte;
        BYTE frame[kKitlDataFrameSize];
        KitlBuildData(frame, c.sequence, piece);

        const std::vector<BYTE> head = {0x6B,
                                        0x49,
                                        0x54,
                                        0x4C,
                                        0xCC,
                                        0x00,
                                        0xF0,
                                        0x05,
                                        c.dataSum,
                                        c.headerSum,
                                        static_cast<BYTE>(c.sequence),
                                        static_cast<BYTE>(c.sequence >> 8),
                                        static_cast<BYTE>(c.sequence >> 16),
                                        static_cast<BYTE>(c.sequence >> 24)};
        EXPECT_EQ(Bytes(frame, head.size()), head);
        EXPECT_EQ(Bytes(frame + 14, kKitlPieceSize), Bytes(piece, kKitlPieceSize));
        // The checksums must agree with the bytes actually laid out.
        EXPECT_EQ(KitlChecksum(frame + 10, 1520), frame[8]);
        EXPECT_TRUE(KitlHeaderChecksumOk(frame));
    }
}

// ---- Recognising a handset that already announces itself, in bytes read for another answer ----

// An announcement as a handset sends it, built here byte by byte: "handset" in its data, with
// `fill` for the rest, so a test can put a 0x7E into it.
std::vector<BYTE> Announcement(BYTE fill = 0x00) {
    std::vector<BYTE> data(36, fill);
    const char name[] = "handset";
    std::copy(name, name + 7, data.begin());
    unsigned dataSum = 0;
    for (BYTE b : data)
        dataSum += b;
    std::vector<BYTE> frame = {0x6B, 0x49, 0x54, 0x4C, 0xBB, 0x00, 36, 0x00, static_cast<BYTE>(dataSum)};
    unsigned headerSum = 0;
    for (BYTE b : frame)
        headerSum += b;
    frame.push_back(static_cast<BYTE>(headerSum));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

std::vector<BYTE> Join(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(KitlAnnouncementSpotter, SpotsWholeAnnouncementsOnly) {
    std::vector<BYTE> badHeaderSum = Announcement();
    badHeaderSum[9] ^= 0x01;
    std::vector<BYTE> ackType = Announcement();
    ackType[4] = 0xDD; // the header sum no longer holds either; fix it so only the type is wrong
    ackType[9] = static_cast<BYTE>(ackType[9] + 0xDD - 0xBB);
    std::vector<BYTE> otherLength = Announcement();
    otherLength[6] = 35;
    otherLength[9] = static_cast<BYTE>(otherLength[9] - 1);
    const std::vector<BYTE> whole = Announcement();
    const std::vector<BYTE> cutShort(whole.begin(), whole.end() - 1);

    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool spotted;
    };
    const Case cases[] = {
        {"an announcement", whole, true},
        {"noise first, a stray 0x6B and a half magic among it",
         Join({{0x00, 0x6B, 0xFF, 0x6B, 0x49, 0x54, 0x7E}, {0x6B}, whole}), true},
        {"a 0x7E byte inside the announcement", Announcement(0x7E), true},
        {"a broken one, then a good one", Join({badHeaderSum, whole}), true},
        {"one byte short", cutShort, false},
        {"header checksum wrong", badHeaderSum, false},
        {"an acknowledgement, not an announcement", ackType, false},
        {"35 data bytes announced", otherLength, false},
        {"the boot loader's acknowledgement", {0x7E, 0x02, 0x6A, 0xD3, 0x7E}, false},
        {"a programmer error answer", {0x7E, 0x0E, 0x00, 0x12, 0x34, 0x7E}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKitlAnnouncementSpotter spotter;
        bool spottedAt = false;
        for (BYTE b : c.bytes)
            spottedAt = spotter.Feed(b);
        EXPECT_EQ(spotter.Spotted(), c.spotted);
        // Spotted with the last byte of the frame, not before.
        EXPECT_EQ(spottedAt, c.spotted);
    }
}

// What is left of a begun announcement, so that a reader can finish it (and only then).
TEST(KitlAnnouncementSpotter, CountsTheBytesStillToCome) {
    const std::vector<BYTE> whole = Announcement();
    CKitlAnnouncementSpotter spotter;
    EXPECT_EQ(spotter.BytesToGo(), 0u);
    spotter.Feed(0x7E);
    EXPECT_EQ(spotter.BytesToGo(), 0u) << "no announcement has begun";
    for (std::size_t i = 0; i < 12; ++i)
        spotter.Feed(whole[i]);
    EXPECT_EQ(spotter.BytesToGo(), whole.size() - 12);
    for (std::size_t i = 12; i < whole.size(); ++i)
        spotter.Feed(whole[i]);
    EXPECT_EQ(spotter.BytesToGo(), 0u);
    EXPECT_TRUE(spotter.Spotted());
}

} // namespace
