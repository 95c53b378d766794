// How fast the log hashes an image file: SHA-256 over a 256 MiB file read through CFile in the
// pieces the session uses, and over the same bytes in memory (the hash alone). Prints MB/s
// (10^6 bytes a second), the best of three runs; and the portable code the Windows program
// hashes with.
//
//   sha256_bench [MiB]
#include "platform/Afx.h"
#include "platform/Utf8.h"
#include "run/Sha256.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Seconds elapsed since `since` on the steady clock, which never goes back, so each of the three
// timings is a plain difference.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    // With no argument the size is 256 MiB; a non-numeric argument parses as 0 and gives an empty
    // buffer. The shift turns MiB into bytes: 256 << 20 = 268435456.
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const std::size_t size = mib << 20;
    std::vector<unsigned char> data(size);
    // A fixed seed gives a linear congruential sequence, so every run hashes the same bytes. Only
    // the top byte of each state is kept, because the low bits of such a generator repeat with
    // short periods.
    std::uint32_t state = 12345;
    for (auto& b : data) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    const auto path = std::filesystem::temp_directory_path() / "vestrel-sha256-bench.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }

    // Each best starts far above any real timing, so the first run always replaces it and later
    // runs keep the minimum.
    double portableBest = 1e9;
    double memoryBest = 1e9;
    double fileBest = 1e9;
    std::string digest;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        Sha256 inMemory;
        inMemory.Update(data.data(), data.size());
        // The in-memory digest is the reference that the portable hash and the file hash must both
        // match, checked on every run.
        digest = inMemory.HexDigest();
        memoryBest = std::min(memoryBest, Seconds(start));

        start = std::chrono::steady_clock::now();
        PortableSha256 portable;
        portable.Update(data.data(), data.size());
        if (portable.HexDigest() != digest) {
            std::fprintf(stderr, "sha256_bench: the portable hash differs\n");
            return 1;
        }
        portableBest = std::min(portableBest, Seconds(start));

        start = std::chrono::steady_clock::now();
        CFile in;
        if (!in.Open(Utf8ToWide(path.string(), Utf8Errors::KeepBytes).c_str(), CFile::modeRead)) {
            std::fprintf(stderr, "sha256_bench: cannot read %s\n", path.string().c_str());
            return 1;
        }
        std::vector<BYTE> buffer(1 << 20);
        Sha256 fromFile;
        // Read returns 0 at the end of the file, which ends the loop. The last piece may be
        // shorter than the 1 MiB buffer, so only `got` bytes are hashed.
        while (const UINT got = in.Read(buffer.data(), static_cast<UINT>(buffer.size())))
            fromFile.Update(buffer.data(), got);
        if (fromFile.HexDigest() != digest) {
            std::fprintf(stderr, "sha256_bench: the file's hash differs from the memory's\n");
            return 1;
        }
        fileBest = std::min(fileBest, Seconds(start));
    }
    std::filesystem::remove(path);
    // MB/s is bytes over the best seconds over 10^6: 268435456 bytes in 0.5 s prints 537.
    std::printf("sha256 of %zu MiB in memory: %.0f MB/s\n", mib,
                static_cast<double>(size) / memoryBest / 1e6);
    std::printf("sha256 of %zu MiB in memory, portable code (the Windows program's): %.0f MB/s\n", mib,
                static_cast<double>(size) / portableBest / 1e6);
    std::printf("sha256 of a %zu MiB file (as the log hashes it): %.0f MB/s\n", mib,
                static_cast<double>(size) / fileBest / 1e6);
    return 0;
}
