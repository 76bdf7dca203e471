// SHA-256, secure random bytes and hex text, on OpenSSL's libcrypto. Digests name documents,
// journals and history objects; their text form is 64 lowercase hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The SHA-256 of a text together with the hash states after each whole `spacing` bytes of it (a
// multiple of the 64-byte block), so that the digest of a text that begins with the same bytes,
// such as an edited revision of a document, resumes from the last state the two share instead of
// hashing the text from its first byte. A state is about a hundred bytes; a text's points share
// the states of the leading bytes it has in common with the text they were resumed from.
class Sha256Points {
public:
    // A state every 64 KiB: resuming hashes at most that much of what the two texts share, which
    // costs little beside comparing them.
    static constexpr size_t DEFAULT_SPACING = 64 * 1024;

    // The digest of `text`, hashed whole, keeping its states.
    explicit Sha256Points(std::string_view text, size_t spacing = DEFAULT_SPACING);
    // The digest of `text`, resumed from `earlier`, the points of `earlier_text`: the leading
    // stretches of `spacing` bytes the two texts hold alike keep the earlier states, and only
    // the bytes after the last of them are hashed. Points of another text or spacing are not
    // used, and the text is hashed whole. A debug build also hashes the whole text and stops
    // when the digests differ.
    Sha256Points(std::string_view text, Sha256Points const& earlier, std::string_view earlier_text);

    Sha256Digest const& digest() const { return m_digest; }
    // The length of the text hashed.
    size_t size() const { return m_size; }
    size_t spacing() const { return m_spacing; }
    // How many leading bytes of the text were taken from the earlier points rather than hashed.
    size_t resumed() const { return m_resumed; }
    // The states kept: one for each whole `spacing` bytes of the text.
    size_t points() const { return m_states.size(); }

private:
    struct State;
    // Hashes text from `context`, the state after its first `from` bytes (a multiple of the
    // spacing), keeping a state after each further stretch, and ends with the digest.
    void hash_from(State& context, std::string_view text, size_t from);

    std::vector<std::shared_ptr<State const>> m_states;
    Sha256Digest m_digest {};
    size_t m_size { 0 };
    size_t m_spacing { DEFAULT_SPACING };
    size_t m_resumed { 0 };
};

// Fills `out` from the operating system's cryptographic generator; stops the program if the
// generator cannot deliver.
void random_bytes(std::span<uint8_t> out);

// Lowercase hex digits, two per byte.
std::string hex(std::span<uint8_t const> bytes);

}
