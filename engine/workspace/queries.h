// The document queries that need no renderer: each resolves the open document, asks the module
// that owns the answer and adds the document's identity or revision where the answer is read
// against one.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>

namespace workspace {

class Workspace;

// "locate_nodes" accepts at most this many ids.
inline constexpr size_t MAX_LOCATED_NODES = 512;

// "get_document_state": the document-state answer (workspace::describe).
Result<json::Value> get_document_state(Workspace& workspace, Call const& call);
// "get_document_spec": the document's inspection report.
Result<json::Value> get_document_spec(Workspace& workspace, Call const& call);
// "get_review": the document's checkpoints, newest first, with its change log and history sizes.
Result<json::Value> get_review(Workspace& workspace, Call const& call);
// "get_studio": guides, comments, notes and template summaries, comments completed for display.
Result<json::Value> get_studio(Workspace& workspace, Call const& call);
// "search_text": the matches of the request's query, with "revision".
Result<json::Value> search_text(Workspace& workspace, Call const& call);
// "locate_nodes": for each entry of "nodeIds" (an array of at most 512 strings), in order, the
// top-level node that holds it: {"nodes": [{"path", "rootId"}]}. An entry is looked up by its
// first path segment, so a node inside a component instance is found by the instance; an entry
// found nowhere is left out.
Result<json::Value> locate_nodes(Workspace& workspace, Call const& call);
// "query_nodes": Workspace::query.
Result<json::Value> query_nodes(Workspace& workspace, Call const& call);

}
