// Detaching a component instance: the instance is replaced by an independent copy of what it
// shows (its component's structure with the instance's properties, overrides and variables
// applied), so that later changes to the component no longer reach it. Layers locked inside the
// instance stay locked in the copy, and references between its layers (reading order, table
// cells) follow them to the ids the copy receives.
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <string_view>

namespace authoring {

// One "replace" of the instance `target` by its independent copy, under the handle "content".
// Fails with "Detach a physical component instance" (a path inside an instance), "Instance not
// found", "Choose a component instance" (not a "ref" node), "Instance is locked; unlock it
// before detaching", or the message of the lock check or the expansion.
Result<editing::Operation> detach(Document const& document, std::string_view target);

// The independent copy of an expanded node: no "ref" or "descendants", "reusable" false, and
// "locked" true when the node is locked through the lock table, its own "locked" or
// `inherited_lock` (else "locked" false where the node had a "locked" key). The copy's root
// carries no "id"; each inner node carries its expanded path as a provisional id, which the
// replace trades for a fresh one, so that references between the copied layers, rewritten here
// to those paths, reach the new ids.
json::Value independent(Document const& document, Node const& node, bool inherited_lock);

}
