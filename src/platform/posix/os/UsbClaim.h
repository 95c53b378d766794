// One copy per handset, across its reboot. The lock on the tty node keeps a second copy out only
// while the node is open; during the handset's reboot the first copy has let its old node go and
// the returning handset's new node is free, so a second copy could open it and start its own
// sequence on a handset in the middle of the first's. The USB port the handset sits on stays the
// same across the reboot, so the claim is on the port: a file named after the port path in a
// directory every user shares, locked with flock by the copy that opened a tty on that port.
//
// The claim is taken by the first device open of a tty on the port and held until the process
// ends (the kernel drops the lock then, so a crash never leaves a port claimed; the file itself
// stays, empty of meaning, and is simply locked again by the next copy). Every device open of a
// USB tty checks its port's claim before it opens the node: a port claimed by another process is
// refused as busy, the node untouched. A tty that is not on USB (a pseudo-terminal) has no port;
// the lock on its node stays its only claim.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/posix/os/DeviceHolders.h"

namespace vestrel {

enum class UsbClaimResult {
    NotOnUsb,    // the device is no tty on USB: nothing to claim
    Ours,        // this process held the port's claim already
    Taken,       // this process has just taken it
    HeldByOther, // another process holds it
    Unavailable, // the claim file could not be opened or locked (permissions): no claim
};

struct UsbClaim {
    UsbClaimResult result = UsbClaimResult::NotOnUsb;
    std::string port;                  // the USB port path ("1-1.2"), "" when not on USB
    std::vector<DeviceHolder> holders; // for HeldByOther, as far as they can be seen
};

// Checks and takes the claim of the USB port the character device `rdev` sits on.
UsbClaim ClaimUsbPortOf(dev_t rdev);
// Who holds the claim of USB port `port` now, as far as /proc/locks tells, without taking it or
// creating its file (the bench looks before it starts a run there). Empty when nobody else does.
std::vector<DeviceHolder> UsbClaimHolders(const std::string& port);
// Lets go of a claim ClaimUsbPortOf has just taken (result Taken) for an open that then failed.
void ReleaseUsbClaim(const std::string& port);

// The USB port path of the tty with device number `rdev`, "" when it is no tty on USB.
std::string UsbPortOfTty(dev_t rdev, const std::string& sysfsRoot);
// Where the claim files live: /run/lock (or /var/lock) when it is a directory every user may
// write with the sticky bit set, as on Debian, else /tmp. Chosen by the mode alone, so that
// every user's copy looks in the same place. (Not $XDG_RUNTIME_DIR: it is per user, and copies
// run by two users, or by a user and root, would not see each other's claims.)
std::string DefaultUsbClaimDirectory();

// Called once, from the thread that opened the device, when this process has opened a tty on a
// USB port it claimed: from then on the claim keeps other copies away from the handset under any
// name, so a guard on the device's name can be let go (the kernel gives that name to the next
// handset plugged in once this one has left it, across its reboot or after a hang-up). A plain
// function, so that it can be set before any thread starts and read without a lock.
using UsbClaimKeptHook = void (*)();
void SetUsbClaimKeptHook(UsbClaimKeptHook hook);
void NoteUsbClaimKept();

// Tests put the sysfs tree and the claim directory elsewhere; every claim held is let go first.
void SetUsbClaimPlaces(const std::string& sysfsRoot, const std::string& claimDirectory);

} // namespace vestrel
