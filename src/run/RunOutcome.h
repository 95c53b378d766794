// What ended a run, in words a script can act on. Each value is also the exit status of the
// Linux program. The place that finds a failure notes its kind right where it reports it, in the
// run's context (run/RunContext.h); the first kind noted in a run wins, so a later consequence
// (the reset, a closed port) cannot overwrite the cause.
#pragma once

#include "platform/OsApi.h"

#include <string>

enum class RunOutcome : int {
    Success = 0,          // every byte acknowledged, the wizard finished
    Cancelled = 1,        // the user stopped the run (Cancel, Ctrl-C, a signal)
    UsageError = 2,       // a bad command line
    NoConsent = 3,        // nobody agreed to the caution: no terminal and no --unattended
    BadImageSet = 4,      // an image file missing, unreadable, empty or too large
    NoDevice = 5,         // no device the handset could be on: the name is missing, or not a serial port
    DeviceBusy = 6,       // another program, or another copy, holds the device
    AccessDenied = 7,     // the device exists but may not be opened
    RefusedByHandset = 8, // the handset answered, but not with what the step needs
    ConnectionLost = 9,   // the device went away or stopped taking reads and writes
    HandsetSilent = 10,   // nothing came while an answer was awaited, for the silence limit
    OtherFailure = 11,    // anything else that stopped the run (a file that failed midway)
    // The handset announced itself over kITL when the programmer upload began: an earlier flash
    // got as far as its reboot, and only FLASH.bin is missing (--flash-image-only sends it).
    AwaitsFlashImage = 12,
    // The handset answered the programmer upload in the flash programmer's protocol: the
    // programmer from an earlier flash is still running and takes no upload.
    ProgrammerRunning = 13,
    // Ctrl+C or SIGINT: 128 + the signal's number, as a shell reports a program it interrupted,
    // so a script that runs the program tells the user's interrupt from a Cancel.
    Interrupted = 130,
    // SIGHUP (the terminal or the session went away) and SIGTERM (a service manager, `timeout`):
    // the run stops as Cancel stops it, and the status names the signal the same way.
    HungUp = 129,
    Terminated = 143,
};

// A short English name for logs and JSON: "success", "bad-image-set", "device-busy"...
const char* RunOutcomeName(RunOutcome outcome);

// The step of the flashing sequence a run was in, for the next step after a failure and the
// account at the end of a run. In the order the sequence runs them.
enum class RunPhase : int {
    None = 0, // nothing sent yet
    ProgrammerUpload,
    Hello,
    Read,
    Security,
    PartitionTable,
    OemSbl,
    Amss,
    AppsBoot,
    Reboot,
    HandsetReturn, // the pauses and the wait for the rebooted handset
    FlashImage,
};

// "programmer upload", "partition table", "flash image"...
const char* RunPhaseName(RunPhase phase);

// What the technician does next after a run that ended so.
struct NextStep {
    std::string text;            // one sentence, UTF-8, no line break; empty after a success
    bool flashImageOnly = false; // the way on is a run with --flash-image-only
};

// The next step after a run that ended with `outcome` in `phase`; `flashImageOnly` says the run
// itself was one. Face-neutral: it names switches, not a program.
NextStep RunNextStep(RunOutcome outcome, RunPhase phase, bool flashImageOnly);

// What a failed open of the handset's device means for the run (no device, busy, access
// denied...), from the error code the open left.
RunOutcome OutcomeOfFailedDeviceOpen(DWORD error);

// What a device that opened but refused the line settings or time-outs means for the run: a
// device that went away lost the connection; any other refusal (a name that leads to something
// that is not a serial port, such as /dev/null or a file) means there is no device the handset
// could be on, the same remedy as for a missing one: name the handset's tty.
RunOutcome OutcomeOfFailedConfigure(DWORD error);
