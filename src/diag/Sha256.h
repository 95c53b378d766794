// SHA-256 (FIPS 180-4), for the log's record of each image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace diag {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, std::size_t count);
    // The digest in lower-case hex; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const std::uint8_t* block);

    std::uint32_t m_state[8];
    std::uint8_t m_buffer[64];
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;
};

} // namespace diag
