/*
 * Gives each edit method a planner and runs it through one commit pipeline. Most planners only
 * read the working copy and return a batch, which is then wrapped in a plan; undo, redo and
 * checkpoint restore alter the working session themselves and return an empty plan. change passes
 * on the committed result and is the one place here that touches the workspace clipboard. Each
 * call must carry a session and an expected revision, since both are dereferenced there.
 */
#include "workspace/edits.h"

#include "editing/layer_order.h"
#include "editing/studio.h"
#include "editing/text.h"
#include "editing/text_search.h"
#include "persistence/checkpoints.h"
#include "workspace/history_labels.h"
#include "workspace/inspection.h"
#include "workspace/mutation.h"
#include "workspace/resources.h"
#include "workspace/workspace.h"

#include <string>
#include <utility>
#include <vector>

namespace workspace {

namespace {

// Runs the admitted request through the pipeline with `plan`; a cut's clipboard is stored only
// once the whole change went through.
Result<json::Value> change(Workspace& workspace, Call const& call, Planner const& plan)
{
    auto committed = TRY(commit(workspace.storage(), *call.session, call.request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, plan));
    // An edit that yields no clipboard leaves the earlier contents in place.
    if (committed.clipboard)
        workspace.clipboard() = std::move(committed.clipboard);
    return std::move(committed.result);
}

// A planner that reads a batch from the working copy's document and the request.
template<typename Read> Result<json::Value> change_batch(Workspace& workspace, Call const& call, Read read)
{
    return change(
        workspace, call, [&](persistence::Session& working) -> Result<Plan> { return batch_plan(TRY(read(working))); });
}

Result<json::Value> history(Workspace& workspace, Call const& call, persistence::HistoryDirection direction)
{
    return change(workspace, call, [&](persistence::Session& working) -> Result<Plan> {
        TRY(step_history(working, direction));
        // The step has already changed the working session, so there is no batch left to apply.
        return Plan {};
    });
}

}

Result<json::Value> undo(Workspace& workspace, Call const& call)
{
    return history(workspace, call, persistence::HistoryDirection::Undo);
}

Result<json::Value> redo(Workspace& workspace, Call const& call)
{
    return history(workspace, call, persistence::HistoryDirection::Redo);
}

Result<json::Value> apply_operations(Workspace& workspace, Call const& call)
{
    return change_batch(workspace, call, [&](persistence::Session const&) -> Result<editing::Batch> {
        // The batch comes from the request alone; the context tells the client that its operations
        // could not be read, as opposed to failing when applied.
        auto batch = editing::read_batch(call.request["operations"]);
        if (batch.is_error())
            return batch.release_error().with_context("Invalid structured operations");
        return batch.release_value();
    });
}

Result<json::Value> edit_text(Workspace& workspace, Call const& call)
{
    return change_batch(workspace, call,
        [&](persistence::Session const& working) { return text::edit(working.document, call.request); });
}

Result<json::Value> format_text(Workspace& workspace, Call const& call)
{
    return change_batch(workspace, call,
        [&](persistence::Session const& working) { return text::format(working.document, call.request); });
}

Result<json::Value> replace_text(Workspace& workspace, Call const& call)
{
    return change_batch(workspace, call,
        [&](persistence::Session const& working) { return text::replace(working.document, call.request); });
}

Result<json::Value> set_guides(Workspace& workspace, Call const& call)
{
    return change_batch(workspace, call, [&](persistence::Session const& working) {
        return studio::plan(working.document, working.revision, call.request);
    });
}

Result<json::Value> edit_review(Workspace& workspace, Call const& call)
{
    // Hands the whole request and the working revision to the same planner as set_guides.
    return change_batch(workspace, call, [&](persistence::Session const& working) {
        return studio::plan(working.document, working.revision, call.request);
    });
}

Result<json::Value> reorder_layers(Workspace& workspace, Call const& call)
{
    // Reading the request outside the planner refuses a malformed one before the pipeline starts.
    auto const request = TRY(layer_order::read_request(call.request));
    return change(workspace, call, [&](persistence::Session const& working) -> Result<Plan> {
        auto plan = batch_plan(TRY(layer_order::plan(working.document, request)));
        // The layers named in the request are reported as selected after the move.
        plan.selection = request.node_ids;
        return plan;
    });
}

Result<json::Value> restore_checkpoint(Workspace& workspace, Call const& call)
{
    auto const id = TRY(text(call.request, "checkpointId"));
    return change(workspace, call, [&](persistence::Session& working) -> Result<Plan> {
        // Loading comes first, so a checkpoint that cannot be read leaves the working copy without
        // a stray undo entry.
        auto restored = TRY(review::load(workspace.storage(), working, id));
        auto const label = call.request["label"].get_string().value_or(method_label(call.request));
        // The undo entry must take the source before the next statement replaces the document, or
        // undo would lead back to the checkpoint itself. Without an actor the entry is credited to
        // "mcp".
        working.push_undo_as(
            working.document.shared_source(), call.request["actor"].get_string().value_or("mcp"), label);
        working.document = std::move(restored);
        // The planner swaps the document itself, so it also advances the revision itself.
        working.revision += 1;
        return Plan {};
    });
}

Result<json::Value> pin_document_resources(Workspace& workspace, Call const& call)
{
    return change_batch(workspace, call, [&](persistence::Session const& working) -> Result<editing::Batch> {
        // The pins are computed from the working copy, so they describe the document the batch
        // will change.
        auto pins = TRY(native::pins(working.document));
        return editing::Batch { editing::Operation {
            editing::Operation::SetDocumentSpec { "resources", std::move(pins) } } };
    });
}

Result<json::Value> record_document_review(Workspace& workspace, Call const& call)
{
    return change_batch(workspace, call, [&](persistence::Session const& working) -> Result<editing::Batch> {
        auto const record = TRY(native::review(working.document, call.request));
        auto const& reviews = working.document.value()["reviews"];
        // A document whose reviews are absent or not an array starts a new list. The operation
        // carries the whole list, earlier records included.
        auto stored = (reviews.is_array() ? reviews : json::Value::empty_array()).appended(record);
        return editing::Batch { editing::Operation {
            editing::Operation::SetDocumentSpec { "reviews", std::move(stored) } } };
    });
}

}
