#include "render/output/raster.h"

namespace render {

Result<std::string> Renderer::png(Page const&, float) const
{
    return Error("Encode PNG");
}

Result<std::string> Renderer::png_region(Page const&, double, double, double, double) const
{
    return Error("Encode comparison crop");
}

Result<ViewportImage> Renderer::viewport(Document const&, ViewportRequest const&) const
{
    return Error("Encode viewport");
}

}
