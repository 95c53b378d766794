// The claim of a handset's USB port (UsbClaim.h).
#include "platform/posix/os/UsbClaim.h"

#include "platform/posix/os/UsbPort.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vestrel {
namespace {

struct ClaimState {
    std::mutex mutex;
    std::string sysfsRoot = "/sys";
    std::string directory;           // "" until first needed: DefaultUsbClaimDirectory()
    std::map<std::string, int> held; // port path -> the locked claim file
};

// Never destroyed: an open on another thread while the program ends must still find it.
ClaimState& State() {
    static ClaimState* const state = new ClaimState;
    return *state;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// A port path is the bus number and the hub ports: digits, '-' and '.'. Anything else would
// not make a safe file name, and is no port.
bool PlainPortPath(const std::string& port) {
    if (port.empty())
        return false;
    for (const char c : port) {
        if ((c < '0' || c > '9') && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool SharedStickyDirectory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 01777) == 01777;
}

// Opens the claim file, creating it when there is none. Writable when we may, so that the
// holder's PID can be noted in it for whoever looks; read-only is enough for the lock. Never
// through a link, and never anything but a plain file: the directory is shared with every user.
int OpenClaimFile(const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // An existing file is opened without O_CREAT: in a sticky directory the kernel may refuse
        // O_CREAT on another user's file (protected_regular), where a plain open is allowed.
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == EACCES)
            fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd < 0 && errno == EEXIST)
                continue; // another copy created it just now
            if (fd >= 0)
                fchmod(fd, 0666); // whatever the umask: the next holder may be another user
        }
        if (fd < 0)
            return -1;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

void NoteHolder(int fd) {
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const std::string text = std::to_string(getpid()) + " " + comm + "\n";
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = pwrite(fd, text.data(), text.size(), 0);
    }
}

std::string CommandName(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// Who holds the flock on the claim file: /proc/locks lists each lock with its holder's PID and
// the file's device and inode. Should it name nobody (the file on a file system that reports
// another device there), the PID the holder wrote into the file is taken if that process lives
// and `fileMayName` (only where the lock was just found taken: the file outlives its claim).
std::vector<DeviceHolder> ClaimHolders(int fd, bool fileMayName = true) {
    std::vector<DeviceHolder> holders;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return holders;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, type, mode, access, where;
        long pid = 0;
        if (!(fields >> id >> type) || type != "FLOCK") // "->" marks a waiter, not a holder
            continue;
        if (!(fields >> mode >> access >> pid >> where))
            continue;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) != 3)
            continue;
        if (devMajor != major(st.st_dev) || devMinor != minor(st.st_dev) || inode != st.st_ino)
            continue;
        if (pid > 0 && pid != getpid()) {
            const std::string name = CommandName(static_cast<pid_t>(pid));
            holders.push_back({static_cast<pid_t>(pid), name.empty() ? "?" : name});
        }
    }
    if (holders.empty() && fileMayName) {
        char text[64] = {};
        const ssize_t n = pread(fd, text, sizeof text - 1, 0);
        const long pid = n > 0 ? std::atol(text) : 0;
        if (pid > 0 && pid != getpid()) {
            const std::string name = CommandName(static_cast<pid_t>(pid));
            if (!name.empty())
                holders.push_back({static_cast<pid_t>(pid), name});
        }
    }
    return holders;
}

} // namespace

std::string UsbPortOfTty(dev_t rdev, const std::string& sysfsRoot) {
    // /sys/dev/char/MAJOR:MINOR leads to the device's directory; a tty's is also listed under
    // /sys/class/tty by its kernel name, which UsbPlaceOfTty follows to the USB device.
    const std::string node =
        RealPath(sysfsRoot + "/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    if (node.empty())
        return {};
    const std::string name = node.substr(node.find_last_of('/') + 1);
    if (RealPath(sysfsRoot + "/class/tty/" + name) != node)
        return {};
    const auto place = UsbPlaceOfTty(name, sysfsRoot);
    if (!place || !PlainPortPath(place->portPath))
        return {};
    return place->portPath;
}

std::string DefaultUsbClaimDirectory() {
    for (const char* dir : {"/run/lock", "/var/lock"}) {
        if (SharedStickyDirectory(dir))
            return dir;
    }
    return "/tmp";
}

UsbClaim ClaimUsbPortOf(dev_t rdev) {
    ClaimState& state = State();
    std::lock_guard lock(state.mutex);
    UsbClaim claim;
    claim.port = UsbPortOfTty(rdev, state.sysfsRoot);
    if (claim.port.empty())
        return claim;
    if (state.held.count(claim.port) != 0) {
        claim.result = UsbClaimResult::Ours;
        return claim;
    }
    if (state.directory.empty())
        state.directory = DefaultUsbClaimDirectory();
    const int fd = OpenClaimFile(state.directory + "/vestrel-usb-" + claim.port + ".lock");
    claim.result = UsbClaimResult::Unavailable;
    if (fd < 0)
        return claim;
    // A second try when the holder could not be named: it may have ended in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            NoteHolder(fd);
            state.held[claim.port] = fd;
            claim.result = UsbClaimResult::Taken;
            claim.holders.clear();
            return claim;
        }
        if (errno != EWOULDBLOCK)
            break;
        claim.result = UsbClaimResult::HeldByOther;
        claim.holders = ClaimHolders(fd);
        if (!claim.holders.empty())
            break;
    }
    close(fd);
    return claim;
}

std::vector<DeviceHolder> UsbClaimHolders(const std::string& port) {
    ClaimState& state = State();
    std::lock_guard lock(state.mutex);
    if (!PlainPortPath(port) || state.held.count(port) != 0)
        return {};
    const std::string directory = state.directory.empty() ? DefaultUsbClaimDirectory() : state.directory;
    // Read only, never created: looking must not leave files behind or take the lock.
    const int fd = open((directory + "/vestrel-usb-" + port + ".lock").c_str(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    std::vector<DeviceHolder> holders = ClaimHolders(fd, false);
    close(fd);
    return holders;
}

void ReleaseUsbClaim(const std::string& port) {
    ClaimState& state = State();
    std::lock_guard lock(state.mutex);
    const auto it = state.held.find(port);
    if (it == state.held.end())
        return;
    close(it->second); // the lock goes with the last descriptor; the file stays for the next copy
    state.held.erase(it);
}

namespace {
std::atomic<UsbClaimKeptHook> g_claimKeptHook{nullptr};
std::atomic<bool> g_claimKept{false};
} // namespace

void SetUsbClaimKeptHook(UsbClaimKeptHook hook) {
    g_claimKeptHook.store(hook);
}

void NoteUsbClaimKept() {
    if (g_claimKept.exchange(true))
        return;
    if (const UsbClaimKeptHook hook = g_claimKeptHook.load())
        hook();
}

void SetUsbClaimPlaces(const std::string& sysfsRoot, const std::string& claimDirectory) {
    ClaimState& state = State();
    std::lock_guard lock(state.mutex);
    for (const auto& [port, fd] : state.held)
        close(fd);
    state.held.clear();
    state.sysfsRoot = sysfsRoot;
    state.directory = claimDirectory;
}

} // namespace vestrel
