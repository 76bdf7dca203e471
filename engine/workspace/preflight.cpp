/*
 * Builds the export report in stages: the request becomes a list of root ids, each enabled root is
 * laid out and encoded, the image URLs are looked up, and the asset revision is computed last. A
 * root that fails to render or an image that is not found becomes an entry in the report, and the
 * check goes on. Errors in the scope, the stored roots or the asset revision end it without a
 * report. The overall "ready" is drawn from the root entries alone, so a missing image does not
 * clear it by itself.
 */
#include "workspace/preflight.h"

#include "document/collections.h"
#include "foundation/fs.h"
#include "foundation/utf.h"
#include "persistence/image_identity.h"
#include "render/page/page_layout.h"
#include "workspace/resources.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace preflight {

namespace {

// Unicode white space: what separates the words of a warning.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The first word of a warning (for "{path} extends beyond the page bounds", the node's path), or
// nothing for a warning of blanks only.
std::optional<std::string> first_word(std::string_view text)
{
    size_t at = 0;
    size_t start = std::string_view::npos;
    while (at < text.size()) {
        // Decoding moves "at" past the character, so its first byte has to be remembered. For "
        // a/b extends" the word starts at 2, the next blank is at 5, and the result is the 3 bytes
        // "a/b".
        auto const before = at;
        auto const c = utf::decode(text, at);
        if (is_white_space(c)) {
            if (start != std::string_view::npos)
                return std::string(text.substr(start, before - start));
        } else if (start == std::string_view::npos) {
            start = before;
        }
    }
    if (start == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(start));
}

bool names_scope(json::Value const& request)
{
    // A key of the wrong type counts as absent; if none of the three fits, the check covers the
    // top-level nodes.
    return request["nodeIds"].is_array() || request["deckId"].is_string() || request["selectionId"].is_string();
}

// The roots to check, in report order, and the ids the scope names but could not be resolved. The
// latter are passed on to the report and do not fail the check.
struct Scope {
    std::vector<std::string> ids;
    std::vector<std::string> missing;
};

Result<Scope> scope_of(Document const& document, json::Value const& request)
{
    if (names_scope(request)) {
        auto resolved = TRY(collections::resolve_for_output(document.value(), request));
        return Scope { std::move(resolved.node_ids), std::move(resolved.missing_node_ids) };
    }
    Scope scope;
    auto const& children = document.value()["children"];
    if (children.is_array()) {
        for (auto const& child : children.as_array()) {
            if (auto const id = child["id"].get_string())
                scope.ids.emplace_back(*id);
        }
    }
    return scope;
}

// The scale that fits the page in the preview square, never enlarging it.
float preview_scale(render::Page const& page)
{
    // The longer side decides: 1920 × 1080 gives min(0.267, 0.474) = 0.267, a picture of about 512
    // × 288. A 200 × 100 page would give 2.56 and is held at 1. The lower bound keeps the scale
    // above zero for huge pages.
    auto const scale = std::min(k_preview_side / page.report.width, k_preview_side / page.report.height);
    return std::clamp(scale, 0.001f, 1.0f);
}

json::Value issues_of(render::RenderReport const& report, std::string_view root_id)
{
    std::vector<json::Value> issues;
    issues.reserve(report.warnings.size());
    for (auto const& warning : report.warnings) {
        // The path is cut from the text and not looked up in the document, so the issue points at
        // the right node only while warnings begin with its path.
        auto const path = first_word(warning).value_or(std::string(root_id));
        issues.push_back(json::Value::object({ { "message", json::Value(warning) }, { "path", json::Value(path) } }));
    }
    return json::Value::array(std::move(issues));
}

json::Value root_entry(
    Document const& document, render::Renderer const& renderer, std::string_view id, json::Value const& name)
{
    // The lambda gives TRY something to return from: a failed layout or encoding ends only the
    // lambda, and its error becomes this root's entry while the other roots are still checked.
    auto const encoded = [&]() -> Result<json::Value> {
        auto const page = TRY(renderer.layout(document, id));
        auto const png = TRY(renderer.png(page, preview_scale(page)));
        std::vector<json::Value> warnings(page.report.warnings.begin(), page.report.warnings.end());
        return json::Value::object({
            { "id", json::Value(id) },
            { "issues", issues_of(page.report, id) },
            { "name", name },
            { "pngBytes", json::Value(uint64_t(png.size())) },
            { "ready", json::Value(true) },
            { "warnings", json::Value::array(std::move(warnings)) },
        });
    }();
    if (encoded.is_ok())
        return encoded.value();
    return json::Value::object({
        { "error", json::Value(encoded.error().full_text()) },
        { "id", json::Value(id) },
        { "name", name },
        { "ready", json::Value(false) },
    });
}

// The file a URL names beside the document's own file, as written, when it is a regular file
// inside the workspace: where the user most likely meant the image to be.
std::optional<std::string> candidate_path(
    Document const& document, std::string_view url, std::filesystem::path const& workspace_root)
{
    // System calls take the path as a C string, which would end at the NUL and name a different
    // file.
    if (url.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A document path that is a bare file name has no parent, so the current directory stands in
    // for it.
    auto folder = document.path().parent_path();
    if (folder.empty())
        folder = ".";
    // Links and ".." are resolved before the test for being inside the workspace, so that test
    // judges where the path really ends. An absolute URL path replaces the folder when joined and
    // must pass the same test.
    auto const canonical = fs::realpath((folder / std::string(url)).native());
    if (canonical.is_error())
        return std::nullopt;
    std::filesystem::path const path(canonical.value());
    if (!fs::is_inside(path, workspace_root))
        return std::nullopt;
    auto const status = fs::stat(path.native());
    if (status.is_error() || !S_ISREG(status.value().st_mode))
        return std::nullopt;
    return path.string();
}

json::Value image_entry(Document const& document, std::string const& url, std::filesystem::path const& workspace_root)
{
    auto const resolved = asset_path(document, url);
    if (resolved.is_ok()) {
        auto const status = resolved.value().sha256 ? "cached" : "local";
        return json::Value::object({ { "status", json::Value(status) }, { "url", json::Value(url) } });
    }
    std::vector<json::Member> members {
        { "error", json::Value(resolved.error().full_text()) },
        { "status", json::Value("missing") },
        { "url", json::Value(url) },
    };
    // The candidate is only a hint: the status stays "missing" even when such a file exists.
    if (auto const candidate = candidate_path(document, url, workspace_root))
        members.push_back({ "candidatePath", json::Value(*candidate) });
    return json::Value::object(std::move(members));
}

}

Result<json::Value> check_with_renderer(Document const& document, json::Value const& request,
    std::filesystem::path const& workspace_root, render::Renderer const& renderer)
{
    auto const scope = TRY(scope_of(document, request));

    std::vector<json::Value> roots;
    for (auto const& id : scope.ids) {
        auto const* node = document.raw_node(id);
        if (!node)
            return Error("Preflight root is missing");
        // Only an explicit false skips a root; one without "enabled" is checked. A skipped root
        // leaves no entry in the report.
        if ((*node)["enabled"].get_bool() == false)
            continue;
        auto const* name = node->find("name");
        roots.push_back(root_entry(document, renderer, id, name ? *name : json::Value()));
    }
    // all_of is true for an empty list, so without the first test a scope with no enabled root
    // would be reported as ready.
    auto const ready = !roots.empty() && std::all_of(roots.begin(), roots.end(), [](json::Value const& root) {
        return root["ready"].get_bool() == true;
    });

    std::vector<json::Value> assets;
    // The URLs come from the whole stored document, so the list may hold images that no root in
    // the scope uses.
    for (auto const& url : urls(document.value()))
        assets.push_back(image_entry(document, url, workspace_root));

    // Asked of the same renderer that laid out the roots, so the revision and the root entries
    // rest on one view of the installed fonts.
    auto const fonts = renderer.installed_font_dependencies(document);
    auto const asset_revision = TRY(document::asset_revision_with_fonts(document, fonts));

    std::vector<json::Value> missing(scope.missing.begin(), scope.missing.end());
    return json::Value::object({
        { "assetRevision", json::Value(asset_revision) },
        { "assets", json::Value::array(std::move(assets)) },
        { "missingNodeIds", json::Value::array(std::move(missing)) },
        { "ready", json::Value(ready) },
        { "roots", json::Value::array(std::move(roots)) },
    });
}

Result<json::Value> check(
    Document const& document, json::Value const& request, std::filesystem::path const& workspace_root)
{
    // Without a renderer the check fails as a whole, before the scope is even read.
    auto const renderer = TRY(render::Renderer::create());
    return check_with_renderer(document, request, workspace_root, renderer);
}

}
