// The handset as a real USB device: a configfs CDC-ACM gadget (libcomposite + usb_f_acm) bound
// to a USB device controller (UDC), e.g. one side of dummy_hcd. The host's cdc-acm driver then
// makes a /dev/ttyACM<N> for it and udev names it; the handset's end is /dev/ttyGS<port>.
// Withdrawing unbinds the gadget (the handset leaves the bus, as it does when it reboots);
// publishing again binds it once more, optionally with another product id.
#pragma once

#include "Device.h"

#include <cstdint>
#include <string>

namespace sim {

struct GadgetOptions {
    std::string udc;                      // e.g. "dummy_udc.0"; empty = pty mode
    std::string name;                     // configfs directory name (default: derived from udc)
    std::uint16_t vendor = 0x1d6b;        // idVendor
    std::uint16_t product = 0x0104;       // idProduct
    std::uint16_t returnProduct = 0;      // idProduct after the reboot; 0 = unchanged
    std::string serial = "VESTREL-SIM-1"; // iSerialNumber
    std::string manufacturer = "Vestrel";
    std::string productName = "Handset Sim";
    std::string configfsRoot = "/sys/kernel/config/usb_gadget";
};

class UsbGadgetDevice final : public Device {
public:
    explicit UsbGadgetDevice(GadgetOptions options) : m_options(std::move(options)) {}
    ~UsbGadgetDevice() override;
    UsbGadgetDevice(const UsbGadgetDevice&) = delete;
    UsbGadgetDevice& operator=(const UsbGadgetDevice&) = delete;

    // The first call builds the gadget in configfs; every call opens the gadget's tty (raw) and
    // binds the gadget to the UDC.
    bool Publish(const std::string& link, std::string& error) override;
    // Unbinds the gadget (the host sees a disconnect) and closes the gadget's tty.
    void Withdraw() override;
    bool Present() const override { return m_fd >= 0; }
    int Master() const override { return m_fd; }
    std::size_t HostBacklog() const override;
    std::string Where(const std::string& link) const override;

private:
    bool Build(std::string& error);
    void Remove();
    std::string Dir() const;

    GadgetOptions m_options;
    bool m_built = false;
    bool m_returned = false;
    int m_port = -1;
    int m_fd = -1;
};

} // namespace sim
