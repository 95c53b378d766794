// The words of the worker's own account of a run (kept in run/RunContext.h), for whoever watches
// it besides the page (the front ends, a log): the wait it is in (a fixed pause, the rebooted
// handset coming back) with its length and start.
#pragma once

#include "platform/OsApi.h"

#include <string>
#include <string_view>

enum class RunWait : int {
    None = 0,
    AfterProgrammer, // the pause after the programmer upload
    AfterReboot,     // the pause after the reboot packet
    HandsetReturn,   // the rebooted handset coming back
    BeforeFlash,     // the pause before the flash image
};

// An English line for a wait ("waiting for the handset to come back").
const wchar_t* RunWaitText(RunWait wait);

// Told about the run as it goes (CRunContext::SetRunObserver); set once before the worker
// starts, called on the worker thread only.
class CRunObserver {
public:
    virtual ~CRunObserver() = default;
    virtual void OnWaitBegins(RunWait wait, DWORD totalMs) = 0;
    virtual void OnWaitEnds(RunWait wait) = 0;
    virtual void OnRunEnds(bool complete) = 0;
    // A line for the run's log (UTF-8, no line break of its own). Called on any thread, the
    // worker's included, so an observer must neither block nor take a lock the user-interface
    // thread may hold.
    virtual void OnLogLine(std::string_view /*text*/) {}
    // The SHA-256 (lower-case hex) of image file `name` as found at the start of the run, when
    // the observer works such hashes out; it may wait for one still being worked out, a bounded
    // time. Called on the worker.
    virtual bool ImageFileDigest(const wchar_t* /*name*/, std::string& /*hexDigest*/) { return false; }
};
struct WaitState {
    RunWait wait;
    DWORD totalMs;
    DWORD elapsedMs;
};
