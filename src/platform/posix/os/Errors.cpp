// The last error of each thread, and what an errno means in Win32 terms.
#include "platform/posix/os/CompatInternal.h"

#include <cerrno>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
} // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD code) {
    t_lastError = code;
}

namespace vestrel::compat {

DWORD ErrorFromErrno(int e) {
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

bool DeviceGone(int e) {
    return e == EIO || e == ENXIO || e == ENODEV || e == EPIPE;
}

DWORD DeviceError(int e) {
    return DeviceGone(e) ? ERROR_DEVICE_NOT_CONNECTED : ErrorFromErrno(e);
}

} // namespace vestrel::compat
