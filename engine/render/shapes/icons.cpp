/*
 * Looks icon names up in a JSON table parsed from embedded text and turns the path data found
 * there into stroked outlines for a node. paint_icon() collects the node's paints and calls
 * icon_paths() for each enabled one, which reads the shared table through icon_table(). The first
 * paint or name that fails ends the walk with its error, so a partial icon is not returned.
 */
#include "render/shapes/icons.h"

#include "foundation/json_reader.h"
#include "render/shapes/icon_data.h"
#include "render/shapes/svg_path.h"

#include <fmt/format.h>

namespace render {

namespace {

constexpr float k_icon_box = 24;
constexpr float k_icon_stroke = 2;

// Only an explicit false switches a paint off; a paint without a boolean here stays on.
bool is_disabled(json::Value const& paint)
{
    auto const enabled = paint["enabled"].get_bool();
    return enabled && !*enabled;
}

}

// Read on first use (thread-safe by the rules of function statics).
json::Value const& icon_table()
{
    static json::Value const parsed = [] {
        auto value = json::read_strict(icon_data::table());
        VERIFY(value.is_ok() && value->is_object());
        return value.release_value();
    }();
    return parsed;
}

Result<std::vector<Path>> icon_paths(std::string_view name)
{
    auto const* entry = icon_table().find(name);
    if (!entry)
        return Error(fmt::format("Lucide icon \"{}\" is not bundled; find one with get_icons", name));
    std::vector<Path> out;
    out.reserve(entry->size());
    for (auto const& data : entry->as_array()) {
        auto path = parse_svg_path(data.get_string().value_or(""));
        if (path.is_error())
            return Error("Invalid bundled SVG path");
        out.push_back(path.release_value());
    }
    return out;
}

Result<std::vector<PathPaint>> paint_icon(json::Value const& node, Size size)
{
    auto const& fill = node["fill"];
    std::vector<json::Value const*> elements;
    if (fill.is_array()) {
        for (auto const& element : fill.as_array())
            elements.push_back(&element);
    } else if (!fill.is_null()) {
        elements.push_back(&fill);
    }
    // A 48 × 24 node gives scales 2 and 1. The map is stored with each path, not applied to its
    // points.
    auto const map = Affine::scale(size.width / k_icon_box, size.height / k_icon_box);
    StrokeStyle const pen { k_icon_stroke, LineCap::Round, LineJoin::Round };
    std::vector<PathPaint> out;
    for (auto const* element : elements) {
        if (is_disabled(*element))
            continue;
        // Paints are resolved before the name, so a bad paint is reported ahead of an unknown
        // icon, and without an enabled paint the name is not looked up.
        auto const paint = TRY(fill_paint(*element, { k_icon_box, k_icon_box }));
        for (auto& path : TRY(icon_paths(node["icon"].get_string().value_or(""))))
            out.push_back({ std::move(path), paint, pen, map });
    }
    return out;
}

}
