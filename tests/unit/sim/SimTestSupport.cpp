/*
 * Host-side helpers for the simulator tests: they build the host's packets, run handset-sim as a
 * child and talk to it over its link. Each packet builder lays out a command byte and its fields,
 * then hands the body to sim::EncodeFrame or sim::BuildKitlFrame for framing. SimProcess forks the
 * simulator with its stdout on a pipe. WaitLine and WaitExit both read that pipe into one shared
 * buffer, and the destructor kills and reaps a child that WaitExit has not reaped. HostLink opens
 * the published path raw and non-blocking, so every wait goes through poll with a deadline that
 * Remaining turns into milliseconds.
 */
#include "SimTestSupport.h"

#include "Hdlc.h"
#include "IntelHex.h"
#include "Kitl.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline, clamped at 0 because a negative timeout makes poll wait
// forever; 0 makes it return at once.
int Remaining(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Appends v least significant byte first: 0x12345678 becomes 78 56 34 12.
void PutLe32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace

// Drops spaces, then parses digit pairs: "7E 02" gives {0x7E, 0x02}. A trailing odd digit is
// ignored, and a non-hex pair throws from std::stoul.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Body layout: 0x0F, the address most significant byte first, a two-byte length most significant
// first, then n bytes from data[from]. Address 0x00A003F9 with n = 1017 gives 0F 00 A0 03 F9 03
// F9. The caller must keep from + n within data.
Bytes WritePacket(std::uint32_t address, const Bytes& data, std::size_t from, std::size_t n) {
    Bytes body = {0x0F,
                  static_cast<std::uint8_t>(address >> 24),
                  static_cast<std::uint8_t>(address >> 16),
                  static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address),
                  static_cast<std::uint8_t>(n >> 8),
                  static_cast<std::uint8_t>(n)};
    body.insert(body.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                data.begin() + static_cast<std::ptrdiff_t>(from + n));
    return sim::EncodeFrame(body);
}

// Unlike WritePacket, the offset here goes least significant byte first, and no length field is
// sent.
Bytes StreamWrite(std::uint32_t offset, const Bytes& data, std::size_t from, std::size_t n) {
    Bytes body = {0x07};
    PutLe32(body, offset);
    body.insert(body.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                data.begin() + static_cast<std::ptrdiff_t>(from + n));
    return sim::EncodeFrame(body);
}

Bytes OpenPacket(std::uint8_t type, const Bytes& header) {
    Bytes body = {0x1B, type};
    body.insert(body.end(), header.begin(), header.end());
    return sim::EncodeFrame(body);
}

Bytes PartitionPacket(const Bytes& table) {
    Bytes body = {0x19, 0x00};
    body.insert(body.end(), table.begin(), table.end());
    return sim::EncodeFrame(body);
}

// Command 0x01, the 32-character host text, then three fixed bytes. The simulator answers with its
// own 32-character text.
Bytes HelloPacket() {
    const std::string magic = "QCOM fast download protocol host";
    Bytes body = {0x01};
    body.insert(body.end(), magic.begin(), magic.end());
    body.insert(body.end(), {0x03, 0x03, 0x09});
    return sim::EncodeFrame(body);
}

// A 4-byte little-endian sequence number, then kKitlPiece bytes from flash starting at from.
// Positions past the end are zero, so even the last piece is full length.
Bytes KitlData(std::uint32_t seq, const Bytes& flash, std::size_t from) {
    Bytes data;
    PutLe32(data, seq);
    for (std::size_t i = 0; i < sim::kKitlPiece; ++i)
        data.push_back(from + i < flash.size() ? flash[from + i] : 0);
    return sim::BuildKitlFrame(sim::kKitlData, data);
}

sim::ImageSizes SmallSizes() {
    sim::ImageSizes s;
    // 1017 * 16 + 5 = 16 full write packets plus 5 bytes.
    s.programmer = 1017 * 16 + 5; // full records and a short last record that the host reads
    s.partition = 100;
    s.header = 40;
    // Against 1024-byte writes: 2048 is exact, 3073 is one byte over, and 700 is under one write.
    s.images = {1024 * 2, 1024 * 3 + 1, 700};
    // One byte past three pieces, so a fourth, padded piece is needed.
    s.flash = 1516 * 3 + 1;
    return s;
}

sim::ImageSet ToImageSet(const sim::GeneratedImages& g) {
    sim::ImageSet set;
    // The programmer is taken through the host rule, so the set holds the bytes the host would
    // send rather than the generator's raw bytes.
    set.programmer = sim::DecodeHexHostRule(g.programmerHex);
    set.partition = g.partition;
    for (std::size_t i = 0; i < 3; ++i) {
        set.headers[i] = g.headers[i];
        set.images[i] = g.images[i];
    }
    set.flash = g.flash;
    return set;
}

// Gives the child's stdout to a pipe. If pipe fails, m_pid and m_out stay -1: WaitLine then times
// out with nothing and WaitExit returns nothing at once. If fork fails, the parent still gets the
// read end, and reads hit end of file.
SimProcess::SimProcess(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        std::string program = HANDSET_SIM_PATH;
        // execv needs non-const char*, so it is pointed into local copies that live until execv
        // replaces the process.
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit leaves without running exit handlers or flushing
        // stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent closes its write end, so the read end sees end of file once the child exits.
    close(pipeFds[1]);
    m_out = pipeFds[0];
}

SimProcess::~SimProcess() {
    // m_status is set only once WaitExit has reaped the child. An unreaped child is killed and
    // waited for, so no simulator outlives the test.
    if (m_pid > 0 && !m_status) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        close(m_out);
}

// Lines already buffered are checked first. Lines without the prefix are thrown away, while a
// partial line stays for the next read. The result is nothing on timeout, end of file or a read
// error.
std::optional<std::string> SimProcess::WaitLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        std::size_t nl;
        while ((nl = m_buffer.find('\n')) != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        pollfd pfd{m_out, POLLIN, 0};
        if (poll(&pfd, 1, Remaining(end)) <= 0)
            return std::nullopt;
        char chunk[512];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

void SimProcess::Terminate() {
    // Once the child is reaped its pid may belong to another process, so it is not signalled.
    if (m_pid > 0 && !m_status)
        kill(m_pid, SIGTERM);
}

// Checks with WNOHANG, and between checks drains up to 512 bytes of stdout into m_buffer, where
// WaitLine can still find them. A signal death gives 128 plus the signal number, so SIGKILL gives
// 137. Once set, the status is returned again without waiting.
std::optional<int> SimProcess::WaitExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!m_status && m_pid > 0) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= end)
            break;
        // Keep its stdout flowing so it never blocks on a full pipe.
        char sink[512];
        pollfd pfd{m_out, POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0) {
            const ssize_t n = read(m_out, sink, sizeof sink);
            if (n > 0)
                m_buffer.append(sink, static_cast<std::size_t>(n));
        }
    }
    return m_status;
}

HostLink::HostLink(const std::string& path) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK makes every
    // read and write return at once, so each wait below uses poll.
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd >= 0) {
        termios tio{};
        tcgetattr(m_fd, &tio);
        // Raw mode turns off line editing, echo and CR/LF translation, so frame bytes pass through
        // unchanged.
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
    }
}

HostLink::~HostLink() {
    if (m_fd >= 0)
        close(m_fd);
}

// Loops over partial writes. On EAGAIN it waits up to 100 ms for room and tries again. Any other
// failure, or a write of zero bytes, ends the send with the rest unsent and nothing reported.
void HostLink::Send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd pfd{m_fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
        } else {
            return;
        }
    }
}

Bytes HostLink::ReadBytes(std::size_t n, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    Bytes out;
    while (out.size() < n) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, Remaining(end)) <= 0)
            break;
        std::uint8_t buffer[2048];
        // Asks for no more than the bytes still missing, so nothing past n is taken from the link
        // for a later read.
        const ssize_t r = read(m_fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (r <= 0)
            break;
        out.insert(out.end(), buffer, buffer + r);
    }
    return out;
}

// Reads one byte at a time so that nothing after the closing flag is consumed. Bytes before the
// first flag are skipped. The next flag ends the frame, so 7E 02 6A D3 7E comes back as 5 bytes. A
// frame cut off by the deadline is discarded.
std::optional<Bytes> HostLink::ReadFrame(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    Bytes frame;
    while (Clock::now() < end) {
        const Bytes b = ReadBytes(1, std::chrono::milliseconds(Remaining(end)));
        if (b.empty())
            return std::nullopt;
        if (frame.empty() && b[0] != sim::kFlag)
            continue;
        frame.push_back(b[0]);
        if (frame.size() > 1 && b[0] == sim::kFlag)
            return frame;
    }
    return std::nullopt;
}

// Each call starts a new parser and reads byte by byte, returning the moment a frame completes.
// Faulty frames and frames of other types are passed over.
std::optional<Bytes> HostLink::ReadKitl(std::uint8_t type, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    sim::KitlParser parser;
    while (Clock::now() < end) {
        const Bytes b = ReadBytes(1, std::chrono::milliseconds(Remaining(end)));
        if (b.empty())
            return std::nullopt;
        if (auto frame = parser.Feed(b[0]); frame && frame->Intact() && frame->Type() == type)
            return frame->Raw();
    }
    return std::nullopt;
}

// True only if poll reports the descriptor ready and the read then gives end of file or an error,
// as on a hung-up pty. It is false if nothing happens within the limit, or if a data byte arrives,
// which is consumed.
bool HostLink::ReadFails(std::chrono::milliseconds limit) {
    pollfd pfd{m_fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    std::uint8_t b;
    return read(m_fd, &b, 1) <= 0;
}

// lstat looks at the path itself, so a link whose target is gone still counts as present. The path
// is checked at least once even with a zero limit, then every 10 ms.
bool WaitForPath(const std::string& path, bool present, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        struct stat st {};
        if ((lstat(path.c_str(), &st) == 0) == present)
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A missing or unreadable file gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace simtest
