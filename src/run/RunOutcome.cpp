/*
 * Turns run outcomes and phases into the words the program reports, and works out the technician's
 * next step after a run. Outcomes that say nothing about where the handset was left get a fixed
 * sentence. Failures that may have stopped the sequence partway go through AfterStopIn, which
 * picks its sentence by comparing phases in RunPhase's declared order. The flag in each returned
 * NextStep says whether the way on is a --flash-image-only run. The last two functions map the
 * error codes from opening and configuring the device to outcomes.
 */
#include "run/RunOutcome.h"

const char* RunOutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Success:
        return "success";
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::UsageError:
        return "usage-error";
    case RunOutcome::NoConsent:
        return "no-consent";
    case RunOutcome::BadImageSet:
        return "bad-image-set";
    case RunOutcome::NoDevice:
        return "no-device";
    case RunOutcome::DeviceBusy:
        return "device-busy";
    case RunOutcome::AccessDenied:
        return "access-denied";
    case RunOutcome::RefusedByHandset:
        return "refused-by-handset";
    case RunOutcome::ConnectionLost:
        return "connection-lost";
    case RunOutcome::HandsetSilent:
        return "handset-silent";
    case RunOutcome::OtherFailure:
        return "other-failure";
    case RunOutcome::AwaitsFlashImage:
        return "awaits-flash-image";
    case RunOutcome::ProgrammerRunning:
        return "programmer-running";
    case RunOutcome::Interrupted:
        return "interrupted";
    case RunOutcome::HungUp:
        return "hung-up";
    case RunOutcome::Terminated:
        return "terminated";
    }
    // Reached only by a value cast into the enum that is not one of its named outcomes.
    return "unknown";
}

const char* RunPhaseName(RunPhase phase) {
    switch (phase) {
    case RunPhase::None:
        return "before anything was sent";
    case RunPhase::ProgrammerUpload:
        return "programmer upload";
    case RunPhase::Hello:
        return "hello";
    case RunPhase::Read:
        return "read";
    case RunPhase::Security:
        return "security";
    case RunPhase::PartitionTable:
        return "partition table";
    case RunPhase::OemSbl:
        return "OEM second boot loader";
    case RunPhase::Amss:
        return "AMSS";
    case RunPhase::AppsBoot:
        return "application boot loader";
    case RunPhase::Reboot:
        return "reboot";
    case RunPhase::HandsetReturn:
        return "wait for the rebooted handset";
    case RunPhase::FlashImage:
        return "flash image";
    }
    return "unknown";
}

namespace {

// The leading space lets it follow "run again" or "send FLASH.bin alone" directly.
constexpr const char* kFlashImageOnlyAgain = " with --flash-image-only (same image directory and device)";

// Where a run that stopped in `phase` left the handset, and so how to go on.
NextStep AfterStopIn(RunPhase phase, bool flashImageOnly, const char* firstCheck) {
    // `firstCheck` ends in ", " or "then ", or is empty, and goes in front of the action that each
    // sentence asks for.
    const std::string check = firstCheck;
    // Nothing reached the handset, so the same kind of run can simply be repeated, and the run's
    // own flashImageOnly passes through to the flag.
    if (phase == RunPhase::None)
        return {"nothing was sent to the handset: " + check + "run again" +
                    (flashImageOnly ? kFlashImageOnlyAgain : ""),
                flashImageOnly};
    if (phase == RunPhase::ProgrammerUpload)
        return {check + "reset the handset into its USB download mode with its keys and run again", false};
    // This relies on the enum order: Hello through Reboot fall here. ConnectionLost in Amss gives
    // "the flash programmer may still be running, and a new run would find it so: check the cable,
    // reset the handset…" with the flag false.
    if (phase < RunPhase::HandsetReturn)
        return {"the flash programmer may still be running, and a new run would find it so: " + check +
                    "reset the handset into its USB download mode with its keys and run again",
                false};
    // HandsetReturn and FlashImage land here, and so does any phase beyond them; only here is the
    // flag true.
    return {"the handset has restarted and waits for its flash image: " + check +
                "once it announces itself again, send FLASH.bin alone" + kFlashImageOnlyAgain,
            true};
}

} // namespace

NextStep RunNextStep(RunOutcome outcome, RunPhase phase, bool flashImageOnly) {
    // Built once for the outcomes that simply repeat the run: BadImageSet with nothing sent,
    // NoDevice, DeviceBusy and AccessDenied.
    const std::string again = std::string("run again") + (flashImageOnly ? kFlashImageOnlyAgain : "");
    switch (outcome) {
    case RunOutcome::Success:
        return {};
    case RunOutcome::UsageError:
        return {"correct the command line (--help lists the options) and run again", false};
    case RunOutcome::NoConsent:
        return {"run it in a terminal to read the caution and agree, or give --unattended to agree on the "
                "command line",
                false};
    case RunOutcome::BadImageSet:
        // This is tested before the general phase test, so a FLASH.bin that fails in the last
        // phase asks for the file to be made readable instead of getting AfterStopIn's sentence
        // about the restarted handset.
        if (phase == RunPhase::FlashImage)
            return {"make FLASH.bin readable in the image directory, then send it alone" +
                        std::string(kFlashImageOnlyAgain),
                    true};
        // A file that changed under a run that had begun: the handset is wherever that phase left it.
        if (phase != RunPhase::None)
            return AfterStopIn(phase, flashImageOnly, "put back the image set as it was checked, then ");
        return {"put a complete image set into the image directory (the lines above say what is wrong; "
                "nothing was sent to the handset) and " +
                    again,
                flashImageOnly};
    case RunOutcome::NoDevice:
        return {"plug the handset in, check the cable and name its serial device with --device (--identify "
                "lists the USB serial devices), then " +
                    again,
                flashImageOnly};
    case RunOutcome::DeviceBusy:
        // A copy that holds the handset may be in the middle of its sequence (waiting for the
        // handset's return after its reboot): stopping it would leave that handset half flashed.
        return {"close the program that holds the handset's device (named above; if that is another copy "
                "of vestrel, let that copy finish), then " +
                    again,
                flashImageOnly};
    case RunOutcome::AccessDenied:
        return {"give your user access to the handset's device (the udev rule or the dialout group, see the "
                "README), then " +
                    again,
                flashImageOnly};
    case RunOutcome::AwaitsFlashImage:
        return {"the handset waits for its flash image: send FLASH.bin alone" +
                    std::string(kFlashImageOnlyAgain),
                true};
    case RunOutcome::ProgrammerRunning:
        return {"the flash programmer of an earlier flash still runs and takes no new upload: reset the "
                "handset into its USB download mode with its keys, then run again (or, without a "
                "reset, run again with --skip-programmer to start at the hello packet)",
                false};
    // These two add a check of the cable (and for silence, the power) in front of the phase's
    // sentence.
    case RunOutcome::ConnectionLost:
        return AfterStopIn(phase, flashImageOnly, "check the cable, ");
    case RunOutcome::HandsetSilent:
        return AfterStopIn(phase, flashImageOnly, "check the cable and that the handset is switched on, ");
    case RunOutcome::RefusedByHandset:
    case RunOutcome::OtherFailure:
    case RunOutcome::Cancelled:
    case RunOutcome::Interrupted:
    case RunOutcome::Terminated:
    case RunOutcome::HungUp:
        return AfterStopIn(phase, flashImageOnly, "");
    }
    // Reached only by an outcome value that the switch does not name.
    return AfterStopIn(phase, flashImageOnly, "");
}

RunOutcome OutcomeOfFailedDeviceOpen(DWORD error) {
    // WhyDeviceOpenFailed sorts the error code, and Other falls through to OtherFailure.
    switch (WhyDeviceOpenFailed(error)) {
    case DeviceOpenFailure::Missing:
        return RunOutcome::NoDevice;
    case DeviceOpenFailure::Busy:
        return RunOutcome::DeviceBusy;
    case DeviceOpenFailure::Denied:
        return RunOutcome::AccessDenied;
    case DeviceOpenFailure::Other:
        break;
    }
    return RunOutcome::OtherFailure;
}

RunOutcome OutcomeOfFailedConfigure(DWORD error) {
    // Only ERROR_DEVICE_NOT_CONNECTED means the connection was lost. Every other code, zero
    // included, gives NoDevice.
    return error == ERROR_DEVICE_NOT_CONNECTED ? RunOutcome::ConnectionLost : RunOutcome::NoDevice;
}
