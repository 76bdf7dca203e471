#include "workspace/selections.h"

#include "document/layers_panel.h"
#include "editing/selection/clipboard.h"
#include "editing/selection/planner.h"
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
    explicit RootLayouts(Document const& document)
        : m_document(document)
    {
    }

    Result<std::vector<json::Value>> operator()(std::string_view root_id)
    {
        if (!m_renderer)
            m_renderer.emplace(TRY(render::Renderer::create()));
        auto const page = TRY(m_renderer->layout(m_document, root_id));
        return m_renderer->editor_geometry(page);
    }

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
    auto const images = [&](std::string_view url) -> Result<selection::ImageFile> {
        auto found = TRY(preflight::asset_path(document, url));
        return selection::ImageFile { std::move(found.path), std::move(found.sha256) };
    };
    auto const clipboard = TRY(selection::copy(document, document_id, revision, ids, layouts.layout(), images));
    return Clipboard { selection::clipboard_id(clipboard), clipboard.to_json() };
}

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
    auto const& session = *call.session;
    auto const plan = TRY(plan_selection(session.document, request));
    return plan.value().with("revision", json::Value(session.revision));
}

Result<json::Value> edit_selection(Workspace& workspace, Call const& call)
{
    auto const request = TRY(selection_request(workspace, call.request));
    auto committed = TRY(commit(workspace.storage(), *call.session, call.request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, [&](persistence::Session const& working) -> Result<Plan> {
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
    workspace.clipboard() = std::make_pair(id, payload);
    return result;
}

Result<json::Value> get_layers(Workspace&, Call const& call)
{
    auto const& request = call.request;
    auto const& session = *call.session;
    auto const root = request["rootId"].get_string();
    auto const& limit = request["limit"];
    // A limit too large for the panel is refused below, however large it is.
    size_t const count = limit.is_unsigned()
        ? static_cast<size_t>(std::min<uint64_t>(limit.as_unsigned(), workflow::MAX_LAYERS + 1))
        : workflow::DEFAULT_LAYERS;
    auto const layers = TRY(workflow::layers(session.document, root, count));
    return layers.with("documentId", request["documentId"]).with("revision", json::Value(session.revision));
}

}
