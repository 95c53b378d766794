// SHA-256 (FIPS 180-4): the record of each image file, as found and as read for sending.
//
// Where the system's crypto library is at hand (Linux), Sha256 is its digest, which uses the
// processor's SHA instructions and hashes a large flash image several times faster. The
// Windows program keeps the portable one below: it links statically and must import only what
// Windows XP has, and the PCs it runs on have no such instructions anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if VESTREL_SHA256_LIBCRYPTO
#include <openssl/evp.h>
#endif

class PortableSha256 {
public:
    PortableSha256();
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

#if VESTREL_SHA256_LIBCRYPTO
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* data, std::size_t count);
    // The digest in lower-case hex; the object is spent afterwards.
    std::string HexDigest();

private:
    EVP_MD_CTX* m_context;
};
#else
using Sha256 = PortableSha256;
#endif
