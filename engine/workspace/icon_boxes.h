// Two small readings of a document's stored tree. An icon with a stroke and no fill draws only
// its outline: it shows as an empty box, so an edit that is not made by hand in the editor may
// not introduce one unnoticed. And a property whose value is "$name" takes its value from the
// variable "name"; the editor shows that binding beside the property.
#pragma once

#include "document/document.h"
#include "foundation/json.h"

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace workspace {

// The ids of the boxed icons below `root` (itself included): stored nodes whose "type" is
// exactly "icon", with a string "id", no "fill" (absent or null) and a "stroke" that is present
// and not null. Only "children" arrays are descended, so icons inside component definitions
// count and icons that exist only in expanded instances do not.
std::set<std::string> boxed_icons(json::Value const& root);
// Adds the boxed icons of `value` and its subtree to `found`.
void walk_boxed_icons(json::Value const& value, std::set<std::string>& found);

// The variable bindings of the stored node `id`, property name to variable name: every top-level
// property whose value is a string "$" followed by the name of a variable the document defines
// (a key of its "variables") or imports from its component libraries. Empty for a node path
// inside a component instance, an id that names no stored node, or a node without bindings.
std::map<std::string, std::string> variable_bindings(Document const& document, std::string_view id);

}
