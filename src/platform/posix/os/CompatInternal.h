// What the files behind Win32Compat.h share among themselves; nothing outside posix/os/ sees it.
//
//   Errors.cpp            errno to Win32 error codes, GetLastError and SetLastError
//   DeviceNames.cpp       \\.\NAME to a tty path, file names to the system's bytes
//   Handles.cpp           the table of open handles, CloseHandle
//   Files.cpp             CreateFileW for devices and files, GetFileSizeEx
//   LineSettings.cpp      DCB <-> termios, modem lines, time-outs kept, purge
//   Transfers.cpp         ReadFile and WriteFile, with the COMMTIMEOUTS engine for devices
//   TimeAndDirectory.cpp  Sleep, GetCurrentDirectoryW
#pragma once

#include "platform/posix/os/Win32Compat.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace vestrel::compat {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// ---- Errors ----

// Sets the calling thread's last error and returns FALSE, for `return Fail(...)`.
inline BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

DWORD ErrorFromErrno(int e);
// errno of a read, write or line call on a device that has been unplugged or whose other side
// closed.
bool DeviceGone(int e);
// The error a failed call on a device reports: ERROR_DEVICE_NOT_CONNECTED when it has gone.
DWORD DeviceError(int e);

// ---- Names ----

// \\.\NAME -> /dev/NAME; \\.\/PATH -> PATH as it is (a tty given explicitly); anything else
// is a path with '\' as '/'.
std::string ResolvePath(const std::wstring& name, bool& isDevice);
// A path the system handed out, as wide text that ResolvePath turns back into the same bytes.
std::wstring PathFromNative(const std::string& bytes);

// ---- Handles ----

struct Object {
    int fd = -1;
    bool isTty = false;
    bool exclusive = false;
    // Ours to set up and tear down: false while an open that is refused still has the fd.
    bool owned = false;
    // Set by CloseHandle; a read or write still running on another thread then gives up.
    std::atomic<bool> closed{false};
    COMMTIMEOUTS timeouts{};
    DWORD eventMask = 0;
    DCB lastDcb{};
    bool haveDcb = false;

    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    // Closes the descriptor, letting go of what the open took on a tty.
    ~Object();
};

// Makes the object an open handle.
HANDLE AddHandle(std::shared_ptr<Object> object);

enum class Needs {
    AnyHandle,
    SerialDevice, // a plain file fails with ERROR_INVALID_FUNCTION
};

// The start every call on a handle shares: the open object behind `h`, or nullptr with the last
// error set, checked in this order: ERROR_INVALID_HANDLE when `h` is not open (never opened,
// closed already), ERROR_INVALID_FUNCTION when it is not the kind the call needs, then
// ERROR_INVALID_PARAMETER when the caller's arguments were not usable.
std::shared_ptr<Object> Enter(HANDLE h, Needs needs, bool argumentsUsable = true);

} // namespace vestrel::compat
