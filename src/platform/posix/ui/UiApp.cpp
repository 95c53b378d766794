// The application object and the desktop services on posix: the single-copy test over an
// abstract unix socket, the logo folder, and the choice of front end.
#include "platform/posix/ui/UiModel.h"

#include "platform/posix/os/DeviceHolders.h"
#include "platform/posix/os/UsbClaim.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Set when the single-copy test found another copy holding this copy's device.
bool g_anotherCopyHolds = false;

// The device this copy is for: the path the application's device name resolves to (--device,
// the environment as main() read it, or the default), made absolute. Two copies for two handsets on two ttys
// do not stop each other; two for the same tty do.
std::string DeviceKey() {
    const CWinApp* app = AfxGetApp();
    std::string path = vestrel::DevicePathFor(app != nullptr ? app->m_deviceName : L"\\\\.\\wceusbsh001");
    if (!path.empty() && path.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            path = std::string(cwd) + "/" + path;
    }
    return path;
}

sockaddr_un AbstractAddress(std::string name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t room = sizeof(address.sun_path) - 1; // the leading zero byte
    if (name.size() > room) {
        // Too long to spell out: a hash stands in for it.
        std::uint64_t hash = 1469598103934665603ull;
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        name = "vestrel/#" + std::to_string(hash);
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// The socket name for a title shown by the copy for this device. The abstract namespace is
// shared by all users of the machine, which is right here: a device is flashed by one copy,
// whoever runs it.
sockaddr_un BeaconAddress(const std::wstring& title, socklen_t& length) {
    return AbstractAddress("vestrel/window/" + DeviceKey() + "/" + ui::ToUtf8(title), length);
}

// The process on the other end of a connected unix socket; 0 when unknown.
pid_t PeerPid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return 0;
    return credentials.pid;
}

// Connects to an abstract name; the holder's PID (at least 1) or 0 when nobody holds it.
pid_t HolderOf(const sockaddr_un& address, socklen_t length) {
    // Without blocking: a holder whose backlog is full is still a holder (EAGAIN), just one that
    // cannot say who it is.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 0;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    pid_t pid = 0;
    if (rc == 0) {
        pid = PeerPid(fd);
        if (pid <= 0)
            pid = 1;
    } else if (errno == EAGAIN) {
        pid = 1;
    }
    close(fd);
    return pid;
}

// Held for the whole life of the copy that runs for a device, from the single-copy test on:
// the welcome page's title alone would let a second copy in while the first shows the download
// page, or waits for the handset to come back after its reboot. Let go once the copy holds its
// handset's USB port (below).
std::atomic<int> g_deviceGuard{-1};

// Set once this copy has opened a tty on a USB port it claimed. The claim keeps every other copy
// away from that handset, under whatever name, until this copy ends; the device's name is then
// no longer this copy's to guard: once the handset has left it (its reboot, a hang-up) the
// kernel gives it to the next handset plugged in, whose own copy must not be turned away.
std::atomic<bool> g_heldByUsbPort{false};

void LetTheDeviceNameGo() {
    g_heldByUsbPort.store(true);
    if (const int fd = g_deviceGuard.exchange(-1); fd >= 0)
        close(fd);
}

// -1: another copy holds the device's guard (its PID in `holder`); 0: it is ours now.
int TakeDeviceGuard(pid_t& holder) {
    if (g_deviceGuard.load() >= 0 || g_heldByUsbPort.load())
        return 0;
    socklen_t length = 0;
    const sockaddr_un address = AbstractAddress("vestrel/device/" + DeviceKey(), length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 0; // no sockets: nothing to guard with, nothing to stop us
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        if (errno != EADDRINUSE)
            return 0;
        holder = HolderOf(address, length);
        return -1;
    }
    // Listening lets a refused copy ask who holds the device (the peer's credentials come with
    // the connection). Connections are never accepted; each refused copy leaves one in the queue.
    listen(fd, SOMAXCONN);
    g_deviceGuard.store(fd);
    vestrel::SetUsbClaimKeptHook(LetTheDeviceNameGo);
    return 0;
}

void TellAnotherCopyHolds(pid_t pid) {
    const std::string device = DeviceKey();
    if (pid > 1)
        std::fprintf(stderr, "vestrel: %s is in use by another copy of vestrel (PID %ld)\n", device.c_str(),
                     static_cast<long>(pid));
    else
        std::fprintf(stderr, "vestrel: %s is in use by another copy of vestrel\n", device.c_str());
    g_anotherCopyHolds = true;
}

} // namespace

namespace ui {

bool AnotherCopyHoldsTheDevice() {
    return g_anotherCopyHolds;
}

TitleBeacon::~TitleBeacon() {
    Show(L"");
}

int TitleBeacon::Descriptor() {
    // The name is let go with the device's guard once the handset's USB port is this copy's.
    if (m_fd >= 0 && g_heldByUsbPort.load()) {
        close(m_fd);
        m_fd = -1;
    }
    return m_fd;
}

void TitleBeacon::Show(const std::wstring& title) {
    if (g_heldByUsbPort.load()) {
        Descriptor();
        m_title = title;
        return;
    }
    if (title == m_title && (m_fd >= 0 || title.empty()))
        return;
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_title = title;
    if (title.empty())
        return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    socklen_t length = 0;
    const sockaddr_un address = BeaconAddress(title, length);
    // A name another copy already holds stays with it: that copy answers for the title.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    m_fd = fd;
}

bool TitleBeacon::TakeRequests() {
    bool asked = false;
    for (;;) {
        const int peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return asked;
        asked = true;
        close(peer);
    }
}

} // namespace ui

const wchar_t* CWinApp::AppTitle() {
    static const std::wstring title = [] {
        std::string path;
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0)
            path.assign(buffer, static_cast<std::size_t>(n));
        else
            path = program_invocation_name;
        std::string name = path.substr(path.find_last_of('/') + 1);
        if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
            name.erase(dot);
        return ui::FromUtf8(name);
    }();
    return title.c_str();
}

bool BringWindowWithTitleToFront(const wchar_t* title) {
    // On this system the single-copy test is per device: a copy for another tty (a second
    // handset) runs, a copy for the same tty is refused, loudly, since a script must not take the
    // refusal for success. A copy showing the title is asked to come forward as well.
    if (title == nullptr || *title == L'\0')
        return false;
    socklen_t length = 0;
    const sockaddr_un address = BeaconAddress(title, length);
    if (const pid_t pid = HolderOf(address, length); pid != 0) {
        if (pid != getpid())
            TellAnotherCopyHolds(pid);
        return true;
    }
    pid_t holder = 0;
    if (TakeDeviceGuard(holder) != 0) {
        TellAnotherCopyHolds(holder);
        return true;
    }
    return false;
}

void CloseTopLevelWindowOfClass(const wchar_t* /*className*/) {
    // No synchronisation software of that kind runs on this system: nothing to close.
}

void InitCommonControlsForWizard() {}

std::wstring LogoFolder() {
    // No Temporary Internet Files folder here: the temporary-files directory it is, without
    // its trailing separator.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder == "/")
        folder.clear();
    return ui::FromUtf8(folder);
}
