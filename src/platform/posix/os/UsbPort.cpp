// Where a tty sits on the USB bus (UsbPort.h), and following the handset by it (DeviceFollower.h).
#include "platform/posix/os/UsbPort.h"

#include "platform/DeviceFollower.h"
#include "platform/OsApi.h"
#include "platform/posix/os/DeviceHolders.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace vestrel {
namespace {

// Resolves every link; "" when the path cannot be resolved, which the callers take as not found.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// Only the first line, without its newline; "" when the file is missing, so a device without a
// serial gets an empty serial.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The parent of "/a" and of a name without a slash is "/", so each step up shortens the path and
// the walk below ends.
std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Base(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<UsbPlace> UsbPlaceOfTty(const std::string& ttyName, const std::string& sysfsRoot) {
    // A name with '/' is refused, so it cannot lead the lookup out of the class/tty directory.
    if (ttyName.empty() || ttyName.find('/') != std::string::npos)
        return std::nullopt;
    // /sys/class/tty/NAME/device is the interface (cdc-acm) or the usb-serial port below it;
    // the USB device is the first directory above with an idVendor.
    std::string dir = RealPath(sysfsRoot + "/class/tty/" + ttyName + "/device");
    // Bounds the walk: it climbs only while dir lies below this directory, so a tty with no
    // idVendor on its way up (a pseudo-terminal, a built-in port) gives nullopt instead of
    // reaching the root.
    const std::string stop = RealPath(sysfsRoot + "/devices");
    if (dir.empty() || stop.empty())
        return std::nullopt;
    // The directory visited just before the current one, i.e. the USB device's child on the path;
    // empty when the first directory already has idVendor.
    std::string interfaceDir;
    while (dir.size() > stop.size() && dir.compare(0, stop.size(), stop) == 0) {
        if (Exists(dir + "/idVendor") && Exists(dir + "/idProduct")) {
            UsbPlace place;
            place.tty = ttyName;
            // The device directory's last name is its port path, such as "1-1.2".
            place.portPath = Base(dir);
            place.deviceDir = dir;
            place.vendor = ReadLine(dir + "/idVendor");
            place.product = ReadLine(dir + "/idProduct");
            place.serial = ReadLine(dir + "/serial");
            // The interface directory is named PORT:CONFIG.INTERFACE.
            const std::string iface = Base(interfaceDir);
            // Example: port "1-1.2" and child "1-1.2:1.0" give interface "1.0"; a child without
            // the "PORT:" prefix, or none, leaves the interface empty.
            if (iface.rfind(place.portPath + ":", 0) == 0)
                place.interface = iface.substr(place.portPath.size() + 1);
            return place;
        }
        interfaceDir = dir;
        dir = Parent(dir);
    }
    return std::nullopt;
}

std::map<std::string, UsbPlace> UsbTtys(const std::string& sysfsRoot) {
    std::map<std::string, UsbPlace> ttys;
    DIR* d = opendir((sysfsRoot + "/class/tty").c_str());
    if (d == nullptr)
        return ttys;
    // Keyed by kernel name, so the map lists the ttys in name order whatever order readdir gives.
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    for (const std::string& name : names) {
        if (std::optional<UsbPlace> place = UsbPlaceOfTty(name, sysfsRoot))
            ttys.emplace(name, std::move(*place));
    }
    return ttys;
}

std::optional<UsbPlace> UsbTtyOnPort(const std::string& portPath, const std::string& interface,
                                     const std::string& sysfsRoot) {
    DIR* d = opendir((sysfsRoot + "/class/tty").c_str());
    if (d == nullptr)
        return std::nullopt;
    std::optional<UsbPlace> found;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const auto place = UsbPlaceOfTty(name, sysfsRoot);
        if (!place || place->portPath != portPath)
            continue;
        // The first match is taken, then replaced by one with the wanted interface when the kept
        // one lacks it, or by a smaller name with the same interface. Example: wanted "1.0",
        // ttyACM1 on "1.2" seen first, then ttyACM0 on "1.0": ttyACM0 wins.
        if (!found || (place->interface == interface && found->interface != interface) ||
            (place->interface == found->interface && place->tty < found->tty))
            found = place;
    }
    closedir(d);
    return found;
}

std::string TtyNameOfPath(const std::string& path, const std::string& devRoot) {
    const std::string real = RealPath(path);
    const std::string dev = RealPath(devRoot) + "/";
    // When devRoot cannot be resolved, dev is just "/" and nothing matches. A link resolving to
    // /dev/ttyACM0 with devRoot /dev gives "ttyACM0".
    if (dev.size() < 2 || real.rfind(dev, 0) != 0)
        return {};
    return real.substr(dev.size());
}

} // namespace vestrel

// The roots are const and read without the lock; the mutex guards noted, foundNote and
// cookedAtNotedOpen, which NoteOpened, DeviceOnNotedPort and the readers share across threads.
struct CDeviceFollower::Impl {
    Impl(std::string sysfs, std::string dev) : sysfsRoot(std::move(sysfs)), devRoot(std::move(dev)) {}
    const std::string sysfsRoot;
    const std::string devRoot;
    mutable std::mutex mutex;
    std::optional<vestrel::UsbPlace> noted;
    std::string foundNote;
    long cookedAtNotedOpen = 0; // what the open NoteOpened followed found on a cooked node
};

CDeviceFollower::CDeviceFollower() : CDeviceFollower("/sys", "/dev") {}

CDeviceFollower::CDeviceFollower(std::string sysfsRoot, std::string devRoot)
    : m_impl(std::make_unique<Impl>(std::move(sysfsRoot), std::move(devRoot))) {}

CDeviceFollower::~CDeviceFollower() = default;

void CDeviceFollower::NoteOpened(const std::wstring& deviceName) {
    using namespace vestrel;
    // The sysfs walk runs before the lock is taken, which is held only for the assignments; a name
    // not under devRoot or not on USB stores nullopt and drops the earlier note.
    auto place = UsbPlaceOfTty(TtyNameOfPath(DevicePathFor(deviceName), m_impl->devRoot), m_impl->sysfsRoot);
    const DeviceOpenRecord record = LastDeviceOpen();
    std::lock_guard lock(m_impl->mutex);
    m_impl->noted = std::move(place);
    m_impl->cookedAtNotedOpen = record.result == DeviceOpenResult::Opened ? record.cookedInputBytes : 0;
}

bool CDeviceFollower::MayOpen(const std::wstring& /*deviceName*/) {
    return true; // the device open checks the claim on the handset's USB port
}

bool CDeviceFollower::Noted() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->noted.has_value();
}

bool CDeviceFollower::NotedDeviceGone() const {
    std::lock_guard lock(m_impl->mutex);
    // True only with a note, and once its device directory no longer shows idVendor, as when the
    // handset has left the bus.
    return m_impl->noted && !vestrel::Exists(m_impl->noted->deviceDir + "/idVendor");
}

std::wstring CDeviceFollower::DeviceOnNotedPort(const std::wstring& deviceName) {
    using namespace vestrel;
    // Copied under the lock, so the sysfs walk below runs without holding it.
    std::optional<UsbPlace> noted;
    {
        std::lock_guard lock(m_impl->mutex);
        noted = m_impl->noted;
    }
    if (!noted)
        return deviceName;
    const auto now = UsbTtyOnPort(noted->portPath, noted->interface, m_impl->sysfsRoot);
    if (!now) {
        // Not back yet. Whatever the name leads to now is some other device (another one may
        // have taken the handset's old ttyACM number): nothing to open.
        return {};
    }
    const std::string named = TtyNameOfPath(DevicePathFor(deviceName), m_impl->devRoot);
    // named is "" when the name given no longer resolves below devRoot; then it never equals a tty
    // name.
    const bool sameNode = named == now->tty;
    const std::string dev = m_impl->devRoot + "/";
    std::string note = "handset found on USB port " + now->portPath + " as " + dev + now->tty + " (" +
                       now->vendor + ":" + now->product + (now->serial.empty() ? "" : ", " + now->serial) +
                       ")";
    if (!sameNode)
        note += "; the name given leads to " + (named.empty() ? std::string("nothing") : dev + named);
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->foundNote = std::move(note);
    }
    // The caller's name is kept when it already leads to the handset's node; otherwise a name is
    // built for the node found on the port.
    if (sameNode)
        return deviceName;
    return DeviceNameForTtyPath(dev + now->tty);
}

std::string CDeviceFollower::NotedPlaceNote() const {
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->noted)
        return {};
    const vestrel::UsbPlace& place = *m_impl->noted;
    return "handset on USB port " + place.portPath + " as " + m_impl->devRoot + "/" + place.tty + " (" +
           place.vendor + ":" + place.product + (place.serial.empty() ? "" : ", " + place.serial) + ")";
}

std::string CDeviceFollower::FoundNote() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->foundNote;
}

std::string CDeviceFollower::OpenNote() const {
    using namespace vestrel;
    const DeviceOpenRecord record = LastDeviceOpen();
    if (record.result != DeviceOpenResult::Opened)
        return {};
    // Empty unless the last device open succeeded; the cooked and claim parts appear only when
    // there is something to say.
    std::string line = "device opened: " + record.path + ", raw " + std::to_string(record.openToRawMicros) +
                       " us after open()";
    if (record.cookedInputBytes > 0)
        line += " (found cooked: " + std::to_string(record.cookedInputBytes) +
                " bytes had come in meanwhile, dropped; the kernel may have echoed them back)";
    if (!record.claimedPort.empty())
        line += "; USB port " + record.claimedPort + " claimed for this copy until it ends";
    // After a reboot the note of where the handset was found says it all; before, where it sits.
    if (std::string note = FoundNote(); !note.empty() || !(note = NotedPlaceNote()).empty())
        line += "; " + note;
    return line;
}

long CDeviceFollower::CookedInputAtRecentOpens() const {
    const vestrel::DeviceOpenRecord record = vestrel::LastDeviceOpen();
    const long last = record.result == vestrel::DeviceOpenResult::Opened ? record.cookedInputBytes : 0;
    std::lock_guard lock(m_impl->mutex);
    // The larger of the last open and the noted one, so a cooked count found at the open before a
    // reboot is kept when a later open found none.
    return std::max(last, m_impl->cookedAtNotedOpen);
}

std::string DeviceNodeName(const std::wstring& deviceName) {
    return vestrel::DevicePathFor(deviceName);
}
