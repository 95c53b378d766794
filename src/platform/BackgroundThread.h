// A thread of the program's own for work beside the wizard (the log writer, hashing the image
// files). Unlike the worker it is never stopped by force and its calls never end by throwing, so
// whoever starts one also ends it: by telling it to finish, then Join.
#pragma once

#include "platform/OsApi.h"

class CBackgroundThread {
public:
    using Proc = void (*)(void* argument);

    CBackgroundThread() = default;
    // A thread still running is let go (it must not use the object any more).
    ~CBackgroundThread();
    CBackgroundThread(const CBackgroundThread&) = delete;
    CBackgroundThread& operator=(const CBackgroundThread&) = delete;

    // False when the system refused a thread.
    bool Start(Proc proc, void* argument);
    // Waits up to `milliseconds` (INFINITE: for ever) for the thread to end; true once it has, or
    // when none was started.
    bool Join(DWORD milliseconds);

    struct Impl;

private:
    Impl* m_impl = nullptr;
};
