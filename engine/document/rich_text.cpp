/*
 * Flattens the blocks of a text element into one plain string and a list of style ranges over it,
 * checking the structure on the way. Each block adds a separator, a prefix chosen by its kind, and
 * then its runs. The string grows in UTF-8 while a running position counts UTF-16 units, so
 * whatever is appended must advance both. The total limits and the comparison with the stored
 * content come last, because they need the finished text.
 */
#include "document/rich_text.h"

#include "foundation/utf.h"

#include <fmt/format.h>
#include <optional>
#include <unordered_set>

namespace rich_text {

namespace {

using json::Value;

enum class Kind { Paragraph, Heading, Bullet, Ordered };

struct KindName {
    std::string_view name;
    Kind kind;
};

constexpr KindName k_kinds[] = {
    { "paragraph", Kind::Paragraph },
    { "heading", Kind::Heading },
    { "bullet", Kind::Bullet },
    { "ordered", Kind::Ordered },
};

std::optional<Kind> kind_named(std::string_view name)
{
    for (auto const& entry : k_kinds) {
        if (entry.name == name)
            return entry.kind;
    }
    return std::nullopt;
}

// An ordered item shows its "number" when that is a non-negative integer written without a
// fraction or an exponent; anything else numbers the item 1.
uint64_t item_number(Value const& block)
{
    auto const& number = block["number"];
    return number.is_unsigned() ? number.as_unsigned() : 1;
}

std::string prefix_of(Kind kind, Value const& block)
{
    switch (kind) {
    case Kind::Paragraph:
    case Kind::Heading:
        return {};
    case Kind::Bullet:
        return std::string(BULLET_PREFIX);
    case Kind::Ordered:
        // The number comes from the block and is not counted up: two ordered items without a
        // "number" both start with "1. ".
        return fmt::format("{}. ", item_number(block));
    }
    VERIFY_NOT_REACHED();
}

}

Result<Projection> project(json::Value const& element)
{
    auto const& blocks = element["richText"]["blocks"];
    if (!blocks.is_array())
        return Error("richText needs a blocks array");
    if (blocks.size() > MAX_BLOCKS)
        return Error("Too many text blocks");

    Projection projection;
    auto& content = projection.projected_content;
    size_t position = 0;
    std::unordered_set<std::string_view> block_ids;
    bool first = true;
    for (auto const& block : blocks.as_array()) {
        auto const id = block["id"].get_string();
        if (!id)
            return Error("Text blocks need IDs");
        // The insertion both tests and records the ID, and runs only once the length is accepted.
        if (id->empty() || id->size() > MAX_BLOCK_ID_BYTES || !block_ids.insert(*id).second)
            return Error("Text block IDs must be distinct");
        auto const kind_name = block["kind"].get_string();
        if (!kind_name)
            return Error("Text blocks need a kind");
        auto const kind = kind_named(*kind_name);
        if (!kind)
            return Error("Unsupported text block kind");

        // A flag is needed because the first block may be empty: an empty paragraph followed by
        // "a" gives "\na".
        if (!first) {
            content += '\n';
            ++position;
        }
        first = false;
        auto const prefix = prefix_of(*kind, block);
        content += prefix;
        // The bullet prefix is four bytes but two UTF-16 units, so a run "Hi" in a first bullet
        // block spans 2 to 4.
        position += utf::utf16_length(prefix);

        auto const& runs = block["runs"];
        if (!runs.is_array())
            return Error("Text blocks need runs");
        if (runs.size() > MAX_RUNS_PER_BLOCK)
            return Error("Too many text runs");
        for (auto const& run : runs.as_array()) {
            auto const text = run["text"].get_string();
            if (!text)
                return Error("Text runs need text");
            // A line break inside a run would look the same as the separator between blocks.
            if (text->find_first_of("\n\r") != std::string_view::npos)
                return Error("Use separate blocks for paragraphs");
            size_t const end = position + utf::utf16_length(*text);
            // A null "style" is refused, unlike an absent one; a styled run with empty text gives
            // a range whose start equals its end.
            if (auto const* style = run.find("style")) {
                if (!style->is_object())
                    return Error("Run styles must be objects");
                projection.style_ranges.push_back(Value::object({
                    { "end", end },
                    { "start", position },
                    { "style", *style },
                }));
            }
            content += *text;
            position = end;
        }
    }

    if (content.size() > MAX_PROJECTED_BYTES || projection.style_ranges.size() > MAX_STYLE_RANGES)
        return Error("Structured text exceeds its limit");
    // A stored "content" that is not a string also fails, as it compares unequal to any text.
    if (auto const* stored = element.find("content"); stored && stored->get_string() != content)
        return Error("content must match the structured text projection");
    return projection;
}

}
