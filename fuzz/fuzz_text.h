// Turning fuzz input into text: bytes that are UTF-8 are taken as they are; otherwise each byte
// above ASCII becomes one of a few characters of 1 to 4 bytes, so every input gives a valid text
// with a mix of character widths.
#pragma once

#include "foundation/utf.h"

#include <string>
#include <string_view>

namespace fuzz_text {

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
