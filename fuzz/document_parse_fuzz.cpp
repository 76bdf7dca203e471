// Fuzzes the document parse: any bytes in, a Document or an error out, never a crash. On success
// it checks the index against the tree and then loads the imports under a scope folder that does
// not exist, which drives the library-reference checks (aliases, URLs, percent-decoding,
// normalisation) without reading any file. The document of the value read, given the text back as
// its source (as a batch makes its new document without reading its written text again), must be
// the document a new parse of the text gives. Edited copies of the value (nodes dropped, copied,
// moved a level down, renamed, turned into instances) are checked incrementally against the
// document, under a bound on their text's length and whole, which must agree on the document or
// the error.
#include "document/component_imports.h"
#include "document/document.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Document::check_edited of the value against the original gives what the whole check gives.
void check_edit(Document const& original, json::Value const& value)
{
    auto const full = Document::check_value_scoped(original.path(), value, original.scope());
    // Checked under a bound its text keeps to, the value gives the same document or error.
    if (size_t const size = json::compact_size(value); size <= document::MAX_DOCUMENT_BYTES) {
        auto const within = Document::check_value_within(original.path(), value, original.scope(), size);
        check(full.is_ok() == within.is_ok());
        if (full.is_error())
            check(full.error().full_text() == within.error().full_text());
        else
            check(within->facts() == full->facts() && within->compact_size() == full->compact_size()
                && within->index().size() == full->index().size());
    }
    auto const edited = Document::check_edited(original, value);
    check(full.is_ok() == edited.is_ok());
    if (full.is_error()) {
        check(full.error().full_text() == edited.error().full_text());
        return;
    }
    check(edited->facts() == full->facts() && edited->compact_size() == full->compact_size());
    check(edited->value().same_as(value) && edited->index().size() == full->index().size());
    for (auto const& [id, node] : full->index()) {
        auto const* same = edited->raw_node(id);
        check(same != nullptr && same->same_as(node));
    }
}

// `node` with its first child replaced by what `edit` makes of it, `depth` levels down the line of
// first children; `node` itself when that line ends sooner.
template<typename Edit> json::Value edit_first_line(json::Value const& node, size_t depth, Edit const& edit)
{
    if (depth == 0)
        return edit(node);
    auto const& children = node["children"];
    if (!node.is_object() || !children.is_array() || children.size() == 0)
        return node;
    return node.with("children", children.with_item(0, edit_first_line(children[size_t(0)], depth - 1, edit)));
}

void check_edits(Document const& original)
{
    using json::Value;
    auto const& root = original.value();
    auto const& roots = root["children"];
    size_t const count = std::min<size_t>(roots.size(), 4);
    for (size_t i = 0; i < count; ++i) {
        check_edit(original, root.with("children", roots.erased(i)));
        check_edit(original, root.with("children", roots.appended(roots[i])));
        if (i + 1 < roots.size()) {
            auto const& host = roots[i + 1];
            auto moved = host.is_object() ? host.with("children",
                             (host["children"].is_array() ? host["children"] : Value::empty_array()).appended(roots[i]))
                                          : host;
            check_edit(original, root.with("children", roots.erased(i).with_item(i, std::move(moved))));
        }
    }
    auto const last_id = roots.size() > 0 ? roots[roots.size() - 1]["id"] : Value("x");
    for (size_t depth = 1; depth <= 3; ++depth) {
        auto const renamed = [&](Value const& node) { return node.is_object() ? node.with("id", last_id) : node; };
        auto const instance
            = [&](Value const& node) { return node.is_object() ? node.with("type", Value("ref")) : node; };
        auto const stripped = [&](Value const& node) { return node.is_object() ? node.without("children") : node; };
        auto const annotated = [&](Value const& node) {
            return node.is_object()
                ? node.with("semantic", Value::object({ { "readingOrder", Value::array({ last_id }) } }))
                : node;
        };
        auto const nested = [&](Value const& node) {
            return node.is_object() && roots.size() > 0 ? node.with("children", Value::array({ roots[size_t(0)] }))
                                                        : node;
        };
        check_edit(original, edit_first_line(root, depth, renamed));
        check_edit(original, edit_first_line(root, depth, instance));
        check_edit(original, edit_first_line(root, depth, stripped));
        check_edit(original, edit_first_line(root, depth, annotated));
        check_edit(original, edit_first_line(root, depth, nested));
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string bytes(reinterpret_cast<char const*>(data), size);
    auto parsed = Document::parse_scoped("/nonexistent-lumora-fuzz/deck.lumo", bytes, "/nonexistent-lumora-fuzz");
    if (parsed.is_error())
        return 0;
    auto document = parsed.release_value();
    check(document.source() == bytes);
    check(document.sha256() == crypto::sha256_hex(bytes));
    check(document.index().size() <= document::MAX_STORED_NODES);
    for (auto const& [id, node] : document.index()) {
        check(!id.empty() && id.find('/') == std::string_view::npos);
        check(node["id"].get_string() == id);
        check(node["type"].is_string());
        check(document.raw_node(id) == &node);
    }
    auto const libraries = component_imports::load(document);
    check(libraries.nodes.empty());
    check(libraries.fingerprint.empty() == libraries.errors.empty());

    auto const reparsed = document.reparse(bytes);
    auto const of_value = Document::parse_value_scoped(document.path(), document.value(), document.scope());
    check(reparsed.is_ok() && of_value.is_ok());
    auto const given = of_value->with_source(bytes);
    check(given.is_ok());
    check(given->source() == reparsed->source() && given->sha256() == reparsed->sha256());
    check(given->path() == reparsed->path() && given->scope() == reparsed->scope());
    check(json::write_compact(given->value()) == json::write_compact(reparsed->value()));
    check(given->index().size() == reparsed->index().size());
    for (auto const& [id, node] : reparsed->index()) {
        auto const* same = given->raw_node(id);
        check(same != nullptr && *same == node);
    }
    check(given->libraries().fingerprint == reparsed->libraries().fingerprint);
    check(given->libraries().errors == reparsed->libraries().errors);
    check_edits(document);
    return 0;
}
