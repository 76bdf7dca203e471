// The edit methods of the document service: the changing methods whose planners turn a request
// into a batch of operations (a text edit, a replacement, guides, a layer reorder, resource pins,
// a review record, a batch of the client's own operations) and those that move the document
// itself (undo, redo, restoring a checkpoint). The method table admits each request (its
// document, idempotency key, replay and revision); every body then runs the mutation pipeline
// (workspace/mutation.h) with its planner, so each answers the pipeline's result object.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

namespace workspace {

class Workspace;

Result<json::Value> undo(Workspace& workspace, Call const& call);
Result<json::Value> redo(Workspace& workspace, Call const& call);
Result<json::Value> apply_operations(Workspace& workspace, Call const& call);
Result<json::Value> edit_text(Workspace& workspace, Call const& call);
Result<json::Value> format_text(Workspace& workspace, Call const& call);
Result<json::Value> replace_text(Workspace& workspace, Call const& call);
Result<json::Value> set_guides(Workspace& workspace, Call const& call);
Result<json::Value> edit_review(Workspace& workspace, Call const& call);
Result<json::Value> reorder_layers(Workspace& workspace, Call const& call);
Result<json::Value> restore_checkpoint(Workspace& workspace, Call const& call);
Result<json::Value> pin_document_resources(Workspace& workspace, Call const& call);
Result<json::Value> record_document_review(Workspace& workspace, Call const& call);

}
