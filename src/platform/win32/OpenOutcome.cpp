// The run outcome of a failed open of the handset's device, from the system's error code.
#include "engine/RunOutcome.h"
#include "platform/OsApi.h"

RunOutcome OutcomeOfFailedDeviceOpen(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return RunOutcome::NoDevice;
    case ERROR_ACCESS_DENIED: // how Windows refuses a port that another program has open
    case ERROR_SHARING_VIOLATION:
        return RunOutcome::DeviceBusy;
    default:
        return RunOutcome::OtherFailure;
    }
}
