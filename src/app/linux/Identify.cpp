// Identifying a freshly plugged USB serial device from sysfs and /dev.
#include "app/linux/Identify.h"

#include "platform/posix/os/DeviceHolders.h"
#include "platform/posix/os/UsbPort.h"

#include <climits>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vestrel {
namespace {

// Names in a directory, without . and ..; a directory that cannot be opened gives an empty set, so
// a missing by-id directory simply yields no link.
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

// A directory entry's path.
std::string Join(const std::string& dir, const std::string& name) {
    std::string path = dir;
    path += '/';
    path += name;
    return path;
}

// The /dev/serial/by-id link that points at the tty, if udev made one.
std::string ByIdName(const std::string& dev, const std::string& tty) {
    // Looks only under <dev>/serial/by-id, so a test root can supply its own links.
    const std::string dir = dev + "/serial/by-id";
    for (const std::string& name : Entries(dir)) {
        char target[PATH_MAX];
        // Keeps one byte of the buffer free for the terminating zero; an entry that is not a link
        // or cannot be read is skipped.
        const ssize_t n = readlink(Join(dir, name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        std::string t = target;
        // Compares only the target's last component, so a relative target such as ../../ttyUSB0
        // matches the tty ttyUSB0; with no slash, npos + 1 wraps to 0 and the whole target is
        // compared.
        if (t.substr(t.find_last_of('/') + 1) == tty)
            return Join(dir, name);
    }
    return "";
}

// What is plugged in already: a handset among them would never count as new, so the user must
// know to plug it in again.
void ListPresent(std::FILE* out, const std::map<std::string, UsbPlace>& present, const std::string& dev) {
    if (present.empty()) {
        std::fprintf(out, "No USB serial device is plugged in now.\n");
        return;
    }
    std::fprintf(out, "USB serial devices plugged in now:\n");
    for (const auto& [tty, place] : present) {
        const std::string byId = ByIdName(dev, tty);
        std::fprintf(out, "  %s  USB id %s:%s%s%s\n", Join(dev, tty).c_str(), place.vendor.c_str(),
                     place.product.c_str(), byId.empty() ? "" : "  ", byId.c_str());
    }
}

// The udev rule lines get this device's own vendor and product ids, in both the usb and the tty
// rule.
void Describe(std::FILE* out, const std::string& dev, const std::string& tty, const UsbPlace& ids) {
    const std::string path = Join(dev, tty);
    const std::string byId = ByIdName(dev, tty);
    // Stays as this text when the node is missing, is not a character device, or no holder is
    // found.
    std::string holders = "nobody that this user can see";
    struct stat st {};
    // Holders are searched for only for a character device, using its device number.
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
    // The stable-name suggestion is printed only when udev made a by-id link for this tty.
    if (!byId.empty())
        std::fprintf(out, "\nWithout the rule, name it by its stable name: vestrel --device %s\n",
                     byId.c_str());
    std::fflush(out);
}

// Drops trailing slashes so that Join adds the only separator: "/dev//" becomes "/dev", while a
// lone "/" is kept rather than emptied.
std::string WithoutTrailingSlashes(std::string root) {
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

} // namespace

// Scans sysfs every 200 ms and compares each scan with the previous one, until a tty appears or
// the limit passes.
int RunIdentify(std::FILE* out, const IdentifyRoots& roots, std::optional<std::chrono::milliseconds> limit) {
    const std::string sysfs = WithoutTrailingSlashes(roots.sysfs);
    const std::string dev = WithoutTrailingSlashes(roots.dev);
    // The ttys present at start form the baseline; only a tty absent from the previous scan counts
    // as new.
    std::map<std::string, UsbPlace> known = UsbTtys(sysfs);
    ListPresent(out, known, dev);
    std::fprintf(out,
                 "\nPlug the handset in now (unplug it first if it is already in), in its USB connection "
                 "mode\n(Camera key + Volume up key + Reset key). Waiting for a new USB serial device "
                 "(Ctrl-C to stop)...\n");
    std::fflush(out);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::map<std::string, UsbPlace> now = UsbTtys(sysfs);
        for (const auto& [tty, place] : now) {
            // The first new tty in the map's name order is described and ends the wait, even when
            // several appeared in one scan.
            if (known.count(tty) == 0) {
                // udev makes the /dev node and its links a moment after sysfs shows the tty.
                for (int i = 0; i < 20 && access(Join(dev, tty).c_str(), F_OK) != 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::fprintf(out, "\n");
                Describe(out, dev, tty, place);
                return 0;
            }
        }
        known = std::move(now); // a device that went away counts as new when it comes back
        // Checked only after a full scan, so even a zero limit gets one scan before returning 1.
        if (limit && std::chrono::steady_clock::now() - start >= *limit)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace vestrel
