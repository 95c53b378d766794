/*
 * Writes bytes to a file that Create makes or empties, keeping the handle as an integer in
 * m_handle, with kNone meaning closed. Write keeps going until every byte is taken. Only the first
 * failure's reason is kept in m_writeFailure, and Create clears it.
 */
#include "platform/OutputFile.h"

#include <windows.h>

namespace {

HANDLE H(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// The number only: the import list stays as it is, and the number is what a support engineer
// looks up.
std::string SystemReason(DWORD error) {
    return "error code " + std::to_string(error);
}

} // namespace

bool COutputFile::Create(const std::wstring& path, std::string& why) {
    Close();
    m_writeFailure.clear();
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = SystemReason(GetLastError());
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

bool COutputFile::Write(const void* data, std::size_t count) {
    if (!IsOpen())
        return false;
    const auto* bytes = static_cast<const char*>(data);
    while (count != 0) {
        DWORD written = 0;
        // Pieces are capped so the count fits a DWORD: 0x18000000 bytes go as 0x10000000, then
        // 0x08000000.
        const DWORD piece = count > 0x10000000u ? 0x10000000u : static_cast<DWORD>(count);
        const BOOL wrote = WriteFile(H(m_handle), bytes, piece, &written, nullptr);
        // A success that took no bytes also stops the loop, which would otherwise spin forever.
        if (!wrote || written == 0) {
            if (m_writeFailure.empty())
                m_writeFailure = !wrote ? SystemReason(GetLastError()) : "the system took none of it";
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

void COutputFile::Close() {
    if (IsOpen())
        CloseHandle(H(m_handle));
    m_handle = kNone;
}
