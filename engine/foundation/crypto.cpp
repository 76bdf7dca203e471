#include "foundation/crypto.h"

#include "foundation/error.h"

#include <algorithm>
#include <climits>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace crypto {

struct Sha256::Context {
    EVP_MD_CTX* context { EVP_MD_CTX_new() };
    bool finished { false };
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    // Digest contexts fail only when memory runs out.
    VERIFY(m_context->context != nullptr);
    VERIFY(EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes)
{
    VERIFY(m_context && !m_context->finished);
    VERIFY(EVP_DigestUpdate(m_context->context, bytes.data(), bytes.size()) == 1);
}

Sha256Digest Sha256::finish()
{
    VERIFY(m_context && !m_context->finished);
    m_context->finished = true;
    Sha256Digest digest;
    unsigned length = 0;
    VERIFY(EVP_DigestFinal_ex(m_context->context, digest.data(), &length) == 1);
    VERIFY(length == digest.size());
    return digest;
}

std::string Sha256::finish_hex()
{
    auto const digest = finish();
    return hex(digest);
}

Sha256Digest sha256(std::string_view bytes)
{
    Sha256Digest digest;
    unsigned length = 0;
    VERIFY(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1);
    VERIFY(length == digest.size());
    return digest;
}

std::string sha256_hex(std::string_view bytes)
{
    return hex(sha256(bytes));
}

void random_bytes(std::span<uint8_t> out)
{
    while (!out.empty()) {
        size_t const chunk = std::min<size_t>(out.size(), INT_MAX);
        VERIFY(RAND_bytes(out.data(), static_cast<int>(chunk)) == 1);
        out = out.subspan(chunk);
    }
}

std::string hex(std::span<uint8_t const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

}
