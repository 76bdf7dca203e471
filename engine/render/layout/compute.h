// One layout run: sets the box of every node under a root.
//
// The root is sized like an absolutely placed box in a containing block of the given room: its own
// width and height (percentages of definite room), else its content's size (fit-content in definite
// room, its min-content or max-content size under those constraints). Its box is at (0, 0).
// Every measurement and remembered size is forgotten at the start, so a run sees the measure
// callbacks' current answers.
#pragma once

#include "render/layout/tree.h"

namespace render::layout {

void compute(Tree& tree, NodeId root, AvailableSize available);

}
