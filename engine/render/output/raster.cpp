/*
 * Turns display lists into PNG bytes by playing them onto transparent ARGB32 Cairo surfaces. A
 * whole page and a crop of one differ only in image size and starting transform, and both end in
 * page_image. A viewport instead walks the document's roots in order and plays each onto one
 * shared surface, so later roots cover earlier ones. For each root it either lays out and draws
 * afresh or takes a drawing from the thread's store, once the expanded tree, images and format
 * prove equal. Sizes are checked before a surface is allocated.
 */
#include "render/output/raster.h"

#include "document/expansion.h"
#include "render/drawing/display_list.h"
#include "render/images/image_collection.h"
#include "render/output/cairo_paint.h"
#include "render/output/kept_drawings.h"
#include "render/output/player.h"
#include "render/output/png.h"
#include "render/page/compat.h"
#include "render/page/resource_pins.h"
#include "render/paragraph/kept_paragraphs.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace render {

namespace {

// At four bytes a pixel in ARGB32, the limit holds a page image to 128 million bytes.
constexpr uint64_t k_max_page_pixels = 32'000'000;
constexpr double k_crop_width = 1920;
constexpr double k_crop_height = 1280;
// Near 1e12 neighbouring doubles lie about 0.0001 apart, still finer than the smallest window,
// which is one pixel at zoom 256, or about 0.004 units wide.
constexpr double k_max_viewport_origin = 1e12;
constexpr double k_max_viewport_zoom = 256;
// The side and pixel limits both apply: 8192 × 976 passes with 7,995,392 pixels, while 8192 × 977
// has 8,003,584 and fails.
constexpr uint32_t k_max_viewport_side = 8192;
constexpr uint64_t k_max_viewport_pixels = 8'000'000;
// The error text in draw_viewport spells this number out, so the two change together.
constexpr size_t k_max_viewport_roots = 256;
// The canvas size of a root without a stored size.
constexpr double k_default_root_side = 32768;

// A transparent image of the size, or nothing when its pixels cannot be had.
CairoSurface transparent_surface(uint32_t width, uint32_t height)
{
    // Cairo reports a failed allocation through the status of the surface it returns, not through
    // a null pointer, so the status is what must be tested.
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

Result<std::string> encode(CairoSurface const& surface, PngEncoding encoding, StripReuse reuse = StripReuse::Fresh)
{
    // Cairo may hold drawing back until a flush, so the pixels are read only after it. The stride
    // goes along because a row in memory can be longer than its visible pixels.
    cairo_surface_flush(surface.get());
    return encode_png(
        { cairo_image_surface_get_data(surface.get()), uint32_t(cairo_image_surface_get_width(surface.get())),
            uint32_t(cairo_image_surface_get_height(surface.get())),
            size_t(cairo_image_surface_get_stride(surface.get())) },
        encoding, reuse);
}

// A side of an image in pixels: the length rounded up.
uint32_t pixel_side(double length)
{
    // 200.5 gives 201, so a partly covered last pixel is kept. The length must fit uint32_t once
    // rounded: converting a double outside that range is undefined.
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
    // The canvas arrives with the caller's scale and offset already recorded, so the node's
    // commands follow them and are played under that transform.
    TRY(renderer.draw_node(page.root, page, canvas));
    TRY(play_onto(surface, canvas.list()));
    return encode(surface, PngEncoding::Compact).with_context(std::string(encode_error));
}

bool is_disabled(json::Value const& node)
{
    // Only an explicit false disables a node; a missing value, or one that is not a boolean,
    // leaves it enabled.
    auto const enabled = node["enabled"].get_bool();
    return enabled && !*enabled;
}

// The root expanded and normalised as its layout begins, and the images it collects; none when
// any of these fails, which the layout then reports.
std::optional<std::pair<Node, ImageMap>> expanded_root(
    Renderer const& renderer, Document const& document, std::string_view root_id)
{
    // Numeric fallbacks are on because this root is the node asked for. With them off, a width of
    // "fit_content(200)" would stay a keyword here and never equal a kept tree that holds 200.
    auto root = document::expand(document, root_id);
    if (root.is_error() || compat::normalize(root.value(), compat::NumericFallbacks::On).is_error())
        return std::nullopt;
    ImageMap images;
    if (collect_images(root.value(), document, images, renderer.image_cache()).is_error())
        return std::nullopt;
    return std::pair { root.release_value(), std::move(images) };
}

// Every root of the document that meets the window (Renderer::viewport), drawn onto one image.
Result<ViewportImage> draw_viewport(
    Renderer const& renderer, Document const& document, ViewportRequest const& request, Reuse reuse)
{
    auto const surface = transparent_surface(request.width, request.height);
    if (!surface)
        return Error("Allocate viewport");

    auto const& roots = document.value()["children"];
    if (!roots.is_array())
        return Error("Document has no roots");
    // Disabled roots and roots outside the window count towards the limit too.
    if (roots.size() > k_max_viewport_roots)
        return Error("Scene supports up to 256 roots");

    // The optional gives the object the lifetime of the whole function when drawing afresh, so it
    // spans every layout and draw below.
    std::optional<FreshParagraphs> fresh_paragraphs;
    if (reuse == Reuse::Fresh)
        fresh_paragraphs.emplace();
    // A document whose resource pins fail fails every root's layout, which reports it.
    bool const keeping = reuse == Reuse::Kept && native::check_resource_pins(document).is_ok();
    auto& drawings = thread_drawings();
    auto const file = document.path().string();
    // The format is stored and compared separately because it belongs to the document, not to the
    // expanded root.
    auto const format = std::string(document.value()["format"].get_string().value_or(""));

    // The window's rectangle on the canvas.
    auto const left = request.x;
    // Dividing by the zoom turns pixels into canvas units: with x 100, width 800 and zoom 2, the
    // window runs from 100 to 500.
    auto const top = request.y;
    auto const right = request.x + request.width / request.zoom;
    auto const bottom = request.y + request.height / request.zoom;
    ViewportImage image;
    for (auto const& root : roots.as_array()) {
        if (is_disabled(root))
            continue;
        auto const root_x = root["x"].get_number().value_or(0);
        auto const root_y = root["y"].get_number().value_or(0);
        // The true size is known only after layout. A missing or non-numeric size, such as
        // "fit_content", therefore takes the large default, so that the root is not skipped too
        // early.
        auto const root_width = root["width"].get_number().value_or(k_default_root_side);
        auto const root_height = root["height"].get_number().value_or(k_default_root_side);
        // Touching edges meet.
        if (root_x > right || root_x + root_width < left || root_y > bottom || root_y + root_height < top)
            continue;
        // A missing ID fails the whole viewport, unlike a layout error, which is only recorded.
        // Roots skipped above are not checked for one.
        auto const id = root["id"].get_string();
        if (!id)
            return Error("Root ID missing");

        // Stays null unless a kept drawing proves current or a new one is stored; the code below
        // uses null to mean that the commands are in `fresh`.
        KeptDrawingHandle drawn;
        if (keeping) {
            // The format is compared first because it is cheap; expanding the root and collecting
            // its images comes only after a match. Even a hit pays for that expansion, and saves
            // the layout and the drawing.
            if (auto found = drawings.get(file, *id); found && found->format == format) {
                auto const expanded = expanded_root(renderer, document, *id);
                if (expanded && same_tree(found->root, expanded->first) && same_images(found->images, expanded->second))
                    drawn = std::move(found);
            }
        }
        DisplayList fresh;
        float page_width = 0;
        float page_height = 0;
        if (drawn) {
            page_width = drawn->width;
            page_height = drawn->height;
        } else {
            // Read before the layout so that the comparison after drawing covers both steps. If
            // the count moved, the drawing is used once and not stored, since comparing tree,
            // images and format would not show a change in the machine's fonts.
            auto const font_uses = renderer.machine_font_uses();
            auto page = renderer.layout(document, *id);
            if (page.is_error()) {
                // A root that cannot be laid out becomes an entry in the result and the others are
                // still drawn. A failure while drawing or playing a root ends the whole viewport
                // instead.
                image.errors.push_back(json::Value::object({
                    { "error", json::Value(page.error().full_text()) },
                    { "nodeId", json::Value(*id) },
                }));
                continue;
            }
            // Recorded without zoom or offset, in the root's own units, so one kept drawing serves
            // every window position and zoom.
            Canvas body;
            TRY(renderer.draw_node(page->root, *page, body));
            page_width = page->report.width;
            page_height = page->report.height;
            if (keeping && renderer.machine_font_uses() == font_uses) {
                // This empties the page's tree and images, so the size was copied out beforehand
                // and the page must not be read afterwards.
                drawn = std::make_shared<KeptDrawing const>(KeptDrawing {
                    format, std::move(page->root), std::move(page->images), page_width, page_height, body.take() });
                drawings.insert(file, *id, drawn);
            } else {
                fresh = body.take();
            }
        }
        // The order matters: scale, save, offset, clip, the root's commands, restore. With zoom 2,
        // window x 100 and root x 300, the root's left edge lands at pixel (300 - 100) × 2 = 400.
        Canvas canvas;
        canvas.scale(float(request.zoom), float(request.zoom));
        canvas.save();
        // Subtracted as doubles before narrowing: near 1e12 neighbouring floats are 65536 apart,
        // so narrowing each side first would lose the position.
        canvas.translate(float(root_x - request.x), float(root_y - request.y));
        Path box;
        box.add_rect({ 0, 0, page_width, page_height }, Direction::Clockwise);
        canvas.clip(std::move(box));
        auto list = canvas.take();
        auto const& commands = drawn ? drawn->drawing.commands : fresh.commands;
        // Copied rather than moved, because the commands may belong to a kept drawing that later
        // calls use again.
        list.commands.insert(list.commands.end(), commands.begin(), commands.end());
        // Balances the save above, which ends the root's offset and clip.
        list.commands.emplace_back(RestoreCommand {});
        TRY(play_onto(surface, list));
    }
    auto const strips = reuse == Reuse::Kept ? StripReuse::Kept : StripReuse::Fresh;
    image.png = TRY(encode(surface, PngEncoding::Fast, strips).with_context("Encode viewport"));
    return image;
}

}

Result<std::string> Renderer::png(Page const& page, float scale) const
{
    // The finite test also turns away NaN.
    if (!std::isfinite(scale) || !(scale > 0) || scale > 4)
        return Error("PNG scale must be > 0 and <= 4");
    auto const width = pixel_side(scale * page.report.width);
    auto const height = pixel_side(scale * page.report.height);
    // Multiplied in 64 bits, as the product of two 32-bit sides can overflow 32. An image of 8000
    // × 4000 meets the limit exactly and passes.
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
    // The smaller ratio makes the whole region fit, and small regions are enlarged: 400 × 100
    // gives min(4.8, 12.8) = 4.8, an image of 1920 × 480.
    auto const fit = std::min(k_crop_width / width, k_crop_height / height);
    // Held within the frame, and to one pixel at least, whatever rounding does at the extremes.
    auto const image_width = pixel_side(std::clamp(width * fit, 1.0, k_crop_width));
    // A region of 10000 × 1 has a fit of 0.192, so its height of 0.192 pixels is raised to 1.
    auto const image_height = pixel_side(std::clamp(height * fit, 1.0, k_crop_height));
    Canvas canvas;
    canvas.scale(float(fit), float(fit));
    // Recorded after the scale, so the offset is in page units and the region's top left corner
    // lands on pixel (0, 0).
    canvas.translate(float(-x), float(-y));
    return page_image(*this, page, image_width, image_height, std::move(canvas), "Allocate comparison crop",
        "Encode comparison crop");
}

Result<ViewportImage> Renderer::viewport(Document const& document, ViewportRequest const& request, Reuse reuse) const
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
#ifndef NDEBUG
    // Debug builds draw such a viewport twice, so its timing there says nothing about what reuse
    // saves.
    if (reuse == Reuse::Kept) {
        // What the kept drawings give is exactly what drawing every root afresh gives.
        auto kept = draw_viewport(*this, document, request, Reuse::Kept);
        auto const fresh = draw_viewport(*this, document, request, Reuse::Fresh);
        VERIFY(kept.is_ok() == fresh.is_ok());
        if (kept.is_ok())
            VERIFY(kept->png == fresh->png && kept->errors == fresh->errors);
        else
            VERIFY(kept.error().full_text() == fresh.error().full_text());
        return kept;
    }
#endif
    return draw_viewport(*this, document, request, reuse);
}

}
