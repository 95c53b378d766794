// The entry point of the posix wizard: options, the consent check, then the application
// object's InitInstance; the exit status says what ended the run.
#include "app/linux/FrontEndChoice.h"
#include "app/linux/Identify.h"
#include "diag/Session.h"
#include "frontends/terminal/Terminal.h"
#include "frontends/unattended/Unattended.h"
#include "platform/Afx.h"
#include "platform/posix/ui/UiModel.h"
#include "res/DialogTemplates.h"
#include "run/RunOutcome.h"
#include "run/RunState.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The environment variable the device name \\.\wceusbsh001 is looked up in.
constexpr const char* kDeviceVariable = "VESTREL_DEVICE_WCEUSBSH001";
constexpr const char* kDefaultDevice = "/dev/wceusbsh001";

// --images changes the current directory before the log and the trace are opened; a relative
// name given for them means the directory the program was started in.
std::string FromStartingDirectory(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        return path;
    std::string absolute = std::string(cwd) + "/" + path;
    std::free(cwd);
    return absolute;
}

void Usage(std::FILE* to) {
    std::fprintf(
        to,
        "Usage: vestrel [--device PATH] [--images DIR] [--unattended | --yes | --terminal]\n"
        "               [--silence-limit S] [--json] [--log FILE] [--trace FILE]\n"
        "Re-flashes the handset from the image files in the image directory.\n"
        "\n"
        "  --device PATH      the handset's serial device (default: $%s, else\n"
        "                     /dev/wceusbsh001, the name the shipped udev rule gives the handset)\n"
        "  --images DIR       the directory holding the image files (default: the current one)\n"
        "  --unattended, --yes  flash without a terminal: this flag is your consent to the\n"
        "                     caution; every change is printed as a line\n"
        "  --terminal         the terminal wizard even when input or output is not a terminal\n"
        "  --silence-limit S  unattended: give up after S seconds without an answer from the\n"
        "                     handset (default 120; 0 waits for ever)\n"
        "  --json             unattended: one JSON object per event on stdout, text on stderr\n"
        "  --log FILE         write a log of the run to FILE\n"
        "  --trace FILE       write every byte exchanged with the handset, frame by frame, to FILE\n"
        "  --identify         wait for a newly plugged USB serial device, print its ids, by-id name,\n"
        "                     holders, and the udev rule line for it\n"
        "  --version          print the version and exit\n"
        "  --help             this text\n"
        "\n"
        "Exit status: 0 flashed, 1 cancelled, 2 bad command line, 3 no consent (no terminal and no\n"
        "--unattended), 4 bad image set, 5 no device, 6 device busy, 7 device access denied,\n"
        "8 refused by the handset, 9 connection lost, 10 handset silent, 11 other failure.\n",
        kDeviceVariable);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vestrel: %s\n(vestrel --help shows the options)\n", message.c_str());
    return static_cast<int>(RunOutcome::UsageError);
}

// Seconds as a whole non-negative number.
bool ParseSeconds(const std::string& text, unsigned long& seconds) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    seconds = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

// The exit status once the wizard has closed.
RunOutcome Outcome() {
    // Finished, or every byte acknowledged and the user left at the final box (Ctrl+C).
    if (ui::LastSheetResult() == ui::kIdWizFinish || RunCompleted())
        return RunOutcome::Success;
    // A user who leaves notes Cancelled; the unattended driver that gives up on a failed run
    // does not, so a failure nobody named is still a failure.
    if (FailureNoted())
        return NotedFailure();
    return RunOutcome::OtherFailure;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    enum class Mode { Automatic, Terminal, Unattended } mode = Mode::Automatic;
    ui::UnattendedOptions unattended;
    diag::SessionOptions session;
    std::string images;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.erase(eq);
                hasValue = true;
            }
        }
        const bool takesValue = arg == "--device" || arg == "--images" || arg == "--silence-limit" ||
                                arg == "--log" || arg == "--trace";
        if (takesValue && !hasValue) {
            if (i + 1 >= argc)
                return UsageError(arg + " needs a value");
            value = argv[++i];
        } else if (!takesValue && hasValue) {
            return UsageError(arg + " takes no value");
        }
        if (takesValue && value.empty())
            return UsageError(arg + " needs a value");
        if (arg == "--device") {
            // Set before anything opens the device: the name is looked up at each open.
            setenv(kDeviceVariable, value.c_str(), 1);
        } else if (arg == "--images") {
            images = value;
        } else if (arg == "--unattended" || arg == "--yes") {
            mode = Mode::Unattended;
        } else if (arg == "--terminal") {
            mode = Mode::Terminal;
        } else if (arg == "--silence-limit") {
            if (!ParseSeconds(value, unattended.silenceLimitSeconds))
                return UsageError("--silence-limit takes whole seconds (0 for none), not \"" + value + "\"");
        } else if (arg == "--json") {
            unattended.json = true;
        } else if (arg == "--log") {
            session.logPath = ui::FromUtf8(FromStartingDirectory(value));
        } else if (arg == "--trace") {
            session.tracePath = ui::FromUtf8(FromStartingDirectory(value));
        } else if (arg == "--identify") {
            return vestrel::RunIdentify(stdout);
        } else if (arg == "--version") {
            std::printf("vestrel %s\n", VESTREL_VERSION);
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (unattended.json && mode != Mode::Unattended)
        return UsageError("--json is for unattended runs: add --unattended");

    if (!images.empty() && chdir(images.c_str()) != 0) {
        std::fprintf(stderr, "vestrel: the image directory %s cannot be used: %s\n", images.c_str(),
                     std::strerror(errno));
        return static_cast<int>(RunOutcome::BadImageSet);
    }

    // Only a person who saw the caution, or who gave the flag that stands for consent, starts
    // a flash: without a terminal to draw on, nothing runs unasked.
    if (mode != Mode::Unattended) {
        std::string why;
        if (mode == Mode::Automatic && !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)))
            why = "standard input or output is not a terminal";
        else if (!ui::TerminalCanDraw(why))
            why = "the terminal cannot show the wizard: " + why;
        if (!why.empty()) {
            std::fprintf(stderr,
                         "vestrel: nothing was flashed: %s, so nobody can read the caution and agree to "
                         "it.\nRun vestrel in a terminal, or give --unattended (or --yes) to flash "
                         "without asking.\n",
                         why.c_str());
            return static_cast<int>(RunOutcome::NoConsent);
        }
    }

    const char* device = std::getenv(kDeviceVariable);
    session.device = device != nullptr && *device != '\0' ? device : kDefaultDevice;
    diag::ConfigureSession(session);

    ui::UseDialogTemplates(res::AllDialogTemplates());
    if (mode == Mode::Unattended)
        app::ChooseFrontEnd([unattended] { return ui::MakeUnattendedFrontEnd(unattended); });
    else
        app::ChooseFrontEnd([] { return ui::MakeTerminalFrontEnd(); });

    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return static_cast<int>(RunOutcome::OtherFailure);
    // A second copy ends silently, as on Windows.
    if (!app->InitInstance()) {
        // A log or trace that cannot be written stops the start. A second copy for the same
        // device has said which copy holds it; it ends as "device busy".
        if (diag::SessionStartFailed())
            return static_cast<int>(RunOutcome::UsageError);
        return FailureNoted() ? static_cast<int>(NotedFailure()) : 0;
    }
    const RunOutcome outcome = Outcome();
    diag::EndSession(RunOutcomeName(outcome));
    if (mode == Mode::Unattended) {
        std::fprintf(unattended.json ? stderr : stdout, "vestrel: outcome %s (exit status %d)\n",
                     RunOutcomeName(outcome), static_cast<int>(outcome));
        if (unattended.json)
            ui::PrintJsonOutcome(RunOutcomeName(outcome), static_cast<int>(outcome));
    }
    return static_cast<int>(outcome);
}
