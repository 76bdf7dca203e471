// Rich-text fixtures: runs, blocks and text elements built in one line each.
#pragma once

#include "foundation/json.h"
#include "support/json.h"

#include <fmt/format.h>
#include <string_view>
#include <vector>

namespace test_rich_text {

using json::Value;
using test_json::array;
using test_json::object;

inline Value run(std::string_view text)
{
    return object({ { "text", text } });
}

// The style object goes in whole, so a test writes its keys out or passes a shared one such as
// k_bold.
inline Value styled(std::string_view text, Value style)
{
    return object({ { "style", std::move(style) }, { "text", text } });
}

inline Value block(std::string_view id, std::string_view kind, std::vector<Value> runs)
{
    return object({ { "id", id }, { "kind", kind }, { "runs", array(std::move(runs)) } });
}

inline Value paragraph(std::string_view id, std::vector<Value> runs)
{
    return block(id, "paragraph", std::move(runs));
}

// Nests the blocks two levels down, at richText.blocks.
inline Value element(std::vector<Value> blocks)
{
    return object({ { "richText", object({ { "blocks", array(std::move(blocks)) } }) } });
}

// Both positions go in unchecked, so a test can just as well build a reversed range or one past
// the end of its text.
inline Value range(size_t start, size_t end, Value style)
{
    return object({ { "end", end }, { "start", start }, { "style", std::move(style) } });
}

inline Value const k_bold = object({ { "fontWeight", 700 } });

// `count` paragraphs with distinct ids, each with the given runs.
std::vector<Value> paragraphs(size_t count, std::vector<Value> const& runs = { run("x") })
{
    // Ids come from the index: a count of 3 gives b0, b1 and b2, and 0 gives no blocks. Each
    // paragraph gets its own copy of the runs.
    std::vector<Value> blocks;
    for (size_t i = 0; i < count; ++i)
        blocks.push_back(paragraph(fmt::format("b{}", i), runs));
    return blocks;
}

}
