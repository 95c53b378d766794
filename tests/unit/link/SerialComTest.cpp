// CSerialCom against a real pseudo-terminal.
#include "link/SerialCom.h"
#include "platform/posix/os/DeviceHolders.h"
#include "platform/posix/ui/UiModel.h"

#include "support/PtyPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records the message boxes the port shows (answered with OK at once).
class SerialComTest : public testing::Test {
protected:
    // Runs before the members are destroyed, so the device is let go while the peer and the box
    // answerer still exist. Tests that already closed the port rely on a second Close doing
    // nothing.
    void TearDown() override { m_port.Close(); }
    // The copy is taken under the same mutex the answering callback locks, so a test reads a
    // snapshot rather than the live vector.
    std::vector<ui::MessageBoxRequest> Boxes() {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }

    // Short-circuits: the state and time-outs are configured only after a successful Open, and the
    // result is false at the first step that fails.
    bool OpenAndConfigure() {
        return m_port.Open(m_peer.SlavePathW().c_str()) && m_port.ConfigureState() &&
               m_port.ConfigureTimeouts();
    }

    PtyPeer m_peer;
    // Declared after m_peer, so it is destroyed first and never outlives the pseudo-terminal it
    // may hold.
    CSerialCom m_port;
    std::mutex m_mutex;
    std::vector<ui::MessageBoxRequest> m_boxes;
    // Answers the port's boxes while the test lives; made after what it records into.
    ui::HeadlessMessageBoxes m_answerBoxes{[this](const ui::MessageBoxRequest& r) {
        std::lock_guard lock(m_mutex);
        m_boxes.push_back(r);
        // Every box is answered with OK at once, so a port waiting on its box never holds up the
        // test.
        return ui::kIdOk;
    }};
};

TEST_F(SerialComTest, ConfiguresTheLineAndTimeouts) {
    ASSERT_TRUE(OpenAndConfigure());
    // The line ConfigureState sets up is 921600 baud, 8 data bits, no parity, one stop bit, with
    // DTR and RTS held off.
    EXPECT_EQ(m_port.m_dcb.BaudRate, 921600u);
    EXPECT_EQ(m_port.m_dcb.ByteSize, 8);
    EXPECT_EQ(m_port.m_dcb.Parity, NOPARITY);
    EXPECT_EQ(m_port.m_dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(m_port.m_dcb.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(m_port.m_dcb.fRtsControl, RTS_CONTROL_DISABLE);
    COMMTIMEOUTS t{};
    // Read back from the device rather than from m_timeouts, so this checks what was actually
    // applied.
    ASSERT_TRUE(GetCommTimeouts(m_port.m_hDevice, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 15u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 15u);
    // For a one-byte read on a silent line these give 15 × 1 + 30 = 45 ms in total before the read
    // gives up.
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 30u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 5u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 10u);
    // A successful configure shows no message box.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SerialComTest, EveryByteValueCrossesUnchanged) {
    ASSERT_TRUE(OpenAndConfigure());
    // All 256 byte values, so any translation of control or newline bytes on the way would make a
    // comparison fail.
    std::vector<BYTE> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<BYTE>(i);

    ASSERT_TRUE(m_port.Write(all.data(), static_cast<DWORD>(all.size())));
    EXPECT_EQ(m_port.m_bytesWritten, 256u);
    EXPECT_EQ(m_peer.Receive(256, 2s), all);

    m_peer.Send(all);
    std::vector<BYTE> got;
    BYTE b = 0;
    // Stops at 256 bytes or at the first failed read, so a lost byte shows as a short vector
    // rather than a hang.
    while (got.size() < all.size() && m_port.ReadByte(b))
        got.push_back(b);
    EXPECT_EQ(got, all);
}

TEST_F(SerialComTest, AReadOnASilentLineEndsWithinItsTimeout) {
    ASSERT_TRUE(OpenAndConfigure());
    BYTE b = 0xAA;
    const auto start = Clock::now();
    // On silence ReadByte returns false and sets b to 0 (checked below), replacing the caller's
    // 0xAA.
    EXPECT_FALSE(m_port.ReadByte(b));
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(b, 0);
    // The lower bound is the 30 ms ReadTotalTimeoutConstant; the 500 ms upper bound catches a read
    // that blocks.
    EXPECT_GE(elapsed, 30ms);
    EXPECT_LE(elapsed, 500ms);
    // A timed-out read keeps the device open.
    EXPECT_TRUE(m_port.IsOpen());
}

TEST_F(SerialComTest, TheDeviceIsHeldExclusively) {
    ASSERT_TRUE(m_port.Open(m_peer.SlavePathW().c_str()));
    CSerialCom second;
    EXPECT_FALSE(second.Open(m_peer.SlavePathW().c_str()));
    // Read straight after the failed Open, before any other call can change the last error.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the error code of the failed open is kept";
    EXPECT_FALSE(second.IsOpen());

    // Kept so that the handle can be tested after Close has run.
    const HANDLE held = m_port.m_hDevice;
    m_port.Close();
    EXPECT_FALSE(m_port.IsOpen());
    m_port.Close(); // the second Close does nothing
    EXPECT_FALSE(m_port.IsOpen());
    // CloseHandle fails here only because Close already released the handle, and the second Close
    // did not close it again.
    EXPECT_FALSE(CloseHandle(held)) << "the device was closed exactly once";

    // Once closed, the device is free for another port.
    EXPECT_TRUE(second.Open(m_peer.SlavePathW().c_str()));
    second.Close();
}

// Opening a port that still holds its device (Next pressed again while one of the port's own
// boxes is up) lets go of the held device, whether the new open succeeds or not.
TEST_F(SerialComTest, OpenWhileHeldLetsGoOfTheHeldDevice) {
    TempDir dir;
    const std::wstring missing = dir.PathW() + L"/gone";
    struct Case {
        const char* what;
        std::wstring second;
        bool opens;
    };
    // Reopening the held device succeeds; a path in a fresh temporary directory that was never
    // created fails.
    const Case cases[] = {
        {"the same device again", m_peer.SlavePathW(), true},
        {"a device that is missing", missing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_port.Open(m_peer.SlavePathW().c_str()));
        const HANDLE first = m_port.m_hDevice;
        EXPECT_EQ(m_port.Open(c.second.c_str()), c.opens);
        EXPECT_EQ(m_port.IsOpen(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "the failed open's own code is kept";
        }
        m_port.Close();

        CSerialCom other;
        // Succeeds only if no handle from either Open still holds the device.
        EXPECT_TRUE(other.Open(m_peer.SlavePathW().c_str())) << "nothing holds the device any more";
        other.Close();
        EXPECT_FALSE(CloseHandle(first)) << "the first handle was closed";
    }
}

TEST_F(SerialComTest, NothingMovesWithoutADevice) {
    // Set to a nonzero value so the check below shows that Write clears the count even when it
    // fails.
    m_port.m_bytesWritten = 77;
    const BYTE data[] = {1, 2, 3};
    EXPECT_FALSE(m_port.Write(data, sizeof data));
    EXPECT_EQ(m_port.m_bytesWritten, 0u);
    BYTE b = 0x55;
    EXPECT_FALSE(m_port.ReadByte(b));
    EXPECT_EQ(b, 0);
    // Nothing reaches the peer within 100 ms.
    EXPECT_TRUE(m_peer.Receive(1, 100ms).empty());
}

TEST_F(SerialComTest, TakeOverSharesTheDevice) {
    ASSERT_TRUE(OpenAndConfigure());
    m_port.m_bytesWritten = 5;
    CSerialCom taker;
    // Takes the handle, the line settings and the time-outs, but starts its own byte count at
    // zero.
    taker.TakeOver(m_port);
    EXPECT_EQ(taker.m_hDevice, m_port.m_hDevice);
    EXPECT_EQ(taker.m_dcb.BaudRate, 921600u);
    EXPECT_EQ(taker.m_timeouts.ReadTotalTimeoutConstant, 30u);
    EXPECT_EQ(taker.m_bytesWritten, 0u) << "not copied";

    const BYTE ping[] = {0x7E, 0x01, 0x7E};
    ASSERT_TRUE(taker.Write(ping, sizeof ping));
    EXPECT_EQ(m_peer.Receive(3, 2s), std::vector<BYTE>(ping, ping + 3));

    // Closing the taker closes the device for both; the source still names it.
    const HANDLE shared = taker.m_hDevice;
    // Only the taker is closed; the source's m_hDevice still holds the now-closed value.
    taker.Close();
    EXPECT_EQ(m_port.m_hDevice, shared);
    BYTE b;
    DWORD n;
    // The source's stale handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReadFile(m_port.m_hDevice, &b, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CSerialCom other;
    EXPECT_TRUE(other.Open(m_peer.SlavePathW().c_str())) << "the device is free again";
    other.Close();
    // Cleared so that TearDown's Close does not close the handle a second time.
    m_port.m_hDevice = INVALID_HANDLE_VALUE; // already closed through the taker
}

TEST_F(SerialComTest, ProbeLeavesThePortClosed) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string device;
        bool heldElsewhere;
        bool present;
    };
    const Case cases[] = {
        {"device present", m_peer.SlavePath(), false, true},
        {"device missing", (dir.Path() / "gone").string(), false, false},
        {"device held by another port", m_peer.SlavePath(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The port probes the device its owner named.
        const std::wstring name = vestrel::DeviceNameForTtyPath(c.device);
        // ProbeDevice takes no argument; it probes whatever m_deviceName holds.
        m_port.m_deviceName = name;
        CSerialCom holder;
        // Another port holds the device, so the probe cannot open it and reports it absent.
        if (c.heldElsewhere) {
            ASSERT_TRUE(holder.Open(name.c_str()));
        }
        EXPECT_EQ(m_port.ProbeDevice(), c.present);
        // Whatever the outcome, the probe leaves the port closed.
        EXPECT_FALSE(m_port.IsOpen());
        holder.Close();
        if (c.present) {
            CSerialCom after;
            EXPECT_TRUE(after.Open(name.c_str())) << "the probe let go of the device";
            after.Close();
        }
    }
    // No boxes in any of the three cases, including both failures.
    EXPECT_TRUE(Boxes().empty()) << "the probe is silent";
}

// A plain file opens as a "device" but has no line settings: the configure failures in both
// variants.
TEST_F(SerialComTest, ConfigureFailures) {
    TempDir dir;
    // A regular file of one byte opens like a device but has no line settings to read or set.
    dir.Write("not-a-tty", {0});
    const std::wstring path = dir.PathW() + L"/not-a-tty";

    struct Case {
        const char* what;
        bool (CSerialCom::*configure)();
        bool staysOpen;
        const wchar_t* text; // nullptr: no message
        const wchar_t* caption;
    };
    const Case cases[] = {
        {"state, reporting", &CSerialCom::ConfigureState, false, L"SetCommState Error", L"Error"},
        {"state, silent", &CSerialCom::ConfigureStateSilent, true, nullptr, nullptr},
        // Reading the current time-outs fails first: no message, device kept, in both variants.
        {"timeouts, reporting", &CSerialCom::ConfigureTimeouts, true, nullptr, nullptr},
        {"timeouts, silent", &CSerialCom::ConfigureTimeoutsSilent, true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so that only this case's boxes are counted.
        m_boxes.clear();
        ASSERT_TRUE(m_port.Open(path.c_str()));
        EXPECT_FALSE((m_port.*c.configure)());
        // Only the reporting ConfigureState closes the device when it fails; the other three
        // variants keep it open.
        EXPECT_EQ(m_port.IsOpen(), c.staysOpen);
        const auto boxes = Boxes();
        if (c.text == nullptr) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            // The box has no owner window.
            EXPECT_EQ(boxes[0].owner, nullptr);
            EXPECT_EQ(boxes[0].text, c.text);
            EXPECT_EQ(boxes[0].caption, c.caption);
            EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
        }
        // Each case ends closed, so the next Open starts from a closed port.
        m_port.Close();
    }
}

TEST_F(SerialComTest, AnUnpluggedDeviceFailsReadsAtOnce) {
    ASSERT_TRUE(OpenAndConfigure());
    // With the master side gone, the slave side has no peer to read from.
    m_peer.CloseMaster();
    const auto start = Clock::now();
    BYTE b = 0x33;
    // All five reads must fail and set b to 0, and together they must take less than one second.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(m_port.ReadByte(b));
        EXPECT_EQ(b, 0);
    }
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(m_port.IsOpen()) << "closing is the caller's decision";
}

} // namespace
