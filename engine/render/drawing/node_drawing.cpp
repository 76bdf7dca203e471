#include "render/drawing/node_drawing.h"

namespace render {

Result<void> Renderer::draw_node(Node const&, Page const&, Canvas&) const
{
    return {};
}

}
