// The handset's USB serial device: open, configure, read single bytes, write, probe, close.
#pragma once

#include "platform/Afx.h"

#include <string>

class CDeviceFollower;
class CWireObserver;

// The handset's device as the driver names it; on Linux it maps to /dev/wceusbsh001 (see
// platform/posix/os/Win32Compat.h). The run's context may name another (--device).
inline constexpr const wchar_t* kDeviceName = L"\\\\.\\wceusbsh001";

class CSerialCom : public CWnd {
public:
    CSerialCom();
    // Never closes the device: closing is always explicit.
    ~CSerialCom() override;

    bool Open(const wchar_t* deviceName);
    bool ConfigureState();
    bool ConfigureStateSilent();
    bool ConfigureTimeouts();
    bool ConfigureTimeoutsSilent();
    bool ReadByte(BYTE& byte);
    bool Write(const BYTE* buffer, DWORD length);
    void Close();
    void TakeOver(const CSerialCom& other);
    bool ProbeDevice();

    bool IsOpen() const { return m_hDevice != INVALID_HANDLE_VALUE; }

    HANDLE m_hDevice = INVALID_HANDLE_VALUE;
    DCB m_dcb{};
    COMMTIMEOUTS m_timeouts{};
    DWORD m_bytesWritten = 0;
    // What ProbeDevice opens, and who sees the bytes on the wire: the run's, handed in by its
    // owner before the worker starts.
    std::wstring m_deviceName = kDeviceName;
    CWireObserver* m_wire = nullptr;
    // Notes where each opened device sits, to follow the handset across its reboot; the run's.
    CDeviceFollower* m_follower = nullptr;
};
