// Layout fixtures: a small JSON tree of styles and fixed-size leaves, read into a layout tree.
//
//   { "available": { "width": 800 | "max-content" | "min-content", "height": … },   (optional)
//     "root": NODE }
//   NODE = { "display": "flex" | "grid", "direction": "row" | "column",
//            "align": "start" | "center" | "end",
//            "justify": "start" | "center" | "end" | "space-between" | "space-around",
//            "width" / "height" / "basis": 120 | "50%" | "auto", "grow": 1,
//            "padding" / "border": 8 | [top, right, bottom, left], "gap": 10,
//            "position": "absolute", "left": 4, "top": 4,
//            "columns": ["fr" | "max", …],
//            "content": [width, height],      (a leaf measured to this content size)
//            "children": [NODE, …] }
// Every key is optional. The same file drives the engine (layout_boxes) and the browser page of
// tools/layout-oracle/oracle.py, which gives every box the CSS these keys name.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/layout/tree.h"

#include <vector>

namespace layout_fixture {

struct Fixture {
    render::layout::Tree tree;
    render::layout::NodeId root = 0;
    render::layout::AvailableSize available;
    // Every node in depth-first pre-order, a node before its children.
    std::vector<render::layout::NodeId> order;
};

Result<Fixture> read(json::Value const& fixture);

// The boxes of `fixture.order` after a compute, with x and y from the root's corner.
std::vector<render::layout::Box> page_boxes(Fixture const& fixture);

}
