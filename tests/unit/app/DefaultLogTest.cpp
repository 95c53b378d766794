// The log a run writes when --log is not given: where it goes and under what name, that no two runs
// share one, how many are kept, and that a place that cannot be written is reported.
#include "app/linux/DefaultLog.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as text; a file that cannot be opened reads as an empty string.
std::string Read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists the names at one directory level, sorted, so that comparisons do not depend on the order
// the directory yields them.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A trailing slash on XDG_STATE_HOME is dropped; an unset, empty or relative one falls back to
// .local/state under the home; with no home, or a relative home, the result is the empty string.
TEST(DefaultLog, DirectoryFollowsTheXdgStateDirectory) {
    const struct {
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/state", "/home/tech", "/state/vestrel"},
        {"/state/", "/home/tech", "/state/vestrel"},
        {nullptr, "/home/tech", "/home/tech/.local/state/vestrel"},
        {"", "/home/tech", "/home/tech/.local/state/vestrel"},
        // A relative XDG_STATE_HOME is ignored, as the base directory rules say.
        {"state", "/home/tech", "/home/tech/.local/state/vestrel"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vestrel::DefaultLogDirectory(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
}

// The stem is the UTC start with dashes for colons, an underscore, and the last component of the
// device path, a trailing slash ignored; characters outside a safe set become underscores, .. gets
// device in front, and an empty component becomes device.
TEST(DefaultLog, EachRunIsNamedByItsStartAndItsDevice) {
    const std::time_t start = 1797175201; // 2026-12-13 15:20:01 UTC
    const struct {
        std::string device;
        std::string expected;
    } cases[] = {
        {"/dev/ttyACM0", "2026-12-13T15-20-01_ttyACM0"},
        {"/dev/serial/by-id/usb-Maker_Handset_0123-if00", "2026-12-13T15-20-01_usb-Maker_Handset_0123-if00"},
        {"/dev/pts/7", "2026-12-13T15-20-01_7"},
        {"ttyUSB1/", "2026-12-13T15-20-01_ttyUSB1"},
        // Nothing in a device name can lead the log out of the directory or hide it.
        {"/tmp/a b:c*?\n", "2026-12-13T15-20-01_a_b_c___"},
        {"/dev/..", "2026-12-13T15-20-01_device.."},
        {"", "2026-12-13T15-20-01_device"},
        {"/", "2026-12-13T15-20-01_device"},
    };
    for (const auto& c : cases) {
        const std::string stem = vestrel::RunLogStem(start, c.device);
        EXPECT_EQ(stem, c.expected) << c.device;
        // Each stem with .log appended must also pass IsRunLogName, so the two functions agree on
        // what a run log is called.
        EXPECT_TRUE(vestrel::IsRunLogName(stem + ".log")) << stem;
    }
    // The time part with its underscore is 20 characters and the device part is cut to 64, so 300
    // x characters give a stem of 84.
    EXPECT_EQ(vestrel::RunLogStem(start, "/dev/" + std::string(300, 'x')).size(), 20u + 64u)
        << "a long device name is cut short";
}

// A run log name is the exact stamp with T and dashes, an underscore, a non-empty device part
// without spaces, an optional -N suffix, and .log at the very end, with nothing before the stamp.
TEST(DefaultLog, OnlyOurOwnNamesAreRunLogs) {
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {"2026-12-13T15-20-01_ttyACM0.log", true},
        {"2026-12-13T15-20-01_ttyACM0-2.log", true},
        {"vestrel.log", false},
        {"vestrel.log.1", false},
        {"2026-12-13T15-20-01_.log", false},
        {"2026-12-13T15-20-01_ttyACM0.log.bak", false},
        {"2026-12-13 15-20-01_ttyACM0.log", false},
        {"2026-12-13T15:20:01_ttyACM0.log", false},
        {"notes-2026-12-13T15-20-01_x.log", false},
        {"2026-12-13T15-20-01_a b.log", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vestrel::IsRunLogName(c.name), c.ours) << c.name;
}

// CreateRunLog creates the missing state/vestrel directories below the temporary one and returns
// the path of a new, empty file.
TEST(DefaultLog, TwoRunsStartedInTheSameSecondEachGetTheirOwnLog) {
    TempDir dir;
    const fs::path logs = dir.Path() / "state/vestrel";
    const std::string stem = vestrel::RunLogStem(1797175201, "/dev/ttyACM0");
    std::vector<std::string> made;
    for (int run = 1; run <= 3; ++run) {
        std::string why;
        // The same stem each time: the second and third runs get -2 and -3 instead of reusing an
        // earlier file.
        const std::string path = vestrel::CreateRunLog(logs.string(), stem, why);
        ASSERT_FALSE(path.empty()) << why;
        EXPECT_EQ(Read(path), "") << "run " << run << ": the new log starts empty";
        // Writing into each log before the next run lets the later check prove that no run
        // overwrote an earlier one.
        std::ofstream(path) << "run " << run;
        made.push_back(fs::path(path).filename().string());
    }
    EXPECT_EQ(made, (std::vector<std::string>{stem + ".log", stem + "-2.log", stem + "-3.log"}));
    for (int run = 1; run <= 3; ++run)
        EXPECT_EQ(Read(logs / made[run - 1]), "run " + std::to_string(run)) << "no run clobbers another";
    // Only the permission bits are compared: 0700 for the directory, 0600 for the first log.
    struct stat st {};
    ASSERT_EQ(stat(logs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a log names devices and files: the directory is the user's";
    ASSERT_EQ(stat((logs / made[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each case writes run logs one hour apart on two alternating devices, plus foreign files and a
// link; only the keep newest by stamp may go, across both devices, and the rest stay. With 8 logs
// and keep 5, the first three names are removed.
TEST(DefaultLog, TheOldestRunLogsBeyondTheLimitGoAndNothingElse) {
    const std::vector<std::string> foreign = {"vestrel.log.1", "notes.txt", "2026-12-13T15-20-01_x.log.bak"};
    const struct {
        int logs;
        int keep;
        int expectedKept;
    } cases[] = {{3, 5, 3}, {5, 5, 5}, {8, 5, 5}, {8, 1, 1}};
    for (const auto& c : cases) {
        TempDir dir;
        // Written newest first, so that the order they were made in says nothing.
        std::vector<std::string> names;
        for (int i = 0; i < c.logs; ++i)
            names.push_back(
                vestrel::RunLogStem(1797175201 + 3600 * i, i % 2 ? "/dev/ttyACM1" : "/dev/ttyACM0") + ".log");
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            TempDir::WriteTo(dir.Path() / *it, *it);
        for (const auto& name : foreign)
            TempDir::WriteTo(dir.Path() / name, "not a run log");
        // A link with a run log's name is not a file of ours either.
        fs::create_symlink("notes.txt", dir.Path() / "2020-01-01T00-00-00_link.log");

        vestrel::PruneRunLogs(dir.Path().string(), c.keep);

        // The names were built in increasing time, so the ones kept are the last expectedKept of
        // them.
        std::vector<std::string> expected(names.end() - c.expectedKept, names.end());
        expected.insert(expected.end(), foreign.begin(), foreign.end());
        // The link's stamp is older than every run log's, so it would be the first removed if it
        // counted as one.
        expected.push_back("2020-01-01T00-00-00_link.log");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(dir.Path()), expected) << c.logs << " logs, " << c.keep << " kept";
    }
}

// Each call points vestrel.log at the given file by a relative name, replacing an earlier link
// without leaving a temporary file behind.
TEST(DefaultLog, TheLatestLinkFollowsTheNewestRunButNeverReplacesALog) {
    TempDir dir;
    const fs::path link = dir.Path() / "vestrel.log";
    TempDir::WriteTo(dir.Path() / "a.log", "first");
    TempDir::WriteTo(dir.Path() / "b.log", "second");
    vestrel::LinkLatestLog(dir.Path().string(), "a.log");
    EXPECT_EQ(Read(link), "first");
    vestrel::LinkLatestLog(dir.Path().string(), "b.log");
    EXPECT_EQ(Read(link), "second");
    EXPECT_EQ(fs::read_symlink(link), "b.log") << "relative, so the directory can be moved";
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.log", "b.log", "vestrel.log"}))
        << "nothing left over from replacing the link";

    // A directory whose vestrel.log is a regular file: the call must leave it as it is rather than
    // put a link there.
    TempDir other;
    TempDir::WriteTo(other.Path() / "vestrel.log", "a log of its own");
    vestrel::LinkLatestLog(other.Path().string(), "a.log");
    EXPECT_FALSE(fs::is_symlink(other.Path() / "vestrel.log"));
    EXPECT_EQ(Read(other.Path() / "vestrel.log"), "a log of its own");
}

// A regular file named state stands where a parent directory must be created, so the call returns
// an empty path and explains why in the out parameter.
TEST(DefaultLog, APlaceThatCannotBeWrittenIsReportedWithItsReason) {
    TempDir dir;
    std::string why;
    // The state directory is a file.
    TempDir::WriteTo(dir.Path() / "state", "not a directory");
    EXPECT_EQ(vestrel::CreateRunLog((dir.Path() / "state/vestrel").string(), "x", why), "");
    EXPECT_NE(why.find("is not a directory"), std::string::npos) << why;
}

// The home becomes a tilde only when it ends at a path separator, so /home/technician keeps its
// full path; a trailing slash on the home is ignored, a null home changes nothing, and a root home
// is not shortened.
TEST(DefaultLog, TheHomeIsShownAsTilde) {
    EXPECT_EQ(vestrel::ShortenHome("/home/tech/.local/state/vestrel/vestrel.log", "/home/tech"),
              "~/.local/state/vestrel/vestrel.log");
    EXPECT_EQ(vestrel::ShortenHome("/home/tech/.local/x", "/home/tech/"), "~/.local/x");
    EXPECT_EQ(vestrel::ShortenHome("/home/technician/x.log", "/home/tech"), "/home/technician/x.log");
    EXPECT_EQ(vestrel::ShortenHome("/var/log/x.log", nullptr), "/var/log/x.log");
    EXPECT_EQ(vestrel::ShortenHome("/x.log", "/"), "/x.log");
}

} // namespace
