// What the editor is told about a laid-out root and the fonts it may offer
// (Renderer::editor_geometry and Renderer::editor_fonts in renderer.h).
//
// The editor and the selection planner keep no layout of their own: for every visible node of a
// root they read one geometry record, an object of eighteen keys:
// - "path", "parent" (null for the root), "index" (among the parent's children, hidden ones
//   counted), "childCount" (hidden children counted), "kind" and "name" (the node's "type" and
//   "name" when strings, else "");
// - "properties": the node's data as the page holds it, and "editSignature": the SHA-256 of its
//   compact JSON text, so the editor can tell that a node changed without comparing properties;
// - "matrix" [a, b, c, d, e, f]: (x, y) of the node's own box lands at (a·x + c·y + e,
//   b·x + d·y + f) of the root, each rotation turning about its node's top-left corner,
//   counter-clockwise on screen; "width", "height", "localX" and "localY" (the box within the
//   parent's box);
// - "clips": the clips that apply, outermost first: the page, then every clipping ancestor, then
//   the node itself when it clips, each {"height", "matrix", "radius", "width"};
// - "positionMode": "free" for the root, the children of a group or of a node whose "layout" is
//   "none", and absolutely placed nodes, else "flow"; "parentLayout": the parent's "layout" when it
//   is a string, else "horizontal" (null for the root);
// - "background": the nearest "#…" fill of the node or an ancestor that is not a text, else
//   "#ffffff";
// - "canReorder": the node has a parent and neither path lies inside a component instance.
// A node hidden by "enabled" false, or whose opacity multiplied down from the root is 0 or less,
// has no record, nor has anything below it; nor have the children of a text, which take no part
// in its layout and are not drawn (they still count in its "childCount").
//
// The font list has one entry {"family", "installed", "styles"} per family the renderer can draw:
// the built-in faces and library (installed false) and the installed families of normal width
// (installed true unless the family is also built in), with the weights of each style ("normal",
// "italic"; oblique faces are left out), families in ascending byte order.
#pragma once

#include <cstddef>

namespace render {

// The most geometry records one root gives.
inline constexpr size_t k_max_editor_elements = 10'000;

}
