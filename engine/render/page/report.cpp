/*
 * Walks a laid-out page, records the box of each enabled node, and turns the finished record into
 * JSON. The layout engine must have run and the report's width and height must be set before the
 * walk starts, because it reads boxes from the tree and compares them with the page size. Each
 * call passes its node's page position down, so the children can turn their own relative boxes
 * into page positions. Texts are laid out again here, at their final width, to count their lines.
 */
#include "render/page/report.h"

#include "render/layout/tree.h"
#include "render/renderer.h"

#include <cmath>
#include <fmt/format.h>

namespace render {

namespace {

// This must agree with the layout's idea of an enabled node: one counted as enabled here but given
// no engine node would trip the VERIFY in collect_bounds.
bool is_disabled(json::Value const& data)
{
    auto const enabled = data["enabled"].get_bool();
    return enabled && !*enabled;
}

// A text's growth mode is "auto" when "textGrowth" is missing, not a string or "auto".
bool grows_freely(json::Value const& data)
{
    auto const growth = data["textGrowth"].get_string();
    return !growth || *growth == "auto";
}

std::string string_or_empty(json::Value const& value)
{
    auto const text = value.get_string();
    return text ? std::string(*text) : std::string();
}

}

json::Value f32_json(float value)
{
    // JSON has no spelling for infinity or NaN, so they are caught before a number is built.
    if (!std::isfinite(value))
        return json::Value();
    return json::Value(static_cast<double>(value));
}

bool outside_page(float x, float y, float width, float height, float page_width, float page_height)
{
    // The comparisons are strict: on a page 100 wide, a box at x 60 and 40.5 wide ends at 100.5
    // and is still inside. A NaN compares false, so it never counts as outside.
    return x < -k_page_bounds_tolerance || y < -k_page_bounds_tolerance
        || x + width > page_width + k_page_bounds_tolerance || y + height > page_height + k_page_bounds_tolerance;
}

json::Value Bounds::to_json() const
{
    std::vector<json::Member> members {
        { "height", f32_json(height) },
        { "kind", json::Value(kind) },
        { "name", json::Value(name) },
        { "path", json::Value(path) },
        { "width", f32_json(width) },
        { "x", f32_json(x) },
        { "y", f32_json(y) },
    };
    if (text_lines)
        members.push_back({ "text_lines", json::Value(*text_lines) });
    return json::Value::object(std::move(members));
}

json::Value RenderReport::to_json() const
{
    std::vector<json::Value> boxes;
    boxes.reserve(bounds.size());
    for (auto const& entry : bounds)
        boxes.push_back(entry.to_json());
    std::vector<json::Value> warning_values(warnings.begin(), warnings.end());
    std::vector<json::Member> members {
        { "bounds", json::Value::array(std::move(boxes)) },
        { "height", f32_json(height) },
        { "renderer", json::Value(renderer) },
        { "schema", json::Value(schema) },
        { "source_sha256", json::Value(source_sha256) },
        { "warnings", json::Value::array(std::move(warning_values)) },
        { "width", f32_json(width) },
    };
    if (!installed_fonts.empty())
        members.push_back({ "installed_fonts", render::to_json(installed_fonts) });
    if (!clipped_graphics.empty()) {
        std::vector<json::Value> paths(clipped_graphics.begin(), clipped_graphics.end());
        members.push_back({ "clipped_graphics", json::Value::array(std::move(paths)) });
    }
    return json::Value::object(std::move(members));
}

Result<void> Renderer::collect_bounds(Node const& node, layout::Tree const& tree, NodeMap const& nodes,
    RenderReport& report, float parent_x, float parent_y) const
{
    if (is_disabled(node.data))
        return {};
    auto const found = nodes.find(node.path);
    // The layout gave every enabled node it walks an engine node.
    VERIFY(found != nodes.end());
    auto const& box = tree.box(found->second);
    // Boxes are relative to the parent: a child at 10 in a parent at page x 30 lands at 40.
    float const x = parent_x + box.x;
    float const y = parent_y + box.y;

    Bounds entry { node.path, string_or_empty(node.data["name"]), string_or_empty(node.data["type"]), x, y, box.width,
        box.height, std::nullopt };
    bool const is_text = entry.kind == "text";
    if (is_text) {
        // A freely growing text was measured unwrapped; a point more keeps rounding from breaking
        // its last word onto a line of its own.
        float const width = grows_freely(node.data) ? std::ceil(box.width + 1) : box.width;
        ReportSink sink { report.installed_fonts, report.warnings };
        auto const paragraph = TRY(paragraph_with_height(node, HeightKnown::No, &sink, width, 0));
        entry.text_lines = static_cast<uint32_t>(paragraph.line_count());
    }
    bool const outside = outside_page(x, y, box.width, box.height, report.width, report.height);
    // The entry is moved away here, so entry.kind must not be read below; is_text was taken from
    // it earlier. Pushing before the recursion puts each parent ahead of its children.
    report.bounds.push_back(std::move(entry));
    if (outside) {
        if (is_text || !node.children.empty())
            report.warnings.push_back(fmt::format("{} extends beyond the page bounds", node.path));
        else
            report.clipped_graphics.push_back(node.path);
    }
    // A text's children take no part in its layout (it is a leaf) and have no box of their own.
    if (is_text)
        return {};
    // The first failing child ends the walk and leaves the report partly filled.
    for (auto const& child : node.children)
        TRY(collect_bounds(child, tree, nodes, report, x, y));
    return {};
}

}
