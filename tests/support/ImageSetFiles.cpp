/*
 * Writes a small set of image files into a directory for tests, and switches the current directory
 * for a scope. WriteSmallImageSet fills each binary file with a Pattern of a given size and the
 * programmer file with ProgrammerHexText. ScopedCurrentDirectory restores the earlier directory
 * when it is destroyed.
 */
#include "support/ImageSetFiles.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Byte i is seed + 7*i wrapped to eight bits, so seed 3 gives 3, 10, 17, and so on: each file has
// its own content and none is all zeros.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

} // namespace

std::string ProgrammerHexText(int records, const char* lineEnd) {
    std::string text = std::string(":020000040000FA") + lineEnd;
    // Record r carries the bytes r*16 to r*16+15, so r = 2 writes ":10002000", then 202122 through
    // 2F and a checksum field of 00.
    for (int r = 0; r < records; ++r) {
        char line[64];
        // The address does not matter to the reader; the checksum is not verified.
        std::snprintf(line, sizeof line, ":10%04X00", (r * 16) & 0xFFFF);
        text += line;
        for (int b = 0; b < 16; ++b) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", (r * 16 + b) & 0xFF);
            text += digits;
        }
        text += std::string("00") + lineEnd;
    }
    return text + ":00000001FF" + lineEnd;
}

void WriteSmallImageSet(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    Write(dir / "NPRG7200.hex", ProgrammerHexText(80));
    Write(dir / "partition.mbn", Pattern(64, 1));
    Write(dir / "oemsblhd.mbn", Pattern(40, 2));
    Write(dir / "oemsbl.mbn", Pattern(2 * 1024 + 3, 3));
    Write(dir / "amsshd.mbn", Pattern(40, 4));
    Write(dir / "amss.mbn", Pattern(1024, 5));
    Write(dir / "appsbootHD.mbn", Pattern(40, 6));
    Write(dir / "appsboot.mbn", Pattern(300, 7));
    Write(dir / "FLASH.bin", Pattern(1516 + 9, 8));
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::filesystem::path& dir)
    : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    std::error_code ec;
    // The error_code overload keeps a failure from throwing out of the destructor.
    std::filesystem::current_path(m_previous, ec);
}
