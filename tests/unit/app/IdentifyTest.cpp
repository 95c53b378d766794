// vestrel --identify against a made-up sysfs and /dev: what is plugged in already, then a device
// plugged in while it waits.
#include "app/linux/Identify.h"

#include "support/PtyPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A tty in sysfs as the kernel lays it out: class/tty/NAME links to the tty's directory, whose
// "device" link leads to the port below a USB interface below the USB device with the ids.
void AddUsbTty(const fs::path& sys, const std::string& name, const std::string& vendor,
               const std::string& product) {
    const fs::path usbDevice = sys / "devices/pci0000:00/usb1/1-2";
    WriteText(usbDevice / "idVendor", vendor);
    WriteText(usbDevice / "idProduct", product);
    const fs::path port = usbDevice / "1-2:1.0" / name;
    const fs::path ttyDir = port / "tty" / name;
    fs::create_directories(ttyDir);
    fs::create_directory_symlink("../..", ttyDir / "device");
    fs::create_directories(sys / "class/tty");
    fs::create_directory_symlink(ttyDir, sys / "class/tty" / name);
}

// A tty that is not on USB (a built-in serial port): never reported.
void AddPlatformTty(const fs::path& sys, const std::string& name) {
    const fs::path port = sys / "devices/platform/serial8250";
    const fs::path ttyDir = port / "tty" / name;
    fs::create_directories(ttyDir);
    fs::create_directory_symlink("../..", ttyDir / "device");
    fs::create_directories(sys / "class/tty");
    fs::create_directory_symlink(ttyDir, sys / "class/tty" / name);
}

TEST(Identify, DescribesTheUsbSerialDevicePluggedInWhileItWaits) {
    TempDir dir;
    const fs::path sys = dir.Path() / "sys";
    const fs::path dev = dir.Path() / "dev";
    fs::create_directories(dev / "serial/by-id");
    // There before the wait began: neither is the new device.
    AddUsbTty(sys, "ttyACM0", "aaaa", "0001");
    AddPlatformTty(sys, "ttyS0");

    // The handset's node is a real tty (a pseudo-terminal) so that a holder can be found on it.
    PtyPeer handset;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        prctl(PR_SET_NAME, "modem-probe");
        const int fd = open(handset.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        for (int other = 3; other < 1024; ++other) {
            if (other != fd && other != ready[1])
                close(other);
        }
        [[maybe_unused]] const ssize_t n = write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    std::thread plug([&] {
        std::this_thread::sleep_for(600ms);
        AddPlatformTty(sys, "ttyS1");
        fs::create_symlink(handset.SlavePath(), dev / "ttyUSB0");
        fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-Maker_Handset_0123-if00-port0");
        AddUsbTty(sys, "ttyUSB0", "1a2b", "3c4d");
    });

    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    const int status = vestrel::RunIdentify(out, {sys.string(), dev.string()}, 10s);
    std::fclose(out);
    const std::string output(text, size);
    std::free(text);
    plug.join();
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    EXPECT_EQ(status, 0) << output;
    // Both ids in every rule line: never a whole vendor.
    const std::string usbRule = "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1a2b\", "
                                "ATTR{idProduct}==\"3c4d\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    const std::string ttyRule = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1a2b\", ATTRS{idProduct}==\"3c4d\", "
                                "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"wceusbsh001\", MODE=\"0660\", "
                                "TAG+=\"uaccess\"\n";
    const std::string expected[] = {
        "New USB serial device: " + (dev / "ttyUSB0").string(),
        "vendor id:  1a2b",
        "product id: 3c4d",
        "by-id name: " + (dev / "serial/by-id/usb-Maker_Handset_0123-if00-port0").string(),
        "held by:    PID " + std::to_string(holder) + " (modem-probe)",
        usbRule,
        ttyRule,
    };
    for (const std::string& line : expected)
        EXPECT_NE(output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << output;
    // The device that was there before is listed as present, never described as the new one.
    EXPECT_EQ(output.find("New USB serial device: " + (dev / "ttyACM0").string()), std::string::npos)
        << output;
    EXPECT_EQ(output.find("ttyS1"), std::string::npos) << output;
}

// Before it waits, it lists what is plugged in already (USB ttys only, with their ids and by-id
// names) and asks for the handset to be plugged in again: a handset that is already in would
// never count as new, and nothing else would tell the user why nothing happens.
TEST(Identify, ListsWhatIsPluggedInThenAsksForTheHandsetAgain) {
    const struct {
        const char* what;
        bool usbTty;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"a USB tty with a by-id link",
         true,
         {"USB serial devices plugged in now:", "ttyACM0  USB id aaaa:0001  ",
          "serial/by-id/usb-Other_Modem_42-if00", "unplug it first if it is already in"},
         {"ttyS0", "No USB serial device"}},
        {"only a built-in port",
         false,
         {"No USB serial device is plugged in now.", "Plug the handset in now"},
         {"ttyS0", "USB serial devices plugged in now"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path sys = dir.Path() / "sys";
        const fs::path dev = dir.Path() / "dev";
        fs::create_directories(dev / "serial/by-id");
        AddPlatformTty(sys, "ttyS0");
        if (c.usbTty) {
            AddUsbTty(sys, "ttyACM0", "aaaa", "0001");
            fs::create_symlink("../../ttyACM0", dev / "serial/by-id/usb-Other_Modem_42-if00");
        }
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        // Nothing new comes: it gives up at the limit with status 1.
        EXPECT_EQ(vestrel::RunIdentify(out, {sys.string() + "/", dev.string()}, 500ms), 1) << c.what;
        std::fclose(out);
        const std::string output(text, size);
        std::free(text);
        for (const std::string& line : c.present)
            EXPECT_NE(output.find(line), std::string::npos) << c.what << ": missing " << line << "\n"
                                                            << output;
        for (const std::string& line : c.absent)
            EXPECT_EQ(output.find(line), std::string::npos) << c.what << ": unexpected " << line << "\n"
                                                            << output;
        EXPECT_EQ(output.find("New USB serial device"), std::string::npos) << c.what;
    }
}

} // namespace
