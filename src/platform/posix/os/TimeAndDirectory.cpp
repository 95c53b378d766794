// Sleep, which a worker asked to stop leaves early, and the current directory.
#include "platform/posix/os/CompatInternal.h"

#include "platform/posix/os/StopToken.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <thread>
#include <unistd.h>

using vestrel::compat::Clock;
using vestrel::compat::Millis;

void Sleep(DWORD milliseconds) {
    // In slices, so a worker asked to stop leaves a long pause within one slice.
    vestrel::ThrowIfStopRequested();
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    const bool forever = milliseconds == MAXDWORD; // INFINITE
    const auto deadline = Clock::now() + Millis(milliseconds);
    for (;;) {
        const auto now = Clock::now();
        if (!forever && now >= deadline)
            return;
        auto slice = std::chrono::duration_cast<Clock::duration>(vestrel::kStopCheckInterval);
        if (!forever)
            slice = std::min(slice, std::chrono::duration_cast<Clock::duration>(deadline - now));
        std::this_thread::sleep_for(slice);
        vestrel::ThrowIfStopRequested();
    }
}

DWORD GetCurrentDirectoryW(DWORD capacity, LPWSTR buffer) {
    std::string cwd(256, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            SetLastError(vestrel::compat::ErrorFromErrno(errno));
            return 0;
        }
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    const std::wstring wide = vestrel::compat::PathFromNative(cwd);
    const auto length = static_cast<DWORD>(wide.size());
    // Too small: the size needed, terminator included, and the buffer untouched.
    if (buffer == nullptr || capacity <= length)
        return length + 1;
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[length] = L'\0';
    return length;
}
