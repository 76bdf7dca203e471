// Page layout: one root of a document turned into a Page, the laid-out form every output is drawn
// or measured from (Renderer::layout in renderer.h).
//
// Each enabled node becomes one node of the flexbox and grid engine (render/layout/) with a style
// read from its properties:
// - a "group", or a node whose "layout" is "none", places its children freely at their "x" and
//   "y"; "layout" "vertical" stacks them in a column; every other node is a horizontal row;
// - "alignItems" and "justifyContent" ("start", "center", "end"; the main axis also
//   "space_between" and "space_around"), "gap" between children, "padding" inside the box;
// - "width" and "height": a number is points, "fill_container" the parent's inner size (in a row
//   or a stack, the share of the room left that the filling children split), anything else the
//   size of the content. A text sizes itself by "textGrowth": "auto" measures both sides from its
//   text, "fixed-width" its height, "fixed-width-height" neither;
// - "layoutPosition" "absolute" takes a child out of its row or stack and places it at its "x"
//   and "y" from the parent's padding edge;
// - "layoutIncludeStroke" true counts the stroke's widths inside the node's box, as a border.
// A horizontal row with a filling child becomes a one-row grid: the filling children share the
// width the others leave, in equal parts. Children never shrink and are never stretched.
//
// Everything is in points as 32-bit floats, never rounded to whole pixels.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "render/images/image_collection.h"
#include "render/layout/tree.h"
#include "render/page/report.h"
#include "render/renderer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace render {

// The largest side of a page, in points.
inline constexpr float k_max_page_side = 32768;

// One laid-out root. It belongs to the thread that made it (its images come from that thread's
// image cache) and is dropped by its caller.
struct Page {
    RenderReport report;
    // Expanded, normalised and checked.
    Node root;
    // One engine node per enabled node; a text's engine node measures the text.
    layout::Tree tree;
    layout::NodeId root_node { 0 };
    NodeMap nodes;
    ImageMap images;
};

// The insets of "padding" (top, right, bottom, left): missing or null → 0; a number on all four
// sides; [vertical, horizontal]; [top, right, bottom, left]. Fails with "Invalid padding" for any
// other kind of value, "Padding needs a number, 2 values, or 4 values" for an array of another
// length, and "Invalid padding number" for an element that is not a number.
Result<layout::Edges> padding(json::Value const& data);

// What the node's parent does with it.
enum class ParentKind : uint8_t { Row, Vertical, FreePlacement };
enum class NodeRole : uint8_t { Child, Root };

// The failure of the last text measurement that failed during one layout run: the engine cannot
// stop for it, so the layout reports it after the run.
struct MeasureFailure {
    std::optional<Error> error;
};

// What one layout run builds into.
struct LayoutBuild {
    Renderer const& renderer;
    layout::Tree& tree;
    NodeMap& nodes;
    std::shared_ptr<MeasureFailure> failure;
};

// The engine node of one enabled node, after those of its enabled children (so errors of
// descendants are met before the node's own), with its path recorded in the node map. Fails with
// the padding errors and the stroke's errors ("layoutIncludeStroke").
//
// A text's engine node is a leaf that measures its paragraph: the sides the engine knows as
// given, the others from the paragraph, rounded up to whole points. A text of growth "auto" is
// laid out unwrapped (100000 wide); any other at the known width, else the definite room, else
// unwrapped. A paragraph that fails measures 0 × 0 and leaves its error in the build's failure,
// which the layout reports after the engine's run.
Result<layout::NodeId> build_layout_node(LayoutBuild& build, Node const& node, ParentKind parent, NodeRole role);

}
