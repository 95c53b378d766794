// vestrel --identify: lists the USB serial devices already plugged in, then waits for one to be
// plugged in and says what it is, so a user can write the udev rule that gives the handset (and
// only the handset) its stable name.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace vestrel {

// Where the system shows its devices; other roots for tests.
struct IdentifyRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
};

// Lists the ttys under <sysfs>/class/tty that sit on a USB device (their /dev path, USB ids and
// /dev/serial/by-id name), asks for the handset to be plugged in (again, if it is among them),
// then watches for a new one and prints its /dev path, its vendor and product ids, its by-id
// name, the processes that hold it and the udev rule lines for it. Returns the exit status: 0
// once a device was described, 1 when `limit` passed first (no limit: waits until one comes or
// the program is stopped).
int RunIdentify(std::FILE* out, const IdentifyRoots& roots = {},
                std::optional<std::chrono::milliseconds> limit = std::nullopt);

} // namespace vestrel
