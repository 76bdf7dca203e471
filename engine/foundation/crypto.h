// SHA-256, secure random bytes and hex text, on OpenSSL's libcrypto. Digests name documents,
// journals and history objects; their text form is 64 lowercase hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace crypto {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

// A digest computed piece by piece, for files read in chunks. finish() and finish_hex() end it;
// nothing may be added afterwards.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    Sha256Digest finish();
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Fills `out` from the operating system's cryptographic generator; stops the program if the
// generator cannot deliver.
void random_bytes(std::span<uint8_t> out);

// Lowercase hex digits, two per byte.
std::string hex(std::span<uint8_t const> bytes);

}
