// Following the handset on the USB bus is a Linux matter: Windows keeps the device's name
// (\\.\wceusbsh001) across its reboot.
#include "platform/OsApi.h"
#include "platform/Utf8.h"

void NoteDeviceUsbPlace(const std::wstring& /*deviceName*/) {}

bool DeviceUsbPlaceNoted() {
    return false;
}

bool NotedUsbDeviceGone() {
    return false;
}

std::wstring DeviceOnNotedUsbPort(const std::wstring& deviceName) {
    return deviceName;
}

std::string LastDeviceOpenNote() {
    return {};
}

std::string DeviceNodeName(const std::wstring& deviceName) {
    return WideToUtf8(deviceName);
}
