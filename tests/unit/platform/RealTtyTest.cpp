// The tty as a real device leaves it, rather than as a test would set it up: line settings
// left by an earlier program, a handset that stops reading, other processes holding the tty.
#include "../protocol/kitl/KitlTestFrames.h"

#include "platform/OsApi.h"
#include "platform/posix/os/DeviceHolders.h"
#include "platform/posix/os/UsbClaim.h"
#include "platform/posix/ui/UiModel.h"
#include "protocol/kitl/KitlLink.h"
#include "run/RunOutcome.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal whose slave side has the settings a freshly plugged tty has (canonical
// mode, echo, CR/LF translation, XON/XOFF), held open by this process as an earlier program
// would have left it.
class DefaultPty {
public:
    DefaultPty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        m_slavePath = ptsname(m_master);
        m_slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(m_slave, &t);
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        tcsetattr(m_slave, TCSANOW, &t);
    }
    ~DefaultPty() {
        close(m_slave);
        close(m_master);
    }
    DefaultPty(const DefaultPty&) = delete;
    DefaultPty& operator=(const DefaultPty&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }
    int Slave() const { return m_slave; }

    void Send(const Bytes& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
    }
    // Everything that arrives within `limit`.
    Bytes Receive(std::chrono::milliseconds limit) const {
        Bytes out;
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return out;
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            std::uint8_t buffer[4096];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n > 0)
                out.insert(out.end(), buffer, buffer + n);
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

HANDLE OpenPath(const std::string& path, DWORD share) {
    const std::wstring wide(path.begin(), path.end());
    return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

const DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Bytes a tty in its default settings would eat, translate or act on.
Bytes TroubleBytes(std::size_t size) {
    const std::uint8_t trouble[] = {0x0A, 0x0D, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x15, 0x1A};
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = trouble[i % sizeof trouble];
    return data;
}

TEST(BinaryTty, TheFlashTransferWorksOnATtyLeftAtItsDefaults) {
    Watchdog dog(20s, "the flash transfer on a tty in its default settings");
    DefaultPty pty;
    // As the transfer opens it: afresh, shared, and no line settings of its own.
    HANDLE h = CreateFileW(DeviceNameAt(pty.SlavePath()).c_str(), GENERIC_READ | GENERIC_WRITE, kShared,
                           nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CKitlLink link;
    link.Attach(h);

    // The announcement: no line end to complete a canonical line, and XON/XOFF, ^C, ^D, DEL
    // among its data bytes.
    pty.Send(MakeFrame(0xBB, TroubleBytes(36)));
    EXPECT_TRUE(link.WaitFor(0xBB, 36));
    EXPECT_EQ(0, std::memcmp(link.frameData, TroubleBytes(36).data(), 36));

    BYTE piece[kKitlPieceSize];
    const Bytes data = TroubleBytes(kKitlPieceSize);
    std::copy(data.begin(), data.end(), piece);
    link.SendData(7, piece);
    BYTE expected[kKitlDataFrameSize];
    KitlBuildData(expected, 7, piece);
    // Byte for byte: no CR added before each LF, nothing echoed back of what came in.
    const Bytes received = pty.Receive(500ms);
    EXPECT_EQ(received, Bytes(expected, expected + kKitlDataFrameSize));
    link.Detach();
}

// A new USB tty node starts cooked; the open makes it raw before anything else and drops what
// came in while it was cooked, so nothing the handset sends afterwards is echoed back to it.
TEST(BinaryTty, ANewCookedNodeIsRawAfterTheOpenAndEchoesNothing) {
    Watchdog dog(20s, "the raw-first open of a cooked tty");
    DefaultPty pty;
    // Queued while nobody had it open (no line end: a canonical line would keep it).
    pty.Send(Bytes{'q', 'u', 'e', 'u', 'e', 'd', 0x1C});
    (void)pty.Receive(100ms); // the echo of that happened before our open: not ours to stop
    HANDLE h = OpenPath(pty.SlavePath(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    termios t{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    const Bytes later = {0x6B, 0x1C, 0x0D, 0x0A, 0x03, 0x7F, 0x11};
    pty.Send(later);
    EXPECT_EQ(pty.Receive(300ms), Bytes{}) << "echoed back to the handset";
    COMMTIMEOUTS timeouts{15, 15, 300, 5, 10};
    ASSERT_TRUE(SetCommTimeouts(h, &timeouts));
    BYTE got[32] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, got, sizeof got, &n, nullptr)) << GetLastError();
    // Only what came after the open; what was queued while cooked is gone.
    EXPECT_EQ(Bytes(got, got + n), later);
    CloseHandle(h);
}

TEST(BinaryTty, ASilentTtyLeftWithVminZeroIsWaitedForNotLost) {
    Watchdog dog(30s, "the wait on a silent tty with VMIN=0");
    DefaultPty pty;
    HANDLE h = OpenPath(pty.SlavePath(), kShared);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Another program sets VMIN=0 behind our back: a read then returns 0 bytes on silence,
    // which must not pass for a hang-up.
    termios t{};
    tcgetattr(pty.Slave(), &t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(pty.Slave(), TCSANOW, &t);

    COMMTIMEOUTS timeouts{15, 15, 30, 5, 10};
    ASSERT_TRUE(SetCommTimeouts(h, &timeouts));
    BYTE b = 0;
    DWORD n = 99;
    EXPECT_TRUE(ReadFile(h, &b, 1, &n, nullptr)) << GetLastError();
    EXPECT_EQ(n, 0u);

    // The flash transfer's own handle has no time-outs: its wait lasts well beyond the ~3 s
    // after which refused reads count as a lost device.
    CKitlLink link;
    link.Attach(h);
    std::thread late([&pty] {
        std::this_thread::sleep_for(4s);
        pty.Send(MakeFrame(0xBB, Bytes(36, 0x5A)));
    });
    EXPECT_TRUE(link.WaitFor(0xBB, 36));
    EXPECT_FALSE(link.Lost());
    late.join();
    link.Detach();
}

TEST(Close, ReturnsAtOnceAndDropsWhatAHandsetThatStoppedReadingLeft) {
    Watchdog dog(20s, "closing a tty whose peer stopped reading");
    DefaultPty pty; // never reads from here on
    HANDLE h = OpenPath(pty.SlavePath(), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS timeouts{15, 15, 30, 0, 50};
    ASSERT_TRUE(SetCommTimeouts(h, &timeouts));
    const Bytes chunk(4096, 0x55);
    DWORD written = 0;
    std::size_t total = 0;
    do { // until the pseudo-terminal takes no more
        ASSERT_TRUE(WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr));
        total += written;
    } while (written == chunk.size());

    const auto start = Clock::now();
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_LT(Clock::now() - start, 2s);
    // The backlog was dropped, not left to drain (which is what a real tty's close waits for).
    // On a pseudo-terminal what already sits in the other side's line buffer stays readable.
    const Bytes late = pty.Receive(200ms);
    EXPECT_LT(late.size(), total);
}

// Another process holding the tty: started, its hold taken, then parked until the test ends.
class Holder {
public:
    enum class Kind { Plain, Flock, Exclusive, OtherEndOfPty };

    Holder(Kind kind, const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            // Nothing of the test's own descriptors (the pseudo-terminal's master among them).
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1])
                    close(fd);
            }
            prctl(PR_SET_NAME, "tty-holder");
            std::string held = path;
            if (kind == Kind::OtherEndOfPty) {
                // A simulated handset: the master and a slave descriptor of its own.
                const int master = posix_openpt(O_RDWR | O_NOCTTY);
                grantpt(master);
                unlockpt(master);
                held = ptsname(master);
            }
            const int fd = open(held.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (kind == Kind::Flock)
                flock(fd, LOCK_EX | LOCK_NB);
            if (kind == Kind::Exclusive)
                ioctl(fd, TIOCEXCL);
            held.push_back('\n');
            [[maybe_unused]] const ssize_t n = write(ready[1], held.data(), held.size());
            pause();
            _exit(0);
        }
        close(ready[1]);
        char buffer[256] = {};
        std::size_t got = 0;
        while (got < sizeof buffer - 1) {
            const ssize_t n = read(ready[0], buffer + got, 1);
            if (n <= 0 || buffer[got] == '\n')
                break;
            ++got;
        }
        close(ready[0]);
        m_path.assign(buffer, got);
    }
    ~Holder() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t Pid() const { return m_pid; }
    const std::string& Path() const { return m_path; }

private:
    pid_t m_pid = -1;
    std::string m_path;
};

TEST(BusyTty, AnExclusiveOpenRefusesWhileAnotherProcessHasTheTtyOpen) {
    struct Case {
        const char* name;
        Holder::Kind kind;
        bool exclusiveOpens;
    };
    const Case cases[] = {
        {"a plain opener, no lock", Holder::Kind::Plain, false},
        {"a locking opener", Holder::Kind::Flock, false},
        {"an opener that set the exclusive mark", Holder::Kind::Exclusive, false},
        // The process on the master side is the device itself (a simulated handset).
        {"the other end of the pseudo-terminal", Holder::Kind::OtherEndOfPty, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultPty pty;
        Holder holder(c.kind, pty.SlavePath());
        const std::string path = holder.Path();
        HANDLE h = OpenPath(path, 0);
        if (c.exclusiveOpens) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            CloseHandle(h);
            continue;
        }
        ASSERT_EQ(h, INVALID_HANDLE_VALUE);
        const DWORD error = GetLastError();
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        EXPECT_EQ(OutcomeOfFailedDeviceOpen(error), RunOutcome::DeviceBusy);
        const vestrel::DeviceOpenRecord record = vestrel::LastDeviceOpen();
        EXPECT_EQ(record.result, vestrel::DeviceOpenResult::Busy);
        EXPECT_EQ(record.path, path);

        // The sentence under the welcome page's message names the holder.
        ui::MessageBoxRequest box;
        box.text = L"Can't find Windows CE USB device\n Error code: 5";
        const std::wstring hint = ui::HintFor(box);
        const std::wstring named = L"held by PID " + std::to_wstring(holder.Pid()) + L" (tty-holder)";
        EXPECT_NE(hint.find(named), std::wstring::npos) << ui::ToUtf8(hint);

        // A shared open (the flash transfer's) still goes in where no lock forbids it.
        if (c.kind == Holder::Kind::Plain) {
            HANDLE shared = OpenPath(path, kShared);
            EXPECT_NE(shared, INVALID_HANDLE_VALUE);
            CloseHandle(shared);
        }
    }
}

TEST(BusyTty, ATtyTheUserMayNotOpenIsToldApartFromABusyOne) {
    DefaultPty pty;
    // Another user (nobody) opens a tty that is not theirs (mode 0600 or 0620, ours), with
    // nobody else holding it.
    const pid_t child = fork();
    if (child == 0) {
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        const HANDLE h = CreateFileW(DeviceNameAt(pty.SlavePath()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            _exit(11);
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED)
            _exit(12);
        if (vestrel::LastDeviceOpen().result != vestrel::DeviceOpenResult::Denied)
            _exit(13);
        if (OutcomeOfFailedDeviceOpen(error) != RunOutcome::AccessDenied)
            _exit(14);
        ui::MessageBoxRequest box;
        box.text = L"Can't find Windows CE USB device\n Error code: 5";
        const std::wstring hint = ui::HintFor(box);
        if (hint.find(L"You may not open") == std::wstring::npos || hint.find(L"busy") != std::wstring::npos)
            _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 11)
        GTEST_SKIP() << "this user may open any tty";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the exit codes in the child above";
}

TEST(BusyTty, AMissingDeviceIsNoDeviceAndItsHintNamesStableNames) {
    const std::string path = "/dev/vestrel-no-such-tty-" + std::to_string(getpid());
    ASSERT_EQ(OpenPath(path, 0), INVALID_HANDLE_VALUE);
    ASSERT_EQ(CreateFileW(DeviceNameAt(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(OutcomeOfFailedDeviceOpen(GetLastError()), RunOutcome::NoDevice);
    ui::MessageBoxRequest box;
    box.text = L"Can't find Windows CE USB device\n Error code: 2";
    const std::wstring hint = ui::HintFor(box);
    EXPECT_NE(hint.find(std::wstring(path.begin(), path.end())), std::wstring::npos);
    EXPECT_NE(hint.find(L"/dev/serial/by-id"), std::wstring::npos);
}

// A fake sysfs in which pseudo-terminals stand for ttys on USB ports: /sys/dev/char/MAJOR:MINOR
// of the pty leads to a cdc-acm tty below a USB device on the port given, as the kernel lays it
// out. The port's claim finds a device by its number alone, so the pty is looked up, opened and
// refused as a USB tty would be.
class FakeUsbSysfs {
public:
    FakeUsbSysfs() {
        std::filesystem::create_directories(Root() / "class/tty");
        std::filesystem::create_directories(Root() / "dev/char");
    }
    std::filesystem::path Root() const { return m_dir.Path(); }

    void Place(const std::string& ptyPath, const std::string& port, const std::string& name) const {
        namespace fs = std::filesystem;
        const fs::path usb = Root() / "devices/pci0000:00/0000:00:01.0/usb1" / port;
        fs::create_directories(usb);
        std::ofstream(usb / "idVendor") << "1d6b\n";
        std::ofstream(usb / "idProduct") << "0104\n";
        const fs::path iface = usb / (port + ":1.0");
        const fs::path node = iface / "tty" / name;
        fs::create_directories(node);
        fs::create_symlink("../../../" + iface.filename().string(), node / "device");
        fs::create_symlink(fs::relative(node, Root() / "class/tty"), Root() / "class/tty" / name);
        struct stat st {};
        if (stat(ptyPath.c_str(), &st) != 0)
            throw std::runtime_error("no " + ptyPath);
        const std::string number =
            std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        fs::create_symlink(fs::relative(node, Root() / "dev/char"), Root() / "dev/char" / number);
    }

private:
    TempDir m_dir;
};

// The claims of this process are looked for in the fake sysfs and kept in a directory of the
// test's own, and let go at the end.
class ClaimPlaces {
public:
    ClaimPlaces(const FakeUsbSysfs& sysfs, const TempDir& claims) {
        vestrel::SetUsbClaimPlaces(sysfs.Root().string(), claims.Path().string());
    }
    ~ClaimPlaces() { vestrel::SetUsbClaimPlaces("/sys", ""); }
    ClaimPlaces(const ClaimPlaces&) = delete;
    ClaimPlaces& operator=(const ClaimPlaces&) = delete;
};

HANDLE OpenDevice(const std::string& path, DWORD share) {
    return CreateFileW(DeviceNameAt(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The first copy of the wizard, in a process of its own: it opens its handset's tty as the
// device (the welcome page's open), then lets the node go as it does once the handset has left
// the bus to reboot, and waits for the handset to come back.
class FirstCopy {
public:
    explicit FirstCopy(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1])
                    close(fd);
            }
            prctl(PR_SET_NAME, "vestrel");
            // Shared: the test's own process keeps the slave open, which an exclusive open
            // would count as a holder. Any device open takes the port's claim.
            const HANDLE h = OpenDevice(path, kShared);
            const char opened = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            [[maybe_unused]] const ssize_t n = write(ready[1], &opened, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char opened = 0;
        m_opened = read(ready[0], &opened, 1) == 1 && opened == 'y';
        close(ready[0]);
    }
    ~FirstCopy() { End(); }
    FirstCopy(const FirstCopy&) = delete;
    FirstCopy& operator=(const FirstCopy&) = delete;

    void End() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    pid_t Pid() const { return m_pid; }
    bool Opened() const { return m_opened; }

private:
    pid_t m_pid = -1;
    bool m_opened = false;
};

TEST(UsbClaim, ASecondCopyOnTheReturnedNodeIsRefusedAsBusyWhileTheFirstWaitsForItsHandset) {
    Watchdog dog(20s, "the claim of a USB port");
    const FakeUsbSysfs sysfs;
    const TempDir claims;
    const ClaimPlaces places(sysfs, claims);
    // The handset on port 1-1 before its reboot and as it came back (another node, no one has it
    // open), another handset on port 1-2, and a tty on no USB port at all.
    DefaultPty before, returned, otherPort, notOnUsb;
    sysfs.Place(before.SlavePath(), "1-1", "ttyACM0");
    sysfs.Place(returned.SlavePath(), "1-1", "ttyACM1");
    sysfs.Place(otherPort.SlavePath(), "1-2", "ttyACM2");

    FirstCopy first(before.SlavePath());
    ASSERT_TRUE(first.Opened());

    // What the returned handset sent meanwhile: an open that went as far as the node would have
    // found it cooked and dropped it.
    returned.Send({'h', 'i', '\n'});
    for (const DWORD share : {DWORD{0}, kShared}) { // the port's open, the flash transfer's
        SCOPED_TRACE(share == 0 ? "exclusive" : "shared");
        ASSERT_EQ(OpenDevice(returned.SlavePath(), share), INVALID_HANDLE_VALUE);
        const DWORD error = GetLastError();
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        EXPECT_EQ(OutcomeOfFailedDeviceOpen(error), RunOutcome::DeviceBusy);
        const vestrel::DeviceOpenRecord record = vestrel::LastDeviceOpen();
        EXPECT_EQ(record.result, vestrel::DeviceOpenResult::Busy);
        EXPECT_EQ(record.path, returned.SlavePath());
        EXPECT_EQ(record.claimedPort, "1-1");
        EXPECT_EQ(vestrel::DescribeHolders(record.holders),
                  "PID " + std::to_string(first.Pid()) + " (vestrel)");

        ui::MessageBoxRequest box;
        box.text = L"Can't find Windows CE USB device\n Error code: 5";
        const std::string hint = ui::ToUtf8(ui::HintFor(box));
        EXPECT_NE(hint.find("is held by PID " + std::to_string(first.Pid()) + " (vestrel)"),
                  std::string::npos)
            << hint;
        EXPECT_NE(hint.find("USB port 1-1"), std::string::npos) << hint;
    }
    // The node was never opened: still cooked, and what came in still there.
    termios t{};
    ASSERT_EQ(tcgetattr(returned.Slave(), &t), 0);
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    int waiting = 0;
    ASSERT_EQ(ioctl(returned.Slave(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 3);

    // Another port, and a tty on no USB port, are not the first copy's. A port this process
    // claimed opens again (the probe after the reboot, then the flash transfer). The open that
    // claims a port says so, for the log.
    const struct {
        const DefaultPty* pty;
        const char* claims;
    } opens[] = {{&otherPort, "1-2"}, {&notOnUsb, ""}, {&otherPort, ""}};
    // The first open that keeps a claim says so once: the single-copy guard on the device's name
    // is let go then (the claim keeps copies away under any name).
    static int claimsKept = 0;
    vestrel::SetUsbClaimKeptHook([] { ++claimsKept; });
    for (const auto& step : opens) {
        SCOPED_TRACE(step.pty->SlavePath());
        const HANDLE h = OpenDevice(step.pty->SlavePath(), 0);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(vestrel::LastDeviceOpen().claimedPort, step.claims);
        EXPECT_EQ(claimsKept, 1);
        CloseHandle(h);
    }
    vestrel::SetUsbClaimKeptHook(nullptr);

    // The first copy ends (or crashes): its claim goes with it, and its file is taken over.
    first.End();
    const HANDLE h = OpenDevice(returned.SlavePath(), 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
}

// The claim files live in a directory every user may write: what someone else left at the
// claim's name is never followed or written through, and a file that cannot be locked costs the
// claim, not the device.
TEST(UsbClaim, WhatLiesAtTheClaimsNameIsNeitherFollowedNorFatal) {
    namespace fs = std::filesystem;
    enum class Found { Nothing, StaleReadOnlyFile, LinkToAnotherFile, Directory };
    const struct {
        const char* name;
        Found found;
        bool claims;
    } cases[] = {
        {"no claim file yet", Found::Nothing, true},
        {"a file a crashed copy left, read-only", Found::StaleReadOnlyFile, true},
        {"a link someone planted", Found::LinkToAnotherFile, false},
        {"a directory", Found::Directory, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeUsbSysfs sysfs;
        const TempDir claims;
        const ClaimPlaces places(sysfs, claims);
        DefaultPty handset;
        sysfs.Place(handset.SlavePath(), "1-1", "ttyACM0");
        const fs::path claimFile = claims.Path() / "vestrel-usb-1-1.lock";
        const fs::path elsewhere = claims.Path() / "someone-elses-file";
        switch (c.found) {
        case Found::Nothing:
            break;
        case Found::StaleReadOnlyFile:
            std::ofstream(claimFile) << "4711 vestrel\n";
            fs::permissions(claimFile,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            break;
        case Found::LinkToAnotherFile:
            std::ofstream(elsewhere) << "keep\n";
            fs::create_symlink(elsewhere, claimFile);
            break;
        case Found::Directory:
            fs::create_directory(claimFile);
            break;
        }

        const HANDLE h = OpenDevice(handset.SlavePath(), 0);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(vestrel::LastDeviceOpen().claimedPort, c.claims ? "1-1" : "");
        if (c.claims) {
            // Locked: another open of the file (as another copy makes) cannot lock it.
            const int other = open(claimFile.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(other, 0);
            EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
            close(other);
        }
        if (c.found == Found::LinkToAnotherFile) {
            std::string text;
            std::getline(std::ifstream(elsewhere), text);
            EXPECT_EQ(text, "keep");
        }
        CloseHandle(h);
    }
}

} // namespace
