// Raster outputs: a page at a scale, a crop of a page fitted to a fixed frame, and a window onto
// the document's canvas over every root it meets (Renderer::png, png_region and viewport in
// renderer.h), drawn through the display list and encoded as PNG.
#pragma once

#include "render/page/page_layout.h"
#include "render/renderer.h"
