// Text search and replace: bytes become a query and the text of one text element, searched with
// the whole-word and case flags the first byte chooses, then replaced.
//
// Input: byte 0 holds the flags (bit 0 whole word, bit 1 exact case); byte 1 the query's length;
// then the query, then the text (with a blank in front when it begins with "$"). Input that is
// not UTF-8 is mapped byte by byte to characters of 1 to 4 bytes, so every input gives a valid
// document.
//
// Checked: every match lies inside the text on character boundaries and matches do not overlap.
// With exact case and without whole words the matches are exactly the non-overlapping leftmost
// occurrences of the query's bytes (so every character of the query is taken literally), and a
// replacement gives the text with each of them replaced.
#include "document/document.h"
#include "editing/text.h"
#include "editing/text_search.h"
#include "foundation/json.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;

using fuzz_support::fail;

struct Span {
    size_t start;
    size_t end;
    bool operator==(Span const&) const = default;
};

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 2)
        return 0;
    bool const whole_word = data[0] & 1;
    bool const exact_case = data[0] & 2;
    size_t const query_bytes = std::min<size_t>(data[1], size - 2);
    auto const bytes = std::string_view(reinterpret_cast<char const*>(data) + 2, size - 2);
    auto const query = fuzz_support::text_from(bytes.substr(0, query_bytes));
    auto content = fuzz_support::text_from(bytes.substr(query_bytes));
    if (query.empty())
        return 0;
    // A text that begins with "$" names a variable; a blank in front keeps it plain text.
    if (content.starts_with('$'))
        content.insert(content.begin(), ' ');

    auto const root = Value::object({
        { "children",
            Value::array({ Value::object({
                { "children",
                    Value::array({ Value::object({ { "content", content }, { "id", "t" }, { "type", "text" } }) }) },
                { "id", "s" },
                { "type", "frame" },
            }) }) },
        { "version", "2.10" },
    });
    auto document = Document::parse_scoped("/fuzz/deck.lumo", json::write_compact(root), "/fuzz");
    if (document.is_error())
        fail("the document does not parse", document.error().full_text());
    auto const request = Value::object({
        { "caseSensitive", exact_case },
        { "query", query },
        { "replacement", "<>" },
        { "wholeWord", whole_word },
    });
    auto const found = text::search(*document, request);
    if (found.is_error()) {
        if (found.error().full_text() != "More than 10,000 matches; narrow the search")
            fail("search failed", found.error().full_text());
        return 0;
    }

    size_t const units = utf::utf16_length(content);
    std::vector<Span> spans;
    for (auto const& match : (*found)["matches"].as_array()) {
        size_t const start = match["start"].as_unsigned();
        size_t const end = match["end"].as_unsigned();
        if (start >= end || end > units || (!spans.empty() && start < spans.back().end))
            fail("match outside the text or overlapping", json::write_compact(match));
        auto const from = text::utf16_to_byte(content, start);
        auto const to = text::utf16_to_byte(content, end);
        if (from.is_error() || to.is_error())
            fail("match splits a character", json::write_compact(match));
        if (exact_case && content.substr(*from, *to - *from) != query)
            fail("an exact match differs from the query", json::write_compact(match));
        spans.push_back({ start, end });
    }
    if (!exact_case || whole_word)
        return 0;

    std::vector<Span> expected;
    std::string replaced;
    size_t at = 0;
    for (size_t hit = content.find(query); hit != std::string::npos; hit = content.find(query, at)) {
        size_t const start = utf::utf16_length(std::string_view(content).substr(0, hit));
        expected.push_back({ start, start + utf::utf16_length(query) });
        replaced += content.substr(at, hit - at);
        replaced += "<>";
        at = hit + query.size();
    }
    replaced += content.substr(at);
    if (spans != expected)
        fail("matches are not the literal occurrences of the query", query);
    auto const updates = text::replace(*document, request);
    if (expected.empty() || expected.size() > text::MAX_MATCHES)
        return 0;
    if (updates.is_error() || updates->size() != 1)
        fail("replace failed", updates.is_error() ? updates.error().full_text() : "not one update");
    auto const* update = (*updates)[0].get_if<editing::Operation::Update>();
    if (update == nullptr || update->patch["content"] != Value(replaced))
        fail("replace does not replace every occurrence", query);
    return 0;
}
