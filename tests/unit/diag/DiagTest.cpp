// The technician's diagnostics: the digest in the log, the frames of the trace, the progress.
#include "diag/FrameDecoder.h"
#include "diag/Progress.h"
#include "diag/Sha256.h"
#include "protocol/hdlc/FixedPackets.h"
#include "protocol/hdlc/Hdlc.h"
#include "protocol/kitl/KitlFrames.h"
#include "support/Bytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using diag::Direction;
using diag::Frame;
using diag::FrameKind;

Bytes Hdlc(const Bytes& body) {
    Bytes frame(MaxFrameLength(body.size()));
    frame.resize(EncodeFrame(body.data(), body.size(), frame.data(), frame.size()));
    return frame;
}

template <std::size_t N> Bytes Of(const std::uint8_t (&bytes)[N]) {
    return Bytes(bytes, bytes + N);
}

Bytes KitlData(DWORD sequence) {
    BYTE piece[kKitlPieceSize] = {0x7E, 0x7D, 'k'};
    BYTE frame[kKitlDataFrameSize];
    KitlBuildData(frame, sequence, piece);
    return Bytes(frame, frame + sizeof frame);
}

// Both implementations: the one this build logs with, and the portable one the Windows program
// uses (built and checked here too).
template <typename Hash> void ExpectKnownDigests() {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        Hash hash;
        // In uneven pieces, so that blocks are completed across calls.
        for (std::size_t at = 0; at < c.input.size(); at += 77)
            hash.Update(c.input.data() + at, std::min<std::size_t>(77, c.input.size() - at));
        EXPECT_EQ(hash.HexDigest(), c.digest) << c.input.size() << " bytes";
    }
}

TEST(Sha256Test, KnownDigests) {
    ExpectKnownDigests<diag::Sha256>();
    ExpectKnownDigests<diag::PortableSha256>();
}

// Every byte comes out in exactly one frame, whether the stream arrives whole or byte by byte.
TEST(FrameSplitterTest, CutsAMixedStreamIntoItsFrames) {
    const std::vector<std::pair<FrameKind, Bytes>> parts = {
        {FrameKind::Hdlc, Of(kHelloPacket)},
        {FrameKind::Stray, {0x7E}}, // a flag on its own before the next frame
        {FrameKind::Hdlc, Hdlc({0x07, 0x10, 0, 0, 0, 0x7E, 0x7D, 0x41})},
        {FrameKind::Stray, {0x00, 0x55, 'k', 'I', 'x'}}, // a false start of a kITL header
        {FrameKind::Kitl, KitlData(7)},
        {FrameKind::Hdlc, Of(kRebootPacket)},
    };
    Bytes stream;
    for (const auto& [kind, bytes] : parts)
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    for (bool byteByByte : {false, true}) {
        diag::FrameSplitter splitter;
        std::vector<Frame> frames;
        if (byteByByte) {
            for (std::uint8_t b : stream)
                splitter.Feed(&b, 1, frames);
        } else {
            splitter.Feed(stream.data(), stream.size(), frames);
        }
        EXPECT_FALSE(splitter.Flush(frames));
        ASSERT_EQ(frames.size(), parts.size()) << byteByByte;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(frames[i].kind, parts[i].first) << i;
            EXPECT_EQ(frames[i].bytes, parts[i].second) << i;
        }
    }
}

TEST(FrameSplitterTest, FlushKeepsAFrameCutOff) {
    diag::FrameSplitter splitter;
    std::vector<Frame> frames;
    const Bytes half(kHelloPacket, kHelloPacket + 10);
    splitter.Feed(half.data(), half.size(), frames);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(splitter.Flush(frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, half);
    EXPECT_FALSE(diag::DescribeFrame(frames[0], Direction::Sent).intact);
}

TEST(DescribeFrameTest, NamesEachFrameAndItsFields) {
    const struct {
        Direction direction;
        FrameKind kind;
        Bytes bytes;
        const char* name;
        const char* details;
    } cases[] = {
        {Direction::Sent, FrameKind::Hdlc, Hdlc({0x0F, 0x00, 0xA0, 0x04, 0x00, 0x00, 0x02, 0xAA, 0xBB}),
         "write", "address 0x00A00400 length 2"},
        {Direction::Sent, FrameKind::Hdlc, Of(kGoPacket), "go", "address 0x00A00000"},
        {Direction::Sent, FrameKind::Hdlc, Of(kHelloPacket), "hello", ""},
        {Direction::Sent, FrameKind::Hdlc, Hdlc({0x1B, 0x05, 1, 2, 3}), "open",
         "type 5, header 3 bytes (amss.mbn)"},
        {Direction::Sent, FrameKind::Hdlc, Hdlc({0x07, 0x00, 0x04, 0x00, 0x00, 9, 9, 9}), "stream-write",
         "offset 1024 length 3"},
        {Direction::Sent, FrameKind::Hdlc, Of(kClosePacket), "close", ""},
        {Direction::Received, FrameKind::Hdlc, Of(kWriteAckFrame), "ack", ""},
        {Direction::Received, FrameKind::Hdlc, Hdlc({0x1A, 0x02}), "partition table answer", "status 2"},
        {Direction::Received, FrameKind::Hdlc, Hdlc({0x08, 0x00, 0x08, 0x00, 0x00}), "stream-write answer",
         "offset 2048"},
        {Direction::Sent, FrameKind::Kitl, KitlData(42), "kITL data", "sequence 42, 1516 bytes of image"},
    };
    for (const auto& c : cases) {
        const diag::FrameInfo info = diag::DescribeFrame({c.kind, c.bytes}, c.direction);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.details, c.details) << c.name;
        EXPECT_TRUE(info.intact) << c.name;
    }
    // A spoiled FCS, a spoiled kITL checksum.
    Bytes spoiled = Hdlc({0x08, 0, 0, 0, 0});
    spoiled[2] ^= 1;
    EXPECT_FALSE(diag::DescribeFrame({FrameKind::Hdlc, spoiled}, Direction::Received).intact);
    Bytes kitl = KitlData(1);
    kitl[kKitlHeaderSize + 5] ^= 1;
    EXPECT_FALSE(diag::DescribeFrame({FrameKind::Kitl, kitl}, Direction::Sent).intact);
}

// The trace says of each stream-write answer how it matched its packet, and at the close answer
// which packets were left without one.
TEST(StreamAnswerMarksTest, NotesLateDuplicateStrayAndMissingAnswers) {
    const auto write = [](std::uint32_t offset) {
        return Hdlc({0x07, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8), 0x00,
                     0x00, 0x55});
    };
    const auto answer = [](std::uint32_t offset) {
        return Hdlc(
            {0x08, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8), 0x00, 0x00});
    };
    const struct {
        Direction direction;
        Bytes bytes;
        const char* note;
    } steps[] = {
        {Direction::Sent, Hdlc({0x1B, 0x04, 1}), ""},
        {Direction::Received, Hdlc({0x1C, 0x00}), ""},
        {Direction::Sent, write(0), ""},
        {Direction::Received, answer(0), ""},
        {Direction::Sent, write(1024), ""},
        {Direction::Sent, write(2048), ""},
        {Direction::Received, answer(1024), "late"},
        {Direction::Sent, write(3072), ""},
        {Direction::Received, answer(1024), "answered again"},
        {Direction::Sent, write(4096), ""},
        {Direction::Received, answer(8192), "no packet had this offset"},
        {Direction::Sent, write(5120), ""},
        {Direction::Received, Hdlc({0x08, 0x00}), "no offset"},
        {Direction::Sent, Of(kClosePacket), ""},
        {Direction::Received, answer(4096), "late"},
        {Direction::Received, Hdlc({0x16}),
         "3 of 6 stream-write packets not answered: offsets 2048 3072 5120"},
        // The next image starts afresh.
        {Direction::Sent, Hdlc({0x1B, 0x05, 1}), ""},
        {Direction::Sent, write(0), ""},
        {Direction::Received, answer(0), ""},
        {Direction::Sent, Of(kClosePacket), ""},
        {Direction::Received, Hdlc({0x16}), ""},
    };
    diag::StreamAnswerMarks marks;
    for (const auto& step : steps) {
        const Frame frame{FrameKind::Hdlc, step.bytes};
        const std::string note = marks.Note(frame, step.direction);
        EXPECT_EQ(note, step.note) << diag::TraceLine(frame, step.direction);
    }
    // The note stands after the decoded fields.
    const std::string line = diag::TraceLine({FrameKind::Hdlc, answer(1024)}, Direction::Received, "late");
    EXPECT_EQ(line.rfind("< stream-write answer offset 1024 (late) [", 0), 0u) << line;
}

TEST(FormatTest, BytesAndDurations) {
    EXPECT_EQ(diag::FormatBytes(512), L"512 B");
    EXPECT_EQ(diag::FormatBytes(1536), L"1.5 KiB");
    EXPECT_EQ(diag::FormatBytes(3 * 1024 * 1024), L"3.0 MiB");
    EXPECT_EQ(diag::FormatDuration(42), L"0:42");
    EXPECT_EQ(diag::FormatDuration(600), L"10:00");
    EXPECT_EQ(diag::FormatDuration(3723), L"1:02:03");
}

} // namespace
