// SVG path data: any text in, a path or "Invalid SVG path data" out, never a crash. A path that
// reads has finite points inside its bounds, its written form reads back as the same path, and
// it fits onto a box as a "path" node's outline.
#include "render/shapes/shapes.h"
#include "render/shapes/svg_path.h"
#include "support.h"

#include <cstdint>
#include <string>

namespace {
using fuzz_support::fail;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto const text = fuzz_support::text_from(std::string_view(reinterpret_cast<char const*>(data), size));
    auto const path = render::parse_svg_path(text);
    if (path.is_error()) {
        if (path.error().full_text() != "Invalid SVG path data")
            fail("unexpected message", path.error().full_text());
        return 0;
    }
    if (!path->is_finite())
        fail("a point that is not finite", text);
    auto const bounds = path->bounds();
    for (auto const& p : path->points()) {
        if (p.x < bounds.left || p.x > bounds.right || p.y < bounds.top || p.y > bounds.bottom)
            fail("a point outside the bounds", text);
    }
    auto const again = render::parse_svg_path(path->to_svg());
    if (again.is_error() || !(*again == *path))
        fail("written form does not read back", text);
    auto const node = json::Value::object({ { "type", json::Value("path") }, { "geometry", json::Value(text) } });
    if (render::graphics::shape(node, { 0, 0, 100, 100 }, 0).is_error())
        fail("data that reads is not a path outline", text);
    return 0;
}
