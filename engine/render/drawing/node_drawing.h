// Node drawing: a laid-out node and its descendants recorded on a canvas (Renderer::draw_node in
// renderer.h), the fills of a node, and a node's properties as drawing reads them.
//
// A node is drawn in its own box, from (0, 0) to its laid-out size, in this order: the node's
// transform (moved to its place in the parent, turned by its "rotation" counter-clockwise about
// its top-left corner); an opacity layer when "opacity" is below 1; its effects, background blurs
// at once and a layer for each "blur"; its drop shadows; the clip of "clip"; its content (a
// text's paragraph, an icon's outlines, or every other node's fills); its stroke; its inner
// shadows; its children. Then the blur layers, the opacity layer and the transform are closed
// again. Drawing only records: the display list's player draws it.
//
// A text is drawn from its paragraph's glyph runs, each with its text and its clusters so that
// text can be extracted from a PDF page, and its links ("href" of a run, else of the node; only
// http, https and mailto links) become link rectangles over the text they cover.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "render/drawing/display_list.h"
#include "render/page/page_layout.h"
#include "render/paint/paint.h"
#include "render/renderer.h"

#include <string_view>

namespace render {

// One enabled fill of a node drawn into its box from (0, 0) to `box`: a mesh gradient, an image
// placed by its crop and fit and clipped to the node's shape, or a solid or gradient paint filling
// the shape. Fails with "Image URL missing" for an image paint without a text "url", "Image was
// not prepared" when the page's images do not hold it, and the errors of the paint, the shape,
// the mesh and the image's crop and fit.
Result<void> draw_fill(json::Value const& fill, Node const& node, Page const& page, Canvas& canvas, Size box);

// The node at `path` as drawing reads it: expanded with its components and variables, its older
// property forms rewritten (with the size fallbacks of a root when the path is the id of a
// top-level node), without its children. Fails with the errors of both steps.
Result<json::Value> editable_properties(Document const& document, std::string_view path);

}
