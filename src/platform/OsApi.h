// The operating-system calls the link and the kITL transfer are written against.
//
// On Windows this is the real Win32 API. On Linux, posix/Win32Compat.h provides the same
// handful of calls over termios, poll and open(2), with the semantics the port needs (see that
// header for the device-name mapping and the time-out model). Code outside platform/ includes
// this header, never an OS header itself.
#pragma once

#ifdef _WIN32
#include <windows.h>
#ifndef IOCTL_SERIAL_SET_DTR
// The serial driver's "raise DTR" control code; the driver-kit header that defines it does not
// compile in an application.
inline constexpr DWORD IOCTL_SERIAL_SET_DTR = 0x001B0024;
#endif
#else
#include "platform/posix/os/Win32Compat.h"
#endif

// Why an open of the handset's device failed, from the error code the open left and whatever
// else the system found out (a busy device and a forbidden one share one error code).
enum class DeviceOpenFailure { Missing, Busy, Denied, Other };
DeviceOpenFailure WhyDeviceOpenFailed(DWORD error);

#include <string>

// The device's name as a technician knows it: the node it leads to on Linux (/dev/ttyACM0), the
// name itself on Windows (\\.\wceusbsh001).
std::string DeviceNodeName(const std::wstring& deviceName);
// What the system said underneath `error`, when the call that failed last on this thread left
// exactly that error and kept the system's own word for it (an errno on Linux); 0 otherwise, and
// always on Windows, whose error codes are the system's own.
int SystemErrorBehind(DWORD error);
// Such a word in the system's own terms, "EIO: Input/output error"; empty on Windows.
std::string SystemErrorText(int systemError);

// Which file a path names and what it held when looked at: the same volume, file number, size
// and last write time later mean the same file, unchanged.
struct FileIdentity {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    unsigned long long size = 0;
    long long writeTime = 0; // in the system's own units
    bool operator==(const FileIdentity&) const = default;
};
// False when `path` names no regular file (missing, a directory, a FIFO, a device).
bool ReadFileIdentity(const wchar_t* path, FileIdentity& identity);
