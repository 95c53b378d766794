#include "frontends/unattended/OutputLines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace ui {
namespace {

std::mutex g_mutex;
unsigned long g_dropped = 0;
std::string g_failures;

const char* StreamName(int fd) {
    return fd == STDOUT_FILENO ? "standard output" : fd == STDERR_FILENO ? "standard error" : "an output";
}

void NoteFailure(int fd, int error) {
    const std::string text = std::string(StreamName(fd)) + " failed: " + std::strerror(error);
    if (g_failures.find(text) != std::string::npos)
        return;
    if (!g_failures.empty())
        g_failures += "; ";
    g_failures += text;
}

// Waits up to `waitMs` for `fd` to take more; true when it can.
bool Writable(int fd, int waitMs) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // An error or a hang-up shows in the write that follows.
        return ready > 0;
    }
}

} // namespace

bool WriteOutputLine(std::FILE* to, const std::string& line, int waitMs) {
    const std::lock_guard lock(g_mutex);
    // Whatever stdio still holds goes first, so that the lines keep their order.
    std::fflush(to);
    const int fd = fileno(to);
    const std::string whole = line + "\n";
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (done < whole.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        // A line already begun is finished when it can be within the wait: half a line would
        // run into the next one.
        if (!Writable(fd, static_cast<int>(std::max<long long>(left, done != 0 ? 50 : 0)))) {
            ++g_dropped;
            return false;
        }
        const ssize_t wrote = write(fd, whole.data() + done, whole.size() - done);
        if (wrote < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (wrote <= 0) {
            NoteFailure(fd, wrote < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string OutputLossText() {
    const std::lock_guard lock(g_mutex);
    std::string text;
    if (g_dropped != 0)
        text = std::to_string(g_dropped) + (g_dropped == 1 ? " line was" : " lines were") +
               " not printed: nobody read the output in time";
    if (!g_failures.empty())
        text += (text.empty() ? "" : "; ") + g_failures;
    return text;
}

} // namespace ui
