// The handset's end of the cable, whatever it is: a pseudo-terminal (PtyDevice) or a USB CDC-ACM
// gadget (UsbGadgetDevice). The program loop publishes it, reads and writes its descriptor, and
// withdraws it for the reboot.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

class Device {
public:
    virtual ~Device() = default;
    // Makes the device present for the host (again). `link` is where a pty is published; the
    // gadget ignores it.
    virtual bool Publish(const std::string& link, std::string& error) = 0;
    // Unplugs the device: the host's descriptor is hung up.
    virtual void Withdraw() = 0;
    virtual bool Present() const = 0;
    // The descriptor the handset reads the host's bytes from and writes its answers to.
    virtual int Master() const = 0;
    // Bytes written to the host that it has not read yet (as far as this side can tell).
    virtual std::size_t HostBacklog() const = 0;
    virtual void ReleaseStaleExclusive() {}
    // What the "ready"/"back" lines name: the link, or the gadget's tty.
    virtual std::string Where(const std::string& link) const { return link; }
};

} // namespace sim
