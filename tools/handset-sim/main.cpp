// handset-sim: a simulated handset on a pseudo-terminal. See README.md for the command line.
#include "Handset.h"
#include "ImageSet.h"
#include "Options.h"
#include "PtyDevice.h"
#include "UsbGadgetDevice.h"
#include "Verdict.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written only by the signal handler and read once per loop turn; volatile sig_atomic_t keeps a
// write from a handler well defined.
volatile std::sig_atomic_t g_stop = 0;

// Installed for SIGINT and SIGTERM. The main loop sees the flag at the start of its next turn,
// leaves, and still writes a verdict marked as interrupted.
void OnSignal(int) {
    g_stop = 1;
}

// Monotonic time from steady_clock, so deadlines such as returnAt and lingerUntil don't jump when
// the wall clock is changed.
sim::Millis NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Paces one direction of the link to a byte rate: a bucket that fills at the rate and holds a
// few milliseconds' worth, so a pause doesn't buy a burst.
class Pacer {
public:
    // The burst is a two-hundredth of the rate, five milliseconds' worth, but never under 64
    // bytes. For example, rate 115200 gives 576 tokens and rate 8000 gives 64. The bucket starts
    // full.
    explicit Pacer(double rate) : m_rate(rate), m_burst(std::max(64.0, rate / 200.0)), m_tokens(m_burst) {}
    // Refills the bucket by elapsed time times rate, capped at the burst, and returns how much of
    // `wanted` may move now. Allowance takes nothing itself, so the caller must Spend what it
    // really moved. Tokens are truncated, so 0 means less than one byte is available. A rate of
    // zero or less disables pacing.
    std::size_t Allowance(std::size_t wanted) {
        if (m_rate <= 0)
            return wanted;
        const double now = NowSeconds();
        m_tokens = std::min(m_burst, m_tokens + (now - m_last) * m_rate);
        m_last = now;
        return std::min(wanted, static_cast<std::size_t>(m_tokens));
    }
    void Spend(std::size_t n) {
        if (m_rate > 0)
            m_tokens -= static_cast<double>(n);
    }

private:
    double m_rate;
    double m_burst;
    double m_tokens;
    double m_last = NowSeconds();
};

// Returns false if the file can't be opened or the write fails, because the stream state after
// flush carries both.
bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering lets a reader on a pipe see each status line (ready, away, back, hangup,
    // verdict) as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    sim::Options options;
    std::string message;
    if (!sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, message)) {
        // ParseOptions also fails for help and version requests. Those messages go to stdout with
        // status 0, and real errors go to stderr with status 2.
        const bool help = message.rfind("usage:", 0) == 0 || message == sim::VersionText();
        std::fputs(message.c_str(), help ? stdout : stderr);
        if (!help)
            std::fputc('\n', stderr);
        return help ? 0 : 2;
    }
    struct stat st {};
    if (stat(options.images.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "handset-sim: image directory %s not found\n", options.images.c_str());
        return 2;
    }
    const sim::ImageSet images = sim::LoadImageSet(options.images);

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a failing write returns an error instead of ending the process before
    // a verdict is written.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<sim::Device> devicePtr;
    // An empty gadget UDC selects the pseudo-terminal. Otherwise a USB gadget device is built from
    // the options.
    if (options.gadgetUdc.empty()) {
        devicePtr = std::make_unique<sim::PtyDevice>();
    } else {
        sim::GadgetOptions gadget;
        gadget.udc = options.gadgetUdc;
        gadget.name = options.gadgetName;
        gadget.vendor = options.usbVendor;
        gadget.product = options.usbProduct;
        gadget.returnProduct = options.usbReturnProduct;
        gadget.serial = options.usbSerial;
        devicePtr = std::make_unique<sim::UsbGadgetDevice>(gadget);
    }
    sim::Device& device = *devicePtr;
    if (!device.Publish(options.link, message)) {
        std::fprintf(stderr, "handset-sim: %s\n", message.c_str());
        return 2;
    }
    // Printed only after Publish succeeds, so a driving script can wait for this line before
    // opening the link.
    std::printf("ready %s\n", device.Where(options.link).c_str());
    bool hungUp = false;

    sim::Handset handset(options, images);
    handset.Start(NowMs());
    Pacer inPacer(options.rate);
    Pacer outPacer(options.rate);
    std::deque<sim::Output> queue;
    std::size_t receivedBytes = 0; // every byte read from the host, for the verdict
    std::size_t queueHeadDone = 0; // bytes of the queue's head already written
    sim::Millis lastActivity = NowMs();
    // kNever disables a deadline. Each of the three below is armed only by its own event: going
    // away, finishing, or finishing plus the grace.
    constexpr sim::Millis kNever = std::numeric_limits<sim::Millis>::max();
    sim::Millis returnAt = kNever;
    sim::Millis lingerUntil = kNever;
    sim::Millis drainedAt = kNever;
    bool interrupted = false;

    for (;;) {
        const sim::Millis now = NowMs();
        if (g_stop) {
            interrupted = true;
            break;
        }
        // The hangup waits until the host has sent at least one byte and the handset has reached
        // the chosen stage. hungUp latches, and clearing returnAt keeps the device from coming
        // back.
        if (options.hangupAt && !hungUp && device.Present() && receivedBytes > 0 &&
            handset.CurrentStage() >= *options.hangupAt) {
            // The cable is pulled in this phase: the device goes and never comes back.
            device.Withdraw();
            queue.clear();
            queueHeadDone = 0;
            hungUp = true;
            returnAt = kNever;
            lastActivity = now;
            std::printf("hangup %s\n", sim::StageName(handset.CurrentStage()));
        }
        // Pending output is dropped because it can no longer be delivered. A return is scheduled
        // returnMs later, except in the NoReturn scenario or after a hangup.
        if (handset.WantsAway()) {
            device.Withdraw();
            queue.clear();
            queueHeadDone = 0;
            handset.OnAway();
            std::printf("away\n");
            lastActivity = now;
            if (options.scenario != sim::Scenario::NoReturn && !hungUp)
                returnAt = now + options.returnMs;
        }
        // If republishing fails, the loop ends and the verdict is taken from whatever had arrived
        // so far.
        if (now >= returnAt) {
            returnAt = kNever;
            if (!device.Publish(options.link, message)) {
                std::fprintf(stderr, "handset-sim: %s\n", message.c_str());
                break;
            }
            handset.OnReturned(now);
            lastActivity = now;
            std::printf("back %s\n", device.Where(options.link).c_str());
        }
        if (device.Present()) {
            device.ReleaseStaleExclusive();
            handset.OnTick(now, device.HostBacklog() > 0);
        }
        // Outputs join a FIFO queue, each with a due time, and only the head is ever written.
        for (sim::Output& out : handset.TakeOutputs())
            queue.push_back(std::move(out));

        if (handset.Finished() && queue.empty()) {
            // Leave once the host has read the last answer (closing the pty would discard it).
            // Bytes written to the master reach the host's side a moment later, so the backlog
            // is only trusted after a short grace.
            if (lingerUntil == kNever) {
                lingerUntil = now + options.lingerMs;
                // drainedAt gives the host side 100 ms before an empty backlog is believed.
                drainedAt = now + 100;
            }
            // With lingerMs of 2000, the loop leaves no sooner than 100 ms after finishing if the
            // host has read everything, and no later than 2000 ms in any case.
            if ((now >= drainedAt && device.HostBacklog() == 0) || now >= lingerUntil)
                break;
        }
        // Idle exit is held off while a return is pending. Both away and back reset lastActivity,
        // so the time away does not count as idle.
        if (options.exitAfterIdle > 0 && returnAt == kNever &&
            static_cast<double>(now - lastActivity) >= options.exitAfterIdle * 1000.0)
            break;

        // Write what is due.
        int timeout = 10;
        bool waitWritable = false;
        if (device.Present() && !queue.empty()) {
            // A head that is not yet due shortens the poll timeout so it goes out on time. A head
            // due in 3 ms gives a timeout of 3.
            if (queue.front().due > now) {
                timeout = static_cast<int>(std::min<sim::Millis>(timeout, queue.front().due - now));
            } else {
                sim::Output& head = queue.front();
                // Writes only what the pacer allows of the head's remainder. A partial write
                // leaves queueHeadDone in place, so the next turn resumes mid-output.
                const std::size_t n = outPacer.Allowance(head.bytes.size() - queueHeadDone);
                if (n == 0) {
                    timeout = 1; // the pace allows the next byte within a millisecond or so
                } else {
                    const ssize_t w = write(device.Master(), head.bytes.data() + queueHeadDone, n);
                    if (w > 0) {
                        outPacer.Spend(static_cast<std::size_t>(w));
                        queueHeadDone += static_cast<std::size_t>(w);
                        if (queueHeadDone == head.bytes.size()) {
                            queue.pop_front();
                            queueHeadDone = 0;
                        }
                        // After a successful write the loop starts over at once and keeps draining
                        // without waiting in poll.
                        continue;
                    }
                    waitWritable = true; // the host's input buffer is full
                }
            }
        }
        // While withdrawn there is no descriptor to poll. The loop sleeps for the timeout so
        // deadlines such as returnAt still fire.
        if (!device.Present()) {
            usleep(static_cast<useconds_t>(timeout) * 1000);
            continue;
        }
        pollfd pfd{device.Master(), 0, 0};
        // When the read pace has no tokens, POLLIN is not requested and poll wakes within 1 ms to
        // retry. Meanwhile the host's bytes wait in its buffer.
        const std::size_t readAllowance = inPacer.Allowance(4096);
        if (readAllowance > 0)
            pfd.events |= POLLIN;
        else
            timeout = 1;
        if (waitWritable)
            pfd.events |= POLLOUT;
        const int ready = poll(&pfd, 1, timeout);
        // EINTR, as from SIGINT, just starts another turn, where g_stop is checked.
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "handset-sim: poll: %s\n", std::strerror(errno));
            break;
        }
        if (ready > 0 && (pfd.revents & POLLIN)) {
            std::uint8_t buffer[4096];
            // The read size is the allowance taken before poll. Only this read spends inPacer
            // tokens, so they can have grown since then but not shrunk.
            const ssize_t r = read(device.Master(), buffer, readAllowance);
            if (r > 0) {
                inPacer.Spend(static_cast<std::size_t>(r));
                // The time is taken after the read, so the idle timeout counts from the latest
                // byte.
                lastActivity = NowMs();
                handset.OnBytes(std::span(buffer, static_cast<std::size_t>(r)), lastActivity);
                receivedBytes += static_cast<std::size_t>(r);
            }
        }
    }

    // Whatever ended the loop, the device is withdrawn before the verdict is built.
    device.Withdraw();
    sim::Verdict verdict = handset.Conclude(interrupted);
    // The byte total counted by this loop, over every link and return, fills the verdict's field.
    verdict.receivedBytes = receivedBytes;
    const std::string summary = sim::VerdictSummary(verdict);
    // Status is 0 only on a pass. A failure to write the verdict or the summary file forces 1 even
    // then.
    int status = verdict.pass ? 0 : 1;
    if (!options.verdictPath.empty() && !WriteText(options.verdictPath, sim::VerdictJson(verdict))) {
        std::fprintf(stderr, "handset-sim: cannot write %s\n", options.verdictPath.c_str());
        status = 1;
    }
    if (!options.summaryPath.empty()) {
        if (!WriteText(options.summaryPath, summary)) {
            std::fprintf(stderr, "handset-sim: cannot write %s\n", options.summaryPath.c_str());
            status = 1;
        }
    } else {
        // Without a summary path, the summary goes to stdout ahead of the final verdict line.
        std::fputs(summary.c_str(), stdout);
    }
    std::printf("verdict %s\n", verdict.pass ? "PASS" : "FAIL");
    return status;
}
