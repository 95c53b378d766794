// vestrel --identify: waits for a USB serial device to be plugged in and says what it is, so a
// user can write the udev rule that gives the handset (and only the handset) its stable name.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>

namespace vestrel {

// Watches <sysfs>/class/tty for a new tty that sits on a USB device, then prints its
// /dev path, its vendor and product ids, its /dev/serial/by-id name, the processes that hold it
// and the udev rule lines for it. The roots are $VESTREL_SYSFS_ROOT (default /sys) and
// $VESTREL_DEV_ROOT (default /dev). Returns the exit status: 0 once a device was described, 1
// when `limit` passed first (no limit: waits until one comes or the program is stopped).
int RunIdentify(std::FILE* out, std::optional<std::chrono::milliseconds> limit = std::nullopt);

} // namespace vestrel
