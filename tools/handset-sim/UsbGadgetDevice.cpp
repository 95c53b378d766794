/*
 * Builds, binds and tears down a configfs CDC-ACM gadget that plays the handset on a real USB
 * controller. Publish builds the configfs tree once, opens the gadget's ttyGS port raw, and binds
 * the gadget by writing the UDC name. Withdraw unbinds the gadget and closes the tty but keeps the
 * tree, so the next Publish only rebinds it, from the second Publish on with the return product id
 * if one is set. Remove deletes the tree children-first and runs from the destructor and after a
 * failed build; m_built makes it do nothing when no tree was started.
 */
#include "UsbGadgetDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

// Writes the value and a newline in one write call; a short write counts as failure, and errno is
// saved before close so the message reports the write's error.
bool WriteAttr(const std::string& path, const std::string& value, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "opening " + path + ": " + std::strerror(errno);
        return false;
    }
    // configfs takes an attribute in one write; "" (with its newline) unbinds UDC.
    const std::string text = value + "\n";
    const ssize_t w = write(fd, text.data(), text.size());
    const int saved = errno;
    close(fd);
    if (w != static_cast<ssize_t>(text.size())) {
        error = "writing '" + value + "' to " + path + ": " + std::strerror(saved);
        return false;
    }
    return true;
}

// An entry already at the path counts as success.
bool MakeDir(const std::string& path, std::string& error) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    error = "mkdir " + path + ": " + std::strerror(errno);
    return false;
}

// Example: 0x104 gives "0x0104"; eight bytes hold "0x", four digits and the terminator.
std::string Hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", v);
    return text;
}

} // namespace

UsbGadgetDevice::~UsbGadgetDevice() {
    Withdraw();
    Remove();
}

// The explicit name if given, otherwise "handset-sim-" followed by the UDC name.
std::string UsbGadgetDevice::Dir() const {
    return m_options.configfsRoot + "/" +
           (m_options.name.empty() ? "handset-sim-" + m_options.udc : m_options.name);
}

// Refuses to start when the configfs root is missing or the gadget directory already exists. It
// writes device attributes and strings, creates the configuration and the ACM function, links the
// function into the configuration and finally reads port_num to learn which ttyGS node is ours.
// m_built is set before the first mkdir, so Publish's Remove after a failure clears a half-built
// tree.
bool UsbGadgetDevice::Build(std::string& error) {
    const std::string dir = Dir();
    struct stat st {};
    if (stat(m_options.configfsRoot.c_str(), &st) != 0) {
        error = m_options.configfsRoot + " is missing (load libcomposite, mount configfs)";
        return false;
    }
    if (stat(dir.c_str(), &st) == 0) {
        error = dir + " exists already (another handset-sim, or a stale one)";
        return false;
    }
    m_built = true; // from here on, Remove() takes away what was made
    if (!MakeDir(dir, error) || !WriteAttr(dir + "/idVendor", Hex4(m_options.vendor), error) ||
        !WriteAttr(dir + "/idProduct", Hex4(m_options.product), error) ||
        !WriteAttr(dir + "/bcdDevice", "0x0100", error) || !WriteAttr(dir + "/bcdUSB", "0x0200", error) ||
        !MakeDir(dir + "/strings/0x409", error) ||
        !WriteAttr(dir + "/strings/0x409/serialnumber", m_options.serial, error) ||
        !WriteAttr(dir + "/strings/0x409/manufacturer", m_options.manufacturer, error) ||
        !WriteAttr(dir + "/strings/0x409/product", m_options.productName, error) ||
        !MakeDir(dir + "/configs/c.1", error) || !MakeDir(dir + "/configs/c.1/strings/0x409", error) ||
        !WriteAttr(dir + "/configs/c.1/strings/0x409/configuration", "CDC ACM", error) ||
        !WriteAttr(dir + "/configs/c.1/MaxPower", "100", error) ||
        !MakeDir(dir + "/functions/acm.sim", error))
        return false;
    // An existing link is accepted.
    if (symlink((dir + "/functions/acm.sim").c_str(), (dir + "/configs/c.1/acm.sim").c_str()) != 0 &&
        errno != EEXIST) {
        error = "linking the ACM function into the configuration: " + std::string(std::strerror(errno));
        return false;
    }
    std::ifstream portFile(dir + "/functions/acm.sim/port_num");
    if (!(portFile >> m_port)) {
        error = "reading " + dir + "/functions/acm.sim/port_num";
        return false;
    }
    return true;
}

// m_built is cleared first, so repeated calls do nothing. The link goes before the directories it
// joins, and each directory goes before its parent; every failure is ignored.
void UsbGadgetDevice::Remove() {
    if (!m_built)
        return;
    m_built = false;
    const std::string dir = Dir();
    unlink((dir + "/configs/c.1/acm.sim").c_str());
    rmdir((dir + "/configs/c.1/strings/0x409").c_str());
    rmdir((dir + "/configs/c.1").c_str());
    rmdir((dir + "/functions/acm.sim").c_str());
    rmdir((dir + "/strings/0x409").c_str());
    rmdir(dir.c_str());
}

// The link argument is unused; the gadget's tty path is fixed by its port number.
bool UsbGadgetDevice::Publish(const std::string& /*link*/, std::string& error) {
    Withdraw();
    if (!m_built && !Build(error)) {
        Remove();
        return false;
    }
    const std::string dir = Dir();
    // m_returned is false only on the first successful build-and-publish. Later calls rewrite
    // idProduct while unbound, after the Withdraw above; with returnProduct 0 the earlier product
    // id stays.
    if (m_returned && m_options.returnProduct != 0 &&
        !WriteAttr(dir + "/idProduct", Hex4(m_options.returnProduct), error))
        return false;
    m_returned = true;
    // The gadget's tty starts cooked (echo on) like any new tty: raw before the host can send.
    const std::string tty = "/dev/ttyGS" + std::to_string(m_port);
    // Opened before binding, so raw mode is in place before the host can send anything.
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "opening " + tty + ": " + std::strerror(errno);
        return false;
    }
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    // CLOCAL ignores modem control lines and CREAD enables the receiver; the flush drops anything
    // left in the tty.
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);
    tcflush(fd, TCIOFLUSH);
    // Binding is the last step; on failure the descriptor is closed and m_fd stays -1, so
    // Present() stays false.
    if (!WriteAttr(dir + "/UDC", m_options.udc, error)) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// Does nothing unless the tty is open; the unbind's error is ignored and the configfs tree is kept
// for the next Publish.
void UsbGadgetDevice::Withdraw() {
    if (m_fd < 0)
        return;
    std::string ignored;
    WriteAttr(Dir() + "/UDC", "", ignored);
    tcflush(m_fd, TCIOFLUSH);
    close(m_fd);
    m_fd = -1;
}

// TIOCOUTQ reports bytes still queued for output on the gadget tty; 0 when not published or the
// ioctl fails.
std::size_t UsbGadgetDevice::HostBacklog() const {
    int pending = 0;
    if (m_fd < 0 || ioctl(m_fd, TIOCOUTQ, &pending) != 0 || pending < 0)
        return 0;
    return static_cast<std::size_t>(pending);
}

std::string UsbGadgetDevice::Where(const std::string& /*link*/) const {
    return "/dev/ttyGS" + std::to_string(m_port);
}

} // namespace sim
