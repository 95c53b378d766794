// ReadFile and WriteFile: plain files block; devices follow the COMMTIMEOUTS model with poll(),
// and look at the thread's stop request and at a close from another thread while they wait.
#include "platform/posix/os/CompatInternal.h"

#include "platform/posix/os/StopToken.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace vestrel::compat;

// Milliseconds from now until `deadline`, at least 0 and at most one stop-check tick.
int PollSlice(Clock::time_point now, const Clock::time_point* deadline) {
    // Starts from one stop-check tick (20 ms), so a wait without a deadline still wakes that often
    // to look at the stop request and at a close from another thread.
    auto slice = std::chrono::duration_cast<Millis>(vestrel::kStopCheckInterval);
    if (deadline != nullptr) {
        // ceil rounds a remaining 0.3 ms up to 1 ms, so poll is not given a zero time-out before
        // the deadline has passed; clamp turns a passed deadline into 0 and caps a far one at the
        // tick.
        auto left = std::chrono::ceil<Millis>(*deadline - now);
        slice = std::clamp(left, Millis(0), slice);
    }
    return static_cast<int>(slice.count());
}

// Reads into buffer + got, so got must come in as 0, as ReadFile passes it. Every time-out returns
// TRUE with what came, possibly short or nothing; FALSE only for a failure, a close or a hang-up.
BOOL ReadDevice(Object& object, BYTE* buffer, DWORD toRead, DWORD& got) {
    const COMMTIMEOUTS t = object.timeouts;
    // The Win32 special cases: return what is there at once; or wait for the first byte at most
    // the constant, then return what is there.
    const bool returnAvailable = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                                 t.ReadTotalTimeoutConstant == 0;
    // A multiplier of MAXDWORD marks this mode; a constant of MAXDWORD does not, and such settings
    // fall through to the general total below.
    const bool firstThenAvailable = t.ReadIntervalTimeout == MAXDWORD &&
                                    t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                                    t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
    const auto start = Clock::now();
    std::uint64_t totalMs = 0;
    bool hasTotal = false;
    if (firstThenAvailable) {
        totalMs = t.ReadTotalTimeoutConstant;
        hasTotal = true;
    } else if (!returnAvailable && (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)) {
        // Example: multiplier 10, constant 100 and toRead 50 give 600 ms. In 64 bits even MAXDWORD
        // for all three cannot overflow.
        totalMs = std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead + t.ReadTotalTimeoutConstant;
        hasTotal = true;
    }
    // The interval is checked below only once got > 0, so before the first byte only the total, or
    // nothing, bounds the wait.
    const bool hasInterval = !returnAvailable && !firstThenAvailable && t.ReadIntervalTimeout != 0;
    const auto totalDeadline =
        start + Millis(static_cast<Millis::rep>(std::min<std::uint64_t>(totalMs, INT_MAX)));
    // Read only when got > 0, and by then a successful read has set it to that read's time.
    auto lastByte = start;

    for (;;) {
        // Checked at the top of every round, so a stop request or a close is seen within one poll
        // slice.
        vestrel::ThrowIfStopRequested();
        if (object.closed)
            return Fail(ERROR_OPERATION_ABORTED);

        const ssize_t n = read(object.fd, buffer + got, toRead - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            lastByte = Clock::now();
            // In both special modes any bytes end the call: the read that got the first of them
            // decides how many come back.
            if (got == toRead || returnAvailable || firstThenAvailable)
                return TRUE;
            // Reads again at once, draining what is queued before any time-out is looked at.
            continue;
        }
        if (n == 0) {
            // Either the other side hung up, or the tty was left with VMIN=0 (by another
            // program) and simply has nothing: only poll can tell which.
            pollfd p{object.fd, POLLIN, 0};
            // A poll with time-out 0 only tells the two cases apart; without a hang-up or error
            // flag the empty read counts as nothing yet and goes on to the waits.
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return Fail(ERROR_DEVICE_NOT_CONNECTED);
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return Fail(DeviceError(errno));
        }

        // Nothing there yet: has a time-out run out?
        const auto now = Clock::now();
        // Returns even with got still 0: this mode never waits.
        if (returnAvailable)
            return TRUE;
        if (hasTotal && now >= totalDeadline)
            return TRUE;
        const auto intervalDeadline = lastByte + Millis(t.ReadIntervalTimeout);
        // Example: interval 50 ms, last byte at 1000 ms, now 1051 ms: the call returns with the
        // bytes it has.
        if (hasInterval && got > 0 && now >= intervalDeadline)
            return TRUE;
        const Clock::time_point* deadline = nullptr;
        if (hasTotal)
            deadline = &totalDeadline;
        // The nearer deadline bounds the next poll; with neither (no total, no byte yet) poll
        // waits in ticks until bytes arrive, a stop or a close.
        if (hasInterval && got > 0 && (deadline == nullptr || intervalDeadline < *deadline))
            deadline = &intervalDeadline;

        pollfd p{object.fd, POLLIN, 0};
        const int r = poll(&p, 1, PollSlice(now, deadline));
        if (r < 0 && errno != EINTR)
            return Fail(ErrorFromErrno(errno));
        // Only error flags without POLLIN fail here; a poll that timed out or was interrupted goes
        // round to the checks and the next read.
        if (r > 0 && (p.revents & POLLIN) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return Fail(ERROR_DEVICE_NOT_CONNECTED);
        // With POLLIN (hang-up or not) the next read tells what happened.
    }
}

// Writes from buffer + done, so done must come in as 0. Writes have only a total time-out; with
// both values 0 it waits until every byte is out, a failure, a stop or a close.
BOOL WriteDevice(Object& object, const BYTE* buffer, DWORD toWrite, DWORD& done) {
    const COMMTIMEOUTS t = object.timeouts;
    const bool hasTotal = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
    const std::uint64_t totalMs =
        std::uint64_t{t.WriteTotalTimeoutMultiplier} * toWrite + t.WriteTotalTimeoutConstant;
    const auto deadline =
        Clock::now() + Millis(static_cast<Millis::rep>(std::min<std::uint64_t>(totalMs, INT_MAX)));

    while (done < toWrite) {
        vestrel::ThrowIfStopRequested();
        if (object.closed)
            return Fail(ERROR_OPERATION_ABORTED);

        // A write that returns 0 is neither progress nor an error here and falls through to the
        // wait.
        const ssize_t n = write(object.fd, buffer + done, toWrite - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(DeviceError(errno));

        const auto now = Clock::now();
        // Checked only after a write made no progress, so a deadline that passes while bytes still
        // go out does not cut the write short.
        if (hasTotal && now >= deadline)
            return TRUE; // a write that timed out reports what went out, and success
        pollfd p{object.fd, POLLOUT, 0};
        const int r = poll(&p, 1, PollSlice(now, hasTotal ? &deadline : nullptr));
        if (r < 0 && errno != EINTR)
            return Fail(ErrorFromErrno(errno));
        if (r > 0 && (p.revents & POLLOUT) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return Fail(ERROR_DEVICE_NOT_CONNECTED);
    }
    return TRUE;
}

} // namespace

// The count is zeroed first, so a call refused by Enter still reports 0 bytes; the third argument
// is true only without overlapped I/O and with a buffer, unless no bytes are asked for.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, void* overlapped) {
    if (read != nullptr)
        *read = 0;
    const auto object =
        Enter(h, Needs::AnyHandle, overlapped == nullptr && (buffer != nullptr || toRead == 0));
    if (!object)
        return FALSE;
    auto* bytes = static_cast<BYTE*>(buffer);
    DWORD got = 0;
    BOOL ok = TRUE;
    if (object->isTty) {
        ok = ReadDevice(*object, bytes, toRead, got);
    } else {
        // Plain files loop until the count, end of file or an error; end of file gives TRUE with
        // got below toRead.
        while (got < toRead) {
            const ssize_t n = ::read(object->fd, bytes + got, toRead - got);
            if (n > 0) {
                got += static_cast<DWORD>(n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                ok = Fail(ErrorFromErrno(errno));
                break;
            }
        }
    }
    // The count is stored even on failure, so the caller sees the bytes moved before the error.
    if (read != nullptr)
        *read = got;
    return ok;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, void* overlapped) {
    if (written != nullptr)
        *written = 0;
    const auto object =
        Enter(h, Needs::AnyHandle, overlapped == nullptr && (buffer != nullptr || toWrite == 0));
    if (!object)
        return FALSE;
    const auto* bytes = static_cast<const BYTE*>(buffer);
    DWORD done = 0;
    BOOL ok = TRUE;
    if (object->isTty) {
        ok = WriteDevice(*object, bytes, toWrite, done);
    } else {
        while (done < toWrite) {
            const ssize_t n = write(object->fd, bytes + done, toWrite - done);
            if (n > 0) {
                done += static_cast<DWORD>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // A write returning 0 sets no errno, so ERROR_GEN_FAILURE stands in for it rather
                // than the loop retrying.
                ok = Fail(n < 0 ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE);
                break;
            }
        }
    }
    if (written != nullptr)
        *written = done;
    return ok;
}
