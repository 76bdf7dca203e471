/*
 * Turns requests about a set of elements into plans, then returns the plan, commits it, or moves
 * elements through the workspace clipboard. Requests are normalised into one strict selection
 * request and planned against a document, with root geometry supplied on demand by a renderer.
 * Edit and paste plan inside the callback they give to commit, so the plan is built on the working
 * session commit hands over. The clipboard belongs to the workspace, so a copy made from one
 * window can be pasted from another.
 */
#include "workspace/selections.h"

#include "document/layers_panel.h"
#include "editing/selection/clipboard.h"
#include "editing/selection/paste.h"
#include "editing/selection/planner.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"
#include "persistence/image_identity.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "workspace/editors.h"
#include "workspace/mutation.h"
#include "workspace/workspace.h"

#include <optional>
#include <utility>

namespace workspace {

namespace {

// Lays roots out for the selection tools: one renderer for the request, made when the first root
// is needed, so that a refused selection never builds one.
class RootLayouts {
public:
    // Keeps a reference only, so the document must outlive this object.
    explicit RootLayouts(Document const& document)
        : m_document(document)
    {
    }

    // Returns the editor geometry of one root. If creating the renderer fails, the error leaves
    // before emplace runs, so m_renderer stays empty and a later call tries again.
    Result<std::vector<json::Value>> operator()(std::string_view root_id)
    {
        if (!m_renderer)
            m_renderer.emplace(TRY(render::Renderer::create()));
        auto const page = TRY(m_renderer->layout(m_document, root_id));
        return m_renderer->editor_geometry(page);
    }

    // The returned function captures `this`. The object must stay alive and in place for as long
    // as the planner may call it, which is why callers keep it as a local variable around the
    // planning call.
    selection::Layout layout()
    {
        return [this](std::string_view root_id) { return (*this)(root_id); };
    }

private:
    Document const& m_document;
    std::optional<render::Renderer> m_renderer;
};

Result<selection::Plan> plan_selection(Document const& document, selection::Request const& request)
{
    RootLayouts layouts(document);
    return selection::plan(document, request, layouts.layout());
}

// The clipboard of the elements `ids` of the document, with its id.
Result<Clipboard> clipboard_of(
    Document const& document, std::string_view document_id, uint64_t revision, std::span<std::string const> ids)
{
    RootLayouts layouts(document);
    // Answers an image URL with the file's path and the hash expected of it, if there is one. The
    // bytes are not read here.
    auto const images = [&](std::string_view url) -> Result<selection::ImageFile> {
        auto found = TRY(preflight::asset_path(document, url));
        return selection::ImageFile { std::move(found.path), std::move(found.sha256) };
    };
    auto const clipboard = TRY(selection::copy(document, document_id, revision, ids, layouts.layout(), images));
    // The id is computed from the clipboard itself. paste_payload compares it with the request's
    // "clipboardId" to notice a copy made in between.
    return Clipboard { selection::clipboard_id(clipboard), clipboard.to_json() };
}

// The payload a paste takes: the request's own "payload" unless it is absent or null, else a copy
// of the workspace clipboard, which stays for further pastes.
Result<selection::Clipboard> paste_payload(Workspace& workspace, json::Value const& request)
{
    // A payload in the request wins over the workspace clipboard, and "clipboardId" is then not
    // looked at. Its size is measured on the compact form, so spacing in the request does not
    // count, and a payload of exactly the limit passes.
    if (auto const* payload = request.find("payload"); payload && !payload->is_null()) {
        if (json::write_compact(*payload).size() > selection::MAX_CLIPBOARD_BYTES)
            return Error("Clipboard is too large");
        return selection::read_clipboard(*payload);
    }
    auto const& stored = workspace.clipboard();
    if (!stored)
        return Error("Clipboard is empty; copy elements first");
    // If a window copies A, another copies B and the first then pastes with A's id, the paste
    // fails instead of inserting B. Without a string id, whatever is stored is pasted.
    if (auto const id = request["clipboardId"].get_string(); id && *id != stored->first)
        return Error("Clipboard changed; copy the intended selection again");
    return selection::read_clipboard(stored->second);
}

// "at": a canvas point [x, y], or none when absent or null.
Result<std::optional<std::array<double, 2>>> paste_position(json::Value const& request)
{
    auto const& at = request["at"];
    if (at.is_null())
        return std::optional<std::array<double, 2>>();
    // Exactly two numbers are taken: [10, 20] is a point, while [10, 20, 30] is refused with its
    // length, 3.
    auto const items = TRY(record::read_array(at));
    if (items.size() != 2)
        return record::invalid_length(items.size(), "an array of two numbers");
    return std::optional<std::array<double, 2>>({ TRY(record::read_f64(items[0])), TRY(record::read_f64(items[1])) });
}

// Absent and null both mean no value. Anything else must be a string, so a wrong type is an error
// and is not mistaken for a missing member.
Result<std::optional<std::string>> optional_text(json::Value const& request, std::string_view key)
{
    auto const& value = request[key];
    if (value.is_null())
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(record::read_string(value)));
}

// Turns a missing member into an explicit null, so the object given to the strict reader has the
// same members for every request.
json::Value member_or_null(json::Value const& request, std::string_view key)
{
    auto const* value = request.find(key);
    return value ? *value : json::Value();
}

}

Result<selection::Request> selection_request(Workspace& workspace, json::Value const& request)
{
    auto const ids = TRY(selection_ids(workspace, request));
    std::vector<json::Value> node_ids;
    node_ids.reserve(ids.size());
    for (auto const& id : ids)
        node_ids.emplace_back(id);
    // A new object is built because the whole request also holds members such as "documentId" that
    // are no part of a selection request. With "dx" 12 and no "dy", the offsets become 12 and 0.
    auto const object = json::Value::object({
        { "action", member_or_null(request, "action") },
        { "alignment", member_or_null(request, "alignment") },
        { "axis", member_or_null(request, "axis") },
        { "dx", json::Value(request["dx"].get_number().value_or(0.0)) },
        { "dy", json::Value(request["dy"].get_number().value_or(0.0)) },
        { "name", member_or_null(request, "name") },
        { "nodeIds", json::Value::array(std::move(node_ids)) },
        { "reference", member_or_null(request, "reference") },
        { "snap", member_or_null(request, "snap") },
    });
    return selection::read_request(object);
}

Result<json::Value> preview_selection(Workspace& workspace, Call const& call)
{
    auto const request = TRY(selection_request(workspace, call.request));
    // Nothing here goes through commit, so the session stays as it is. The revision in the answer
    // tells the window which state the preview belongs to.
    auto const& session = *call.session;
    auto const plan = TRY(plan_selection(session.document, request));
    return plan.value().with("revision", json::Value(session.revision));
}

Result<json::Value> edit_selection(Workspace& workspace, Call const& call)
{
    // Read before commit starts, so a malformed request or selection fails without entering the
    // pipeline.
    auto const request = TRY(selection_request(workspace, call.request));
    auto committed = TRY(commit(workspace.storage(), *call.session, call.request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, [&](persistence::Session const& working) -> Result<Plan> {
            // A cut copies its elements from the working document while they are still in it; the
            // operations that remove them are only planned afterwards. The copy travels with the
            // plan and is not stored yet.
            std::optional<Clipboard> cut;
            if (request.action == selection::Action::Cut) {
                auto const document_id = TRY(text(call.request, "documentId"));
                cut = TRY(clipboard_of(working.document, document_id, working.revision, request.node_ids));
            }
            auto planned = TRY(plan_selection(working.document, request));
            auto plan = batch_plan(std::move(planned.operations));
            plan.selection = std::move(planned.selected);
            plan.clipboard = std::move(cut);
            return plan;
        }));
    // Reached only after a successful commit, so a failed cut leaves the previous clipboard in
    // place. Other actions bring no clipboard and keep it too.
    if (committed.clipboard)
        workspace.clipboard() = std::move(committed.clipboard);
    return std::move(committed.result);
}

Result<json::Value> copy_selection(Workspace& workspace, Call const& call)
{
    auto const& request = call.request;
    auto const& session = *call.session;
    auto const ids = TRY(selection_ids(workspace, request));
    auto const document_id = TRY(text(request, "documentId"));
    auto [id, payload] = TRY(clipboard_of(session.document, document_id, session.revision, ids));
    auto const node_count = payload["nodes"].size();
    auto result = json::Value::object({
        { "clipboardId", json::Value(id) },
        { "nodeCount", json::Value(node_count) },
        { "payload", request["includePayload"] == json::Value(true) ? payload : json::Value() },
        { "sourceDocumentId", request["documentId"] },
        { "sourceRevision", json::Value(session.revision) },
    });
    // Stored last, after every step that can return an error, so a failed copy does not disturb
    // what was there.
    workspace.clipboard() = std::make_pair(id, payload);
    return result;
}

Result<json::Value> paste_selection(Workspace& workspace, Call const& call)
{
    auto const& request = call.request;
    auto const clipboard = TRY(paste_payload(workspace, request));
    auto const position = TRY(paste_position(request));
    auto const parent = TRY(optional_text(request, "parent")).value_or(std::string(selection::PASTE_DOCUMENT));
    // "afterId" is read only when there is a "deckId"; without a deck it has no effect, even if it
    // is malformed.
    std::optional<selection::PasteDeck> deck;
    if (auto deck_id = TRY(optional_text(request, "deckId")))
        deck = selection::PasteDeck { std::move(*deck_id), TRY(optional_text(request, "afterId")) };
    auto const document_id = TRY(text(request, "documentId"));
    auto committed = TRY(commit(workspace.storage(), *call.session, request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, [&](persistence::Session const& working) -> Result<Plan> {
            RootLayouts layouts(working.document);
            auto pasted = TRY(
                selection::paste(working.document, document_id, clipboard, parent, position, deck, layouts.layout()));
            // The paste yields operations, the new selection and image files. All three go into
            // one plan, so the files are handed to commit together with the nodes that show them.
            auto plan = batch_plan(std::move(pasted.plan.operations));
            plan.selection = std::move(pasted.plan.selected);
            for (auto& image : pasted.images)
                plan.assets.push_back(PendingAsset { std::move(image.path), std::move(image.bytes) });
            return plan;
        }));
    return std::move(committed.result);
}

Result<json::Value> get_layers(Workspace&, Call const& call)
{
    auto const& request = call.request;
    auto const& session = *call.session;
    auto const root = request["rootId"].get_string();
    // The limit is capped in 64 bits before it is narrowed to size_t. Where size_t has 32 bits,
    // 4,294,967,297 would otherwise wrap to 1 and be accepted.
    auto const& limit = request["limit"];
    // A limit too large for the panel is refused below, however large it is.
    size_t const count = limit.is_unsigned()
        ? static_cast<size_t>(std::min<uint64_t>(limit.as_unsigned(), workflow::MAX_LAYERS + 1))
        : workflow::DEFAULT_LAYERS;
    auto const layers = TRY(workflow::layers(session.document, root, count));
    return layers.with("documentId", request["documentId"]).with("revision", json::Value(session.revision));
}

}
