// What the flashing phases run on: the state they share (the image directory, the port, the
// receive buffer) and the operations they report through. The download page is the host in the
// program; a test's recording page is one too. The phases themselves are this class's
// operations, each defined in the protocol folder that owns its protocol, so they can run
// against a pseudo-terminal with a recording host and no window at all.
#pragma once

#include "link/SerialCom.h"
#include "platform/Afx.h"
#include "protocol/kitl/KitlLink.h"
#include "run/RunContext.h"

#include <string>

inline constexpr DWORD kImageDirCapacity = 256;
inline constexpr DWORD kReceiveBufferSize = 1024;

class CPhaseHost {
public:
    // The run the phases report to; it outlives the host.
    explicit CPhaseHost(CRunContext& run) : m_run(run) { BindPort(); }
    virtual ~CPhaseHost() = default;
    CPhaseHost(const CPhaseHost&) = delete;
    CPhaseHost& operator=(const CPhaseHost&) = delete;

    // Reporting operations: carried out on the user-interface thread while the worker waits.
    virtual void SetStatusText(const wchar_t* text) = 0;
    virtual void SetPhaseProgress(int pos) = 0;
    // Moves the overall bar and writes the percent label ("0%" .. "100%").
    virtual void SetOverallProgress(int pos) = 0;
    // Modal box owned by the page; caption nullptr shows the application title.
    virtual void ShowPageMessage(const wchar_t* text, const wchar_t* caption, UINT icon) = 0;

    // What the flashing sequence needs beyond the reporting operations; virtual so that a test
    // runs the sequence with a fast clock and scripted phases.
    virtual void ShowOwnerlessMessage(const wchar_t* text, const wchar_t* caption, UINT icon) = 0;
    virtual void Pause(DWORD milliseconds) = 0;
    virtual bool ProbeDevice() = 0;
    // Completion: Finish alone enabled (posted), then Cancel disabled (waited for).
    virtual void OfferFinish() = 0;

    // The phases, in the order the flashing sequence runs them. Non-zero is success.
    virtual int SwitchToDownloadMode();
    virtual int SendHelloPacket();
    virtual int SendReadPacket();
    virtual int SendSecurityPacket();
    virtual int SendPartitionTable();
    virtual int SendOemSbl();
    virtual int SendAmss();
    virtual int SendAppsBoot();
    virtual void SendReboot();
    virtual int SendFlashImage();

    // After a failed phase: the port closed and both bars back at zero.
    void ResetAfterFailure();

    // Collects one raw response frame into the receive buffer (see streaming/). Waits for the
    // opening flag without limit; false only when no read can ever deliver it (the port is not
    // open, or the device fails its reads), so a broken link never turns into a busy loop.
    bool ReadResponse();
    int UploadImage(BYTE imageType, const wchar_t* headerPath, const wchar_t* imagePath);

    // Hands the port the run's device name and wire observer again (after either changed).
    void BindPort() {
        m_port.m_deviceName = m_run.DeviceName();
        m_port.m_wire = m_run.WireObserver();
        m_port.m_follower = &m_run.Follower();
    }

    // The image directory, a backslash and the file name.
    std::wstring ImagePath(const wchar_t* fileName) const;
    // Image file `name` is no longer the file the image set's check passed (changed before its
    // phase or while it was being sent): the run ends as a bad image set, with a box and status
    // saying so. Returns 0, a failed phase.
    int FailImageChanged(const wchar_t* name);

    // Shared state.
    CRunContext& m_run;
    // The overall-bar position at which the current image upload starts (20, 40 or 60). Set by
    // each image phase just before it calls UploadImage, read by UploadImage; worker thread only.
    int m_overallProgressBase = 0;
    wchar_t m_imageDir[kImageDirCapacity]{};
    // Set when the current directory did not fit into the image directory.
    bool m_imageDirTooLong = false;
    DWORD m_receiveCount = 0;
    BYTE m_receiveBuffer[kReceiveBufferSize]{};
    CSerialCom m_port;
    // The flash image's link, over a device of its own; its sequence carries on across transfers.
    CKitlLink m_kitl;
};
