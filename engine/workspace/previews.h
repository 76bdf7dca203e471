// The batch preview methods of the document service: "preview_operations" makes a proposal and
// keeps it in the workspace's store of stored previews; "get_preview" renders a window of it
// again, "get_preview_status" and "list_previews" tell whether it still applies, "apply_preview"
// commits exactly the stored batch through the mutation pipeline and "discard_preview" drops it.
//
// The store holds at most 32 proposals and at most 16 MiB of compact JSON, oldest first; a new
// proposal replaces one with the same preview id and evicts the oldest proposal of its own
// document first. It lives in memory only and is touched only by the service's worker thread.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>
#include <deque>

namespace workspace {

class Workspace;

// The bounds of the store of stored previews.
inline constexpr size_t MAX_STORED_PREVIEWS = 32;
inline constexpr size_t MAX_STORED_PREVIEW_BYTES = 16'777'216;

// The stored preview the request's "previewId" names, which must belong to the request's
// "documentId". Fails with "Missing string field previewId", "Preview expired; create it again"
// and "Preview belongs to another document".
Result<json::Value> preview_plan(Workspace& workspace, json::Value const& request);

// Appends a stored preview to the store, after dropping any with the same "previewId" and
// evicting (the oldest of the same "documentId" first, else the oldest) until the bounds hold.
// Refuses one whose compact JSON has 16 MiB or more with "Proposal is too large".
Result<void> store_preview(std::deque<json::Value>& store, json::Value stored);

Result<json::Value> preview_operations(Workspace& workspace, Call const& call);
Result<json::Value> get_preview(Workspace& workspace, Call const& call);
Result<json::Value> get_preview_status(Workspace& workspace, Call const& call);
Result<json::Value> list_previews(Workspace& workspace, Call const& call);
Result<json::Value> apply_preview(Workspace& workspace, Call const& call);
Result<json::Value> discard_preview(Workspace& workspace, Call const& call);

}
