#include "platform/BackgroundThread.h"
#include "platform/Afx.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

#include <atomic>

struct CBackgroundThread::Impl {
    pthread_t thread{};
    bool joined = false;
    Proc proc = nullptr;
    void* argument = nullptr;
    // Set by whichever comes second of the thread's end and a let-go owner: that one frees this.
    std::atomic<bool> oneLeft{false};
};

namespace {

void* Start(void* raw) {
    auto* impl = static_cast<CBackgroundThread::Impl*>(raw);
    impl->proc(impl->argument);
    // The owner let it go while it ran: nobody else frees the block.
    if (impl->oneLeft.exchange(true))
        delete impl;
    return nullptr;
}

} // namespace

CBackgroundThread::~CBackgroundThread() {
    if (m_impl == nullptr)
        return;
    if (!m_impl->joined) {
        // A thread still running keeps its block (it may still read it) and frees it once it ends.
        pthread_detach(m_impl->thread);
        if (!m_impl->oneLeft.exchange(true))
            return;
    }
    delete m_impl;
}

bool CBackgroundThread::Start(Proc proc, void* argument) {
    if (m_impl != nullptr)
        return false;
    m_impl = new Impl{};
    m_impl->proc = proc;
    m_impl->argument = argument;
    if (pthread_create(&m_impl->thread, nullptr, ::Start, m_impl) != 0) {
        delete m_impl;
        m_impl = nullptr;
        return false;
    }
    return true;
}

bool CBackgroundThread::Join(DWORD milliseconds) {
    if (m_impl == nullptr || m_impl->joined)
        return true;
    if (milliseconds == INFINITE) {
        m_impl->joined = pthread_join(m_impl->thread, nullptr) == 0;
        return m_impl->joined;
    }
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    m_impl->joined = pthread_timedjoin_np(m_impl->thread, nullptr, &until) == 0;
    return m_impl->joined;
}
