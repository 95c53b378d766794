// The one run of the flashing phases on the worker thread: their order, the overall milestones
// between them, the pauses, the wait for the handset to come back after its reboot, the reset
// after a failure and the offer to finish.
#include "engine/FlashingSequence.h"

#include "run/RunContext.h"

#include <initializer_list>
#include <string>

namespace {

constexpr DWORD kPauseAfterUploadMs = 5000;
constexpr DWORD kPauseAfterRebootMs = 5000;
constexpr DWORD kProbeIntervalMs = 2000;
// Probes after the first: with the first one at most 301, about ten minutes in all.
constexpr int kMaxProbeRetries = 300;
constexpr DWORD kPauseBeforeFlashMs = 3000;

constexpr const wchar_t* kImageDirTooLongMessage =
    L"The path of the current directory is longer than 255 characters or cannot be read, so the "
    L"image files cannot be found. Please move them to a folder with a shorter path and start "
    L"the program from there.";
constexpr const wchar_t* kImageDirTooLongStatus =
    L"The path of the image directory is too long. Download process stop";

// On Linux the returning handset may get another tty name (a new /dev/ttyACM number): each probe
// looks for the tty on the USB port the handset was first opened on.
bool ProbeReturnedDevice(CPhaseHost& page) {
    const std::wstring name = page.m_run.Follower().DeviceOnNotedPort(page.m_run.DeviceName());
    if (name.empty())
        return false; // nothing on the handset's port yet (its old name may be another device's now)
    page.m_port.m_deviceName = name;
    return page.ProbeDevice();
}

// After the reboot the handset's USB serial device disappears and comes back. Whether it came
// back is not decided here: the flash image transfer opens the device itself and reports a
// device that is still missing.
void WaitForDevice(CPhaseHost& page) {
    page.m_run.NoteWaitBegins(RunWait::HandsetReturn, kProbeIntervalMs * kMaxProbeRetries);
    bool found = ProbeReturnedDevice(page);
    for (int retries = 0; !found && retries < kMaxProbeRetries; ++retries) {
        page.Pause(kProbeIntervalMs);
        found = ProbeReturnedDevice(page);
    }
    page.m_run.NoteWaitEnds();
}

// A fixed pause, announced so that a watcher can count it down.
void Pause(CPhaseHost& page, RunWait wait, DWORD milliseconds) {
    page.m_run.NoteWaitBegins(wait, milliseconds);
    page.Pause(milliseconds);
    page.m_run.NoteWaitEnds();
}

// The pause after the reboot packet. The old device is let go as soon as the handset has left
// the bus (Linux), not at the end of the pause: a tty still held keeps its name taken, and the
// returning handset would get another.
void PauseAfterReboot(CPhaseHost& page) {
    if (!page.m_run.Follower().Noted()) {
        Pause(page, RunWait::AfterReboot, kPauseAfterRebootMs);
        return;
    }
    constexpr DWORD kStepMs = 100;
    page.m_run.NoteWaitBegins(RunWait::AfterReboot, kPauseAfterRebootMs);
    for (DWORD waited = 0; waited < kPauseAfterRebootMs; waited += kStepMs) {
        if (page.m_port.IsOpen() && page.m_run.Follower().NotedDeviceGone())
            page.m_port.Close();
        page.Pause(kStepMs);
    }
    page.m_run.NoteWaitEnds();
}

// Before a phase sends its files: each still the file the check on the welcome page passed, with
// the same size and unwritten since. A file changed or replaced in between (emptied, cut short,
// grown, swapped for another) would go out unchecked, or as far as it reads, and end as success.
bool ImagesAsChecked(CPhaseHost& page, std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names) {
        if (page.m_run.ImageAsChecked(name, page.ImagePath(name)))
            continue;
        page.FailImageChanged(name);
        return false;
    }
    return true;
}

// --flash-image-only: the handset already waits for its flash image, on the device the welcome
// page opened. The last phase opens that device itself (following the handset by its USB port,
// as after a reboot), so the page's port is let go first; the overall bar goes from 80 to 100
// as in a whole run.
bool RunFlashImageOnly(CPhaseHost& page) {
    page.m_port.Close();
    page.SetOverallProgress(80);
    page.m_run.NotePhase(RunPhase::FlashImage);
    if (!ImagesAsChecked(page, {L"FLASH.bin"}) || !page.SendFlashImage())
        return false;
    page.SetOverallProgress(100);
    return true;
}

// True after a complete run. Every phase has reported its own failure before it returns 0.
bool RunPhases(CPhaseHost& page) {
    if (page.m_imageDirTooLong) {
        // No image file could be found under a cut-off path; say why instead of failing later
        // on a file name that is not the real one.
        page.ShowPageMessage(kImageDirTooLongMessage, L"Vestrel", MB_ICONERROR);
        page.SetStatusText(kImageDirTooLongStatus);
        return false;
    }

    if (page.m_run.FlashImageOnly())
        return RunFlashImageOnly(page);

    // Each step is noted as it begins, for the next step and the account at the end of the run.
    const auto phase = [&page](RunPhase step) { page.m_run.NotePhase(step); };
    if (page.m_run.SkipProgrammer()) {
        // --skip-programmer: the programmer already runs; the sequence begins where it would
        // after the upload and its pause.
        page.SetOverallProgress(10);
    } else {
        phase(RunPhase::ProgrammerUpload);
        if (!ImagesAsChecked(page, {L"NPRG7200.hex"}) || !page.SwitchToDownloadMode())
            return false;
        page.SetOverallProgress(10);
        Pause(page, RunWait::AfterProgrammer, kPauseAfterUploadMs);
    }

    phase(RunPhase::Hello);
    if (!page.SendHelloPacket())
        return false;
    phase(RunPhase::Read);
    if (!page.SendReadPacket())
        return false;
    phase(RunPhase::Security);
    if (!page.SendSecurityPacket()) {
        // Ownerless: the wizard stays usable while it is shown.
        page.ShowOwnerlessMessage(L"Send \"Security Packet\" fail", L"Error", MB_ICONERROR);
        return false;
    }
    phase(RunPhase::PartitionTable);
    if (!ImagesAsChecked(page, {L"partition.mbn"}) || !page.SendPartitionTable())
        return false;

    page.SetOverallProgress(20);
    phase(RunPhase::OemSbl);
    if (!ImagesAsChecked(page, {L"oemsblhd.mbn", L"oemsbl.mbn"}) || !page.SendOemSbl())
        return false;
    page.SetOverallProgress(40);
    phase(RunPhase::Amss);
    if (!ImagesAsChecked(page, {L"amsshd.mbn", L"amss.mbn"}) || !page.SendAmss())
        return false;
    page.SetOverallProgress(60);
    phase(RunPhase::AppsBoot);
    if (!ImagesAsChecked(page, {L"appsbootHD.mbn", L"appsboot.mbn"}) || !page.SendAppsBoot())
        return false;
    page.SetOverallProgress(80);

    // A reboot packet that was not written goes unnoticed: the probe loop and the flash image
    // transfer find out.
    phase(RunPhase::Reboot);
    page.SendReboot();
    phase(RunPhase::HandsetReturn);
    PauseAfterReboot(page);
    page.m_port.Close();
    WaitForDevice(page);
    Pause(page, RunWait::BeforeFlash, kPauseBeforeFlashMs);

    phase(RunPhase::FlashImage);
    if (!ImagesAsChecked(page, {L"FLASH.bin"}) || !page.SendFlashImage())
        return false;
    page.SetOverallProgress(100);
    return true;
}

} // namespace

// The status line keeps the failing phase's own text; the wizard buttons stay as they are, so
// Cancel is the only way on.
void CPhaseHost::ResetAfterFailure() {
    if (m_port.IsOpen())
        m_port.Close();
    SetPhaseProgress(0);
    SetOverallProgress(0);
}

UINT RunFlashingSequence(CPhaseHost& page) {
    CRunScope run(page.m_run);
    page.BindPort();
    if (!RunPhases(page)) {
        page.ResetAfterFailure();
        run.End(false);
        return 0;
    }
    page.OfferFinish();
    run.End(true);
    return 1;
}
