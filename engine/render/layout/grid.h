// Grid layout: the grid sizing algorithm of CSS Grid §12 for a grid of one row (minmax(auto, auto))
// and one column per in-flow child (minmax(auto, 1fr) or minmax(max-content, max-content)), with
// min sizes 0, no margins, justify-self normal and align-self from align-items.
#pragma once

#include "render/layout/sizing.h"
#include "render/layout/tree.h"

namespace render::layout {

// Lays out the grid container `node` (see Sizer::layout).
Size layout_grid(Sizer& sizer, Tree& tree, NodeId node, Known const& known, AvailableSize const& available, Mode mode);

}
