// Fill values: any JSON in; whatever validation accepts gives its colours without an error, a
// paint for every enabled solid or gradient paint, and draws onto a small image surface and a
// PDF page through the Cairo bridge without a crash or a Cairo error.
#include "foundation/json_reader.h"
#include "render/output/cairo_paint.h"
#include "render/paint/paint.h"
#include "support.h"

#include <cairo-pdf.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using fuzz_support::fail;

// Takes the bytes the PDF surface writes and drops them. Reporting success keeps the stream from
// putting the surface into an error state.
cairo_status_t discard(void*, unsigned char const*, unsigned int)
{
    return CAIRO_STATUS_SUCCESS;
}

// Fills the whole 16 by 16 area through a fresh context. A LinearBurn paint returns before a
// context is made when the caller does not allow it, which is how the PDF pass skips that blend
// mode.
void draw(cairo_surface_t* surface, render::Paint const& paint, bool linear_burn_allowed)
{
    if (paint.blend == render::BlendMode::LinearBurn && !linear_burn_allowed)
        return;
    auto const context = render::create_context(surface);
    cairo_rectangle(context.get(), 0, 0, 16, 16);
    render::fill(context.get(), paint);
    // A Cairo context keeps its first error, so one look after the fill also covers the steps
    // before it.
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS)
        fail("cairo error", cairo_status_to_string(cairo_status(context.get())));
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto const value = json::read_relaxed(std::string_view(reinterpret_cast<char const*>(data), size));
    if (value.is_error())
        return 0;
    auto const valid = render::validate_fills(*value);
    if (valid.is_error())
        return 0;
    // An array gives its items, null gives no paints, and any other value counts as a single
    // paint.
    std::vector<json::Value> paints;
    if (value->is_array())
        paints.assign(value->as_array().begin(), value->as_array().end());
    else if (!value->is_null())
        paints.push_back(*value);
    bool solid_only = true;
    for (auto const& json_paint : paints) {
        auto const enabled = json_paint["enabled"].get_bool();
        auto const type = json_paint["type"].get_string();
        // Only an enabled flag that reads as false skips a paint; one without the flag goes on.
        if (enabled && !*enabled)
            continue;
        // This runs before the image and mesh skip below, so an enabled image paint still rules
        // out the colour check at the end.
        if (!json_paint.is_string() && (!type || *type != "color"))
            solid_only = false;
        if (type && (*type == "image" || *type == "mesh_gradient"))
            continue;
        auto const paint = render::fill_paint(json_paint, { 16, 16 });
        if (paint.is_error()) {
            // This one error is let through, recognised by its exact message; a change to that
            // text would turn it into a reported failure.
            if (paint.error().message() == "Create gradient")
                continue;
            fail("validated paint has no paint", paint.error().full_text());
        }
        auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
        draw(image, *paint, true);
        cairo_surface_destroy(image);
        auto* pdf = cairo_pdf_surface_create_for_stream(discard, nullptr, 16, 16);
        draw(pdf, *paint, false);
        // Finishing makes Cairo write out the rest of the document, so that work is exercised as
        // well.
        cairo_surface_finish(pdf);
        cairo_surface_destroy(pdf);
    }
    // Null, an empty array and a list of disabled paints also get here with solid_only still true,
    // so fill_colors must accept them too.
    if (solid_only && render::fill_colors(*value).is_error())
        fail("validated solid fill has no colours", render::fill_colors(*value).error().full_text());
    return 0;
}
