/*
 * Runs the bench: it checks the USB ids and the image set, asks for consent, opens its own log,
 * and then loops, scanning for handsets and starting one child run of the program per port with
 * --unattended --json. Each pass of Bench::Run scans every 250 ms and feeds port changes to
 * Handle. It also polls the signal pipe and every child's output, turns the children's lines into
 * row updates through ChildLine and Apply, and reaps ended children in ReadChildren. The signal
 * handler only writes to g_signalPipe, so it changes no bench state itself. When stopping, or once
 * the count is reached, the loop waits until no child is left; then one summary line per ended run
 * and a total go to stderr, and the first failing run's exit status becomes the bench's.
 */
#include "frontends/bench/Bench.h"

#include "diag/Progress.h"
#include "diag/RunLogs.h"
#include "frontends/bench/BenchModel.h"
#include "frontends/bench/BenchView.h"
#include "frontends/unattended/OutputLines.h"
#include "pages/ImageSetCheck.h"
#include "pages/WelcomePage.h"
#include "platform/posix/os/ChildProcess.h"
#include "platform/posix/ui/UiModel.h"
#include "run/RunOutcome.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace bench {
namespace {

using Json = nlohmann::ordered_json;

// The beat for rescanning the ports; it also caps how long one poll() waits.
constexpr int kScanEveryMs = 250;
// 1 MiB. TakeLines hands on a buffer longer than this as one line even without its newline, so a
// child that never ends a line cannot grow memory without bound.
constexpr std::size_t kLongestLine = 1 << 20; // a child's line beyond this is cut, never kept growing
// The bench's own ends carry the statuses a single run has for the same cause.
constexpr int kCancelled = static_cast<int>(RunOutcome::Cancelled);
// Returned when no USB ids can be found, or when no log directory or bench log can be made.
constexpr int kUsage = static_cast<int>(RunOutcome::UsageError);
constexpr int kNoConsent = static_cast<int>(RunOutcome::NoConsent);
// Returned when CheckImageSet reports problems, before any watcher is made or any handset is
// touched.
constexpr int kBadImageSet = static_cast<int>(RunOutcome::BadImageSet);
// Used for a child that could not be started, for a failed signal setup, and for a screen that
// cannot be shown.
constexpr int kOtherFailure = static_cast<int>(RunOutcome::OtherFailure);

using diag::SteadyMs;

// The signals only write their number into a pipe; the loop reads it with the children's output.
int g_signalPipe[2] = {-1, -1};

// Runs inside an arbitrary interrupted instruction, so it does only a write() to the pipe and
// restores errno, which write may change. The pipe is non-blocking, so a full pipe drops the byte
// instead of hanging the handler.
void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char n = static_cast<unsigned char>(signal);
    (void)!write(g_signalPipe[1], &n, 1);
    errno = saved;
}

// Routes SIGINT, SIGTERM and SIGHUP into g_signalPipe for the lifetime of Bench::Run's scope, and
// puts the previous handlers back when it is destroyed.
class SignalCatch {
public:
    bool Install() {
        // Close-on-exec keeps the children from inheriting either end of the pipe. Non-blocking
        // lets the loop drain the read end without stalling.
        if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART restarts most interrupted system calls. poll() can still return EINTR, which
        // the loop tolerates.
        action.sa_flags = SA_RESTART;
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaction(s, &action, &m_old[s]);
        return true;
    }
    // A pipe that was never made means Install failed before any handler changed, so there is
    // nothing to restore.
    ~SignalCatch() {
        if (g_signalPipe[0] < 0)
            return;
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaction(s, &m_old[s], nullptr);
        close(g_signalPipe[0]);
        close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }

private:
    // Indexed by signal number, so each saved handler sits at its own signal's slot.
    struct sigaction m_old[NSIG] {};
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts `between` only between words, e.g. {"a", "b"} with ", " gives "a, b"; an empty list gives
// "".
std::string Join(const std::vector<std::string>& words, const char* between) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : between) + w;
    return out;
}

// Under a minute shows bare seconds; otherwise minutes and seconds, e.g. 125 gives "2 min 5 s".
std::string Duration(long long seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

// The bench's own log: a line per thing that happened, stamped, written at once.
class BenchLog {
public:
    bool Open(const std::string& path) {
        // The glibc "e" flag opens the file close-on-exec, so the child runs do not inherit the
        // bench log.
        m_file = std::fopen(path.c_str(), "we");
        return m_file != nullptr;
    }
    ~BenchLog() {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    // Each line gets a UTC stamp with milliseconds (tv_nsec 123456789 gives ".123") and is flushed
    // at once, so the log is current while runs go on. Before Open succeeds, lines are dropped.
    void Line(const std::string& text) {
        if (m_file == nullptr)
            return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::tm tm{};
        gmtime_r(&now.tv_sec, &tm);
        char stamp[40];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
        std::fprintf(m_file, "%s.%03ldZ %s\n", stamp, now.tv_nsec / 1000000, text.c_str());
        std::fflush(m_file);
    }

private:
    std::FILE* m_file = nullptr;
};

// One run going on: the child and what it has said.
struct ChildRun {
    std::string port;
    std::string serial;
    std::string device;
    std::string log;
    std::unique_ptr<vestrel::ChildProcess> child;
    // Bytes read from stdout and stderr that do not yet end in a newline; TakeLines consumes the
    // complete lines and leaves the rest here.
    std::string out, err; // partial lines
    long long startMs = 0;
    // Set once the child's "outcome" event has arrived.
    bool sawOutcome = false;
    // Stays -1 until ReadChildren first sees the process ended; it then starts the pipe grace
    // period.
    long long endedMs = -1; // when the process was found ended
};

// What the summary says of a run that ended.
struct Ended {
    std::string port, serial, outcome, nextStep, log;
    int exitStatus = 0;
    long long elapsedSeconds = 0;
};

// A missing key, or a value of the wrong type, gives the fallback, so a malformed event never
// throws.
long long NumberOr(const Json& event, const char* key, long long otherwise) {
    const auto it = event.find(key);
    return it != event.end() && it->is_number() ? it->get<long long>() : otherwise;
}

std::string TextOr(const Json& event, const char* key) {
    const auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A child's event, onto its row.
void Apply(const Json& event, PortRow& row) {
    const std::string kind = TextOr(event, "event");
    if (kind == "progress") {
        // Negative counts are clamped to 0 before the conversion to unsigned, so -5 becomes 0
        // rather than a huge number.
        row.acked = static_cast<std::uint64_t>(std::max(0LL, NumberOr(event, "acked", 0)));
        row.total = static_cast<std::uint64_t>(std::max(0LL, NumberOr(event, "total", 0)));
        row.bytesPerSecond = NumberOr(event, "bytes_per_second", 0);
        const long long left = NumberOr(event, "seconds_left", -1);
        row.secondsLeft = left >= 0 ? std::optional<long long>(left) : std::nullopt;
        row.silenceSeconds = NumberOr(event, "silence_seconds", 0);
        const std::string wait = TextOr(event, "wait");
        // A progress event without "wait" ends any wait shown on the row. While a wait goes on,
        // its first text is kept and only the seconds left are refreshed.
        if (wait.empty()) {
            row.waitText.clear();
            row.waitSecondsLeft.reset();
        } else {
            if (row.waitText.empty())
                row.waitText = wait;
            const long long waitLeft = NumberOr(event, "wait_seconds_left", -1);
            row.waitSecondsLeft = waitLeft >= 0 ? std::optional<long long>(waitLeft) : std::nullopt;
        }
    } else if (kind == "wait") {
        row.waitText = TextOr(event, "text");
        const long long left = NumberOr(event, "seconds", -1);
        row.waitSecondsLeft = left >= 0 ? std::optional<long long>(left) : std::nullopt;
    } else if (kind == "status") {
        row.status = TextOr(event, "text");
    } else if (kind == "message") {
        row.message = TextOr(event, "text");
    } else if (kind == "outcome") {
        row.outcome = TextOr(event, "outcome");
        row.nextStep = TextOr(event, "next_step");
        if (const std::string log = TextOr(event, "log"); !log.empty())
            row.log = log;
        if (const std::string message = TextOr(event, "message"); !message.empty())
            row.message = message;
        // Without "elapsed_seconds", the row keeps its earlier value.
        row.elapsedSeconds = NumberOr(event, "elapsed_seconds", row.elapsedSeconds);
    }
}

class Bench {
public:
    explicit Bench(const BenchOptions& options) : m_options(options), m_startMs(SteadyMs()) {}
    int Run();

private:
    std::vector<Sighting> Scan();
    void Emit(Json event, const std::string& port = {});
    void Show();
    void Handle(const std::vector<PortChange>& changes);
    void Start(const std::string& port);
    void NotStarted(const std::string& port, const std::string& serial, const std::string& why,
                    const std::string& log);
    void ReadChildren();
    void TakeLines(ChildRun& run, std::string& buffer, bool out, bool atEnd);
    void ChildLine(ChildRun& run, const std::string& line);
    void Finish(ChildRun& run, int exitStatus);
    void BeginStop(const std::string& why);
    void Signal(int signal);
    double Seconds() const { return std::round(static_cast<double>(SteadyMs() - m_startMs)) / 1000.0; }
    bool Starting() const {
        // Stopping closes starts for good. Otherwise a count of 0 means no limit; any other count
        // limits the starts, including ones that failed to start, because m_started is raised
        // before the log and child are made.
        return !m_view.stopping && (m_options.count == 0 || m_started < m_options.count);
    }

    const BenchOptions& m_options;
    long long m_startMs;
    BenchView m_view;
    PortTable m_table;
    std::unique_ptr<DeviceDirWatcher> m_dirWatcher;
    std::unique_ptr<UsbWatcher> m_usbWatcher;
    std::unique_ptr<IBenchFace> m_face;
    BenchLog m_log;
    std::string m_logPath;
    std::map<std::string, std::unique_ptr<ChildRun>> m_runs; // by port
    std::vector<Ended> m_ended;
    int m_started = 0;
    bool m_stopAsked = false;
    bool m_changed = false; // the rows changed since the face was last shown them
};

std::vector<Sighting> Bench::Scan() {
    // Exactly one watcher exists once Run has made it: the directory watcher when devicesDir was
    // given, otherwise the USB watcher.
    return m_dirWatcher ? m_dirWatcher->Scan() : m_usbWatcher->Scan();
}

// Only in --json mode. Each line has its fields in this order: time, event, port, serial, then the
// event's other fields; ordered_json keeps that insertion order.
void Bench::Emit(Json event, const std::string& port) {
    if (!m_options.json)
        return;
    Json line{{"time", Seconds()}};
    line["event"] = event["event"];
    if (!port.empty())
        line["port"] = port;
    // Every event about a handset names it by its serial too, as the runs' own events do.
    if (const PortRow* row = port.empty() ? nullptr : m_table.Row(port);
        row != nullptr && !row->serial.empty() && !event.contains("serial"))
        line["serial"] = row->serial;
    for (auto& [key, value] : event.items())
        if (key != "event")
            line[key] = value;
    // Invalid UTF-8 in a field is replaced rather than throwing, so a strange device or serial
    // name cannot end the bench.
    ui::WriteOutputLine(stdout, line.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Bench::Show() {
    // The face gets a snapshot of the table's rows and the running count taken at this moment.
    m_view.rows = m_table.Rows();
    m_view.running = m_table.Running();
    if (m_face)
        m_face->Show(m_view);
}

void Bench::Handle(const std::vector<PortChange>& changes) {
    // Any change marks the rows for a redraw, even a change for a port whose row is already gone.
    m_changed = m_changed || !changes.empty();
    for (const PortChange& change : changes) {
        const PortRow* row = m_table.Row(change.port);
        if (row == nullptr)
            continue;
        switch (change.kind) {
        case PortChange::Kind::Seen:
            m_log.Line("port " + row->port + ": handset seen: " + row->device +
                       (row->serial.empty() ? "" : ", serial " + row->serial) +
                       (row->usbId.empty() ? "" : ", USB id " + row->usbId));
            Emit({{"event", "handset-seen"},
                  {"serial", row->serial},
                  {"device", row->device},
                  {"usb_id", row->usbId}},
                 row->port);
            break;
        case PortChange::Kind::Ignored:
            m_log.Line("port " + row->port + ": " + row->device + " left alone: " + row->why);
            Emit({{"event", "handset-ignored"}, {"device", row->device}, {"reason", row->why}}, row->port);
            break;
        case PortChange::Kind::Gone:
            m_log.Line("port " + row->port + ": unplugged");
            Emit({{"event", "handset-gone"}}, row->port);
            break;
        case PortChange::Kind::Start:
            // A Start change while starts are closed is dropped here; the port is not started
            // later by this change.
            if (Starting())
                Start(change.port);
            break;
        }
    }
}

void Bench::Start(const std::string& port) {
    PortRow* row = m_table.Row(port);
    const long long now = SteadyMs();
    std::string why;
    // Logs for USB ports are named "usb-" plus the port. A directory watcher's port name is used
    // as it is.
    const std::string name = m_dirWatcher ? port : "usb-" + port;
    std::string log = diag::CreateRunLog(m_options.logDir, diag::RunLogStem(std::time(nullptr), name), why);
    auto run = std::make_unique<ChildRun>();
    run->port = port;
    run->serial = row->serial;
    run->device = row->device;
    run->log = log;
    run->startMs = now;
    // RunStarted may change the table, so the row pointer is fetched again before writing the log
    // path into it.
    m_table.RunStarted(port, now);
    row = m_table.Row(port);
    row->log = log;
    // Counted before either failure path, so a run that fails to start still uses up one of
    // --count's runs and still gets a summary line.
    ++m_started;
    if (log.empty()) {
        NotStarted(port, run->serial, "no log can be made: " + why, log);
        return;
    }
    diag::PruneRunLogs(m_options.logDir, diag::kKeptLogs);
    // The link gets the log's name relative to the log directory: logDir "/s" with log "/s/x.log"
    // gives "x.log".
    diag::LinkLatestLog(m_options.logDir, log.substr(m_options.logDir.size() + 1));
    std::vector<std::string> args = {"vestrel",  "--unattended",   "--json", "--device", run->device,
                                     "--images", m_options.images, "--log",  log};
    if (m_options.strict)
        args.emplace_back("--strict");
    if (m_options.silenceLimit) {
        args.emplace_back("--silence-limit");
        args.push_back(std::to_string(*m_options.silenceLimit));
    }
    run->child = std::make_unique<vestrel::ChildProcess>();
    // On failure the run is never put in m_runs, so only NotStarted's record of it remains.
    if (!run->child->Start(m_options.program, args, why)) {
        NotStarted(port, run->serial, "the run could not be started: " + why, log);
        return;
    }
    const int runNumber = m_table.Row(port)->runs;
    m_log.Line("port " + port + ": run " + std::to_string(runNumber) + " started" +
               (run->serial.empty() ? "" : ", serial " + run->serial) + ", device " + run->device + ", pid " +
               std::to_string(run->child->Pid()) + ", log " + log);
    Emit({{"event", "run-started"}, {"run", runNumber}, {"pid", run->child->Pid()}, {"log", log}}, port);
    // Kept by port. ReadChildren later reads it, and erases it once it has finished.
    m_runs[port] = std::move(run);
}

// A run that could not be started counts as one that failed, with the reason as its next step.
void Bench::NotStarted(const std::string& port, const std::string& serial, const std::string& why,
                       const std::string& log) {
    // Writes the same records as a finished run: a run-ended event with exit status kOtherFailure,
    // the table's end, the failed count and a summary entry. A bench that is stopping or counting
    // can therefore end on it.
    m_log.Line("port " + port + ": no run started: " + why);
    Emit({{"event", "run-ended"},
          {"outcome", "other-failure"},
          {"exit_status", kOtherFailure},
          {"elapsed_seconds", 0},
          {"log", log},
          {"next_step", why}},
         port);
    m_table.RunEnded(port, false, SteadyMs());
    m_table.Row(port)->exitStatus = kOtherFailure;
    ++m_view.failed;
    m_ended.push_back({port, serial, "other-failure", why, log, kOtherFailure, 0});
}

void Bench::ChildLine(ChildRun& run, const std::string& line) {
    // Parsed without exceptions. Non-JSON or non-object output is wrapped as a "child-output"
    // event carrying the raw text, so it still reaches the row and the JSON stream.
    Json event = Json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object())
        event = Json{{"event", "child-output"}, {"text", line}};
    if (PortRow* row = m_table.Row(run.port))
        Apply(event, *row);
    m_changed = true;
    if (TextOr(event, "event") == "outcome")
        run.sawOutcome = true;
    if (!m_options.json)
        return;
    // The port, serial and device the bench knows come first. Same-named fields from the child are
    // dropped, so the child cannot relabel its own lines.
    Json tagged{{"port", run.port}, {"serial", run.serial}, {"device", run.device}};
    for (auto& [key, value] : event.items())
        if (key != "port" && key != "serial" && key != "device")
            tagged[key] = value;
    ui::WriteOutputLine(stdout, tagged.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Hands each complete line to ChildLine for stdout, or to the bench log for stderr, then keeps
// only the unfinished tail. For example, "a\nb\nc" yields "a" and "b" and leaves "c" until more
// arrives or the pipe closes.
void Bench::TakeLines(ChildRun& run, std::string& buffer, bool out, bool atEnd) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = buffer.find('\n', from);
        if (nl == std::string::npos)
            break;
        const std::string line = buffer.substr(from, nl - from);
        from = nl + 1;
        if (out)
            ChildLine(run, line);
        else
            m_log.Line("port " + run.port + ": " + line);
    }
    buffer.erase(0, from);
    // A last line without its newline, or one past all reason: taken as it is.
    if (!buffer.empty() && (atEnd || buffer.size() > kLongestLine)) {
        const std::string line = buffer;
        buffer.clear();
        if (out)
            ChildLine(run, line);
        else
            m_log.Line("port " + run.port + ": " + line);
    }
}

// A child that never sent an outcome is labelled from its status: above 128 (e.g. 130) gives
// "ended-by-a-signal", anything else "no-outcome". Exit status 0 alone decides done or failed.
void Bench::Finish(ChildRun& run, int exitStatus) {
    const long long now = SteadyMs();
    PortRow* row = m_table.Row(run.port);
    m_table.RunEnded(run.port, exitStatus == 0, now);
    Ended ended;
    ended.port = run.port;
    ended.serial = run.serial;
    ended.exitStatus = exitStatus;
    // Whole seconds, rounded down: 2999 ms gives 2.
    ended.elapsedSeconds = (now - run.startMs) / 1000;
    ended.log = run.log;
    ended.outcome =
        row->outcome.empty() ? (exitStatus > 128 ? "ended-by-a-signal" : "no-outcome") : row->outcome;
    ended.nextStep = row->nextStep;
    row->exitStatus = exitStatus;
    row->outcome = ended.outcome;
    row->elapsedSeconds = ended.elapsedSeconds;
    if (exitStatus == 0)
        ++m_view.done;
    else
        ++m_view.failed;
    m_log.Line("port " + run.port + ": run ended: " + ended.outcome + " (exit status " +
               std::to_string(exitStatus) + ") after " + Duration(ended.elapsedSeconds) + ", log " + run.log);
    Emit({{"event", "run-ended"},
          {"outcome", ended.outcome},
          {"exit_status", exitStatus},
          {"elapsed_seconds", ended.elapsedSeconds},
          {"log", run.log},
          {"next_step", ended.nextStep}},
         run.port);
    m_ended.push_back(ended);
    if (m_face)
        m_face->Bell();
}

// Reads both pipes of every child first and then checks whether it ended, so a child's last lines
// are handled before its Finish.
void Bench::ReadChildren() {
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        ChildRun& run = *it->second;
        const bool outOpen = run.child->ReadOut(run.out);
        const bool errOpen = run.child->ReadErr(run.err);
        TakeLines(run, run.out, true, !outOpen);
        TakeLines(run, run.err, false, !errOpen);
        int status = 0;
        const bool ended = run.child->Ended(status);
        // endedMs records only the first time the end is seen, so the grace period runs from there
        // and is not restarted on later passes.
        if (ended && run.endedMs < 0)
            run.endedMs = SteadyMs();
        // Ended, and its pipes read to their end; or a process it left behind holds them still,
        // which must not keep the run going for ever.
        constexpr long long kPipeGraceMs = 2000;
        // For example, a process that ended while its stdout is held open by a grandchild finishes
        // about 2 s later, with whatever partial line was left unsent.
        if (ended && ((!outOpen && !errOpen) || SteadyMs() - run.endedMs > kPipeGraceMs)) {
            Finish(run, status);
            it = m_runs.erase(it);
        } else {
            ++it;
        }
    }
}

// The log line and the stop flags happen once. Each call, however, sends SIGINT again to every
// child still running.
void Bench::BeginStop(const std::string& why) {
    if (!m_view.stopping) {
        m_view.stopping = true;
        m_stopAsked = true;
        m_log.Line("stopping (" + why + "): nothing new starts; " + std::to_string(m_runs.size()) +
                   " running run(s) asked to stop");
    }
    // The single run's Ctrl-C: it ends as interrupted, after its own clean-up.
    for (auto& [port, run] : m_runs)
        run->child->Signal(SIGINT);
}

void Bench::Signal(int signal) {
    // SIGTERM and SIGHUP start a stop without asking, and do nothing once already stopping.
    if (signal != SIGINT) {
        if (!m_view.stopping)
            BeginStop(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        return;
    }
    // A Ctrl-C while already stopping sends SIGINT to the children again through BeginStop.
    if (m_view.stopping) {
        BeginStop("Ctrl-C again");
        return;
    }
    // The face asks first, and itself stops on a second Ctrl-C while it asks.
    if (!m_face || m_face->Interrupted(m_view))
        BeginStop("Ctrl-C");
}

// Steps that fail return before anything is flashed. Consent comes before any log is made, so a
// declined bench writes no files.
int Bench::Run() {
    const BenchOptions& o = m_options;
    m_view.images = o.images;
    m_view.ids = o.ids;
    m_view.watching = o.devicesDir.empty() ? "the USB bus" : o.devicesDir;
    std::vector<std::string> ids = o.ids;
    std::string idsFrom = "--usb-id";
    // Without --usb-id and without a devices directory, the ids come from the first udev rule file
    // that exists, in rulesFiles order.
    if (o.devicesDir.empty() && ids.empty()) {
        for (const std::string& file : o.rulesFiles) {
            if (access(file.c_str(), F_OK) != 0)
                continue;
            ids = UsbIdsInRules(ReadFile(file));
            idsFrom = file;
            break; // the first rule file found is the one udev uses
        }
        if (ids.empty()) {
            std::fprintf(
                stderr,
                "vestrel: bench: name the handsets' USB ids with --usb-id VID:PID (vestrel --identify "
                "prints them for a handset you plug in), or install the udev rule\n");
            return kUsage;
        }
    }
    m_view.ids = ids;

    const std::wstring images = ui::FromUtf8(o.images);
    if (const auto problems = CheckImageSet(images); !problems.empty()) {
        std::fprintf(stderr, "vestrel: bench: %s\n", ui::ToUtf8(ImageSetMessage(images, problems)).c_str());
        return kBadImageSet;
    }

    if (o.devicesDir.empty())
        m_usbWatcher = std::make_unique<UsbWatcher>(ids, UsbWatcher::Roots{o.sysfs, o.dev, o.proc});
    else
        m_dirWatcher = std::make_unique<DeviceDirWatcher>(o.devicesDir, o.proc);

    if (!o.yes) {
        // Consent needs a person at a terminal: JSON mode or a non-terminal stdin or stdout fails
        // with kNoConsent unless --yes was given.
        if (o.json || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
            std::fprintf(
                stderr,
                "vestrel: bench: nothing was flashed: %s, so nobody can read the caution and agree to "
                "it.\nRun vestrel --bench in a terminal, or give --yes to flash every handset without "
                "asking.\n",
                o.json ? "--json shows no screen" : "standard input or output is not a terminal");
            return kNoConsent;
        }
        BenchConsent consent;
        consent.caution = ui::ToUtf8(kCautionText);
        consent.images = o.images;
        consent.ids = ids;
        consent.watching = m_view.watching;
        // A device directory's entries count once seen on two scans: look twice.
        std::vector<Sighting> present = Scan();
        if (m_dirWatcher)
            present = Scan();
        for (const Sighting& s : present)
            consent.present.push_back(s.port + "  " + s.device +
                                      (s.serial.empty() ? "" : "  serial " + s.serial) +
                                      (s.why.empty() ? "" : "  (" + s.why + ")"));
        if (!AskBenchConsent(consent)) {
            std::fprintf(stderr, "vestrel: bench: cancelled; nothing was flashed\n");
            return kCancelled;
        }
    }

    // Checked after consent, so the caution is shown before this message can appear.
    if (o.logDir.empty()) {
        std::fprintf(
            stderr, "vestrel: bench: neither XDG_STATE_HOME nor HOME names a directory for the runs' logs\n");
        return kUsage;
    }
    std::string why;
    m_logPath = diag::CreateRunLog(o.logDir, diag::RunLogStem(std::time(nullptr), "bench"), why);
    if (m_logPath.empty() || !m_log.Open(m_logPath)) {
        std::fprintf(stderr, "vestrel: bench: no bench log can be made in %s: %s\n", o.logDir.c_str(),
                     why.c_str());
        return kUsage;
    }
    // Kept in scope until Run returns, so the handlers stay routed into the pipe for the whole
    // loop and the summary.
    SignalCatch signals;
    if (!signals.Install()) {
        std::fprintf(stderr, "vestrel: bench: %s\n", std::strerror(errno));
        return kOtherFailure;
    }
    m_log.Line("bench started: images " + o.images + "; watching " + m_view.watching +
               (ids.empty() ? "" : "; USB ids " + Join(ids, ", ") + " (from " + idsFrom + ")") +
               "; consent " + (o.yes ? "given by --yes" : "given on the terminal") +
               (o.count > 0 ? "; ends after " + std::to_string(o.count) + " run(s)" : ""));
    Emit({{"event", "bench-start"}, {"images", o.images}, {"ids", ids}, {"watching", m_view.watching}});

    if (!o.json) {
        // Only without --json; in JSON mode m_face stays null, and Show and Signal act without a
        // screen.
        m_face = MakeBenchScreen(o.quiet);
        if (!m_face) {
            m_log.Line("bench ended: the screen cannot be shown");
            std::fprintf(
                stderr,
                "vestrel: bench: the screen cannot be shown; --json --yes runs the bench without it\n");
            return kOtherFailure;
        }
    }
    long long nextScan = SteadyMs();
    long long nextShow = 0;
    for (;;) {
        long long now = SteadyMs();
        // A scan runs at most once per kScanEveryMs. Its changes are applied before the stop
        // check, so starts in this pass still see the current stop state.
        if (now >= nextScan) {
            Handle(m_table.Scan(Scan(), now, !Starting()));
            nextScan = now + kScanEveryMs;
        }
        if (m_face && m_face->Poll(m_view) == BenchRequest::Stop)
            BeginStop("asked on the screen");
        // The loop ends only once no child is running, whether it is stopping or the count of
        // ended runs (including NotStarted ones) has been reached.
        const bool counted = o.count > 0 && static_cast<int>(m_ended.size()) >= o.count;
        if ((m_view.stopping || counted) && m_runs.empty())
            break;
        now = SteadyMs();
        // Redraws on any change, and otherwise at least once a second so the face's clocks keep
        // moving.
        if (m_changed || now >= nextShow) {
            Show();
            m_changed = false;
            nextShow = now + 1000;
        }
        // The signal pipe is always watched; a child's pipes are watched only while ChildProcess
        // reports them open.
        std::vector<pollfd> fds{{g_signalPipe[0], POLLIN, 0}};
        for (const auto& [port, run] : m_runs) {
            if (run->child->OutFd() >= 0)
                fds.push_back({run->child->OutFd(), POLLIN, 0});
            if (run->child->ErrFd() >= 0)
                fds.push_back({run->child->ErrFd(), POLLIN, 0});
        }
        // Waits until the next scan, between 0 and 250 ms. With a screen it waits at most 100 ms,
        // so keys are polled often: 180 ms to the next scan gives 100 with a screen and 180
        // without.
        const int wait =
            static_cast<int>(std::clamp(nextScan - SteadyMs(), 0LL, static_cast<long long>(kScanEveryMs)));
        if (poll(fds.data(), fds.size(), m_face ? std::min(wait, 100) : wait) < 0 && errno != EINTR)
            break;
        unsigned char got[16];
        ssize_t n;
        // Drains every queued signal byte, in arrival order, until the non-blocking read has no
        // more.
        while ((n = read(g_signalPipe[0], got, sizeof got)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                Signal(got[i]);
        const std::size_t before = m_ended.size();
        ReadChildren();
        // A run ending does not go through Apply, so the redraw is flagged here.
        if (m_ended.size() != before)
            m_changed = true;
    }
    // A last draw, so the final counts are shown before the face closes.
    Show();
    if (m_face)
        m_face->Close();

    // The end: a line per run, then the count.
    int exitStatus = 0;
    int flashed = 0;
    const char* home = std::getenv("HOME");
    // The bench's exit status is the first non-zero status in end order: runs ending 0, 3, 5 give
    // 3.
    for (const Ended& e : m_ended) {
        std::string line = "vestrel: bench: port " + e.port +
                           (e.serial.empty() ? "" : " (serial " + e.serial + ")") + ": " + e.outcome +
                           " (exit status " + std::to_string(e.exitStatus) + ") in " +
                           Duration(e.elapsedSeconds) + "; log: " + diag::ShortenHome(e.log, home);
        if (e.exitStatus != 0 && !e.nextStep.empty())
            line += "; next: " + e.nextStep;
        ui::WriteOutputLine(stderr, line, 2000);
        if (e.exitStatus == 0)
            ++flashed;
        else if (exitStatus == 0)
            exitStatus = e.exitStatus;
    }
    // A stop with no run ended at all reports kCancelled instead of 0.
    if (m_ended.empty() && m_stopAsked)
        exitStatus = kCancelled;
    const int failed = static_cast<int>(m_ended.size()) - flashed;
    ui::WriteOutputLine(stderr,
                        "vestrel: bench: " + std::to_string(m_ended.size()) + " run" +
                            (m_ended.size() == 1 ? "" : "s") + ": " + std::to_string(flashed) + " flashed, " +
                            std::to_string(failed) + " failed (exit status " + std::to_string(exitStatus) +
                            "); bench log: " + diag::ShortenHome(m_logPath, home),
                        2000);
    m_log.Line("bench ended: " + std::to_string(m_ended.size()) + " run(s), " + std::to_string(flashed) +
               " flashed, " + std::to_string(failed) + " failed; exit status " + std::to_string(exitStatus));
    Emit({{"event", "bench-end"},
          {"runs", m_ended.size()},
          {"done", flashed},
          {"failed", failed},
          {"exit_status", exitStatus},
          {"log", m_logPath}});
    return exitStatus;
}

} // namespace

// Returns the bench's exit status. The Bench lives only for this call, and its destructor closes
// the log and the children's records.
int RunBench(const BenchOptions& options) {
    Bench bench(options);
    return bench.Run();
}

} // namespace bench
