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
    case RunOutcome::Interrupted:
        return "interrupted";
    case RunOutcome::HungUp:
        return "hung-up";
    case RunOutcome::Terminated:
        return "terminated";
    }
    return "unknown";
}

RunOutcome OutcomeOfFailedDeviceOpen(DWORD error) {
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
    return error == ERROR_DEVICE_NOT_CONNECTED ? RunOutcome::ConnectionLost : RunOutcome::NoDevice;
}
