// A file written from the start, one whole piece per call and straight to the system: nothing is
// buffered in the program, so nothing is lost or left to flush when it ends, and no lock of the
// C run-time is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile() { Close(); }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Creates the file, or empties it. False with the system's reason in `why` (in English).
    bool Create(const std::wstring& path, std::string& why);
    // False when the system took less than all of it; the first such failure is kept.
    bool Write(const void* data, std::size_t count);
    // Why the first failed write failed, in the system's words; empty while none has.
    const std::string& WriteFailure() const { return m_writeFailure; }
    void Close();
    bool IsOpen() const { return m_handle != kNone; }
    // The system's handle (a descriptor on Linux), for a last line written from a signal handler.
    std::intptr_t Handle() const { return m_handle; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
    std::string m_writeFailure;
};
