// Who else has a tty open, and what the last open of a device ran into.
//
// An exclusive open (share mode 0) must mean that nobody else uses the device, but flock and
// TIOCEXCL only keep out programs that come later or that lock too: a terminal program or a
// modem manager's probe that opened the tty first goes unnoticed by both. So the open also
// looks through /proc/*/fd for other processes with the same character device open. A process
// that holds the master side of the same pseudo-terminal is the device's other end (a simulated
// handset), not a competing user, and does not count. Processes of other users are seen only as
// far as the system lets us read their /proc entries (all of them when running as root).
//
// The open records what it found (device missing, busy and who holds it, access denied) so that
// the text shown under the open failure can name the holder, and the run can end with the right
// outcome. The record is process-wide: the welcome page's open and the message about it happen
// one after the other on the same thread.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vestrel {

struct DeviceHolder {
    pid_t pid = 0;
    std::string name; // the process's command name, as /proc/PID/comm gives it
};

// Other processes (never this one) that have the character device `rdev` open. `ptsIndex` is
// the pseudo-terminal number when the device is /dev/pts/N (its master's holders are left
// out), else -1. `procRoot` is "/proc" but for tests.
std::vector<DeviceHolder> FindDeviceHolders(dev_t rdev, int ptsIndex, const std::string& procRoot = "/proc");

// The pseudo-terminal number of a path that resolves to /dev/pts/N, else -1.
int PtsIndexOf(const std::string& path);

// "PID 1234 (ModemManager)", several joined with ", ".
std::string DescribeHolders(const std::vector<DeviceHolder>& holders);

enum class DeviceOpenResult {
    None,    // no device open was tried yet
    Opened,  // the last device open succeeded
    NotATty, // it opened, but what the name leads to is no tty (/dev/null, a file)
    Missing, // no such device
    Busy,    // held by another process (or another handle of ours)
    Denied,  // the user may not open it
    Other,   // anything else
};

struct DeviceOpenRecord {
    DeviceOpenResult result = DeviceOpenResult::None;
    std::string path;                  // the tty path the device name resolved to
    std::vector<DeviceHolder> holders; // for Busy: who holds it, as far as we can see
    // For Opened: microseconds from open() returning to the tty being raw (its echo window).
    long openToRawMicros = -1;
    // For Opened: bytes that had come in while the node was still cooked (echo on), dropped at
    // the open; 0 when the node was raw already or nothing had come.
    long cookedInputBytes = 0;
    // For Busy: the USB port whose claim another process holds (UsbClaim.h), "" when the node
    // itself was found held. The holder may be another copy waiting for this handset to return.
    // For Opened: the USB port this open has just claimed, "" when it was ours already or the
    // tty is on no USB port.
    std::string claimedPort = {};
};

void RecordDeviceOpen(const DeviceOpenRecord& record);
DeviceOpenRecord LastDeviceOpen();

// The tty path a device name resolves to: /dev/NAME for \\.\NAME, the path itself for a name
// made by DeviceNameForTtyPath.
std::string DevicePathFor(const std::wstring& deviceName);
// The device name that opens the tty at `path` (absolute, or relative to the current directory)
// as a device: \\.\, a '/' that no device name starts with, then the path.
std::wstring DeviceNameForTtyPath(const std::string& path);

// The ttys we hold open, so that a program that ends at once (a second signal) or by returning
// from main still drops their unsent output (the kernel's close of a tty would wait for it, up
// to 30 s) and takes its exclusive mark off them. Register and Unregister are called by the open
// and close of a tty handle; ReleaseOpenTtysNow is async-signal-safe and also runs at exit.
void RegisterOpenTty(int fd, bool exclusive);
void UnregisterOpenTty(int fd);
void ReleaseOpenTtysNow();

} // namespace vestrel
