// The last error of each thread, and what an errno means in Win32 terms.
#include "platform/OsApi.h"
#include "platform/posix/os/CompatInternal.h"

#include <cerrno>
#include <cstring>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
// The errno behind the last error, kept for the log: a translation to an error code notes it as
// pending, and the SetLastError that follows with that code keeps it.
thread_local int t_errnoBehind = 0;
thread_local int t_pendingErrno = 0;
thread_local DWORD t_pendingCode = ERROR_SUCCESS;

DWORD Translated(int e, DWORD code) {
    t_pendingErrno = e;
    t_pendingCode = code;
    return code;
}
} // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD code) {
    t_lastError = code;
    t_errnoBehind = t_pendingErrno != 0 && t_pendingCode == code ? t_pendingErrno : 0;
    t_pendingErrno = 0;
}

int SystemErrorBehind(DWORD error) {
    return t_lastError == error ? t_errnoBehind : 0;
}

std::string SystemErrorText(int systemError) {
    if (systemError == 0)
        return {};
    // The name and the description the C library keeps for it, neither translated nor shared
    // with other threads.
    const char* name = strerrorname_np(systemError);
    const char* text = strerrordesc_np(systemError);
    if (name == nullptr || text == nullptr)
        return "errno " + std::to_string(systemError);
    return std::string(name) + ": " + text;
}

namespace vestrel::compat {

namespace {

DWORD CodeOfErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENXIO: // a device node whose hardware has gone
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
    case EISDIR:
    case EWOULDBLOCK:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

DWORD ErrorFromErrno(int e) {
    return Translated(e, CodeOfErrno(e));
}

bool DeviceGone(int e) {
    return e == EIO || e == ENXIO || e == ENODEV || e == EPIPE;
}

DWORD DeviceError(int e) {
    return DeviceGone(e) ? Translated(e, ERROR_DEVICE_NOT_CONNECTED) : ErrorFromErrno(e);
}

} // namespace vestrel::compat
