// Device names and paths: which tty a \\.\NAME is, and wide file names as the system's bytes.
#include "platform/posix/os/CompatInternal.h"

#include "platform/Utf8.h"
#include "platform/posix/os/DeviceHolders.h"

#include <algorithm>

namespace vestrel::compat {

namespace {

// A backslash that is part of a name, not a separator: the paths the program builds join their
// parts with '\\', so a name the system hands out carries its own backslashes as this lone
// surrogate (next to those Utf8Errors::KeepBytes uses for bytes that are not UTF-8), and it turns
// back into the byte.
constexpr wchar_t kNameBackslash = static_cast<wchar_t>(0xDC5C);

std::string NativeBytes(std::wstring path) {
    std::replace(path.begin(), path.end(), kNameBackslash, L'\\');
    return WideToUtf8(path, Utf8Errors::KeepBytes);
}

} // namespace

// Paths keep bytes that are not UTF-8 (Utf8Errors::KeepBytes), unlike texts for people, which
// show U+FFFD for them: a directory named in another encoding, or with a backslash in its name,
// must still open when the program builds a path from what GetCurrentDirectoryW reported.
std::string ResolvePath(const std::wstring& name, bool& isDevice) {
    static const std::wstring kDevicePrefix = L"\\\\.\\";
    isDevice = name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0;
    std::wstring rest = isDevice ? name.substr(kDevicePrefix.size()) : name;
    // A device name never starts with a '/': one that does carries a tty path given explicitly
    // (DeviceNameForTtyPath), taken byte for byte after that '/'.
    if (isDevice && !rest.empty() && rest.front() == L'/')
        return NativeBytes(rest.substr(1));
    std::replace(rest.begin(), rest.end(), L'\\', L'/');
    if (!isDevice)
        return NativeBytes(rest);
    return "/dev/" + NativeBytes(rest);
}

std::wstring PathFromNative(const std::string& bytes) {
    std::wstring wide = Utf8ToWide(bytes, Utf8Errors::KeepBytes);
    std::replace(wide.begin(), wide.end(), L'\\', kNameBackslash);
    return wide;
}

} // namespace vestrel::compat

std::wstring vestrel::DeviceNameForTtyPath(const std::string& path) {
    return L"\\\\.\\/" + compat::PathFromNative(path);
}

std::string vestrel::DevicePathFor(const std::wstring& deviceName) {
    bool isDevice = false;
    return compat::ResolvePath(deviceName, isDevice);
}
