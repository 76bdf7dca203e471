#include "document/summary.h"

#include "document/collections.h"
#include "document/document.h"
#include "document/rich_text.h"
#include "foundation/error.h"
#include "foundation/utf.h"

#include <array>
#include <mutex>
#include <span>
#include <string_view>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unordered_map>
#include <utility>

namespace document {

namespace {

// The names that make a text element its slide's title, in lower case.
constexpr std::array<std::string_view, 3> k_title_names { "section title", "heading", "title" };
constexpr size_t k_longest_title_name = 13;

// Whether the name, in Unicode lower case, is one of the title names. Lower-casing never makes a
// text shorter in characters, so a longer name is refused before ICU is asked.
bool is_title_name(std::string_view name)
{
    std::u16string units;
    size_t characters = 0;
    for (size_t offset = 0; offset < name.size(); ++characters) {
        if (characters == k_longest_title_name)
            return false;
        auto const code_point = static_cast<UChar32>(utf::decode(name, offset));
        UChar pair[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(pair, length, code_point);
        units.append(reinterpret_cast<char16_t const*>(pair), size_t(length));
    }
    // A full lower-case mapping is at most three units per character.
    std::array<UChar, 3 * k_longest_title_name * 2> lowered;
    UErrorCode status = U_ZERO_ERROR;
    auto const length = u_strToLower(lowered.data(), int32_t(lowered.size()),
        reinterpret_cast<UChar const*>(units.data()), int32_t(units.size()), "", &status);
    if (U_FAILURE(status))
        return false;
    for (auto const title : k_title_names) {
        if (size_t(length) != title.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < title.size() && same; ++i)
            same = lowered[i] == static_cast<UChar>(title[i]);
        if (same)
            return true;
    }
    return false;
}

// The text element a heading is taken from: the first named as a title, else the first of the
// largest font size.
json::Value const* heading_element(std::vector<json::Value> const& texts)
{
    for (auto const& text : texts) {
        if (auto const name = text["name"].get_string(); name && is_title_name(*name))
            return &text;
    }
    json::Value const* largest = nullptr;
    double largest_size = 0;
    for (auto const& text : texts) {
        double const size = text["fontSize"].get_number().value_or(0);
        if (largest == nullptr || size > largest_size) {
            largest = &text;
            largest_size = size;
        }
    }
    return largest;
}

// The words of the text joined by single spaces, at most MAX_HEADING_CHARACTERS characters.
std::string heading_words(std::string_view text)
{
    std::string words;
    size_t characters = 0;
    bool pending_space = false;
    for (size_t offset = 0; offset < text.size() && characters < MAX_HEADING_CHARACTERS;) {
        size_t const start = offset;
        auto const code_point = utf::decode(text, offset);
        if (utf::is_white_space(code_point)) {
            pending_space = !words.empty();
            continue;
        }
        if (pending_space) {
            words += ' ';
            pending_space = false;
            if (++characters == MAX_HEADING_CHARACTERS)
                break;
        }
        words.append(text.substr(start, offset - start));
        ++characters;
    }
    return words;
}

json::Value page_of(json::Value const& node)
{
    auto const heading_text = heading(node);
    return json::Value::object({
        { "enabled", json::Value(node["enabled"].get_bool().value_or(true)) },
        { "height", node["height"] },
        { "id", node["id"] },
        { "name", node["name"] },
        { "reusable", json::Value(node["reusable"].get_bool().value_or(false)) },
        { "title", heading_text ? json::Value(*heading_text) : json::Value() },
        { "type", node["type"] },
        { "width", node["width"] },
        { "x", json::Value(node["x"].get_number().value_or(0)) },
        { "y", json::Value(node["y"].get_number().value_or(0)) },
    });
}

}

void collect_heading_texts(json::Value const& node, std::vector<json::Value>& texts)
{
    if (node["enabled"].get_bool() == false)
        return;
    if (node["type"].get_string() == "text")
        texts.push_back(node);
    auto const& children = node["children"];
    if (!children.is_array())
        return;
    for (auto const& child : children.as_array())
        collect_heading_texts(child, texts);
}

std::optional<std::string> heading(json::Value const& node)
{
    std::vector<json::Value> texts;
    collect_heading_texts(node, texts);
    auto const* element = heading_element(texts);
    if (element == nullptr)
        return std::nullopt;
    std::string words;
    if (auto const content = (*element)["content"].get_string()) {
        words = heading_words(*content);
    } else {
        auto projection = rich_text::project(*element);
        if (projection.is_error())
            return std::nullopt;
        words = heading_words(projection.value().projected_content);
    }
    if (words.empty())
        return std::nullopt;
    return words;
}

namespace {

// The page objects of the top-level nodes, each taken from `earlier_pages` when its node is shared
// with the one at the same place among `earlier_nodes` (or, when nodes were inserted or removed,
// with the earlier node of its id), and made afresh otherwise. A page is a function of its node
// alone, so a shared node has the same page.
json::Value pages_of(json::Value const& nodes, json::Value const& earlier_nodes, json::Value const& earlier_pages)
{
    if (!nodes.is_array())
        return json::Value::array(std::vector<json::Value> {});
    auto const& current = nodes.as_array();
    std::span<json::Value const> earlier;
    std::span<json::Value const> made;
    if (earlier_nodes.is_array() && earlier_pages.is_array() && earlier_nodes.size() == earlier_pages.size()) {
        earlier = earlier_nodes.as_array();
        made = earlier_pages.as_array();
    }
    // Where the places moved, the earlier nodes by id.
    std::unordered_map<std::string_view, size_t> earlier_by_id;
    if (!earlier.empty() && earlier.size() != current.size()) {
        for (size_t i = 0; i < earlier.size(); ++i) {
            if (auto const id = earlier[i]["id"].get_string())
                earlier_by_id.emplace(*id, i);
        }
    }
    std::vector<json::Value> pages;
    pages.reserve(current.size());
    for (size_t i = 0; i < current.size(); ++i) {
        auto const& node = current[i];
        if (i < earlier.size() && earlier[i].same_as(node)) {
            pages.push_back(made[i]);
            continue;
        }
        if (!earlier_by_id.empty()) {
            if (auto const id = node["id"].get_string()) {
                if (auto const found = earlier_by_id.find(*id);
                    found != earlier_by_id.end() && earlier[found->second].same_as(node)) {
                    pages.push_back(made[found->second]);
                    continue;
                }
            }
        }
        pages.push_back(page_of(node));
    }
    return json::Value::array(std::move(pages));
}

json::Value summary_of(Document const& document, json::Value pages)
{
    auto const& root = document.value();
    auto const& libraries = document.libraries();
    std::vector<json::Member> library_errors;
    library_errors.reserve(libraries.errors.size());
    for (auto const& [key, text] : libraries.errors)
        library_errors.push_back({ key, json::Value(text) });
    return json::Value::object({
        { "collections", collections::summary(root) },
        { "format", root["format"] },
        { "libraryErrors", json::Value::object(std::move(library_errors)) },
        { "libraryFingerprint", json::Value(libraries.fingerprint) },
        { "pages", std::move(pages) },
        { "path", json::Value(document.path().string()) },
        { "persistentDocumentId", root["documentId"] },
        { "readOnly", json::Value(false) },
        { "sha256", json::Value(document.sha256()) },
        { "storedNodes", json::Value(document.index().size()) },
        { "version", root["version"] },
    });
}

}

json::Value summary(Document const& document)
{
    auto& memo = document.summary_memo();
    std::lock_guard const lock(memo.mutex);
    if (!memo.summary) {
        auto const& nodes = document.value()["children"];
        auto pages = pages_of(nodes, memo.nodes, memo.pages);
        memo.summary = summary_of(document, pages);
#ifndef NDEBUG
        VERIFY(*memo.summary == fresh_summary(document));
#endif
        memo.nodes = nodes;
        memo.pages = std::move(pages);
    }
    return *memo.summary;
}

json::Value fresh_summary(Document const& document)
{
    return summary_of(document, pages_of(document.value()["children"], {}, {}));
}

}
