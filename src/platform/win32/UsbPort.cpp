// Following the handset on the USB bus is a Linux matter: Windows keeps the device's name
// (\\.\wceusbsh001) across its reboot, so nothing is ever noted and the name given is opened.
#include "platform/DeviceFollower.h"
#include "platform/OsApi.h"
#include "platform/Utf8.h"

struct CDeviceFollower::Impl {};

CDeviceFollower::CDeviceFollower() = default;

CDeviceFollower::CDeviceFollower(std::string /*sysfsRoot*/, std::string /*devRoot*/) {}

CDeviceFollower::~CDeviceFollower() = default;

void CDeviceFollower::NoteOpened(const std::wstring& /*deviceName*/) {}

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
