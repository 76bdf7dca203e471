// What a laid-out page reports: every enabled node's box with the line count of its text, the
// warnings for content that leaves the page, the childless graphics the page edge cuts, and the
// installed faces its text used.
//
// The report is filled by Renderer::collect_bounds as the last step of Renderer::layout, which
// walks the laid-out page from the root, each node before its children. Positions and sizes are
// 32-bit floats in points from the page's top-left corner. Written as JSON, each float is widened
// to a 64-bit number (1280 is written 1280.0, and 0.1 with the digits of its 32-bit rounding); a
// value that is not finite is written null.
#pragma once

#include "foundation/json.h"
#include "render/fonts/fonts.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace render {

// What renders pages: this system's version and its drawing engine, as reports and receipts name it.
inline constexpr std::string_view k_renderer_name = "lumora/0.29.0 Skia/157";

// Half a point: how far a node may reach past the page's edge before the report names it.
inline constexpr float k_page_bounds_tolerance = 0.5f;

// One enabled node of a page.
struct Bounds {
    std::string path;
    // The node's "name" and "type" when they are strings, else empty.
    std::string name;
    std::string kind;
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };
    // The lines of a text's paragraph; nothing for every other node.
    std::optional<uint32_t> text_lines;

    // {"height", "kind", "name", "path", "text_lines" (texts only), "width", "x", "y"}.
    json::Value to_json() const;
    bool operator==(Bounds const&) const = default;
};

struct RenderReport {
    // The document's content hash and its "version" (empty when that is not a string).
    std::string source_sha256;
    std::string schema;
    std::string renderer { k_renderer_name };
    float width { 0 };
    float height { 0 };
    // Depth first, each node before its children, children in document order.
    std::vector<Bounds> bounds;
    // Page-bounds warnings and the font-substitution warnings of the page's text, in the order the
    // walk met them.
    std::vector<std::string> warnings;
    std::set<InstalledFont> installed_fonts;
    // The paths of childless graphics that reach past the page's edge.
    std::vector<std::string> clipped_graphics;

    // {"bounds", "clipped_graphics" (when any), "height", "installed_fonts" (when any), "renderer",
    // "schema", "source_sha256", "warnings", "width"}.
    json::Value to_json() const;
};

// A 32-bit float as a JSON number widened to 64 bits; null when it is not finite.
json::Value f32_json(float value);

// Whether a box reaches past a page of the given size by more than the tolerance on any side.
bool outside_page(float x, float y, float width, float height, float page_width, float page_height);

}
