// The posix device and file calls against a real pseudo-terminal and real files.
#include "platform/OsApi.h"
#include "platform/posix/os/DeviceHolders.h"

#include "support/PtyPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock since `start`.
long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// `share` defaults to 0, an exclusive open. Tests pass FILE_SHARE_READ | FILE_SHARE_WRITE when a
// second open must succeed.
HANDLE OpenDevice(const std::wstring& path, DWORD share = 0) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sets an environment variable for one test and puts the old value back afterwards.
TEST(DeviceNames, MapToAGivenTtyOrDev) {
    PtyPeer peer;
    TempDir dir;
    const std::string missing = (dir.Path() / "no-such-tty").string();
    struct Case {
        std::wstring name;
        bool opens;
    };
    const Case cases[] = {
        {vestrel::DeviceNameForTtyPath(peer.SlavePath()), true},
        {vestrel::DeviceNameForTtyPath(missing), false},
        // A plain device name: /dev/NAME, which does not exist here.
        {L"\\\\.\\vestrel-no-such-device", false},
    };
    for (const Case& c : cases) {
        // Narrows each UTF-16 unit to a char. This reads correctly only because these names are
        // ASCII.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        HANDLE h = OpenDevice(c.name);
        if (c.opens) {
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            COMMTIMEOUTS t{};
            // GetCommTimeouts fails on a plain file, so its success here shows the handle was
            // opened as a serial device.
            EXPECT_TRUE(GetCommTimeouts(h, &t)) << "opened as a serial device";
            EXPECT_TRUE(CloseHandle(h));
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            // A missing tty path and a missing plain device name both report ERROR_FILE_NOT_FOUND.
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        }
    }
    // The paths the names stand for, relative ones and backslashes kept as given.
    struct PathCase {
        std::wstring name;
        std::string path;
    };
    // The `\\.\` prefix maps to /dev/ with the name's case kept. A name built from a tty path
    // gives back that path unchanged, even when it is relative or holds a backslash.
    const PathCase paths[] = {
        {L"\\\\.\\wceusbsh001", "/dev/wceusbsh001"},
        {L"\\\\.\\WceUsbSh001", "/dev/WceUsbSh001"},
        {vestrel::DeviceNameForTtyPath("/dev/ttyUSB0"), "/dev/ttyUSB0"},
        {vestrel::DeviceNameForTtyPath("tty0"), "tty0"},
        {vestrel::DeviceNameForTtyPath("odd\\name"), "odd\\name"},
    };
    for (const PathCase& c : paths)
        EXPECT_EQ(vestrel::DevicePathFor(c.name), c.path);
    // A device is never created, whatever the creation mode says.
    EXPECT_EQ(CreateFileW(vestrel::DeviceNameForTtyPath(missing).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // Besides the open failing, CREATE_ALWAYS must not have left a file behind at the tty path.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(DeviceSharing, ExclusiveOpensKeepEveryoneElseOut) {
    PtyPeer peer;
    const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
    struct Case {
        DWORD first;
        DWORD second;
        bool secondOpens;
    };
    // Four combinations of the first and second open's share mode. The second open succeeds only
    // when both opens share.
    const Case cases[] = {{0, 0, false}, {0, shared, false}, {shared, 0, false}, {shared, shared, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "/" << c.second);
        HANDLE a = OpenDevice(peer.SlavePathW(), c.first);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = OpenDevice(peer.SlavePathW(), c.second);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens);
        if (b != INVALID_HANDLE_VALUE)
            CloseHandle(b);
        else
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        CloseHandle(a);
        // Closing releases the device at once.
        HANDLE again = OpenDevice(peer.SlavePathW());
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

TEST(Handles, StaleAndInvalidHandlesFailCleanly) {
    PtyPeer peer;
    HANDLE h = OpenDevice(peer.SlavePathW());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    BYTE b = 0;
    // `n` starts at 99 so the check below shows a failed ReadFile writes 0 to it.
    DWORD n = 99;
    // Three kinds of bad handle: an already closed value, INVALID_HANDLE_VALUE and null. Each must
    // fail without touching the device.
    for (HANDLE bad : {h, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ReadFile(bad, &b, 1, &n, nullptr));
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(WriteFile(bad, &b, 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// Every call on a handle starts with the same checks, in the same order: the handle must be open,
// then of the kind the call works on, then the arguments usable. One row per call.
TEST(Handles, EveryCallChecksHandleKindAndArgumentsInThatOrder) {
    PtyPeer peer;
    TempDir dir;
    // The backslash acts as a path separator here.
    const std::wstring filePath = dir.PathW() + L"\\plain.bin";
    HANDLE file =
        CreateFileW(filePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Both shared, so the second open succeeds; the closed one opens last, so that no handle opened
    // after its close can take over its value.
    HANDLE device = OpenDevice(peer.SlavePathW(), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    HANDLE closed = OpenDevice(peer.SlavePathW(), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(closed));

    // `usable` false: the call gets an argument it cannot work with (nullptr for its output,
    // an overlapped structure this layer does not offer).
    using Call = BOOL (*)(HANDLE h, bool usable);
    struct Row {
        const char* name;
        Call call;
        // For serialOnly rows, the plain file must be refused with ERROR_INVALID_FUNCTION.
        bool serialOnly;
        // For hasArgument rows, the open device with an unusable argument must be refused with
        // ERROR_INVALID_PARAMETER.
        bool hasArgument;
    };
    // The lambdas below convert to plain function pointers only because they capture nothing. The
    // buffers they write to therefore live in static storage, not on this frame.
    static BYTE byte = 0;
    static DWORD count = 0;
    static DCB dcb{};
    static COMMTIMEOUTS timeouts{};
    static LARGE_INTEGER size{};
    static int overlapped = 0;
    const Row rows[] = {
        {"ReadFile",
         [](HANDLE h, bool usable) { return ReadFile(h, &byte, 0, &count, usable ? nullptr : &overlapped); },
         false, true},
        {"WriteFile",
         [](HANDLE h, bool usable) { return WriteFile(h, &byte, 0, &count, usable ? nullptr : &overlapped); },
         false, true},
        {"GetFileSizeEx", [](HANDLE h, bool usable) { return GetFileSizeEx(h, usable ? &size : nullptr); },
         false, true},
        {"GetCommState", [](HANDLE h, bool usable) { return GetCommState(h, usable ? &dcb : nullptr); }, true,
         true},
        {"SetCommState", [](HANDLE h, bool usable) { return SetCommState(h, usable ? &dcb : nullptr); }, true,
         true},
        {"GetCommTimeouts",
         [](HANDLE h, bool usable) { return GetCommTimeouts(h, usable ? &timeouts : nullptr); }, true, true},
        {"SetCommTimeouts",
         [](HANDLE h, bool usable) { return SetCommTimeouts(h, usable ? &timeouts : nullptr); }, true, true},
        {"SetCommMask", [](HANDLE h, bool) { return SetCommMask(h, EV_CTS); }, true, false},
        {"PurgeComm", [](HANDLE h, bool) { return PurgeComm(h, PURGE_RXCLEAR); }, true, false},
        {"DeviceIoControl",
         [](HANDLE h, bool) {
             // Takes no argument that could be unusable, so this row checks only handle validity
             // and kind.
             return DeviceIoControl(h, IOCTL_SERIAL_CLR_DTR, nullptr, 0, nullptr, 0, &count, nullptr);
         },
         true, false},
        {"CloseHandle", [](HANDLE h, bool) { return CloseHandle(h); }, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row is tried with all three bad handles and both argument choices. Each time the
        // error must name the handle.
        for (HANDLE bad : {closed, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
            // Clearing the last error first means a call that fails without setting
            // ERROR_INVALID_HANDLE cannot pass on a value left by an earlier call.
            SetLastError(ERROR_SUCCESS);
            EXPECT_FALSE(row.call(bad, true));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
            // Even with unusable arguments the handle is what is reported.
            EXPECT_FALSE(row.call(bad, false));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        }
        if (row.serialOnly) {
            // The arguments are unusable too, so the expected ERROR_INVALID_FUNCTION shows the
            // kind check comes before the argument check.
            EXPECT_FALSE(row.call(file, false));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION) << "a plain file is no serial device";
        }
        if (row.hasArgument) {
            EXPECT_FALSE(row.call(device, false));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
    // The size of a device is refused, but only once its argument was found usable.
    EXPECT_FALSE(GetFileSizeEx(device, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_TRUE(CloseHandle(file));
}

TEST(LineSettings, RawNinetyTwoKiloBaudEightNoneOne) {
    PtyPeer peer;
    HANDLE h = OpenDevice(peer.SlavePathW());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 921600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.XonLim = 1234; // no termios counterpart: kept from the last set
    ASSERT_TRUE(SetCommState(h, &dcb));

    termios t{};
    // The settings are read through the master side; the test expects the slave's settings to show
    // there.
    ASSERT_EQ(tcgetattr(peer.MasterFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B921600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // Parity, two stop bits and RTS/CTS flow control must all be off, matching NOPARITY,
    // ONESTOPBIT and fOutxCtsFlow 0.
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Raw mode: no software flow control, no CR/LF translation and no stripping of the eighth bit
    // on input.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // No line editing, echo or signal characters, so every byte passes through unchanged.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);

    DCB back{};
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.BaudRate, 921600u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, ONESTOPBIT);
    // BaudRate, ByteSize, Parity and StopBits read back as set. XonLim reads back 1234 only
    // because the layer remembers the last DCB.
    EXPECT_EQ(back.XonLim, 1234);

    // A speed with no termios value is refused, and the line keeps its settings.
    DCB odd = back;
    // 921601 has no B-constant, so the call is refused and the line must still run at 921600.
    odd.BaudRate = 921601;
    EXPECT_FALSE(SetCommState(h, &odd));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(tcgetattr(peer.MasterFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B921600));

    // A pseudo-terminal has no modem lines: raising DTR fails, and nothing else is hurt.
    BYTE in = 0;
    DWORD returned = 7;
    // `returned` starts at 7 so the check shows the failed call wrote 0 to it.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SERIAL_SET_DTR, &in, 1, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    // These two calls still succeed on the pty after the DTR failure.
    EXPECT_TRUE(SetCommMask(h, EV_CTS | EV_DSR | EV_RLSD | EV_RING));
    EXPECT_TRUE(PurgeComm(h, PURGE_TXCLEAR | PURGE_RXCLEAR));
    CloseHandle(h);
}

TEST(LineSettings, PurgeDiscardsWaitingInput) {
    PtyPeer peer;
    HANDLE h = OpenDevice(peer.SlavePathW());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Interval MAXDWORD with both totals zero makes ReadFile return at once with whatever is
    // queued.
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    peer.Send({1, 2, 3});
    // The 50 ms gives the three bytes time to reach the slave's input queue, so the purge has
    // something to discard.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    BYTE buf[4];
    DWORD n = 9;
    // The read succeeds with n == 0, showing the purge left nothing queued.
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
}

// The read time-out model. The peer sends `first`, then after `gapMs` sends `later`.
TEST(ReadTimeouts, FollowTheCommTimeoutsModel) {
    struct Case {
        const char* what;
        COMMTIMEOUTS timeouts;
        DWORD toRead;
        std::vector<BYTE> first;
        int gapMs;
        std::vector<BYTE> later;
        DWORD expectCount;
        long long minMs, maxMs;
    };
    // The fields are {interval, total per byte, total constant, write per byte, write constant}.
    // First case: 15 × 1 byte + 30 = a 45 ms total on a silent line, so 0 bytes after about 45 ms.
    // Third case: one byte, then a gap longer than the 50 ms interval, so 1 byte after about 50
    // ms. Sixth case: wait up to 1000 ms for the first byte; {9, 8} arrive at about 150 ms, so 2
    // bytes.
    const Case cases[] = {
        {"silent line, 15/byte + 30", {15, 15, 30, 0, 0}, 1, {}, 0, {}, 0, 30, 500},
        {"all zero waits for every byte", {0, 0, 0, 0, 0}, 4, {1, 2}, 200, {3, 4}, 4, 150, 2000},
        {"interval ends a read after a gap", {50, 0, 0, 0, 0}, 10, {1}, 600, {2}, 1, 40, 450},
        {"total bound ends a short read", {0, 0, 150, 0, 0}, 10, {1, 2, 3}, 0, {}, 3, 130, 600},
        {"what is there, at once", {MAXDWORD, 0, 0, 0, 0}, 10, {}, 0, {}, 0, 0, 100},
        {"wait for the first, then what is there",
         {MAXDWORD, MAXDWORD, 1000, 0, 0},
         10,
         {},
         150,
         {9, 8},
         2,
         100,
         900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPeer peer;
        HANDLE h = OpenDevice(peer.SlavePathW());
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        COMMTIMEOUTS t = c.timeouts;
        ASSERT_TRUE(SetCommTimeouts(h, &t));
        if (!c.first.empty())
            peer.Send(c.first);
        // Sends `later` after the gap while the main thread is inside ReadFile. It is joined
        // before `peer` is destroyed.
        std::thread later([&] {
            if (c.later.empty())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
            peer.Send(c.later);
        });
        std::vector<BYTE> buf(c.toRead, 0);
        DWORD n = 0;
        const auto start = Clock::now();
        EXPECT_TRUE(ReadFile(h, buf.data(), c.toRead, &n, nullptr));
        const long long ms = MillisSince(start);
        later.join();
        EXPECT_EQ(n, c.expectCount);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        // The expected bytes are `first` then `later`, cut to the count the case says the read
        // returns.
        std::vector<BYTE> expected = c.first;
        expected.insert(expected.end(), c.later.begin(), c.later.end());
        expected.resize(c.expectCount);
        buf.resize(n);
        EXPECT_EQ(buf, expected);
        CloseHandle(h);
    }
}

TEST(VanishedDevice, ReadsAndWritesFailAtOnce) {
    for (bool whileWaiting : {false, true}) {
        SCOPED_TRACE(whileWaiting ? "unplugged during a read" : "unplugged before a read");
        PtyPeer peer;
        HANDLE h = OpenDevice(peer.SlavePathW());
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // All-zero time-outs: without the hang-up the read would wait for ever.
        COMMTIMEOUTS t{};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
        std::thread unplug;
        if (whileWaiting)
            unplug = std::thread([&] {
                std::this_thread::sleep_for(100ms);
                // Closing the master side stands for the device being unplugged. Here it happens
                // 100 ms into a read that would otherwise wait for ever.
                peer.CloseMaster();
            });
        else
            peer.CloseMaster();
        BYTE b = 0;
        DWORD n = 9;
        const auto start = Clock::now();
        EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
        // Both the hang-up during the read and the one before it report ERROR_DEVICE_NOT_CONNECTED
        // and a count of 0.
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(n, 0u);
        if (unplug.joinable())
            unplug.join();
        // Further calls keep failing promptly: callers that retry do not spin inside.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
        EXPECT_FALSE(WriteFile(h, &b, 1, &n, nullptr));
        // The one 2-second bound covers the first read (including the 100 ms unplug delay), three
        // retries and a write.
        EXPECT_LE(MillisSince(start), 2000);
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST(WriteTimeouts, AWriteNobodyTakesEndsWithItsCount) {
    PtyPeer peer; // never reads: the pseudo-terminal's buffer fills up
    HANDLE h = OpenDevice(peer.SlavePathW());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Only the write constant is set: a 200 ms bound for the whole write, whatever its length.
    COMMTIMEOUTS t{0, 0, 0, 0, 200};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    // 4 MiB is more than the pty buffer takes, so the write must stop at its time-out.
    std::vector<BYTE> big(4 << 20, 0x55);
    DWORD written = 0;
    const auto start = Clock::now();
    // A timed-out write still returns TRUE and reports the part that was taken: more than 0, fewer
    // than all.
    EXPECT_TRUE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &written, nullptr));
    const long long ms = MillisSince(start);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    EXPECT_GE(ms, 150);
    EXPECT_LE(ms, 1500);
    CloseHandle(h);
}

TEST(Files, OpenReadWriteAndSize) {
    TempDir dir;
    const std::wstring path = dir.PathW() + L"\\data.bin"; // backslash as separator
    HANDLE w =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    // Zero, 0xFF, LF and CR must all come back unchanged, so the file path applies no text
    // translation.
    const BYTE data[] = {0, 1, 0x7E, 0xFF, '\n', '\r'};
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(w, data, sizeof data, &n, nullptr));
    EXPECT_EQ(n, sizeof data);
    CloseHandle(w);

    HANDLE r = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(r, &size));
    EXPECT_EQ(size.QuadPart, static_cast<std::int64_t>(sizeof data));
    BYTE back[16] = {};
    ASSERT_TRUE(ReadFile(r, back, sizeof back, &n, nullptr));
    EXPECT_EQ(n, sizeof data);
    EXPECT_EQ(std::vector<BYTE>(back, back + n), std::vector<BYTE>(data, data + sizeof data));
    // A read at end of file succeeds with a count of 0.
    ASSERT_TRUE(ReadFile(r, back, sizeof back, &n, nullptr));
    EXPECT_EQ(n, 0u) << "end of file";
    // A plain file is no serial device.
    COMMTIMEOUTS t{};
    EXPECT_FALSE(GetCommTimeouts(r, &t));
    DCB dcb{};
    EXPECT_FALSE(SetCommState(r, &dcb));
    CloseHandle(r);

    struct Case {
        std::wstring path;
        DWORD error;
    };
    const Case failures[] = {
        {dir.PathW() + L"\\missing.bin", ERROR_FILE_NOT_FOUND},
        {dir.PathW(), ERROR_ACCESS_DENIED}, // a directory
    };
    for (const Case& c : failures) {
        EXPECT_EQ(
            CreateFileW(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// The working directory is process-wide. TearDown restores the saved one so later tests run from
// the same directory.
class CurrentDirectory : public testing::Test {
protected:
    void SetUp() override { m_saved = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(m_saved); }
    std::filesystem::path m_saved;
};

TEST_F(CurrentDirectory, ReportsSizesAsWin32Does) {
    TempDir dir;
    std::filesystem::current_path(dir.Path());
    const std::wstring expected = std::filesystem::current_path().wstring();
    const auto length = static_cast<DWORD>(expected.size());

    // With a zero-size buffer, GetCurrentDirectoryW returns the size needed including the
    // terminator: length + 1.
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), length + 1);
    std::vector<wchar_t> small(length, L'#');
    // A buffer of exactly `length` lacks room for the terminator. The call returns the needed size
    // again and writes nothing.
    EXPECT_EQ(GetCurrentDirectoryW(length, small.data()), length + 1);
    EXPECT_EQ(small[0], L'#') << "a buffer too small is left alone";
    std::vector<wchar_t> fits(length + 1, L'#');
    // When the path fits, the return value is the length without the terminator.
    EXPECT_EQ(GetCurrentDirectoryW(length + 1, fits.data()), length);
    EXPECT_EQ(std::wstring(fits.data()), expected);
}

// A directory name is bytes: one in another encoding, or holding a backslash (which a path the
// program builds uses as its separator), must still open what is in it.
TEST_F(CurrentDirectory, AnyNameAFileMayHaveStillOpens) {
    // A Latin-1 byte, a backslash inside a name, and both together with a trailing backslash.
    for (const std::string& name :
         {std::string("bild\xE4r"), std::string("back\\slash"), std::string("a\\b\xE4\\")}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::filesystem::path odd = dir.Path() / name;
        std::filesystem::create_directory(odd);
        std::ofstream(odd / "partition.mbn") << "x";
        std::filesystem::current_path(odd);
        wchar_t buf[1024];
        const DWORD n = GetCurrentDirectoryW(1024, buf);
        ASSERT_GT(n, 0u);
        ASSERT_LT(n, 1024u);
        // The reported directory joined to the file name with a backslash must still lead to the
        // file the test wrote inside that directory.
        const std::wstring path = std::wstring(buf, n) + L"\\partition.mbn";
        HANDLE h =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // Leaves the odd directory before `dir` is destroyed at the end of the iteration.
        std::filesystem::current_path(dir.Path());
    }
}

} // namespace
