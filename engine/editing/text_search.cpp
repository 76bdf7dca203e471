#include "editing/text_search.h"

#include "document/expansion.h"
#include "document/layers.h"
#include "foundation/utf.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <pcre2.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace text {

namespace {

using json::Value;

std::string regex_message(int code)
{
    PCRE2_UCHAR buffer[256];
    int const length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return "Regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<char const*>(buffer), static_cast<size_t>(length));
}

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Byte offsets of one match in its text.
struct ByteSpan {
    size_t start;
    size_t end;
};

// The compiled query and the match data it needs, compiled once per request and freed with it.
class Pattern {
public:
    static Result<Pattern> compile(std::string_view query, bool whole_word, bool case_sensitive)
    {
        // Every ASCII character that is not a letter or digit is escaped, which PCRE2 always
        // reads as the character itself; other bytes (letters beyond ASCII) stand for themselves.
        std::string literal;
        literal.reserve(query.size() * 2);
        for (char c : query) {
            auto const byte = static_cast<unsigned char>(c);
            bool const alphanumeric
                = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
            if (byte < 0x80 && !alphanumeric)
                literal.push_back('\\');
            literal.push_back(c);
        }
        auto const pattern = whole_word ? "\\b(?:" + literal + ")\\b" : literal;

        uint32_t options = PCRE2_UTF | PCRE2_UCP;
        if (!case_sensitive)
            options |= PCRE2_CASELESS;
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
            pattern.size(), options, &error_code, &error_offset, nullptr));
        if (!code)
            return Error(regex_message(error_code));
        std::unique_ptr<pcre2_match_data, MatchDataFree> match(
            pcre2_match_data_create_from_pattern(code.get(), nullptr));
        if (!match)
            return Error(regex_message(PCRE2_ERROR_NOMEMORY));
        return Pattern(std::move(code), std::move(match));
    }

    // The first match in `text` at or after byte `from`, none when there is none. The first call
    // for a text (`from` 0) has PCRE2 check the whole text's UTF-8 once; later calls rely on it.
    Result<std::optional<ByteSpan>> find(std::string_view text, size_t from)
    {
        uint32_t const options = from == 0 ? 0 : PCRE2_NO_UTF_CHECK;
        int const result = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
            options, m_match.get(), nullptr);
        if (result == PCRE2_ERROR_NOMATCH)
            return std::optional<ByteSpan>();
        if (result < 0)
            return Error(regex_message(result));
        auto const* offsets = pcre2_get_ovector_pointer(m_match.get());
        // The query holds at least one character, so every match does too, and the next search
        // starts past this one.
        VERIFY(offsets[1] > offsets[0]);
        return std::optional<ByteSpan>(ByteSpan { offsets[0], offsets[1] });
    }

private:
    Pattern(std::unique_ptr<pcre2_code, CodeFree> code, std::unique_ptr<pcre2_match_data, MatchDataFree> match)
        : m_code(std::move(code))
        , m_match(std::move(match))
    {
    }

    std::unique_ptr<pcre2_code, CodeFree> m_code;
    std::unique_ptr<pcre2_match_data, MatchDataFree> m_match;
};

// A text element that holds at least one match, as the search met it.
struct Element {
    std::string path;
    std::string_view root;
    // Its expanded data; "content" is a string.
    Value data;
    bool hidden;
    bool component;
    bool locked;
};

struct Match {
    // Index into Found::elements.
    size_t element;
    ByteSpan bytes;
    // UTF-16 offsets.
    uint64_t start;
    uint64_t end;
};

struct Found {
    std::vector<Element> elements;
    std::vector<Match> matches;
};

bool flag(Value const& request, std::string_view key, bool fallback)
{
    return request[key].get_bool().value_or(fallback);
}

// One expanded root walked parents first, each node's hidden and component state handed down.
class Searcher {
public:
    Searcher(Document const& document, Pattern& pattern, Found& found)
        : m_document(document)
        , m_pattern(pattern)
        , m_found(found)
    {
    }

    Result<void> search_root(std::string_view root)
    {
        auto const tree = TRY(document::expand(m_document, root));
        m_root = root;
        m_first_element = m_found.elements.size();
        TRY(walk(tree, false, false));
        return look_up_locks();
    }

private:
    bool is_component_definition(Node const& node) const
    {
        auto const* stored = m_document.raw_node(node.path);
        return stored != nullptr && (*stored)["reusable"].get_bool() == true && (*stored)["type"].get_string() != "ref";
    }

    Result<void> walk(Node const& node, bool hidden, bool component)
    {
        hidden = hidden || node.data["enabled"].get_bool() == false;
        component = component || is_component_definition(node);
        if (node.data["type"].get_string() == "text") {
            if (auto const content = node.data["content"].get_string())
                TRY(search_text(node, *content, hidden, component));
        }
        for (auto const& child : node.children)
            TRY(walk(child, hidden, component));
        return {};
    }

    Result<void> search_text(Node const& node, std::string_view content, bool hidden, bool component)
    {
        std::optional<utf::Utf16Index> index;
        std::optional<size_t> element;
        for (size_t from = 0;;) {
            auto const span = TRY(m_pattern.find(content, from));
            if (!span)
                return {};
            if (m_found.matches.size() == MAX_MATCHES) {
                // The matches already found had their locks looked up first, and a failure
                // there comes before this one.
                TRY(look_up_locks());
                return Error("More than 10,000 matches; narrow the search");
            }
            if (!element) {
                element = m_found.elements.size();
                m_found.elements.push_back({ node.path, m_root, node.data, hidden, component, false });
                index = utf::Utf16Index::build(content);
            }
            m_found.matches.push_back(
                { *element, *span, index->utf16_offset(span->start), index->utf16_offset(span->end) });
            from = span->end;
        }
    }

    // The lock state of every element this root has matches in, with one expansion of the root.
    Result<void> look_up_locks()
    {
        if (m_first_element == m_found.elements.size())
            return {};
        std::vector<std::string> paths;
        paths.reserve(m_found.elements.size() - m_first_element);
        for (size_t i = m_first_element; i < m_found.elements.size(); ++i)
            paths.push_back(m_found.elements[i].path);
        auto const locked = TRY(workflow::are_locked(m_document, paths));
        for (size_t i = 0; i < locked.size(); ++i)
            m_found.elements[m_first_element + i].locked = locked[i];
        return {};
    }

    Document const& m_document;
    Pattern& m_pattern;
    Found& m_found;
    std::string_view m_root;
    size_t m_first_element { 0 };
};

Result<Found> find_all(Document const& document, Value const& request)
{
    auto const query = request["query"].get_string();
    if (!query)
        return Error("Enter search text");
    if (query->empty() || query->size() > MAX_QUERY_BYTES)
        return Error("Enter 1–4,096 bytes of search text");
    auto pattern
        = TRY(Pattern::compile(*query, flag(request, "wholeWord", false), flag(request, "caseSensitive", false)));

    // The roots named by the request, or every top-level node; both views live in the request or
    // the document, which outlive the search.
    std::vector<std::string_view> roots;
    if (auto const& ids = request["nodeIds"]; ids.is_array()) {
        for (auto const& id : ids.as_array()) {
            if (auto const text = id.get_string())
                roots.push_back(*text);
        }
    } else if (auto const& top_level = document.value()["children"]; top_level.is_array()) {
        for (auto const& node : top_level.as_array()) {
            if (auto const id = node["id"].get_string())
                roots.push_back(*id);
        }
    }

    Found found;
    Searcher searcher(document, pattern, found);
    for (auto const root : roots)
        TRY(searcher.search_root(root));
    return found;
}

// A UTF-16 offset as stored: the type never holds a negative one, and one past the largest
// integer is held at it.
Value stored_offset(__int128 offset)
{
    if (offset < 0)
        return Value(uint64_t(0));
    if (offset > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
        return Value(std::numeric_limits<uint64_t>::max());
    return Value(static_cast<uint64_t>(offset));
}

__int128 offset_of(Value const& value)
{
    return value.is_unsigned() ? static_cast<__int128>(value.as_unsigned()) : 0;
}

// Moves one inline range over the replacement of [s, e) by `replaced` units: a range after the
// match shifts with it, a range ending inside the match ends with the new text, and a range that
// covers the match stretches or shrinks with it. A range is kept even when it becomes empty.
Value moved_range(Value const& range, __int128 s, __int128 e, __int128 replaced)
{
    // An entry that is not an object has no offsets to move.
    if (!range.is_object())
        return range;
    auto const delta = replaced - (e - s);
    auto const start = offset_of(range["start"]);
    auto const end = offset_of(range["end"]);
    auto const new_start = start < e ? std::min(start, s) : start + delta;
    __int128 new_end = end;
    if (end >= e)
        new_end = end + delta;
    else if (end > s)
        new_end = s + replaced;
    return range.with("start", stored_offset(new_start)).with("end", stored_offset(std::max(new_end, new_start)));
}

// The update of one element: its text with every chosen match replaced, and its ranges moved
// match by match from the last to the first, so that each move sees the offsets before it as
// they were.
editing::Operation update_of(
    Element const& element, std::vector<Match const*> const& matches, std::string_view replacement)
{
    auto const text = element.data["content"].as_string();
    std::string new_text;
    new_text.reserve(text.size() + matches.size() * replacement.size());
    size_t copied = 0;
    for (auto const* match : matches) {
        new_text.append(text.substr(copied, match->bytes.start - copied));
        new_text.append(replacement);
        copied = match->bytes.end;
    }
    new_text.append(text.substr(copied));

    auto patch = Value::object({ { "content", new_text } });
    auto const& metadata = element.data["metadata"];
    auto const& stored = metadata["tessary"]["inlineStyles"];
    if (stored.is_array() && stored.size() > 0) {
        std::vector<Value> ranges(stored.as_array().begin(), stored.as_array().end());
        auto const replaced = static_cast<__int128>(utf::utf16_length(replacement));
        for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
            for (auto& range : ranges)
                range = moved_range(range, (*match)->start, (*match)->end, replaced);
        }
        auto const tessary = metadata["tessary"].with("inlineStyles", Value::array(std::move(ranges)));
        patch = patch.with("metadata", metadata.with("tessary", tessary));
    }
    return editing::Operation { editing::Operation::Update { element.path, std::move(patch), {} } };
}

}

Result<Value> search(Document const& document, Value const& request)
{
    auto const found = TRY(find_all(document, request));
    std::vector<Value> names;
    names.reserve(found.elements.size());
    for (auto const& element : found.elements)
        names.emplace_back(workflow::element_label(element.data));
    std::vector<Value> records;
    records.reserve(found.matches.size());
    for (auto const& match : found.matches) {
        auto const& element = found.elements[match.element];
        records.push_back(Value::object({
            { "component", element.component },
            { "end", match.end },
            { "hidden", element.hidden },
            { "locked", element.locked },
            { "name", names[match.element] },
            { "path", element.path },
            { "root", element.root },
            { "start", match.start },
            { "text", element.data["content"] },
        }));
    }
    auto const count = records.size();
    return Value::object({ { "count", count }, { "matches", Value::array(std::move(records)) } });
}

Result<editing::Batch> replace(Document const& document, Value const& request)
{
    auto const replacement = request["replacement"].get_string();
    if (!replacement)
        return Error("Provide replacement text");
    auto const found = TRY(find_all(document, request));

    bool const include_hidden = flag(request, "includeHidden", true);
    bool const include_components = flag(request, "includeComponents", true);
    bool const skip_locked = flag(request, "skipLocked", false);
    auto const target = request["target"].get_string();
    auto const& start = request["start"];
    bool const by_start = start.is_unsigned();
    uint64_t const only_start = by_start ? start.as_unsigned() : 0;

    // An update names its element by path, so each path stands for the first element met with
    // it. A root listed twice meets its elements again, and their repeated matches are left out
    // rather than replacing the same text twice.
    std::unordered_map<std::string_view, size_t> element_of_path;
    for (size_t i = 0; i < found.elements.size(); ++i)
        element_of_path.try_emplace(found.elements[i].path, i);

    std::map<std::string_view, std::vector<Match const*>> chosen;
    for (auto const& match : found.matches) {
        auto const& element = found.elements[match.element];
        if (element_of_path.at(element.path) != match.element)
            continue;
        if ((element.hidden && !include_hidden) || (element.component && !include_components))
            continue;
        if ((target && element.path != *target) || (by_start && match.start != only_start))
            continue;
        if (element.locked) {
            if (!skip_locked)
                return Error("Matching text is locked");
            continue;
        }
        chosen[element.path].push_back(&match);
    }
    if (chosen.empty())
        return Error("No matching text");
    if (chosen.size() > MAX_REPLACED_ELEMENTS)
        return Error("Replace at most 512 text elements per batch");

    editing::Batch updates;
    updates.reserve(chosen.size());
    for (auto const& [path, matches] : chosen)
        updates.push_back(update_of(found.elements[element_of_path.at(path)], matches, *replacement));
    return updates;
}

}
