#include "app/linux/OutputPaths.h"

#include <climits>
#include <cstdlib>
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
            if (Identify(image, st) && SameFile(target, st))
                return named + " is the image file " + image + ": it would be overwritten and then sent";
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

} // namespace vestrel
