// Following the handset across its reboot. On Linux the returning handset may get another tty
// (a new ttyACM number, another product id): each successful open of the port notes where the
// device sits on the USB bus; once the handset has left the bus the old node can be let go; after
// the reboot the device to open is the tty on the same USB port, whatever the system called it.
// Windows keeps the device's name (\\.\wceusbsh001) across the reboot: nothing is noted there
// and the name given is the name opened.
//
// One follower belongs to one run (the run context owns it): nothing about the handset's place
// is process-wide. Safe from any thread: the worker notes and looks, the screen reads the note.
#pragma once

#include <memory>
#include <string>

class CDeviceFollower {
public:
    CDeviceFollower();
    // Tests on Linux give a fake sysfs and device directory; elsewhere these are ignored.
    CDeviceFollower(std::string sysfsRoot, std::string devRoot);
    ~CDeviceFollower();
    CDeviceFollower(const CDeviceFollower&) = delete;
    CDeviceFollower& operator=(const CDeviceFollower&) = delete;

    // After a successful open of `deviceName`: the place of the device opened last. Before the
    // reboot that is the handset as named, after it the handset found on its port (the same
    // place); a run started again after a failure notes the handset plugged in then.
    void NoteOpened(const std::wstring& deviceName);
    // Before an open of `deviceName` by this copy: false (with ERROR_ACCESS_DENIED as the last
    // error) when another copy of the program has claimed that device, so that a handset one copy
    // is flashing is never taken by another, also while it reboots and its device is closed. The
    // first open takes the claim, held until this copy ends. On Linux the open itself checks the
    // claim (by the handset's USB port): always true here.
    bool MayOpen(const std::wstring& deviceName);
    // Whether a USB place is noted at all (false on Windows and for a tty that is not on USB).
    bool Noted() const;
    // The noted device has left the bus.
    bool NotedDeviceGone() const;
    // The name to open now: `deviceName` itself while nothing is noted or when it still leads to
    // the tty on the noted port, the other tty's name when the handset came back as another one,
    // and "" while nothing is on the port (the old name may be another device's by now).
    std::wstring DeviceOnNotedPort(const std::wstring& deviceName);
    // Where the handset was found after its reboot ("" until then), for the screen and the log.
    std::string FoundNote() const;
    // Where the device NoteOpened followed sits on USB: port, node, ids and serial, so that the log
    // says which handset a run was for from its first open on ("" for a tty that is not on USB,
    // and on Windows).
    std::string NotedPlaceNote() const;
    // A line for the log about the device open that just succeeded: which node the name led to,
    // how long it stayed cooked, and where the handset was found; "" on Windows, whose driver
    // keeps the name and the settings.
    std::string OpenNote() const;
    // Bytes found waiting on a node that was still cooked, by the device open that just succeeded
    // or by the open NoteOpened followed before it (after a reboot: the probe that found the
    // handset back). Either way the kernel may have echoed them back to the handset ahead of our
    // first frame, and the handset may still hold part of that echo as the start of a frame.
    // Always 0 on Windows, whose driver never echoes.
    long CookedInputAtRecentOpens() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
