// Operation reader: bytes are read as strict JSON (a key given twice refused), then as a batch of
// operations. Whatever batch is read, its compact text reads back to the same batch and is
// written again byte for byte; its JSON value form holds the same keys and values as the compact
// text and reads back to the same batch; and each operation reads on its own as it read inside
// the batch.
#include "editing/operation.h"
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
    auto value = json::read_strict(text, json::DuplicateKeys::Refuse);
    if (value.is_error())
        return 0;

    // A single operation, whether or not the input is a batch: it must never crash, and when it
    // reads, it writes and reads back unchanged.
    if (auto single = editing::read_operation(*value); single.is_ok()) {
        auto again = editing::read_operation(editing::to_json(*single));
        if (again.is_error() || !(*again == *single))
            fail("operation does not read back from its value form", editing::write_compact(*single));
    }

    auto batch = editing::read_batch(*value);
    if (batch.is_error())
        return 0;

    std::string const compact = editing::write_compact(*batch);
    auto compact_value = json::read_strict(compact, json::DuplicateKeys::Refuse);
    if (compact_value.is_error())
        fail("compact text is not JSON", compact_value.error().full_text());
    auto again = editing::read_batch(*compact_value);
    if (again.is_error())
        fail("compact text does not read back", again.error().full_text());
    if (!(*again == *batch))
        fail("compact text reads back to another batch", compact);
    if (editing::write_compact(*again) != compact)
        fail("compact text is not stable", compact);

    auto const as_value = editing::to_json(*batch);
    if (!(as_value == *compact_value))
        fail("value form differs from the compact text", json::write_compact(as_value));
    auto from_value = editing::read_batch(as_value);
    if (from_value.is_error() || !(*from_value == *batch))
        fail("value form does not read back", compact);

    for (size_t i = 0; i < batch->size(); ++i) {
        auto alone = editing::read_operation((*value)[i]);
        if (alone.is_error() || !(*alone == (*batch)[i]))
            fail("an element reads otherwise on its own", compact);
    }
    return 0;
}
