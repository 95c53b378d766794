// The children the bench starts: their output on pipes read without blocking, their exit status
// (128+N for a signal), their own process group, stdin on /dev/null, and none of our descriptors.
#include "platform/posix/os/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    std::string out, err;
    int status = -1;
};

// Reads both pipes until the child has ended and closed them (at most 10 s).
Result RunToEnd(vestrel::ChildProcess& child) {
    Result r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool outOpen = true, errOpen = true;
    while (std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> fds;
        if (child.OutFd() >= 0)
            fds.push_back({child.OutFd(), POLLIN, 0});
        if (child.ErrFd() >= 0)
            fds.push_back({child.ErrFd(), POLLIN, 0});
        poll(fds.data(), fds.size(), 50);
        outOpen = child.ReadOut(r.out);
        errOpen = child.ReadErr(r.err);
        if (child.Ended(r.status) && !outOpen && !errOpen)
            return r;
    }
    ADD_FAILURE() << "the child did not end";
    return r;
}

TEST(ChildProcess, OutputExitStatusAndSignals) {
    const struct {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, "out\n", "err\n", 3},
        // The arguments reach it as they are: no shell in between.
        {{"sh", "-c", "printf '%s|' \"$@\"", "x", "a b", "$HOME", "*"}, "a b|$HOME|*|", "", 0},
        {{"sh", "-c", "kill -TERM $$"}, "", "", 128 + SIGTERM},
        // stdin is /dev/null: cat ends at once with nothing.
        {{"cat"}, "", "", 0},
    };
    for (const auto& c : cases) {
        vestrel::ChildProcess child;
        std::string why;
        ASSERT_TRUE(child.Start(c.args[0] == "cat" ? "/bin/cat" : "/bin/sh", c.args, why)) << why;
        const Result r = RunToEnd(child);
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_EQ(r.status, c.status) << c.args.back();
    }
}

TEST(ChildProcess, AProgramThatCannotBeStartedIsSaidSo) {
    vestrel::ChildProcess child;
    std::string why;
    EXPECT_FALSE(child.Start("/nonexistent/vestrel", {"vestrel"}, why));
    EXPECT_NE(why.find("/nonexistent/vestrel"), std::string::npos) << why;
    EXPECT_EQ(child.OutFd(), -1);
}

TEST(ChildProcess, ItsOwnProcessGroupAndNoneOfOurDescriptors) {
    // A descriptor of ours without close-on-exec, as a library might leave one.
    const int ours = open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 0);
    ASSERT_EQ(dup2(ours, 57), 57);
    vestrel::ChildProcess child;
    std::string why;
    ASSERT_TRUE(child.Start("/bin/sh", {"sh", "-c", "cut -d' ' -f5 /proc/$$/stat; ls /proc/$$/fd"}, why))
        << why;
    const pid_t pid = child.Pid();
    const Result r = RunToEnd(child);
    close(57);
    close(ours);
    std::istringstream lines(r.out);
    std::string group, fd;
    std::getline(lines, group);
    EXPECT_EQ(group, std::to_string(pid)) << "the terminal's Ctrl-C must not reach the child";
    std::vector<std::string> fds;
    while (std::getline(lines, fd))
        fds.push_back(fd);
    EXPECT_FALSE(fds.empty());
    for (const std::string& f : fds)
        EXPECT_NE(f, "57") << "our descriptor leaked into the child";
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
