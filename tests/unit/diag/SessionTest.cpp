// The log and the trace as the worker feeds them: whole lines whatever threads write at once,
// nothing waits on a full ring, and each image file's hash before the file goes out.
#include "diag/Session.h"
#include "diag/LogRing.h"
#include "protocol/hdlc/Hdlc.h"
#include "run/RunContext.h"
#include "support/Bytes.h"
#include "support/ImageSetFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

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

    void Start(bool trace = false) {
        diag::SessionOptions options;
        options.logPath = (dir.Path() / "log.txt").wstring();
        if (trace)
            options.tracePath = (dir.Path() / "trace.txt").wstring();
        options.device = "/dev/test";
        std::string error;
        ASSERT_TRUE(diag::StartSession(options, run, session, error)) << error;
    }
    std::string Log() const { return ReadAll(dir.Path() / "log.txt"); }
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
    session->End("success");

    const std::string log = Log();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            ASSERT_EQ(Count(log, " " + line(t, i) + "\n"), 1u) << "thread " << t << " line " << i;
    EXPECT_EQ(Count(log, "lost"), 0u);
    EXPECT_NE(log.find(" outcome: success\n"), std::string::npos);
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
    session->End("cancelled");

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

// A session ended with the ring still full of a worker's bytes writes them all before the
// outcome; reports after the end are dropped, not written to closed files.
TEST_F(SessionFixture, EndWritesEverythingReportedBeforeItAndNothingAfter) {
    Start();
    for (int i = 0; i < 1000; ++i)
        run.Log("line " + std::to_string(i));
    session->End("success");
    run.Log("too late");
    session->OnUiEvent(L"also too late");
    const std::string log = Log();
    EXPECT_NE(log.find(" line 999\n"), std::string::npos);
    EXPECT_LT(log.find(" line 999\n"), log.find(" outcome: success\n"));
    EXPECT_EQ(log.find("too late"), std::string::npos);
}

TEST(Session, AFileThatCannotBeWrittenSaysWhich) {
    TempDir dir;
    CRunContext run;
    diag::SessionOptions options;
    options.logPath = (dir.Path() / "no such folder" / "log.txt").wstring();
    std::unique_ptr<diag::CSession> session;
    std::string error;
    EXPECT_FALSE(diag::StartSession(options, run, session, error));
    EXPECT_EQ(session, nullptr);
    EXPECT_NE(error.find("the log file"), std::string::npos) << error;
    EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
}

} // namespace
