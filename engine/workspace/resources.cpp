/*
 * Works out which files and fonts a document depends on and condenses their state into pins, a
 * dependency list or a single revision number. Image URLs and font families are gathered by
 * walking the expanded top-level nodes, then matched to files and digests. The pins and the
 * dependency list share the URL walk but treat failure differently: pins stop at the first image
 * that can't be resolved or hashed, while the list records it as missing and goes on. Migration
 * builds on the pins and returns a new root. The revision works from the asset indexes and image
 * revisions instead.
 */
#include "workspace/resources.h"

#include "document/expansion.h"
#include "document/native.h"
#include "editing/text.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "persistence/asset_store.h"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>
#include <vector>

namespace native {

namespace {

constexpr std::string_view k_default_family = "Sora";

// "image-" and the first 16 hex digits of the digest of the URL as a JSON string.
std::string image_pin_id(std::string_view url)
{
    // The id depends on the URL alone, so when the file behind it changes, the pin keeps its key
    // and only its "sha256" differs.
    return "image-" + digest(json::Value(url)).substr(0, 16);
}

// Expands each top-level node in "children" order and hands it to `visit`; the first error of
// either is returned.
template<typename F> Result<void> for_each_expanded_root(Document const& document, F&& visit)
{
    auto const& children = document.value()["children"];
    // A document without a "children" array counts as having no roots, which is a success.
    if (!children.is_array())
        return {};
    for (auto const& child : children.as_array()) {
        // Every stored top-level node has a string id; the parse refuses any other.
        auto const node = TRY(document::expand(document, child["id"].as_string()));
        TRY(visit(node));
    }
    return {};
}

json::Value image_entry(Document const& document, std::string const& url)
{
    // The lambda gives TRY its own function to return from, so a failure to resolve or hash the
    // file lands in this local result instead of leaving image_entry.
    auto const digest = [&]() -> Result<std::string> {
        auto const file = TRY(preflight::asset_path(document, url));
        return image_digest(file.path);
    }();
    if (digest.is_error()) {
        return json::Value::object({
            { "kind", json::Value("image") },
            { "missing", json::Value(digest.error().full_text()) },
            { "url", json::Value(url) },
        });
    }
    return json::Value::object({
        { "kind", json::Value("image") },
        { "sha256", json::Value(*digest) },
        { "url", json::Value(url) },
    });
}

// The dependency list with the given installed-font entries.
Result<json::Value> dependency_list(Document const& document, std::vector<json::Value> installed)
{
    auto const urls = TRY(resource_urls(document));
    std::vector<json::Value> entries;
    // The extra one is room for the libraries entry.
    entries.reserve(urls.size() + render::font_catalog().size() + installed.size() + 1);
    for (auto const& url : urls)
        entries.push_back(image_entry(document, url));
    // The whole catalog is listed, whether the document uses a font or not; pins, by contrast,
    // takes just the families in use.
    for (auto const& entry : render::font_catalog()) {
        entries.push_back(json::Value::object({
            { "file", json::Value(entry.file) },
            { "kind", json::Value("font") },
            { "sha256", json::Value(font_file_digest(entry)) },
        }));
    }
    for (auto& entry : installed)
        entries.push_back(std::move(entry));
    if (auto const& fingerprint = document.libraries().fingerprint; !fingerprint.empty()) {
        entries.push_back(json::Value::object({
            { "fingerprint", json::Value(fingerprint) },
            { "kind", json::Value("libraries") },
        }));
    }
    // This has to run before the entries are moved into the array below. A single "missing" member
    // makes the list not ready.
    bool const ready = std::none_of(
        entries.begin(), entries.end(), [](json::Value const& entry) { return entry.contains("missing"); });
    auto resources = json::Value::array(std::move(entries));
    // The hash covers the "missing" texts too, so an image that becomes available changes the hash
    // as well as "ready".
    auto hash = digest(resources);
    return json::Value::object({
        { "hash", json::Value(std::move(hash)) },
        { "ready", json::Value(ready) },
        { "resources", std::move(resources) },
    });
}

}

Result<preflight::UrlSet> resource_urls(Document const& document)
{
    preflight::UrlSet urls;
    TRY(for_each_expanded_root(document, [&](Node const& node) -> Result<void> {
        preflight::node_image_urls(node, urls);
        return {};
    }));
    return urls;
}

Result<json::Value> pins(Document const& document)
{
    std::vector<json::Member> images;
    for (auto const& url : TRY(resource_urls(document))) {
        auto const file = TRY(preflight::asset_path(document, url));
        auto const sha256 = TRY(image_digest(file.path));
        // When the lookup supplies an expected digest, the file's bytes must match it; otherwise
        // the pin would record content that differs from what was cached. Without one, the
        // computed digest is taken as it is.
        if (file.sha256 && *file.sha256 != sha256)
            return Error("Cached image hash mismatch");
        images.push_back({ image_pin_id(url),
            json::Value::object({
                { "sha256", json::Value(sha256) },
                { "url", json::Value(url) },
            }) });
    }

    {
        // The renderer serves just the font check, and the block releases it before the font pins
        // are built. An unavailable font fails here, so no partial pins are returned.
        auto const renderer = TRY(render::Renderer::create());
        TRY(ensure_installed_fonts(renderer, document));
    }

    std::set<std::string> families;
    TRY(for_each_expanded_root(document, [&](Node const& node) { return used_fonts::collect(node, families); }));
    // Families that only installed faces serve have no catalog entry and so no pin.
    std::vector<json::Member> fonts;
    for (auto const& family : families) {
        // There is no break on a match: a family with several catalog files gets one pin for each
        // file, keyed by file name.
        for (auto const& entry : render::font_catalog()) {
            if (entry.family != family)
                continue;
            fonts.push_back({ entry.file,
                json::Value::object({
                    { "family", json::Value(family) },
                    { "file", json::Value(entry.file) },
                    { "sha256", json::Value(font_file_digest(entry)) },
                    { "source", json::Value("bundled") },
                }) });
        }
    }

    return json::Value::object({
        { "fonts", json::Value::object(std::move(fonts)) },
        { "images", json::Value::object(std::move(images)) },
    });
}

Result<void> check_pins(Document const& document)
{
    if (!is_native(document.value()))
        return {};
    {
        // Fonts come before the resource pins, so an unavailable font is the error reported when
        // both checks would fail.
        auto const renderer = TRY(render::Renderer::create());
        TRY(ensure_installed_fonts(renderer, document));
    }
    return check_resource_pins(document);
}

Result<void> ensure_installed_fonts(render::Renderer const& renderer, Document const& document)
{
    for (auto const& request : *render::document_distinct_requests(document)) {
        // Either kind of face is enough. The first request that has neither ends the loop, so the
        // message names one font even if several are unavailable.
        if (renderer.is_built_in(request) || renderer.installed_face(request))
            continue;
        return Error(
            fmt::format("{} (weight {}, {}) isn't bundled or installed on this Mac. Install it or choose another font.",
                request.family, request.weight, request.style()));
    }
    return {};
}

namespace used_fonts {

Result<void> collect(Node const& node, std::set<std::string>& families)
{
    if (auto const type = node.data["type"].get_string(); type && *type == "text") {
        auto const family = node.data["fontFamily"].get_string();
        // The node's own family counts even when its runs name others: a text without "fontFamily"
        // and with one run in "Inter" adds both "Sora" and "Inter". A run without a family adds
        // nothing.
        families.emplace(family ? *family : k_default_family);
        for (auto const& run : TRY(text::segments(node.data))) {
            if (auto const run_family = run.style["fontFamily"].get_string())
                families.emplace(*run_family);
        }
    }
    // The first error ends the walk, and families found before it stay in the caller's set.
    for (auto const& child : node.children)
        TRY(collect(child, families));
    return {};
}

}

Result<json::Value> dependencies(Document const& document)
{
    std::vector<json::Value> installed;
    {
        auto const renderer = TRY(render::Renderer::create());
        installed = renderer.installed_font_dependencies(document);
    }
    return dependency_list(document, std::move(installed));
}

Result<json::Value> dependencies_with_installed_fonts(
    Document const& document, std::span<render::InstalledFont const> installed_fonts)
{
    // No renderer is created here, since the caller already supplies the fonts.
    std::vector<json::Value> installed;
    installed.reserve(installed_fonts.size());
    for (auto const& font : installed_fonts) {
        installed.push_back(json::Value::object({
            { "font", font.to_json() },
            { "kind", json::Value("installedFont") },
        }));
    }
    return dependency_list(document, std::move(installed));
}

Result<json::Value> migrate(Document const& document)
{
    auto copy = document.value();
    // The source's hash and id must be read before the loop below overwrites "documentId", or the
    // lineage would name the new document as its own parent.
    auto const parent_hash = TRY(content_hash(copy));
    auto const parent_id = copy["documentId"];

    auto const header = empty();
    // These members are replaced by those of an empty document; the others, such as "children",
    // stay as they were.
    for (auto const key : { "$schema", "format", "version", "documentId", "requires", "rendering", "resources" })
        copy = copy.with(key, header[key]);
    // The pins are computed from the source document, not from the copy, and replace the
    // "resources" just taken from the header.
    copy = copy.with("resources", TRY(pins(document)));

    std::vector<json::Member> lineage { { "parentContentHash", json::Value(parent_hash) } };
    // A source without a string id is identified by its content hash alone.
    if (parent_id.is_string())
        lineage.push_back({ "parentDocumentId", parent_id });
    copy = copy.with("lineage", json::Value::object(std::move(lineage)));

    TRY(declare_features(copy));
    // Validation comes last so that it sees the root with its pins, lineage and features in place.
    TRY(validate(copy));
    return copy;
}

}

namespace document {

Result<uint64_t> asset_revision_with_fonts(Document const& document, std::span<json::Value const> installed_fonts)
{
    auto const index = TRY(asset_store::index(document.path()));
    // An index without an unsigned version counts as 0.
    uint64_t const base = index["version"].get_u64().value_or(0);

    auto const urls_kept
        = document.derived<preflight::UrlSet>("imageUrls", [&] { return preflight::document_image_urls(document); });
    // The reference points into what urls_kept holds, so urls_kept has to stay in scope for as
    // long as the URLs are read.
    auto const& urls = *urls_kept;
    auto const& libraries = document.libraries();
    // With nothing else to track, the revision is exactly the index version and no digest is made.
    if (installed_fonts.empty() && libraries.fingerprint.empty() && urls.empty())
        return base;

    // This text is what gets hashed: fingerprint, library indexes, images, then installed fonts.
    // Changing its order or separators would change the revision of documents whose resources are
    // unchanged.
    std::string text = libraries.fingerprint;

    // The library files that were read, by the bytes of their paths. Each library's index is read
    // as the cache reads it, so a library without an index counts as version 0 and "null" stands
    // for an index that records no version.
    std::vector<std::filesystem::path const*> files;
    for (auto const& [path, stamp] : libraries.files) {
        if (stamp)
            files.push_back(&path);
    }
    std::sort(files.begin(), files.end(), [](auto const* a, auto const* b) { return a->native() < b->native(); });
    for (auto const* path : files) {
        auto const library_index = TRY(asset_store::index(*path));
        auto const* version = library_index.find("version");
        text += path->native();
        text += ':';
        text += version ? json::write_compact(*version) : "null";
    }

    // Images are written as nested pairs. For URLs "a" and "b", where "b" has no revision, the
    // text is [["a",R],["b",null]], with R standing for the revision of "a".
    if (!urls.empty()) {
        text += '[';
        bool first = true;
        for (auto const& url : urls) {
            text += first ? "[" : ",[";
            first = false;
            json::append_quoted(url, text);
            text += ',';
            auto const revision = preflight::image_revision(document, url);
            text += revision ? revision->to_compact_text() : "null";
            text += ']';
        }
        text += ']';
    }

    if (!installed_fonts.empty())
        json::write_compact(
            json::Value::array(std::vector<json::Value>(installed_fonts.begin(), installed_fonts.end())), text);

    auto const digest = crypto::sha256(text);
    // The first eight digest bytes are read with the highest first. Bytes 01 02 03 04 05 06 07 08
    // give 0x0102030405060708, the mask below keeps 0x2030405060708, and a base of 5 makes the
    // result 0x203040506070d.
    uint64_t number = 0;
    for (size_t i = 0; i < 8; ++i)
        number = number << 8 | digest[i];
    constexpr uint64_t k_low_52_bits = (uint64_t(1) << 52) - 1;
    // Unsigned addition wraps at 2^64.
    return (number & k_low_52_bits) + base;
}

}
