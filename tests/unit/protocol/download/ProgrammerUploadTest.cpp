#include "pages/DownloadPage.h"
#include "protocol/hdlc/FixedPackets.h"
#include "protocol/hdlc/Hdlc.h"
#include "run/RunOutcome.h"

#include "HexText.h"
#include "support/Bytes.h"
#include "support/PtyPeer.h"
#include "support/RecordingPage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Given the number of a write packet (from 0), the handset's answer to it.
using WriteAnswer = std::function<Bytes(std::size_t)>;

Bytes Acknowledge(std::size_t) {
    return Bytes(kWriteAckFrame, kWriteAckFrame + sizeof kWriteAckFrame);
}

// The handset side: collects every frame the phase sends (raw, flags included), answers each
// write packet (with the acknowledgement unless told otherwise) and answers the go packet with
// `goResponse`.
class ScriptedHandset {
public:
    ScriptedHandset(PtyPeer& peer, Bytes goResponse, std::chrono::milliseconds firstAckDelay = 0ms,
                    WriteAnswer writeAnswer = Acknowledge)
        : m_peer(peer), m_goResponse(std::move(goResponse)), m_firstAckDelay(firstAckDelay),
          m_writeAnswer(std::move(writeAnswer)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedHandset() { Stop(); }
    // Called once the phase has returned: everything it sent is already in the pseudo-terminal,
    // so the peer stops at the first quiet moment after reading it.
    std::vector<Bytes> Frames() {
        Stop();
        return m_frames;
    }

private:
    void Run() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        Bytes frame;
        bool inFrame = false;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_peer.MasterFd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                if (m_stop)
                    return;
                continue;
            }
            std::uint8_t buf[4096];
            const ssize_t n = read(m_peer.MasterFd(), buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t b = buf[i];
                if (!inFrame) {
                    if (b == 0x7E) {
                        frame = {b};
                        inFrame = true;
                    }
                    continue;
                }
                frame.push_back(b);
                if (b != 0x7E)
                    continue;
                inFrame = false;
                m_frames.push_back(frame);
                if (frame.size() > 1 && frame[1] == 0x0F) {
                    if (m_frames.size() == 1)
                        std::this_thread::sleep_for(m_firstAckDelay);
                    m_peer.Send(m_writeAnswer(m_writes++));
                } else if (frame.size() > 1 && frame[1] == 0x05)
                    m_peer.Send(m_goResponse);
            }
        }
    }

    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    PtyPeer& m_peer;
    Bytes m_goResponse;
    std::chrono::milliseconds m_firstAckDelay;
    WriteAnswer m_writeAnswer;
    std::size_t m_writes = 0;
    std::vector<Bytes> m_frames;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Undoes the framing and checks the FCS; nothing for a frame that is not well formed.
std::optional<Bytes> DecodeFrame(const Bytes& raw) {
    if (raw.size() < 4 || raw.front() != 0x7E || raw.back() != 0x7E)
        return std::nullopt;
    Bytes inner;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        std::uint8_t b = raw[i];
        if (b == 0x7E)
            return std::nullopt;
        if (b == 0x7D) {
            if (i + 2 >= raw.size() || (raw[i + 1] != 0x5E && raw[i + 1] != 0x5D))
                return std::nullopt;
            b = static_cast<std::uint8_t>(raw[++i] ^ 0x20);
        }
        inner.push_back(b);
    }
    std::uint16_t reg = 0xFFFF;
    for (std::uint8_t b : inner)
        reg = Crc16Update(reg, b);
    if (inner.size() < 3 || reg != 0xF0B8)
        return std::nullopt;
    inner.resize(inner.size() - 2);
    return inner;
}

struct WritePacket {
    std::uint32_t address;
    std::uint16_t length;
    Bytes data;
};

WritePacket ParseWrite(const Bytes& body) {
    WritePacket w{};
    EXPECT_GE(body.size(), 7u);
    if (body.size() < 7)
        return w;
    EXPECT_EQ(body[0], 0x0F);
    w.address = (std::uint32_t{body[1]} << 24) | (std::uint32_t{body[2]} << 16) |
                (std::uint32_t{body[3]} << 8) | body[4];
    w.length = static_cast<std::uint16_t>((body[5] << 8) | body[6]);
    w.data.assign(body.begin() + 7, body.end());
    return w;
}

const Bytes kGoFrame(kGoPacket, kGoPacket + sizeof kGoPacket);
const Bytes kCmd0CFrame(kCmd0CPacket, kCmd0CPacket + sizeof kCmd0CPacket);

struct UploadRun {
    int result = -1;
    std::vector<Bytes> frames;
    std::vector<std::string> events;
    std::vector<int> phase;
    std::vector<int> overall;
    Bytes receiveBuffer;
    DWORD receiveCount = 0;
    RunOutcome outcome = RunOutcome::Success; // the first failure the run noted
};

// Runs the phase on a page whose port is the slave side of a pseudo-terminal.
UploadRun RunUpload(const std::optional<std::string>& hexText,
                    Bytes goResponse = {0x7E, 0x02, 0x6A, 0xD3, 0x7E},
                    std::chrono::milliseconds firstAckDelay = 0ms, WriteAnswer writeAnswer = Acknowledge) {
    TempDir dir;
    if (hexText)
        dir.WriteText("NPRG7200.hex", *hexText);
    PtyPeer peer;
    RecordingPage page(dir.PathW());
    EXPECT_TRUE(page.m_port.Open(peer.SlavePathW().c_str()));
    EXPECT_TRUE(page.m_port.ConfigureState());
    EXPECT_TRUE(page.m_port.ConfigureTimeouts());
    page.m_receiveCount = 77;
    std::memset(page.m_receiveBuffer, 0xEE, sizeof page.m_receiveBuffer);

    UploadRun run;
    {
        ScriptedHandset handset(peer, std::move(goResponse), firstAckDelay, std::move(writeAnswer));
        run.result = page.SwitchToDownloadMode();
        run.frames = handset.Frames();
    }
    page.m_port.Close();
    run.events = page.Events();
    run.phase = page.PhasePositions();
    run.overall = page.OverallPositions();
    run.receiveBuffer.assign(page.m_receiveBuffer, page.m_receiveBuffer + sizeof page.m_receiveBuffer);
    run.receiveCount = page.m_receiveCount;
    run.outcome = page.m_run.NotedFailure();
    return run;
}

// The image travels in 1017-byte write packets from 0x00A00000, then the go and 0x0C packets.
TEST(SwitchToDownloadMode, SendsImageInWritePacketsThenGo) {
    struct Case {
        const char* name;
        Bytes image;
        std::vector<std::uint16_t> lengths;
    };
    const Case cases[] = {
        {"2500 bytes", TestImage(2500), {1017, 1017, 466}},
        {"1017 bytes", TestImage(1017), {1017}},
        {"1018 bytes", TestImage(1018), {1017, 1}},
        {"500 bytes", TestImage(500), {500}},
        {"empty", {}, {}},
        // Every byte escaped: frames of over 2000 bytes, the longest a write packet can give.
        {"all flags", Bytes(2034, 0x7E), {1017, 1017}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& image = c.image;
        const UploadRun run = RunUpload(HexFileFor(image));
        ASSERT_EQ(run.result, 1);
        ASSERT_EQ(run.frames.size(), c.lengths.size() + 2);

        Bytes sent;
        for (std::size_t k = 0; k < c.lengths.size(); ++k) {
            SCOPED_TRACE(k);
            const auto body = DecodeFrame(run.frames[k]);
            ASSERT_TRUE(body.has_value());
            const WritePacket w = ParseWrite(*body);
            EXPECT_EQ(w.address, 0x00A00000u + 1017u * k);
            EXPECT_EQ(w.length, c.lengths[k]);
            EXPECT_EQ(w.data.size(), c.lengths[k]);
            sent.insert(sent.end(), w.data.begin(), w.data.end());
        }
        EXPECT_EQ(sent, image);
        EXPECT_EQ(run.frames[c.lengths.size()], kGoFrame);
        EXPECT_EQ(run.frames[c.lengths.size() + 1], kCmd0CFrame);

        // The go response lands in the receive buffer; the receive count is not touched.
        EXPECT_EQ(Bytes(run.receiveBuffer.begin(), run.receiveBuffer.begin() + 6),
                  (Bytes{0x7E, 0x02, 0x6A, 0xD3, 0x7E, 0xEE}));
        EXPECT_EQ(run.receiveCount, 77u);
        EXPECT_EQ(run.events.front(), "status:Switching to download mode...");
        EXPECT_EQ(run.phase.front(), 0);
        EXPECT_EQ(run.phase.back(), 100);
    }
}

// 166 chunks: chunk 96's address 00 A1 7D 60 and chunk 165's address 00 A2 8F 7D need escapes, and
// the last chunk of 126 bytes has the length 00 7E. Checked on the raw bytes as they went out.
TEST(SwitchToDownloadMode, EscapesAddressAndLengthFields) {
    const Bytes image = TestImage(165 * 1017 + 126);
    const UploadRun run = RunUpload(HexFileFor(image));
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.frames.size(), 166u + 2);

    auto head = [&](std::size_t k, std::size_t n) {
        return Bytes(run.frames[k].begin(), run.frames[k].begin() + static_cast<std::ptrdiff_t>(n));
    };
    EXPECT_EQ(head(96, 9), (Bytes{0x7E, 0x0F, 0x00, 0xA1, 0x7D, 0x5D, 0x60, 0x03, 0xF9}));
    EXPECT_EQ(head(165, 11),
              (Bytes{0x7E, 0x0F, 0x00, 0xA2, 0x8F, 0x7D, 0x5D, 0x00, 0x7D, 0x5E, image[165 * 1017]}));

    Bytes sent;
    for (std::size_t k = 0; k < 166; ++k) {
        const auto body = DecodeFrame(run.frames[k]);
        ASSERT_TRUE(body.has_value()) << k;
        const WritePacket w = ParseWrite(*body);
        ASSERT_EQ(w.address, 0x00A00000u + 1017u * k);
        ASSERT_EQ(w.length, w.data.size());
        sent.insert(sent.end(), w.data.begin(), w.data.end());
    }
    EXPECT_EQ(sent, image);
}

// The phase bar climbs once per new percent and ends at 100; the overall bar moves from 1 to 8,
// each step right after the phase position where (p * 9) / 100 first reaches it.
TEST(SwitchToDownloadMode, PhaseAndOverallBarSequence) {
    const UploadRun run = RunUpload(HexFileFor(TestImage(2500)));
    ASSERT_EQ(run.result, 1);

    std::vector<int> expectedPhase;
    for (int p = 0; p <= 99; ++p)
        expectedPhase.push_back(p);
    expectedPhase.push_back(100);
    EXPECT_EQ(run.phase, expectedPhase);
    EXPECT_EQ(run.overall, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    const std::pair<int, int> overallAfterPhase[] = {{1, 12}, {2, 23}, {3, 34}, {4, 45},
                                                     {5, 56}, {6, 67}, {7, 78}, {8, 89}};
    for (auto [overall, phase] : overallAfterPhase) {
        const auto at = std::find(run.events.begin(), run.events.end(), "overall:" + std::to_string(overall));
        ASSERT_NE(at, run.events.end());
        ASSERT_NE(at, run.events.begin());
        EXPECT_EQ(*(at - 1), "phase:" + std::to_string(phase));
    }
    EXPECT_EQ(run.events.back(), "phase:100");
    for (const std::string& e : run.events)
        EXPECT_EQ(e.rfind("status:", 0) == 0, e == "status:Switching to download mode...") << e;
}

TEST(SwitchToDownloadMode, GoResponseFirstByteStoredWhateverItIs) {
    const UploadRun run = RunUpload(HexFileFor(TestImage(10)), {0x13, 0x05, 0x7E, 0x99});
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(Bytes(run.receiveBuffer.begin(), run.receiveBuffer.begin() + 4),
              (Bytes{0x13, 0x05, 0x7E, 0xEE}));
    EXPECT_EQ(run.receiveCount, 77u);
}

// A handset that takes its time: many empty reads (each the port's time-out) are no failure.
TEST(SwitchToDownloadMode, WaitsForASlowAcknowledgement) {
    const Bytes image = TestImage(1500);
    const UploadRun run = RunUpload(HexFileFor(image), {0x7E, 0x02, 0x6A, 0xD3, 0x7E}, 1500ms);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.frames.size(), 4u);
}

TEST(SwitchToDownloadMode, MissingProgrammerFileFails) {
    const UploadRun run = RunUpload(std::nullopt);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.events, (std::vector<std::string>{
                              "status:Switching to download mode...", "phase:0",
                              "box:Vestrel:16:Switch to Upgrade Mode error: open file fail",
                              "status:Switch to Upgrade Mode error: open file fail. Download process stop"}));
}

// Without a device every read returns at once; the wait for an acknowledgement would spin for
// ever, so the phase stops with a message instead.
TEST(SwitchToDownloadMode, PortWithoutDeviceStopsInsteadOfSpinning) {
    TempDir dir;
    dir.WriteText("NPRG7200.hex", HexFileFor(TestImage(100)));
    RecordingPage page(dir.PathW());
    EXPECT_EQ(page.SwitchToDownloadMode(), 0);
    const auto events = page.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "box:Vestrel:16:Switch to Upgrade Mode error: port is not open.");
    EXPECT_EQ(events.back(), "status:Switch to Upgrade Mode error: port is not open. Download process stop");
}

// A handset that goes away (cable pulled) makes every read fail at once; the unlimited wait for
// an acknowledgement would spin, so the phase stops with a message.
TEST(SwitchToDownloadMode, DeviceLostWhileWaitingStops) {
    TempDir dir;
    dir.WriteText("NPRG7200.hex", HexFileFor(TestImage(3000)));
    auto peer = std::make_unique<PtyPeer>();
    RecordingPage page(dir.PathW());
    ASSERT_TRUE(page.m_port.Open(peer->SlavePathW().c_str()));
    ASSERT_TRUE(page.m_port.ConfigureState());
    ASSERT_TRUE(page.m_port.ConfigureTimeouts());

    // Hang up once the first write packet is complete.
    std::thread handset([&peer] {
        const Bytes first = peer->ReceiveUntil({0x7E}, 10s);
        if (first.size() == 1)
            peer->ReceiveUntil({0x7E}, 10s);
        peer.reset();
    });
    const int result = page.SwitchToDownloadMode();
    handset.join();
    page.m_port.Close();

    EXPECT_EQ(result, 0);
    const auto events = page.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "box:Vestrel:16:Switch to Upgrade Mode error: read port fail.");
    EXPECT_EQ(events.back(), "status:Switch to Upgrade Mode error: read port fail. Download process stop");
}

// Any answer to a write packet but the acknowledgement itself stops the upload there: the go
// packet would start a programmer that is only partly in the handset's memory.
TEST(SwitchToDownloadMode, AnythingButTheAcknowledgementStopsBeforeGo) {
    struct Case {
        const char* name;
        Bytes answer;
    };
    const Case cases[] = {
        {"negative answer", {0x7E, 0x03, 0x00, 0x01, 0x7E}},
        {"acknowledgement with a wrong FCS", {0x7E, 0x02, 0x6A, 0xD4, 0x7E}},
        {"acknowledgement cut short", {0x7E, 0x02, 0x7E}},
        {"acknowledgement with a byte too many", {0x7E, 0x02, 0x6A, 0x00, 0xD3, 0x7E}},
    };
    const std::string text = "Switch to Upgrade Mode error: write packet 2 not acknowledged.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes answer = c.answer;
        const UploadRun run = RunUpload(HexFileFor(TestImage(2500)), Bytes{}, 0ms, [&answer](std::size_t n) {
            return n == 1 ? answer : Acknowledge(n);
        });
        EXPECT_EQ(run.result, 0);
        // Two write packets and nothing after them: no third packet, no go, no 0x0C.
        ASSERT_EQ(run.frames.size(), 2u);
        for (const Bytes& frame : run.frames)
            EXPECT_EQ(frame[1], 0x0F);
        ASSERT_GE(run.events.size(), 2u);
        EXPECT_EQ(run.events[run.events.size() - 2], "box:Vestrel:16:" + text);
        EXPECT_EQ(run.events.back(), "status:" + text + " Download process stop");
        EXPECT_EQ(run.outcome, RunOutcome::RefusedByHandset);
    }
}

// A handset found elsewhere than where the upload begins, from its answer to the first write
// packet alone: nothing more goes to it (no second write, no go), the box and status are those
// of a write that was not acknowledged, and the outcome names the state.
Bytes KitlAnnouncement(std::uint8_t fill) {
    Bytes data(36, fill);
    unsigned dataSum = 0;
    for (std::uint8_t b : data)
        dataSum += b;
    Bytes frame = {0x6B, 0x49, 0x54, 0x4C, 0xBB, 0x00, 36, 0x00, static_cast<std::uint8_t>(dataSum)};
    unsigned headerSum = 0;
    for (std::uint8_t b : frame)
        headerSum += b;
    frame.push_back(static_cast<std::uint8_t>(headerSum));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

// An HDLC frame built here with its own CRC: flags, body, FCS low byte first (no byte to escape).
Bytes HdlcAnswer(const Bytes& body) {
    std::uint16_t reg = 0xFFFF;
    for (std::uint8_t b : body)
        reg = Crc16Update(reg, b);
    reg = static_cast<std::uint16_t>(~reg);
    Bytes frame = {0x7E};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(static_cast<std::uint8_t>(reg));
    frame.push_back(static_cast<std::uint8_t>(reg >> 8));
    frame.push_back(0x7E);
    return frame;
}

TEST(SwitchToDownloadMode, NamesAHandsetThatIsInAnotherStateFromItsAnswerAlone) {
    const Bytes announcement = KitlAnnouncement(0x11);
    const Bytes twoAnnouncements = [&] {
        Bytes b = KitlAnnouncement(0x11);
        b.insert(b.end(), announcement.begin(), announcement.end());
        return b;
    }();
    struct Case {
        const char* name;
        std::size_t answeredWrite; // the write packet (from 0) that gets `answer`; the others the ack
        Bytes answer;
        RunOutcome outcome;
        std::size_t framesSent;
    };
    const Case cases[] = {
        {"kITL announcements instead of an answer", 0, twoAnnouncements, RunOutcome::AwaitsFlashImage, 1},
        {"an announcement holding 0x7E bytes", 0, KitlAnnouncement(0x7E), RunOutcome::AwaitsFlashImage, 1},
        {"the programmer's error answer", 0, HdlcAnswer({0x0E, 0x00}), RunOutcome::ProgrammerRunning, 1},
        {"a programmer's stream-write answer", 0, HdlcAnswer({0x08, 0, 0, 0, 0}),
         RunOutcome::ProgrammerRunning, 1},
        // After an acknowledged write the boot loader is known to be there: any wrong answer
        // later is a refusal, whatever it looks like.
        {"the programmer's code after an acknowledged write", 1, HdlcAnswer({0x0E, 0x00}),
         RunOutcome::RefusedByHandset, 2},
        {"the boot loader's negative answer", 0, HdlcAnswer({0x03, 0x00, 0x01}), RunOutcome::RefusedByHandset,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes answer = c.answer;
        const std::size_t at = c.answeredWrite;
        const auto start = std::chrono::steady_clock::now();
        const UploadRun run = RunUpload(HexFileFor(TestImage(2500)), Bytes{}, 0ms,
                                        [&](std::size_t n) { return n == at ? answer : Acknowledge(n); });
        // Promptly: no wait for a time-out, let alone the silence limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.outcome, c.outcome);
        ASSERT_EQ(run.frames.size(), c.framesSent);
        for (const Bytes& frame : run.frames)
            EXPECT_EQ(frame[1], 0x0F);
        const std::string text = "Switch to Upgrade Mode error: write packet " +
                                 std::to_string(c.framesSent) + " not acknowledged.";
        ASSERT_GE(run.events.size(), 2u);
        EXPECT_EQ(run.events[run.events.size() - 2], "box:Vestrel:16:" + text);
        EXPECT_EQ(run.events.back(), "status:" + text + " Download process stop");
    }
}

} // namespace
