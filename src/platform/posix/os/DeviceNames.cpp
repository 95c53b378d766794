// Device names and paths: which tty a \\.\NAME is, and wide file names as the system's bytes.
#include "platform/posix/os/CompatInternal.h"

#include "platform/Utf8.h"
#include "platform/posix/os/DeviceHolders.h"

#include <algorithm>

namespace vestrel::compat {

// Paths keep bytes that are not UTF-8 (Utf8Errors::KeepBytes), unlike texts for people, which
// show U+FFFD for them: a directory named in another encoding must still open when the program
// builds a path from what GetCurrentDirectoryW reported.
std::string ResolvePath(const std::wstring& name, bool& isDevice) {
    static const std::wstring kDevicePrefix = L"\\\\.\\";
    isDevice = name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0;
    std::wstring rest = isDevice ? name.substr(kDevicePrefix.size()) : name;
    // A device name never starts with a '/': one that does carries a tty path given explicitly
    // (DeviceNameForTtyPath), taken byte for byte after that '/'.
    if (isDevice && !rest.empty() && rest.front() == L'/')
        return WideToUtf8(rest.substr(1), Utf8Errors::KeepBytes);
    std::replace(rest.begin(), rest.end(), L'\\', L'/');
    if (!isDevice)
        return WideToUtf8(rest, Utf8Errors::KeepBytes);
    return "/dev/" + WideToUtf8(rest, Utf8Errors::KeepBytes);
}

std::wstring PathFromNative(const std::string& bytes) {
    return Utf8ToWide(bytes, Utf8Errors::KeepBytes);
}

} // namespace vestrel::compat

std::wstring vestrel::DeviceNameForTtyPath(const std::string& path) {
    return L"\\\\.\\/" + compat::PathFromNative(path);
}

std::string vestrel::DevicePathFor(const std::wstring& deviceName) {
    bool isDevice = false;
    return compat::ResolvePath(deviceName, isDevice);
}
