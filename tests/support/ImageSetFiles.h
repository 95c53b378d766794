// A small image set that passes the check on Next, for tests that press Next or run phases.
#pragma once

#include <filesystem>
#include <string>

// The nine files, each small and not empty; the programmer file has CR LF lines of 16-byte
// records (two write packets' worth).
void WriteSmallImageSet(const std::filesystem::path& dir);

// The programmer file's text for `records` data records of 16 bytes with this line end.
std::string ProgrammerHexText(int records, const char* lineEnd = "\r\n");

// Makes `dir` the current directory for the life of the object.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& dir);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};
