// The components panel: every component (a node marked "reusable": true) and every component
// instance (a node of type "ref") of a document, with the document's variables and themes.
// Values are the stored ones, so a value given by a variable is listed as its reference.
#pragma once

#include "document/document.h"
#include "foundation/json.h"

#include <string>
#include <vector>

namespace authoring {

// The keys of an instance node that override its component, in ascending order: every key but
// "x", "y", "id", "ref", "type", "name", "locked", "enabled", "rotation" and "layoutPosition",
// and but "descendants" when it is an empty object. None for a value that is not an object.
std::vector<std::string> overrides(json::Value const& node);

// {"components", "instances", "themes", "variables"}: the document's components in walk order
// (each node before its children), then those of its loaded libraries; its instances in walk
// order; its top-level "themes" and "variables" (null when absent).
json::Value components(Document const& document);

}
