/*
 * Checks text and style edits against the document, turns each into one update operation, and
 * moves stored style ranges when the text under them changes. Both edit and format start at
 * text_element, which finds an unlocked text element, then validate the styles and build a whole
 * new "metadata" object through editable_metadata and with_ranges, so that its other keys survive.
 * Range offsets count UTF-16 units while the texts are UTF-8, so rebase_metadata first finds the
 * changed bytes at character boundaries and then converts their lengths.
 */
#include "editing/text.h"

#include "document/expansion.h"
#include "document/layers.h"
#include "document/rich_text.h"
#include "foundation/url.h"
#include "foundation/utf.h"

#include <algorithm>
#include <map>
#include <set>

namespace text {

namespace {

using json::Member;
using json::Value;

// In UTF-8 the bytes after a character's first have the form 10xxxxxx: "é" is C3 A9, and A9 & C0
// gives 80.
bool is_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool is_style_key(std::string_view key)
{
    return std::find(std::begin(STYLE_KEYS), std::end(STYLE_KEYS), key) != std::end(STYLE_KEYS);
}

bool is_valid_weight_number(uint64_t weight)
{
    return weight >= 1 && weight <= 1000;
}

// A weight written as text: a keyword, or an unsigned decimal integer after at most one "+".
bool is_valid_weight_text(std::string_view weight)
{
    for (std::string_view keyword : { "bold", "semibold", "medium", "normal" }) {
        if (weight == keyword)
            return true;
    }
    // One sign is removed, so "+700" passes while "++700" fails on the second sign as a non-digit.
    // A lone "+" leaves nothing and is refused.
    if (weight.starts_with('+'))
        weight.remove_prefix(1);
    if (weight.empty())
        return false;
    uint64_t value = 0;
    for (char c : weight) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Leaving as soon as the value passes 1000 keeps the next multiplication small, so a long
        // string of digits cannot overflow.
        if (value > 1000)
            return false;
    }
    return is_valid_weight_number(value);
}

bool is_valid_weight(Value const& weight)
{
    if (weight.is_unsigned())
        return is_valid_weight_number(weight.as_unsigned());
    if (auto const text = weight.get_string())
        return is_valid_weight_text(*text);
    return false;
}

bool is_hex_color(Value const& fill)
{
    auto const text = fill.get_string();
    if (!text || !text->starts_with('#'))
        return false;
    auto const digits = text->substr(1);
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8)
        return false;
    return std::all_of(digits.begin(), digits.end(),
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

Result<void> validate_link(Value const& href)
{
    auto const text = href.get_string();
    if (!text)
        return Error("Link URL must be text");
    // An empty text is accepted before the parser sees it; other texts need one of the three
    // schemes below.
    if (text->empty())
        return {};
    auto const parsed = url::parse(*text);
    if (parsed.is_error())
        return parsed.error().with_context("Enter a valid link URL");
    if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto")
        return Error("Use an HTTP, HTTPS, or email link");
    return {};
}

// The target's expanded node, after the checks that every request of this module shares: a
// target path, an unlocked layer, a text element.
Result<Node> text_element(Document const& document, Value const& request)
{
    auto const target = request["target"].get_string();
    if (!target)
        return Error("Select text");
    // The lock is tested before the node is expanded, so a locked target gives this message
    // whatever its type.
    if (TRY(workflow::is_locked(document, *target)))
        return Error("Text is locked");
    auto node = TRY(document::expanded_node(document, *target));
    if (node.data["type"].get_string() != "text")
        return Error("Select text");
    return node;
}

// The element's "metadata" (an empty object when it has none) and its "tessary" object (an empty
// one when missing), ready to take new inline ranges.
struct Metadata {
    Value metadata;
    Value tessary;

    Value with_ranges(Value ranges) const { return metadata.with("tessary", tessary.with("inlineStyles", ranges)); }
};

Result<Metadata> editable_metadata(Value const& data)
{
    Metadata result { Value::empty_object(), Value::empty_object() };
    // A metadata value that is present but not an object is an error, since adding ranges would
    // mean discarding it.
    if (auto const* metadata = data.find("metadata")) {
        if (!metadata->is_object())
            return Error("Text metadata must be an object to add formatting");
        result.metadata = *metadata;
    }
    if (auto const* tessary = result.metadata.find("tessary")) {
        if (!tessary->is_object())
            return Error("Invalid lumora text metadata");
        result.tessary = *tessary;
    }
    return result;
}

editing::Batch one_update(std::string_view target, Value patch)
{
    editing::Batch batch;
    batch.push_back(editing::Operation { editing::Operation::Update { std::string(target), std::move(patch), {} } });
    return batch;
}

// Where two texts differ, as lengths of valid UTF-8: the bytes of their common prefix and of
// their common suffix after it, both ending at character boundaries.
struct Change {
    size_t prefix;
    size_t suffix;
};

Change change_between(std::string_view old_text, std::string_view new_text)
{
    size_t const shorter = std::min(old_text.size(), new_text.size());
    size_t prefix = 0;
    // From "café" to "cafè" both texts hold C3 at byte 3 and differ at byte 4, so the prefix of 4
    // steps back to 3 below.
    while (prefix < shorter && old_text[prefix] == new_text[prefix])
        ++prefix;
    // Both texts hold the same lead byte before the first difference, so backing up to a lead
    // byte in either one reaches a boundary of both.
    while (prefix > 0 && prefix < old_text.size() && is_continuation(old_text[prefix]))
        --prefix;
    while (prefix > 0 && prefix < new_text.size() && is_continuation(new_text[prefix]))
        --prefix;
    // Limiting the suffix to what the shorter text has left keeps it from overlapping the prefix.
    // From "aa" to "aaa" the prefix is 2 and the suffix 0, an insertion at the end.
    size_t const rest = shorter - prefix;
    size_t suffix = 0;
    while (suffix < rest && old_text[old_text.size() - 1 - suffix] == new_text[new_text.size() - 1 - suffix])
        ++suffix;
    // The byte tested is the first of the suffix. "é" (C3 A9) and "ĩ" (C4 A9) share A9, which is
    // no character by itself, so the suffix goes back to 0.
    while (suffix > 0 && is_continuation(old_text[old_text.size() - suffix]))
        --suffix;
    return { prefix, suffix };
}

// A moved offset held within [0, length]; offsets and deltas stay far inside 128 bits.
uint64_t clamp_offset(__int128 offset, uint64_t length)
{
    if (offset < 0)
        return 0;
    if (offset > static_cast<__int128>(length))
        return length;
    return static_cast<uint64_t>(offset);
}

// Follows "inlineStyles[i] " directly in an error message, so it has to read on from there.
constexpr std::string_view k_range_shape_help
    = "needs start, end, and a style object, such as {\"start\": 0, \"end\": 4, \"style\": {\"fontWeight\": \"700\"}}. "
      "Pass [] for text in the element's own style";

}

Result<void> validate_style(Value const& style)
{
    // An empty style object is refused too, so a style that passes sets at least one key.
    if (!style.is_object() || style.size() == 0)
        return Error("Unsupported inline style");
    for (auto const& member : style.as_object()) {
        if (!is_style_key(member.key))
            return Error("Unsupported inline style");
    }
    for (std::string_view key : { "underline", "strikethrough" }) {
        if (auto const* decoration = style.find(key); decoration && !decoration->is_bool())
            return Error("Inline decoration must be true or false");
    }
    if (auto const* font_style = style.find("fontStyle");
        font_style && font_style->get_string() != "normal" && font_style->get_string() != "italic")
        return Error("Use normal or italic text");
    if (auto const* weight = style.find("fontWeight"); weight && !is_valid_weight(*weight))
        return Error("Invalid text weight");
    if (auto const* fill = style.find("fill"); fill && !is_hex_color(*fill))
        return Error("Inline text color must be a hex color");
    if (auto const* href = style.find("href"))
        TRY(validate_link(*href));
    return {};
}

std::string plain(Value const& value)
{
    return std::string(value.get_string().value_or(std::string_view()));
}

// Treats the difference between the texts as one replaced span, so two separate edits made at once
// count as a single change reaching from the first difference to the last.
Result<std::optional<Value>> rebase_metadata(Value const& node, std::string_view new_text)
{
    auto const& metadata = node["metadata"];
    auto const& ranges = metadata["tessary"]["inlineStyles"];
    if (!ranges.is_array())
        return std::optional<Value>();

    auto const old_text = node["content"].get_string().value_or(std::string_view());
    auto const change = change_between(old_text, new_text);
    // a: where the change begins; m: where it ends in the old text; o: the inserted text's
    // length; all in UTF-16 units.
    auto const a = static_cast<__int128>(utf::utf16_length(old_text.substr(0, change.prefix)));
    auto const m = static_cast<__int128>(utf::utf16_length(old_text.substr(0, old_text.size() - change.suffix)));
    auto const o = static_cast<__int128>(
        utf::utf16_length(new_text.substr(change.prefix, new_text.size() - change.suffix - change.prefix)));
    // From "abcdef" to "abXef", a is 2, m is 4, o is 1 and delta is -1. The signed 128-bit type
    // lets delta go negative and still holds any 64-bit offset.
    auto const delta = o - (m - a);
    uint64_t const length = utf::utf16_length(new_text);

    std::vector<Value> moved;
    moved.reserve(ranges.size());
    for (auto const& range : ranges.as_array()) {
        auto const& start_value = range["start"];
        auto const& end_value = range["end"];
        if (!start_value.is_unsigned() || !end_value.is_unsigned())
            return Error("Invalid text range");
        auto const start = static_cast<__int128>(start_value.as_unsigned());
        auto const end = static_cast<__int128>(end_value.as_unsigned());
        // A start inside the changed span goes back to a, and one at m or later shifts: in the
        // example [3, 5) becomes [2, 4), which covers "Xe".
        auto const new_start = clamp_offset(start < m ? std::min(start, a) : start + delta, length);
        // An end inside the span goes to the end of the inserted text, so [0, 3) now covers "abX".
        // At a pure insertion a equals m, so a range ending there grows over the new text while
        // one starting there shifts past it.
        auto const new_end = clamp_offset(end < m ? (end > a ? a + o : end) : end + delta, length);
        // Deleting "cd" from "abcdef" turns [2, 4) into [2, 2), which is dropped here.
        if (new_start < new_end)
            moved.push_back(range.with("start", new_start).with("end", new_end));
    }
    auto const tessary = metadata["tessary"].with("inlineStyles", Value::array(std::move(moved)));
    return std::optional<Value>(metadata.with("tessary", tessary));
}

Result<editing::Batch> edit(Document const& document, Value const& request)
{
    auto const node = TRY(text_element(document, request));
    auto const& content = request["content"];
    if (!content.is_string())
        return Error("Content must be text");
    if (content.as_string().size() > MAX_TEXT_BYTES)
        return Error("Text exceeds 1 MiB");
    auto const& ranges = request["inlineStyles"];
    if (!ranges.is_array())
        return Error("Inline styles must be an array");
    if (ranges.size() > MAX_REQUEST_RANGES)
        return Error("Keep at most 4,096 inline ranges");
    auto const entries = ranges.as_array();
    for (size_t i = 0; i < entries.size(); ++i) {
        auto const& style = entries[i]["style"];
        if (!style.is_object())
            return Error("inlineStyles[" + std::to_string(i) + "] " + std::string(k_range_shape_help));
        TRY(validate_style(style));
        auto const& start = entries[i]["start"];
        auto const& end = entries[i]["end"];
        // The end is exclusive, so equal start and end hold no text. When start is not unsigned,
        // only the type of end is judged here.
        if (!end.is_unsigned() || (start.is_unsigned() && end.as_unsigned() <= start.as_unsigned()))
            return Error("Inline ranges must contain text");
    }
    auto const metadata = TRY(editable_metadata(node.data)).with_ranges(ranges);
    // Called for its failure alone. It gets the element as it would be after the edit, because the
    // new ranges are offsets into the new content, not the stored one.
    TRY(segments(node.data.with("content", content).with("metadata", metadata)));
    // text_element has already found the target to be text, so as_string can be used. Content and
    // ranges share one patch and so change together.
    return one_update(
        request["target"].as_string(), Value::object({ { "content", content }, { "metadata", metadata } }));
}

Result<editing::Batch> format(Document const& document, Value const& request)
{
    auto const node = TRY(text_element(document, request));
    auto const& style = request["style"];
    if (!style.is_object())
        return Error("Provide text styling");
    TRY(validate_style(style));
    auto const& start = request["start"];
    if (!start.is_unsigned())
        return Error("Text start required");
    auto const& end = request["end"];
    if (!end.is_unsigned())
        return Error("Text end required");
    auto const content = node.data["content"].get_string().value_or(std::string_view());
    auto const index = utf::Utf16Index::build(content);
    // The resulting offsets are not used; the two calls serve to end the request when byte_offset
    // reports a failure. Positions are UTF-16 units: "a😀b" has four, and the emoji takes 1 and 2.
    TRY(byte_offset(index, start.as_unsigned()));
    TRY(byte_offset(index, end.as_unsigned()));
    if (start.as_unsigned() >= end.as_unsigned())
        return Error("Select at least one character");

    auto const metadata = TRY(editable_metadata(node.data));
    auto ranges = Value::empty_array();
    if (auto const* stored = metadata.tessary.find("inlineStyles")) {
        if (!stored->is_array())
            return Error("Invalid inline style metadata");
        // Testing with >= before the append leaves room for one more, so this request cannot push
        // the list past MAX_RANGES.
        if (stored->size() >= MAX_RANGES)
            return Error("Too many inline styles");
        ranges = *stored;
    }
    // Stored ranges are neither merged nor cut, even where the new one overlaps them; it goes in
    // last.
    ranges = ranges.appended(Value::object({ { "end", end }, { "start", start }, { "style", style } }));
    return one_update(request["target"].as_string(), Value::object({ { "metadata", metadata.with_ranges(ranges) } }));
}

}
