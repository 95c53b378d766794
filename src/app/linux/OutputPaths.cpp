#include "app/linux/OutputPaths.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vestrel {
namespace {

// The file a name leads to, links followed; false when it does not exist (yet).
bool Identify(const std::string& path, struct stat& st) {
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a file that does not exist yet would be made: its folder's real path and its name.
std::string WhereMade(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string made = std::string(real) + "/" + name;
    std::free(real);
    return made;
}

// A character device the kernel lists as a tty with a device behind it: a serial port (a USB
// serial adapter, a UART), as opposed to a pseudo-terminal, a console or the null device.
bool IsSerialPort(const struct stat& st) {
    if (!S_ISCHR(st.st_mode))
        return false;
    const std::string node =
        "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    char* real = realpath(node.c_str(), nullptr);
    if (real == nullptr)
        return false;
    const std::string where = real;
    std::free(real);
    struct stat device {};
    return where.find("/tty/") != std::string::npos && stat((node + "/device").c_str(), &device) == 0;
}

} // namespace

std::string RefusedOutputPath(const std::string& option, const std::string& path, const std::string& device,
                              const std::vector<std::string>& images, const std::string& otherOption,
                              const std::string& otherPath) {
    const std::string named = option + " " + path;
    struct stat target {};
    const bool exists = Identify(path, target);
    struct stat st {};
    if (exists && Identify(device, st) && SameFile(target, st))
        return named + " is the handset's device " + device + ": the log's text would go to the handset";
    if (exists && IsSerialPort(target))
        return named + " is a serial port: the text would go to whatever is on that line";
    if (exists) {
        for (const std::string& image : images) {
            if (Identify(image, st) && SameFile(target, st)) {
                std::string text = named;
                text += " is the image file ";
                text += image;
                text += ": it would be overwritten and then sent";
                return text;
            }
        }
    }
    // One null device or terminal for both is harmless; one file or FIFO would mix them.
    if (!otherPath.empty() && !(exists && S_ISCHR(target.st_mode))) {
        const bool same = exists && Identify(otherPath, st) ? SameFile(target, st)
                                                            : WhereMade(path) == WhereMade(otherPath);
        if (same)
            return named + " is the same file as " + otherOption + " " + otherPath +
                   ": give the log and the trace a file each";
    }
    return {};
}

std::string RefusedDevicePath(const std::string& device, int& status) {
    status = 2;
    if (device.size() >= PATH_MAX)
        return "--device names a path of " + std::to_string(device.size()) + " bytes; a path has at most " +
               std::to_string(PATH_MAX - 1);
    status = 5;
    struct stat st {};
    if (stat(device.c_str(), &st) != 0)
        return {};
    if (S_ISDIR(st.st_mode))
        return device + " is not a serial port: it is a directory";
    if (!S_ISCHR(st.st_mode))
        return {}; // a file: the line settings refuse it, as for any other name that is no port
    const unsigned maj = major(st.st_rdev);
    const unsigned min = minor(st.st_rdev);
    // 5:0 /dev/tty, 5:1 the console, 5:2 the pseudo-terminal master; 4:0-63 the virtual consoles.
    if (maj == 5 && min <= 2)
        return device + " is not a serial port: it is " +
               (min == 0   ? "the controlling terminal (/dev/tty)"
                : min == 1 ? "the system console"
                           : "the pseudo-terminal master (/dev/ptmx)");
    if (maj == 4 && min < 64)
        return device + " is not a serial port: it is a virtual console";
    // The terminal this program runs in, by whatever name.
    bool own = false;
    for (int fd = 0; fd <= 2 && !own; ++fd) {
        struct stat term {};
        own = isatty(fd) && fstat(fd, &term) == 0 && S_ISCHR(term.st_mode) && term.st_rdev == st.st_rdev;
    }
    if (const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC); !own && tty >= 0) {
        struct stat term {};
        own = fstat(tty, &term) == 0 && term.st_rdev == st.st_rdev;
        close(tty);
    } else if (tty >= 0) {
        close(tty);
    }
    if (own)
        return device + " is not the handset's line: it is the terminal this program runs in";
    return {};
}

} // namespace vestrel
