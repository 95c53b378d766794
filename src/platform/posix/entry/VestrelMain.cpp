// The entry point of the posix wizard: options, then the application object's InitInstance.
#include "engine/RunOutcome.h"
#include "platform/Afx.h"
#include "platform/posix/identify/Identify.h"
#include "platform/posix/ui/UiModel.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The environment variable the device name \\.\wceusbsh001 is looked up in.
constexpr const char* kDeviceVariable = "VESTREL_DEVICE_WCEUSBSH001";

// Prints the help text to `to`: stdout for --help, stderr after an unknown option; the one %s is
// filled with the name of the device variable.
void Usage(std::FILE* to) {
    std::fprintf(
        to,
        "Usage: vestrel [--device PATH] [--unattended | --terminal]\n"
        "Re-flashes the handset from the image files in the current directory.\n"
        "\n"
        "  --device PATH  the handset's serial device (default: $%s, else /dev/wceusbsh001,\n"
        "                 the name the shipped udev rule gives the handset)\n"
        "  --unattended   no terminal drawing: print every change as a line and drive the wizard\n"
        "                 as a user would (chosen by itself when input or output is not a terminal)\n"
        "  --terminal     the terminal wizard even when that check says otherwise\n"
        "  --identify     wait for a newly plugged USB serial device, print its ids, by-id name,\n"
        "                 holders, and the udev rule line for it\n"
        "  --version      print the version and exit\n"
        "  --help         this text\n",
        kDeviceVariable);
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    enum class Mode { Automatic, Terminal, Unattended } mode = Mode::Automatic;
    // Options are read left to right: --identify, --version and --help end the run at once, so
    // nothing after them is read, and of --unattended and --terminal the last one given counts.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --device that is the last argument has no value, fails this test and every other, and
        // ends as an unknown option with exit status 2.
        if (arg == "--device" && i + 1 < argc) {
            // Set before anything opens the device: the name is looked up at each open.
            setenv(kDeviceVariable, argv[++i], 1);
        } else if (arg.rfind("--device=", 0) == 0) {
            setenv(kDeviceVariable, arg.c_str() + std::strlen("--device="), 1);
        } else if (arg == "--unattended") {
            mode = Mode::Unattended;
        } else if (arg == "--terminal") {
            mode = Mode::Terminal;
        } else if (arg == "--identify") {
            return vestrel::RunIdentify(stdout);
        } else if (arg == "--version") {
            std::printf("vestrel %s\n", VESTREL_VERSION);
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "vestrel: unknown option %s\n\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // With Mode::Automatic no factory is set, so the front end the ui layer picks by itself
    // stands.
    if (mode == Mode::Unattended)
        ui::SetFrontEndFactory([] { return ui::MakeUnattendedFrontEnd(stdout); });
    else if (mode == Mode::Terminal)
        ui::SetFrontEndFactory([] { return ui::MakeTerminalFrontEnd(); });

    // The application object is the CWinApp whose constructor ran last, before this point; without
    // one there is nothing to run and the status is 1.
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    // A second copy for the same device has said which copy holds it; it ends as "device busy".
    if (!app->InitInstance())
        return FailureNoted() ? static_cast<int>(NotedFailure()) : 0;
    // InitInstance returned true: 0 only when the last wizard sheet ended with Finish, 1 for any
    // other end.
    return ui::LastSheetResult() == ui::kIdWizFinish ? 0 : 1;
}
