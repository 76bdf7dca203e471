#include "render/output/raster.h"

#include "render/drawing/display_list.h"
#include "render/output/cairo_paint.h"
#include "render/output/player.h"
#include "render/output/png.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <memory>

namespace render {

namespace {

constexpr uint64_t k_max_page_pixels = 32'000'000;
constexpr double k_crop_width = 1920;
constexpr double k_crop_height = 1280;
constexpr double k_max_viewport_origin = 1e12;
constexpr double k_max_viewport_zoom = 256;
constexpr uint32_t k_max_viewport_side = 8192;
constexpr uint64_t k_max_viewport_pixels = 8'000'000;
constexpr size_t k_max_viewport_roots = 256;
// The canvas size of a root without a stored size.
constexpr double k_default_root_side = 32768;

// A transparent image of the size, or nothing when its pixels cannot be had.
CairoSurface transparent_surface(uint32_t width, uint32_t height)
{
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    return surface;
}

Result<void> play_onto(CairoSurface const& surface, DisplayList const& list)
{
    auto const context = create_context(surface.get());
    return play(list, context.get());
}

Result<std::string> encode(CairoSurface const& surface, PngEncoding encoding)
{
    cairo_surface_flush(surface.get());
    return encode_png(
        { cairo_image_surface_get_data(surface.get()), uint32_t(cairo_image_surface_get_width(surface.get())),
            uint32_t(cairo_image_surface_get_height(surface.get())),
            size_t(cairo_image_surface_get_stride(surface.get())) },
        encoding);
}

// A side of an image in pixels: the length rounded up.
uint32_t pixel_side(double length)
{
    return uint32_t(std::ceil(length));
}

// The page drawn onto a transparent image of the size through the canvas's transform, encoded at
// the page images' setting.
Result<std::string> page_image(Renderer const& renderer, Page const& page, uint32_t width, uint32_t height,
    Canvas canvas, std::string_view allocate_error, std::string_view encode_error)
{
    auto const surface = transparent_surface(width, height);
    if (!surface)
        return Error(std::string(allocate_error));
    TRY(renderer.draw_node(page.root, page, canvas));
    TRY(play_onto(surface, canvas.list()));
    return encode(surface, PngEncoding::Compact).with_context(std::string(encode_error));
}

bool is_disabled(json::Value const& node)
{
    auto const enabled = node["enabled"].get_bool();
    return enabled && !*enabled;
}

}

Result<std::string> Renderer::png(Page const& page, float scale) const
{
    if (!std::isfinite(scale) || !(scale > 0) || scale > 4)
        return Error("PNG scale must be > 0 and <= 4");
    auto const width = pixel_side(scale * page.report.width);
    auto const height = pixel_side(scale * page.report.height);
    if (uint64_t(width) * height > k_max_page_pixels)
        return Error("PNG exceeds 32 megapixel limit");
    Canvas canvas;
    canvas.scale(scale, scale);
    return page_image(*this, page, width, height, std::move(canvas), "Allocate raster surface", "Encode PNG");
}

Result<std::string> Renderer::png_region(Page const& page, double x, double y, double width, double height) const
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) || !(width > 0)
        || !(height > 0))
        return Error("Invalid comparison crop");
    auto const fit = std::min(k_crop_width / width, k_crop_height / height);
    // Held within the frame, and to one pixel at least, whatever rounding does at the extremes.
    auto const image_width = pixel_side(std::clamp(width * fit, 1.0, k_crop_width));
    auto const image_height = pixel_side(std::clamp(height * fit, 1.0, k_crop_height));
    Canvas canvas;
    canvas.scale(float(fit), float(fit));
    canvas.translate(float(-x), float(-y));
    return page_image(*this, page, image_width, image_height, std::move(canvas), "Allocate comparison crop",
        "Encode comparison crop");
}

Result<ViewportImage> Renderer::viewport(Document const& document, ViewportRequest const& request) const
{
    auto const within_origin
        = [](double value) { return std::isfinite(value) && std::abs(value) <= k_max_viewport_origin; };
    if (!within_origin(request.x) || !within_origin(request.y))
        return Error("Invalid viewport origin");
    if (!std::isfinite(request.zoom) || !(request.zoom > 0) || request.zoom > k_max_viewport_zoom)
        return Error("Invalid viewport zoom");
    auto const within_side = [](uint32_t side) { return side >= 1 && side <= k_max_viewport_side; };
    if (!within_side(request.width) || !within_side(request.height)
        || uint64_t(request.width) * request.height > k_max_viewport_pixels)
        return Error("Viewport exceeds 8 megapixels");
    auto const surface = transparent_surface(request.width, request.height);
    if (!surface)
        return Error("Allocate viewport");

    auto const& roots = document.value()["children"];
    if (!roots.is_array())
        return Error("Document has no roots");
    if (roots.size() > k_max_viewport_roots)
        return Error("Scene supports up to 256 roots");

    // The window's rectangle on the canvas.
    auto const left = request.x;
    auto const top = request.y;
    auto const right = request.x + request.width / request.zoom;
    auto const bottom = request.y + request.height / request.zoom;
    ViewportImage image;
    for (auto const& root : roots.as_array()) {
        if (is_disabled(root))
            continue;
        auto const root_x = root["x"].get_number().value_or(0);
        auto const root_y = root["y"].get_number().value_or(0);
        auto const root_width = root["width"].get_number().value_or(k_default_root_side);
        auto const root_height = root["height"].get_number().value_or(k_default_root_side);
        // Touching edges meet.
        if (root_x > right || root_x + root_width < left || root_y > bottom || root_y + root_height < top)
            continue;
        auto const id = root["id"].get_string();
        if (!id)
            return Error("Root ID missing");
        auto page = layout(document, *id);
        if (page.is_error()) {
            image.errors.push_back(json::Value::object({
                { "error", json::Value(page.error().full_text()) },
                { "nodeId", json::Value(*id) },
            }));
            continue;
        }
        Canvas canvas;
        canvas.scale(float(request.zoom), float(request.zoom));
        canvas.save();
        canvas.translate(float(root_x - request.x), float(root_y - request.y));
        Path box;
        box.add_rect({ 0, 0, page->report.width, page->report.height }, Direction::Clockwise);
        canvas.clip(std::move(box));
        TRY(draw_node(page->root, *page, canvas));
        canvas.restore();
        TRY(play_onto(surface, canvas.list()));
    }
    image.png = TRY(encode(surface, PngEncoding::Fast).with_context("Encode viewport"));
    return image;
}

}
