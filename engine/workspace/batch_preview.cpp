/*
 * Shows what a batch of edits would do while leaving the session's document as it is. preview
 * applies the batch to get a second document, renders the affected roots from both, and returns a
 * result to show together with a record to store. plan_assets repeats only the applying and the
 * asset fingerprint, and holds tells whether a stored record still fits the session. Both
 * fingerprints come from the same seed format and the same helper, so equal inputs can be
 * compared.
 */
#include "workspace/batch_preview.h"

#include "document/expansion.h"
#include "editing/apply.h"
#include "editing/change_summary.h"
#include "editing/operation.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "persistence/image_identity.h"
#include "render/page/page_layout.h"
#include "workspace/resources.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace batch_preview {

namespace {

constexpr std::string_view k_default_label = "Previewed edit";
// One mebibyte per read bounds the memory used, however large the image file is.
constexpr size_t k_read_chunk = 1 << 20;

using NodeSet = std::set<std::string, std::less<>>;

// Document "d1" at revision 7 with key "k" gives "d1:7:k". preview and plan_assets must both build
// it here, or apply would start from different seeds for the same request.
std::string seed(std::string_view document_id, uint64_t revision, std::string_view key)
{
    return std::string(document_id) + ":" + std::to_string(revision) + ":" + std::string(key);
}

// The result is a view into the request's string, so the request must outlive it. The length limit
// counts bytes.
Result<std::string_view> idempotency_key(json::Value const& request)
{
    auto const key = request["idempotencyKey"].get_string();
    if (!key)
        return Error("Provide the idempotency key used to apply this preview");
    if (key->empty() || key->size() > persistence::MAX_IDEMPOTENCY_KEY_BYTES)
        return Error("Invalid idempotency key");
    return *key;
}

// The SHA-256 of a file's bytes, read in chunks.
Result<std::string> file_digest(std::filesystem::path const& path)
{
    auto const file = TRY(fs::open_regular(path.string()));
    crypto::Sha256 digest;
    std::string buffer(k_read_chunk, '\0');
    uint64_t offset = 0;
    while (true) {
        // A read may return less than a full buffer, so only count bytes are hashed and the offset
        // moves by count; zero marks the end of the file.
        auto const count = TRY(fs::pread(file, buffer, offset));
        if (count == 0)
            break;
        digest.update(std::string_view(buffer.data(), count));
        offset += count;
    }
    return digest.finish_hex();
}

// Every image URL the rendering of the document may read: the stored tree's, the libraries'
// images and those of every expanded top-level root.
preflight::UrlSet image_urls(Document const& document)
{
    auto urls = preflight::urls(document.value());
    for (auto const& [key, source] : document.libraries().assets)
        urls.insert(key);
    auto const& children = document.value()["children"];
    if (children.is_array()) {
        for (auto const& child : children.as_array()) {
            auto const id = child["id"].get_string();
            if (!id)
                continue;
            // A root that does not expand is passed over instead of failing the fingerprint; the
            // URLs in its stored form were collected above.
            if (auto root = document::expand(document, *id); !root.is_error())
                preflight::urls_walk(root.value().to_json(), urls);
        }
    }
    return urls;
}

// The order is fixed, before then after, because preview compares the pair as one value.
Result<json::Value> fingerprint(Document const& before, Document const& after, render::Renderer const& renderer)
{
    return json::Value::array({
        json::Value(TRY(assets_with_fonts(before, renderer))),
        json::Value(TRY(assets_with_fonts(after, renderer))),
    });
}

json::Value handles(editing::Handles const& handles)
{
    std::vector<json::Member> members;
    for (auto const& [name, id] : handles)
        members.push_back({ name, json::Value(id) });
    return json::Value::object(std::move(members));
}

json::Value strings(std::span<std::string const> texts)
{
    std::vector<json::Value> items;
    items.reserve(texts.size());
    for (auto const& text : texts)
        items.emplace_back(text);
    return json::Value::array(std::move(items));
}

// Adds the close-up of the focus bounds to a rendered side, from a fresh layout of its root.
json::Value with_crop(json::Value side, json::Value const& bounds, render::Renderer const& renderer,
    Document const& document, std::string_view root_id)
{
    // A side without "data" is a missing root or a failed rendering and is returned unchanged.
    // Later failures in this function likewise cost only the close-up, not the side.
    if (!side.contains("data"))
        return side;
    auto page = renderer.layout(document, root_id);
    if (page.is_error())
        return side;
    double const width = page.value().report.width;
    double const height = page.value().report.height;
    // Bounds are fractions of the page: on a page 1000 wide, x 0.25 and width 0.5 select a region
    // 500 wide starting at 250.
    auto const crop = renderer.png_region(page.value(), bounds["x"].get_number().value_or(0) * width,
        bounds["y"].get_number().value_or(0) * height, bounds["width"].get_number().value_or(0) * width,
        bounds["height"].get_number().value_or(0) * height);
    if (crop.is_error())
        return side;
    return side.with("focusData", json::Value(encoding::base64(crop.value())));
}

json::Value root_entry(render::Renderer const& renderer, NodeSet const& changed, Document const& before,
    Document const& after, std::string_view root_id)
{
    // Both sides are rendered before any cropping, since the bounds are merged from the two. Using
    // the same bounds for both makes the close-ups cover the same part of each page.
    auto old_side = render_root(renderer, changed, before, root_id);
    auto new_side = render_root(renderer, changed, after, root_id);
    auto bounds = merge_focus(old_side, new_side);
    if (bounds.is_object()) {
        old_side = with_crop(std::move(old_side), bounds, renderer, before, root_id);
        new_side = with_crop(std::move(new_side), bounds, renderer, after, root_id);
    }
    return json::Value::object({
        { "after", std::move(new_side) },
        { "before", std::move(old_side) },
        { "focusBounds", std::move(bounds) },
        { "rootId", json::Value(root_id) },
    });
}

// Nothing when a later value of "nextRootOffset" would repeat the window.
json::Value next_offset(size_t offset, size_t shown, size_t total)
{
    // With 7 roots, offset 4 and 2 shown give 6; offset 6 and 1 shown reach the end and give an
    // empty value.
    if (offset + shown < total)
        return json::Value(uint64_t(offset + shown));
    return json::Value();
}

}

// Hashes a sorted list of name and content pairs: one for each image URL, one for the component
// libraries and, when there are any, one for the installed fonts. Replacing the bytes behind a URL
// therefore changes the result even though the document stays the same.
Result<std::string> assets_with_fonts(Document const& document, render::Renderer const& renderer)
{
    std::vector<std::pair<std::string, json::Value>> entries;
    for (auto const& url : image_urls(document)) {
        json::Value content;
        auto resolved = preflight::asset_path(document, url);
        if (resolved.is_error()) {
            // An image that cannot be resolved or read contributes its error text in place of a
            // hash, so a fingerprint still results and changes once the file becomes readable.
            content = json::Value(resolved.error().message());
        } else if (auto digest = file_digest(resolved.value().path); digest.is_error()) {
            content = json::Value(digest.error().full_text());
        } else {
            // Unlike an unreadable image, a file that differs from its recorded hash fails the
            // whole fingerprint.
            if (resolved.value().sha256 && *resolved.value().sha256 != digest.value())
                return Error("Cached image hash mismatch");
            content = json::Value(digest.value());
        }
        entries.emplace_back(url, json::Value::array({ json::Value(url), std::move(content) }));
    }
    entries.emplace_back("componentLibraries",
        json::Value::array({ json::Value("componentLibraries"), json::Value(document.libraries().fingerprint) }));
    auto fonts = renderer.installed_font_dependencies(document);
    if (!fonts.empty()) {
        entries.emplace_back("installedFonts",
            json::Value::array({ json::Value("installedFonts"), json::Value::array(std::move(fonts)) }));
    }
    // Sorting by name makes the hash independent of the order in which entries were added; the
    // stable sort keeps that order only between equal names.
    std::ranges::stable_sort(entries, {}, &std::pair<std::string, json::Value>::first);
    std::vector<json::Value> list;
    list.reserve(entries.size());
    for (auto& entry : entries)
        list.push_back(std::move(entry.second));
    return crypto::sha256_hex(json::write_compact(json::Value::array(std::move(list))));
}

// Gives one of three shapes: "missing", "error" or a full image with its focus and report. Missing
// is an ordinary outcome: a root the batch adds is absent before it, and one it deletes is absent
// after. Errors stay inside the side, so one failing root does not stop the preview.
json::Value render_root(
    render::Renderer const& renderer, NodeSet const& changed, Document const& document, std::string_view root_id)
{
    if (!document.raw_node(root_id))
        return json::Value::object({ { "missing", json::Value(true) } });
    auto failed = [](Error const& error) {
        return json::Value::object({ { "error", json::Value(error.full_text()) } });
    };
    auto page = renderer.layout(document, root_id);
    if (page.is_error())
        return failed(page.error());
    float const width = page.value().report.width;
    float const height = page.value().report.height;
    // The smaller ratio makes the page fit both limits, and 1 keeps small pages from being
    // enlarged. A page twice the allowed width and within the height limit is drawn at 0.5.
    float const scale = std::min({ k_image_width / width, k_image_height / height, 1.0f });
    auto png = renderer.png(page.value(), scale);
    if (png.is_error())
        return failed(png.error());
    auto geometry = renderer.editor_geometry(page.value());
    if (geometry.is_error())
        return failed(geometry.error());
    return json::Value::object({
        { "data", json::Value(encoding::base64(png.value())) },
        { "focus", focus_box(geometry.value(), changed, width, height) },
        { "mimeType", json::Value("image/png") },
        { "report", page.value().report.to_json() },
    });
}

Result<Preview> preview(persistence::Session const& session, json::Value const& request)
{
    auto const& document = session.document;
    auto const key = TRY(idempotency_key(request));
    auto const batch = TRY(editing::read_batch(request["operations"]));
    auto const document_id = request["documentId"].get_string();
    if (!document_id)
        return Error("Document ID required");
    auto const edited = TRY(editing::apply(document, batch, seed(*document_id, session.revision, key)));
    auto const& after = edited.document;

    auto const affected = affected_roots(document, after);
    // The window limits only which roots are rendered; the affected roots and slide labels are
    // still listed in full.
    auto const shown = window(request);
    auto const renderer = TRY(render::Renderer::create());

    auto assets = TRY(fingerprint(document, after, renderer));
    // Compared before any root is rendered, so a mismatch ends the request without that cost. A
    // request without the key skips the comparison.
    if (request.contains("assetFingerprint") && request["assetFingerprint"] != assets)
        return Error("Assets changed; create another preview");
    // Both the fonts and the asset revision describe the document before the batch.
    auto const fonts = renderer.installed_font_dependencies(document);
    auto const asset_revision = TRY(document::asset_revision_with_fonts(document, fonts));

    auto changes = review::change(document, after, request, session.revision);
    // The changed nodes are needed for the focus of every rendered side, and must be read before
    // changes is moved into the result.
    auto const changed = changed_nodes(changes);
    std::vector<json::Value> images;
    // With offset 2, limit 3 and 4 affected roots, roots 2 and 3 are rendered; an offset past the
    // end renders none.
    for (size_t at = shown.offset; at < affected.size() && images.size() < shown.limit; ++at)
        images.push_back(root_entry(renderer, changed, document, after, affected[at]));

    // The id depends on the document, key, operations and assets but not on the window or label,
    // so requests for further roots of the same preview get the same id.
    auto const id = persistence::digest(document.sha256() + ":" + std::string(key) + ":" + editing::write_compact(batch)
        + ":" + json::write_compact(assets));

    std::vector<std::string> slides;
    slides.reserve(affected.size());
    for (auto const& root : affected)
        slides.push_back(root_label(document, after, root));
    auto const label = request["label"].is_string() ? request["label"] : json::Value(k_default_label);
    // holds later reads "expectedRevision" and "basis" from this record, so these names must match
    // there. A batch without a basis stores an empty value.
    auto stored = json::Value::object({
        { "actor", request["actor"] },
        { "assetFingerprint", assets },
        { "basis", basis(document, batch).value_or(json::Value()) },
        { "documentId", json::Value(*document_id) },
        { "expectedRevision", json::Value(session.revision) },
        { "idempotencyKey", json::Value(key) },
        { "label", label },
        { "operations", editing::to_json(batch) },
        { "previewId", json::Value(id) },
        { "slides", strings(slides) },
    });
    // Counted before images is moved into the result, as "nextRootOffset" below still needs the
    // number.
    auto const image_count = images.size();
    auto result = json::Value::object({
        { "affectedRoots", strings(affected) },
        { "assetRevision", json::Value(asset_revision) },
        { "changed", json::Value(after.source() != document.source()) },
        { "changes", std::move(changes) },
        { "documentId", json::Value(*document_id) },
        { "handles", handles(edited.handles) },
        { "idempotencyKey", json::Value(key) },
        { "images", json::Value::array(std::move(images)) },
        { "label", label },
        { "nextRootOffset", next_offset(shown.offset, image_count, affected.size()) },
        { "operationCount", json::Value(uint64_t(batch.size())) },
        { "previewId", json::Value(id) },
        { "revision", json::Value(session.revision) },
        { "rootOffset", json::Value(uint64_t(shown.offset)) },
        { "sourceUnchanged", json::Value(true) },
    });
    // Measured on the finished result, encoded images included, which is why asking for fewer
    // roots can bring it under the limit.
    if (json::compact_size(result) > MAX_RESULT_BYTES)
        return Error("Preview too large; request fewer roots");
    return Preview { id, std::move(stored), std::move(result) };
}

// Renders nothing, and unlike preview does not refuse a request that lacks a document id or key.
// To reproduce a preview's fingerprint, the id, key, revision and operations must be the same as
// there.
Result<json::Value> plan_assets(persistence::Session const& session, json::Value const& request)
{
    auto const batch = TRY(editing::read_batch(request["operations"]));
    auto const document_id = request["documentId"].get_string().value_or("");
    auto const key = request["idempotencyKey"].get_string().value_or("");
    auto const edited = TRY(editing::apply(session.document, batch, seed(document_id, session.revision, key)));
    auto const renderer = TRY(render::Renderer::create());
    return fingerprint(session.document, edited.document, renderer);
}

// An equal revision settles it at once. A different revision does not by itself rule the record
// out: its basis is then checked against the current document.
bool holds(persistence::Session const& session, json::Value const& stored)
{
    auto const& expected = stored["expectedRevision"];
    if (expected.is_unsigned() && expected.as_unsigned() == session.revision)
        return true;
    return basis_holds(session.document, stored["basis"]);
}

}
