// The technician's diagnostics: the digest in the log, the frames of the trace, the progress.
#include "diag/FrameDecoder.h"
#include "diag/Progress.h"
#include "protocol/hdlc/FixedPackets.h"
#include "protocol/hdlc/Hdlc.h"
#include "protocol/kitl/KitlFrames.h"
#include "run/Sha256.h"
#include "support/Bytes.h"
#include "support/TempDir.h"
#include "unit/diag/WireFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using diag::Direction;
using diag::Frame;
using diag::FrameKind;

// The piece begins with 0x7E, 0x7D and k, the rest zero, so the frame holds bytes that the
// splitter must not take for an HDLC flag or escape or for the start of another kITL frame.
Bytes KitlData(DWORD sequence) {
    BYTE piece[kKitlPieceSize] = {0x7E, 0x7D, 'k'};
    BYTE frame[kKitlDataFrameSize];
    KitlBuildData(frame, sequence, piece);
    return Bytes(frame, frame + sizeof frame);
}

// Both implementations: the one this build logs with, and the portable one the Windows program
// uses (built and checked here too).
template <typename Hash> void ExpectKnownDigests() {
    // Each digest is the input's SHA-256 in lower-case hex; the empty case never calls Update, and
    // the million-byte case runs across many blocks.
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

// Both types need an Update(data, size) and a HexDigest() for the template to build.
TEST(Sha256Test, KnownDigests) {
    ExpectKnownDigests<Sha256>();
    ExpectKnownDigests<PortableSha256>();
}

// Every byte comes out in exactly one frame, whether the stream arrives whole or byte by byte.
TEST(FrameSplitterTest, CutsAMixedStreamIntoItsFrames) {
    // Joining the parts gives the stream, and the split must return exactly these parts in order:
    // a lone flag, and a start of a kITL header that does not go on, each stay a Stray of their
    // own.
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
    // Feeding all at once and feeding one byte per call must give the same frames, so the splitter
    // has to keep a partial frame between calls.
    for (bool byteByByte : {false, true}) {
        diag::FrameSplitter splitter;
        std::vector<Frame> frames;
        if (byteByByte) {
            for (std::uint8_t b : stream)
                splitter.Feed(&b, 1, frames);
        } else {
            splitter.Feed(stream.data(), stream.size(), frames);
        }
        // The stream ends on a complete frame, so nothing is pending and Flush returns false.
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
    // The first ten bytes of the hello packet lack the closing flag, so Feed holds them back; only
    // Flush hands them out, returning true, as a frame that does not describe as intact.
    const Bytes half(kHelloPacket, kHelloPacket + 10);
    splitter.Feed(half.data(), half.size(), frames);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(splitter.Flush(frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, half);
    EXPECT_FALSE(diag::DescribeFrame(frames[0], Direction::Sent).intact);
}

// Built by hand rather than with the code under test: a ten-byte header with length 4, then the
// sequence little-endian, so 0x01020304 goes out as 04 03 02 01 and is read back as 16909060.
Bytes KitlAck(DWORD sequence) {
    Bytes frame = {0x6B, 0x49, 0x54, 0x4C, kKitlTypeAck, 0x00, 0x04, 0x00, 0x00, 0x00};
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
    // The payload checksum goes into byte 8 before the header checksum is taken, because the
    // header checksum in byte 9 covers the first nine bytes, byte 8 included.
    frame[8] = KitlChecksum(frame.data() + kKitlHeaderSize, 4);
    frame[9] = KitlChecksum(frame.data(), 9);
    return frame;
}

// The 36-byte payload is the name padded with zeros; with the ten-byte header that makes the 46
// bytes the trace line reports.
Bytes KitlAnnouncement() {
    Bytes frame = {0x6B, 0x49, 0x54, 0x4C, kKitlTypeAnnouncement, 0x00, 36, 0x00, 0x00, 0x00};
    const std::string name = "handset-sim";
    frame.insert(frame.end(), name.begin(), name.end());
    frame.resize(kKitlHeaderSize + 36, 0x00);
    frame[8] = KitlChecksum(frame.data() + kKitlHeaderSize, 36);
    frame[9] = KitlChecksum(frame.data(), 9);
    return frame;
}

// A programmer's hello answer: the magic, then fields of its own the program does not read.
Bytes HelloAnswerBody(std::uint16_t sectors) {
    // The body is 1 code byte, 32 bytes of magic, 19 fixed bytes, 4 per sector and a last byte: 53
    // + 4 × sectors. Only code and magic are decoded, so the trace counts the rest as not read: 20
    // for no sectors, 28 for two.
    Bytes body = {0x02};
    const std::string magic = "QCOM fast download protocol targ";
    body.insert(body.end(), magic.begin(), magic.end());
    body.insert(body.end(), {0x03, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 'n', 'a', 'n',
                             'd', 0x01, 0x00, static_cast<std::uint8_t>(sectors), 0x00});
    for (std::uint16_t i = 0; i < sectors; ++i)
        body.insert(body.end(), {0x00, 0x00, 0x02, 0x00});
    body.push_back(0x09);
    return body;
}

// Every frame the program and the handset exchange, each decoded to the line the trace shows.
TEST(DescribeFrameTest, EachFrameBecomesItsTraceLine) {
    const std::string magicFields = "magic \"QCOM fast download protocol targ\"";
    Bytes helloAnswer = HelloAnswerBody(0);
    // The first 37 bytes keep code and magic and 4 bytes more, so the trace reports 4 not read and
    // 41 framed.
    Bytes shortHello(helloAnswer.begin(), helloAnswer.begin() + 37);
    // A code byte, the address 0x20 little-endian, then 52 filler bytes: 57 in all, and 61 once
    // framed, since framing adds 4 bytes to these frames.
    Bytes readAnswer = {0x04, 0x20, 0x00, 0x00, 0x00};
    readAnswer.resize(5 + 52, 0x30);
    // FLASH.bin of 3 pieces and 1352 bytes, its first piece sent with sequence number 10.
    const diag::DecodeContext flash{3 * 1516 + 1352, 10};
    // Each case gives a frame, its direction and context, and the exact trace line; the bracket
    // holds the frame's full length, and without a context a kITL data frame is described without
    // image or padding.
    const struct {
        Direction direction;
        FrameKind kind;
        Bytes bytes;
        diag::DecodeContext context;
        std::string line;
    } cases[] = {
        // The boot loader's download protocol.
        {Direction::Sent,
         FrameKind::Hdlc,
         Hdlc({0x0F, 0x00, 0xA0, 0x04, 0x00, 0x00, 0x02, 0xAA, 0xBB}),
         {},
         "> write address 0x00A00400 length 2 [13 bytes]"},
        {Direction::Received, FrameKind::Hdlc, Of(kWriteAckFrame), {}, "< ack [5 bytes]"},
        {Direction::Received, FrameKind::Hdlc, Hdlc({0x03, 0x00, 0x01}), {}, "< nak reason 1 [7 bytes]"},
        {Direction::Sent, FrameKind::Hdlc, Of(kGoPacket), {}, "> go address 0x00A00000 [9 bytes]"},
        {Direction::Sent, FrameKind::Hdlc, Hdlc({0x0C}), {}, "> switch [5 bytes]"},
        // The programmer's streaming protocol.
        {Direction::Sent,
         FrameKind::Hdlc,
         Of(kHelloPacket),
         {},
         "> hello magic \"QCOM fast download protocol host\", version 3, compatible down to 3, features 0x09 "
         "[40 bytes]"},
        {Direction::Received,
         FrameKind::Hdlc,
         Hdlc(helloAnswer),
         {},
         "< hello answer " + magicFields + ", then 20 bytes not read [57 bytes]"},
        {Direction::Received,
         FrameKind::Hdlc,
         Hdlc(HelloAnswerBody(2)),
         {},
         "< hello answer " + magicFields + ", then 28 bytes not read [65 bytes]"},
        {Direction::Received,
         FrameKind::Hdlc,
         Hdlc(shortHello),
         {},
         "< hello answer " + magicFields + ", then 4 bytes not read [41 bytes]"},
        {Direction::Sent,
         FrameKind::Hdlc,
         Of(kReadPacket),
         {},
         "> read address 0x00000020, length 52 [11 bytes]"},
        {Direction::Received,
         FrameKind::Hdlc,
         Hdlc(readAnswer),
         {},
         "< read answer address 0x00000020, 52 bytes of data [61 bytes]"},
        {Direction::Sent, FrameKind::Hdlc, Of(kSecurityPacket), {}, "> security mode 0 [6 bytes]"},
        {Direction::Received, FrameKind::Hdlc, Hdlc({0x18}), {}, "< security answer [5 bytes]"},
        {Direction::Sent,
         FrameKind::Hdlc,
         Hdlc({0x19, 0x00, 1, 2, 3}),
         {},
         "> partition table override 0, 3 bytes [9 bytes]"},
        {Direction::Received,
         FrameKind::Hdlc,
         Hdlc({0x1A, 0x02}),
         {},
         "< partition table answer status 2 [6 bytes]"},
        {Direction::Sent,
         FrameKind::Hdlc,
         Hdlc({0x1B, 0x05, 1, 2, 3}),
         {},
         "> open type 5, header 3 bytes (amss.mbn) [9 bytes]"},
        {Direction::Sent,
         FrameKind::Hdlc,
         Hdlc({0x07, 0x00, 0x04, 0x00, 0x00, 9, 9, 9}),
         {},
         "> stream-write offset 1024 length 3 [12 bytes]"},
        {Direction::Received,
         FrameKind::Hdlc,
         Hdlc({0x08, 0x00, 0x08, 0x00, 0x00}),
         {},
         "< stream-write answer offset 2048 [9 bytes]"},
        {Direction::Sent, FrameKind::Hdlc, Of(kClosePacket), {}, "> close [5 bytes]"},
        {Direction::Received,
         FrameKind::Hdlc,
         Hdlc({0x0E, 0x07, 0x00, 0x00, 0x00, 'b', 'a', 'd'}),
         {},
         "< error code 7, text \"bad\" [12 bytes]"},
        {Direction::Sent, FrameKind::Hdlc, Of(kRebootPacket), {}, "> reboot [5 bytes]"},
        // kITL, after the reboot.
        {Direction::Received,
         FrameKind::Kitl,
         KitlAnnouncement(),
         {},
         "< kITL announcement length 36, name \"handset-sim\" [46 bytes]"},
        {Direction::Sent, FrameKind::Kitl, KitlAck(0), {}, "> kITL ack sequence 0 [14 bytes]"},
        {Direction::Received,
         FrameKind::Kitl,
         KitlAck(0x01020304),
         {},
         "< kITL ack sequence 16909060 [14 bytes]"},
        {Direction::Sent,
         FrameKind::Kitl,
         KitlData(42),
         {},
         "> kITL data sequence 42, 1516 bytes [1530 bytes]"},
        {Direction::Sent, FrameKind::Kitl, KitlData(12), flash,
         "> kITL data sequence 12, 1516 bytes of image [1530 bytes]"},
        {Direction::Sent, FrameKind::Kitl, KitlData(13), flash,
         "> kITL data sequence 13, 1352 bytes of image + 164 of padding [1530 bytes]"},
        {Direction::Sent, FrameKind::Kitl, KitlData(14), flash,
         "> kITL data sequence 14, 0 bytes of image + 1516 of padding [1530 bytes]"},
        // What does not decode says so.
        {Direction::Received,
         FrameKind::Hdlc,
         Hdlc({0x42, 0x01}),
         {},
         "< unknown code 0x42, 2 bytes [6 bytes]"},
        {Direction::Received, FrameKind::Stray, {0x01, 0x02}, {}, "< stray bytes [2 bytes]"},
    };
    // TraceLine runs with no note and no hex; every frame but stray bytes must also describe as
    // intact, its checksum holding.
    for (const auto& c : cases) {
        EXPECT_EQ(diag::TraceLine({c.kind, c.bytes}, c.direction, {}, false, c.context), c.line);
        EXPECT_TRUE(diag::DescribeFrame({c.kind, c.bytes}, c.direction).intact || c.kind == FrameKind::Stray)
            << c.line;
    }
    // A spoiled FCS, a spoiled kITL checksum.
    Bytes spoiled = Hdlc({0x08, 0, 0, 0, 0});
    // Flipping one bit inside the body keeps the frame's shape but breaks its FCS.
    spoiled[2] ^= 1;
    EXPECT_FALSE(diag::DescribeFrame({FrameKind::Hdlc, spoiled}, Direction::Received).intact);
    Bytes kitl = KitlData(1);
    // Likewise one bit flipped in the kITL payload breaks its checksum.
    kitl[kKitlHeaderSize + 5] ^= 1;
    EXPECT_FALSE(diag::DescribeFrame({FrameKind::Kitl, kitl}, Direction::Sent).intact);
}

// The bytes in hex only when asked for.
TEST(DescribeFrameTest, TheBytesFollowOnlyWhenAskedFor) {
    const Frame reboot{FrameKind::Hdlc, Of(kRebootPacket)};
    EXPECT_EQ(diag::TraceLine(reboot, Direction::Sent), "> reboot [5 bytes]");
    // With the fourth argument true, the frame's bytes follow the length in lower-case hex,
    // separated by spaces.
    EXPECT_EQ(diag::TraceLine(reboot, Direction::Sent, {}, true), "> reboot [5 bytes] 7e 0b ab 4e 7e");
}

// The trace says of each stream-write answer how it matched its packet, and at the close answer
// which packets were left without one.
TEST(StreamAnswerMarksTest, NotesLateDuplicateStrayAndMissingAnswers) {
    // Writes and answers carry the offset in their two low bytes with the upper two zero, enough
    // for the offsets up to 8192 used here; each write has one data byte.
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
    // One object sees the whole sequence, since each note depends on what went before: an answer
    // to the latest write has no note, one to an earlier write is late, a second answer for an
    // offset is answered again, and the close answer lists the writes left unanswered, here 2048,
    // 3072 and 5120 of six. A new open starts afresh.
    diag::StreamAnswerMarks marks;
    for (const auto& step : steps) {
        const Frame frame{FrameKind::Hdlc, step.bytes};
        const std::string note = marks.Note(frame, step.direction);
        EXPECT_EQ(note, step.note) << diag::TraceLine(frame, step.direction);
    }
    // The note stands after the decoded fields.
    const std::string line = diag::TraceLine({FrameKind::Hdlc, answer(1024)}, Direction::Received, "late");
    // rfind at position 0 can only match at the start, so this checks that the line begins with
    // the decoded fields and then the note in parentheses.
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
