// Identifying a freshly plugged USB serial device from sysfs and /dev.
#include "app/linux/Identify.h"

#include "platform/posix/os/DeviceHolders.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vestrel {
namespace {

std::string Root(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::string root = value != nullptr && *value != '\0' ? value : fallback;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(d);
    }
    return names;
}

struct UsbIds {
    std::string vendor;
    std::string product;
};

// The USB device a tty sits on: up from the tty's device (a USB interface, or a USB serial port
// below one) to the first directory that has an idVendor. Nothing for ttys that are not on USB.
std::optional<UsbIds> UsbIdsOf(const std::string& sysfs, const std::string& tty) {
    char resolved[PATH_MAX];
    if (realpath((sysfs + "/class/tty/" + tty + "/device").c_str(), resolved) == nullptr)
        return std::nullopt;
    char rootResolved[PATH_MAX];
    const std::string root = realpath(sysfs.c_str(), rootResolved) != nullptr ? rootResolved : sysfs;
    std::string dir = resolved;
    while (dir.size() > root.size() && dir.rfind(root, 0) == 0) {
        const std::string vendor = ReadFirstLine(dir + "/idVendor");
        if (!vendor.empty())
            return UsbIds{vendor, ReadFirstLine(dir + "/idProduct")};
        dir.erase(dir.find_last_of('/'));
    }
    return std::nullopt;
}

std::set<std::string> UsbTtys(const std::string& sysfs) {
    std::set<std::string> ttys;
    for (const std::string& name : Entries(sysfs + "/class/tty")) {
        if (UsbIdsOf(sysfs, name))
            ttys.insert(name);
    }
    return ttys;
}

// A directory entry's path.
std::string Join(const std::string& dir, const std::string& name) {
    std::string path = dir;
    path += '/';
    path += name;
    return path;
}

// The /dev/serial/by-id link that points at the tty, if udev made one.
std::string ByIdName(const std::string& dev, const std::string& tty) {
    const std::string dir = dev + "/serial/by-id";
    for (const std::string& name : Entries(dir)) {
        char target[PATH_MAX];
        const ssize_t n = readlink(Join(dir, name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        std::string t = target;
        if (t.substr(t.find_last_of('/') + 1) == tty)
            return Join(dir, name);
    }
    return "";
}

void Describe(std::FILE* out, const std::string& sysfs, const std::string& dev, const std::string& tty) {
    const UsbIds ids = UsbIdsOf(sysfs, tty).value_or(UsbIds{});
    const std::string path = Join(dev, tty);
    const std::string byId = ByIdName(dev, tty);
    std::string holders = "nobody that this user can see";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        const auto found = FindDeviceHolders(st.st_rdev, PtsIndexOf(path));
        if (!found.empty())
            holders = DescribeHolders(found);
    }
    std::fprintf(
        out,
        "New USB serial device: %s\n"
        "  vendor id:  %s\n"
        "  product id: %s\n"
        "  by-id name: %s\n"
        "  held by:    %s\n"
        "\n"
        "If this is the handset in its USB connection mode, these lines in\n"
        "/etc/udev/rules.d/60-vestrel-handset.rules give it the name /dev/wceusbsh001 and keep\n"
        "ModemManager away from it (then: sudo udevadm control --reload; replug the handset):\n"
        "\n"
        "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%s\", "
        "ATTR{idProduct}==\"%s\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
        "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"%s\", ATTRS{idProduct}==\"%s\", "
        "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"wceusbsh001\", MODE=\"0660\", TAG+=\"uaccess\"\n",
        path.c_str(), ids.vendor.c_str(), ids.product.c_str(),
        byId.empty() ? "none (no /dev/serial/by-id link for it)" : byId.c_str(), holders.c_str(),
        ids.vendor.c_str(), ids.product.c_str(), ids.vendor.c_str(), ids.product.c_str());
    if (!byId.empty())
        std::fprintf(out, "\nWithout the rule, name it by its stable name: vestrel --device %s\n",
                     byId.c_str());
    std::fflush(out);
}

} // namespace

int RunIdentify(std::FILE* out, std::optional<std::chrono::milliseconds> limit) {
    const std::string sysfs = Root("VESTREL_SYSFS_ROOT", "/sys");
    const std::string dev = Root("VESTREL_DEV_ROOT", "/dev");
    std::set<std::string> known = UsbTtys(sysfs);
    std::fprintf(out, "Waiting for a USB serial device to appear. Connect the handset and put it in its USB "
                      "connection mode now (Ctrl-C to stop).\n");
    std::fflush(out);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const std::set<std::string> now = UsbTtys(sysfs);
        for (const std::string& tty : now) {
            if (known.count(tty) == 0) {
                // udev makes the /dev node and its links a moment after sysfs shows the tty.
                for (int i = 0; i < 20 && access(Join(dev, tty).c_str(), F_OK) != 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                Describe(out, sysfs, dev, tty);
                return 0;
            }
        }
        known = now; // a device that went away counts as new when it comes back
        if (limit && std::chrono::steady_clock::now() - start >= *limit)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace vestrel
