// What the fuzz targets share: how a broken property stops the run, a small deterministic
// generator seeded from the input, and the turning of fuzz input into text.
#pragma once

#include "foundation/utf.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace fuzz_support {

// Reports a broken property under the target's name and stops, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(char const* what, std::string_view detail)
{
    std::fprintf(
        stderr, "%s: %s: %.*s\n", program_invocation_short_name, what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// An xorshift generator seeded from the input, so that one input always makes the same choices.
class Choices {
public:
    explicit Choices(std::string_view text)
        : m_state(std::hash<std::string_view> {}(text) | 1)
    {
    }
    size_t below(size_t bound)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return bound == 0 ? 0 : static_cast<size_t>(m_state % bound);
    }

private:
    uint64_t m_state;
};

// Bytes that are UTF-8 are taken as they are; otherwise each byte above ASCII becomes one of a
// few characters of 1 to 4 bytes, so every input gives a valid text with a mix of widths.
inline std::string text_from(std::string_view bytes)
{
    if (utf::is_valid(bytes))
        return std::string(bytes);
    static constexpr std::string_view k_characters[] = { "\u00e9", "\u20ac", "\U0001F600", "\n" };
    std::string text;
    for (char c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            text += c;
        else
            text += k_characters[(byte >> 5) & 3];
    }
    return text;
}

}
