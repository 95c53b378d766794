#include "link/WireIo.h"

#include <atomic>

namespace {

std::atomic<CWireObserver*> g_observer{nullptr};

} // namespace

void SetWireObserver(CWireObserver* observer) {
    g_observer.store(observer);
}

BOOL WireReadFile(HANDLE device, void* buffer, DWORD count, DWORD* got) {
    const BOOL ok = ReadFile(device, buffer, count, got, nullptr);
    if (CWireObserver* observer = g_observer.load()) {
        if (!ok)
            observer->OnFailed(true, GetLastError());
        else if (*got != 0)
            observer->OnReceived(static_cast<const BYTE*>(buffer), *got);
    }
    return ok;
}

BOOL WireWriteFile(HANDLE device, const void* buffer, DWORD count, DWORD* written) {
    // The write may not touch a buffer it does not own, and on a failure the system may leave
    // the count as it was: it is the caller's word, set to 0 before every write.
    const BOOL ok = WriteFile(device, buffer, count, written, nullptr);
    if (CWireObserver* observer = g_observer.load()) {
        if (!ok)
            observer->OnFailed(false, GetLastError());
        if (*written != 0)
            observer->OnSent(static_cast<const BYTE*>(buffer), *written);
    }
    return ok;
}
