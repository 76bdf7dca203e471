// Node drawing: a laid-out node and its descendants recorded on a canvas (Renderer::draw_node in
// renderer.h).
#pragma once

#include "render/drawing/display_list.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
