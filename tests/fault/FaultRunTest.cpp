// Whole flashing runs against handset-sim with things going wrong on the way: the handset
// pulled out in the middle of each transfer, answers spoiled on the line, a handset that stops
// answering, one that never comes back after its reboot. Each run must end as the user expects:
// a stop with a clear message, or a wait that Cancel ends within its two seconds; afterwards the
// port is closed, the worker has ended and no terminal is left open.
#include "SimHandset.h"

#include "diag/Session.h"
#include "link/SerialCom.h"
#include "platform/posix/os/DeviceHolders.h"
#include "protocol/kitl/KitlLink.h"
#include "run/RunOutcome.h"
#include "support/ImageSetFiles.h"
#include "support/RecordingPage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Small images that still take a while on the wire (so an unplug lands mid-transfer) and cross
// the chunk boundaries: 20 write packets, full chunks plus a short one, 40 kITL pieces.
const std::vector<std::string> kImageOptions = {"--programmer-size", "20340", "--oemsbl-size",   "2100",
                                                "--amss-size",       "20481", "--appsboot-size", "700",
                                                "--flash-size",      "60641"};

// The download page with the sequence's pauses shortened, a hook on every phase-bar move (the
// moment to pull the cable) and no wizard sheet to offer Finish to.
class FaultPage : public RecordingPage {
public:
    using RecordingPage::RecordingPage;

    std::function<void(const std::wstring& status, int pos)> onPhaseProgress;
    DWORD pauseDivisor = 50;
    std::atomic<bool> finishOffered{false};

    void SetPhaseProgress(int pos) override {
        RecordingPage::SetPhaseProgress(pos);
        if (onPhaseProgress)
            onPhaseProgress(Status(), pos);
    }
    // Sleep, not a busy wait: Cancel must be able to stop the worker in it.
    void Pause(DWORD milliseconds) override { Sleep(milliseconds / pauseDivisor); }
    void OfferFinish() override { finishOffered = true; }
};

class FaultRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fault::MakeImages(dir.Path() / "images", kImageOptions));
        terminalsBefore = fault::OpenTerminals();
        page = std::make_unique<FaultPage>((dir.Path() / "images").wstring());
        page->m_run.SetDeviceName(vestrel::DeviceNameForTtyPath(Link()));
        page->BindPort();
    }

    void TearDown() override {
        if (page && page->m_worker != nullptr)
            page->OnCancel(); // never leave a worker behind, whatever failed above
    }

    std::string Link() const { return (dir.Path() / "wceusbsh001").string(); }

    void StartSim(const std::vector<std::string>& options) {
        sim = std::make_unique<fault::SimHandset>(Link(), dir.Path() / "images", dir.Path() / "verdict.json",
                                                  options);
        ASSERT_TRUE(sim->Ready()) << "handset-sim did not come up";
    }

    // What the welcome page does on Next, then what the download page does on creation.
    void StartRun() {
        ASSERT_TRUE(page->m_port.Open(page->m_run.DeviceName().c_str()));
        ASSERT_TRUE(page->m_port.ConfigureState());
        ASSERT_TRUE(page->m_port.ConfigureTimeouts());
        page->m_worker = AfxBeginThread(FlashingSequence, page.get());
        ASSERT_NE(page->m_worker, nullptr);
    }

    bool WorkerEnded(std::chrono::milliseconds limit) {
        return page->m_worker->Wait(static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }

    bool WaitForStatus(const std::wstring& status, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (page->Status() != status) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The user's Cancel after the run has ended by itself: nothing to wait for.
    void CancelAfterTheEnd() {
        const auto start = Clock::now();
        page->OnCancel();
        EXPECT_LT(Clock::now() - start, 1s) << "Cancel waited for a worker that had ended";
    }

    void ExpectNothingLeft() {
        EXPECT_EQ(page->m_worker, nullptr);
        EXPECT_FALSE(page->m_port.IsOpen()) << "port left open";
        EXPECT_FALSE(page->m_kitl.Attached()) << "kITL device left open";
        EXPECT_EQ(fault::OpenTerminals(), terminalsBefore) << "a terminal is still open";
    }

    // A failure as the page shows it: one box with that text, then the status line, both bars
    // back to 0.
    void ExpectStop(const std::string& box, const std::wstring& status) {
        const auto messages = page->Messages();
        ASSERT_FALSE(messages.empty()) << "no message box";
        EXPECT_EQ(Narrow(messages.front().text), box);
        EXPECT_EQ(page->Status(), status);
        EXPECT_EQ(page->PercentLabel(), L"0%");
        ASSERT_FALSE(page->PhasePositions().empty());
        EXPECT_EQ(page->PhasePositions().back(), 0);
        EXPECT_EQ(page->OverallPositions().back(), 0);
        EXPECT_FALSE(page->finishOffered);
    }

    void ExpectFlashedByteForByte() {
        EXPECT_TRUE(page->finishOffered);
        EXPECT_EQ(page->PercentLabel(), L"100%");
        const std::optional<int> simExit = sim->WaitExit(20s);
        EXPECT_EQ(simExit, std::optional<int>(0)) << sim->VerdictText();
    }

    TempDir dir;
    std::vector<std::string> terminalsBefore;
    std::unique_ptr<FaultPage> page;
    std::unique_ptr<fault::SimHandset> sim;
};

TEST_F(FaultRun, ControlRunFlashesByteForByte) {
    StartSim({});
    StartRun();
    ASSERT_TRUE(WorkerEnded(120s));
    EXPECT_EQ(page->m_worker->ExitCode(), 1u);
    EXPECT_TRUE(page->Messages().size() == 1 &&
                Narrow(page->Messages()[0].text) ==
                    "Upgrade completed, download successful, please reboot your device.");
    ExpectFlashedByteForByte();
    CancelAfterTheEnd();
    ExpectNothingLeft();
}

// ---- The technician's trace and log of a run ----

// A trace line's text after its time of day ("12:00:01.234 "), or "" for a line without one.
std::string AfterTimeOfDay(const std::string& line) {
    const bool stamped =
        line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ';
    return stamped ? line.substr(13) : "";
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A run with the log and the trace written, as the program starts them (from the image
// directory, before the welcome page opens the device).
class TracedRun : public FaultRun {
protected:
    void StartSession() {
        inImages = std::make_unique<ScopedCurrentDirectory>(dir.Path() / "images");
        diag::SessionOptions options;
        options.logPath = (dir.Path() / "run.log").wstring();
        options.tracePath = (dir.Path() / "run.trace").wstring();
        options.device = Link();
        options.progress = false;
        std::string error, reason;
        ASSERT_TRUE(diag::StartSession(options, page->m_run, session, error, reason))
            << error << ": " << reason;
        page->BindPort();
    }
    void EndSession(const char* outcome, int exitStatus) {
        session->End(outcome, exitStatus);
        inImages.reset();
    }
    void TearDown() override {
        FaultRun::TearDown();
        if (session)
            session->End(nullptr, 0);
    }

    std::unique_ptr<ScopedCurrentDirectory> inImages;
    std::unique_ptr<diag::CSession> session;
};

// The trace of a whole run: every frame decoded (none unknown, stray, damaged or cut off), the
// device closed for the handset's reboot and opened again, the last piece of FLASH.bin told
// apart from its padding, and all of it a small fraction of what went over the wire.
TEST_F(TracedRun, TheTraceDecodesEveryFrameInAFractionOfTheBytes) {
    StartSim({});
    StartSession();
    StartRun();
    ASSERT_TRUE(WorkerEnded(120s));
    ExpectFlashedByteForByte();
    CancelAfterTheEnd();
    EndSession("success", 0);

    const std::string trace = ReadAll(dir.Path() / "run.trace");
    std::uint64_t sent = 0;
    std::size_t frames = 0;
    std::vector<std::string> marks;
    std::string lastData;
    std::istringstream lines(trace);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        const std::string text = AfterTimeOfDay(line);
        if (text.rfind("= device ", 0) == 0) {
            marks.push_back(text.substr(9));
            continue;
        }
        // "> name fields [N bytes]"
        const std::size_t size = text.rfind(" [");
        ASSERT_TRUE(text.size() > 2 && (text[0] == '>' || text[0] == '<') && text[1] == ' ' &&
                    size != std::string::npos && text.ends_with(" bytes]"))
            << "not a frame line: " << line;
        for (const char* undecoded : {"unknown", "stray", "damaged", "cut off", "ends before"})
            EXPECT_EQ(text.find(undecoded), std::string::npos) << "undecoded: " << line;
        ++frames;
        if (text[0] == '>')
            sent += std::stoull(text.substr(size + 2));
        if (text.rfind("> kITL data ", 0) == 0)
            lastData = text.substr(2, size - 2);
    }
    // 20 write packets, 25 stream-write packets and 41 kITL pieces, with their answers.
    EXPECT_GT(frames, 190u);
    const std::string device = Link();
    const std::vector<std::string> expected = {device + " opened", "closed",           device + " opened",
                                               "closed",           device + " opened", "closed"};
    // The welcome page's open, the probe that finds the handset back, the last phase's own open.
    EXPECT_EQ(marks, expected);
    // FLASH.bin is 60641 bytes: 40 whole pieces and one byte.
    EXPECT_EQ(lastData, "kITL data sequence 40, 1 byte of image + 1515 of padding");
    EXPECT_GT(sent, 100000u);
    EXPECT_LT(trace.size() * 10, sent) << trace.size() << " bytes of trace for " << sent << " bytes sent";
    const std::string log = ReadAll(dir.Path() / "run.log");
    EXPECT_NE(log.find(" outcome: success (exit status 0)\n"), std::string::npos) << log;
}

// A cable pulled during the last phase makes every read fail until the phase gives up: the log
// says so once, in words, and counts the rest.
TEST_F(TracedRun, APulledCableIsLoggedOnceAndCounted) {
    StartSim({});
    StartSession();
    std::atomic<bool> pulled{false};
    page->onPhaseProgress = [&](const std::wstring& status, int pos) {
        if (!pulled && status == L"Downloading flash..." && pos >= 30) {
            pulled = true;
            sim->Unplug();
        }
    };
    StartRun();
    ASSERT_TRUE(WorkerEnded(60s)) << "the run did not end after the unplug";
    CancelAfterTheEnd();
    EndSession("connection-lost", 9);

    const std::string log = ReadAll(dir.Path() / "run.log");
    // With the errno behind it where the system gave one (a hang-up seen by poll() has none).
    const std::string failed =
        " reading the device failed: the device is no longer connected (error code 1167";
    std::size_t failures = 0;
    for (std::size_t at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u) << log;
    const std::size_t repeated = log.find("Z ... repeated ");
    ASSERT_NE(repeated, std::string::npos) << log;
    EXPECT_GT(repeated, log.find(failed));
    EXPECT_NE(log.find(" s\n", repeated), std::string::npos) << log;
    EXPECT_NE(log.find(" outcome: connection-lost (exit status 9)\n"), std::string::npos) << log;
}

// ---- The handset pulled out in the middle of a transfer ----

struct UnplugCase {
    const char* name;
    const wchar_t* phaseStatus; // the transfer during which the cable goes
    int atPhasePercent;
    const char* box;
    const wchar_t* status;
};

class Unplugged : public FaultRun, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(Unplugged, StopsWithAClearMessageAndClosesEverything) {
    const UnplugCase& c = GetParam();
    StartSim({});
    std::atomic<bool> pulled{false};
    page->onPhaseProgress = [&](const std::wstring& status, int pos) {
        if (!pulled && status == c.phaseStatus && pos >= c.atPhasePercent) {
            pulled = true;
            sim->Unplug();
        }
    };
    StartRun();
    ASSERT_TRUE(WorkerEnded(60s)) << "the run did not end after the unplug";
    EXPECT_TRUE(pulled);
    EXPECT_EQ(page->m_worker->ExitCode(), 0u);
    ExpectStop(c.box, c.status);
    EXPECT_EQ(page->m_run.NotedFailure(), RunOutcome::ConnectionLost);
    CancelAfterTheEnd();
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    DuringEachTransfer, Unplugged,
    ::testing::Values(
        UnplugCase{"ProgrammerUpload", L"Switching to download mode...", 30,
                   "Switch to Upgrade Mode error: read port fail.",
                   L"Switch to Upgrade Mode error: read port fail. Download process stop"},
        UnplugCase{"ImageStream", L"Sending AMSS...", 30, "Reading from the serial port failed.",
                   L"Reading from the serial port failed. Download process stop."},
        UnplugCase{
            "KitlTransfer", L"Downloading flash...", 30,
            "Download flash error: the USB connection to the handset was lost.",
            L"Download flash error: the USB connection to the handset was lost. Download process stop"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- Spoiled bytes in the handset's answers ----

struct SpoiledCase {
    const char* name;
    std::vector<std::string> simOptions;
    const char* box; // nullptr: the program copes and the run completes
    const wchar_t* status;
};

class SpoiledAnswer : public FaultRun, public ::testing::WithParamInterface<SpoiledCase> {};

TEST_P(SpoiledAnswer, EndsAsTheAnswerDeserves) {
    const SpoiledCase& c = GetParam();
    StartSim(c.simOptions);
    StartRun();
    ASSERT_TRUE(WorkerEnded(120s)) << "the run did not end";
    if (c.box == nullptr) {
        EXPECT_EQ(page->m_worker->ExitCode(), 1u);
        ExpectFlashedByteForByte();
        EXPECT_FALSE(page->m_run.FailureNoted());
    } else {
        EXPECT_EQ(page->m_worker->ExitCode(), 0u);
        ExpectStop(c.box, c.status);
        EXPECT_EQ(page->m_run.NotedFailure(), RunOutcome::RefusedByHandset);
    }
    CancelAfterTheEnd();
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SpoiledAnswer,
    ::testing::Values(
        SpoiledCase{"HelloMagic",
                    {"--scenario", "hello-bad"},
                    "Send hello packet fail.",
                    L"Send hello packet fail. Download process stop"},
        SpoiledCase{"ReadAddress",
                    {"--scenario", "read-bad"},
                    "Send read packet fail.",
                    L"Send read packet fail. Download process stop"},
        SpoiledCase{"SecurityFcs",
                    {"--scenario", "security-bad"},
                    "Send security packet fail.",
                    L"Send security packet fail. Download process stop"},
        SpoiledCase{"PartitionCode",
                    {"--scenario", "partition-foreign"},
                    "Unknown response packet, fail",
                    L"Unknown response packet. Download process stop."},
        SpoiledCase{
            "StreamWriteCode",
            {"--scenario", "stream-bad", "--image", "amss", "--chunk", "3"},
            "Stream write response packet (0x08) error ",
            L"Upgrade partition fail: Stream write response packet (0x08) error. Download process stop."},
        SpoiledCase{"CloseCode",
                    {"--scenario", "close-bad", "--image", "appsboot"},
                    "Closed packet response (0x16) error ",
                    L"Upgrade partition fail: Closed packet response (0x16) error. Download process stop."},
        SpoiledCase{"WritePacketRefused",
                    {"--scenario", "write-refused", "--chunk", "2"},
                    "Switch to Upgrade Mode error: write packet 3 not acknowledged.",
                    L"Switch to Upgrade Mode error: write packet 3 not acknowledged. Download process stop"},
        SpoiledCase{"SecurityFcsInOtherCase",
                    {"--scenario", "security-case"},
                    "Send security packet fail.",
                    L"Send security packet fail. Download process stop"},
        // What the program rides over.
        SpoiledCase{"GoAnswer200msLate", {"--scenario", "go-late", "--go-delay-ms", "200"}, nullptr, nullptr},
        SpoiledCase{"HelloCase", {"--scenario", "hello-case"}, nullptr, nullptr},
        SpoiledCase{"StreamOffset",
                    {"--scenario", "stream-offset", "--image", "amss", "--chunk", "4"},
                    nullptr,
                    nullptr},
        SpoiledCase{"StreamLate",
                    {"--scenario", "stream-late", "--image", "amss", "--chunk", "5", "--count", "2"},
                    nullptr,
                    nullptr},
        SpoiledCase{"KitlGarbage", {"--scenario", "kitl-garbage"}, nullptr, nullptr},
        SpoiledCase{"KitlStrayByte", {"--scenario", "kitl-stray", "--chunk", "7"}, nullptr, nullptr},
        SpoiledCase{"KitlBadHeader", {"--scenario", "kitl-bad-header", "--chunk", "7"}, nullptr, nullptr},
        SpoiledCase{"KitlRepeats", {"--scenario", "kitl-repeat"}, nullptr, nullptr},
        // Announcing for 2.5 s before it answers our acknowledgement: it must get exactly one.
        SpoiledCase{"KitlAckAnswered2500msLate", {"--scenario", "kitl-late-ack"}, nullptr, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- A programmer that leaves stream-write answers out ----

// The lines the run writes into its log.
struct LogLines final : CRunObserver {
    void OnWaitBegins(RunWait, DWORD) override {}
    void OnWaitEnds(RunWait) override {}
    void OnRunEnds(bool) override {}
    void OnLogLine(std::string_view text) override {
        const std::lock_guard<std::mutex> lock(mutex);
        all += std::string(text) + "\n";
    }
    std::string Text() {
        const std::lock_guard<std::mutex> lock(mutex);
        return all;
    }
    std::mutex mutex;
    std::string all;
};

struct MissingAnswersCase {
    const char* name;
    std::vector<std::string> simOptions;
    StreamAnswerCounts amss;    // amss.mbn's 21 packets; oemsbl.mbn's 3 and appsboot.mbn's 1 are all answered
    const char* unansweredLine; // the log line that names the unanswered packets by offset
};

class MissingAnswers : public FaultRun, public ::testing::WithParamInterface<MissingAnswersCase> {
protected:
    void SetUp() override {
        FaultRun::SetUp();
        page->m_run.SetRunObserver(&log);
    }
    void TearDown() override {
        FaultRun::TearDown();
        page->m_run.SetRunObserver(nullptr);
    }
    LogLines log;
};

// By default the stream goes on without the missing answers: the handset is flashed, and the
// log names the packets that were not answered.
TEST_P(MissingAnswers, FlashByteForByteAndAreNamedInTheLog) {
    const MissingAnswersCase& c = GetParam();
    StartSim(c.simOptions);
    StartRun();
    ASSERT_TRUE(WorkerEnded(120s)) << "the run did not end";
    EXPECT_EQ(page->m_worker->ExitCode(), 1u);
    ExpectFlashedByteForByte();
    EXPECT_FALSE(page->m_run.FailureNoted());
    StreamAnswerCounts run = c.amss;
    run.packets += 4;
    run.inOrder += 4;
    EXPECT_EQ(StreamAnswerSummary(page->m_run.StreamAnswers()), StreamAnswerSummary(run));
    const std::string text = log.Text();
    EXPECT_NE(text.find(std::string(c.unansweredLine) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("amss.mbn: " + StreamAnswerSummary(c.amss)), std::string::npos) << text;
    CancelAfterTheEnd();
    ExpectNothingLeft();
}

// With strict answers the upload fails at the close answer, as it did before answers were
// matched, with the same texts; the program's exit status is "refused by the handset".
TEST_P(MissingAnswers, FailTheRunWhenStrict) {
    const MissingAnswersCase& c = GetParam();
    page->m_run.SetStrictAnswers(true);
    StartSim(c.simOptions);
    StartRun();
    ASSERT_TRUE(WorkerEnded(120s)) << "the run did not end";
    EXPECT_EQ(page->m_worker->ExitCode(), 0u);
    const std::string counts = std::to_string(c.amss.Answered()) + " of 21";
    const std::string box = "Upgrade partition fail: only " + counts + " stream write packets acknowledged.";
    ExpectStop(box, std::wstring(box.begin(), box.end()) + L" Download process stop.");
    EXPECT_EQ(page->m_run.NotedFailure(), RunOutcome::RefusedByHandset);
    EXPECT_EQ(static_cast<int>(page->m_run.NotedFailure()), 8) << "the exit status of the Linux program";
    const std::string text = log.Text();
    EXPECT_NE(text.find(std::string(c.unansweredLine) + "\n"), std::string::npos) << text;
    CancelAfterTheEnd();
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, MissingAnswers,
    ::testing::Values(
        // 2 full chunks and a short one, 20 and a short one, one short one: amss chunks 9 and 19
        // are the only tenth ones.
        MissingAnswersCase{"EveryTenthLeftOut",
                           {"--scenario", "stream-skip"},
                           {21, 19, 0, 2, 0, 0},
                           "amss.mbn: no answer to the stream write packets at offsets 9216 (0x2400), "
                           "19456 (0x4C00)"},
        // The same, and the answers of chunks 8 and 18 twice: as many answers as packets.
        MissingAnswersCase{"EveryTenthLeftOutAndTheOneBeforeItTwice",
                           {"--scenario", "stream-dup"},
                           {21, 19, 0, 2, 2, 0},
                           "amss.mbn: no answer to the stream write packets at offsets 9216 (0x2400), "
                           "19456 (0x4C00)"},
        // Chunks 2, 5, 8, 11, 14 and 17 of amss.
        MissingAnswersCase{"EveryThirdLeftOut",
                           {"--scenario", "stream-drop", "--image", "amss"},
                           {21, 15, 0, 6, 0, 0},
                           "amss.mbn: no answer to the stream write packets at offsets 2048 (0x800), "
                           "5120 (0x1400), 8192 (0x2000), 11264 (0x2C00), 14336 (0x3800), 17408 (0x4400)"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FaultRun, SecurityFailureShowsTheSequencesOwnBoxToo) {
    StartSim({"--scenario", "security-bad"});
    StartRun();
    ASSERT_TRUE(WorkerEnded(60s));
    const auto messages = page->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(Narrow(messages[1].text), "Send \"Security Packet\" fail");
    EXPECT_EQ(Narrow(messages[1].caption), "Error");
    EXPECT_TRUE(messages[1].ownerless);
    CancelAfterTheEnd();
    ExpectNothingLeft();
}

// ---- A handset that stops answering ----

struct SilentCase {
    const char* stage;
    const wchar_t* phaseStatus; // where the worker then waits
};

class StopsAnswering : public FaultRun, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(StopsAnswering, TheWaitCostsNoProcessorAndCancelEndsIt) {
    const SilentCase& c = GetParam();
    StartSim({"--scenario", "silent", "--at", c.stage});
    StartRun();
    ASSERT_TRUE(WaitForStatus(c.phaseStatus, 60s)) << "the run never reached the silent stage";
    std::this_thread::sleep_for(500ms);

    // Waiting, not spinning: over a second and a half the process uses a small share of a core.
    const double cpuBefore = fault::ProcessCpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(1500ms);
    const double cpu = fault::ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    EXPECT_LT(cpu / wall, 0.25) << "the wait keeps the processor busy";
    ASSERT_EQ(page->m_worker->Wait(0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the worker gave up by itself";

    const auto start = Clock::now();
    page->OnCancel();
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);
    EXPECT_EQ(page->m_workerExitCode, 31u);
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(AtEachWait, StopsAnswering,
                         ::testing::Values(SilentCase{"download", L"Switching to download mode..."},
                                           SilentCase{"hello", L"Sending hello packet..."},
                                           SilentCase{"partition", L"Sending partition table..."},
                                           SilentCase{"open", L"Sending OEM second bootloader..."},
                                           SilentCase{"close", L"Sending OEM second bootloader..."},
                                           SilentCase{"kitl-announce", L"Downloading flash..."},
                                           SilentCase{"kitl-ack", L"Downloading flash..."},
                                           SilentCase{"kitl-data", L"Downloading flash..."}),
                         [](const auto& test) {
                             std::string name = test.param.stage;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- A handset that never comes back after its reboot ----

TEST_F(FaultRun, HandsetThatNeverReturnsEndsInAnOpenFailure) {
    page->pauseDivisor = 400; // 301 probes, each after a pause of 5 ms instead of 2 s
    StartSim({"--scenario", "no-return"});
    StartRun();
    ASSERT_TRUE(WorkerEnded(120s));
    EXPECT_EQ(page->m_worker->ExitCode(), 0u);
    const auto messages = page->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Narrow(messages[0].text).rfind("open USB port fail, error code = ", 0), 0u)
        << Narrow(messages[0].text);
    EXPECT_EQ(page->Status(), messages[0].text);
    EXPECT_EQ(page->PercentLabel(), L"0%");
    EXPECT_EQ(page->m_run.NotedFailure(), RunOutcome::ConnectionLost);
    CancelAfterTheEnd();
    ExpectNothingLeft();
}

} // namespace
