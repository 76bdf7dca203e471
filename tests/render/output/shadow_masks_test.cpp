/*
 * Checks that a shadow's mask is blurred once and then reused, both for masks tied to a PDF
 * document and for image masks that take no document. The mask tests request a blurred square
 * twice, compare surface addresses to see whether the second request got the same surface, and
 * compare pixel bytes with those of a direct blur. The last test works from the outside: it
 * renders slides with shadows to PDF bytes and counts the image streams in them.
 */
#include "document/document.h"
#include "render/output/blur.h"
#include "render/output/cairo_paint.h"
#include "render/output/shadow_masks.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cstring>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <string>
#include <vector>

namespace {

using render::CairoSurface;

CairoSurface pdf_document()
{
    // The PDF bytes are dropped, since the tests need the surface just as the key for its masks.
    // Reporting success keeps cairo from putting the surface into an error state.
    auto const discard = [](void*, unsigned char const*, unsigned int) { return CAIRO_STATUS_SUCCESS; };
    return CairoSurface(cairo_pdf_surface_create_for_stream(discard, nullptr, 100, 100));
}

// An A8 mask with a filled square at `at`.
CairoSurface square_mask(int at)
{
    CairoSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, 40, 30));
    auto const drawing = render::create_context(mask.get());
    cairo_rectangle(drawing.get(), at, at, 10, 10);
    cairo_fill(drawing.get());
    return mask;
}

// Copies the rows with their stride padding into a string. The explicit length matters, as a mask
// is full of zero bytes that would otherwise end the text.
std::string pixels(cairo_surface_t* surface)
{
    // Cairo must finish pending drawing before its pixel memory is read directly.
    cairo_surface_flush(surface);
    auto const* data = cairo_image_surface_get_data(surface);
    return std::string(reinterpret_cast<char const*>(data),
        size_t(cairo_image_surface_get_stride(surface)) * size_t(cairo_image_surface_get_height(surface)));
}

TEST(ShadowMasks, ReusesAMaskOnlyForTheSamePixelsAndSigma)
{
    auto const document = pdf_document();
    auto const first = render::blurred_mask(document.get(), square_mask(5), 3);
    auto fresh = square_mask(5);
    render::blur(fresh.get(), 3);
    EXPECT_EQ(pixels(first.get()), pixels(fresh.get()));

    struct Case {
        char const* name;
        int at;
        double sigma;
        bool reused;
    };
    for (auto const& c : { Case { "same pixels, same sigma", 5, 3, true }, Case { "another sigma", 5, 4, false },
             Case { "other pixels", 6, 3, false } }) {
        SCOPED_TRACE(c.name);
        auto const again = render::blurred_mask(document.get(), square_mask(c.at), c.sigma);
        // Addresses are compared, so a new surface with equal pixels does not count as reuse.
        EXPECT_EQ(again.get() == first.get(), c.reused);
    }
    // Another document keeps masks of its own.
    auto const other = pdf_document();
    // Pixels and sigma match `first` here, so the document alone must account for the different
    // surface.
    EXPECT_NE(render::blurred_mask(other.get(), square_mask(5), 3).get(), first.get());
}

TEST(ShadowMasks, AnImageThreadReusesAMaskOnlyForTheSamePixelsAndSigma)
{
    // Pixels no other test of the thread blurs.
    auto const first = render::blurred_image_mask(square_mask(17), 2.5);
    auto fresh = square_mask(17);
    render::blur(fresh.get(), 2.5);
    EXPECT_EQ(pixels(first.get()), pixels(fresh.get()));
    struct Case {
        char const* name;
        int at;
        double sigma;
        bool reused;
    };
    for (auto const& c : { Case { "same pixels, same sigma", 17, 2.5, true }, Case { "another sigma", 17, 2, false },
             Case { "other pixels", 16, 2.5, false } }) {
        SCOPED_TRACE(c.name);
        auto const again = render::blurred_image_mask(square_mask(c.at), c.sigma);
        EXPECT_EQ(again.get() == first.get(), c.reused);
        // The pixels are checked against a direct blur too, so a new surface with a wrong blur
        // also fails.
        auto expected = square_mask(c.at);
        render::blur(expected.get(), c.sigma);
        EXPECT_EQ(pixels(again.get()), pixels(expected.get()));
    }
}

size_t image_objects(std::string const& bytes)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // QPDF reads from this buffer without owning it, so `bytes` has to outlive `pdf`.
    pdf.processMemoryFile("deck.pdf", bytes.data(), bytes.size());
    size_t images = 0;
    for (auto& object : pdf.getAllObjects()) {
        if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
            ++images;
    }
    return images;
}

TEST(ShadowMasks, APdfHoldsARepeatedShadowOnce)
{
    auto const slide = [](char const* id, int blur) {
        return R"({"id": ")" + std::string(id)
            + R"(", "type": "frame", "width": 300, "height": 200, "layout": "none", "children": [
            {"id": ")"
            + id + R"(-card", "type": "rectangle", "x": 40, "y": 40, "width": 200, "height": 100,
             "fill": "#ffffff", "effect": {"type": "shadow", "color": "#00000059", "blur": )"
            + std::to_string(blur) + R"(, "offset": {"x": 0, "y": 8}}}]})";
    };
    auto const text
        = R"({"version": "2.8", "children": [)" + slide("a", 24) + "," + slide("b", 24) + "," + slide("c", 12) + "]}";
    auto const document = Document::parse_scoped("/deck/deck.lumo", text, "/").release_value();
    auto const renderer = render::Renderer::create().release_value();
    auto const images_of = [&](std::vector<char const*> const& roots) {
        std::vector<render::Page> pages;
        for (auto const* root : roots)
            pages.push_back(renderer.layout(document, root).release_value());
        return image_objects(renderer.pdf_named(pages, "legacy", "Deck").release_value());
    };
    // Cairo writes a mask as its image with what it masks; the same shadow on a second page adds
    // nothing, another blur its own.
    auto const once = images_of({ "a" });
    // Without this check the two below would pass for PDFs with no images, as 0 equals 0.
    EXPECT_GT(once, 0u);
    EXPECT_EQ(images_of({ "a", "b" }), once);
    // Pages a and b share the blur of 24 and c adds one of 12, so three pages hold two sets of
    // images.
    EXPECT_EQ(images_of({ "a", "b", "c" }), 2 * once);
}

}
