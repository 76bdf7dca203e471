/*
 * Keeps slides as templates in a document, inserts them again, and draws previews of them. Saving
 * makes a slide self-contained: its expanded tree becomes plain nodes, its images are packed in as
 * Base64, and the resulting clipboard goes to the studio planner. Saving, importing, removing and
 * inserting share one helper that runs their planner through commit. Previews use the same
 * insertion step as a real insert, but apply it to a copy that is rendered and never committed.
 */
#include "workspace/templates.h"

#include "document/expansion.h"
#include "document/native_references.h"
#include "editing/apply.h"
#include "editing/studio.h"
#include "editing/templates.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/image_identity.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "workspace/mutation.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace workspace {

namespace {

// The seed of the ids a template preview creates in its throw-away copy of the document.
constexpr std::string_view k_preview_seed = "template-preview";
constexpr float k_max_preview_scale = 2;

// Maps each path in the expanded tree to itself. materialize uses the path as the new id, so the
// map lists the ids a reference inside the copy can point at. It has to be complete before
// materialize starts, since a node may refer to one that comes later in the tree.
void collect_paths(Node const& node, native::PathIds& paths)
{
    paths.insert_or_assign(node.path, node.path);
    for (auto const& child : node.children)
        collect_paths(child, paths);
}

// An expanded node as a plain stored node: no component reference, override table or component
// flag, its id its expanded path, and the references inside it pointing at those ids.
json::Value materialize(Node const& node, native::PathIds const& paths)
{
    // Works on a copy of the node's data. References are resolved with this node's path as well as
    // the id, so the result depends on where the node sits in the expanded tree.
    auto data = node.data;
    native::remap_references(data, [&](std::string_view id) { return native::mapped_reference(node.path, id, paths); });
    // The stored "children" are dropped because they are the unexpanded ones. The expanded
    // children are rebuilt below, and a node without any ends up with no "children" member.
    data = data.without("ref").without("descendants").without("reusable").without("children");
    data = data.with("id", json::Value(node.path));
    if (!node.children.empty()) {
        std::vector<json::Value> children;
        children.reserve(node.children.size());
        for (auto const& child : node.children)
            children.push_back(materialize(child, paths));
        data = data.with("children", json::Value::array(std::move(children)));
    }
    return data;
}

// Every image URL in the value, inside image objects at any depth.
void image_urls(json::Value const& value, preflight::UrlSet& urls)
{
    if (value.is_array()) {
        for (auto const& item : value.as_array())
            image_urls(item, urls);
        return;
    }
    if (!value.is_object())
        return;
    // A missing or non-string "type" gives no value and so does not match. An image object is
    // still searched further, as its other members may hold images too.
    if (value["type"].get_string() == std::optional<std::string_view>("image")) {
        if (auto const url = value["url"].get_string())
            urls.emplace(*url);
    }
    for (auto const& member : value.as_object())
        image_urls(member.value, urls);
}

// Reads one image and adds its size to `total`, which the caller shares across all images of one
// copy.
Result<std::string> read_image(preflight::AssetPath const& asset, size_t& total)
{
    auto const path = asset.path.string();
    // Rejects large files and anything that is not a regular file before opening. The path could
    // lead to a different or longer file by the time it is read, so the size is tested again on
    // the bytes.
    auto const status = TRY(fs::stat(path));
    if (!S_ISREG(status.st_mode) || uint64_t(status.st_size) > MAX_CLIPBOARD_IMAGE_BYTES)
        return Error("Clipboard images are limited to 5 MiB");
    auto const file = TRY(fs::open_regular(path));
    auto bytes = TRY(fs::read_all(file, MAX_CLIPBOARD_IMAGE_BYTES + 1));
    if (bytes.size() > MAX_CLIPBOARD_IMAGE_BYTES)
        return Error("Clipboard images are limited to 5 MiB");
    // Each image may pass alone and still break the common limit: after one of 3 MiB, a second of
    // 3 MiB brings the total to 6 MiB and is refused.
    total += bytes.size();
    if (total > MAX_CLIPBOARD_IMAGE_BYTES)
        return Error("Clipboard images exceed 5 MiB; copy fewer elements");
    // Only an asset that comes with an expected hash is compared; others are taken as read.
    if (asset.sha256 && crypto::sha256_hex(bytes) != *asset.sha256)
        return Error("Cached image hash does not match");
    return bytes;
}

// Runs the admitted request through the pipeline with `plan`.
Result<json::Value> change(Workspace& workspace, Call const& call, Planner const& plan)
{
    // The session and expected revision are dereferenced unchecked, so callers must only pass
    // calls that carry both.
    auto committed = TRY(commit(workspace.storage(), *call.session, call.request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, plan));
    return std::move(committed.result);
}

// Takes the insertion by value so that its operations, selection and file bytes can be moved into
// the plan without copying.
Plan insert_plan(studio::TemplateInsert insert)
{
    Plan plan = batch_plan(std::move(insert.batch));
    plan.selection = std::move(insert.selection);
    for (auto& file : insert.files)
        plan.assets.push_back({ std::move(file.path), std::move(file.bytes) });
    return plan;
}

// Gives an empty id when the member is missing or not a string; a caller that needs a real one
// must check first, as insert_template does. The view points into the call's request and is valid
// only as long as that is.
std::string_view document_id(Call const& call)
{
    return call.request["documentId"].get_string().value_or("");
}

// The preview of one template: the slide as inserting it would make it, drawn at `size`.
Result<std::string> draw_preview(render::Renderer const& renderer, std::filesystem::path const& root,
    Document const& document, std::string_view id, json::Value const& template_id, uint64_t size)
{
    auto const insert
        = TRY(studio::template_insert(document, id, json::Value::object({ { "templateId", template_id } })));
    // The inserted slide shows its images from the files an insertion writes beside the
    // document; they are named by their content, so writing them ahead changes nothing else.
    for (auto const& file : insert.files)
        TRY(write_pasted_asset(root, document.path(), file.path, file.bytes));
    // The batch is applied to produce a separate edited document, which is what gets drawn;
    // `document` itself stays unchanged.
    auto const edited = TRY(editing::apply(document, insert.batch, k_preview_seed));
    // "paste0" is the handle under which the insertion creates its slide. The lookup gives the id
    // the slide received in the edited copy.
    auto const slide = edited.handles.find("paste0");
    if (slide == edited.handles.end())
        return Error("The template has no slide");
    auto const page = TRY(renderer.layout(edited.document, slide->second));
    // The longer side is fitted to `size`: a 1920 × 1080 slide at 320 has scale 1/6 and becomes
    // 320 × 180. Small slides are enlarged at most twice, so 100 × 50 would need 3.2 but is drawn
    // at 2, as 200 × 100.
    auto const longer = std::max(page.report.width, page.report.height);
    auto const scale = std::min(float(size) / longer, k_max_preview_scale);
    return encoding::base64(TRY(renderer.png(page, scale)));
}

}

Result<json::Value> copy_slide(render::Renderer const& renderer, Document const& document,
    std::string_view source_document_id, uint64_t revision, std::string_view slide_id)
{
    // The layout supplies the width and height of the entry, and comes first so that a slide that
    // cannot be laid out fails before any image is read.
    auto const page = TRY(renderer.layout(document, slide_id));
    auto const node = TRY(document::expanded_node(document, slide_id));
    native::PathIds paths;
    collect_paths(node, paths);
    auto const resolved = materialize(node, paths);

    // The URLs are collected in a set, so an image shown several times is read, counted and packed
    // once.
    preflight::UrlSet urls;
    image_urls(resolved, urls);
    std::vector<json::Member> assets;
    size_t total = 0;
    for (auto const& url : urls) {
        auto const asset = TRY(preflight::asset_path(document, url));
        auto const bytes = TRY(read_image(asset, total));
        assets.push_back({ url, json::Value(encoding::base64(bytes)) });
    }

    // The result is dereferenced directly, so `slide_id` must name a stored node; save_template
    // makes sure of that with root_exists. Position comes from the stored node, size from the
    // layout.
    auto const& stored = *document.raw_node(slide_id);
    // The matrices are six-number affine transforms whose last two numbers are the offset: a slide
    // at x 2000, y 0 gets [1, 0, 0, 1, 2000, 0]. A top-level slide has no parent, hence the null
    // "parent" and the identity "parentMatrix".
    auto const entry = json::Value::object({
        { "height", json::Value(double(page.report.height)) },
        { "matrix",
            json::Value::array({ json::Value(1.0), json::Value(0.0), json::Value(0.0), json::Value(1.0),
                json::Value(stored["x"].get_number().value_or(0.0)),
                json::Value(stored["y"].get_number().value_or(0.0)) }) },
        { "parent", json::Value() },
        { "parentMatrix",
            json::Value::array({ json::Value(1.0), json::Value(0.0), json::Value(0.0), json::Value(1.0),
                json::Value(0.0), json::Value(0.0) }) },
        { "raw", json::Value() },
        { "resolved", resolved },
        { "width", json::Value(double(page.report.width)) },
    });
    auto payload = json::Value::object({
        { "assets", json::Value::object(std::move(assets)) },
        { "format", json::Value("tessary-clipboard") },
        { "nodes", json::Value::array({ entry }) },
        { "sourceDocumentId", json::Value(source_document_id) },
        { "sourceRevision", json::Value(revision) },
        { "version", json::Value(1) },
    });
    // Measured on the finished payload. Base64 makes images about a third larger than the bytes
    // read_image counted, so its limit does not cover this one.
    if (json::compact_size(payload) > MAX_CLIPBOARD_BYTES)
        return Error("Clipboard content is too large; copy fewer elements");
    return payload;
}

Result<json::Value> save_template(Workspace& workspace, Call const& call)
{
    // The checks run inside the planner, so they see the same working document the plan is made
    // for. The renderer is created only after both have passed.
    return change(workspace, call, [&](persistence::Session& working) -> Result<Plan> {
        auto const& document = working.document;
        auto const target = call.request["target"].get_string();
        if (!target)
            return Error("Select a slide");
        if (!studio::root_exists(document.value(), *target))
            return Error("Choose a root slide for a template");
        auto const renderer = TRY(render::Renderer::create());
        // Saved clipboards carry "template" as their source document id, whichever document the
        // slide came from.
        auto const clipboard = TRY(copy_slide(renderer, document, "template", working.revision, *target));
        return batch_plan(TRY(studio::plan_save_template(document, call.request, clipboard)));
    });
}

Result<json::Value> import_template(Workspace& workspace, Call const& call)
{
    return change(workspace, call, [&](persistence::Session& working) -> Result<Plan> {
        return batch_plan(TRY(studio::plan_import_template(working.document, working.revision, call.request)));
    });
}

Result<json::Value> remove_template(Workspace& workspace, Call const& call)
{
    return change(workspace, call, [&](persistence::Session& working) -> Result<Plan> {
        return batch_plan(TRY(studio::plan_remove_template(working.document, call.request)));
    });
}

Result<json::Value> insert_template(Workspace& workspace, Call const& call)
{
    // Called only for its error: document_id would turn a missing id into an empty one, and the
    // insertion would go ahead with that.
    TRY(text(call.request, "documentId"));
    return change(workspace, call, [&](persistence::Session& working) -> Result<Plan> {
        return insert_plan(TRY(studio::template_insert(working.document, document_id(call), call.request)));
    });
}

Result<json::Value> get_template_previews(Workspace& workspace, Call const& call)
{
    // The session is looked up from the request, not taken from the call, so this method does not
    // depend on `call.session` being set.
    auto const& session = *TRY(workspace.session(call.request));
    // Out-of-range sizes are adjusted, not refused: 50 becomes 96 and 2000 becomes 512. Anything
    // that is not a non-negative integer gives the default.
    auto const& size_value = call.request["thumbnailSize"];
    auto const size = size_value.is_unsigned() ? std::clamp<uint64_t>(size_value.as_unsigned(), 96, 512)
                                               : DEFAULT_TEMPLATE_PREVIEW_SIZE;
    auto const renderer = TRY(render::Renderer::create());
    std::vector<json::Value> previews;
    for (auto const& stored : studio::stored_templates(session.document.value())) {
        // The error is kept in `data` and not passed on with TRY. A template that cannot be drawn
        // gets null as its "data", and the others still get their previews.
        auto const data
            = draw_preview(renderer, workspace.root(), session.document, document_id(call), stored["id"], size);
        previews.push_back(json::Value::object(
            { { "data", data.is_error() ? json::Value() : json::Value(data.value()) }, { "id", stored["id"] } }));
    }
    return json::Value::object({
        { "documentId", call.request["documentId"] },
        { "previews", json::Value::array(std::move(previews)) },
        { "revision", json::Value(session.revision) },
    });
}

Result<json::Value> export_template(Workspace& workspace, Call const& call)
{
    auto const& session = *TRY(workspace.session(call.request));
    auto const& wanted = call.request["templateId"];
    for (auto const& stored : studio::stored_templates(session.document.value())) {
        // Ids are compared as JSON values, so the number 7 does not find the id "7". The first
        // match is exported whole, as it is stored.
        if (stored["id"] == wanted) {
            return json::Value::object({
                { "format", json::Value("tessary-template") },
                { "template", stored },
                { "version", json::Value(1) },
            });
        }
    }
    return Error("Template not found");
}

}
