// Strict reader: whatever it accepts, the relaxed reader reads to the same value, the compact
// text reads back to the same value, and writing that value again gives the same bytes.
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
using fuzz_support::fail;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto value = json::read_strict(text);
    auto relaxed = json::read_relaxed(text);
    if (value.is_error())
        return 0;
    if (relaxed.is_error())
        fail("relaxed reader refused strict input", relaxed.error().full_text());
    if (!(*relaxed == *value))
        fail("relaxed reader disagrees with strict reader", json::write_compact(*relaxed));

    // Refusing duplicates adds exactly one way to fail and never changes a value.
    auto refusing = json::read_strict(text, json::DuplicateKeys::Refuse);
    if (refusing.is_ok() && !(*refusing == *value))
        fail("refusing duplicates changed the value", json::write_compact(*refusing));
    if (refusing.is_error() && !refusing.error().message().starts_with("duplicate field `"))
        fail("refusing duplicates failed otherwise", refusing.error().full_text());

    std::string const compact = json::write_compact(*value);
    auto again = json::read_strict(compact);
    if (again.is_error())
        fail("compact text does not read back", again.error().full_text());
    if (!(*again == *value))
        fail("compact text reads back to another value", compact);
    if (json::write_compact(*again) != compact)
        fail("compact text is not stable", compact);

    auto pretty = json::read_strict(json::write_pretty(*value));
    if (pretty.is_error() || !(*pretty == *value))
        fail("pretty text does not read back", compact);
    return 0;
}
