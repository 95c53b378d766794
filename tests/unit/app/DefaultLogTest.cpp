// The log a run writes when --log is not given: where it goes, how the earlier ones are kept, and
// that a place that cannot be written is reported rather than stopping the run.
#include "app/linux/DefaultLog.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DefaultLog, PathFollowsTheXdgStateDirectory) {
    const struct {
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/state", "/home/tech", "/state/vestrel/vestrel.log"},
        {"/state/", "/home/tech", "/state/vestrel/vestrel.log"},
        {nullptr, "/home/tech", "/home/tech/.local/state/vestrel/vestrel.log"},
        {"", "/home/tech", "/home/tech/.local/state/vestrel/vestrel.log"},
        // A relative XDG_STATE_HOME is ignored, as the base directory rules say.
        {"state", "/home/tech", "/home/tech/.local/state/vestrel/vestrel.log"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vestrel::DefaultLogPath(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
}

TEST(DefaultLog, EachRunMovesTheEarlierLogsUpAndKeepsTheLastFew) {
    TempDir dir;
    const fs::path log = dir.Path() / "state/vestrel/vestrel.log";
    // Six runs, each writing its number: the directory is made by the first.
    for (int run = 1; run <= 6; ++run) {
        std::string why;
        const int lock = vestrel::PrepareDefaultLog(log.string(), 4, why);
        ASSERT_GE(lock, 0) << why;
        EXPECT_EQ(Read(log), "") << "run " << run << ": the new log starts empty";
        std::ofstream(log) << "run " << run;
        close(lock);
    }
    EXPECT_EQ(Read(log), "run 6");
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(Read(log.string() + "." + std::to_string(n)), "run " + std::to_string(6 - n));
    EXPECT_FALSE(fs::exists(log.string() + ".5"));
    struct stat st {};
    ASSERT_EQ(stat(log.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a log names devices and files: the directory is the user's";
}

TEST(DefaultLog, APlaceThatCannotBeWrittenIsReportedWithItsReason) {
    TempDir dir;
    std::string why;
    // The state directory is a file.
    TempDir::WriteTo(dir.Path() / "state", "not a directory");
    EXPECT_LT(vestrel::PrepareDefaultLog((dir.Path() / "state/vestrel/vestrel.log").string(), 4, why), 0);
    EXPECT_NE(why.find("is not a directory"), std::string::npos) << why;

    // Another copy (for another device) is writing the log: it is not rotated away under it.
    const fs::path log = dir.Path() / "shared/vestrel.log";
    const int first = vestrel::PrepareDefaultLog(log.string(), 4, why);
    ASSERT_GE(first, 0) << why;
    std::ofstream(log) << "first copy";
    why.clear();
    EXPECT_LT(vestrel::PrepareDefaultLog(log.string(), 4, why), 0);
    EXPECT_NE(why.find("another copy"), std::string::npos) << why;
    EXPECT_EQ(Read(log), "first copy");
    EXPECT_FALSE(fs::exists(log.string() + ".1"));
    close(first);
}

TEST(DefaultLog, TheHomeIsShownAsTilde) {
    EXPECT_EQ(vestrel::ShortenHome("/home/tech/.local/state/vestrel/vestrel.log", "/home/tech"),
              "~/.local/state/vestrel/vestrel.log");
    EXPECT_EQ(vestrel::ShortenHome("/home/tech/.local/x", "/home/tech/"), "~/.local/x");
    EXPECT_EQ(vestrel::ShortenHome("/home/technician/x.log", "/home/tech"), "/home/technician/x.log");
    EXPECT_EQ(vestrel::ShortenHome("/var/log/x.log", nullptr), "/var/log/x.log");
    EXPECT_EQ(vestrel::ShortenHome("/x.log", "/"), "/x.log");
}

} // namespace
