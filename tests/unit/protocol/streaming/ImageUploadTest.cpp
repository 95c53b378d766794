// Image upload: open, stream-write and close exchange, progress, and every way it can fail.
#include "ProgrammerPeer.h"

#include "protocol/streaming/StreamAnswers.h"
#include "protocol/streaming/StreamingCommon.h"
#include "run/RunOutcome.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;

// A linear congruential generator fills the bytes, so the same length and seed always give the
// same bytes and a test can rebuild the expected image without storing it. Unsigned overflow
// wraps, and each byte is bits 16 to 23 of the state.
Bytes Pattern(std::size_t length, unsigned seed = 1) {
    Bytes out(length);
    unsigned state = seed;
    for (auto& byte : out) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return out;
}

// Takes `head` by value, so the caller's vector is not changed. The result is `head` followed by
// `tail`, with duplicates kept.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Keeps the frame order. Only the unescaped bodies are copied; the raw bytes and FCS flags are
// dropped.
std::vector<Bytes> Bodies(const std::vector<ReceivedFrame>& frames) {
    std::vector<Bytes> out;
    for (const auto& frame : frames)
        out.push_back(frame.body);
    return out;
}

// Gives every frame its ordinary answer and ignores the second argument.
Script Normal() {
    return [](const ReceivedFrame& frame, std::size_t) { return NormalAnswer(frame); };
}

// `streamWrites` is the number of 1024-byte chunks rounded up. For example, 3 * 1024 + 5 bytes
// gives three full chunks plus one 5-byte chunk, so 4.
struct ImageCase {
    const char* what;
    Bytes image;
    std::size_t streamWrites;
};

// The sizes sit on each side of the 1024-byte chunk boundary. The empty image gives no stream
// write at all, only the open and close frames.
const ImageCase kImages[] = {
    {"empty", {}, 0},
    {"one byte", Pattern(1), 1},
    {"under one chunk", Pattern(1023), 1},
    {"exactly one chunk", Pattern(1024), 1},
    {"exact multiple", Pattern(3 * 1024), 3},
    {"multiple plus a short chunk", Pattern(3 * 1024 + 5), 4},
    // Every data byte escaped: the largest stream-write frame there is.
    {"all flags", Bytes(2 * 1024 + 7, 0x7E), 3},
};

using ImageUpload = StreamingTest;

// Every image should give one open frame, one stream write per chunk and one close frame, and the
// image rebuilt from the writes must match the file byte for byte.
TEST_F(ImageUpload, StreamsEveryImageWhole) {
    const Bytes header = Pattern(40, 7);
    for (const ImageCase& c : kImages) {
        SCOPED_TRACE(c.what);
        // `m_page` is shared by every pass of the loop, so events from the last image are cleared
        // first.
        m_page.ClearEvents();
        m_dir.Write("oemsblhd.mbn", header);
        m_dir.Write("oemsbl.mbn", c.image);
        // A new peer for each image; `Stop` must come before `Frames` is read, so that every frame
        // sent is captured.
        ProgrammerPeer programmer(m_pty, Normal());

        EXPECT_NE(m_page.SendOemSbl(), 0);
        programmer.Stop();

        const auto& frames = programmer.Frames();
        // This is an ASSERT because `front` and `back` below need at least the open and close
        // frames.
        ASSERT_EQ(frames.size(), c.streamWrites + 2);
        // The open packet body is command 0x1B, the image type 4, then the header file as stored.
        EXPECT_EQ(frames.front().body, Concat({{0x1B, 0x04}, header}));
        EXPECT_TRUE(frames.front().fcsOk);
        // The close frame is compared raw, as the fixed bytes expected on the wire.
        EXPECT_EQ(frames.back().raw, (Bytes{0x7E, 0x15, 0x54, 0xB7, 0x7E}));
        EXPECT_EQ(RebuildImage(frames), c.image);
        EXPECT_EQ(m_page.Events().front(), "status:Sending OEM second bootloader...");
        EXPECT_EQ(m_page.PhasePositions().back(), 100);
        // Under one full chunk nothing moves between the start and the close answer.
        if (c.image.size() < 1024) {
            EXPECT_EQ(m_page.PhasePositions(), (std::vector<int>{0, 100}));
            EXPECT_TRUE(m_page.OverallPositions().empty());
        }
    }
}

// The phases share one upload path and differ only in the file names, the type byte sent after
// 0x1B, the status text and the `overall` value of the first chunk.
TEST_F(ImageUpload, EachPhaseNamesItsFilesTypeAndBase) {
    struct PhaseCase {
        int (CPhaseHost::*run)();
        const char* header;
        const char* image;
        std::uint8_t type;
        const char* status;
        int base;
    };
    const PhaseCase phases[] = {
        {&CPhaseHost::SendOemSbl, "oemsblhd.mbn", "oemsbl.mbn", 4, "Sending OEM second bootloader...", 20},
        {&CPhaseHost::SendAmss, "amsshd.mbn", "amss.mbn", 5, "Sending AMSS...", 40},
        {&CPhaseHost::SendAppsBoot, "appsbootHD.mbn", "appsboot.mbn", 10, "Sending APP boot packet...", 60},
    };
    for (const PhaseCase& p : phases) {
        SCOPED_TRACE(p.status);
        m_page.ClearEvents();
        // The header starts with the type byte, so the expected open body below repeats it: 0x1B,
        // type, type, 0xAA.
        const Bytes header{p.type, 0xAA};
        m_dir.Write(p.header, header);
        m_dir.Write(p.image, Pattern(1024));
        ProgrammerPeer programmer(m_pty, Normal());
        EXPECT_NE((m_page.*p.run)(), 0);
        programmer.Stop();
        ASSERT_FALSE(programmer.Frames().empty());
        EXPECT_EQ(programmer.Frames().front().body, (Bytes{0x1B, p.type, p.type, 0xAA}));
        EXPECT_EQ(RebuildImage(programmer.Frames()), Pattern(1024));
        // With a single full chunk: the start gives phase 0, chunk 0 gives phase 0 and `overall`
        // at the base, and the close answer gives 100.
        EXPECT_EQ(m_page.Events(),
                  (std::vector<std::string>{std::string("status:") + p.status, "phase:0", "phase:0",
                                            "overall:" + std::to_string(p.base), "phase:100"}));
    }
}

// An empty header and image give only the open and close frames. The open frame is just command
// 0x1B and type 4 with its FCS, between flags.
TEST_F(ImageUpload, EmptyHeaderGivesTheBareOpenPacket) {
    m_dir.Write("oemsblhd.mbn", {});
    m_dir.Write("oemsbl.mbn", {});
    ProgrammerPeer programmer(m_pty, Normal());
    EXPECT_NE(m_page.SendOemSbl(), 0);
    programmer.Stop();
    ASSERT_EQ(programmer.Frames().size(), 2u);
    EXPECT_EQ(programmer.Frames()[0].raw, (Bytes{0x7E, 0x1B, 0x04, 0x5A, 0x38, 0x7E}));
}

// The expected values fit phase = i * 1024 * 100 / 5121, rounded down (5121 is the header byte
// plus 5 * 1024 image bytes), and overall = 40 + phase / 5. For chunk 1 that is 102400 / 5121 = 19
// and 40 + 3 = 43.
TEST_F(ImageUpload, ProgressForFiveChunksFromForty) {
    m_dir.Write("amsshd.mbn", {0x01});
    m_dir.Write("amss.mbn", Pattern(5 * 1024));
    ProgrammerPeer programmer(m_pty, Normal());
    EXPECT_NE(m_page.SendAmss(), 0);
    programmer.Stop();
    EXPECT_EQ(m_page.Events(),
              (std::vector<std::string>{"status:Sending AMSS...", "phase:0", "phase:0", "overall:40",
                                        "phase:19", "overall:43", "phase:39", "overall:47", "phase:59",
                                        "overall:51", "phase:79", "overall:55", "phase:100"}));
    // The percent label follows the last `overall` value, not the phase bar.
    EXPECT_EQ(m_page.PercentLabel(), L"55%");
}

TEST_F(ImageUpload, OverallBarMovesOnlyWhenItGrows) {
    // Twenty chunks from 20: the overall value repeats (20 for chunks 0 and 1) and is shown once.
    m_dir.Write("oemsblhd.mbn", {0x01});
    // Chunk 1 gives phase 102400 / 20481 = 4 and overall 20 + 4 / 5 = 20, the same as chunk 0.
    // Chunk 19 gives phase 94 and overall 38.
    m_dir.Write("oemsbl.mbn", Pattern(20 * 1024));
    ProgrammerPeer programmer(m_pty, Normal());
    EXPECT_NE(m_page.SendOemSbl(), 0);
    programmer.Stop();
    EXPECT_EQ(m_page.OverallPositions(),
              (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38}));
    EXPECT_EQ(m_page.PhasePositions().size(), 22u); // the start, one per full chunk, the close answer
}

TEST_F(ImageUpload, PassesOverDuplicateAndLateAnswers) {
    // Every stream-write answered twice: the extra answers pile up, each wait takes the oldest,
    // and those still pending after the close packet are passed over.
    m_dir.Write("oemsblhd.mbn", {0x01});
    m_dir.Write("oemsbl.mbn", Pattern(3 * 1024 + 1));
    ProgrammerPeer programmer(m_pty, [](const ReceivedFrame& frame, std::size_t) {
        const Bytes answer = NormalAnswer(frame);
        // Byte 0 of a body is the command, and 0x07 marks a stream-write packet. Only those
        // answers are doubled; the open and close answers stay single.
        return frame.body[0] == 0x07 ? Concat({answer, answer}) : answer;
    });
    EXPECT_NE(m_page.SendOemSbl(), 0);
    programmer.Stop();
    // The extra answers must not disturb the data: the rebuilt image still matches, and the bar
    // still reaches 100.
    EXPECT_EQ(RebuildImage(programmer.Frames()), Pattern(3 * 1024 + 1));
    EXPECT_EQ(m_page.PhasePositions().back(), 100);
}

TEST_F(ImageUpload, GoesOnWhenAFullChunkIsNotAnswered) {
    // The programmer stays silent after the only full chunk; the bounded wait gives up, the close
    // packet follows, and the withheld answer arrives before the close answer.
    m_dir.Write("oemsblhd.mbn", {0x01});
    m_dir.Write("oemsbl.mbn", Pattern(1024));
    ProgrammerPeer programmer(m_pty, [](const ReceivedFrame& frame, std::size_t) {
        if (frame.body[0] == 0x07)
            return Bytes{};
        // The close packet (0x15) is answered by the withheld stream-write answer for offset 0,
        // then the close answer 0x16.
        if (frame.body[0] == 0x15)
            return Concat({FrameOf({0x08, 0x00, 0x00, 0x00, 0x00}), FrameOf({0x16})});
        return NormalAnswer(frame);
    });
    EXPECT_NE(m_page.SendOemSbl(), 0);
    programmer.Stop();
    // Three frames are expected: the open frame, the single stream write and the close frame.
    EXPECT_EQ(Bodies(programmer.Frames()).size(), 3u);
    EXPECT_EQ(m_page.PhasePositions().back(), 100);
}

TEST_F(ImageUpload, AcceptsAWrongEchoedOffset) {
    m_dir.Write("oemsblhd.mbn", {0x01});
    m_dir.Write("oemsbl.mbn", Pattern(2 * 1024));
    ProgrammerPeer programmer(m_pty, [](const ReceivedFrame& frame, std::size_t) {
        // Every stream-write answer echoes offset 0x78563412 instead of the packet's own offset.
        // In the default mode the upload still succeeds.
        return frame.body[0] == 0x07 ? FrameOf({0x08, 0x12, 0x34, 0x56, 0x78}) : NormalAnswer(frame);
    });
    EXPECT_NE(m_page.SendOemSbl(), 0);
}

// `framesSent` counts the frames that reached the programmer, so a failure that stops the exchange
// shows up as a close frame that is missing.
struct FailureCase {
    const char* what;
    Bytes image;
    Script script;
    std::vector<std::string> tail; // events after "status:Sending OEM second bootloader...", "phase:0"
    std::size_t framesSent;
};

const std::string kStreamBox = "Stream write response packet (0x08) error ";
const std::string kStreamStatus =
    "Upgrade partition fail: Stream write response packet (0x08) error. Download process stop.";

// Only the answer to the open packet (0x1B) is replaced; every other packet gets its normal
// answer.
Script AnswerOpenWith(Bytes answer) {
    return [answer](const ReceivedFrame& frame, std::size_t) {
        return frame.body[0] == 0x1B ? answer : NormalAnswer(frame);
    };
}

// Only the stream-write (0x07) answers are replaced.
Script AnswerStreamWriteWith(Bytes answer) {
    return [answer](const ReceivedFrame& frame, std::size_t) {
        return frame.body[0] == 0x07 ? answer : NormalAnswer(frame);
    };
}

// Each case checks the message texts and how far the exchange got. A failure on the open answer
// leaves one frame sent, a failure on a stream write leaves two, and a failure on the close answer
// leaves three.
std::vector<FailureCase> FailureCases() {
    std::vector<FailureCase> cases;
    const std::pair<std::uint8_t, const char*> openStatuses[] = {
        {1, "Payload length exceeded."}, {2, "No payload expected."},     {3, "Payload required."},
        {4, "Block 0 write protected."}, {5, "Unknown response packet."}, {255, "Unknown response packet."},
    };
    // Status 5 and 255 both get the unknown-status text, so any status past 4 is expected to fall
    // back to it.
    for (const auto& [status, text] : openStatuses) {
        const std::string box = std::string("Upgrade partition fail: ") + text;
        cases.push_back({"open status", Pattern(1024), AnswerOpenWith(FrameOf({0x1C, status})),
                         FailureEvents("Error", box, box + " Download process stop."), 1});
    }
    // Another answer to the open packet is refused like an unknown status.
    const std::string unknown = "Upgrade partition fail: Unknown response packet.";
    // These are an answer with the partition-table code 0x1A, a stream-write answer, and two bare
    // flags with no body between them.
    for (const Bytes& answer :
         {FrameOf({0x1A, 0x00}), FrameOf({0x08, 0x00, 0x00, 0x00, 0x00}), Bytes{0x7E, 0x7E}})
        cases.push_back({"open answered by another code", Pattern(1024), AnswerOpenWith(answer),
                         FailureEvents("Error", unknown, unknown + " Download process stop."), 1});
    // The first of two full chunks is answered wrongly. Its progress events (phase 0, overall 20)
    // come before the failure, and no second write follows.
    cases.push_back({"full chunk answered by another code", Pattern(2 * 1024),
                     AnswerStreamWriteWith(FrameOf({0x09, 0x00})),
                     With({"phase:0", "overall:20"}, FailureEvents("Vestrel", kStreamBox, kStreamStatus)),
                     2});
    // A 100-byte image is only a short chunk, which gives no progress events, so the failure
    // follows the start directly.
    cases.push_back({"short chunk answered by another code", Pattern(100),
                     AnswerStreamWriteWith(FrameOf({0x09, 0x00})),
                     FailureEvents("Vestrel", kStreamBox, kStreamStatus), 2});
    cases.push_back(
        {"close answered by another code", Pattern(10),
         [](const ReceivedFrame& frame, std::size_t) {
             // Every stream write is answered normally, and only the close packet gets the foreign
             // code 0x17.
             return frame.body[0] == 0x15 ? FrameOf({0x17}) : NormalAnswer(frame);
         },
         FailureEvents("Vestrel", "Closed packet response (0x16) error ",
                       "Upgrade partition fail: Closed packet response (0x16) error. Download process "
                       "stop."),
         3});
    return cases;
}

// A return value of 0 means failure. The events after the fixed start must match exactly, so no
// stray progress may follow a failure.
TEST_F(ImageUpload, ReportsEachFailureAndStopsTheExchange) {
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.what);
        m_page.ClearEvents();
        m_dir.Write("oemsblhd.mbn", {0x01});
        m_dir.Write("oemsbl.mbn", c.image);
        ProgrammerPeer programmer(m_pty, c.script);
        EXPECT_EQ(m_page.SendOemSbl(), 0);
        programmer.Stop();
        EXPECT_EQ(m_page.Events(), With({"status:Sending OEM second bootloader...", "phase:0"}, c.tail));
        EXPECT_EQ(programmer.Frames().size(), c.framesSent) << "no close packet after a failure";
    }
}

// The lines the upload writes into the run's log.
struct LogRecorder final : CRunObserver {
    void OnWaitBegins(RunWait, DWORD) override {}
    void OnWaitEnds(RunWait) override {}
    void OnRunEnds(bool) override {}
    void OnLogLine(std::string_view text) override { lines.emplace_back(text); }
    // Every line ends with "\n", so a test can search for a whole line by adding "\n" to what it
    // looks for.
    std::string All() const {
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
    std::vector<std::string> lines;
};

// Builds a stream-write answer (0x08) that echoes `offset` in little-endian order. For example,
// 1024 gives 0x08, 0x00, 0x04, 0x00, 0x00.
Bytes AnswerFor(std::uint32_t offset) {
    return FrameOf({0x08, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                    static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)});
}

// Each answer is matched to its packet by the offset it echoes, wherever it is found. Five full
// chunks and a short one (offsets 0, 1024 .. 5120); the programmer's answers follow a pattern.
TEST_F(ImageUpload, MatchesEachAnswerToItsPacketByOffset) {
    // An image of 5 * 1024 + 9 bytes gives six stream writes. The `expected` counts are checked
    // field by field below, and `unansweredLine` is null when no packet may be listed as
    // unanswered.
    struct Case {
        const char* what;
        // What the programmer sends for the packet of `chunk` (its normal answer is `answer`).
        std::function<Bytes(std::size_t chunk, const Bytes& answer)> onChunk;
        std::vector<std::uint32_t> afterClose; // offsets answered just before the close answer
        StreamAnswerCounts expected;
        const char* unansweredLine; // the log line naming the packets without an answer
    };
    const Case cases[] = {
        {"in order", [](std::size_t, const Bytes& a) { return a; }, {}, {6, 6, 0, 0, 0, 0}, nullptr},
        {"two missing",
         [](std::size_t chunk, const Bytes& a) { return chunk == 1 || chunk == 3 ? Bytes{} : a; },
         {},
         {6, 4, 0, 2, 0, 0},
         "oemsbl.mbn: no answer to the stream write packets at offsets 1024 (0x400), 3072 (0xC00)"},
        {"two late, after the close packet",
         [](std::size_t chunk, const Bytes& a) { return chunk == 1 || chunk == 3 ? Bytes{} : a; },
         {1024, 3072},
         {6, 4, 2, 0, 0, 0},
         nullptr},
        {"a duplicate where an answer is missing: as many answers as packets",
         [](std::size_t chunk, const Bytes& a) {
             if (chunk == 3)
                 return Bytes{};
             return chunk == 2 ? Concat({a, a}) : a;
         },
         {},
         {6, 5, 0, 1, 1, 0},
         "oemsbl.mbn: no answer to the stream write packets at offsets 3072 (0xC00)"},
        {"a late answer given twice",
         [](std::size_t chunk, const Bytes& a) { return chunk == 4 ? Bytes{} : a; },
         {4096, 4096},
         {6, 5, 1, 0, 1, 0},
         nullptr},
        {"wrong offsets: none of a packet, not on a chunk boundary, ahead of the stream, none at all",
         [](std::size_t chunk, const Bytes& a) {
             switch (chunk) {
             case 0:
                 return AnswerFor(0x78563412);
             case 1:
                 // The answer for chunk 0 echoes a number that is no packet's offset. Chunk 1's
                 // echoes 1025, which is off the chunk boundary. Chunk 2's echoes 5120, the offset
                 // of a packet not yet sent. Chunk 3's echoes only one offset byte. Each of the
                 // four counts as an unknown offset and leaves its packet unanswered.
                 return AnswerFor(1025);
             case 2:
                 return AnswerFor(5 * 1024);
             case 3:
                 return FrameOf({0x08, 0x00});
             default:
                 return a;
             }
         },
         {},
         {6, 2, 0, 4, 0, 4},
         "oemsbl.mbn: no answer to the stream write packets at offsets 0 (0x0), 1024 (0x400), 2048 (0x800), "
         "3072 (0xC00)"},
    };
    const Bytes image = Pattern(5 * 1024 + 9);
    for (const Case& c : cases) {
        // Each case runs twice. Only strict mode with a packet left unanswered is meant to fail
        // the upload.
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (strict ? ", strict" : ""));
            // A page of its own for each run: its run has counted and noted nothing yet.
            RecordingPage page(m_dir.PathW());
            // The new page takes over the open port, so it talks to the same pseudo-terminal as
            // the peer.
            page.m_port.TakeOver(m_page.m_port);
            page.m_run.SetStrictAnswers(strict);
            LogRecorder log;
            page.m_run.SetRunObserver(&log);
            m_dir.Write("oemsblhd.mbn", {0x01});
            m_dir.Write("oemsbl.mbn", image);
            ProgrammerPeer programmer(m_pty, [&](const ReceivedFrame& frame, std::size_t) {
                if (frame.body[0] == 0x07)
                    return c.onChunk((frame.body[1] | (frame.body[2] << 8)) / 1024, NormalAnswer(frame));
                if (frame.body[0] == 0x15) {
                    // The late answers named in `afterClose` come straight before the close answer
                    // 0x16, in the order listed.
                    Bytes late;
                    for (const std::uint32_t offset : c.afterClose)
                        late = Concat({late, AnswerFor(offset)});
                    return Concat({late, FrameOf({0x16})});
                }
                return NormalAnswer(frame);
            });
            const int result = page.SendOemSbl();
            programmer.Stop();
            // The observer is taken off the run before `log` goes out of scope at the end of this
            // pass.
            page.m_run.SetRunObserver(nullptr);

            // Every chunk is sent whatever the answers are; a missing or wrong answer never stops
            // the stream.
            EXPECT_EQ(RebuildImage(programmer.Frames()), image) << "every chunk is sent";
            const StreamAnswerCounts got = page.m_run.StreamAnswers();
            EXPECT_EQ(got.packets, c.expected.packets);
            EXPECT_EQ(got.inOrder, c.expected.inOrder);
            EXPECT_EQ(got.late, c.expected.late);
            EXPECT_EQ(got.unanswered, c.expected.unanswered);
            EXPECT_EQ(got.duplicates, c.expected.duplicates);
            EXPECT_EQ(got.unknownOffset, c.expected.unknownOffset);
            const std::string text = log.All();
            EXPECT_NE(text.find("oemsbl.mbn: " + StreamAnswerSummary(c.expected)), std::string::npos) << text;
            if (c.unansweredLine != nullptr)
                EXPECT_NE(text.find(std::string(c.unansweredLine) + "\n"), std::string::npos) << text;
            else
                EXPECT_EQ(text.find("no answer"), std::string::npos) << text;

            // Success is expected when every packet got its answer, and in non-strict mode
            // whatever the answers.
            if (c.expected.unanswered == 0 || !strict) {
                EXPECT_NE(result, 0);
                EXPECT_EQ(page.PhasePositions().back(), 100);
                EXPECT_FALSE(page.m_run.FailureNoted());
                continue;
            }
            EXPECT_EQ(result, 0);
            // The box reports how many of the six packets were acknowledged, using `Answered()` of
            // the expected counts.
            const std::string box = "Upgrade partition fail: only " + std::to_string(c.expected.Answered()) +
                                    " of 6 stream write packets acknowledged.";
            const auto events = page.Events();
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
                      FailureEvents("Vestrel", box, box + " Download process stop."));
            // In strict mode, packets left unanswered are noted as a refusal by the handset.
            EXPECT_EQ(page.m_run.NotedFailure(), RunOutcome::RefusedByHandset);
        }
    }
}

TEST(StreamWriteAnswer, EchoedOffsetIsReadThroughEscapes) {
    std::uint32_t offset = 0;
    // 0x007D7E00: the middle bytes escaped on the wire.
    const Bytes escaped = {0x7E, 0x08, 0x00, 0x7D, 0x5E, 0x7D, 0x5D, 0x00, 0x12, 0x34, 0x7E};
    ASSERT_TRUE(streaming::EchoedOffset(escaped.data(), escaped.size(), offset));
    EXPECT_EQ(offset, 0x007D7E00u);
    // Frames that end before four offset bytes echo none.
    for (const Bytes& shortFrame : {Bytes{0x7E, 0x08, 0x7E}, Bytes{0x7E, 0x08, 0x00, 0x00, 0x00, 0x7E},
                                    Bytes{0x7E, 0x08, 0x00, 0x00, 0x00, 0x7D, 0x7E}, Bytes{0x7E, 0x08, 0x00}})
        EXPECT_FALSE(streaming::EchoedOffset(shortFrame.data(), shortFrame.size(), offset));
}

TEST_F(ImageUpload, MissingOrUnreadableFiles) {
    const std::string cantOpen = "Upgrade partition fail: Can't open header file.";
    struct FileCase {
        const char* what;
        bool header;
        bool image;
        bool headerUnreadable;
        std::vector<std::string> tail;
        std::size_t framesSent;
        // A missing header or image is noted as a bad image set, and an unreadable header as
        // another failure.
        RunOutcome outcome; // a missing file is the image set's fault, one failing midway is not
    };
    const FileCase cases[] = {
        {"header missing", false, true, false,
         FailureEvents("Vestrel", cantOpen, cantOpen + " Download process stop."), 0,
         RunOutcome::BadImageSet},
        // The image is missing only after the programmer has opened it: the same texts.
        {"image missing", true, false, false,
         FailureEvents("Vestrel", cantOpen, cantOpen + " Download process stop."), 1,
         RunOutcome::BadImageSet},
        {"header unreadable", false, true, true,
         FailureEvents("Vestrel", "Upgrade partition fail: Can't read header file.",
                       "Upgrade partition fail: Can't read header file. Download process stop."),
         0, RunOutcome::OtherFailure},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory and page for each case, so files written by an earlier case are never
        // seen.
        TempDir dir;
        RecordingPage page(dir.PathW());
        page.m_port.TakeOver(m_page.m_port);
        if (c.header)
            dir.Write("oemsblhd.mbn", {0x01});
        // Opens, then fails its first read (the test process's own memory at address 0).
        if (c.headerUnreadable)
            std::filesystem::create_symlink("/proc/self/mem", dir.Path() / "oemsblhd.mbn");
        if (c.image)
            dir.Write("oemsbl.mbn", Pattern(10));
        // With no header, nothing is sent. With no image, the open frame has already gone out, so
        // one frame is counted.
        ProgrammerPeer programmer(m_pty, Normal());
        EXPECT_EQ(page.SendOemSbl(), 0);
        programmer.Stop();
        EXPECT_EQ(page.Events(), With({"status:Sending OEM second bootloader...", "phase:0"}, c.tail));
        EXPECT_EQ(programmer.Frames().size(), c.framesSent);
        EXPECT_EQ(page.m_run.NotedFailure(), c.outcome);
    }
}

TEST_F(ImageUpload, ImageThatShrinksWhileStreamingStopsWithoutAShortChunk) {
    // The file loses its tail once streaming has begun: every packet that goes out is whole, and
    // the upload stops with a clear message instead of sending what is left as if complete.
    const std::size_t length = 1024 * 1024;
    const auto imagePath = m_dir.Path() / "oemsbl.mbn";
    m_dir.Write("oemsblhd.mbn", {0x01});
    m_dir.Write("oemsbl.mbn", Pattern(length));
    ProgrammerPeer programmer(m_pty, [&](const ReceivedFrame& frame, std::size_t) {
        // This is true for the write at offset 0. Shrinking the file to 1500 bytes leaves one full
        // chunk and 476 bytes more, so a later full-chunk read comes up short.
        if (frame.body[0] == 0x07 && frame.body[1] == 0 && frame.body[2] == 0)
            std::filesystem::resize_file(imagePath, 1500);
        return NormalAnswer(frame);
    });
    EXPECT_EQ(m_page.SendOemSbl(), 0);
    programmer.Stop();
    const auto events = m_page.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
              FailureEvents("Vestrel", "Upgrade partition fail: Can't read image file.",
                            "Upgrade partition fail: Can't read image file. Download process stop."));
    for (const auto& frame : programmer.Frames()) {
        EXPECT_TRUE(frame.fcsOk);
        if (frame.body[0] == 0x07) {
            // A body is the command, four offset bytes and 1024 data bytes; nothing shorter may go
            // out.
            EXPECT_EQ(frame.body.size(), 5u + 1024u);
        }
        // After the read failure the exchange stops, so no close packet (0x15) goes out.
        EXPECT_NE(frame.body[0], 0x15) << "no close packet after a failure";
    }
}

TEST_F(ImageUpload, HeaderThatDoesNotFitIsRefusedBeforeSending) {
    // The open frame must fit the packet buffer; find the largest header that does.
    Bytes header(streaming::kPacketBufferSize - 6, 0x55);
    ASSERT_EQ(FrameOf(Concat({{0x1B, 0x04}, header})).size(), streaming::kPacketBufferSize);
    m_dir.Write("oemsbl.mbn", {});
    {
        m_dir.Write("oemsblhd.mbn", header);
        ProgrammerPeer programmer(m_pty, Normal());
        EXPECT_NE(m_page.SendOemSbl(), 0);
        programmer.Stop();
        ASSERT_FALSE(programmer.Frames().empty());
        EXPECT_EQ(programmer.Frames()[0].body, Concat({{0x1B, 0x04}, header}));
    }
    // One more byte makes the frame one byte larger than the buffer. It must be refused before
    // anything is written to the port.
    header.push_back(0x55);
    m_dir.Write("oemsblhd.mbn", header);
    m_page.ClearEvents();
    ProgrammerPeer programmer(m_pty, Normal());
    EXPECT_EQ(m_page.SendOemSbl(), 0);
    programmer.Stop();
    EXPECT_TRUE(programmer.Raw().empty());
    EXPECT_EQ(m_page.Events(),
              With({"status:Sending OEM second bootloader...", "phase:0"},
                   FailureEvents("Vestrel", "Upgrade partition fail: Header file too large.",
                                 "Upgrade partition fail: Header file too large. Download process "
                                 "stop.")));
}

TEST_F(ImageUpload, ImageBeyondTheOffsetRangeIsRefused) {
    // Offsets have 32 bits; a larger file would wrap them and overwrite the image's start.
    m_dir.Write("oemsblhd.mbn", {0x01});
    m_dir.Write("oemsbl.mbn", {});
    // `resize_file` makes a file of 2^32 + 1 bytes without writing data. Only the open frame goes
    // out before the size is refused.
    std::filesystem::resize_file(m_dir.Path() / "oemsbl.mbn", (std::uint64_t{1} << 32) + 1);
    ProgrammerPeer programmer(m_pty, Normal());
    EXPECT_EQ(m_page.SendOemSbl(), 0);
    programmer.Stop();
    EXPECT_EQ(programmer.Frames().size(), 1u);
    EXPECT_EQ(m_page.Messages().back().text, L"Upgrade partition fail: Image file too large.");
}

// The frame builder on its own: offset bytes are escaped like data, and the worst case fits.
TEST(StreamWriteFrame, EscapesOffsetBytesAndHoldsTheWorstCase) {
    TempDir dir;
    dir.Write("chunk", Bytes(1024, 0x7E));
    struct OffsetCase {
        std::uint32_t offset;
        Bytes onWire; // command and offset as sent
    };
    // In each offset, the bytes 0x7E and 0x7D are escaped on the wire just as data bytes are. The
    // data, 1024 bytes of 0x7E, doubles in size when escaped, which makes the largest frame a
    // chunk can give.
    const OffsetCase offsets[] = {
        {0x00000400, {0x7E, 0x07, 0x00, 0x04, 0x00, 0x00}},
        {0x007E0000, {0x7E, 0x07, 0x00, 0x00, 0x7D, 0x5E, 0x00}}, // chunk 8064
        {0x7D000000, {0x7E, 0x07, 0x00, 0x00, 0x00, 0x7D, 0x5D}},
    };
    BYTE buffer[streaming::kPacketBufferSize];
    for (const OffsetCase& c : offsets) {
        // A new `CFile` for each case, so no case depends on where the last read left the file.
        CFile file;
        ASSERT_TRUE(file.Open((dir.PathW() + L"/chunk").c_str(), CFile::modeRead));
        std::size_t length = 0;
        ASSERT_EQ(streaming::FrameStreamWrite(file, c.offset, 1024, buffer, sizeof buffer, length),
                  streaming::FrameResult::Ok);
        ASSERT_GT(length, c.onWire.size());
        EXPECT_EQ(Bytes(buffer, buffer + c.onWire.size()), c.onWire);
        Bytes body{0x07, static_cast<std::uint8_t>(c.offset), static_cast<std::uint8_t>(c.offset >> 8),
                   static_cast<std::uint8_t>(c.offset >> 16), static_cast<std::uint8_t>(c.offset >> 24)};
        EXPECT_EQ(Bytes(buffer, buffer + length), FrameOf(Concat({body, Bytes(1024, 0x7E)})));
    }
}

} // namespace
