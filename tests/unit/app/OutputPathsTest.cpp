// Where --log and --trace may write: never the handset's device, an image file or each other;
// the null device, a FIFO and new files in the usual places are fine.
#include "app/linux/OutputPaths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

TEST(OutputPaths, RefusesTheDeviceTheImagesAndOneFileForBoth) {
    TempDir dir;
    const std::string d = dir.Path().string();
    // A regular file stands in for the device: the check is about which file it is.
    dir.WriteText("handset", "");
    dir.WriteText("FLASH.bin", "image");
    dir.WriteText("amss.mbn", "image");
    std::filesystem::create_symlink(d + "/handset", d + "/link-to-handset");
    std::filesystem::create_symlink(d + "/FLASH.bin", d + "/flash-link");
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    const std::vector<std::string> images = {d + "/amss.mbn", d + "/FLASH.bin"};
    const struct {
        const char* name;
        std::string log;
        std::string trace;   // the other one
        const char* refusal; // a piece of the text, or nullptr: allowed
    } cases[] = {
        {"the device", d + "/handset", "", "is the handset's device"},
        {"a link to the device", d + "/link-to-handset", "", "is the handset's device"},
        {"an image file", d + "/FLASH.bin", "", "is the image file"},
        {"another image file", d + "/amss.mbn", "", "is the image file"},
        {"a link to an image file", d + "/flash-link", "", "is the image file"},
        {"the trace's file", d + "/out.txt", d + "/out.txt", "is the same file as --trace"},
        {"the trace's file by another name", d + "/out.txt", d + "/./out.txt", "is the same file as --trace"},
        {"one FIFO for both", d + "/fifo", d + "/fifo", "is the same file as --trace"},
        {"a new file", d + "/log.txt", d + "/trace.txt", nullptr},
        {"a FIFO", d + "/fifo", "", nullptr},
        {"the null device", "/dev/null", "/dev/null", nullptr},
    };
    for (const auto& c : cases) {
        const std::string refusal =
            vestrel::RefusedOutputPath("--log", c.log, d + "/handset", images, "--trace", c.trace);
        if (c.refusal == nullptr)
            EXPECT_EQ(refusal, "") << c.name;
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
    }
}

} // namespace

namespace {

TEST(DevicePaths, RefusesWhatIsNoHandsetLine) {
    TempDir dir;
    dir.WriteText("file", "");
    const struct {
        std::string device;
        int status;          // when refused
        const char* refusal; // a piece of the text, or nullptr: tried
    } cases[] = {
        {dir.Path().string(), 5, "it is a directory"},
        {"/dev/ptmx", 5, "pseudo-terminal master"},
        {"/dev/tty", 5, "controlling terminal"},
        {"/dev/console", 5, "system console"},
        {std::string(10000, 'x'), 2, "a path of 10000 bytes"},
        {dir.Path().string() + "/not there yet", 0, nullptr},
        {dir.Path().string() + "/file", 0, nullptr},
        {"/dev/null", 0, nullptr},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string refusal = vestrel::RefusedDevicePath(c.device, status);
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, "") << c.device;
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos)
                << c.device.substr(0, 40) << ": " << refusal;
            EXPECT_EQ(status, c.status) << c.device.substr(0, 40);
        }
    }
}

} // namespace
