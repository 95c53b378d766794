// The stop request of the calling thread: set up by the thread entry of AfxBeginThread (Thread.cpp),
// read by every call that can block on a worker (Sleep, device reads and writes, the waits of the
// user-interface hand-over).
#include "platform/posix/os/StopToken.h"

namespace {
// The flag ForceStop sets for the calling thread; nullptr on threads not started by
// AfxBeginThread, which are never asked to stop.
thread_local const std::atomic<bool>* t_stopFlag = nullptr;
} // namespace

void vestrel::WatchStopFlag(const std::atomic<bool>* flag) noexcept {
    t_stopFlag = flag;
}

bool vestrel::StopRequested() noexcept {
    return t_stopFlag != nullptr && t_stopFlag->load(std::memory_order_acquire);
}

void vestrel::ThrowIfStopRequested() {
    if (StopRequested())
        throw ThreadStopRequested{};
}
