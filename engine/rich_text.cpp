/*
 * Keeps an element's structured "richText" and its plain "content" in step, in both directions.
 * project checks the blocks and flattens them into one text, a line feed between blocks, with
 * style ranges beside it. patch calls it when an update brings rich text; when an update brings
 * only plain text, it rebuilds the blocks from that text. The way back projects the old element,
 * moves its ranges to the new text, cuts that into lines and reuses old blocks whose own
 * projection equals a line.
 */
#include "rich_text.h"

#include "foundation/utf.h"
#include "text.h"

#include <fmt/format.h>
#include <optional>
#include <unordered_map>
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

// The match is exact, case included; project turns an empty answer into its "Unsupported text
// block kind" error.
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

// The prefix becomes part of the projected text, so it shifts the ranges behind it: an ordered
// item numbered 3 gives "3. ", and its first run starts three units into the block.
std::string prefix_of(Kind kind, Value const& block)
{
    switch (kind) {
    case Kind::Paragraph:
    case Kind::Heading:
        return {};
    case Kind::Bullet:
        return std::string(BULLET_PREFIX);
    case Kind::Ordered:
        return fmt::format("{}. ", item_number(block));
    }
    VERIFY_NOT_REACHED();
}

// The content one block projects to when it stands alone, or nothing when it does not project.
std::optional<std::string> content_alone(Value const& block)
{
    // The wrapper has no "content", so project skips its comparison with stored text. A block that
    // fails project's checks is not an error here; it just cannot be reused.
    auto projection
        = project(Value::object({ { "richText", Value::object({ { "blocks", Value::array({ block }) } }) } }));
    if (projection.is_error())
        return std::nullopt;
    return std::move(projection.value().projected_content);
}

// A block built from one line of the new text: its runs and their text joined.
struct Line {
    // Holds non-empty pieces only, so an empty line has no runs.
    std::vector<Value> runs;
    std::string text;
};

// The styled runs cut at every line feed: a line feed closes the current line and opens the next,
// so there is one line more than there are line feeds.
std::vector<Line> lines_of(std::vector<text::Run> const& runs)
{
    // Starting with one line means an empty text, which has no runs, still yields one empty line
    // and so one empty paragraph.
    std::vector<Line> lines(1);
    for (auto const& run : runs) {
        std::string_view rest = run.text;
        while (true) {
            auto const line_feed = rest.find('\n');
            // Without a line feed the length is npos and the piece is all that remains. "a\nb"
            // gives "a", opens a line, then gives "b"; a final line feed leaves an empty last
            // line.
            auto const piece = rest.substr(0, line_feed);
            if (!piece.empty()) {
                lines.back().runs.push_back(Value::object({ { "style", run.style }, { "text", piece } }));
                lines.back().text += piece;
            }
            if (line_feed == std::string_view::npos)
                break;
            lines.emplace_back();
            rest.remove_prefix(line_feed + 1);
        }
    }
    return lines;
}

// The blocks of an element with rich text whose plain text became `new_text`.
Result<Value> blocks_for_text(Value const& element, std::string_view new_text)
{
    auto const projection = TRY(project(element));
    // The probe carries the projected text and the projection's ranges but no "richText", so the
    // text functions work on these directly. The element's own inline ranges are left out, which
    // keeps them from being written into the block runs.
    auto probe = Value::object({
        { "content", projection.projected_content },
        { "metadata",
            Value::object(
                { { "tessary", Value::object({ { "inlineStyles", Value::array(projection.style_ranges) } }) } }) },
    });
    // Rebasing compares old text with new, so it must run while the probe still holds the old
    // "content"; the new text goes in only afterwards.
    if (auto moved = TRY(text::rebase_metadata(probe, new_text)))
        probe = probe.with("metadata", std::move(*moved));
    auto const lines = lines_of(TRY(text::segments(probe.with("content", new_text))));

    // Each line keeps the first block, in array order and not kept by an earlier line, that reads
    // exactly as the line when it stands alone.
    auto const existing = element["richText"]["blocks"].as_array();
    // Positions of the blocks sharing one projected text, in ascending order; next marks the first
    // one still free. Two blocks reading "a" thus serve two lines "a" in turn.
    struct Unclaimed {
        std::vector<size_t> blocks;
        size_t next { 0 };
    };
    std::unordered_map<std::string, Unclaimed> by_content;
    for (size_t i = 0; i < existing.size(); ++i) {
        if (auto content = content_alone(existing[i]))
            by_content[std::move(*content)].blocks.push_back(i);
    }
    // All reuse is settled before any block is built, so taken already holds the ids kept by later
    // lines and a rebuilt line cannot claim one of them.
    std::vector<std::optional<size_t>> kept(lines.size());
    std::unordered_set<std::string> taken;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto entry = by_content.find(lines[i].text);
        if (entry == by_content.end() || entry->second.next == entry->second.blocks.size())
            continue;
        kept[i] = entry->second.blocks[entry->second.next++];
        taken.insert(std::string(existing[*kept[i]]["id"].as_string()));
    }

    std::vector<Value> blocks;
    blocks.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (kept[i]) {
            blocks.push_back(existing[*kept[i]]);
            continue;
        }
        std::string id;
        // A line edited in place keeps the id of the block at its position, unless another line
        // has that id.
        if (i < existing.size() && !taken.contains(std::string(existing[i]["id"].as_string()))) {
            id = existing[i]["id"].as_string();
        } else {
            // Counting starts at the line's one-based position: the third line tries
            // "paragraph-edit-3", then "paragraph-edit-4", until an id is free.
            for (size_t n = i + 1;; ++n) {
                id = fmt::format("paragraph-edit-{}", n);
                if (!taken.contains(id))
                    break;
            }
        }
        taken.insert(id);
        // A paragraph adds no prefix, so a marker such as "2. " in an edited ordered item stays as
        // literal text in the runs and is not doubled.
        blocks.push_back(Value::object({
            { "id", id },
            { "kind", "paragraph" },
            { "runs", Value::array(lines[i].runs) },
        }));
    }
    return Value::array(std::move(blocks));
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
        if (id->empty() || id->size() > MAX_BLOCK_ID_BYTES || !block_ids.insert(*id).second)
            return Error("Text block IDs must be distinct");
        auto const kind_name = block["kind"].get_string();
        if (!kind_name)
            return Error("Text blocks need a kind");
        auto const kind = kind_named(*kind_name);
        if (!kind)
            return Error("Unsupported text block kind");

        // A flag is used because content may still be empty after an empty first block, which
        // needs its separator all the same. Blocks "a" and "b" give "a\nb", with the second
        // starting at 2.
        if (!first) {
            content += '\n';
            ++position;
        }
        first = false;
        auto const prefix = prefix_of(*kind, block);
        content += prefix;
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
            // A line feed inside a run would look the same as a block boundary in the projected
            // text.
            if (text->find_first_of("\n\r") != std::string_view::npos)
                return Error("Use separate blocks for paragraphs");
            // position counts UTF-16 units while content grows in UTF-8 bytes: "é" adds one unit
            // but two bytes.
            size_t const end = position + utf::utf16_length(*text);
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
    // A stored "content" that is not a string also counts as a mismatch.
    if (auto const* stored = element.find("content"); stored && stored->get_string() != content)
        return Error("content must match the structured text projection");
    return projection;
}

// Rich text wins when the update has both keys. The update is replaced only after every check has
// passed, so a failure leaves it as it was.
Result<void> patch(json::Value const& element, json::Value& patch)
{
    if (auto const* rich_text = patch.find("richText")) {
        // Built from the update alone: the element's old "content" would not match the new rich
        // text.
        std::vector<json::Member> probe { { "richText", *rich_text } };
        if (auto const* content = patch.find("content"))
            probe.push_back({ "content", *content });
        auto const projection = TRY(project(Value::object(std::move(probe))));
        patch = patch.with("content", projection.projected_content);
        return {};
    }
    auto const new_text = patch["content"].get_string();
    if (!new_text || !element.contains("richText"))
        return {};
    auto blocks = TRY(blocks_for_text(element, *new_text));
    patch = patch.with("richText", Value::object({ { "blocks", std::move(blocks) } }));
    return {};
}

}
