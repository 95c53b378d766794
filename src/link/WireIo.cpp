#include "link/WireIo.h"

BOOL WireReadFile(CWireObserver* observer, HANDLE device, void* buffer, DWORD count, DWORD* got) {
    const BOOL ok = ReadFile(device, buffer, count, got, nullptr);
    if (observer != nullptr) {
        if (!ok) {
            const DWORD error = GetLastError();
            observer->OnFailed(true, error, SystemErrorBehind(error));
            SetLastError(error);
        } else if (*got != 0) {
            observer->OnReceived(static_cast<const BYTE*>(buffer), *got);
        }
    }
    return ok;
}

BOOL WireWriteFile(CWireObserver* observer, HANDLE device, const void* buffer, DWORD count, DWORD* written) {
    // The write may not touch a buffer it does not own, and on a failure the system may leave
    // the count as it was: it is the caller's word, set to 0 before every write.
    const BOOL ok = WriteFile(device, buffer, count, written, nullptr);
    if (observer != nullptr) {
        const DWORD error = GetLastError();
        if (!ok)
            observer->OnFailed(false, error, SystemErrorBehind(error));
        if (*written != 0)
            observer->OnSent(static_cast<const BYTE*>(buffer), *written);
        SetLastError(error);
    }
    return ok;
}

void WireDeviceOpened(CWireObserver* observer, const wchar_t* name) {
    if (observer != nullptr)
        observer->OnDeviceOpened(name);
}

void WireDeviceClosed(CWireObserver* observer) {
    if (observer != nullptr)
        observer->OnDeviceClosed();
}
