// Following the handset on the USB bus (UsbPort.h), and the OsApi.h calls over it.
#include "platform/posix/os/UsbPort.h"

#include "platform/OsApi.h"
#include "platform/posix/os/DeviceHolders.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace vestrel {
namespace {

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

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

std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Base(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Following {
    std::mutex mutex;
    std::string sysfsRoot = "/sys";
    std::optional<UsbPlace> noted;
    std::string note;
};
Following& State() {
    static Following* state = new Following; // leaked: worker threads may use it at exit
    return *state;
}

} // namespace

std::optional<UsbPlace> UsbPlaceOfTty(const std::string& ttyName, const std::string& sysfsRoot) {
    if (ttyName.empty() || ttyName.find('/') != std::string::npos)
        return std::nullopt;
    // /sys/class/tty/NAME/device is the interface (cdc-acm) or the usb-serial port below it;
    // the USB device is the first directory above with an idVendor.
    std::string dir = RealPath(sysfsRoot + "/class/tty/" + ttyName + "/device");
    const std::string stop = RealPath(sysfsRoot + "/devices");
    if (dir.empty() || stop.empty())
        return std::nullopt;
    std::string interfaceDir;
    while (dir.size() > stop.size() && dir.compare(0, stop.size(), stop) == 0) {
        if (Exists(dir + "/idVendor") && Exists(dir + "/idProduct")) {
            UsbPlace place;
            place.tty = ttyName;
            place.portPath = Base(dir);
            place.deviceDir = dir;
            place.vendor = ReadLine(dir + "/idVendor");
            place.product = ReadLine(dir + "/idProduct");
            place.serial = ReadLine(dir + "/serial");
            // The interface directory is named PORT:CONFIG.INTERFACE.
            const std::string iface = Base(interfaceDir);
            if (iface.rfind(place.portPath + ":", 0) == 0)
                place.interface = iface.substr(place.portPath.size() + 1);
            return place;
        }
        interfaceDir = dir;
        dir = Parent(dir);
    }
    return std::nullopt;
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
        if (!found || (place->interface == interface && found->interface != interface) ||
            (place->interface == found->interface && place->tty < found->tty))
            found = place;
    }
    closedir(d);
    return found;
}

std::string TtyNameOfPath(const std::string& path) {
    const std::string real = RealPath(path);
    if (real.rfind("/dev/", 0) != 0)
        return {};
    return real.substr(5);
}

std::optional<UsbPlace> NotedUsbPlace() {
    std::lock_guard lock(State().mutex);
    return State().noted;
}

std::string UsbFollowNote() {
    std::lock_guard lock(State().mutex);
    return State().note;
}

void ResetUsbFollowing(const std::string& sysfsRoot) {
    std::lock_guard lock(State().mutex);
    State().sysfsRoot = sysfsRoot;
    State().noted.reset();
    State().note.clear();
}

} // namespace vestrel

void NoteDeviceUsbPlace(const std::wstring& deviceName) {
    using namespace vestrel;
    Following& s = State();
    std::lock_guard lock(s.mutex);
    // The place of the device opened last: before the reboot the handset as named, after it the
    // handset found on its port (the same place). A run started again after a failure notes the
    // handset plugged in then.
    s.noted = UsbPlaceOfTty(TtyNameOfPath(DevicePathFor(deviceName)), s.sysfsRoot);
}

bool DeviceUsbPlaceNoted() {
    using namespace vestrel;
    std::lock_guard lock(State().mutex);
    return State().noted.has_value();
}

bool NotedUsbDeviceGone() {
    using namespace vestrel;
    Following& s = State();
    std::lock_guard lock(s.mutex);
    return s.noted && !Exists(s.noted->deviceDir + "/idVendor");
}

std::wstring DeviceOnNotedUsbPort(const std::wstring& deviceName) {
    using namespace vestrel;
    Following& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.noted)
        return deviceName;
    const auto now = UsbTtyOnPort(s.noted->portPath, s.noted->interface, s.sysfsRoot);
    if (!now) {
        // Not back yet. Whatever the name leads to now is some other device (another one may
        // have taken the handset's old ttyACM number): nothing to open.
        return {};
    }
    const std::string named = TtyNameOfPath(DevicePathFor(deviceName));
    const bool sameNode = named == now->tty;
    std::string note = "handset found on USB port " + now->portPath + " as /dev/" + now->tty + " (" +
                       now->vendor + ":" + now->product + (now->serial.empty() ? "" : ", " + now->serial) +
                       ")";
    if (!sameNode)
        note += "; the name given leads to " + (named.empty() ? std::string("nothing") : "/dev/" + named);
    s.note = note;
    if (sameNode)
        return deviceName;
    return DeviceNameForTtyPath("/dev/" + now->tty);
}

std::string LastDeviceOpenNote() {
    using namespace vestrel;
    const DeviceOpenRecord record = LastDeviceOpen();
    if (record.result != DeviceOpenResult::Opened)
        return {};
    std::string line = "device opened: " + record.path + ", raw " + std::to_string(record.openToRawMicros) +
                       " us after open()";
    if (const std::string note = UsbFollowNote(); !note.empty())
        line += "; " + note;
    return line;
}

std::string DeviceNodeName(const std::wstring& deviceName) {
    return vestrel::DevicePathFor(deviceName);
}
