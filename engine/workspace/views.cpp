/*
 * Answers two read requests, one with a PNG of a canvas window and the other with the records of
 * one root's nodes. Both take the document from the call's session, and the first failing step
 * ends the request with its error. The image path may swap that document for a temporary one with
 * a batch applied, and then reads the picture and the optional node record from the same one. The
 * listing path lays out the root, then joins locks and variable bindings to the records by
 * position.
 */
#include "workspace/views.h"

#include "document/layers.h"
#include "editing/apply.h"
#include "editing/operation.h"
#include "foundation/encoding.h"
#include "foundation/json_writer.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "workspace/icon_boxes.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workspace {

namespace {

// The seed of the ids a viewport preview creates: the same preview always draws the same nodes.
constexpr std::string_view k_preview_seed = "viewport-preview";

Error missing_viewport_key(std::string_view key)
{
    return Error("Missing viewport " + std::string(key));
}

// A missing field and one of the wrong type give the same message. No range is checked here, so
// zero, negative and fractional values go on to the renderer.
Result<double> viewport_number(json::Value const& request, std::string_view key)
{
    auto const value = request[key].get_number();
    if (!value)
        return missing_viewport_key(key);
    return *value;
}

Result<uint32_t> viewport_pixels(json::Value const& request, std::string_view key)
{
    auto const& value = request[key];
    // A negative or fractional size is refused with the same message as a missing one.
    if (!value.is_unsigned())
        return missing_viewport_key(key);
    // The check must come before the cast, which would wrap: 4294967296 would become a width of 0,
    // while 4294967295 still passes.
    if (value.as_unsigned() > std::numeric_limits<uint32_t>::max())
        return Error("out of range integral type conversion attempted");
    return static_cast<uint32_t>(value.as_unsigned());
}

// Fields are read in a fixed order and the first bad one is reported: a request lacking both "x"
// and "width" hears only about "x".
Result<render::ViewportRequest> viewport_request(json::Value const& request)
{
    render::ViewportRequest viewport;
    viewport.x = TRY(viewport_number(request, "x"));
    viewport.y = TRY(viewport_number(request, "y"));
    viewport.zoom = TRY(viewport_number(request, "zoom"));
    viewport.width = TRY(viewport_pixels(request, "width"));
    viewport.height = TRY(viewport_pixels(request, "height"));
    return viewport;
}

// The kinds a preview may hold: what a drag, a nudge or a paste shows before it is committed.
bool previewable(editing::Operation const& operation)
{
    return operation.get_if<editing::Operation::Update>() || operation.get_if<editing::Operation::Move>()
        || operation.get_if<editing::Operation::Import>() || operation.get_if<editing::Operation::SetImageFill>();
}

// The document as the request's preview batch would leave it, or none without a batch.
Result<std::optional<Document>> preview_document(Document const& document, json::Value const& request)
{
    auto const* operations = request.find("previewOperations");
    // An absent batch means no preview. An empty one is an error, and needs its own test below
    // because all_of is true for an empty range.
    if (!operations)
        return std::optional<Document>();
    auto const batch = TRY(editing::read_batch(*operations));
    if (batch.empty() || batch.size() > editing::MAX_BATCH_OPERATIONS
        || !std::all_of(batch.begin(), batch.end(), previewable))
        return Error("Viewport preview accepts 1–512 updates, moves, or clipboard imports");
    // A preview is drawn and dropped: it needs the edited tree, never its text.
    return std::optional<Document>(TRY(editing::apply_unwritten(document, batch, k_preview_seed)));
}

// The geometry record of `path` in the top-level root `root_id` of the drawn document, with the
// root's place on the canvas; none when the root has no visible node at that path.
Result<std::optional<json::Value>> preview_geometry(
    render::Renderer const& renderer, Document const& document, std::string_view root_id, std::string_view path)
{
    auto const& roots = document.value()["children"];
    if (!roots.is_array())
        return Error("Missing roots");
    json::Value const* root = nullptr;
    for (auto const& candidate : roots.as_array()) {
        // A root without a string "id" yields an empty optional, which equals no root_id, so it is
        // passed over.
        if (candidate["id"].get_string() == root_id) {
            root = &candidate;
            break;
        }
    }
    if (!root)
        return Error("Geometry root missing");
    // The whole root is laid out again to find one node, since the records come from a finished
    // page.
    auto const page = TRY(renderer.layout(document, root_id));
    auto const records = TRY(renderer.editor_geometry(page));
    for (auto const& record : records) {
        if (record["path"].get_string() != path)
            continue;
        return std::optional<json::Value>(json::Value::object({
            { "node", record },
            { "rootX", json::Value((*root)["x"].get_number().value_or(0.0)) },
            { "rootY", json::Value((*root)["y"].get_number().value_or(0.0)) },
        }));
    }
    // A path without a record is no error, unlike an unknown root: the caller still answers with
    // the image and leaves "previewGeometry" out.
    return std::optional<json::Value>();
}

}

Result<json::Value> render_viewport(Workspace&, Call const& call)
{
    auto const& request = call.request;
    auto const& session = *call.session;
    auto const renderer = TRY(render::Renderer::create());
    auto const viewport = TRY(viewport_request(request));
    auto const preview = TRY(preview_document(session.document, request));
    // `drawn` refers either into `preview` or to the session's document, so `preview` must stay
    // alive until the geometry below has been read.
    auto const& drawn = preview ? *preview : session.document;
    auto const image = TRY(renderer.viewport(drawn, viewport));

    auto result = json::Value::object({
        { "data", json::Value(encoding::base64(image.png)) },
        { "diagnostics", json::Value::array(image.errors) },
        { "documentId", request["documentId"] },
        { "mimeType", json::Value("image/png") },
        { "revision", json::Value(session.revision) },
    });
    auto const root = request["geometryRoot"].get_string();
    auto const node = request["geometryNode"].get_string();
    // One of the two strings alone is ignored. Once both are given, a failure to find or lay out
    // the root fails the whole request, although the image is already drawn.
    if (root && node) {
        if (auto geometry = TRY(preview_geometry(renderer, drawn, *root, *node)))
            result = result.with("previewGeometry", std::move(*geometry));
    }
    return result;
}

Result<json::Value> get_editor_geometry(Workspace&, Call const& call)
{
    auto const& request = call.request;
    auto const& session = *call.session;
    auto const& document = session.document;
    auto const renderer = TRY(render::Renderer::create());
    auto const root_id = TRY(text(request, "nodeId"));
    auto const page = TRY(renderer.layout(document, root_id));
    auto records = TRY(renderer.editor_geometry(page));

    std::vector<std::string> paths;
    paths.reserve(records.size());
    // From here on `paths`, `locked` and `records` share one index, so none of them may be
    // filtered or reordered alone. Locks are asked for all paths in one call.
    for (auto const& record : records)
        paths.emplace_back(record["path"].as_string());
    auto const locked = TRY(workflow::are_locked(document, paths));

    std::vector<json::Value> nodes;
    nodes.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        auto node = records[i].with("locked", json::Value(bool(locked[i])));
        auto const bindings = variable_bindings(document, paths[i]);
        // A node without bindings gets no "variables" member at all, rather than an empty object.
        if (!bindings.empty()) {
            std::vector<json::Member> members;
            for (auto const& [property, variable] : bindings)
                members.push_back({ property, json::Value(variable) });
            node = node.with("variables", json::Value::object(std::move(members)));
        }
        nodes.push_back(std::move(node));
    }
    auto result = json::Value::object({
        { "documentId", request["documentId"] },
        { "fonts", renderer.editor_fonts() },
        { "nodes", json::Value::array(std::move(nodes)) },
        { "revision", json::Value(session.revision) },
    });
    // The limit counts the whole answer, fonts and ids included, so it can be tested only once
    // everything is assembled. An answer of exactly the limit passes; nothing is cut short to fit.
    if (json::compact_size(result) > MAX_EDITOR_GEOMETRY_BYTES)
        return Error("Editor geometry is too large");
    return result;
}

}
