// The log and the trace as the worker feeds them: whole lines whatever threads write at once,
// nothing waits on a full ring, and each image file's hash before the file goes out.
#include "diag/Session.h"
#include "diag/LogRing.h"
#include "protocol/PacketCodes.h"
#include "protocol/hdlc/Hdlc.h"
#include "protocol/kitl/KitlFrames.h"
#include "run/RunContext.h"
#include "support/Bytes.h"
#include "support/ImageSetFiles.h"
#include "support/TempDir.h"
#include "unit/diag/WireFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(LogRing, KeepsOrderSplitsLongPiecesAndDropsWhatDoesNotFit) {
    diag::LogRing ring(4);
    const std::string longText(diag::LogRecord::kPayload * 2 + 5, 'x');
    ring.Push(diag::RecordKind::Text, 0, 0, longText.data(), longText.size()); // three records
    ring.Push(diag::RecordKind::WaitEnds, 7, 0, nullptr, 0);
    ring.Push(diag::RecordKind::RunEnds, 1, 0, nullptr, 0); // no room left
    EXPECT_EQ(ring.TakeDropped(), 1u);
    EXPECT_EQ(ring.TakeDropped(), 0u);

    diag::LogRecord record;
    const struct {
        diag::RecordKind kind;
        bool first, more;
        std::size_t length;
    } expected[] = {{diag::RecordKind::Text, true, true, diag::LogRecord::kPayload},
                    {diag::RecordKind::Text, false, true, diag::LogRecord::kPayload},
                    {diag::RecordKind::Text, false, false, 5},
                    {diag::RecordKind::WaitEnds, true, false, 0}};
    for (const auto& e : expected) {
        ASSERT_TRUE(ring.Pop(record));
        EXPECT_EQ(record.kind, e.kind);
        EXPECT_EQ(record.first, e.first);
        EXPECT_EQ(record.more, e.more);
        EXPECT_EQ(record.length, e.length);
    }
    EXPECT_EQ(record.a, 7u);
    EXPECT_FALSE(ring.Pop(record));
    // Room again once read.
    ring.Push(diag::RecordKind::RunEnds, 1, 0, nullptr, 0);
    ASSERT_TRUE(ring.Pop(record));
    EXPECT_EQ(record.kind, diag::RecordKind::RunEnds);
}

struct SessionFixture : ::testing::Test {
    TempDir dir;
    CRunContext run;
    std::unique_ptr<diag::CSession> session;

    void Start(bool trace = false, const std::string& commandLine = {}) {
        diag::SessionOptions options;
        options.logPath = (dir.Path() / "log.txt").wstring();
        if (trace)
            options.tracePath = (dir.Path() / "trace.txt").wstring();
        options.device = "/dev/test";
        options.commandLine = commandLine;
        std::string error, reason;
        ASSERT_TRUE(diag::StartSession(options, run, session, error, reason)) << error << ": " << reason;
    }
    std::string Log() const { return ReadAll(dir.Path() / "log.txt"); }
    std::string Trace() const { return ReadAll(dir.Path() / "trace.txt"); }
};

// Long lines (several records each) from four threads at once, through the run as the phases
// and the front ends write them, and the window model's wide texts: every line arrives whole.
TEST_F(SessionFixture, LinesFromManyThreadsArriveWhole) {
    Start();
    constexpr int kThreads = 4;
    constexpr int kLines = 150;
    auto line = [](int t, int i) {
        return "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
               std::string(500 + i, static_cast<char>('a' + t)) + " end";
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                if (t % 2 == 0)
                    run.Log(line(t, i));
                else {
                    const std::string text = line(t, i);
                    session->OnUiEvent(std::wstring(text.begin(), text.end()));
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    session->End("success", 0);

    const std::string log = Log();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            ASSERT_EQ(Count(log, " " + line(t, i) + "\n"), 1u) << "thread " << t << " line " << i;
    EXPECT_EQ(Count(log, "lost"), 0u);
    EXPECT_NE(log.find(" outcome: success (exit status 0)\n"), std::string::npos);
}

// The hash of each image file is in the log before anything the run logs after the file began,
// and the files never sent are hashed by the end.
TEST_F(SessionFixture, EachHashComesBeforeItsFileIsSent) {
    WriteSmallImageSet(dir.Path());
    ScopedCurrentDirectory inImages(dir.Path());
    Start(true);
    run.Log("before the programmer");
    // The first write packet of the programmer.
    const Bytes body = {0x0F, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    std::uint8_t frame[64];
    const std::size_t length = EncodeFrame(body.data(), body.size(), frame, sizeof frame);
    ASSERT_NE(length, 0u);
    session->OnSent(frame, static_cast<DWORD>(length));
    run.Log("after the first write");
    session->End("cancelled", 1);

    const std::string log = Log();
    const auto programmer = log.find(" image NPRG7200.hex: ");
    const auto before = log.find(" before the programmer\n");
    const auto after = log.find(" after the first write\n");
    ASSERT_NE(programmer, std::string::npos) << log;
    EXPECT_LT(before, programmer) << log;
    EXPECT_LT(programmer, after) << log;
    EXPECT_NE(log.find("bytes, SHA-256 ", programmer), std::string::npos) << log;
    for (const char* file : {"partition.mbn", "amss.mbn", "FLASH.bin"}) {
        const auto at = log.find(std::string(" image ") + file + ": ");
        ASSERT_NE(at, std::string::npos) << file << "\n" << log;
        EXPECT_GT(at, after) << file;
    }
    EXPECT_NE(ReadAll(dir.Path() / "trace.txt").find("write"), std::string::npos);
}

// A run that ends while the writer waits for the hash of a file already begun (a huge image
// still being read) ends within a bounded time with its outcome in the log, the file said to be
// not hashed; the session is freed only once its writer has ended (the sanitizers watch that).
TEST_F(SessionFixture, EndDoesNotWaitForeverForAHashAndStillWritesTheOutcome) {
    WriteSmallImageSet(dir.Path());
    // A sparse programmer file far too big to be hashed while the test runs.
    std::filesystem::resize_file(dir.Path() / "NPRG7200.hex", std::uintmax_t{64} << 30);
    ScopedCurrentDirectory inImages(dir.Path());
    Start();
    const Bytes body = {0x0F, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    std::uint8_t frame[64];
    const std::size_t length = EncodeFrame(body.data(), body.size(), frame, sizeof frame);
    ASSERT_NE(length, 0u);
    session->OnSent(frame, static_cast<DWORD>(length));
    run.Log("the programmer is being sent");
    // Let the writer reach the wait for the programmer's hash.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto began = std::chrono::steady_clock::now();
    session->End("cancelled", 1);
    session.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));

    const std::string log = Log();
    EXPECT_NE(log.find(" image NPRG7200.hex: not hashed"), std::string::npos) << log;
    EXPECT_NE(log.find(" the programmer is being sent\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" outcome: cancelled (exit status 1)\n"), std::string::npos) << log;
}

// A session ended with the ring still full of a worker's bytes writes them all before the
// outcome; reports after the end are dropped, not written to closed files.
TEST_F(SessionFixture, EndWritesEverythingReportedBeforeItAndNothingAfter) {
    Start();
    for (int i = 0; i < 1000; ++i)
        run.Log("line " + std::to_string(i));
    session->End("success", 0);
    run.Log("too late");
    session->OnUiEvent(L"also too late");
    const std::string log = Log();
    EXPECT_NE(log.find(" line 999\n"), std::string::npos);
    EXPECT_LT(log.find(" line 999\n"), log.find(" outcome: success (exit status 0)\n"));
    EXPECT_EQ(log.find("too late"), std::string::npos);
}

TEST(Session, AFileThatCannotBeWrittenSaysWhich) {
    TempDir dir;
    CRunContext run;
    diag::SessionOptions options;
    options.logPath = (dir.Path() / "no such folder" / "log.txt").wstring();
    std::unique_ptr<diag::CSession> session;
    std::string error, reason;
    EXPECT_FALSE(diag::StartSession(options, run, session, error, reason));
    EXPECT_EQ(session, nullptr);
    EXPECT_NE(error.find("the log file"), std::string::npos) << error;
    EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
    EXPECT_EQ(reason, "No such file or directory");
}

// A log or trace whose writes fail during the run (a full disk) does not stop anything, and the
// end says which was lost and why; a whole log says nothing.
TEST(Session, WritesThatFailAreToldAtTheEnd) {
    TempDir dir;
    const struct {
        const char* log;
        const char* trace;
        const char* expected;
    } cases[] = {
        {"/dev/full", nullptr, "log incomplete: No space left on device"},
        {"log.txt", "/dev/full", "trace incomplete: No space left on device"},
        {"/dev/full", "/dev/full",
         "log incomplete: No space left on device; trace incomplete: No space left on device"},
        {"log.txt", "trace.txt", ""},
    };
    for (const auto& c : cases) {
        CRunContext run;
        diag::SessionOptions options;
        options.logPath = (dir.Path() / c.log).wstring();
        if (c.trace != nullptr)
            options.tracePath = (dir.Path() / c.trace).wstring();
        std::unique_ptr<diag::CSession> session;
        std::string error, reason;
        ASSERT_TRUE(diag::StartSession(options, run, session, error, reason)) << error;
        EXPECT_EQ(session->Incomplete(), "") << "told before the end";
        run.Log("a line");
        session->End("success", 0);
        EXPECT_EQ(session->Incomplete(), c.expected) << c.log;
    }
}

// The lines of a text with its stamps: "<stamp> <text>" each.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What follows the stamp of a log line ("2026-01-31T12:00:01.234Z "), or "" for a line without.
std::string AfterStamp(const std::string& line) {
    return line.size() > 25 && line[23] == 'Z' && line[24] == ' ' && line[10] == 'T' ? line.substr(25) : "";
}

// Every image file's hash is in the log, but one the run never began to send says so: a file
// passed over (the run started later in the sequence) and every file after where the run ended.
// A header goes out in its image's open packet, so it counts as sent with it.
TEST_F(SessionFixture, FilesNeverSentAreMarkedSo) {
    const Bytes programmerWrite = Hdlc({0x0F, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB});
    const Bytes openAmss = Hdlc({0x1B, streaming::kImageTypeAmss, 0x00});
    BYTE piece[kKitlPieceSize] = {};
    BYTE kitl[kKitlDataFrameSize];
    KitlBuildData(kitl, 0, piece);
    const Bytes flashPiece(kitl, kitl + sizeof kitl);
    const std::vector<std::string> files = {"NPRG7200.hex",   "partition.mbn", "oemsblhd.mbn",
                                            "oemsbl.mbn",     "amsshd.mbn",    "amss.mbn",
                                            "appsbootHD.mbn", "appsboot.mbn",  "FLASH.bin"};
    const struct {
        const char* name;
        const Bytes* frame; // nullptr: nothing sent
        std::vector<std::string> sent;
    } cases[] = {
        {"nothing sent", nullptr, {}},
        {"ended in the programmer", &programmerWrite, {"NPRG7200.hex"}},
        {"began at the AMSS", &openAmss, {"amsshd.mbn", "amss.mbn"}},
        {"the flash image alone", &flashPiece, {"FLASH.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir images;
        WriteSmallImageSet(images.Path());
        ScopedCurrentDirectory inImages(images.Path());
        Start();
        if (c.frame != nullptr)
            session->OnSent(c.frame->data(), static_cast<DWORD>(c.frame->size()));
        // The end stops the hashing of files never begun: give the small set time to be hashed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        session->End("cancelled", 1);
        session.reset();

        std::vector<std::string> hashLines;
        for (const std::string& line : Lines(Log()))
            if (AfterStamp(line).rfind("image ", 0) == 0 && AfterStamp(line).rfind("image directory", 0) != 0)
                hashLines.push_back(AfterStamp(line));
        ASSERT_EQ(hashLines.size(), files.size()) << Log();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool sent = std::find(c.sent.begin(), c.sent.end(), files[i]) != c.sent.end();
            const std::string head = "image " + files[i] + ": " + (sent ? "" : "never sent; ");
            EXPECT_EQ(hashLines[i].rfind(head, 0), 0u) << hashLines[i];
            EXPECT_NE(hashLines[i].find(" bytes, SHA-256 "), std::string::npos) << hashLines[i];
        }
    }
}

// A pulled cable makes every read fail: the failure is written once, in words, and its repeats
// counted; a failure of another kind, or anything else happening, starts afresh.
TEST_F(SessionFixture, RepeatedFailuresAreWrittenOnceThenCounted) {
    Start(true);
    for (int i = 0; i < 60; ++i)
        session->OnFailed(true, 1167, EIO);
    run.Log("the phase gives up");
    session->OnFailed(true, 1167, EIO);
    session->OnFailed(false, 1167, EIO);
    session->OnFailed(false, 1167, EIO);
    session->End("connection-lost", 9);

    std::vector<std::string> lines;
    for (const std::string& line : Lines(Log()))
        if (const std::string text = AfterStamp(line); text.find("device failed") != std::string::npos ||
                                                       text.find("repeated") != std::string::npos ||
                                                       text == "the phase gives up")
            lines.push_back(text);
    const std::string failed =
        " the device failed: the device is no longer connected (error code 1167; EIO: Input/output error)";
    ASSERT_EQ(lines.size(), 6u) << Log();
    EXPECT_EQ(lines[0], "reading" + failed);
    EXPECT_EQ(lines[1].rfind("... repeated 59 times in ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "the phase gives up");
    EXPECT_EQ(lines[3], "reading" + failed);
    EXPECT_EQ(lines[4], "writing" + failed);
    EXPECT_EQ(lines[5].rfind("... repeated 1 time in ", 0), 0u) << lines[5];
    EXPECT_NE(Log().find(" outcome: connection-lost (exit status 9)\n"), std::string::npos) << Log();
    // The trace tells the same.
    EXPECT_EQ(Count(Trace(), "! reading" + failed + "\n"), 2u) << Trace();
    EXPECT_EQ(Count(Trace(), "! ... repeated 59 times in "), 1u) << Trace();
}

// Failures that take turns, as a pulled cable gives them (a write fails, the reads for its answer
// fail, the next write...), are written for one round, then folded into one line with the count
// of each; anything else stops the fold, and nothing but failures is ever held back.
TEST_F(SessionFixture, FailuresTakingTurnsAreFoldedWithTheirCounts) {
    // R, W: a read and a write that fail alike; C: a read that fails otherwise; '|': another line.
    const auto feed = [&](const std::string& events) {
        for (const char event : events) {
            if (event == '|')
                run.Log("between");
            else
                session->OnFailed(event != 'W', event == 'C' ? 31 : 1167, event == 'C' ? 0 : EIO);
        }
    };
    const struct {
        const char* name;
        std::string events;
        std::vector<std::string> expected; // R, W, C for a failure written; the other lines as they read
    } cases[] = {
        {"the same failure", "RRRR", {"R", "... repeated 3 times"}},
        {"two taking turns",
         "WRWRWRWR",
         {"W", "R",
          "... the last 2 failures repeated in turn 3 more times (writing 3 times, reading 3 times)"}},
        {"a write and the reads for its answer",
         "WRRRWRRRWRRR",
         {"W", "R", "... repeated 2 times",
          "... the last 2 failures repeated in turn 2 more times (writing 2 times, reading 6 times)"}},
        {"a round cut short",
         "WRWRW",
         {"W", "R",
          "... the last 2 failures repeated in turn 2 more times (writing 2 times, reading 1 time)"}},
        {"one failure back is no round", "RWRC", {"R", "W", "R", "C"}},
        {"one failure back at the end", "RWRR", {"R", "W", "R", "... repeated 1 time"}},
        {"one failure back, then a round",
         "RWRCRCRC",
         {"R", "W", "R", "C",
          "... the last 2 failures repeated in turn 2 more times (reading (error code 1167) 2 times, reading "
          "(error code 31) 2 times)"}},
        {"a round of three",
         "RWCRWCRWC",
         {"R", "W", "C",
          "... the last 3 failures repeated in turn 2 more times (reading (error code 1167) 2 times, writing "
          "2 "
          "times, reading (error code 31) 2 times)"}},
        {"another line ends the fold",
         "WRWR|WRW",
         {"W", "R", "... the last 2 failures repeated in turn 1 more time (writing 1 time, reading 1 time)",
          "between", "W", "R", "W"}},
        {"the same failure after a fold",
         "WRWRRR|",
         {"W", "R", "... the last 2 failures repeated in turn 1 more time (writing 1 time, reading 3 times)",
          "between"}},
    };
    const std::string failed = " the device failed: the device is no longer connected (error code 1167; EIO: "
                               "Input/output error)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(true);
        run.Log("before");
        feed(c.events);
        session->End("connection-lost", 9);
        session.reset();

        std::vector<std::string> lines;
        bool after = false;
        for (const std::string& line : Lines(Log())) {
            std::string text = AfterStamp(line);
            if (text == "before") {
                after = true;
                continue;
            }
            if (!after || text.rfind("image ", 0) == 0 || text.rfind("outcome: ", 0) == 0)
                continue;
            if (text == "reading" + failed)
                text = "R";
            else if (text == "writing" + failed)
                text = "W";
            else if (text == "reading the device failed: the device is not working (error code 31)")
                text = "C";
            // The seconds a fold took are the machine's.
            if (const auto in = text.rfind(" in "); text.rfind("...", 0) == 0 && in != std::string::npos) {
                const auto seconds = text.find(" s", in + 4);
                ASSERT_NE(seconds, std::string::npos) << text;
                text.erase(in, seconds + 2 - in);
            }
            lines.push_back(text);
        }
        EXPECT_EQ(lines, c.expected) << Log();
        // The trace tells the same.
        const std::size_t folds =
            std::count_if(c.expected.begin(), c.expected.end(),
                          [](const std::string& line) { return line.rfind("... the last", 0) == 0; });
        EXPECT_EQ(Count(Trace(), "! ... the last "), folds) << Trace();
    }
}

// Once the failures stop coming, their count is written without waiting for anything else.
TEST_F(SessionFixture, RepeatsAreCountedOnceTheFailuresStop) {
    Start();
    for (int i = 0; i < 3; ++i)
        session->OnFailed(true, 31, 0);
    for (int wait = 0; wait < 300 && Log().find("repeated") == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string log = Log();
    EXPECT_NE(log.find(" reading the device failed: the device is not working (error code 31)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" ... repeated 2 times in 0.0 s\n"), std::string::npos) << log;
    session->OnFailed(false, 4242, 0); // a code without words of its own
    session->End(nullptr, 0);
    log = Log();
    EXPECT_NE(log.find(" writing the device failed: error code 4242\n"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "repeated"), 1u) << log;
}

// A fold is written once its failures stop coming too, not only when something else happens.
TEST_F(SessionFixture, AFoldIsWrittenOnceTheFailuresStop) {
    Start();
    for (int i = 0; i < 3; ++i) {
        session->OnFailed(false, 1167, EIO);
        session->OnFailed(true, 1167, EIO);
    }
    for (int wait = 0; wait < 300 && Log().find("failures repeated") == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(Log().find(" ... the last 2 failures repeated in turn 2 more times in "), std::string::npos)
        << Log();
    session->End(nullptr, 0);
    EXPECT_EQ(Count(Log(), "failures repeated"), 1u) << Log();
}

// Each line of a text of several lines has its stamp, narrow and wide texts alike; the lines
// after the first are indented under it. The command line opens the log.
TEST_F(SessionFixture, EveryLineHasItsStampAndTheCommandLineComesFirst) {
    Start(false, "vestrel --log 'my log.txt'");
    run.Log("a text\nof two lines");
    session->OnUiEvent(L"caution: Caution:\nRemoving the cable\r\nmay harm it");
    session->End("success", 0);

    const std::vector<std::string> lines = Lines(Log());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(AfterStamp(lines[1]), "command line: vestrel --log 'my log.txt'");
    for (const std::string& line : lines)
        EXPECT_NE(AfterStamp(line), "") << "a line without its stamp: " << line;
    std::string texts;
    for (const std::string& line : lines)
        texts += AfterStamp(line) + "\n";
    EXPECT_NE(texts.find("a text\n  of two lines\n"), std::string::npos) << texts;
    EXPECT_NE(texts.find("caution: Caution:\n  Removing the cable\n  may harm it\n"), std::string::npos)
        << texts;
}

// The trace marks each open and close of the device, so that the handset's reboot shows as the
// device closed and opened again; a frame cut off by the close is written before the mark.
TEST_F(SessionFixture, TheTraceMarksTheDeviceOpenedAndClosed) {
    Start(true);
    session->OnDeviceOpened(L"\\\\.\\ttyACM0");
    const Bytes reboot = {0x7E, 0x0B, 0xAB, 0x4E, 0x7E};
    session->OnSent(reboot.data(), static_cast<DWORD>(reboot.size()));
    const Bytes half = {0x7E, 0x08, 0x00, 0x04, 0x00};
    session->OnReceived(half.data(), static_cast<DWORD>(half.size()));
    session->OnDeviceClosed();
    session->OnDeviceOpened(L"\\\\.\\ttyACM1");
    session->End("success", 0);

    std::vector<std::string> lines;
    for (const std::string& line : Lines(Trace()))
        lines.push_back(line.size() > 13 && line[2] == ':' && line[12] == ' ' ? line.substr(13) : line);
    ASSERT_EQ(lines.size(), 6u) << Trace();
    EXPECT_EQ(lines[0].rfind("vestrel ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "= device /dev/ttyACM0 opened");
    EXPECT_EQ(lines[2], "> reboot [5 bytes]");
    EXPECT_EQ(lines[3], "< stream-write answer no offset (damaged) [5 bytes]");
    EXPECT_EQ(lines[4], "= device closed");
    EXPECT_EQ(lines[5], "= device /dev/ttyACM1 opened");
}

TEST(ShellQuotedTest, GivesBackTheWordsAShellReads) {
    const struct {
        std::vector<std::string> words;
        const char* line;
    } cases[] = {
        {{"vestrel", "--log", "/tmp/run.log"}, "vestrel --log /tmp/run.log"},
        {{"vestrel", "--images", "my images"}, "vestrel --images 'my images'"},
        {{"a", "it's", ""}, "a 'it'\\''s' ''"},
        {{"$HOME", "*", "a;b"}, "'$HOME' '*' 'a;b'"},
        {{"two\nlines", "tab\there", "q'\\"}, "$'two\\nlines' $'tab\\there' 'q'\\''\\'"},
        {{"bell\x07'"}, "$'bell\\x07\\''"},
        {{"журнал.log"}, "'журнал.log'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diag::ShellQuoted(c.words), c.line);
}

} // namespace
