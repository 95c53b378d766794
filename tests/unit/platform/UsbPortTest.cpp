// Finding a tty's place on the USB bus, and the tty on a port after the handset's reboot,
// against a fake sysfs tree laid out as the kernel lays out the real one.
#include "platform/posix/os/UsbPort.h"
#include "platform/DeviceFollower.h"
#include "platform/posix/os/DeviceHolders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void Text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A USB device at `port` (below bus 1) with the ids and serial given.
fs::path UsbDevice(const fs::path& root, const std::string& port, const std::string& vendor,
                   const std::string& product, const std::string& serial) {
    const fs::path dir = root / "devices/pci0000:00/0000:00:01.0/usb1" / port;
    Text(dir / "idVendor", vendor);
    Text(dir / "idProduct", product);
    if (!serial.empty())
        Text(dir / "serial", serial);
    return dir;
}

// A cdc-acm tty on interface 1.0 of the device at `dir`.
void AcmTty(const fs::path& root, const fs::path& dir, const std::string& name) {
    const fs::path iface = dir / (dir.filename().string() + ":1.0");
    const fs::path node = iface / "tty" / name;
    fs::create_directories(node);
    fs::create_symlink("../../../" + iface.filename().string(), node / "device");
    fs::create_directories(root / "class/tty");
    fs::create_symlink(fs::relative(node, root / "class/tty"), root / "class/tty" / name);
}

class UsbPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A virtual console: a tty that is no USB device.
        const fs::path console = root() / "devices/virtual/tty/tty0";
        fs::create_directories(console);
        fs::create_directories(root() / "class/tty");
        fs::create_symlink(fs::relative(console, root() / "class/tty"), root() / "class/tty/tty0");
    }
    fs::path root() const { return m_dir.Path(); }
    std::string sysfs() const { return m_dir.Path().string(); }

    TempDir m_dir;
};

TEST_F(UsbPortTest, ACdcAcmTtyIsPlacedOnItsPortWithItsIds) {
    AcmTty(root(), UsbDevice(root(), "1-1", "1d6b", "0104", "LAB-1"), "ttyACM0");
    const auto place = vestrel::UsbPlaceOfTty("ttyACM0", sysfs());
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->portPath, "1-1");
    EXPECT_EQ(place->interface, "1.0");
    EXPECT_EQ(place->vendor, "1d6b");
    EXPECT_EQ(place->product, "0104");
    EXPECT_EQ(place->serial, "LAB-1");
}

TEST_F(UsbPortTest, ATtyThatIsNoUsbDeviceHasNoPlace) {
    EXPECT_FALSE(vestrel::UsbPlaceOfTty("tty0", sysfs()).has_value());
    EXPECT_FALSE(vestrel::UsbPlaceOfTty("ttyACM9", sysfs()).has_value());
    EXPECT_FALSE(vestrel::UsbPlaceOfTty("../../etc", sysfs()).has_value());
}

TEST_F(UsbPortTest, AUsbSerialTtyBehindAHubIsPlacedOnTheHubsPort) {
    // usb-serial: the tty's device is the port device below the interface.
    const fs::path dev = UsbDevice(root(), "1-2/1-2.3", "067b", "2303", "");
    const fs::path port = dev / "1-2.3:1.0/ttyUSB0";
    fs::create_directories(port / "tty/ttyUSB0");
    fs::create_symlink("../../../ttyUSB0", port / "tty/ttyUSB0/device");
    fs::create_symlink(fs::relative(port / "tty/ttyUSB0", root() / "class/tty"),
                       root() / "class/tty/ttyUSB0");
    const auto place = vestrel::UsbPlaceOfTty("ttyUSB0", sysfs());
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->portPath, "1-2.3");
    EXPECT_EQ(place->interface, "1.0");
    EXPECT_EQ(place->serial, "");
}

TEST_F(UsbPortTest, AfterTheRebootTheTtyOnTheSamePortIsFoundWhateverItsNameAndIds) {
    AcmTty(root(), UsbDevice(root(), "1-1", "1d6b", "0104", "LAB-1"), "ttyACM0");
    AcmTty(root(), UsbDevice(root(), "2-1", "1d6b", "0104", "OTHER"), "ttyACM1");
    const auto before = vestrel::UsbPlaceOfTty("ttyACM0", sysfs());
    ASSERT_TRUE(before.has_value());

    // The handset leaves the bus (ttyACM0 is still held, so its name stays taken) ...
    fs::remove_all(root() / "devices/pci0000:00/0000:00:01.0/usb1/1-1");
    fs::remove(root() / "class/tty/ttyACM0");
    EXPECT_FALSE(vestrel::UsbTtyOnPort("1-1", "1.0", sysfs()).has_value());
    EXPECT_FALSE(fs::exists(before->deviceDir + "/idVendor"));
    // ... and comes back on the same port as ttyACM2, with the boot loader's product id.
    AcmTty(root(), UsbDevice(root(), "1-1", "1d6b", "0105", "LAB-1"), "ttyACM2");
    const auto after = vestrel::UsbTtyOnPort(before->portPath, before->interface, sysfs());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->tty, "ttyACM2");
    EXPECT_EQ(after->product, "0105");
}

// The run's follower: noted at the open, let go when the handset leaves, found again on its port
// under another name; two followers (two runs, two handsets) know nothing of each other.
TEST_F(UsbPortTest, TheFollowerFindsTheHandsetItsOwnRunOpenedAfterItsReboot) {
    const fs::path dev = root() / "dev";
    fs::create_directories(dev);
    Text(dev / "ttyACM0", "");
    fs::create_symlink("ttyACM0", dev / "handset");
    AcmTty(root(), UsbDevice(root(), "1-1", "1d6b", "0104", "LAB-1"), "ttyACM0");
    const std::wstring name = vestrel::DeviceNameForTtyPath((dev / "handset").string());

    CDeviceFollower follower(sysfs(), dev.string());
    CDeviceFollower other(sysfs(), dev.string());
    EXPECT_FALSE(follower.Noted());
    EXPECT_EQ(follower.DeviceOnNotedPort(name), name); // nothing noted: the name as given
    EXPECT_EQ(follower.NotedPlaceNote(), "");
    follower.NoteOpened(name);
    ASSERT_TRUE(follower.Noted());
    // The first open already names the handset: its port, node, ids and serial.
    EXPECT_EQ(follower.NotedPlaceNote(),
              "handset on USB port 1-1 as " + (dev / "ttyACM0").string() + " (1d6b:0104, LAB-1)");
    EXPECT_FALSE(other.Noted());
    EXPECT_FALSE(follower.NotedDeviceGone());

    // The handset leaves the bus; its old node (still held) keeps the name it had.
    fs::remove_all(root() / "devices/pci0000:00/0000:00:01.0/usb1/1-1");
    fs::remove(root() / "class/tty/ttyACM0");
    EXPECT_TRUE(follower.NotedDeviceGone());
    EXPECT_EQ(follower.DeviceOnNotedPort(name), L""); // not back yet: nothing to open
    EXPECT_EQ(follower.FoundNote(), "");

    // Back on the same port as ttyACM2 with another product id: that node is the one to open.
    Text(dev / "ttyACM2", "");
    AcmTty(root(), UsbDevice(root(), "1-1", "1d6b", "0105", "LAB-1"), "ttyACM2");
    EXPECT_EQ(follower.DeviceOnNotedPort(name), vestrel::DeviceNameForTtyPath((dev / "ttyACM2").string()));
    EXPECT_NE(
        follower.FoundNote().find("USB port 1-1 as " + (dev / "ttyACM2").string() + " (1d6b:0105, LAB-1)"),
        std::string::npos)
        << follower.FoundNote();
    EXPECT_NE(follower.FoundNote().find("the name given leads to " + (dev / "ttyACM0").string()),
              std::string::npos)
        << follower.FoundNote();
    EXPECT_EQ(other.DeviceOnNotedPort(name), name);
    EXPECT_EQ(other.FoundNote(), "");
}

} // namespace
