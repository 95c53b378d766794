#include "protocol/PhaseHost.h"

std::wstring CPhaseHost::ImagePath(const wchar_t* fileName) const {
    std::wstring path(m_imageDir);
    path += L'\\';
    path += fileName;
    return path;
}
