/*
 * Wraps libcrypto's digest and random calls so that a failing call stops the program through
 * VERIFY instead of being reported to the caller. A streaming hash takes its updates before its
 * single finish, while the one-shot functions keep nothing between calls. The resumable hash saves
 * a copy of its running context after each whole stretch of text, and a later text goes on from
 * the last saved context up to which both texts agree.
 */
#include "foundation/crypto.h"

#include "foundation/error.h"

#include <algorithm>
#include <climits>
#include <cstring>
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

// Defined here, where Context is a complete type, because unique_ptr needs that to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes)
{
    // A moved-from object has no context and stops here just as a finished one does.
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

struct Sha256Points::State {
    EVP_MD_CTX* context { EVP_MD_CTX_new() };

    State() { VERIFY(context != nullptr); }
    // A copied pointer would be freed twice; copy() duplicates the hash state into a context of
    // its own.
    State(State const&) = delete;
    State& operator=(State const&) = delete;
    ~State() { EVP_MD_CTX_free(context); }

    static std::unique_ptr<State> fresh()
    {
        auto state = std::make_unique<State>();
        VERIFY(EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) == 1);
        return state;
    }
    std::unique_ptr<State> copy() const
    {
        auto state = std::make_unique<State>();
        VERIFY(EVP_MD_CTX_copy_ex(state->context, context) == 1);
        return state;
    }
};

Sha256Points::Sha256Points(std::string_view text, size_t spacing)
    : m_size(text.size())
    , m_spacing(spacing)
{
    // Checked before the division below, which a spacing of zero would break.
    VERIFY(spacing > 0 && spacing % 64 == 0);
    m_states.reserve(text.size() / spacing);
    hash_from(*State::fresh(), text, 0);
}

Sha256Points::Sha256Points(std::string_view text, Sha256Points const& earlier, std::string_view earlier_text)
    : m_size(text.size())
    , m_spacing(earlier.m_spacing)
{
    // Only states of exactly that text describe its prefixes.
    size_t shared = 0;
    if (earlier_text.size() == earlier.m_size) {
        // Only stretches that are whole in both texts can be shared: at 64 KiB spacing, texts of
        // 200 and 150 KiB share at most two.
        size_t const most = std::min(earlier.m_states.size(), text.size() / m_spacing);
        while (shared < most
            && std::memcmp(earlier_text.data() + shared * m_spacing, text.data() + shared * m_spacing, m_spacing) == 0)
            ++shared;
    }
    m_states.reserve(text.size() / m_spacing);
    m_states.assign(earlier.m_states.begin(), earlier.m_states.begin() + ptrdiff_t(shared));
    m_resumed = shared * m_spacing;
    // hash_from advances and finalizes the context it is given, so it gets a copy: the saved state
    // still belongs to the earlier points too.
    hash_from(*(shared == 0 ? State::fresh() : m_states.back()->copy()), text, m_resumed);
#ifndef NDEBUG
    VERIFY(m_digest == sha256(text));
#endif
}

void Sha256Points::hash_from(State& context, std::string_view text, size_t from)
{
    size_t at = from;
    // From 0, a text of 150 KiB at 64 KiB spacing saves states after 64 and 128 KiB; the last 22
    // KiB go only into the digest.
    while (text.size() - at >= m_spacing) {
        VERIFY(EVP_DigestUpdate(context.context, text.data() + at, m_spacing) == 1);
        at += m_spacing;
        m_states.push_back(context.copy());
    }
    VERIFY(EVP_DigestUpdate(context.context, text.data() + at, text.size() - at) == 1);
    unsigned length = 0;
    VERIFY(EVP_DigestFinal_ex(context.context, m_digest.data(), &length) == 1);
    VERIFY(length == m_digest.size());
}

void random_bytes(std::span<uint8_t> out)
{
    while (!out.empty()) {
        // RAND_bytes takes its length as an int, so a longer span is filled in several calls.
        size_t const chunk = std::min<size_t>(out.size(), INT_MAX);
        VERIFY(RAND_bytes(out.data(), static_cast<int>(chunk)) == 1);
        out = out.subspan(chunk);
    }
}

std::string hex(std::span<uint8_t const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    // The high half of the byte comes first: 0xAF gives "af".
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

}
