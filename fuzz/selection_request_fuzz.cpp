// Selection request reader: bytes are read as strict JSON (a key given twice refused), then as a
// selection request, as snapping settings and as a clipboard payload. Whatever reads never
// crashes; snapping settings write and read back unchanged; a payload's declared-order compact
// text and its value form both read back to the same payload, and its value form holds the same
// keys and values as the compact text.
#include "editing/selection/clipboard.h"
#include "editing/selection/request.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support.h"

#include <cstdint>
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

    if (auto request = selection::read_request(*value); request.is_ok()) {
        if (request->node_ids.size() != (*value)["nodeIds"].size())
            fail("node ids differ from the request's", json::write_compact(*value));
        if (request->snap) {
            auto again = selection::read_snap(selection::to_json(*request->snap));
            if (again.is_error() || !(*again == *request->snap))
                fail("snap does not read back from its value form", json::write_compact(*value));
        }
    }

    if (auto snap = selection::read_snap(*value); snap.is_ok()) {
        auto again = selection::read_snap(selection::to_json(*snap));
        if (again.is_error() || !(*again == *snap))
            fail("snap does not read back from its value form", json::write_compact(*value));
    }

    auto clipboard = selection::read_clipboard(*value);
    if (clipboard.is_error())
        return 0;
    auto const compact = clipboard->compact_text();
    auto compact_value = json::read_strict(compact, json::DuplicateKeys::Refuse);
    if (compact_value.is_error())
        fail("compact text is not JSON", compact_value.error().full_text());
    auto from_text = selection::read_clipboard(*compact_value);
    if (from_text.is_error() || !(*from_text == *clipboard))
        fail("compact text does not read back", compact);
    auto const as_value = clipboard->to_json();
    if (!(as_value == *compact_value))
        fail("value form differs from the compact text", json::write_compact(as_value));
    auto from_value = selection::read_clipboard(as_value);
    if (from_value.is_error() || !(*from_value == *clipboard))
        fail("value form does not read back", compact);
    return 0;
}
