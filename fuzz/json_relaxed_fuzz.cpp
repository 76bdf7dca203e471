// Relaxed reader: whatever it accepts writes as compact text that the strict reader reads back
// to the same value, and writing that value again gives the same bytes.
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
    auto value = json::read_relaxed(text);
    if (value.is_error())
        return 0;
    std::string const compact = json::write_compact(*value);
    auto again = json::read_strict(compact);
    if (again.is_error())
        fail("compact text does not read back", again.error().full_text());
    if (!(*again == *value))
        fail("compact text reads back to another value", compact);
    if (json::write_compact(*again) != compact)
        fail("compact text is not stable", compact);
    return 0;
}
