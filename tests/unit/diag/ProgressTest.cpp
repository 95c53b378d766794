// The progress a technician reads: bytes the handset acknowledged (not merely written), the speed
// of a finished file frozen, the whole upgrade by bytes, and the silence and its limit.
#include "diag/Progress.h"
#include "protocol/hdlc/FixedPackets.h"
#include "protocol/hdlc/Hdlc.h"
#include "protocol/kitl/KitlFrames.h"
#include "run/RunContext.h"
#include "support/Bytes.h"
#include "support/TempDir.h"
#include "unit/diag/WireFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using diag::Direction;
using diag::FrameKind;

Bytes StreamWrite(std::uint32_t offset, std::size_t length) {
    Bytes body = {0x07, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                  static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
    body.resize(body.size() + length, 0x11);
    return Hdlc(body);
}

Bytes StreamAnswer(std::uint32_t offset) {
    return Hdlc({0x08, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)});
}

// A write packet of the programmer upload: address big-endian, then the length and the data.
Bytes ProgrammerWrite(std::uint32_t address, std::uint16_t length) {
    Bytes body = {0x0F,
                  static_cast<std::uint8_t>(address >> 24),
                  static_cast<std::uint8_t>(address >> 16),
                  static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address),
                  static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length)};
    body.resize(body.size() + length, 0x22);
    return Hdlc(body);
}

Bytes KitlData(DWORD sequence) {
    BYTE piece[kKitlPieceSize] = {};
    BYTE frame[kKitlDataFrameSize];
    KitlBuildData(frame, sequence, piece);
    return Bytes(frame, frame + sizeof frame);
}

// The handset's acknowledgement has the same form as ours.
Bytes KitlAck() {
    BYTE frame[kKitlAckFrameSize];
    KitlBuildAck(frame);
    return Bytes(frame, frame + sizeof frame);
}

// An Intel HEX programmer of `lines` data lines of 16 bytes each.
std::string ProgrammerHex(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += ":10" + std::string("0000") + "00" + std::string(32, '1') + "FF\r\n";
    return text + ":00000001FF\r\n";
}

struct Wire {
    diag::CProgressModel& model;
    long long now = 1000;

    void Send(const Bytes& bytes, long long afterMs = 500) {
        now += afterMs;
        model.OnFrame({bytes.size() > 3 && bytes[0] == 'k' ? FrameKind::Kitl : FrameKind::Hdlc, bytes},
                      Direction::Sent, now);
    }
    void Receive(const Bytes& bytes, long long afterMs = 0) {
        now += afterMs;
        model.OnFrame({bytes.size() > 3 && bytes[0] == 'k' ? FrameKind::Kitl : FrameKind::Hdlc, bytes},
                      Direction::Received, now);
    }
};

// A handset that stops answering in the middle of an image: the chunks the upload goes on
// writing are sent, not acknowledged, and the figures and the speed follow only the answers.
TEST(ProgressModelTest, CountsWhatTheHandsetAcknowledgedNotWhatWasWritten) {
    TempDir dir;
    dir.Write("amss.mbn", Bytes(10 * 1024, 0x11));
    diag::CProgressModel model(dir.PathW());
    Wire wire{model};
    wire.Send(Hdlc({0x1B, 0x05, 0}));
    wire.Receive(Hdlc({0x1C, 0}));
    wire.Send(StreamWrite(0, 1024));
    wire.Receive(StreamAnswer(0), 100);
    wire.Send(StreamWrite(1024, 1024));
    wire.Receive(StreamAnswer(1024), 100);
    for (std::uint32_t chunk = 2; chunk < 10; ++chunk)
        wire.Send(StreamWrite(chunk * 1024, 1024), 5);
    diag::ProgressSnapshot s = model.Snapshot(wire.now);
    ASSERT_NE(s.file, nullptr);
    EXPECT_EQ(std::wstring(s.file), L"amss.mbn");
    EXPECT_EQ(s.sent, 10u * 1024);
    EXPECT_EQ(s.acked, 2u * 1024);
    EXPECT_FALSE(s.done);
    EXPECT_NEAR(s.bytesPerSecond, 2048.0 * 1000 / 1240, 1.0);
    // An answer echoing an offset no packet had acknowledges nothing.
    wire.Receive(StreamAnswer(64 * 1024));
    EXPECT_EQ(model.Snapshot(wire.now).acked, 2u * 1024);
    // A late answer moves the count on; the close answer says the programmer took it all.
    wire.Receive(StreamAnswer(4096));
    EXPECT_EQ(model.Snapshot(wire.now).acked, 5u * 1024);
    wire.Send(Hdlc({0x15}));
    wire.Receive(Hdlc({0x16}), 100);
    s = model.Snapshot(wire.now);
    EXPECT_EQ(s.acked, 10u * 1024);
    EXPECT_TRUE(s.done);
}

// A finished file keeps the speed it had at its last answer, whatever waits or silence follow;
// the programmer is finished with the go packet, even where its size is not known.
TEST(ProgressModelTest, AFinishedFileKeepsItsFinalSpeed) {
    TempDir dir;
    dir.WriteText("NPRG7200.hex", "not Intel HEX\n");
    diag::CProgressModel model(dir.PathW());
    Wire wire{model};
    for (int i = 0; i < 4; ++i) {
        wire.Send(ProgrammerWrite(0x00A00000 + i * 1024, 1024), 250);
        wire.Receive(Hdlc({0x02}), 250);
    }
    wire.Send(Of(kGoPacket));
    const diag::ProgressSnapshot atGo = model.Snapshot(wire.now);
    EXPECT_EQ(atGo.acked, 4096u);
    EXPECT_TRUE(atGo.done);
    EXPECT_EQ(atGo.secondsLeft, -1);
    EXPECT_NEAR(atGo.bytesPerSecond, 4096.0 * 1000 / 1750, 1.0);
    for (long long later : {1000LL, 60000LL, 600000LL})
        EXPECT_DOUBLE_EQ(model.Snapshot(wire.now + later).bytesPerSecond, atGo.bytesPerSecond) << later;
}

TEST(ProgressModelTest, FlashImageFramesCountWhenAcknowledged) {
    TempDir dir;
    dir.Write("FLASH.bin", Bytes(3 * 1516, 0x33));
    diag::CProgressModel model(dir.PathW());
    Wire wire{model};
    wire.Send(KitlData(0));
    EXPECT_EQ(model.Snapshot(wire.now).acked, 0u);
    wire.Receive(KitlAck(), 200);
    EXPECT_EQ(model.Snapshot(wire.now).acked, 1516u);
    wire.Send(KitlData(1));
    EXPECT_EQ(model.Snapshot(wire.now).sent, 2u * 1516);
    EXPECT_EQ(model.Snapshot(wire.now).acked, 1516u);
    // An acknowledgement with no data frame pending (the handset repeating itself) adds nothing.
    wire.Receive(KitlAck(), 200);
    wire.Receive(KitlAck(), 200);
    EXPECT_EQ(model.Snapshot(wire.now).acked, 2u * 1516);
}

// The whole upgrade by bytes: every file's size (the programmer's as decoded), the files before
// the current one counted as they ended, and the time left with the sequence's fixed pauses.
TEST(ProgressModelTest, TheWholeUpgradeByBytes) {
    TempDir dir;
    dir.WriteText("NPRG7200.hex", ProgrammerHex(64)); // 1 KiB
    dir.Write("partition.mbn", Bytes(1024, 1));
    dir.Write("oemsbl.mbn", Bytes(2048, 2));
    dir.Write("amss.mbn", Bytes(4096, 3));
    dir.Write("appsboot.mbn", Bytes(1024, 4));
    dir.Write("FLASH.bin", Bytes(8192, 5));
    diag::CProgressModel model(dir.PathW());
    EXPECT_EQ(model.Upgrade(0).total, 0u); // nothing known before the first frame
    Wire wire{model};
    wire.Send(ProgrammerWrite(0x00A00000, 512), 0);
    wire.Receive(Hdlc({0x02}), 500);
    EXPECT_EQ(model.Snapshot(wire.now).size, 1024u); // the programmer's size, as decoded
    wire.Send(ProgrammerWrite(0x00A00200, 512), 0);
    wire.Receive(Hdlc({0x02}), 500);
    diag::UpgradeSnapshot u = model.Upgrade(wire.now);
    EXPECT_EQ(u.total, 1024u + 1024 + 2048 + 4096 + 1024 + 8192);
    EXPECT_EQ(u.acked, 1024u);
    // 1 KiB/s for the 16 KiB left, and 5 s + 8 s of pauses ahead.
    EXPECT_EQ(u.secondsLeft, 16 + 13);
    wire.Send(Of(kGoPacket));
    wire.Send(Hdlc({0x1B, 0x04, 0}), 5000);
    wire.Receive(Hdlc({0x1C, 0}));
    wire.Send(StreamWrite(0, 1024));
    wire.Receive(StreamAnswer(0), 500);
    u = model.Upgrade(wire.now);
    EXPECT_EQ(u.acked, 2048u);
    // 2 KiB in 2 s of transfer (the pause after the programmer is no transfer time, and it is
    // behind); the reboot's pauses are still ahead.
    EXPECT_EQ(u.secondsLeft, 15 + 8);
    wire.Send(Of(kRebootPacket));
    wire.Send(KitlData(0), 10000);
    EXPECT_EQ(model.Upgrade(wire.now).acked, 2048u);
}

TEST(ProgressModelTest, SilenceCountsOnlyWhileAnAnswerIsAwaited) {
    TempDir dir;
    diag::CProgressModel model(dir.PathW());
    Wire wire{model};
    EXPECT_EQ(model.SilenceMs(wire.now + 5000), 0); // nothing sent yet
    wire.Send(Of(kHelloPacket));
    EXPECT_EQ(model.SilenceMs(wire.now + 3000), 3000);
    wire.Receive(Hdlc({0x02, 'Q', 'C', 'O', 'M'}), 3000);
    EXPECT_EQ(model.SilenceMs(wire.now + 9000), 0);
    // A packet written while another is unanswered does not end the silence ...
    wire.Send(Of(kHelloPacket), 1000);
    const long long unanswered = wire.now;
    wire.Send(Of(kHelloPacket), 2300);
    EXPECT_EQ(model.SilenceMs(wire.now + 100), wire.now + 100 - unanswered);
    wire.Receive(Hdlc({0x02, 'Q', 'C', 'O', 'M'}));
    // ... but a stream the handset keeps taking is no silence, answered or not: the programmer
    // may leave stream-write packets unanswered, and they are counted apart.
    wire.Send(StreamWrite(0, 1024), 1000);
    wire.Send(StreamWrite(1024, 1024), 2300);
    wire.Send(StreamWrite(2048, 1024), 2300);
    EXPECT_EQ(model.SilenceMs(wire.now), 0);
    EXPECT_EQ(model.SilenceMs(wire.now + 1500), 1500); // the stream stopped: silence from its last packet
    wire.Receive(StreamAnswer(0));
    EXPECT_EQ(model.SilenceMs(wire.now + 500), 0);
    // Our acknowledgement of the handset's announcement asks for the handset's.
    wire.Send(KitlAck(), 100);
    EXPECT_EQ(model.SilenceMs(wire.now + 4000), 4000);
    wire.Receive(KitlAck(), 200);
    // Nothing is awaited after the reboot packet until the waits are over.
    wire.Send(Of(kRebootPacket));
    EXPECT_EQ(model.SilenceMs(wire.now + 9000), 0);
    model.OnWaitEnded(wire.now + 10000);
    EXPECT_EQ(model.SilenceMs(wire.now + 12000), 2000);
}

// A handset that takes data but answers none is shown as it is: how many packets went without
// an answer and for how long, and no time left (the speed it would be guessed from is stale).
// It is not silence: the programmer may leave answers out, and the data still goes.
TEST(ProgressModelTest, DataTakenButNotAnsweredIsAStallNotSilence) {
    TempDir dir;
    dir.Write("amss.mbn", Bytes(100 * 1024, 0x11));
    diag::CProgressModel model(dir.PathW());
    Wire wire{model};
    wire.Send(Hdlc({0x1B, 0x05, 0}));
    wire.Receive(Hdlc({0x1C, 0}));
    for (std::uint32_t chunk = 0; chunk < 4; ++chunk) {
        wire.Send(StreamWrite(chunk * 1024, 1024), 100);
        wire.Receive(StreamAnswer(chunk * 1024), 100);
    }
    diag::ProgressSnapshot s = model.Snapshot(wire.now + 1000);
    EXPECT_EQ(s.unansweredMs, 0);
    EXPECT_GE(s.secondsLeft, 0);
    const long long lastAnswer = wire.now;
    // From here the handset takes every packet and answers none.
    for (std::uint32_t chunk = 4; chunk < 60; ++chunk)
        wire.Send(StreamWrite(chunk * 1024, 1024), 150);
    s = model.Snapshot(wire.now);
    EXPECT_EQ(s.packets, 60u);
    EXPECT_EQ(s.answered, 4u);
    EXPECT_EQ(s.unansweredMs, wire.now - lastAnswer);
    EXPECT_GE(s.unansweredMs, diag::kStallMs);
    EXPECT_EQ(s.secondsLeft, -1) << "a time left guessed from a stale speed";
    EXPECT_EQ(model.Upgrade(wire.now).secondsLeft, -1);
    EXPECT_EQ(model.SilenceMs(wire.now), 0) << "the handset still takes data";
    // An answer ends the stall.
    wire.Receive(StreamAnswer(4 * 1024), 10);
    s = model.Snapshot(wire.now);
    EXPECT_EQ(s.unansweredMs, 0);
    EXPECT_EQ(s.answered, 5u);
}

// The end of a wait reaches the model through the log's writer, later than the reader sees the
// sequence go on: the wait must not then count as silence (a settle pause of 3 s used to give
// up a healthy run at a limit of 3 s).
TEST(ProgressModelTest, AWaitTheReaderSawIsNoSilenceBeforeTheWriterPassesItsEnd) {
    TempDir dir;
    CRunContext run;
    diag::CProgressModel model(dir.PathW(), &run);
    Wire wire{model};
    wire.Send(Of(kHelloPacket));
    run.NoteWaitBegins(RunWait::BeforeFlash, 3000);
    EXPECT_EQ(model.SilenceMs(wire.now + 3000), 0);
    run.NoteWaitEnds(); // the writer has not passed this on yet
    EXPECT_EQ(model.SilenceMs(wire.now + 3100), 100);
    model.OnWaitEnded(wire.now + 3050);
    EXPECT_EQ(model.SilenceMs(wire.now + 4050), 1000);
}

// The limit both faces use: reached once per silence, again one limit after the user chose to
// keep waiting, and afresh for a new silence.
TEST(SilenceLimitTest, ReachedOncePerLimitOfTheSameSilence) {
    struct Step {
        long long now;
        long long silence;
        bool reached;
        bool waitAnother = false;
    };
    const struct {
        const char* what;
        unsigned long seconds;
        std::vector<Step> steps;
    } cases[] = {
        {"below and at the limit", 10, {{5000, 5000, false}, {9999, 9999, false}, {10000, 10000, true}}},
        {"no limit", 0, {{100000, 100000, false}}},
        {"keep waiting: asked again one limit later",
         10,
         {{12000, 12000, true, true}, {21000, 21000, false}, {22000, 22000, true}}},
        {"a new silence starts the count again",
         10,
         {{12000, 12000, true, true}, {13000, 0, false}, {20000, 6000, false}, {24000, 10000, true}}},
        {"the answer came between two looks: the start moved",
         10,
         {{12000, 12000, true, true}, {12500, 400, false}, {21000, 8900, false}, {22100, 10000, true}}},
    };
    for (const auto& c : cases) {
        diag::CSilenceLimit limit(c.seconds);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(limit.Reached(s.silence, s.now), s.reached) << c.what << ", step " << i;
            if (s.waitAnother)
                limit.WaitAnother(s.silence);
        }
    }
}

} // namespace
