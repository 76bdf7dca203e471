/*
 * Turns four kinds of client request into single undoable batches. Each body reads its arguments
 * first, so a malformed request is refused before the commit begins, and then passes change a
 * planner. The commit calls that planner with its own working session, and the batch is built from
 * that session's document, not from the one in the call. The call must carry a session and an
 * expected revision, since change dereferences both.
 */
#include "workspace/content.h"

#include "editing/authoring/content.h"
#include "editing/authoring/slide_order.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "workspace/mutation.h"
#include "workspace/workspace.h"

#include <optional>
#include <utility>

namespace workspace {

namespace {

// Lays out the root that receives a new element, with one renderer made for the request when
// it is first needed: a refused request or a new slide never builds one.
class ParentLayout {
public:
    explicit ParentLayout(Document const& document)
        : m_document(document)
    {
    }

    selection::Layout layout()
    {
        // The returned function captures this object, so the ParentLayout must outlive each call
        // of it; create_content keeps it on the stack until the planning returns.
        return [this](std::string_view root_id) -> Result<std::vector<json::Value>> {
            // A second root laid out in the same request reuses the renderer.
            if (!m_renderer)
                m_renderer.emplace(TRY(render::Renderer::create()));
            auto const page = TRY(m_renderer->layout(m_document, root_id));
            return m_renderer->editor_geometry(page);
        };
    }

private:
    Document const& m_document;
    std::optional<render::Renderer> m_renderer;
};

// Names the new node by its handle, because the selection is written down before the batch that
// makes the node is applied.
std::string const k_content_reference = "$" + std::string(authoring::CONTENT_HANDLE);

// The batch as one step with `selection` reported afterwards.
template<typename MakeBatch>
Result<json::Value> change(Workspace& workspace, Call const& call, std::optional<std::vector<std::string>> selection,
    MakeBatch const& make_batch)
{
    auto committed = TRY(commit(workspace.storage(), *call.session, call.request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, [&](persistence::Session& working) -> Result<Plan> {
            auto plan = batch_plan(TRY(make_batch(working.document)));
            plan.selection = selection;
            return plan;
        }));
    return std::move(committed.result);
}

}

Result<json::Value> create_content(Workspace& workspace, Call const& call)
{
    auto const request = TRY(authoring::read_create(call.request));
    return change(workspace, call, std::vector { k_content_reference }, [&](Document const& document) {
        ParentLayout layout(document);
        return authoring::create(document, request, layout.layout());
    });
}

Result<json::Value> move_slide(Workspace& workspace, Call const& call)
{
    auto const request = TRY(authoring::read_move_slide(call.request));
    return change(workspace, call, std::vector { request.target },
        [&](Document const& document) { return authoring::move_slide(document, request); });
}

Result<json::Value> arrange_deck(Workspace& workspace, Call const& call)
{
    auto const request = TRY(authoring::read_arrange_deck(call.request));
    // Passing no selection leaves the plan's selection unset.
    return change(workspace, call, std::nullopt,
        [&](Document const& document) { return authoring::arrange_deck(document, request); });
}

Result<json::Value> duplicate_slide(Workspace& workspace, Call const& call)
{
    auto const request = TRY(authoring::read_duplicate_slide(call.request));
    return change(workspace, call, std::vector { k_content_reference },
        [&](Document const& document) { return authoring::duplicate_slide(document, request); });
}

}
