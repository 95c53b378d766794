// The whole flashing sequence against a scripted handset on a pseudo-terminal. The input is the
// handset's script: bytes to send, waits for the program's next packet, pauses, hang-ups (from
// then on every read and write of the program's handle fails and the device's name is gone) and
// returns of the device under the same name, and "answer as a sound handset would". A thread
// plays the script while the sequence runs on the fuzzer's thread, phase after phase, the flash
// image transfer included.
//
// Checked besides crashes, overruns and hangs: a run that reports success has put every byte of
// every image on the wire, as the simulator's own receiver rebuilds them from everything the
// program wrote; a failed run has told the user and noted what kind of failure ended it.
//
// Bounded by design: the script's device hangs up for good when the script is over or after a
// few seconds at most, and every wait of the program ends on a device that fails its reads.
#include "FuzzSupport.h"

#include "Handset.h"
#include "ImageSet.h"
#include "Options.h"

#include "link/SerialCom.h"
#include "platform/posix/os/DeviceHolders.h"
#include "run/RunOutcome.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a script may play before the device hangs up for good.
constexpr auto kScriptLimit = 3s;
// A wait for the program's next packet ends once it has written and then been quiet this long,
// or after kAwaitLimit without anything new.
constexpr auto kQuietAfterPacket = 5ms;
constexpr auto kAwaitLimit = 200ms;

enum Op : std::uint8_t {
    kSend,        // next byte + 1 raw bytes follow
    kAwait,       // wait for the program's next packet; a sound handset's answer to it is lost
    kDelay,       // next byte x 2 ms
    kHangUp,      // the device goes: the program's handle fails, the name no longer opens
    kReturn,      // a new device under the same name
    kAwaitAnswer, // wait for the program's next packet, then answer as a sound handset would
    kAnswer,      // answer now what has come so far, as a sound handset would
    kOpCount,
};

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 3));
    return bytes;
}

// Small images that still cross the packet boundaries: two write packets, full and short chunks,
// a short image, two kITL pieces. The seeds in corpus/sequence follow exactly these sizes.
void WriteImages(const std::filesystem::path& dir) {
    std::string hex = ":020000040000FA\r\n";
    for (int i = 0; i < 80; ++i) // 1280 bytes
        hex += ":10000000000102030405060708090A0B0C0D0E0F78\r\n";
    hex += ":00000001FF\r\n";
    fuzz::WriteFile(dir / "NPRG7200.hex", reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size());
    fuzz::WriteFile(dir / "partition.mbn", Pattern(40, 0x7D));
    fuzz::WriteFile(dir / "oemsblhd.mbn", Pattern(40, 1));
    fuzz::WriteFile(dir / "oemsbl.mbn", Pattern(2 * 1024 + 7, 2));
    fuzz::WriteFile(dir / "amsshd.mbn", Pattern(40, 3));
    fuzz::WriteFile(dir / "amss.mbn", Pattern(1024, 4));
    fuzz::WriteFile(dir / "appsbootHD.mbn", Pattern(40, 5));
    fuzz::WriteFile(dir / "appsboot.mbn", Pattern(300, 6));
    fuzz::WriteFile(dir / "FLASH.bin", Pattern(1516 + 9, 7));
}

struct Fixture {
    std::filesystem::path images;
    std::filesystem::path link;
    sim::ImageSet expected;
    sim::Options options;
};

const Fixture& Setup() {
    static const Fixture fixture = [] {
        Fixture f;
        f.images = fuzz::ScratchDir() / "images";
        std::filesystem::create_directories(f.images);
        WriteImages(f.images);
        f.link = fuzz::ScratchDir() / "wceusbsh001";
        f.expected = sim::LoadImageSet(f.images.string());
        f.options.images = f.images.string();
        return f;
    }();
    return fixture;
}

// One pseudo-terminal published under the device's name, raw, with a descriptor of our own on
// the slave side so the program may open and close it as often as it likes.
class Device {
public:
    explicit Device(const std::filesystem::path& link) : m_link(link) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        fuzz::Require(m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0,
                      "cannot create a pseudo-terminal");
        const char* slave = ptsname(m_master);
        fuzz::Require(slave != nullptr, "no slave name");
        m_keepAlive = open(slave, O_RDWR | O_NOCTTY);
        fuzz::Require(m_keepAlive >= 0, "cannot open the slave side");
        termios t{};
        tcgetattr(m_keepAlive, &t);
        cfmakeraw(&t);
        tcsetattr(m_keepAlive, TCSANOW, &t);
        std::error_code ec;
        std::filesystem::remove(m_link, ec);
        std::filesystem::create_symlink(slave, m_link, ec);
        fuzz::Require(!ec, "cannot publish the device");
    }
    ~Device() {
        std::error_code ec;
        std::filesystem::remove(m_link, ec);
        close(m_keepAlive);
        close(m_master);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int Master() const { return m_master; }

private:
    std::filesystem::path m_link;
    int m_master = -1;
    int m_keepAlive = -1;
};

// Plays the script on its own thread and keeps everything the program wrote.
class ScriptedHandset {
public:
    ScriptedHandset(const Fixture& fixture, const std::uint8_t* script, std::size_t size)
        : m_fixture(fixture), m_script(script, script + size),
          m_responder(fixture.options, fixture.expected) {
        m_responder.Start(0);
        m_device = std::make_unique<Device>(fixture.link);
        m_thread = std::thread([this] { Play(); });
    }
    ~ScriptedHandset() { Stop(); }

    // The program's run is over: the script stops where it is and the device goes.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    const std::vector<std::uint8_t>& Received() const { return m_received; }

private:
    bool Over() const { return m_stop || Clock::now() - m_start > kScriptLimit; }

    // Takes in what the program wrote; true when anything came.
    bool Take() {
        if (!m_device)
            return false;
        bool any = false;
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = read(m_device->Master(), buffer, sizeof buffer);
            if (n <= 0)
                return any;
            any = true;
            m_received.insert(m_received.end(), buffer, buffer + n);
            for (ssize_t i = 0; i < n; ++i) {
                m_responder.OnBytes(std::span(buffer + i, 1), m_now);
                if (m_responder.WantsAway()) {
                    // The sound handset reboots; its answers continue on whatever device there is.
                    m_responder.OnAway();
                    m_responder.OnReturned(m_now);
                }
            }
        }
    }

    void Send(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (m_device && done < bytes.size() && !Over()) {
            const ssize_t n = write(m_device->Master(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            // The program is not reading: keep taking what it writes, so neither side blocks.
            Take();
            std::this_thread::sleep_for(1ms);
        }
    }

    void Sleep(std::chrono::milliseconds total) {
        const auto end = Clock::now() + total;
        while (Clock::now() < end && !Over()) {
            Take();
            std::this_thread::sleep_for(1ms);
        }
    }

    void Await() {
        const auto end = Clock::now() + kAwaitLimit;
        bool arrived = false;
        auto lastByte = Clock::now();
        while (!Over() && Clock::now() < end) {
            if (Take()) {
                arrived = true;
                lastByte = Clock::now();
            } else if (arrived && Clock::now() - lastByte >= kQuietAfterPacket) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    void Answer() {
        Take();
        m_now += 100000; // every timer of the sound handset is due: announcements included
        m_responder.OnTick(m_now, false);
        for (sim::Output& out : m_responder.TakeOutputs())
            Send(out.bytes);
    }

    void Play() {
        m_start = Clock::now();
        std::size_t at = 0;
        while (at < m_script.size() && !Over()) {
            const auto op = static_cast<Op>(m_script[at++] % kOpCount);
            switch (op) {
            case kSend: {
                const std::size_t length = at < m_script.size() ? m_script[at++] + 1u : 0u;
                const std::size_t end = std::min(m_script.size(), at + length);
                Send(std::vector<std::uint8_t>(m_script.begin() + static_cast<std::ptrdiff_t>(at),
                                               m_script.begin() + static_cast<std::ptrdiff_t>(end)));
                at = end;
                break;
            }
            case kAwait:
                Await();
                Take();
                m_responder.TakeOutputs();
                break;
            case kDelay:
                Sleep(std::chrono::milliseconds(at < m_script.size() ? 2 * m_script[at++] : 0));
                break;
            case kHangUp:
                Take();
                m_device.reset();
                break;
            case kReturn:
                if (!m_device)
                    m_device = std::make_unique<Device>(m_fixture.link);
                break;
            case kAwaitAnswer:
                Await();
                Answer();
                break;
            case kAnswer:
                Answer();
                break;
            case kOpCount:
                break;
            }
        }
        // The script is over: whatever the program still waits for never comes. Hanging up ends
        // every wait, where a silent device would keep the waits without limit going.
        while (!m_stop && m_device && Clock::now() - m_start < 50ms)
            Sleep(1ms);
        Take();
        m_device.reset();
    }

    const Fixture& m_fixture;
    std::vector<std::uint8_t> m_script;
    sim::Handset m_responder;
    sim::Millis m_now = 0;
    std::unique_ptr<Device> m_device;
    std::vector<std::uint8_t> m_received;
    std::atomic<bool> m_stop{false};
    Clock::time_point m_start;
    std::thread m_thread;
};

// The sequence's page: pauses 200 times shorter (the wait for the device after the reboot still
// spans three seconds, so a device that comes back is found, and the pause after the reboot
// packet leaves a script time to hang up first), and no wizard to offer Finish to.
class SequencePage : public fuzz::QuietPage {
public:
    using QuietPage::QuietPage;
    void Pause(DWORD milliseconds) override { ::Sleep(milliseconds / 200); }
    void OfferFinish() override { finished = true; }
    void SetStatusText(const wchar_t* text) override {
        QuietPage::SetStatusText(text);
        status = text;
    }
    bool finished = false;
    std::wstring status;
};

// Everything the program wrote, as the simulator's own receiver rebuilds it: every item must
// match its file for a run that reported success.
bool EveryImageArrived(const Fixture& fixture, const std::vector<std::uint8_t>& written) {
    sim::Handset receiver(fixture.options, fixture.expected);
    receiver.Start(0);
    for (std::uint8_t byte : written) {
        receiver.OnBytes(std::span(&byte, 1), 0);
        if (receiver.WantsAway()) {
            receiver.OnAway();
            receiver.OnReturned(0);
        }
    }
    const sim::Verdict verdict = receiver.Conclude(false);
    for (const sim::Item& item : verdict.items)
        if (item.status != sim::ItemStatus::Match)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fixture& fixture = Setup();
    SequencePage page(fixture.images);
    page.m_run.SetDeviceName(vestrel::DeviceNameForTtyPath(fixture.link.string()));
    page.BindPort();
    ScriptedHandset handset(fixture, data, size);
    int result = 0;
    bool ran = false;
    // The device may be gone before the program looks: then there is no run, as on Next.
    if (page.m_port.Open(page.m_run.DeviceName().c_str()) && page.m_port.ConfigureStateSilent() &&
        page.m_port.ConfigureTimeoutsSilent()) {
        ran = true;
        result = static_cast<int>(FlashingSequence(&page));
    } else {
        page.m_port.Close();
    }
    handset.Stop();
    fuzz::Require(!page.m_port.IsOpen(), "port left open after the run");
    if (std::getenv("VESTREL_FUZZ_TRACE") != nullptr)
        std::fprintf(
            stderr, "run: %s, result %d, %d message(s), outcome %s, %zu bytes written, status \"%ls\"\n",
            ran ? "made" : "not made", result, page.messages, RunOutcomeName(page.m_run.NotedFailure()),
            handset.Received().size(), page.status.c_str());

    if (result != 0) {
        fuzz::Require(page.finished, "success without offering Finish");
        fuzz::Require(!page.m_run.FailureNoted(), "success after a failure was noted");
        fuzz::Require(EveryImageArrived(fixture, handset.Received()),
                      "success reported although an image did not arrive whole");
    } else if (ran) {
        fuzz::Require(page.messages > 0, "a failed run without a message");
        fuzz::Require(page.m_run.FailureNoted(), "a failure was reported without noting its kind");
    }
    return 0;
}
