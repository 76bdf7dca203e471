// Flex layout: the flex layout algorithm of CSS Flexbox §9, for one line without wrapping, with
// flex-shrink 0, min sizes 0 and no margins.
#pragma once

#include "render/layout/sizing.h"
#include "render/layout/tree.h"

namespace render::layout {

// Lays out the flex container `node` (see Sizer::layout).
Size layout_flex(Sizer& sizer, Tree& tree, NodeId node, Known const& known, AvailableSize const& available, Mode mode);

}
