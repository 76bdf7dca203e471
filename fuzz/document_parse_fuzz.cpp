// Fuzzes the document parse: any bytes in, a Document or an error out, never a crash. On success
// it checks the index against the tree and then loads the imports under a scope folder that does
// not exist, which drives the library-reference checks (aliases, URLs, percent-decoding,
// normalisation) without reading any file. The document of the value read, given the text back as
// its source (as a batch makes its new document without reading its written text again), must be
// the document a new parse of the text gives.
#include "document/component_imports.h"
#include "document/document.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"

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
    return 0;
}
