// Opening devices and files (CreateFileW), and the size of a file.
#include "platform/OsApi.h"
#include "platform/posix/os/CompatInternal.h"

#include "platform/posix/os/DeviceHolders.h"
#include "platform/posix/os/UsbClaim.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace vestrel::compat;

// Raw, 8 bits, no echo, no translation, no flow control, reads that return once a byte is there
// (the time-outs are ours, with poll). The speed stays as it is: SetCommState sets it. `before`
// receives the settings found, so that a device refused as busy gets them back.
void MakeBinary(int fd, termios* before = nullptr) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    if (before != nullptr)
        *before = t;
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~CRTSCTS;
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

HANDLE FailOpen(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// A device someone else holds: ERROR_ACCESS_DENIED, as Windows reports a port in use; who holds
// it is kept for the message. (`st` is the device's; the descriptor, if any, closes with the
// Object that owns it.)
HANDLE RefuseBusy(const std::string& path, const struct stat& st) {
    vestrel::RecordDeviceOpen({vestrel::DeviceOpenResult::Busy, path,
                               vestrel::FindDeviceHolders(st.st_rdev, vestrel::PtsIndexOf(path))});
    return FailOpen(ERROR_ACCESS_DENIED);
}

} // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void* /*security*/, DWORD creation, DWORD flags,
                   HANDLE /*templateFile*/) {
    (void)flags; // FILE_FLAG_RANDOM_ACCESS and attributes are hints with no meaning here
    if (name == nullptr || *name == L'\0')
        return FailOpen(ERROR_INVALID_PARAMETER);
    bool isDevice = false;
    const std::string path = ResolvePath(name, isDevice);

    int mode = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    const bool wantRead = (access & GENERIC_READ) != 0;
    const bool wantWrite = (access & GENERIC_WRITE) != 0;
    mode |= wantRead && wantWrite ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY;
    if (!isDevice) { // devices are never created, whatever the creation mode asks for
        switch (creation) {
        case CREATE_NEW:
            mode |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            mode |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            mode |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            mode |= O_TRUNC;
            break;
        default:
            return FailOpen(ERROR_INVALID_PARAMETER);
        }
    }

    // A tty on USB: its port's claim first, before the node is opened at all. Another copy may
    // hold it while its handset reboots, with no node open; opening the returned node (even to
    // find it busy and put it back) would already change what the handset receives. A claim
    // taken here is given back if the open then fails.
    struct ClaimGuard {
        std::string port;
        ~ClaimGuard() {
            if (!port.empty())
                vestrel::ReleaseUsbClaim(port);
        }
    } newClaim;
    if (isDevice) {
        struct stat node {};
        if (stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode)) {
            vestrel::UsbClaim claim = vestrel::ClaimUsbPortOf(node.st_rdev);
            if (claim.result == vestrel::UsbClaimResult::HeldByOther) {
                vestrel::RecordDeviceOpen(
                    {vestrel::DeviceOpenResult::Busy, path, std::move(claim.holders), -1, 0, claim.port});
                return FailOpen(ERROR_ACCESS_DENIED);
            }
            if (claim.result == vestrel::UsbClaimResult::Taken)
                newClaim.port = claim.port;
        }
    }

    int fd = -1;
    do {
        fd = open(path.c_str(), mode, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        if (isDevice && e == EBUSY) { // another program's TIOCEXCL
            struct stat st {};
            if (stat(path.c_str(), &st) == 0)
                return RefuseBusy(path, st);
        }
        const DWORD error = ErrorFromErrno(e);
        if (isDevice) {
            const auto result = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                                    ? vestrel::DeviceOpenResult::Missing
                                : e == EACCES || e == EPERM ? vestrel::DeviceOpenResult::Denied
                                                            : vestrel::DeviceOpenResult::Other;
            vestrel::RecordDeviceOpen({result, path, {}});
        }
        return FailOpen(error);
    }

    const auto opened = std::chrono::steady_clock::now();
    long openToRawMicros = -1;
    long cookedInputBytes = 0;
    auto object = std::make_shared<Object>();
    object->fd = fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Opening a directory as a file fails as it does on Windows.
        return FailOpen(ERROR_ACCESS_DENIED);
    }
    object->isTty = isatty(fd) != 0;
    if (object->isTty) {
        // Raw first, before the locks and the holder scan: a new USB tty node starts cooked (echo,
        // CR/LF translation, XON/XOFF), and every byte the handset sends while it is cooked is
        // echoed back to it and changed. Then drop what arrived while it was cooked (a handset
        // repeats what it has to say); what arrived while it was raw already is the handset's
        // own and stays. Were the device refused as busy below, its holder gets its settings
        // back.
        termios before{};
        MakeBinary(fd, &before);
        openToRawMicros = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - opened)
                .count());
        const bool wasCooked = (before.c_lflag & (ICANON | ECHO)) != 0 ||
                               (before.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON)) != 0;
        if (wasCooked) {
            // What is waiting now came in while the node was cooked: the kernel may have echoed
            // it back to the handset, ahead of whatever we write first. Counted (now that the
            // node is raw, the count is every byte, not only whole lines) so that the kITL phase
            // knows its first acknowledgement can have been spoiled.
            int waiting = 0;
            if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)
                cookedInputBytes = waiting;
            tcflush(fd, TCIFLUSH);
        }
        const auto refuseBusy = [&] {
            tcsetattr(fd, TCSANOW, &before);
            return RefuseBusy(path, st);
        };
        const bool exclusive = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0;
        if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return refuseBusy();
            return FailOpen(ErrorFromErrno(errno));
        }
        if (exclusive) {
            // Locks keep out only those who lock; a plain opener that came first counts too.
            if (!vestrel::FindDeviceHolders(st.st_rdev, vestrel::PtsIndexOf(path)).empty())
                return refuseBusy();
            // Also keeps out programs that come later and do not use flock (refused for
            // everyone but root).
            ioctl(fd, TIOCEXCL);
            object->exclusive = true;
        }
        object->owned = true;
        vestrel::RegisterOpenTty(fd, object->exclusive);
    } else {
        // Plain files read and write blocking; only devices wait with poll().
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }

    if (isDevice)
        vestrel::RecordDeviceOpen(
            {object->isTty ? vestrel::DeviceOpenResult::Opened : vestrel::DeviceOpenResult::NotATty,
             path,
             {},
             openToRawMicros,
             cookedInputBytes,
             newClaim.port});
    const HANDLE h = AddHandle(std::move(object));
    if (!newClaim.port.empty())
        vestrel::NoteUsbClaimKept();
    newClaim.port.clear(); // opened: the claim stays until the process ends
    SetLastError(ERROR_SUCCESS);
    return h;
}

bool ReadFileIdentity(const wchar_t* name, FileIdentity& identity) {
    if (name == nullptr || *name == L'\0')
        return false;
    bool isDevice = false;
    const std::string path = ResolvePath(name, isDevice);
    struct stat st {};
    if (isDevice || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    identity.volume = static_cast<unsigned long long>(st.st_dev);
    identity.index = static_cast<unsigned long long>(st.st_ino);
    identity.size = static_cast<unsigned long long>(st.st_size);
    identity.writeTime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    // Unlike the serial calls, this one checks its argument before the kind of handle.
    const auto object = Enter(h, Needs::AnyHandle, size != nullptr);
    if (!object)
        return FALSE;
    if (object->isTty)
        return Fail(ERROR_INVALID_FUNCTION);
    struct stat st {};
    if (fstat(object->fd, &st) != 0)
        return Fail(ErrorFromErrno(errno));
    size->QuadPart = static_cast<std::int64_t>(st.st_size);
    return TRUE;
}
