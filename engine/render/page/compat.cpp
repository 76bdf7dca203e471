/*
 * Rewrites old property forms in a node tree, parent first, by replacing the node's JSON data with
 * changed copies. A node's type is converted first, then its width and height, then its children.
 * The first error stops the walk and leaves earlier rewrites in place.
 */
#include "render/page/compat.h"

#include "foundation/utf.h"
#include "render/paint/color.h"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

namespace render::compat {

namespace {

// The largest page side, and so the largest fallback size.
constexpr float k_max_fallback = 32768;

constexpr std::array<std::string_view, 2> k_sized_keywords = { "fill_container", "fit_content" };

// The keyword and the text between the parentheses of "keyword(text)", when the value has that
// form with at least one character between them.
struct Fallback {
    // Views the static keyword table, while `number` views the text passed in and is valid only as
    // long as that text.
    std::string_view keyword;
    std::string_view number;
};

std::optional<Fallback> fallback_of(std::string_view text)
{
    for (auto const keyword : k_sized_keywords) {
        // The 3 stands for two parentheses and at least one character, and also keeps the index
        // after the keyword in range. "fit_content(200)" has 16 characters and a keyword of 11, so
        // the number is the 3 characters from position 12.
        if (text.size() < keyword.size() + 3 || !text.starts_with(keyword) || text[keyword.size()] != '('
            || text.back() != ')')
            continue;
        return Fallback { keyword, text.substr(keyword.size() + 1, text.size() - keyword.size() - 2) };
    }
    return std::nullopt;
}

Result<void> normalize_dimension(Node& node, std::string_view key, NumericFallbacks fallbacks)
{
    auto const text = node.data[key].get_string();
    // Numbers, missing values and bare keywords pass through unchanged.
    if (!text)
        return {};
    auto const fallback = fallback_of(*text);
    if (!fallback)
        return {};
    // Parsed even with fallbacks off, so a malformed number in a descendant is still an error
    // although its value would be dropped.
    auto const number = parse_float(fallback->number);
    if (number.is_error())
        return Error(number.error()).with_context("Invalid legacy dimension fallback");
    if (!std::isfinite(*number) || *number < 0 || *number > k_max_fallback)
        return Error("Invalid legacy dimension fallback");
    // "fit_content(200)" becomes 200 when on and "fit_content" when off.
    auto replacement = fallbacks == NumericFallbacks::On ? json::Value(static_cast<double>(*number))
                                                         : json::Value(fallback->keyword);
    node.data = node.data.with(key, std::move(replacement));
    return {};
}

Result<void> normalize_icon_font(Node& node)
{
    auto const family = node.data["iconFontFamily"].get_string();
    // A missing family counts as Lucide.
    if (!utf::equals_ignoring_ascii_case(family.value_or("lucide"), "lucide"))
        return Error("Unsupported icon font family at " + node.path);
    auto const* name = node.data.find("iconFontName");
    node.data = node.data.with("type", json::Value("icon"))
                    .with("library", json::Value("lucide"))
                    .with("icon", name ? *name : json::Value());
    return {};
}

void normalize_prompt(Node& node)
{
    // Replaces any layout, fill and stroke the node had; its other keys, such as the size, stay.
    node.data = node.data.with("type", json::Value("frame"))
                    .with("layout", json::Value("none"))
                    .with("fill", json::Value("#fff5cc"))
                    .with("stroke",
                        json::Value::object({ { "fill", json::Value("#d9bd68") }, { "thickness", json::Value(1) } }));
}

}

Result<void> normalize(Node& node, NumericFallbacks fallbacks)
{
    auto const type = node.data["type"].get_string();
    if (type == "icon_font")
        TRY(normalize_icon_font(node));
    else if (type == "prompt")
        normalize_prompt(node);
    TRY(normalize_dimension(node, "width", fallbacks));
    TRY(normalize_dimension(node, "height", fallbacks));
    for (auto& child : node.children)
        TRY(normalize(child, NumericFallbacks::Off));
    return {};
}

}
