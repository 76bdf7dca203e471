/*
 * Chooses the look of new text from the texts already in the document and builds the placeholder
 * texts of a new slide. texts gathers pointers to text nodes; most_common and heading_style pick
 * from such a list, and contrast supplies a colour where no text sets one. placeholders joins
 * these: it takes the slots of the layout, settles a body and a heading style, and sends each slot
 * through placeholder. The gathered pointers and string views refer into the document value, so
 * they hold only while it stays unchanged.
 */
#include "editing/authoring/layouts.h"

#include "foundation/numbers.h"

#include <algorithm>
#include <utility>

namespace authoring {

namespace {

// One placeholder of a layout.
struct Slot {
    // Becomes both the name and the visible content of the placeholder.
    std::string_view label;
    // Selects the heading style instead of the body style in placeholders.
    bool heading;
    std::string_view align;
    // The top edge as a fraction of the slide's height.
    double y_factor;
    // The font size as a fraction of the slide's height, before rounding and limits.
    double size_factor;
};

// The arrays are static, so the returned span stays valid after the call. Their order is the order
// of the slide's children.
std::span<Slot const> slots_of(Layout layout)
{
    static constexpr Slot title[] = {
        { "Title", true, "center", 0.34, 0.09 },
        { "Subtitle", false, "center", 0.5, 0.044 },
    };
    static constexpr Slot title_body[] = {
        { "Title", true, "left", 0.1, 0.07 },
        { "Body", false, "left", 0.27, 0.044 },
    };
    static constexpr Slot section[] = {
        { "Section title", true, "left", 0.42, 0.075 },
    };
    switch (layout) {
    case Layout::Blank:
        return {};
    case Layout::Title:
        return title;
    case Layout::TitleBody:
        return title_body;
    case Layout::Section:
        return section;
    }
    return {};
}

// Gives 0 to 15 for either letter case, and -1 for any other character, which contrast takes as an
// unreadable colour.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string_view> string_member(json::Value const& node, std::string_view key)
{
    return node[key].get_string();
}

}

SlideMeasures measures(double width, double height)
{
    // A width of 1920 gives 153.6, so a margin of 154.
    return { numbers::round_half_away(0.08 * width), width, height };
}

// Adds to `list` without clearing it. A node without "enabled" counts as enabled, since only the
// value false hides it.
void texts(json::Value const& node, Texts& list)
{
    if (node["enabled"] == json::Value(false))
        return;
    if (node["type"].get_string() == "text")
        list.push_back(&node);
    if (auto const& children = node["children"]; children.is_array())
        for (auto const& child : children.as_array())
            texts(child, list);
}

std::optional<std::string_view> most_common(std::span<json::Value const* const> texts, std::string_view key)
{
    // Distinct values in first-appearance order with their counts; a document names few of them.
    std::vector<std::pair<std::string_view, size_t>> counts;
    for (auto const* text : texts) {
        auto const value = string_member(*text, key);
        // Nodes without a string under this key do not vote, so the result is empty only if no
        // node has one.
        if (!value)
            continue;
        auto found
            = std::find_if(counts.begin(), counts.end(), [&](auto const& entry) { return entry.first == *value; });
        if (found == counts.end())
            counts.emplace_back(*value, 1);
        else
            ++found->second;
    }
    std::optional<std::string_view> best;
    size_t best_count = 0;
    for (auto const& [value, count] : counts) {
        // The strict comparison keeps the earlier value when two counts are equal.
        if (count > best_count) {
            best = value;
            best_count = count;
        }
    }
    return best;
}

std::string_view contrast(json::Value const& value)
{
    auto text = value.get_string().value_or(std::string_view());
    while (text.starts_with('#'))
        text.remove_prefix(1);
    // Short forms such as "#fff" end here and get the dark text colour.
    if (text.size() < 6)
        return TEXT_ON_LIGHT;
    double channels[3];
    for (size_t i = 0; i < 3; ++i) {
        int const high = hex_digit(text[2 * i]);
        int const low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return TEXT_ON_LIGHT;
        channels[i] = high * 16 + low;
    }
    // Weighted brightness from 0 to 255, with green counting most. "#dbe5de" has channels 219,
    // 229, 222 and gives about 225, so dark text; "#0000ff" gives about 29, so light text.
    double const luma = (0.299 * channels[0] + 0.587 * channels[1]) + 0.114 * channels[2];
    return luma < 128 ? TEXT_ON_DARK : TEXT_ON_LIGHT;
}

TextStyle text_style(Document const& document, json::Value const* slide)
{
    Texts all;
    texts(document.value(), all);
    // The family is voted on by the whole document, the colour below by the slide alone.
    std::string family(most_common(all, "fontFamily").value_or(DEFAULT_FAMILY));
    if (!slide)
        return { std::move(family), std::string(TEXT_ON_LIGHT) };
    Texts own;
    texts(*slide, own);
    Texts in_family;
    for (auto const* text : own)
        if (string_member(*text, "fontFamily") == family)
            in_family.push_back(text);
    // Texts in the chosen family decide the colour first, then all texts of the slide, and if none
    // has a string fill, the contrast with the slide's own fill.
    auto fill = most_common(in_family, "fill");
    if (!fill)
        fill = most_common(own, "fill");
    return { std::move(family), std::string(fill ? *fill : contrast((*slide)["fill"])) };
}

json::Value const* heading_style(std::span<json::Value const* const> texts)
{
    json::Value const* best = nullptr;
    double best_size = 0;
    for (auto const* text : texts) {
        if (!string_member(*text, "fontFamily"))
            continue;
        double const size = (*text)["fontSize"].get_number().value_or(0.0);
        // Testing `best` first lets the first text with a family win even at size 0. Later ones
        // have to be strictly larger.
        if (!best || numbers::total_less(best_size, size)) {
            best = text;
            best_size = size;
        }
    }
    return best;
}

json::Value placeholder(SlideMeasures const& slide, std::string_view label, PlaceholderStyle const& style,
    std::string_view align, double y_factor, double size_factor)
{
    // Rounded to an even number within 12 to 400: factor 0.09 on a height of 1080 gives 97.2,
    // halved to 48.6, rounded to 49 and doubled to 98.
    double const size = std::clamp(2 * numbers::round_half_away(0.5 * (size_factor * slide.height)), 12.0, 400.0);
    return json::Value::object({
        { "content", json::Value(label) },
        { "fill", json::Value(style.fill) },
        { "fontFamily", json::Value(style.font_family) },
        { "fontSize", numbers::number_value(size) },
        { "fontWeight", style.weight },
        { "layoutPosition", json::Value("absolute") },
        { "name", json::Value(label) },
        { "textAlign", json::Value(align) },
        { "textGrowth", json::Value("fixed-width") },
        { "type", json::Value("text") },
        { "width", numbers::number_value(slide.width - 2 * slide.margin) },
        { "x", numbers::number_value(slide.margin) },
        { "y", numbers::number_value(numbers::round_half_away(y_factor * slide.height)) },
    });
}

std::vector<json::Value> placeholders(Document const& document, Layout layout, json::Value const* after,
    std::string_view fill, double width, double height)
{
    auto const slots = slots_of(layout);
    // A blank layout returns before the document is searched for styles.
    if (slots.empty())
        return {};
    auto const style = text_style(document, after);
    // create_slide hands on the followed slide's fill if it is a string, so that slide's text
    // colours suit the new background too. Otherwise the colour is worked out from `fill`.
    bool const after_filled = after && (*after)["fill"].is_string();
    std::string const body_fill = after_filled ? style.fill : std::string(contrast(json::Value(fill)));
    PlaceholderStyle const body { json::Value("400"), style.font_family, body_fill };

    // The heading starts as the body style in weight 700 and keeps that if the followed slide
    // offers no model.
    PlaceholderStyle heading { json::Value("700"), style.font_family, body_fill };
    Texts own;
    if (after)
        texts(*after, own);
    // A model without a string fill is passed over entirely, its weight and family included.
    if (auto const* model = heading_style(own); model && (*model)["fill"].is_string()) {
        auto const& weight = (*model)["fontWeight"];
        heading.weight = weight.is_null() ? json::Value("700") : weight;
        // as_string can be used directly because heading_style returns only texts with a string
        // "fontFamily".
        heading.font_family = std::string((*model)["fontFamily"].as_string());
        heading.fill = after_filled ? std::string((*model)["fill"].as_string()) : body_fill;
    }

    auto const slide = measures(width, height);
    std::vector<json::Value> nodes;
    nodes.reserve(slots.size());
    for (auto const& slot : slots)
        nodes.push_back(
            placeholder(slide, slot.label, slot.heading ? heading : body, slot.align, slot.y_factor, slot.size_factor));
    return nodes;
}

}
