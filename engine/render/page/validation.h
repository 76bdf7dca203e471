// The renderer's rules for the nodes it draws, checked before a root is laid out and whenever an
// edit could stop a root from rendering (Renderer::checked_root, Renderer::check and
// Renderer::validate in renderer.h). The rules are the renderer's, not the file format's: a
// document may be a valid file and still hold a node this renderer refuses.
//
// Each enabled node is checked in this order, and the first broken rule refuses the root with a
// message that names the property and, for the node's own properties, its path: its type, flips,
// opacity, layout, alignments, width and height, fill, effects, icon, stroke, outline, and for
// a text its content, growth mode, font size and a trial paragraph. Then its children are
// checked in document order. A disabled node is passed over with its subtree.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

namespace render {

// A node, paint or effect whose "enabled" is the JSON value false is absent for the renderer;
// any other value or none means enabled.
bool is_disabled(json::Value const& data);

// The rules of one enabled node that need no fonts: everything but the trial paragraph of a text.
Result<void> check_properties(Node const& node);

// The effects of an "effect" value: its elements when it is an array, the value itself when it is
// anything else but null. Disabled effects are passed over.
Result<void> check_effects(json::Value const& effect);

}
