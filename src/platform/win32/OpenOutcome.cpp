// Why an open of the handset's device failed, from the system's error code.
#include "platform/OsApi.h"

DeviceOpenFailure WhyDeviceOpenFailed(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return DeviceOpenFailure::Missing;
    case ERROR_ACCESS_DENIED: // how Windows refuses a port that another program has open
    case ERROR_SHARING_VIOLATION:
        return DeviceOpenFailure::Busy;
    default:
        return DeviceOpenFailure::Other;
    }
}

int SystemErrorBehind(DWORD /*error*/) {
    return 0;
}

std::string SystemErrorText(int /*systemError*/) {
    return {};
}
