// The last phase: FLASH.bin to the rebooted handset over kITL frames.
#include "link/WireIo.h"
#include "protocol/PhaseHost.h"
#include "protocol/kitl/KitlLink.h"
#include "run/RunOutcome.h"
#include "run/RunState.h"
#include "run/SentImage.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Where the overall bar stands when this phase starts, and the share of it the phase covers.
constexpr int kOverallAtStart = 80;
constexpr int kOverallShare = 20;

constexpr const wchar_t* kCaption = L"Vestrel";

constexpr const wchar_t* kOpenFileFailMessage = L"Download flash error: open file fail.";
constexpr const wchar_t* kOpenFileFailStatus = L"Download flash error: open file fail. Download process stop";
constexpr const wchar_t* kReadFileFailMessage = L"Download flash error: read file fail.";
constexpr const wchar_t* kReadFileFailStatus = L"Download flash error: read file fail. Download process stop";
constexpr const wchar_t* kLinkLostMessage =
    L"Download flash error: the USB connection to the handset was lost.";
constexpr const wchar_t* kLinkLostStatus =
    L"Download flash error: the USB connection to the handset was lost. Download process stop";

// Fills the piece from the file: the buffered file may hand over fewer bytes than asked before its
// end, and a short piece in the middle of the image would shift everything after it.
UINT ReadPiece(CFile& file, BYTE (&piece)[kKitlPieceSize], bool& failed) {
    std::memset(piece, 0, sizeof piece);
    UINT got = 0;
    failed = false;
    while (got < sizeof piece) {
        UINT n = file.Read(piece + got, static_cast<UINT>(sizeof piece - got), &failed);
        if (failed || n == 0)
            break;
        got += n;
    }
    return got;
}

// Closes the link's device however the phase ends, a stop of the worker that unwinds it included.
struct KitlDeviceGuard {
    KitlDeviceGuard(CKitlLink& link, HANDLE device, CWireObserver* wire) : m_link(link) {
        m_link.Attach(device, wire);
    }
    ~KitlDeviceGuard() { m_link.Detach(); }
    KitlDeviceGuard(const KitlDeviceGuard&) = delete;
    KitlDeviceGuard& operator=(const KitlDeviceGuard&) = delete;

private:
    CKitlLink& m_link;
};

// Announcements queued while the device was closed all arrive at once after the open; one that
// comes this long after our acknowledgement means the handset is still waiting for one.
constexpr auto kAckAgainAfter = std::chrono::milliseconds(1500);

// Waits for the handset's acknowledgement of ours. Announcements meanwhile are dropped: a handset
// may go on announcing for a while before it answers, and a second acknowledgement it answers as
// well would put every data frame one acknowledgement early. The one exception is a first
// acknowledgement that can have been spoiled: when this open, or the one that found the handset
// back before it, found the node cooked with input waiting (`echoedAtOpen` bytes, Linux only),
// the kernel echoed that input to the handset ahead of our acknowledgement. An echo cut off inside
// a frame's header leaves the handset reading our acknowledgement as the rest of that header, so
// a handset still announcing itself 1.5 s later gets it once more, and the log says why. False
// when the device has gone.
bool AwaitHandshake(CKitlLink& link, long echoedAtOpen, const CRunContext& run) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point ackSent = Clock::now();
    bool mayAckAgain = echoedAtOpen > 0;
    for (;;) {
        BYTE header[kKitlHeaderSize] = {};
        if (link.ReceiveFrame(header)) {
            const BYTE type = KitlFrameType(header);
            const WORD length = KitlDataLength(header);
            if (type == kKitlTypeAck && length == kKitlAckLength)
                return true;
            if (mayAckAgain && type == kKitlTypeAnnouncement && length == kKitlAnnouncementLength &&
                Clock::now() - ackSent >= kAckAgainAfter) {
                mayAckAgain = false;
                run.Log(
                    "kITL: our acknowledgement sent again, once: the handset still announces itself 1.5 s "
                    "after the first, and an open of the device found it cooked with " +
                    std::to_string(echoedAtOpen) +
                    " bytes waiting, which the kernel echoed to it ahead of that acknowledgement");
                link.SendAck();
            }
            continue;
        }
        if (link.Lost())
            return false;
    }
}

} // namespace

int CPhaseHost::SendFlashImage() {
    SetStatusText(L"Downloading flash...");

    // The device the wait for the handset's return found (on Linux: the tty on the handset's
    // USB port, whatever it is called now; none when the handset has left the bus again).
    const std::wstring deviceName = m_run.Follower().DeviceOnNotedPort(m_run.DeviceName());
    HANDLE device = INVALID_HANDLE_VALUE;
    if (deviceName.empty())
        SetLastError(ERROR_FILE_NOT_FOUND);
    else
        device =
            CreateFileW(deviceName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        wchar_t text[64];
        std::swprintf(text, sizeof text / sizeof text[0], L"open USB port fail, error code = %d",
                      static_cast<int>(GetLastError()));
        // After the reboot the device not coming back is the connection lost, whatever the code.
        m_run.NoteFailure(RunOutcome::ConnectionLost);
        ShowPageMessage(text, nullptr, MB_OK);
        SetStatusText(text);
        return 0;
    }
    KitlDeviceGuard guard(m_kitl, device, m_port.m_wire);
    WireDeviceOpened(m_port.m_wire, deviceName.c_str());
    m_run.LogDeviceOpened();

    auto fail = [this](RunOutcome kind, const wchar_t* message, const wchar_t* status) {
        m_run.NoteFailure(kind);
        ShowPageMessage(message, kCaption, MB_ICONERROR);
        SetStatusText(status);
        return 0;
    };

    // Raising DTR tells the handset someone listens. Drivers that cannot do it (a pseudo-terminal)
    // refuse; the handset then simply takes longer to announce itself.
    BYTE dtrInput = 0;
    DWORD returned = 0;
    DeviceIoControl(device, IOCTL_SERIAL_SET_DTR, &dtrInput, 1, nullptr, 0, &returned, nullptr);

    if (!m_kitl.WaitFor(kKitlTypeAnnouncement, kKitlAnnouncementLength))
        return fail(RunOutcome::ConnectionLost, kLinkLostMessage, kLinkLostStatus);
    m_kitl.SendAck();
    if (!AwaitHandshake(m_kitl, m_run.Follower().CookedInputAtRecentOpens(), m_run))
        return fail(RunOutcome::ConnectionLost, kLinkLostMessage, kLinkLostStatus);

    const std::wstring path = ImagePath(L"FLASH.bin");
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite))
        return fail(RunOutcome::BadImageSet, kOpenFileFailMessage, kOpenFileFailStatus);
    CSentImage record(m_run, L"FLASH.bin", path);
    record.Watch(file);
    const auto changed = [&] {
        file.Close();
        return FailImageChanged(L"FLASH.bin");
    };

    const std::uint64_t length = record.ExpectedSize();
    if (file.GetLength() != length)
        return changed();
    std::uint64_t sent = 0;
    int highestOverall = 0;
    bool lastSent = false;
    for (;;) {
        if (length != 0) {
            const int phase = static_cast<int>(sent * 100 / length);
            SetPhaseProgress(phase);
            const int overall = kOverallAtStart + kOverallShare * phase / 100;
            if (overall > highestOverall) {
                SetOverallProgress(overall);
                highestOverall = overall;
            }
        }
        if (lastSent)
            break;

        bool readFailed = false;
        const UINT got = ReadPiece(file, m_kitl.piece, readFailed);
        if (readFailed) {
            if (!m_run.ImageAsChecked(L"FLASH.bin", path))
                return changed();
            file.Close();
            return fail(RunOutcome::OtherFailure, kReadFileFailMessage, kReadFileFailStatus);
        }
        sent += got;
        // The file's end as checked, or the file ended (or went on) elsewhere: before the last
        // piece goes out, what was read must be the file the check passed, or nothing more is sent.
        const bool last = got < sizeof m_kitl.piece || sent >= length;
        if (last && !record.Finish())
            return changed();
        if (got == 0)
            break;

        m_kitl.SendData(m_kitl.sequence, m_kitl.piece);
        if (!m_kitl.WaitFor(kKitlTypeAck, kKitlAckLength)) {
            file.Close();
            return fail(RunOutcome::ConnectionLost, kLinkLostMessage, kLinkLostStatus);
        }
        ++m_kitl.sequence;
        lastSent = last;
    }
    file.Close();
    m_run.NoteEveryByteAcknowledged();

    SetStatusText(L"Upgrade finished");
    SetOverallProgress(100);
    ShowPageMessage(L"Upgrade completed, download successful, please reboot your device.", kCaption,
                    MB_ICONINFORMATION);
    SetPhaseProgress(100);
    return 1; // the guard closes the device
}
