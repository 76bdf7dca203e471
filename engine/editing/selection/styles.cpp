/*
 * Copies the style of one element, applies a style patch to many, and swaps image addresses inside
 * a JSON value. update_styles checks the patch once, then cuts it down for each element with
 * element_patch and collects one update for each element that has something left to change. JSON
 * values are edited by replacement: with and without return a new value that has to be assigned
 * back. remap_images works apart from the other two and edits its argument in place.
 */
#include "editing/selection/styles.h"

#include "document/expansion.h"
#include "document/layers.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace productivity {

namespace {

// Keys that element_patch drops for an element whose type is not "text".
constexpr std::array<std::string_view, 8> k_text_properties = { "fontFamily", "fontSize", "fontWeight", "fontStyle",
    "lineHeight", "letterSpacing", "textAlign", "textAlignVertical" };

// A property that holds a number within an inclusive range, or a variable reference. The bounds
// are written as the message shows them.
struct Range {
    std::string_view key;
    double smallest;
    double largest;
    std::string_view smallest_text;
    std::string_view largest_text;
};

// The order decides which error is reported when several values are out of range.
constexpr std::array<Range, 5> k_ranges = { {
    { "fontSize", 1, 1000, "1", "1000" },
    { "lineHeight", 0.1, 10, "0.1", "10" },
    { "letterSpacing", -100, 1000, "-100", "1000" },
    { "opacity", 0, 1, "0", "1" },
    { "gap", 0, 10000, "0", "10000" },
} };

bool is_text_property(std::string_view key)
{
    return std::find(k_text_properties.begin(), k_text_properties.end(), key) != k_text_properties.end();
}

bool is_style_property(std::string_view key)
{
    return std::find(STYLE_PROPERTIES.begin(), STYLE_PROPERTIES.end(), key) != STYLE_PROPERTIES.end();
}

// A string passes when it starts with "$", without a check that the variable exists; "12" as a
// string is refused. Both bounds are included, so an opacity of 1 passes and 1.01 does not.
bool in_range(json::Value const& value, Range const& range)
{
    if (auto const text = value.get_string())
        return text->starts_with('$');
    auto const number = value.get_number();
    return number && std::isfinite(*number) && *number >= range.smallest && *number <= range.largest;
}

Result<void> check_patch(json::Value const& patch)
{
    if (!patch.is_object())
        return Error("Provide a style patch");
    if (patch.size() == 0)
        return Error("Style patch contains unsupported properties");
    // All keys are checked before any value, so an unsupported key is reported ahead of a bad
    // number.
    for (auto const& member : patch.as_object()) {
        if (!is_style_property(member.key))
            return Error("Style patch contains unsupported properties");
    }
    for (auto const& range : k_ranges) {
        if (auto const* value = patch.find(range.key); value && !in_range(*value, range))
            return Error(fmt::format(
                "Invalid {}: enter a number from {} to {}", range.key, range.smallest_text, range.largest_text));
    }
    return {};
}

// The stroke the element's patch changes: the stored stroke of a physical node (so its members
// keep their variable references), the expanded one of an inherited layer, which has no stored
// node of its own.
json::Value stroke_of(Document const& document, std::string_view path, json::Value const& expanded)
{
    if (path.find('/') == std::string_view::npos) {
        if (auto const* stored = document.raw_node(path))
            return (*stored)["stroke"];
    }
    return expanded["stroke"];
}

// The element's patch: the keys that apply to it, its stroke keys written into its stroke.
json::Value element_patch(
    Document const& document, std::string_view path, json::Value const& data, json::Value const& patch)
{
    bool const text = data["type"] == json::Value("text");
    auto own = json::Value::empty_object();
    for (auto const& member : patch.as_object()) {
        if (text || !is_text_property(member.key))
            own = own.with(member.key, member.value);
    }
    // A patch that brings a whole "stroke" is kept as given, and one without a stroke key needs no
    // merging.
    if (own.contains("stroke") || !(own.contains("strokeWidth") || own.contains("strokeAlignment")))
        return own;
    auto const& expanded = data["stroke"];
    // The keys are merged only into a stroke object that has a thickness; otherwise they stay
    // separate keys of the patch.
    if (!expanded.is_object() || !expanded.contains("thickness"))
        return own;
    auto stroke = stroke_of(document, path, data);
    // Tested again because the stored stroke may have another form than the expanded one.
    if (!stroke.is_object() || !stroke.contains("thickness"))
        return own;
    // With a stored stroke of thickness 1 and align "center", a "strokeWidth" of 3 becomes a
    // stroke of thickness 3 that is still "center". The width points into the patch, so it is used
    // before the patch is replaced.
    if (auto const* width = own.find("strokeWidth")) {
        stroke = stroke.with("thickness", *width);
        own = own.without("strokeWidth");
    }
    if (auto const* align = own.find("strokeAlignment")) {
        stroke = stroke.with("align", *align);
        own = own.without("strokeAlignment");
    }
    return own.with("stroke", stroke);
}

}

Result<json::Value> copy_style(Document const& document, std::string_view path)
{
    // The expanded node is read, so the style of an inherited layer can be copied too.
    auto const node = TRY(document::expanded_node(document, path));
    auto style = json::Value::empty_object();
    for (auto const key : STYLE_PROPERTIES) {
        if (auto const* value = node.data.find(key))
            style = style.with(key, *value);
    }
    // An element without a type string answers an empty kind rather than an error.
    auto const kind = node.data["type"].get_string();
    return json::Value::object({
        { "kind", json::Value(kind ? std::string(*kind) : std::string()) },
        { "style", std::move(style) },
    });
}

Result<editing::Batch> update_styles(Document const& document, json::Value const& request)
{
    auto const& ids = request["nodeIds"];
    if (!ids.is_array())
        return Error("Select elements");
    // The message spells out the limit, so it has to change together with MAX_STYLED.
    if (ids.size() == 0 || ids.size() > MAX_STYLED)
        return Error("Select 1–512 elements");
    auto const& patch = request["patch"];
    TRY(check_patch(patch));

    editing::Batch operations;
    for (auto const& id : ids.as_array()) {
        auto const path = id.get_string();
        if (!path)
            return Error("Invalid node ID");
        // One locked element fails the whole request, even if the patch would not apply to it.
        if (TRY(workflow::is_locked(document, *path)))
            return Error(fmt::format("Element {} is locked", std::string_view(*path)));
        auto const node = TRY(document::expanded_node(document, *path));
        auto own = element_patch(document, *path, node.data, patch);
        // Elements the patch does not fit are skipped: a "fontSize" for a text and a rectangle
        // gives one update, for the text.
        if (own.size() == 0)
            continue;
        operations.push_back(
            editing::Operation { editing::Operation::Update { std::string(*path), std::move(own), {} } });
    }
    // Reached when every element was skipped, so a successful answer is never an empty batch.
    if (operations.empty())
        return Error("No selected elements support these properties");
    return operations;
}

void remap_images(json::Value& value, std::unordered_map<std::string, std::string> const& map)
{
    if (value.is_array()) {
        // The original stays alive while the edited copy replaces it.
        auto const original = value;
        auto const items = original.as_array();
        for (size_t i = 0; i < items.size(); ++i) {
            auto item = items[i];
            remap_images(item, map);
            // Items that did not change are not written back, so a value without a mapped image
            // stays as it was.
            if (!item.same_as(items[i]))
                value = value.with_item(i, std::move(item));
        }
        return;
    }
    if (!value.is_object())
        return;
    // The address is looked up once, so with "a" to "b" and "b" to "c" in the map, "a" becomes
    // "b". An address not in the map is kept.
    if (value["type"] == json::Value("image")) {
        if (auto const url = value["url"].get_string()) {
            if (auto const found = map.find(std::string(*url)); found != map.end())
                value = value.with("url", json::Value(found->second));
        }
    }
    // The loop walks a copy because value is replaced along the way. Members of an image are
    // searched as well, so nested images are found.
    auto const original = value;
    for (auto const& member : original.as_object()) {
        auto item = member.value;
        remap_images(item, map);
        if (!item.same_as(member.value))
            value = value.with(member.key, std::move(item));
    }
}

}
