// Finding the other holders of a tty through /proc, the record of the last device open, and the
// exclusive ttys to release on an immediate exit.
#include "platform/posix/os/DeviceHolders.h"

#include "platform/OsApi.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vestrel {
namespace {

bool AllDigits(const char* s) {
    if (*s == '\0')
        return false;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9')
            return false;
    }
    return true;
}

std::string CommandName(const std::string& procDir) {
    std::ifstream in(procDir + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "?" : name;
}

// The pseudo-terminal a descriptor on /dev/ptmx is the master of, from its fdinfo; -1 if none.
int MasterIndex(const std::string& procDir, const char* fd) {
    std::ifstream in(procDir + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tty-index:", 0) == 0)
            return std::atoi(line.c_str() + 10);
    }
    return -1;
}

std::mutex g_recordMutex;
DeviceOpenRecord g_record;

// (descriptor + 1) * 2 + exclusive per slot, 0 when free: zero-initialised, so usable before
// any constructor ran and from a signal handler.
constexpr int kMaxTtys = 16;
std::atomic<int> g_ttys[kMaxTtys] = {};
int Encode(int fd, bool exclusive) {
    return (fd + 1) * 2 + (exclusive ? 1 : 0);
}

} // namespace

int PtsIndexOf(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return -1;
    const std::string real = resolved;
    const std::string prefix = "/dev/pts/";
    if (real.rfind(prefix, 0) != 0 || !AllDigits(real.c_str() + prefix.size()))
        return -1;
    return std::atoi(real.c_str() + prefix.size());
}

std::vector<DeviceHolder> FindDeviceHolders(dev_t rdev, int ptsIndex, const std::string& procRoot) {
    std::vector<DeviceHolder> holders;
    DIR* proc = opendir(procRoot.c_str());
    if (proc == nullptr)
        return holders;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc)) {
        if (!AllDigits(entry->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid == self)
            continue;
        const std::string procDir = procRoot + "/" + entry->d_name;
        DIR* fds = opendir((procDir + "/fd").c_str());
        if (fds == nullptr)
            continue; // gone, or another user's process we may not look into
        bool holds = false;
        bool isOtherEnd = false;
        while (const dirent* fd = readdir(fds)) {
            if (!AllDigits(fd->d_name))
                continue;
            const std::string link = procDir + "/fd/" + fd->d_name;
            // Only what lives under /dev is looked at: a stat() through the link of a file on a
            // network mount that hangs would hang us too.
            char target[PATH_MAX];
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            const std::string t = target;
            if (t.rfind("/dev/", 0) != 0)
                continue;
            struct stat st {};
            if (stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
            if (st.st_rdev == rdev)
                holds = true;
            else if (ptsIndex >= 0 && t.size() >= 4 && t.compare(t.size() - 4, 4, "ptmx") == 0 &&
                     MasterIndex(procDir, fd->d_name) == ptsIndex)
                isOtherEnd = true;
        }
        closedir(fds);
        if (holds && !isOtherEnd)
            holders.push_back({pid, CommandName(procDir)});
    }
    closedir(proc);
    return holders;
}

std::string DescribeHolders(const std::vector<DeviceHolder>& holders) {
    std::string text;
    for (const DeviceHolder& h : holders) {
        if (!text.empty())
            text += ", ";
        text += "PID " + std::to_string(h.pid) + " (" + h.name + ")";
    }
    return text;
}

void RecordDeviceOpen(const DeviceOpenRecord& record) {
    {
        std::lock_guard lock(g_recordMutex);
        g_record = record;
    }
}

DeviceOpenRecord LastDeviceOpen() {
    std::lock_guard lock(g_recordMutex);
    return g_record;
}

void RegisterOpenTty(int fd, bool exclusive) {
    static std::once_flag atExit;
    // A descriptor the kernel closes at exit waits for unsent output like any other close.
    std::call_once(atExit, [] { std::atexit(ReleaseOpenTtysNow); });
    for (auto& slot : g_ttys) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, Encode(fd, exclusive)))
            return;
    }
}

void UnregisterOpenTty(int fd) {
    for (auto& slot : g_ttys) {
        int current = slot.load();
        if (current != 0 && (current >> 1) - 1 == fd && slot.compare_exchange_strong(current, 0))
            return;
    }
}

void ReleaseOpenTtysNow() {
    // ioctl and tcflush only: safe in a signal handler. The locks go with the descriptors when
    // the process ends; the exclusive mark and the wait for unsent output would not.
    for (auto& slot : g_ttys) {
        const int value = slot.load();
        if (value == 0)
            continue;
        const int fd = (value >> 1) - 1;
        tcflush(fd, TCOFLUSH);
        if ((value & 1) != 0)
            ioctl(fd, TIOCNXCL);
    }
}

} // namespace vestrel

DeviceOpenFailure WhyDeviceOpenFailed(DWORD error) {
    // The record says more than the code: ERROR_ACCESS_DENIED stands for both a busy device
    // and one the user may not open, as on Windows.
    switch (vestrel::LastDeviceOpen().result) {
    case vestrel::DeviceOpenResult::Missing:
        return DeviceOpenFailure::Missing;
    case vestrel::DeviceOpenResult::Busy:
        return DeviceOpenFailure::Busy;
    case vestrel::DeviceOpenResult::Denied:
        return DeviceOpenFailure::Denied;
    default:
        break;
    }
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return DeviceOpenFailure::Missing;
    case ERROR_ACCESS_DENIED:
        return DeviceOpenFailure::Busy;
    default:
        return DeviceOpenFailure::Other;
    }
}
