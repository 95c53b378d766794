// Every byte that crosses the wire to or from the handset goes through these two calls, so that
// one observer can see the whole conversation: a trace file, a log, the progress a technician
// reads. The observer comes with the port (CSerialCom::m_wire, set from the run's context);
// without one they are the plain system calls.
#pragma once

#include "platform/OsApi.h"

class CWireObserver {
public:
    virtual ~CWireObserver() = default;
    // Bytes the program put on the wire (as the system reported them written).
    virtual void OnSent(const BYTE* data, DWORD count) = 0;
    // Bytes the handset sent, as they were read.
    virtual void OnReceived(const BYTE* data, DWORD count) = 0;
    // A read or write the system refused; `error` is its error code.
    virtual void OnFailed(bool reading, DWORD error) = 0;
};

// Called on the worker thread only; `observer` may be nullptr.
BOOL WireReadFile(CWireObserver* observer, HANDLE device, void* buffer, DWORD count, DWORD* got);
BOOL WireWriteFile(CWireObserver* observer, HANDLE device, const void* buffer, DWORD count, DWORD* written);
