// First phase: load the flash programmer into the handset's memory over the download protocol
// and start it.
#include "protocol/PacketCodes.h"
#include "protocol/PhaseHost.h"
#include "protocol/download/HexReader.h"
#include "protocol/hdlc/FixedPackets.h"
#include "protocol/hdlc/Hdlc.h"
#include "protocol/kitl/KitlFrames.h"
#include "run/RunOutcome.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kLoadAddress = 0x00A00000;
constexpr DWORD kChunkSize = 1017; // with the 7 header bytes a full body is 1024 bytes
constexpr std::size_t kWriteResponseSize = 128;
// Room for the worst case: every body and FCS byte of a full write packet escaped.
constexpr std::size_t kWriteFrameCapacity = MaxFrameLength(7 + kChunkSize);
// A device that is gone fails every read at once; a single hiccup is not worth stopping for.
constexpr int kReadErrorLimit = 16;

enum class FlagWait { Arrived, NotOpen, DeviceFailed, KitlAnnouncement };

// Waits for the opening flag of a write response. There is no time limit: a silent handset is
// left to Cancel, and each empty read takes the port's read time-out, so the wait never spins.
// What would spin is a port without a device or a device that fails every read: both end it.
// A handset that already waits for its flash image sends no flag, only kITL announcements, over
// and over: the bytes passed over are shown to `spotter`, and a whole announcement ends the wait.
FlagWait WaitForFlag(CSerialCom& port, CKitlAnnouncementSpotter& spotter) {
    int errorsInARow = 0;
    for (;;) {
        if (!port.IsOpen())
            return FlagWait::NotOpen;
        BYTE b = 0;
        SetLastError(0);
        if (port.ReadByte(b)) {
            // The flag too: an announcement may hold a 0x7E byte.
            if (spotter.Feed(b))
                return FlagWait::KitlAnnouncement;
            if (b == kHdlcFlag)
                return FlagWait::Arrived;
            errorsInARow = 0;
        } else if (GetLastError() != 0) {
            if (++errorsInARow >= kReadErrorLimit)
                return FlagWait::DeviceFailed;
        } else {
            errorsInARow = 0; // an empty read: the time-out ran out
        }
    }
}

int FailWriteRefused(CPhaseHost& page, DWORD chunk, RunOutcome outcome = RunOutcome::RefusedByHandset) {
    // Counted from 1 for the user, as packets are counted in speech.
    const std::wstring text =
        L"Switch to Upgrade Mode error: write packet " + std::to_wstring(chunk + 1) + L" not acknowledged.";
    const std::wstring status = text + L" Download process stop";
    page.m_run.NoteFailure(outcome);
    page.ShowPageMessage(text.c_str(), L"Vestrel", MB_ICONERROR);
    page.SetStatusText(status.c_str());
    return 0;
}

// The flash programmer's answers carry their own codes; none of these is an answer of the boot
// loader's download protocol, so a write answered with one of them went to a running programmer.
bool IsProgrammerAnswer(BYTE code) {
    switch (code) {
    case streaming::kError:
    case streaming::kReadResponse:
    case streaming::kStreamWriteResponse:
    case streaming::kCloseResponse:
    case streaming::kSecurityResponse:
    case streaming::kPartitionTableResponse:
    case streaming::kOpenResponse:
        return true;
    default:
        return false;
    }
}

// A handset that is not where the upload begins: the box and status of a write that was not
// acknowledged, as for any other wrong answer, and in the log which state the handset is in.
int FailHandsetElsewhere(CPhaseHost& page, DWORD chunk, RunOutcome outcome, const char* state) {
    page.m_run.Log(std::string("handset state: ") + state + "; nothing more is sent to it");
    return FailWriteRefused(page, chunk, outcome);
}

// Reads on after a wrong answer while an announcement has begun, so that one holding a 0x7E
// byte (taken for a flag) is still recognised. Bounded: a stream of would-be announcements
// that never hold together cannot keep the phase here.
void FinishAnnouncement(CSerialCom& port, CKitlAnnouncementSpotter& spotter) {
    for (std::size_t reads = 0;
         spotter.BytesToGo() != 0 && reads < 2 * CKitlAnnouncementSpotter::kAnnouncementSize; ++reads) {
        BYTE b = 0;
        if (!port.ReadByte(b))
            break;
        spotter.Feed(b);
    }
}

constexpr const char* kWaitsForFlashImage =
    "waiting for its flash image (it announces itself over kITL: an earlier flash reached its reboot)";
constexpr const char* kProgrammerRunning =
    "flash programmer already running (it answered in the programmer's protocol, not the boot loader's)";

} // namespace

int CPhaseHost::SwitchToDownloadMode() {
    SetStatusText(L"Switching to download mode...");
    SetPhaseProgress(0);

    ProgrammerImage image;
    if (!ReadProgrammerImage(*this, image))
        return 0;

    const DWORD length = image.length;
    int phaseShown = 0;
    int overallShown = 0;
    DWORD chunk = 0;
    BYTE frame[kWriteFrameCapacity];
    HdlcEncoder enc;
    // Watches the answers for a handset in another state; it only looks at bytes read anyway.
    CKitlAnnouncementSpotter spotter;

    for (DWORD j = 0; j < length; ++j) {
        if (j % kChunkSize == 0) {
            const DWORD address = kLoadAddress + chunk * kChunkSize;
            const DWORD dataLength = std::min(kChunkSize, length - j);
            BeginFrame(enc, frame, sizeof frame);
            AddFrameByte(enc, download::kWriteCommand);
            for (int shift = 24; shift >= 0; shift -= 8)
                AddFrameByte(enc, static_cast<BYTE>(address >> shift));
            AddFrameByte(enc, static_cast<BYTE>(dataLength >> 8));
            AddFrameByte(enc, static_cast<BYTE>(dataLength));
        }

        // Progress before byte j; 64-bit so that 100 * j cannot wrap for a large image. The
        // bars are only touched when their value changes: each report waits for the UI thread.
        const auto phase = static_cast<int>(std::uint64_t{100} * j / length);
        if (phase != phaseShown) {
            SetPhaseProgress(phase);
            phaseShown = phase;
        }
        const int overall = phase * 9 / 100;
        if (overall > overallShown) {
            SetOverallProgress(overall);
            overallShown = overall;
        }

        AddFrameByte(enc, image.block[j]);

        if ((j + 1) % kChunkSize == 0 || j + 1 == length) {
            const std::size_t frameLength = EndFrame(enc);
            m_port.Write(frame, static_cast<DWORD>(frameLength));

            // The handset's answer is collected raw and must be the acknowledgement itself:
            // after a refused or garbled answer the programmer in the handset's memory is
            // incomplete, and starting it would run whatever is there.
            BYTE response[kWriteResponseSize];
            std::memset(response, 0, sizeof response);
            const FlagWait wait = WaitForFlag(m_port, spotter);
            if (wait == FlagWait::KitlAnnouncement)
                return FailHandsetElsewhere(*this, chunk, RunOutcome::AwaitsFlashImage, kWaitsForFlashImage);
            if (wait == FlagWait::NotOpen) {
                m_run.NoteFailure(RunOutcome::ConnectionLost);
                ShowPageMessage(L"Switch to Upgrade Mode error: port is not open.", L"Vestrel", MB_ICONERROR);
                SetStatusText(L"Switch to Upgrade Mode error: port is not open. Download process stop");
                return 0;
            }
            if (wait == FlagWait::DeviceFailed) {
                m_run.NoteFailure(RunOutcome::ConnectionLost);
                ShowPageMessage(L"Switch to Upgrade Mode error: read port fail.", L"Vestrel", MB_ICONERROR);
                SetStatusText(L"Switch to Upgrade Mode error: read port fail. Download process stop");
                return 0;
            }
            response[0] = kHdlcFlag;
            for (std::size_t pos = 1; pos < kWriteResponseSize; ++pos) {
                if (!m_port.ReadByte(response[pos]))
                    response[pos] = 0;
                else
                    spotter.Feed(response[pos]);
                if (response[pos] == kHdlcFlag)
                    break;
            }
            if (std::memcmp(response, kWriteAckFrame, sizeof kWriteAckFrame) != 0) {
                // Only the first write can meet a handset in another state; the boot loader
                // acknowledged the earlier ones.
                if (chunk == 0) {
                    FinishAnnouncement(m_port, spotter);
                    if (spotter.Spotted())
                        return FailHandsetElsewhere(*this, chunk, RunOutcome::AwaitsFlashImage,
                                                    kWaitsForFlashImage);
                    if (IsProgrammerAnswer(response[1]))
                        return FailHandsetElsewhere(*this, chunk, RunOutcome::ProgrammerRunning,
                                                    kProgrammerRunning);
                }
                return FailWriteRefused(*this, chunk);
            }
            ++chunk;
        }
    }

    // The go response lands in the receive buffer, first byte whatever it is; the receive count
    // belongs to the response reader and stays as it is.
    m_port.Write(kGoPacket, sizeof kGoPacket);
    if (!m_port.ReadByte(m_receiveBuffer[0]))
        m_receiveBuffer[0] = 0;
    for (DWORD pos = 1; pos < kReceiveBufferSize; ++pos) {
        if (!m_port.ReadByte(m_receiveBuffer[pos]))
            m_receiveBuffer[pos] = 0;
        if (m_receiveBuffer[pos] == kHdlcFlag)
            break;
    }

    m_port.Write(kCmd0CPacket, sizeof kCmd0CPacket);

    image = {};
    SetPhaseProgress(100);
    return 1;
}
