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
    // False when the system took less than all of it.
    bool Write(const void* data, std::size_t count);
    void Close();
    bool IsOpen() const { return m_handle != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
};
