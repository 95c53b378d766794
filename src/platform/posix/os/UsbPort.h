// Where a tty sits on the USB bus, from sysfs, so that the handset can be followed across its
// reboot whatever name the kernel gives its new tty: the USB port path (e.g. "1-1" or "1-1.2",
// the bus number and the hub ports down to the device) stays the same while the handset is
// plugged into the same socket, even when it comes back with other ids or as another ttyACM.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vestrel {

struct UsbPlace {
    std::string tty;       // kernel name, e.g. "ttyACM0"
    std::string portPath;  // e.g. "1-1.2"
    std::string interface; // e.g. "1.0" (configuration.interface), "" when not known
    std::string vendor;    // idVendor, e.g. "1d6b"
    std::string product;   // idProduct
    std::string serial;    // "" when the device has none
    std::string deviceDir; // the USB device's directory in sysfs
};

// The USB place of the tty `ttyName` (a name under /sys/class/tty), or nothing when it is not
// on USB. `sysfsRoot` is "/sys" but for tests.
std::optional<UsbPlace> UsbPlaceOfTty(const std::string& ttyName, const std::string& sysfsRoot = "/sys");
// The ttys under /sys/class/tty that sit on a USB device (a USB interface, or a USB serial port
// below one), by kernel name, with their places; ttys that are not on USB are left out.
std::map<std::string, UsbPlace> UsbTtys(const std::string& sysfsRoot = "/sys");
// The tty on USB port `portPath` now (the one on `interface` when there are several), if any.
std::optional<UsbPlace> UsbTtyOnPort(const std::string& portPath, const std::string& interface,
                                     const std::string& sysfsRoot = "/sys");
// The kernel name of the tty a device path leads to (through links), "" when it leads to
// nothing under `devRoot` ("/dev" but for tests).
std::string TtyNameOfPath(const std::string& path, const std::string& devRoot = "/dev");

} // namespace vestrel
