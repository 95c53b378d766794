// The bench's bookkeeping: the USB ids a udev rule names, the rows' states as scans and runs move
// them, and the two watchers (a directory of device links, a fake sysfs tree).
#include "frontends/bench/BenchModel.h"

#include "platform/posix/os/UsbClaim.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::PortChange;
using bench::PortState;
using bench::Sighting;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each case names a rules text and the ids it must yield. Going by the cases, only `ATTRS{...}==`
// matches on `SUBSYSTEM=="tty"` lines count, and a line needs both a vendor and a product. Ids
// come out lower-cased, a repeat appears once, and the order of the two attributes within a line
// doesn't matter.
TEST(BenchUsbIds, ParsedFromTheRulesLinesForTtysOnly) {
    const std::string vendorTty =
        R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="05C6", ATTRS{idProduct}=="1234", MODE="0660")";
    const struct {
        const char* what;
        std::string rules;
        std::vector<std::string> ids;
    } cases[] = {
        {"the shipped file, its lines commented out", ReadAll(VESTREL_SHIPPED_RULES), {}},
        {"a tty line, upper case made lower", vendorTty, {"05c6:1234"}},
        {"indented comment", "   # " + vendorTty, {}},
        {"the usb device line alone (ATTR, not ATTRS)",
         R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="05c6", ATTR{idProduct}=="1234")",
         {}},
        {"a vendor without a product", R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="05c6", MODE="0660")", {}},
        {"the placeholders", R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="VVVV", ATTRS{idProduct}=="PPPP")", {}},
        {"an assignment, not a match",
         R"(SUBSYSTEM=="tty", ATTRS{idVendor}="05c6", ATTRS{idProduct}=="1234")",
         {}},
        {"two handsets, one repeated",
         vendorTty + "\n" + R"(SUBSYSTEM=="tty", ATTRS{idProduct}=="9008", ATTRS{idVendor}=="05c6")" + "\n" +
             vendorTty,
         {"05c6:1234", "05c6:9008"}},
    };
    // The `what` label is streamed into each expectation, so a failure names its case rather than
    // an index.
    for (const auto& c : cases)
        EXPECT_EQ(bench::UsbIdsInRules(c.rules), c.ids) << c.what;
}

// A valid id is exactly four hex digits, a colon and four more, returned lower-cased. Short, long,
// unpadded, wrongly separated, non-hex and empty inputs all give no value.
TEST(BenchUsbIds, OnlyFourHexDigitsEachAreAnId) {
    EXPECT_EQ(bench::ParseUsbId("05C6:9a0B"), "05c6:9a0b");
    for (const char* bad : {"05c6", "05c6:", "05c6:12345", "5c6:1234", "05c6-1234", "05g6:1234", ""})
        EXPECT_FALSE(bench::ParseUsbId(bad)) << bad;
}

// Keeps only the changes for one port, in their original order, so a test can compare a port's
// sequence regardless of what other ports reported in the same scan.
std::vector<PortChange::Kind> Kinds(const std::vector<PortChange>& changes, const std::string& port) {
    std::vector<PortChange::Kind> kinds;
    for (const PortChange& c : changes)
        if (c.port == port)
            kinds.push_back(c.kind);
    return kinds;
}

// The fields go in the order port, device, serial, usbId, kind, why. Every handset built here
// carries the same named id and a device and serial derived from the port.
Sighting Free(const std::string& port) {
    return {port, "/dev/tty-" + port, "SER-" + port, "05c6:1234", Sighting::Kind::Free, ""};
}

using K = PortChange::Kind;

// Scan takes the sightings, the time in milliseconds and a stopping flag. The table's 1000 is the
// absence, in milliseconds, after which a finished port counts as unplugged.
TEST(BenchPortTable, AHandsetIsRunOnceThenMustBeUnpluggedBeforeTheNext) {
    bench::PortTable table(1000);
    EXPECT_EQ(Kinds(table.Scan({Free("1-1")}, 0, false), "1-1"), (std::vector{K::Seen, K::Start}));
    table.RunStarted("1-1", 0);
    EXPECT_EQ(table.Row("1-1")->state, PortState::Running);
    // The handset reboots during its run: gone, then back. Nothing starts, nothing is gone.
    EXPECT_TRUE(table.Scan({}, 250, false).empty());
    EXPECT_TRUE(table.Scan({}, 5000, false).empty());
    EXPECT_TRUE(table.Scan({Free("1-1")}, 5250, false).empty());
    // RunEnded with true moves the row to Done; the failure case below shows that false gives
    // Failed.
    table.RunEnded("1-1", true, 6000);
    EXPECT_EQ(table.Row("1-1")->state, PortState::Done);
    // Still plugged in: done, and never started again.
    EXPECT_TRUE(table.Scan({Free("1-1")}, 6250, false).empty());
    // Unplugged for less than a second, then for a second.
    EXPECT_TRUE(table.Scan({}, 6500, false).empty());
    EXPECT_EQ(table.Row("1-1")->state, PortState::Done);
    // At 7250 a full 1000 ms have passed since the scan at 6250 last saw the handset, and the run
    // ended at 6000. At 6500 only 250 ms had passed, so the row stayed Done.
    EXPECT_EQ(Kinds(table.Scan({}, 7250, false), "1-1"), (std::vector{K::Gone}));
    EXPECT_EQ(table.Row("1-1")->state, PortState::Empty);
    // The next handset on the port is a new run.
    EXPECT_EQ(Kinds(table.Scan({Free("1-1")}, 8000, false), "1-1"), (std::vector{K::Seen, K::Start}));
    table.RunStarted("1-1", 8000);
    // `runs` counts starts across plugs. RunStarted also resets `exitStatus` to -1 so the previous
    // run's result isn't shown for the new one.
    EXPECT_EQ(table.Row("1-1")->runs, 2);
    EXPECT_EQ(table.Row("1-1")->exitStatus, -1) << "the last run's end is not the new run's";
}

TEST(BenchPortTable, AFailedRunWaitsForItsHandsetToBeUnpluggedToo) {
    bench::PortTable table(1000);
    table.Scan({Free("a")}, 0, false);
    table.RunStarted("a", 0);
    table.RunEnded("a", false, 3000);
    EXPECT_EQ(table.Row("a")->state, PortState::Failed);
    // Gone while the run was ending: the second counts from the run's end.
    EXPECT_TRUE(table.Scan({}, 3250, false).empty());
    // The handset was last seen at 0 but the run only ended at 3000. So 3250 is just 250 ms after
    // the end, while 4000 is the full 1000.
    EXPECT_EQ(Kinds(table.Scan({}, 4000, false), "a"), (std::vector{K::Gone}));
}

TEST(BenchPortTable, IgnoredAndHeldPortsNeverStartUntilFree) {
    bench::PortTable table(1000);
    Sighting other{"1-2",       "/dev/ttyACM1",          "",
                   "1d6b:0104", Sighting::Kind::Ignored, "USB id 1d6b:0104 not named"};
    Sighting held = Free("1-3");
    held.kind = Sighting::Kind::Held;
    held.why = "held by PID 42 (minicom)";
    // A port with an unnamed id and a port another process holds both report Kind Ignored as their
    // change. Their row states differ (Ignored and Held), and the holder's `why` is copied onto
    // the row.
    auto changes = table.Scan({other, held}, 0, false);
    EXPECT_EQ(Kinds(changes, "1-2"), (std::vector{K::Ignored}));
    EXPECT_EQ(Kinds(changes, "1-3"), (std::vector{K::Ignored}));
    EXPECT_EQ(table.Row("1-2")->state, PortState::Ignored);
    EXPECT_EQ(table.Row("1-3")->state, PortState::Held);
    EXPECT_EQ(table.Row("1-3")->why, "held by PID 42 (minicom)");
    // Said once, not on every scan; a new holder is said again.
    EXPECT_TRUE(table.Scan({other, held}, 250, false).empty());
    held.why = "held by PID 43 (screen)";
    EXPECT_EQ(Kinds(table.Scan({other, held}, 500, false), "1-3"), (std::vector{K::Ignored}));
    // The holder lets go: the run starts.
    EXPECT_EQ(Kinds(table.Scan({other, Free("1-3")}, 750, false), "1-3"), (std::vector{K::Seen, K::Start}));
    // Port 1-2 stays ignored and its unchanged reason is not repeated.
    EXPECT_TRUE(Kinds(table.Scan({other}, 1000, false), "1-2").empty());
}

// With the stopping flag set, a new handset is still reported as Seen, but no run starts, the row
// stays Empty and `runs` stays 0.
TEST(BenchPortTable, NothingStartsWhileStopping) {
    bench::PortTable table(1000);
    EXPECT_EQ(Kinds(table.Scan({Free("a")}, 0, true), "a"), (std::vector{K::Seen}));
    EXPECT_TRUE(table.Scan({Free("a")}, 250, true).empty());
    EXPECT_EQ(table.Row("a")->state, PortState::Empty);
    EXPECT_EQ(table.Row("a")->runs, 0);
}

// The pty's slave path stands in for a handset's device node; device links in `dir()` point at it.
// The master is kept open for the whole test and closed in TearDown.
class BenchWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
        char name[64];
        ASSERT_EQ(ttyname_r(m_slave, name, sizeof name), 0);
        m_pts = name;
        close(m_slave); // the test process must not count as a holder of the handset
        m_slave = -1;
        fs::create_directories(dir());
    }
    void TearDown() override {
        if (m_master >= 0)
            close(m_master);
    }
    fs::path dir() const { return m_tmp.Path() / "devices"; }
    // Appending ":held" lets one comparison check both which ports were seen and whether each is
    // held.
    std::vector<std::string> Ports(const std::vector<Sighting>& seen) {
        std::vector<std::string> ports;
        for (const Sighting& s : seen)
            ports.push_back(s.port + (s.kind == Sighting::Kind::Held ? ":held" : ""));
        return ports;
    }

    TempDir m_tmp;
    int m_master = -1, m_slave = -1;
    std::string m_pts;
};

// Only the link to a live device counts. The hidden ".a.tmp" link, the dangling link, the plain
// file and the subdirectory are never reported. The port is the link's name and the device is the
// link's path, not its target.
TEST_F(BenchWatcherTest, ADeviceLinkCountsOnceSeenOnTwoScansAndWhateverElseIsLeftAlone) {
    bench::DeviceDirWatcher watcher(dir().string());
    fs::create_symlink(m_pts, dir() / "a");
    fs::create_symlink(m_pts, dir() / ".a.tmp"); // a link being published
    fs::create_symlink("/nonexistent", dir() / "dangling");
    std::ofstream(dir() / "notes.txt") << "not a device\n";
    fs::create_directories(dir() / "sub");
    EXPECT_TRUE(watcher.Scan().empty()) << "one scan is not enough";
    const auto seen = watcher.Scan();
    ASSERT_EQ(Ports(seen), std::vector<std::string>{"a"});
    EXPECT_EQ(seen[0].device, (dir() / "a").string());
    EXPECT_EQ(seen[0].usbId, "");
    // The link vanishes for a scan (the handset's reboot): it must be seen twice again.
    fs::remove(dir() / "a");
    EXPECT_TRUE(watcher.Scan().empty());
    fs::create_symlink(m_pts, dir() / "a");
    EXPECT_TRUE(watcher.Scan().empty());
    EXPECT_EQ(Ports(watcher.Scan()), std::vector<std::string>{"a"});
}

TEST_F(BenchWatcherTest, ADeviceAnotherProcessHasOpenIsHeldByIt) {
    bench::DeviceDirWatcher watcher(dir().string());
    fs::create_symlink(m_pts, dir() / "a");
    // The child opens the slave and blocks in pause until it is killed. It uses _exit so the
    // forked copy runs no atexit handlers or test teardown.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(m_master); // the pty's other end would make it the handset, not a holder
        const int fd = open(m_pts.c_str(), O_RDWR | O_NOCTTY);
        pause();
        _exit(fd >= 0 ? 0 : 1);
    }
    std::vector<Sighting> seen;
    // This polls up to 100 times, 20 ms apart (about two seconds), because the child's open races
    // with the scan.
    for (int i = 0; i < 100; ++i) { // until the child has opened it
        seen = watcher.Scan();
        if (!seen.empty() && seen[0].kind == Sighting::Kind::Held)
            break;
        usleep(20000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(Ports(seen), std::vector<std::string>{"a:held"});
    EXPECT_NE(seen[0].why.find("PID " + std::to_string(child)), std::string::npos) << seen[0].why;
}

// The fake sysfs: a USB device at `port` with a cdc-acm tty, as the kernel lays it out.
void UsbTty(const fs::path& root, const std::string& port, const std::string& vendor,
            const std::string& product, const std::string& serial, const std::string& tty) {
    // The tree builds `devices/.../usb1/<port>` with idVendor, idProduct and serial files, and an
    // interface directory `<port>:1.0` holding `tty/<name>`. The node's `device` link climbs three
    // levels from the node to the USB device directory and names the interface. `class/tty/<name>`
    // links back to the node relatively, as sysfs does.
    const fs::path dev = root / "devices/pci0000:00/0000:00:01.0/usb1" / port;
    fs::create_directories(dev);
    std::ofstream(dev / "idVendor") << vendor << "\n";
    std::ofstream(dev / "idProduct") << product << "\n";
    std::ofstream(dev / "serial") << serial << "\n";
    const fs::path iface = dev / (port + ":1.0");
    const fs::path node = iface / "tty" / tty;
    fs::create_directories(node);
    fs::create_symlink("../../../" + iface.filename().string(), node / "device");
    fs::create_directories(root / "class/tty");
    fs::create_symlink(fs::relative(node, root / "class/tty"), root / "class/tty" / tty);
}

TEST(BenchUsbWatcher, NamedIdsAreHandsetsOthersAreIgnored) {
    TempDir sys, claims;
    // This redirects where claims look for sysfs and lock files; the call at the end restores
    // "/sys" so later tests don't use the temporary directories.
    vestrel::SetUsbClaimPlaces(sys.Path().string(), claims.Path().string());
    UsbTty(sys.Path(), "1-1.2", "05C6", "1234", "LAB-A", "ttyACM0");
    UsbTty(sys.Path(), "1-1.3", "1d6b", "0104", "", "ttyACM1");
    // The watcher's three places are the sysfs root, the device directory and the proc root.
    // Device paths are built from the middle one, which is why the expected device is
    // "/nonexistent-dev/ttyACM0".
    bench::UsbWatcher watcher({"05c6:1234"}, {sys.Path().string(), "/nonexistent-dev", "/proc"});
    const auto seen = watcher.Scan();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].port, "1-1.2");
    // "05C6" in sysfs still matches the named "05c6:1234" because ids are compared lower-cased;
    // the serial comes back without its newline.
    EXPECT_EQ(seen[0].kind, Sighting::Kind::Free);
    EXPECT_EQ(seen[0].usbId, "05c6:1234");
    EXPECT_EQ(seen[0].serial, "LAB-A");
    EXPECT_EQ(seen[0].device, "/nonexistent-dev/ttyACM0");
    EXPECT_EQ(seen[1].port, "1-1.3");
    EXPECT_EQ(seen[1].kind, Sighting::Kind::Ignored);
    EXPECT_EQ(seen[1].why, "USB id 1d6b:0104 not named");
    vestrel::SetUsbClaimPlaces("/sys", "");
}

TEST(BenchUsbWatcher, APortAnotherCopyClaimedIsHeld) {
    TempDir sys, claims;
    vestrel::SetUsbClaimPlaces(sys.Path().string(), claims.Path().string());
    UsbTty(sys.Path(), "1-4", "05c6", "1234", "LAB-B", "ttyACM2");
    bench::UsbWatcher watcher({"05c6:1234"}, {sys.Path().string(), "/nonexistent-dev", "/proc"});
    EXPECT_EQ(watcher.Scan().at(0).kind, Sighting::Kind::Free);
    // The claim file is named "vestrel-usb-<port>.lock" in the claims directory, and a scan only
    // inspects it.
    EXPECT_FALSE(fs::exists(claims.Path() / "vestrel-usb-1-4.lock")) << "looking must not create the claim";
    // Another process takes the port's claim as a copy of vestrel does.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An exclusive flock on the claim file is what makes the port held. The lock lasts until
        // the child is killed and its descriptor closes.
        const int fd = open((claims.Path() / "vestrel-usb-1-4.lock").c_str(), O_RDWR | O_CREAT, 0666);
        const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(locked ? 0 : 1);
    }
    char c;
    // Waiting for the child's byte ensures the scan runs only after the child has tried to take
    // the lock.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const auto seen = watcher.Scan();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(seen.at(0).kind, Sighting::Kind::Held);
    EXPECT_NE(seen[0].why.find("PID " + std::to_string(child)), std::string::npos) << seen[0].why;
    // Killing the child closes its descriptor and releases the flock, so the next scan finds the
    // port free.
    EXPECT_EQ(watcher.Scan().at(0).kind, Sighting::Kind::Free) << "free again once the holder is gone";
    vestrel::SetUsbClaimPlaces("/sys", "");
}

} // namespace
