// Every byte that crosses the wire to or from the handset goes through these calls, so that one
// observer can see the whole conversation: a trace file, a log, the progress a technician reads.
// The observer comes with the port (CSerialCom::m_wire, set from the run's context); without one
// they are the plain system calls. The opens and closes of the device are told too, so that the
// handset's reboot shows as the device closed and opened again.
#pragma once

#include "platform/OsApi.h"

class CWireObserver {
public:
    virtual ~CWireObserver() = default;
    // Bytes the program put on the wire (as the system reported them written).
    virtual void OnSent(const BYTE* data, DWORD count) = 0;
    // Bytes the handset sent, as they were read.
    virtual void OnReceived(const BYTE* data, DWORD count) = 0;
    // A read or write the system refused; `error` is its error code, `systemError` what the
    // system said underneath it where it keeps that (an errno on Linux), else 0.
    virtual void OnFailed(bool reading, DWORD error, int systemError) = 0;
    // The device was opened under this name (as the program names it, e.g. \\.\wceusbsh001),
    // and closed. The name is only valid during the call.
    virtual void OnDeviceOpened(const wchar_t* /*name*/) {}
    virtual void OnDeviceClosed() {}
};

// Called on the worker thread only; `observer` may be nullptr.
BOOL WireReadFile(CWireObserver* observer, HANDLE device, void* buffer, DWORD count, DWORD* got);
BOOL WireWriteFile(CWireObserver* observer, HANDLE device, const void* buffer, DWORD count, DWORD* written);
// Tell the observer, if any, that the device was opened or closed.
void WireDeviceOpened(CWireObserver* observer, const wchar_t* name);
void WireDeviceClosed(CWireObserver* observer);
