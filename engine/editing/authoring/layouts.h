// New-slide layouts and text defaults: the font family, colour and weight that new text gets,
// and the placeholder texts of a new slide's layout.
//
// New text follows the document around it: the family its texts use most, the colour the slide's
// texts use most, and otherwise a colour that stands out against the slide's background. All of
// it reads stored node objects only and never fails.
#pragma once

#include "document/document.h"
#include "foundation/json.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace authoring {

// The placeholders of a new slide, in the order of their names.
enum class Layout : uint8_t { Blank, Title, TitleBody, Section };
inline constexpr std::array<std::string_view, 4> LAYOUT_NAMES = { "blank", "title", "title_body", "section" };

// Text colours for dark and light backgrounds.
inline constexpr std::string_view TEXT_ON_DARK = "#f4f6f5";
inline constexpr std::string_view TEXT_ON_LIGHT = "#252b29";
// The family of new text in a document whose texts name none.
inline constexpr std::string_view DEFAULT_FAMILY = "Inter";

// Stored text nodes, referenced inside the document value.
using Texts = std::vector<json::Value const*>;

// The family and colour new text takes on a slide.
struct TextStyle {
    std::string font_family;
    std::string fill;

    bool operator==(TextStyle const&) const = default;
};

// What one placeholder is given: "fontWeight" (any value, written unchanged), family and colour.
struct PlaceholderStyle {
    json::Value weight;
    std::string font_family;
    std::string fill;
};

// What every placeholder of one slide shares.
struct SlideMeasures {
    double margin;
    double width;
    double height;
};

// The measures of a slide of this size: its margin is 8% of its width, rounded.
SlideMeasures measures(double width, double height);

// Appends every enabled text node of the subtree, a node before its children; a node whose
// "enabled" is false hides itself and everything below it.
void texts(json::Value const& node, Texts& list);

// The string value of `key` that occurs most often among the nodes (the first to appear among
// equal counts), or none.
std::optional<std::string_view> most_common(std::span<json::Value const* const> texts, std::string_view key);

// The text colour that stands out against a background colour "#rrggbb" (leading "#"s dropped,
// bytes after the sixth ignored): light on a dark background, else dark; dark for anything
// unreadable.
std::string_view contrast(json::Value const& value);

// The family and colour of new text on `slide` (a stored top-level node; none gives the style of
// an empty slide).
TextStyle text_style(Document const& document, json::Value const* slide);

// The text that sets the look of titles: among the texts with a string "fontFamily", the one with
// the greatest "fontSize" (a non-number counting as 0), the first among equals.
json::Value const* heading_style(std::span<json::Value const* const> texts);

// One placeholder text node: the label as name and content, across the slide between its
// margins, `y_factor` of the way down, sized by `size_factor` of the slide's height.
json::Value placeholder(SlideMeasures const& slide, std::string_view label, PlaceholderStyle const& style,
    std::string_view align, double y_factor, double size_factor);

// The placeholder texts of a new slide of this layout and size with the fill `fill`, styled
// after the slide it follows (`after`, a stored top-level node, or none).
std::vector<json::Value> placeholders(Document const& document, Layout layout, json::Value const* after,
    std::string_view fill, double width, double height);

}
