// Following the handset on the USB bus is a Linux matter: Windows keeps the device's name
// (\\.\wceusbsh001) across its reboot, so nothing is ever noted and the name given is opened.
#include "platform/DeviceFollower.h"
#include "platform/OsApi.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <vector>

struct CDeviceFollower::Impl {};

CDeviceFollower::CDeviceFollower() = default;

CDeviceFollower::CDeviceFollower(std::string /*sysfsRoot*/, std::string /*devRoot*/) {}

CDeviceFollower::~CDeviceFollower() = default;

void CDeviceFollower::NoteOpened(const std::wstring& /*deviceName*/) {}

namespace {

// The claims this copy holds: a named mutex per device, kept open until the process ends (the
// system then drops it, however the copy ended). Device names are case-blind; a mutex name may
// hold no backslash past its namespace.
std::vector<std::wstring>& HeldClaims() {
    static std::vector<std::wstring> held;
    return held;
}

std::wstring ClaimName(const std::wstring& deviceName) {
    std::wstring name = L"Local\\Vestrel device ";
    for (wchar_t c : deviceName)
        name += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
    return name;
}

} // namespace

bool CDeviceFollower::MayOpen(const std::wstring& deviceName) {
    // The page's thread and the worker may both open; a flag, as the thread library here has no
    // mutex of its own.
    static std::atomic_flag busy = ATOMIC_FLAG_INIT;
    while (busy.test_and_set(std::memory_order_acquire))
        Sleep(0);
    struct Release {
        ~Release() { busy.clear(std::memory_order_release); }
    } release;
    const std::wstring name = ClaimName(deviceName);
    auto& held = HeldClaims();
    if (std::find(held.begin(), held.end(), name) != held.end())
        return true;
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return true; // no claim to be had: the open's own sharing rules still apply
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    held.push_back(name);
    return true;
}

bool CDeviceFollower::Noted() const {
    return false;
}

bool CDeviceFollower::NotedDeviceGone() const {
    return false;
}

std::wstring CDeviceFollower::DeviceOnNotedPort(const std::wstring& deviceName) {
    return deviceName;
}

std::string CDeviceFollower::FoundNote() const {
    return {};
}

std::string CDeviceFollower::NotedPlaceNote() const {
    return {};
}

std::string CDeviceFollower::OpenNote() const {
    return {};
}

long CDeviceFollower::CookedInputAtRecentOpens() const {
    return 0;
}

std::string DeviceNodeName(const std::wstring& deviceName) {
    return WideToUtf8(deviceName);
}
