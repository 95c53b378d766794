// The entry point of the posix wizard: options, the consent check, then the application
// object's InitInstance; the exit status says what ended the run.
#include "app/VestrelApp.h"
#include "app/linux/DefaultLog.h"
#include "app/linux/Identify.h"
#include "app/linux/OutputPaths.h"
#include "diag/ImageHashes.h"
#include "diag/Progress.h"
#include "diag/Session.h"
#include "frontends/bench/Bench.h"
#include "frontends/bench/BenchModel.h"
#include "frontends/terminal/Terminal.h"
#include "frontends/unattended/OutputLines.h"
#include "frontends/unattended/Unattended.h"
#include "platform/Afx.h"
#include "platform/Utf8.h"
#include "platform/posix/os/DeviceHolders.h"
#include "platform/posix/os/UsbPort.h"
#include "platform/posix/ui/UiModel.h"
#include "res/DialogTemplates.h"
#include "run/RunContext.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Where the device is looked up when --device is not given, read once here.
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
    std::fprintf(to,
                 "Usage: vestrel [--device PATH] [--images DIR]\n"
                 "               [--unattended | --yes | --terminal] [--silence-limit S]\n"
                 "               [--json] [--strict] [--log FILE] [--trace FILE] [--trace-bytes]\n"
                 "               [--flash-image-only | --skip-programmer] [--quiet]\n"
                 "       vestrel --bench [--usb-id VID:PID]... | [--bench-devices DIR]\n"
                 "               [--images DIR] [--yes] [--json] [--count N] [--quiet]\n"
                 "               [--strict] [--silence-limit S]\n"
                 "       vestrel --identify | --version | --help\n"
                 "Re-flashes the handset from the image files in the image directory.\n"
                 "\n"
                 "  --device PATH      the handset's serial device (default:\n"
                 "                     $%s, else /dev/wceusbsh001,\n"
                 "                     the name the shipped udev rule gives the handset)\n"
                 "  --images DIR       the directory holding the image files (default: the\n"
                 "                     current one)\n"
                 "  --unattended, --yes\n"
                 "                     flash without a terminal: this flag is your consent to\n"
                 "                     the caution; every change is printed as a line\n"
                 "  --terminal         the terminal wizard even when input or output is not a\n"
                 "                     terminal\n"
                 "  --silence-limit S  after S seconds without an answer from the handset, give\n"
                 "                     up (unattended) or ask whether to (default 120; 0 waits\n"
                 "                     for ever)\n"
                 "  --json             unattended: one JSON object per event on stdout, text on\n"
                 "                     stderr\n"
                 "  --quiet            terminal: no bell when a run ends or a box waits for an\n"
                 "                     answer\n"
                 "  --strict           fail the run when a stream write packet gets no answer\n"
                 "                     (by default such packets are counted and reported, and\n"
                 "                     the run goes on)\n"
                 "  --log FILE         write the log of the run to FILE (default: a new file\n"
                 "                     per run in $XDG_STATE_HOME/vestrel, named by start time\n"
                 "                     and device, e.g. 2026-12-13T15-20-01_ttyACM0.log; the\n"
                 "                     last 200 kept, vestrel.log links to the newest;\n"
                 "                     XDG_STATE_HOME defaults to ~/.local/state)\n"
                 "  --trace FILE       write every byte exchanged with the handset, frame by\n"
                 "                     frame, to FILE\n"
                 "  --trace-bytes      the trace shows each frame's bytes in hex too\n"
                 "  --flash-image-only send FLASH.bin alone, to a handset that already waits for\n"
                 "                     it (an earlier flash reached its reboot); only FLASH.bin\n"
                 "                     is checked\n"
                 "  --skip-programmer  start at the hello packet, for a handset whose flash\n"
                 "                     programmer still runs (exit status 13); the programmer\n"
                 "                     file is neither checked nor sent\n"
                 "  --bench            flash every handset plugged in, one run each, a row per\n"
                 "                     USB port: the image set is checked and the consent asked\n"
                 "                     once (--yes gives it); each run has its own log\n"
                 "  --usb-id VID:PID   bench: a handset's USB id (repeatable; default: the ids in\n"
                 "                     the installed udev rule); other USB ttys are left alone\n"
                 "  --bench-devices DIR\n"
                 "                     bench: the handsets are the device links in DIR\n"
                 "  --count N          bench: end once N runs have ended\n"
                 "  --identify         list the USB serial devices present, then wait for one to\n"
                 "                     be plugged in and print its ids, by-id name, holders and\n"
                 "                     the udev rule lines\n"
                 "  --version          print the version and exit\n"
                 "  --help             this text\n"
                 "\n"
                 "Exit status: 0 flashed, 1 cancelled, 2 bad command line, 3 no consent (no\n"
                 "terminal and no --unattended), 4 bad image set, 5 no device (missing, or not a\n"
                 "serial port), 6 device busy, 7 device access denied, 8 refused by the handset,\n"
                 "9 connection lost, 10 handset silent, 11 other failure, 12 the handset waits for\n"
                 "its flash image (go on with --flash-image-only), 13 the flash programmer of an\n"
                 "earlier flash still runs, 129 hung up (SIGHUP), 130 interrupted (Ctrl+C,\n"
                 "SIGINT), 143 terminated (SIGTERM).\n",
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
RunOutcome Outcome(const CRunContext& run) {
    // Finished, or every byte acknowledged and the user left at the final box (Ctrl+C).
    if (ui::LastSheetResult() == ui::kIdWizFinish || run.RunCompleted())
        return RunOutcome::Success;
    // A user who leaves notes Cancelled; the unattended driver that gives up on a failed run
    // does not, so a failure nobody named is still a failure.
    if (run.FailureNoted())
        return run.NotedFailure();
    return RunOutcome::OtherFailure;
}

std::string LogWords(const std::wstring& logPath) {
    return logPath.empty() ? std::string("no log")
                           : "log: " + vestrel::ShortenHome(ui::ToUtf8(logPath), std::getenv("HOME"));
}

// The one line that ends every run of the wizard, on stderr whichever face ran it (the terminal
// has been given back by then): what ended the run, its exit status, where its log is and what
// of the output was lost (`notes`). A stderr that no longer takes it (a reader gone) leaves it
// to stdout, when stdout carries no JSON.
void PrintOutcomeLine(RunOutcome outcome, const std::wstring& logPath, const std::string& notes = {},
                      bool stdoutMayCarryIt = false) {
    const std::string line = std::string("vestrel: outcome ") + RunOutcomeName(outcome) + " (exit status " +
                             std::to_string(static_cast<int>(outcome)) + "); " + LogWords(logPath) +
                             (notes.empty() ? "" : "; " + notes);
    constexpr int kWaitMs = 2000;
    if (!ui::WriteOutputLine(stderr, line, kWaitMs) && stdoutMayCarryIt)
        ui::WriteOutputLine(stdout, line, kWaitMs);
}

// What a second signal writes before the program ends at once (the first is still being handled,
// a worker being stopped, say): the outcome line and the log's last line, from the signal handler,
// so with nothing but write() and figures worked out by hand. Set up once the log is open.
std::atomic<int> g_lastWordsLog{-1};
char g_lastWordsLogWords[4096] = "no log";

struct SignalLine {
    char text[4608] = {}; // always ends in a NUL: nothing is written to its last byte
    std::size_t at = 0;
    void Add(const char* s) {
        while (*s != '\0' && at + 1 < sizeof text)
            text[at++] = *s++;
    }
    void Number(long long value, int width = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 20);
        while (n < width && n < 20)
            digits[n++] = '0';
        while (n > 0 && at + 1 < sizeof text)
            text[at++] = digits[--n];
    }
    // The log's stamp, 2026-01-31T12:00:01.234Z, from days since 1970 by the civil calendar.
    void Stamp() {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const long long seconds = now.tv_sec;
        long long z = seconds / 86400 + 719468;
        const long long era = z / 146097;
        const long long doe = z - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const long long mp = (5 * doy + 2) / 153;
        const long long day = doy - (153 * mp + 2) / 5 + 1;
        const long long month = mp < 10 ? mp + 3 : mp - 9;
        const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        const long long inDay = seconds % 86400;
        Number(year, 4), Add("-"), Number(month, 2), Add("-"), Number(day, 2), Add("T");
        Number(inDay / 3600, 2), Add(":"), Number(inDay / 60 % 60, 2), Add(":"), Number(inDay % 60, 2);
        Add("."), Number(now.tv_nsec / 1000000, 3), Add("Z ");
    }
    void WriteTo(int fd) const {
        std::size_t done = 0;
        while (done < at) {
            const ssize_t n = write(fd, text + done, at - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
};

void LastWords(int signal) {
    const int savedErrno = errno;
    const char* name = signal == SIGTERM  ? "terminated"
                       : signal == SIGHUP ? "hung-up"
                       : signal == SIGINT ? "interrupted"
                                          : "ended-by-a-signal";
    SignalLine outcome;
    outcome.Add("outcome "), outcome.Add(name), outcome.Add(" (exit status "), outcome.Number(128 + signal);
    outcome.Add(")");
    if (const int log = g_lastWordsLog.exchange(-1); log >= 0) {
        SignalLine line;
        line.Stamp();
        line.Add("outcome: "), line.Add(outcome.text + 8),
            line.Add("; a second signal ended the program before ");
        line.Add("the run had stopped\n");
        line.WriteTo(log);
    }
    SignalLine line;
    line.Add("vestrel: "), line.Add(outcome.text), line.Add("; "), line.Add(g_lastWordsLogWords);
    line.Add("; a second signal ended it before the run had stopped\n");
    line.WriteTo(STDERR_FILENO);
    errno = savedErrno;
}

// The state a handset was found in, when the run found it elsewhere than where a flash begins.
const char* HandsetStateLine(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::AwaitsFlashImage:
        return "the handset is waiting for its flash image: it announces itself over kITL, as after the "
               "reboot of a flash that stopped before FLASH.bin was sent";
    case RunOutcome::ProgrammerRunning:
        return "the handset's flash programmer is already running: it answered the upload in the "
               "programmer's own protocol";
    default:
        return nullptr;
    }
}

// The command that sends FLASH.bin alone to the same handset from the same image directory, as
// it can be pasted into a shell: the program as it was started, the image directory (the current
// one by now) and the device; --unattended kept, so that a run without a terminal stays one.
std::string FlashImageOnlyCommand(const char* program, const std::string& device, bool unattended) {
    char* cwd = getcwd(nullptr, 0);
    std::vector<std::string> words = {
        program, "--flash-image-only", "--images", cwd != nullptr ? cwd : ".", "--device", device};
    std::free(cwd);
    if (unattended)
        words.emplace_back("--unattended");
    return diag::ShellQuoted(words);
}

// After a failure the outcome line is followed by the run's story: the step it stopped in, the
// message as its box showed it, the bytes the handset acknowledged of all, the time the run took;
// then the handset's state where the run found it in another than where a flash begins, the next
// step, and the command to go on with where that is a run with --flash-image-only. The same facts
// go to the log and, with --json, into the outcome event.
struct RunEnd {
    bool failed = false;
    std::string phase;
    std::vector<std::string> message; // the box's lines
    std::uint64_t acked = 0;
    std::uint64_t total = 0; // 0: not known (no log, so no progress figures)
    long long elapsedSeconds = 0;
    NextStep next;
    std::string command;

    std::string BytesLine() const {
        return ui::ToUtf8(diag::FormatBytes(acked)) + " of " + ui::ToUtf8(diag::FormatBytes(total)) +
               " acknowledged by the handset (" + std::to_string(acked) + " of " + std::to_string(total) +
               " bytes)";
    }
};

RunEnd EndOfRun(const CRunContext& run, RunOutcome outcome, const diag::CProgressModel* progress,
                const char* program, const std::string& device, bool unattended) {
    RunEnd end;
    end.failed = outcome != RunOutcome::Success;
    end.phase = RunPhaseName(run.Phase());
    std::string line;
    for (const char c : ui::ToUtf8(run.RunMessage())) {
        if (c == '\n') {
            if (!line.empty())
                end.message.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        end.message.push_back(line);
    if (progress != nullptr) {
        const diag::UpgradeSnapshot upgrade = progress->Upgrade(diag::SteadyMs());
        end.acked = upgrade.acked;
        end.total = upgrade.total;
    }
    end.elapsedSeconds = run.RunElapsedMs() / 1000;
    end.next = RunNextStep(outcome, run.Phase(), run.FlashImageOnly());
    if (end.next.flashImageOnly)
        end.command = FlashImageOnlyCommand(program, device, unattended);
    return end;
}

// The state the handset was found in is already in the log, from the phase that found it.
void LogEndOfRun(const CRunContext& run, const RunEnd& end) {
    if (!end.failed)
        return;
    run.Log("stopped in: " + end.phase);
    for (const std::string& line : end.message)
        run.Log("message: " + line);
    if (end.total != 0)
        run.Log(end.BytesLine());
    run.Log("elapsed: " + ui::ToUtf8(diag::FormatDuration(end.elapsedSeconds)));
    run.Log("next step: " + end.next.text);
    if (!end.command.empty())
        run.Log("go on with: " + end.command);
}

void PrintEndOfRun(RunOutcome outcome, const RunEnd& end) {
    if (!end.failed)
        return;
    // Like the outcome line: a stderr nobody reads gets a bounded wait, never holds the exit.
    const auto say = [](const std::string& text) { ui::WriteOutputLine(stderr, "vestrel: " + text, 2000); };
    say("stopped in: " + end.phase);
    for (std::size_t i = 0; i < end.message.size(); ++i)
        say((i == 0 ? "message: " : "         ") + end.message[i]);
    const std::string elapsed = ui::ToUtf8(diag::FormatDuration(end.elapsedSeconds));
    say(end.total != 0 ? end.BytesLine() + "; elapsed " + elapsed : "elapsed " + elapsed);
    if (const char* state = HandsetStateLine(outcome))
        say(state);
    if (!end.next.text.empty())
        say("next step: " + end.next.text);
    if (!end.command.empty())
        say("go on with: " + end.command);
}

ui::JsonOutcomeFacts JsonFacts(const RunEnd& end, const std::wstring& logPath) {
    ui::JsonOutcomeFacts facts;
    facts.log = ui::ToUtf8(logPath);
    facts.failed = end.failed;
    facts.phase = end.phase;
    for (const std::string& line : end.message)
        facts.message += (facts.message.empty() ? "" : "\n") + line;
    facts.acked = end.acked;
    facts.total = end.total;
    facts.elapsedSeconds = end.elapsedSeconds;
    facts.nextStep = end.next.text;
    facts.command = end.command;
    return facts;
}

enum Option : int {
    kOptHelp = 'h',
    kOptDevice = 256,
    kOptImages,
    kOptUnattended,
    kOptYes,
    kOptTerminal,
    kOptSilenceLimit,
    kOptJson,
    kOptQuiet,
    kOptStrict,
    kOptLog,
    kOptTrace,
    kOptTraceBytes,
    kOptFlashImageOnly,
    kOptSkipProgrammer,
    kOptIdentify,
    kOptVersion,
    kOptLongHelp,
    kOptBench,
    kOptUsbId,
    kOptBenchDevices,
    kOptCount,
};

const option kOptions[] = {
    {"device", required_argument, nullptr, kOptDevice},
    {"images", required_argument, nullptr, kOptImages},
    {"unattended", no_argument, nullptr, kOptUnattended},
    {"yes", no_argument, nullptr, kOptYes},
    {"terminal", no_argument, nullptr, kOptTerminal},
    {"silence-limit", required_argument, nullptr, kOptSilenceLimit},
    {"json", no_argument, nullptr, kOptJson},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"strict", no_argument, nullptr, kOptStrict},
    {"log", required_argument, nullptr, kOptLog},
    {"trace", required_argument, nullptr, kOptTrace},
    {"trace-bytes", no_argument, nullptr, kOptTraceBytes},
    {"flash-image-only", no_argument, nullptr, kOptFlashImageOnly},
    {"skip-programmer", no_argument, nullptr, kOptSkipProgrammer},
    {"identify", no_argument, nullptr, kOptIdentify},
    {"version", no_argument, nullptr, kOptVersion},
    {"help", no_argument, nullptr, kOptLongHelp},
    {"bench", no_argument, nullptr, kOptBench},
    {"usb-id", required_argument, nullptr, kOptUsbId},
    {"bench-devices", required_argument, nullptr, kOptBenchDevices},
    {"count", required_argument, nullptr, kOptCount},
    {nullptr, 0, nullptr, 0},
};

// The long option an argument names ("--log=x" names "--log"), or nullptr when it names none
// exactly: getopt_long would take an abbreviation, which this program never has.
const option* LongOptionNamed(const std::string& arg) {
    if (arg.rfind("--", 0) != 0)
        return nullptr;
    const std::string name =
        arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
    for (const option* o = kOptions; o->name != nullptr; ++o) {
        if (name == o->name)
            return o;
    }
    return nullptr;
}

// The option as the user wrote it, for the error texts: a long one without its "=value".
std::string OptionWord(const std::string& arg) {
    return arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A reader that goes away (| head, a log FIFO whose reader quits) must not end a flash half
    // way: writes to it fail instead, the run goes on and its end says what was lost.
    std::signal(SIGPIPE, SIG_IGN);
    enum class Mode { Automatic, Terminal, Unattended } mode = Mode::Automatic;
    ui::UnattendedOptions unattended;
    diag::SessionOptions session;
    session.commandLine = diag::ShellQuoted(std::vector<std::string>(argv, argv + argc));
    std::string images;
    std::string device;
    bool strict = false;
    bool quiet = false; // no bell in the terminal wizard
    bool flashImageOnly = false;
    bool skipProgrammer = false;
    bool identify = false;
    // The options as written, for the refusals of pairs that exclude each other.
    std::string unattendedWord;
    std::string terminalWord;
    std::string flashingWord; // the first option that only a flashing run takes
    bool benchMode = false;
    bench::BenchOptions benchOptions;
    std::vector<std::string> words;      // every option given, as written, for the bench's refusals
    std::vector<std::string> benchWords; // the options only the bench takes
    // Every argument is an option, taken in order; "+" keeps getopt from moving the others
    // behind them, ":" reports a missing value, and the texts are this program's own.
    opterr = 0;
    const char* const kShortOptions = "+:h";
    while (optind < argc) {
        const int at = optind;
        const std::string arg = argv[at];
        // "--" ends the options; the program takes no operands, so nothing may follow it.
        if (arg == "--") {
            if (at + 1 < argc)
                return UsageError(std::string("vestrel takes no arguments, found \"") + argv[at + 1] + "\"");
            break;
        }
        if (arg.size() < 2 || arg[0] != '-')
            return UsageError("unexpected argument \"" + arg +
                              "\": vestrel takes no arguments, only options");
        // The one short option stands alone: "-hx" is not "-h" then "-x".
        const bool known = arg == "-h" || LongOptionNamed(arg) != nullptr;
        if (!known)
            return UsageError("unknown option " + OptionWord(arg));
        int index = -1;
        const int got = getopt_long(argc, argv, kShortOptions, kOptions, &index);
        if (got == ':')
            return UsageError(OptionWord(arg) + " needs a value");
        if (got == '?')
            return UsageError(OptionWord(arg) + " takes no value");
        const std::string value = optarg != nullptr ? optarg : "";
        if (index >= 0 && kOptions[index].has_arg == required_argument && value.empty())
            return UsageError(OptionWord(arg) + " needs a value");
        if (got != kOptIdentify && got != kOptHelp && got != kOptLongHelp && got != kOptVersion &&
            flashingWord.empty())
            flashingWord = OptionWord(arg);
        words.push_back(OptionWord(arg));
        switch (got) {
        case kOptBench:
            benchMode = true;
            break;
        case kOptUsbId: {
            const std::optional<std::string> id = bench::ParseUsbId(value);
            if (!id)
                return UsageError(
                    "--usb-id takes a USB id as VID:PID, four hex digits each (e.g. 05c6:1234), "
                    "not \"" +
                    value + "\"");
            benchOptions.ids.push_back(*id);
            benchWords.push_back(OptionWord(arg));
            break;
        }
        case kOptBenchDevices:
            benchOptions.devicesDir = FromStartingDirectory(value);
            benchWords.push_back(OptionWord(arg));
            break;
        case kOptCount: {
            unsigned long n = 0;
            if (!ParseSeconds(value, n) || n < 1 || n > INT_MAX)
                return UsageError("--count takes a whole number of runs, 1 or more, not \"" + value + "\"");
            benchOptions.count = static_cast<int>(n);
            benchWords.push_back(OptionWord(arg));
            break;
        }
        case kOptDevice:
            device = value;
            break;
        case kOptImages:
            images = value;
            break;
        case kOptUnattended:
        case kOptYes:
            mode = Mode::Unattended;
            unattendedWord = OptionWord(arg);
            break;
        case kOptTerminal:
            mode = Mode::Terminal;
            terminalWord = OptionWord(arg);
            break;
        case kOptSilenceLimit:
            if (!ParseSeconds(value, unattended.silenceLimitSeconds))
                return UsageError("--silence-limit takes whole seconds (0 for none), not \"" + value + "\"");
            benchOptions.silenceLimit = unattended.silenceLimitSeconds;
            break;
        case kOptJson:
            unattended.json = true;
            break;
        case kOptQuiet:
            quiet = true;
            break;
        case kOptStrict:
            strict = true;
            break;
        case kOptLog:
            // A path is bytes here: kept as they are, whatever their encoding.
            session.logPath = Utf8ToWide(FromStartingDirectory(value), Utf8Errors::KeepBytes);
            break;
        case kOptTrace:
            // A path is bytes here: kept as they are, whatever their encoding.
            session.tracePath = Utf8ToWide(FromStartingDirectory(value), Utf8Errors::KeepBytes);
            break;
        case kOptTraceBytes:
            session.traceBytes = true;
            break;
        case kOptFlashImageOnly:
            flashImageOnly = true;
            break;
        case kOptSkipProgrammer:
            skipProgrammer = true;
            break;
        case kOptIdentify:
            identify = true;
            break;
        case kOptVersion:
            std::printf("vestrel %s\n", VESTREL_VERSION);
            return 0;
        case kOptHelp:
        case kOptLongHelp:
            Usage(stdout);
            return 0;
        default:
            return UsageError("unknown option " + OptionWord(arg));
        }
    }
    // Pairs that ask for two different things: refused rather than one of them silently winning.
    if (identify && !flashingWord.empty())
        return UsageError("--identify only lists and watches the USB serial devices; it cannot be combined "
                          "with " +
                          flashingWord);
    if (identify)
        return vestrel::RunIdentify(stdout);
    if (!benchMode && !benchWords.empty())
        return UsageError(benchWords.front() + " is for the bench: add --bench");
    if (benchMode) {
        // The bench starts the runs itself, one per handset, each with its own device and log.
        struct Refused {
            const char* word;
            const char* why;
        };
        static const Refused kRefused[] = {
            {"--device",
             "the bench finds the handsets itself (--bench-devices DIR names a directory of them)"},
            {"--log", "each run has a log of its own in the state directory"},
            {"--trace", "a trace is for one run: run vestrel for that handset alone"},
            {"--trace-bytes", "a trace is for one run: run vestrel for that handset alone"},
            {"--terminal", "the bench has a screen of its own"},
            {"--unattended", "each run is unattended already; --yes gives the consent for all"},
            {"--flash-image-only", "a bench flashes the whole image set"},
            {"--skip-programmer", "a bench flashes the whole image set"},
        };
        for (const std::string& word : words)
            for (const Refused& r : kRefused)
                if (word == r.word)
                    return UsageError(word + " cannot be used with --bench: " + r.why);
        const bool devicesDir = !benchOptions.devicesDir.empty();
        if (devicesDir && !benchOptions.ids.empty())
            return UsageError("--usb-id and --bench-devices exclude each other: the bench watches either the "
                              "USB bus or a directory of devices");
        benchOptions.yes = !unattendedWord.empty();
        benchOptions.json = unattended.json;
        benchOptions.quiet = quiet;
        benchOptions.strict = strict;
        const std::string imageDir = images.empty() ? std::string(".") : images;
        char* absolute = realpath(imageDir.c_str(), nullptr);
        if (absolute == nullptr) {
            std::fprintf(stderr, "vestrel: the image directory %s cannot be used: %s\n", imageDir.c_str(),
                         std::strerror(errno));
            return static_cast<int>(RunOutcome::BadImageSet);
        }
        benchOptions.images = absolute;
        std::free(absolute);
        benchOptions.logDir =
            vestrel::DefaultLogDirectory(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
        return bench::RunBench(benchOptions);
    }
    if (!unattendedWord.empty() && !terminalWord.empty())
        return UsageError(unattendedWord + " and " + terminalWord + " exclude each other: choose one face");
    if (unattended.json && mode != Mode::Unattended)
        return UsageError("--json is for unattended runs: add --unattended");
    if (flashImageOnly && skipProgrammer)
        return UsageError("--flash-image-only and --skip-programmer exclude each other: the first sends "
                          "FLASH.bin alone, the second everything after the programmer");
    if (session.traceBytes && session.tracePath.empty())
        return UsageError("--trace-bytes is for the trace: add --trace FILE");
    // Without --log every run still leaves a log, in the user's state directory.
    if (session.logPath.empty())
        vestrel::AskForDefaultLog(
            vestrel::DefaultLogDirectory(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));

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

    if (device.empty()) {
        const char* variable = std::getenv(kDeviceVariable);
        device = variable != nullptr && *variable != '\0' ? variable : kDefaultDevice;
    }
    session.device = device;
    // Never the user's own terminal or a console, which the open would switch to raw mode.
    int deviceStatus = 0;
    if (const std::string refusal = vestrel::RefusedDevicePath(device, deviceStatus); !refusal.empty()) {
        if (deviceStatus == static_cast<int>(RunOutcome::UsageError))
            return UsageError(refusal);
        std::fprintf(stderr, "vestrel: %s; nothing was opened\n", refusal.c_str());
        return deviceStatus;
    }

    // The log and the trace must not land on the wire or on the images, checked before anything
    // is opened: the current directory is the image directory by now.
    {
        std::vector<std::string> imageFiles;
        for (std::size_t i = 0; i < diag::CImageHashes::kFiles; ++i)
            imageFiles.push_back(ui::ToUtf8(diag::CImageHashes::FileName(i)));
        const std::string logPath = WideToUtf8(session.logPath, Utf8Errors::KeepBytes);
        const std::string tracePath = WideToUtf8(session.tracePath, Utf8Errors::KeepBytes);
        std::string refusal;
        if (!logPath.empty())
            refusal = vestrel::RefusedOutputPath("--log", logPath, device, imageFiles, "--trace", tracePath);
        if (refusal.empty() && !tracePath.empty())
            refusal = vestrel::RefusedOutputPath("--trace", tracePath, device, imageFiles, "--log", logPath);
        if (!refusal.empty())
            return UsageError(refusal + "; nothing was opened or sent");
    }

    // The run: everything below opens this device and reports to it.
    CRunContext run;
    run.SetDeviceName(vestrel::DeviceNameForTtyPath(device));
    run.SetStrictAnswers(strict);
    run.SetFlashImageOnly(flashImageOnly);
    run.SetSkipProgrammer(skipProgrammer);
    CVestrelApp app(run);
    app.m_session = session;

    ui::UseDialogTemplates(res::AllDialogTemplates());
    // The front end is made once the session has started, so it can show the transfer's figures.
    app.m_prepareSheet = [&app, &run, unattended, device, mode, quiet](CPropertySheet& sheet) {
        // The session has started: a second signal can now leave the outcome in its log.
        const std::string logWords = LogWords(app.m_session ? app.m_session->logPath : std::wstring());
        std::snprintf(g_lastWordsLogWords, sizeof g_lastWordsLogWords, "%s", logWords.c_str());
        g_lastWordsLog.store(static_cast<int>(app.SessionLogHandle()));
        ui::signals::SetLastWords(LastWords);
        if (mode == Mode::Unattended)
            sheet.SetFrontEnd(ui::MakeUnattendedFrontEnd(unattended, run, app.Progress()));
        else
            sheet.SetFrontEnd(
                ui::MakeTerminalFrontEnd(run, device, app.Progress(), unattended.silenceLimitSeconds, quiet));
    };

    if (!app.InitInstance()) {
        // A log or trace that cannot be written stops the start. A second copy for the same
        // device has said which copy holds it; it ends as "device busy".
        const RunOutcome refused = app.m_sessionStartFailed ? RunOutcome::UsageError
                                   : run.FailureNoted()     ? run.NotedFailure()
                                                            : RunOutcome::Success;
        const RunEnd end = EndOfRun(run, refused, nullptr, argv[0], device, mode == Mode::Unattended);
        PrintOutcomeLine(refused, L"");
        PrintEndOfRun(refused, end);
        if (unattended.json)
            ui::PrintJsonOutcome(RunOutcomeName(refused), static_cast<int>(refused), JsonFacts(end, L""));
        return static_cast<int>(refused);
    }
    const RunOutcome outcome = Outcome(run);
    // How the programmer answered the stream: in the log always, on the screen when something
    // was amiss (a packet without its answer, a late, duplicate or stray answer).
    const StreamAnswerCounts answers = run.StreamAnswers();
    if (answers.packets != 0)
        run.Log(StreamAnswerSummary(answers));
    const RunEnd end = EndOfRun(run, outcome, app.Progress(), argv[0], device, mode == Mode::Unattended);
    LogEndOfRun(run, end);
    // Lines the output could not take: said in the log and at the end.
    const std::string lost = ui::OutputLossText();
    if (!lost.empty())
        run.Log("output lost: " + lost);
    g_lastWordsLog.store(-1);
    app.EndSession(RunOutcomeName(outcome), static_cast<int>(outcome));
    std::string notes = app.SessionIncomplete();
    if (!lost.empty())
        notes += (notes.empty() ? "" : "; ") + std::string("output lost: ") + lost;
    // The human end of the run on stderr, whatever the face; JSON keeps stdout to itself.
    if (answers.AnythingAmiss())
        ui::WriteOutputLine(stderr, "vestrel: " + StreamAnswerSummary(answers), 2000);
    const std::wstring logPath = app.m_session ? app.m_session->logPath : std::wstring();
    PrintOutcomeLine(outcome, logPath, notes, !unattended.json);
    PrintEndOfRun(outcome, end);
    if (unattended.json) {
        if (answers.packets != 0)
            ui::PrintJsonStreamAnswers(answers);
        ui::PrintJsonOutcome(RunOutcomeName(outcome), static_cast<int>(outcome), JsonFacts(end, logPath));
    }
    return static_cast<int>(outcome);
}
