/*
 * Writes a file through a posix descriptor kept in m_handle. Create truncates or creates the file,
 * Write loops until every byte is out, and Close closes the descriptor and resets m_handle to
 * kNone. The text of the first write failure stays in m_writeFailure until the next Create.
 */
#include "platform/OutputFile.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool COutputFile::Create(const std::wstring& path, std::string& why) {
    // Create on an open object drops its old descriptor first, so a failed Create leaves the
    // object closed.
    Close();
    m_writeFailure.clear();
    // A path is bytes here: taken back exactly as the system or the user gave them.
    const std::string native = WideToUtf8(path, Utf8Errors::KeepBytes);
    int fd = -1;
    do {
        fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    m_handle = fd;
    return true;
}

bool COutputFile::Write(const void* data, std::size_t count) {
    if (!IsOpen())
        return false;
    const auto* bytes = static_cast<const char*>(data);
    // write may take only part of the data: with 10 bytes, a return of 4 moves bytes on by 4 and
    // the loop sends the other 6.
    while (count != 0) {
        const ssize_t written = write(static_cast<int>(m_handle), bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Only the first failure is kept, so later writes cannot overwrite its reason.
            if (m_writeFailure.empty())
                m_writeFailure = written < 0 ? std::strerror(errno) : "the system took none of it";
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void COutputFile::Close() {
    if (IsOpen())
        close(static_cast<int>(m_handle));
    m_handle = kNone;
}
