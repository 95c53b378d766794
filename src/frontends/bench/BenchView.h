// What the bench shows: a row per port (a USB port path such as "1-1.2", or the name of a device
// link in --bench-devices), the counts, and whether the bench is stopping. The bench's loop keeps
// this up to date from the device watch and the children's --json events; a face (the screen,
// or the JSON lines) only draws it and hands back what the technician asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

enum class PortState {
    Empty,   // nothing plugged in (a handset was, and was unplugged after its run)
    Ignored, // a tty whose USB ids the technician did not name: listed, never opened
    Held,    // another program has the tty open, or a copy of vestrel claimed its port
    Running, // a run is going on
    Done,    // the run flashed the handset; still plugged in ("done — unplug")
    Failed,  // the run failed; still plugged in
};

struct PortRow {
    std::string port;   // "1-1.2", or the link's name
    std::string serial; // the USB serial number, "" when none is known
    std::string device; // the node or link a run opens, e.g. "/dev/ttyACM0"
    std::string usbId;  // "05c6:1234", "" for a device link
    PortState state = PortState::Empty;
    std::string why; // Ignored and Held: the reason, e.g. "USB id 1d6b:0104 not named"
    int runs = 0;    // runs started on this port since the bench started

    // The run, from its events (the last run, once it has ended).
    std::string status;      // the status text the run shows, e.g. "Sending partition table..."
    std::uint64_t acked = 0; // bytes the handset acknowledged, of all files
    std::uint64_t total = 0; // bytes of all files (0: not known yet)
    long long bytesPerSecond = 0;
    std::optional<long long> secondsLeft; // of the whole run, when it can be told
    long long silenceSeconds = 0;         // the handset's silence so far (0: it answers)
    std::string waitText;                 // a fixed pause or the wait for the handset, "" when none
    std::optional<long long> waitSecondsLeft;
    long long startedMs = 0; // steady clock, when the run started
    long long elapsedSeconds = 0;

    // Once the run has ended.
    std::string outcome;  // "success", "refused", ... as the run's outcome event names it
    int exitStatus = -1;  // the run's exit status, -1 while it runs
    std::string message;  // the failure's box text
    std::string nextStep; // what to do next
    std::string log;      // the run's log
};

struct BenchView {
    std::string images;           // the image directory
    std::vector<std::string> ids; // the USB ids the bench takes ("05c6:1234"); empty with a device dir
    std::string watching;         // "the USB bus" or "DIR"
    int done = 0, failed = 0, running = 0;
    bool stopping = false;     // no new run starts; running ones are being stopped
    std::vector<PortRow> rows; // ordered by port
};

// What the technician asked for.
enum class BenchRequest {
    None,
    Stop, // stop the running flashes (confirmed where the face asks) and end the bench
};

// A face of the bench: the screen, or nothing but JSON lines.
class IBenchFace {
public:
    virtual ~IBenchFace() = default;
    // The bench now; called after every change and at least once a second.
    virtual void Show(const BenchView& view) = 0;
    // Reads what was typed, without waiting; a face that asks first ("Stop 3 running flashes?")
    // returns Stop only once the answer is yes.
    virtual BenchRequest Poll(const BenchView& view) = 0;
    // Ctrl-C (SIGINT): a face that can ask does so and returns false; one that cannot returns true
    // (stop now). A second Ctrl-C while the question is shown always stops.
    virtual bool Interrupted(const BenchView& view) = 0;
    // A run ended, or the face waits for an answer: rings unless the bench was asked to be quiet.
    virtual void Bell() = 0;
    // The bench is over: the face gives the terminal back before the summary is printed.
    virtual void Close() = 0;
};

// What the technician agrees to once, before the bench watches for handsets.
struct BenchConsent {
    std::string caution;          // the caution the first page of the wizard shows, as it stands
    std::string images;           // the image directory, checked already
    std::vector<std::string> ids; // the USB ids taken ("05c6:1234"); empty with a device dir
    std::string watching;         // "the USB bus" or the device directory
    std::vector<std::string>
        present; // handsets plugged in now, one line each ("1-1.2  /dev/ttyACM0  serial X")
};

// The screen (frontends/bench/BenchScreen.cpp): the caution and the question "Flash every handset
// plugged in now or from now on?" on the terminal, default No; true only on a yes. Then the bench
// itself, a row per port; `quiet`: no bell.
bool AskBenchConsent(const BenchConsent& consent);
std::unique_ptr<IBenchFace> MakeBenchScreen(bool quiet);

} // namespace bench
