#include "platform/BackgroundThread.h"

#include <windows.h>

#include <cstdint>
#include <process.h>

struct CBackgroundThread::Impl {
    HANDLE handle = nullptr;
    Proc proc = nullptr;
    void* argument = nullptr;
};

namespace {

unsigned __stdcall Start(void* raw) {
    auto* impl = static_cast<CBackgroundThread::Impl*>(raw);
    impl->proc(impl->argument);
    return 0;
}

} // namespace

CBackgroundThread::~CBackgroundThread() {
    if (m_impl == nullptr)
        return;
    if (m_impl->handle != nullptr) {
        // A thread still running keeps its block: it may still read it.
        const bool ended = WaitForSingleObject(m_impl->handle, 0) == WAIT_OBJECT_0;
        CloseHandle(m_impl->handle);
        if (!ended)
            return;
    }
    delete m_impl;
}

bool CBackgroundThread::Start(Proc proc, void* argument) {
    if (m_impl != nullptr)
        return false;
    m_impl = new Impl{nullptr, proc, argument};
    // Over the C run-time's thread start, so the thread may use the run-time freely.
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, ::Start, m_impl, 0, nullptr);
    if (handle == 0) {
        delete m_impl;
        m_impl = nullptr;
        return false;
    }
    m_impl->handle = reinterpret_cast<HANDLE>(handle);
    return true;
}

bool CBackgroundThread::Join(DWORD milliseconds) {
    if (m_impl == nullptr || m_impl->handle == nullptr)
        return true;
    return WaitForSingleObject(m_impl->handle, milliseconds) == WAIT_OBJECT_0;
}
