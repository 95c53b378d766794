// Device names and paths: which tty a \\.\NAME is, and wide file names as the system's bytes.
#include "platform/posix/os/CompatInternal.h"

#include "platform/Utf8.h"
#include "platform/posix/os/DeviceHolders.h"

#include <algorithm>
#include <cstdlib>

namespace vestrel::compat {

// Paths keep bytes that are not UTF-8 (Utf8Errors::KeepBytes), unlike texts for people, which
// show U+FFFD for them: a directory named in another encoding must still open when the program
// builds a path from what GetCurrentDirectoryW reported.
std::string ResolvePath(const std::wstring& name, bool& isDevice) {
    static const std::wstring kDevicePrefix = L"\\\\.\\";
    isDevice = name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0;
    std::wstring rest = isDevice ? name.substr(kDevicePrefix.size()) : name;
    std::replace(rest.begin(), rest.end(), L'\\', L'/');
    if (!isDevice)
        return WideToUtf8(rest, Utf8Errors::KeepBytes);
    std::string variable = "VESTREL_DEVICE_";
    for (wchar_t w : rest) {
        if (w >= L'a' && w <= L'z')
            variable.push_back(static_cast<char>(w - L'a' + 'A'));
        else if ((w >= L'A' && w <= L'Z') || (w >= L'0' && w <= L'9'))
            variable.push_back(static_cast<char>(w));
        else
            variable.push_back('_');
    }
    if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0')
        return mapped;
    return "/dev/" + WideToUtf8(rest, Utf8Errors::KeepBytes);
}

std::wstring PathFromNative(const std::string& bytes) {
    return Utf8ToWide(bytes, Utf8Errors::KeepBytes);
}

} // namespace vestrel::compat

std::string vestrel::DevicePathFor(const std::wstring& deviceName) {
    bool isDevice = false;
    return compat::ResolvePath(deviceName, isDevice);
}
