#include "editing/rich_text_patch.h"

#include "document/rich_text.h"
#include "document/text_runs.h"
#include "editing/text.h"

#include <fmt/format.h>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace rich_text {

namespace {

using json::Value;

// The content one block projects to when it stands alone, or nothing when it does not project.
std::optional<std::string> content_alone(Value const& block)
{
    auto projection
        = project(Value::object({ { "richText", Value::object({ { "blocks", Value::array({ block }) } }) } }));
    if (projection.is_error())
        return std::nullopt;
    return std::move(projection.value().projected_content);
}

// A block built from one line of the new text: its runs and their text joined.
struct Line {
    std::vector<Value> runs;
    std::string text;
};

// The styled runs cut at every line feed: a line feed closes the current line and opens the next,
// so there is one line more than there are line feeds.
std::vector<Line> lines_of(std::vector<text::Run> const& runs)
{
    std::vector<Line> lines(1);
    for (auto const& run : runs) {
        std::string_view rest = run.text;
        while (true) {
            auto const line_feed = rest.find('\n');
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
    auto probe = Value::object({
        { "content", projection.projected_content },
        { "metadata",
            Value::object(
                { { "tessary", Value::object({ { "inlineStyles", Value::array(projection.style_ranges) } }) } }) },
    });
    if (auto moved = TRY(text::rebase_metadata(probe, new_text)))
        probe = probe.with("metadata", std::move(*moved));
    auto const lines = lines_of(TRY(text::segments(probe.with("content", new_text))));

    // Each line keeps the first block, in array order and not kept by an earlier line, that reads
    // exactly as the line when it stands alone.
    auto const existing = element["richText"]["blocks"].as_array();
    struct Unclaimed {
        std::vector<size_t> blocks;
        size_t next { 0 };
    };
    std::unordered_map<std::string, Unclaimed> by_content;
    for (size_t i = 0; i < existing.size(); ++i) {
        if (auto content = content_alone(existing[i]))
            by_content[std::move(*content)].blocks.push_back(i);
    }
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
        if (i < existing.size() && !taken.contains(std::string(existing[i]["id"].as_string()))) {
            id = existing[i]["id"].as_string();
        } else {
            for (size_t n = i + 1;; ++n) {
                id = fmt::format("paragraph-edit-{}", n);
                if (!taken.contains(id))
                    break;
            }
        }
        taken.insert(id);
        blocks.push_back(Value::object({
            { "id", id },
            { "kind", "paragraph" },
            { "runs", Value::array(lines[i].runs) },
        }));
    }
    return Value::array(std::move(blocks));
}

}

Result<void> patch(json::Value const& element, json::Value& patch)
{
    if (auto const* rich_text = patch.find("richText")) {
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
