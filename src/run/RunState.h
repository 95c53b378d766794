// The worker's own account of a run, for whoever watches it besides the page (the front ends, a
// log): whether a run is going on, whether the last one acknowledged every byte, and the wait
// it is in (a fixed pause, the rebooted handset coming back) with its length and start.
// Plain atomics: written on the worker thread, read anywhere.
#pragma once

#include "platform/OsApi.h"

enum class RunWait : int {
    None = 0,
    AfterProgrammer, // the pause after the programmer upload
    AfterReboot,     // the pause after the reboot packet
    HandsetReturn,   // the rebooted handset coming back
    BeforeFlash,     // the pause before the flash image
};

// An English line for a wait ("waiting for the handset to come back").
const wchar_t* RunWaitText(RunWait wait);

// Told about the run as it goes; set once before the worker starts, on the worker thread only.
class CRunObserver {
public:
    virtual ~CRunObserver() = default;
    virtual void OnWaitBegins(RunWait wait, DWORD totalMs) = 0;
    virtual void OnWaitEnds(RunWait wait) = 0;
    virtual void OnRunEnds(bool complete) = 0;
};
void SetRunObserver(CRunObserver* observer);

// The sequence reports through these.
void NoteRunStarted();
void NoteRunEnded(bool complete);
void NoteWaitBegins(RunWait wait, DWORD totalMs);
void NoteWaitEnds();
// The handset acknowledged the last byte of the last image: whatever happens afterwards (the
// user closing the final box with Ctrl+C), the handset is flashed.
void NoteEveryByteAcknowledged();

// Marks a run as going on for its lifetime; a worker stopped by the user (its calls end by
// throwing) still ends the run.
class CRunScope {
public:
    CRunScope() { NoteRunStarted(); }
    ~CRunScope() {
        if (!m_ended)
            NoteRunEnded(false);
    }
    CRunScope(const CRunScope&) = delete;
    CRunScope& operator=(const CRunScope&) = delete;
    void End(bool complete) {
        m_ended = true;
        NoteRunEnded(complete);
    }

private:
    bool m_ended = false;
};

bool RunInProgress();
// The handset acknowledged every byte of the last run.
bool RunCompleted();

struct WaitState {
    RunWait wait;
    DWORD totalMs;
    DWORD elapsedMs;
};
WaitState CurrentWait();

// Forgets everything (tests).
void ResetRunState();
