// The colour grammar: any text in, a colour or one of its messages out, never a crash. A colour
// read back from its own hex form (#RRGGBBAA) is the same colour.
#include "render/paint/color.h"
#include "support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
using fuzz_support::fail;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto const text = fuzz_support::text_from(std::string_view(reinterpret_cast<char const*>(data), size));
    auto const color = render::parse_color(text);
    if (color.is_error()) {
        if (color.error().message().empty())
            fail("empty message", text);
        return 0;
    }
    auto const hex = color->to_hex();
    auto const again = render::parse_color("#" + hex.substr(2) + hex.substr(0, 2));
    if (again.is_error() || *again != *color)
        fail("hex form does not read back", text);
    return 0;
}
