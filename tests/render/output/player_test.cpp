/*
 * Records drawing commands, mostly through a Canvas, plays the resulting display list onto a Cairo
 * context with render::play, and compares what lands there with values worked out by hand, from a
 * Gaussian, or from Cairo's own drawing. The Player fixture owns one image surface, which its
 * play() replaces on each call and its pixel readers then inspect, so play() has to come before
 * the readers. The free helpers build paths, paints and glyph runs; the glyph placement tests use
 * played_run() and alphas() instead of the fixture, because they compare whole images. The last
 * tests cover a context that is already in error and a PDF surface, where the output is a byte
 * stream and a list of links.
 */
#include "render/output/player.h"
#include "render/page/pages.h"
#include "render/pdf/pdf_fixtures.h"
#include "support/matchers.h"

#include <algorithm>
#include <array>
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace render;

// Takes two corners, not a corner and a size. The Rect values given to images and links further
// down hold x, y, width and height instead.
Path rect(float x0, float y0, float x1, float y1)
{
    Path path;
    path.add_rect({ x0, y0, x1, y1 }, Direction::Clockwise);
    return path;
}

Paint solid(float r, float g, float b, float a = 1)
{
    return { BlendMode::Normal, ColorF { r, g, b, a }, 1 };
}

// The share of a Gaussian of sigma that lies below t.
double gaussian_below(double t, double sigma)
{
    // This is also the profile of a blurred straight edge: a step convolved with a Gaussian gives
    // its cumulative curve. It is 0.5 at t = 0 and about 0.84 at t = sigma.
    return 0.5 * std::erfc(-t / (sigma * std::sqrt(2.0)));
}

// A transparent ARGB32 image the lists are played onto, and its pixels, premultiplied A, R, G, B.
class Player : public ::testing::Test {
protected:
    // Each call starts from a new transparent surface, so a test can play several lists and the
    // readers see just the latest. The checks are EXPECTs rather than ASSERTs, so a failed one
    // still reaches the destroy and flush below.
    void play(DisplayList const& list, int width = 100, int height = 100)
    {
        m_surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
        auto* context = cairo_create(m_surface.get());
        EXPECT_THAT(render::play(list, context), IsOk());
        EXPECT_EQ(cairo_status(context), CAIRO_STATUS_SUCCESS);
        cairo_destroy(context);
        // Cairo requires a flush before the pixel memory of an image surface is read directly.
        cairo_surface_flush(m_surface.get());
    }

    std::array<int, 4> pixel(int x, int y) const
    {
        // ARGB32 is a 32-bit word in the machine's byte order, so the bytes are copied into a word
        // and shifted apart; indexing them singly would depend on that order. The stride is in
        // bytes, hence x * 4.
        uint32_t word = 0;
        std::memcpy(&word,
            cairo_image_surface_get_data(m_surface.get()) + y * cairo_image_surface_get_stride(m_surface.get()) + x * 4,
            4);
        return { int(word >> 24), int(word >> 16 & 0xFF), int(word >> 8 & 0xFF), int(word & 0xFF) };
    }
    int alpha(int x, int y) const { return pixel(x, y)[0]; }

private:
    // Null until the first play(); pixel() and alpha() need a surface here.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> m_surface { nullptr, cairo_surface_destroy };
};

TEST_F(Player, AHalfOpaqueLayerCompositesItsDrawingsBeforeItsAlpha)
{
    Canvas canvas;
    // The first argument is the layer's alpha, the second its blur sigma, where 0 leaves the
    // drawing sharp.
    canvas.begin_layer(0.5f, 0);
    canvas.fill(rect(10, 10, 60, 60), solid(1, 0, 0));
    canvas.fill(rect(40, 40, 90, 90), solid(1, 0, 0));
    canvas.end_layer();
    play(canvas.list());
    // Where the two overlap the layer is as transparent as where one is: the lower square does
    // not show through the upper one.
    EXPECT_NEAR(alpha(50, 50), 128, 1);
    // Half of 255 is 127.5. Had the alpha been applied to each square instead, the overlap would
    // reach 1 - 0.5 × 0.5 = 0.75, about 191.
    EXPECT_NEAR(alpha(20, 20), 128, 1);
    EXPECT_NEAR(alpha(80, 80), 128, 1);
    EXPECT_EQ(alpha(5, 5), 0);
}

TEST_F(Player, SavesAndLayersRestoreTheTransformAndClipTheyStartedWith)
{
    Canvas canvas;
    canvas.save();
    canvas.translate(50, 0);
    // Under the translation this clip covers x 50 to 60 on the device, so if it outlived the
    // restore the last fill would be cut away from x = 15.
    canvas.clip(rect(0, 0, 10, 10));
    canvas.restore();
    canvas.begin_layer(1, 0);
    // There is no save around this scale, so closing the layer has to undo it. If it leaked, the
    // final 20-unit square would end at 10 and pixel (15, 15) would be empty.
    canvas.scale(0.5f, 0.5f);
    canvas.end_layer();
    canvas.fill(rect(0, 0, 20, 20), solid(0, 0, 1));
    play(canvas.list());
    EXPECT_EQ(pixel(15, 15), (std::array { 255, 0, 0, 255 }));
    EXPECT_EQ(alpha(25, 5), 0);
}

TEST_F(Player, ARoundedClipIsAntiAliasedAndHidesTheCorners)
{
    Canvas canvas;
    Path rounded;
    rounded.add_rounded_rect(
        { 10, 10, 90, 90 }, { { { 20, 20 }, { 20, 20 }, { 20, 20 }, { 20, 20 } } }, Direction::Clockwise);
    canvas.clip(std::move(rounded));
    canvas.fill(rect(0, 0, 100, 100), solid(0, 0, 0));
    play(canvas.list());
    // The corner's arc is centred on (30, 30) with radius 20 and crosses the diagonal at 30 -
    // 14.14 = 15.86. This pixel lies outside it, while pixel (15, 15) is cut by it and is partly
    // covered.
    EXPECT_EQ(alpha(11, 11), 0);
    EXPECT_EQ(alpha(50, 11), 255);
    EXPECT_EQ(alpha(50, 50), 255);
    // Along the curve a pixel is partly covered.
    int partial = 0;
    for (int k = 10; k < 30; ++k)
        partial += alpha(k, k) > 0 && alpha(k, k) < 255;
    EXPECT_GT(partial, 0);
}

TEST_F(Player, ABlurLayerBlursItsDrawingByTheSigmaAtTheCurrentScale)
{
    struct Case {
        std::string_view name;
        float scale;
        std::vector<float> sigmas; // one layer each, nested
        double device_sigma;
    };
    Case const cases[] = {
        { "one layer", 1, { 4 }, 4 },
        { "scaled by two", 2, { 2 }, 4 },
        // Two Gaussians in a row are one of the root of their summed squares.
        { "two layers", 1, { 3, 4 }, 5 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        // The sigma is given in the units of the current transform: 2 under a scale of 2 blurs by
        // 4 device pixels.
        canvas.scale(c.scale, c.scale);
        for (auto const sigma : c.sigmas)
            canvas.begin_layer(1, sigma);
        // Dividing by the scale keeps the square at 50 to 150 on the device in every case, so the
        // same pixels can be checked.
        canvas.fill(rect(50 / c.scale, 0, 150 / c.scale, 100 / c.scale), solid(0, 0, 0));
        // One close for each layer opened. The innermost closes first, so in the two-layer case
        // the drawing is blurred by 4 and then by 3, together √(9 + 16) = 5.
        for (size_t k = 0; k < c.sigmas.size(); ++k)
            canvas.end_layer();
        play(canvas.list(), 200, 100);
        // Across the square's left edge, along its middle row.
        for (int x = 35; x < 65; ++x) {
            // A pixel is sampled at its centre, hence the 0.5: at x = 50 with sigma 4 the share is
            // 0.55, about 140. Row 50 is at least ten sigmas from the top and bottom edges, so the
            // left edge alone shapes the result.
            auto const expected = 255 * gaussian_below(x + 0.5 - 50, c.device_sigma);
            EXPECT_NEAR(alpha(x, 50), expected, 7) << "at x " << x;
        }
    }
}

TEST_F(Player, ABlurLayerTakesNothingTheClipHides)
{
    Canvas canvas;
    canvas.clip(rect(0, 0, 50, 100));
    canvas.begin_layer(1, 4);
    // The fill touches the clip's edge but lies wholly outside it. Blurred first and clipped
    // after, it would leave about 115 in pixel 49; the expected 0 means that hidden drawing is cut
    // away before the blur spreads it.
    canvas.fill(rect(50, 0, 100, 100), solid(0, 0, 0));
    canvas.end_layer();
    play(canvas.list());
    EXPECT_EQ(alpha(49, 50), 0);
}

TEST_F(Player, ABackdropBlurBlursWhatLiesBelowInsideTheShapeOnly)
{
    Canvas canvas;
    // Black on the left half, nothing on the right.
    canvas.fill(rect(0, 0, 50, 100), solid(0, 0, 0));
    canvas.backdrop_blur(rect(40, 0, 100, 100), 4);
    play(canvas.list());
    // Inside the shape the edge is soft on both sides of x = 50, over what was there.
    EXPECT_EQ(alpha(45, 50), 255);
    // The pixel's centre is 2.5 pixels past the black edge, or 0.625 sigma, which leaves a share
    // of about 0.27, near 68. Pixel 45 stays at 255 because the blurred copy goes over black that
    // is already opaque.
    EXPECT_NEAR(alpha(52, 50), 255 * (1 - gaussian_below(52.5 - 50, 4)), 7);
    EXPECT_GT(alpha(55, 50), 0);
    // Outside it nothing changed.
    EXPECT_EQ(alpha(39, 50), 255);
    Canvas outside;
    outside.fill(rect(0, 0, 50, 100), solid(0, 0, 0));
    // The shape now starts 10 pixels, 2.5 sigmas, from the black. Pixel 55 would show about 22 if
    // the blur were not confined to the shape, and pixel 60 gets just the faint tail of the edge.
    outside.backdrop_blur(rect(60, 0, 100, 100), 4);
    play(outside.list());
    EXPECT_EQ(alpha(55, 50), 0);
    EXPECT_LT(alpha(60, 50), 30);
}

TEST_F(Player, ADropShadowIsTheShapeMovedByItsOffsetAndBlurred)
{
    Canvas canvas;
    canvas.scale(2, 2);
    // The fields are the kind, the shape, the colour, the sigma and the offset. The offset is
    // scaled like the shape: (10 + 4) × 2 = 28 and (40 + 4) × 2 = 88.
    canvas.shadow({ ShadowKind::Drop, rect(10, 10, 40, 40), ColorF { 0, 0, 0, 1 }, 2, { 4, 4 } });
    play(canvas.list(), 120, 120);
    // Sigma 2 at scale 2 is 4 pixels; the square moved by (4, 4) spans 28–88 pixels.
    for (int x = 16; x < 40; ++x) {
        auto const expected = 255 * gaussian_below(x + 0.5 - 28, 4);
        EXPECT_NEAR(alpha(x, 58), expected, 7) << "at x " << x;
    }
    // The centre is 30 pixels, 7.5 sigmas, from each edge, so the blur takes nothing measurable
    // from it.
    EXPECT_EQ(alpha(58, 58), 255);
    EXPECT_NEAR(alpha(88, 58), 255 * (1 - gaussian_below(88.5 - 88, 4)), 7);
}

TEST_F(Player, ASharpDropShadowFillsTheMovedShape)
{
    Canvas canvas;
    // With sigma 0 the moved square spans x 15 to 45 with hard edges. Pixel 12 lies in the
    // original square but not in the moved one, so it also shows that the shape itself is not
    // painted.
    canvas.shadow({ ShadowKind::Drop, rect(10, 10, 40, 40), ColorF { 0, 0, 1, 1 }, 0, { 5, 0 } });
    play(canvas.list());
    EXPECT_EQ(alpha(12, 20), 0);
    EXPECT_EQ(pixel(44, 20), (std::array { 255, 0, 0, 255 }));
}

TEST_F(Player, AnInnerShadowDarkensTheEdgesAwayFromItsOffset)
{
    Canvas canvas;
    // The shadow is what lies outside the shape once that has moved to 24–84, blurred and kept
    // inside 20–80. Pixel 21 is 2.5 pixels, 1.25 sigmas, outside the moved left edge, which gives
    // about 228; pixel 78 is 5.5 pixels inside the moved right edge, which gives about 1.
    canvas.shadow({ ShadowKind::Inner, rect(20, 20, 80, 80), ColorF { 0, 0, 0, 1 }, 2, { 4, 4 } });
    play(canvas.list());
    // Offset down and right: the top and left inner edges are dark, the bottom and right clear.
    EXPECT_GT(alpha(21, 50), 200);
    EXPECT_GT(alpha(50, 21), 200);
    EXPECT_LT(alpha(78, 50), 10);
    EXPECT_LT(alpha(50, 78), 10);
    EXPECT_EQ(alpha(50, 50), 0);
    // Nothing outside the shape.
    EXPECT_EQ(alpha(18, 50), 0);
    EXPECT_EQ(alpha(50, 18), 0);
}

TEST_F(Player, AnImageDrawsItsSourceRectangleWithoutBleedingFromOutsideIt)
{
    // A 4 × 2 image: its left half red, its right half opaque blue.
    auto image = std::make_shared<DecodedImage>();
    image->width = 4;
    image->height = 2;
    // Four bytes a pixel, with the rows packed end to end; the offset in the loop below relies on
    // that.
    image->pixels.resize(4 * 2 * 4);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            // The words have the same layout as Cairo's ARGB32: alpha in the top byte, then red,
            // green and blue, in the machine's byte order.
            uint32_t const word = x < 2 ? 0xFFFF0000 : 0xFF0000FF;
            std::memcpy(image->pixels.data() + (y * 4 + x) * 4, &word, 4);
        }
    struct Case {
        std::string_view name;
        Rect source;
        Rect destination;
        float alpha;
        std::array<int, 4> left, right;
    };
    // Both rectangles are x, y, width and height, so the destination covers 10 to 90, and the
    // pixels checked, 11 and 88, lie just within its sides. At half alpha the red channel drops to
    // 128 along with the alpha, because the pixels read back are premultiplied.
    Case const cases[] = {
        // The red half stretched over 80 pixels stays red to its edge: blue never bleeds in.
        { "the left half", { 0, 0, 2, 2 }, { 10, 10, 80, 80 }, 1, { 255, 255, 0, 0 }, { 255, 255, 0, 0 } },
        { "the right half", { 2, 0, 2, 2 }, { 10, 10, 80, 80 }, 1, { 255, 0, 0, 255 }, { 255, 0, 0, 255 } },
        { "all of it", { 0, 0, 4, 2 }, { 10, 10, 80, 80 }, 1, { 255, 255, 0, 0 }, { 255, 0, 0, 255 } },
        { "at half alpha", { 0, 0, 2, 2 }, { 10, 10, 80, 80 }, 0.5f, { 128, 128, 0, 0 }, { 128, 128, 0, 0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        canvas.image({ image, c.source, c.destination, c.alpha });
        play(canvas.list());
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(pixel(11, 50)[k], c.left[k], 1);
            EXPECT_NEAR(pixel(88, 50)[k], c.right[k], 1);
        }
        // Pixels 9 and 91 are just outside the destination, so filtering must not spread the image
        // past its rectangle either.
        EXPECT_EQ(alpha(9, 50), 0);
        EXPECT_EQ(alpha(91, 50), 0);
    }
}

TEST_F(Player, AnImageIsFilteredLinearly)
{
    // Two pixels, black and white, drawn 100 wide: the middle is grey, the ends are not.
    auto image = std::make_shared<DecodedImage>();
    image->width = 2;
    image->height = 1;
    uint32_t const words[] = { 0xFF000000, 0xFFFFFFFF };
    image->pixels.resize(8);
    std::memcpy(image->pixels.data(), words, 8);
    Canvas canvas;
    canvas.image({ image, { 0, 0, 2, 1 }, { 0, 0, 100, 10 }, 1 });
    play(canvas.list());
    // Stretched fifty times, the two source pixels have their centres at x = 25 and x = 75. The
    // ramp runs between those; outside them the edge pixel's colour holds, so pixels 5 and 95 are
    // exactly black and white.
    EXPECT_EQ(pixel(5, 5)[1], 0);
    EXPECT_NEAR(pixel(50, 5)[1], 128, 3);
    EXPECT_EQ(pixel(95, 5)[1], 255);
}

TEST_F(Player, AGradientAndABlendModeGoThroughThePaintBridge)
{
    Gradient gradient;
    gradient.kind = GradientKind::Linear;
    gradient.stops = { { ColorF { 1, 0, 0, 1 }, 0 }, { ColorF { 0, 0, 1, 1 }, 1 } };
    gradient.start = { 0, 0 };
    gradient.end = { 100, 0 };
    gradient.box = { 100, 100 };
    Canvas canvas;
    // Red falls and blue rises evenly over 100 pixels: pixel 1 has its centre at 0.015, so red is
    // about 251, and pixel 50 at 0.505, so red is about 126.
    canvas.fill(rect(0, 0, 100, 50), { BlendMode::Normal, gradient, 1 });
    canvas.fill(rect(0, 50, 100, 100), solid(0.5f, 0.5f, 0.5f));
    // Multiply over the opaque grey gives 0.5 × (1, 0.5, 0) = (0.5, 0.25, 0), that is 128, 64 and
    // 0. The grey has to be drawn first, as the blend needs something opaque below it.
    canvas.fill(rect(0, 50, 100, 100), { BlendMode::Multiply, ColorF { 1, 0.5f, 0, 1 }, 1 });
    play(canvas.list());
    EXPECT_NEAR(pixel(1, 25)[1], 255, 6);
    EXPECT_NEAR(pixel(98, 25)[3], 255, 6);
    EXPECT_NEAR(pixel(50, 25)[1], 128, 6);
    EXPECT_NEAR(pixel(50, 75)[1], 128, 2);
    EXPECT_NEAR(pixel(50, 75)[2], 64, 2);
    EXPECT_NEAR(pixel(50, 75)[3], 0, 2);
}

TEST_F(Player, ATransformThatCannotBeInvertedHidesDrawingUntilItsLevelCloses)
{
    Canvas canvas;
    canvas.save();
    // A zero scale flattens the plane to a line. Cairo puts a context into a lasting error when it
    // is given such a matrix, so the status check in the fixture's play() also fails if this one
    // reaches it.
    canvas.scale(0, 1);
    canvas.fill(rect(0, 0, 100, 100), solid(1, 0, 0));
    // The layer opens and closes while drawing is hidden. Its end must match its own beginning and
    // not the outer save, or the restore below would close the wrong level.
    canvas.begin_layer(0.5f, 2);
    canvas.shadow({ ShadowKind::Drop, rect(0, 0, 50, 50), ColorF { 0, 0, 0, 1 }, 2, {} });
    canvas.end_layer();
    canvas.restore();
    // Drawn after the level with the flat transform has closed, so it has to appear in full.
    canvas.fill(rect(0, 0, 10, 10), solid(0, 0, 1));
    play(canvas.list());
    EXPECT_EQ(pixel(5, 5), (std::array { 255, 0, 0, 255 }));
    EXPECT_EQ(alpha(50, 50), 0);
}

TEST_F(Player, LevelsLeftOpenAreClosedAndExtraClosesIgnored)
{
    // The commands are pushed by hand, so that the list can hold a restore with nothing open and a
    // layer that is not ended.
    DisplayList list;
    list.commands.push_back(RestoreCommand {});
    list.commands.push_back(BeginLayerCommand { 0.5f, 0 });
    list.commands.push_back(FillCommand { rect(0, 0, 10, 10), solid(0, 0, 0) });
    play(list);
    // The half alpha shows that the open layer was composited at the end of the list and not
    // dropped.
    EXPECT_NEAR(alpha(5, 5), 128, 1);
}

// The first built-in face with a glyph for "H", and that glyph.
struct TestFace {
    FaceHandle face;
    // FreeType returns 0 for a character the face lacks, so 0 here means that no glyph was found.
    uint32_t glyph { 0 };
};

TestFace inter()
{
    auto const* registration = pages::renderer().bundled().resolve("Inter|400|false");
    VERIFY(registration);
    return { registration->face, FT_Get_Char_Index(registration->face->ft_face(), 'H') };
}

// Sets the pens 30 apart from x = 10 on a baseline at y = 60. Each cluster is the byte offset in
// the text of its glyph's character; an H is one byte, so the offset equals the index.
GlyphsCommand run_of_h(TestFace const& face, int count, Paint paint)
{
    GlyphsCommand run;
    run.face = face.face;
    run.face_name = "Inter";
    run.font_size = 40;
    for (int k = 0; k < count; ++k) {
        run.glyphs.push_back(face.glyph);
        run.positions.push_back({ 10.0f + 30 * k, 60 });
        run.clusters.push_back(uint32_t(k));
    }
    run.text = std::string(size_t(count), 'H');
    run.paint = paint;
    return run;
}

TEST_F(Player, GlyphsAreDrawnAtTheirPositionsInTheirPaint)
{
    auto const face = inter();
    ASSERT_NE(face.glyph, 0u);
    struct Case {
        std::string_view name;
        bool right_to_left;
        // In "é b" the é takes two bytes, so the characters start at 0, 2 and 3, and a
        // right-to-left run lists them as 3, 2, 0.
        std::vector<uint32_t> clusters;
        std::string text;
    };
    Case const cases[] = {
        { "left to right", false, { 0, 1, 2 }, "HHH" },
        { "right to left", true, { 2, 1, 0 }, "HHH" },
        // Read from the text's start, the last character's length would cut the first.
        { "right to left, characters of different lengths", true, { 3, 2, 0 }, "é b" },
        // Clusters out of the text's order are refused by Cairo; the glyphs are drawn without them.
        { "broken clusters", false, { 2, 0, 1 }, "HHH" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The glyphs are three H's in every case; just the mapping to text changes. The ink
        // expected is therefore the same for all the cases, even when the mapping is unusable.
        auto run = run_of_h(face, 3, solid(0, 0.5f, 0));
        run.right_to_left = c.right_to_left;
        run.clusters = c.clusters;
        run.text = c.text;
        Canvas canvas;
        canvas.glyphs(run);
        play(canvas.list());
        // The stem of each H a few units right of its pen, above the baseline.
        for (int k = 0; k < 3; ++k) {
            // Sums the alpha of 25 pixels of row 50, ten above the baseline. Passing 1000 takes
            // the equivalent of about four fully covered pixels.
            int column_ink = 0;
            for (int x = 10 + 30 * k; x < 10 + 30 * k + 25; ++x)
                column_ink += alpha(x, 50);
            EXPECT_GT(column_ink, 1000) << "glyph " << k;
        }
        // An H has no part below its baseline, so ten pixels under it stays empty, as does x = 5,
        // left of the first pen.
        EXPECT_EQ(alpha(50, 70), 0);
        EXPECT_EQ(alpha(5, 50), 0);
        // Fully covered pixels take the colour as it is.
        bool solid_green = false;
        for (int x = 10; x < 30; ++x)
            solid_green |= pixel(x, 50) == std::array { 255, 0, 128, 0 };
        EXPECT_TRUE(solid_green);
    }
}

TEST_F(Player, AGradientPaintFillsTheGlyphsThroughThePattern)
{
    auto const face = inter();
    Gradient gradient;
    gradient.stops = { { ColorF { 1, 0, 0, 1 }, 0 }, { ColorF { 0, 0, 1, 1 }, 1 } };
    gradient.start = { 10, 0 };
    gradient.end = { 100, 0 };
    gradient.box = { 90, 40 };
    Canvas canvas;
    canvas.glyphs(run_of_h(face, 3, { BlendMode::Normal, gradient, 1 }));
    play(canvas.list());
    // Adds up each channel over a block of columns in the rows just above the baseline. Glyph
    // edges are partly covered, so sums over a whole letter are steadier than single pixels.
    auto const colour_sums = [&](int x0, int x1) {
        std::array<int, 4> sums {};
        for (int y = 30; y < 60; ++y)
            for (int x = x0; x < x1; ++x)
                for (size_t k = 0; k < 4; ++k)
                    sums[k] += pixel(x, y)[k];
        return sums;
    };
    // These columns hold the first H, with its pen at 10, and the next block the third, with its
    // pen at 70. The gradient spans 10 to 100 across the whole run, so the first must be mainly
    // red and the last mainly blue; a gradient restarted for each glyph would colour both alike.
    auto const first = colour_sums(10, 35);
    auto const last = colour_sums(70, 95);
    EXPECT_GT(first[1], 3 * first[3]);
    EXPECT_GT(last[3], 3 * last[1]);
}

// The alpha of every pixel of an image surface, row by row.
std::vector<int> alphas(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    std::vector<int> out;
    auto const width = cairo_image_surface_get_width(surface);
    auto const height = cairo_image_surface_get_height(surface);
    auto const stride = cairo_image_surface_get_stride(surface);
    // The stride may exceed the visible width, so rows are walked one by one and any padding is
    // left out. The result holds exactly width × height values, which lets images be compared as
    // vectors.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t word = 0;
            std::memcpy(&word, cairo_image_surface_get_data(surface) + y * stride + x * 4, 4);
            out.push_back(int(word >> 24));
        }
    }
    return out;
}

// One run of `glyphs` of a face played onto a 120 × 60 image with its pen at (x, 40 / scale),
// its pixels' alpha. `scale` scales the whole drawing.
std::vector<int> played_run(
    TestFace const& face, std::vector<uint32_t> const& glyphs, double x, float size = 20, float scale = 1)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 60), cairo_surface_destroy);
    auto* context = cairo_create(surface.get());
    Canvas canvas;
    canvas.scale(scale, scale);
    GlyphsCommand run;
    run.face = face.face;
    run.face_name = "test";
    run.font_size = size;
    float pen = float(x);
    for (auto const glyph : glyphs) {
        run.glyphs.push_back(glyph);
        run.positions.push_back({ pen, 40 / scale });
        run.clusters.push_back(uint32_t(run.positions.size() - 1));
        // The advance is rounded to a whole number, 11 for size 20, so at scale 1 every glyph
        // keeps the first one's fraction of a pixel.
        pen += std::round(size * 0.55f);
    }
    run.text = std::string(glyphs.size(), 'x');
    run.paint = solid(0, 0, 0);
    canvas.glyphs(run);
    EXPECT_THAT(render::play(canvas.list(), context), IsOk());
    // The context is released before the pixels are read, so that no drawing is still in progress
    // on the surface.
    cairo_destroy(context);
    return alphas(surface.get());
}

// The ink's mean column.
double ink_centre(std::vector<int> const& alpha, int width = 120)
{
    double sum = 0, weighted = 0;
    // The remainder by the width turns an index into a column, so the width must be that of the
    // image the values came from. Without any ink the result is 0 / 0, a NaN, which EXPECT_NEAR
    // rejects.
    for (size_t i = 0; i < alpha.size(); ++i) {
        sum += alpha[i];
        weighted += alpha[i] * double(i % size_t(width));
    }
    return weighted / sum;
}

TestFace face_with(std::string_view key, char32_t character)
{
    auto const* registration = pages::renderer().bundled().resolve(key);
    VERIFY(registration);
    return { registration->face, FT_Get_Char_Index(registration->face->ft_face(), character) };
}

TEST(PlayerGlyphPlacement, PlacesGlyphOriginsAtQuarterPixelsAcrossAnImage)
{
    auto const l = face_with("Inter|400|false", 'l');
    ASSERT_NE(l.glyph, 0u);
    // Origins round to the nearest quarter: 20.1 draws as 20, 20.2 as 20.25, 20.4 as 20.5.
    auto const at_0 = played_run(l, { l.glyph }, 20.0);
    // Images are compared for exact equality: origins that round to the same quarter must give
    // identical pixels, not merely similar ones.
    EXPECT_EQ(played_run(l, { l.glyph }, 20.1), at_0);
    auto const at_quarter = played_run(l, { l.glyph }, 20.2);
    EXPECT_NE(at_quarter, at_0);
    EXPECT_EQ(played_run(l, { l.glyph }, 20.25), at_quarter);
    auto const at_half = played_run(l, { l.glyph }, 20.4);
    EXPECT_NE(at_half, at_quarter);
    // Each quarter moves the ink by about a quarter of a pixel (the stem's anti-aliased edges
    // are not spread evenly); a whole pixel moves the same image.
    EXPECT_NEAR(ink_centre(at_quarter) - ink_centre(at_0), 0.25, 0.05);
    EXPECT_NEAR(ink_centre(at_half) - ink_centre(at_0), 0.5, 0.05);
    EXPECT_NEAR(ink_centre(played_run(l, { l.glyph }, 20.75)) - ink_centre(at_0), 0.75, 0.05);
    // Dropping the first value of one image and the last of the other lines up each pixel with its
    // left neighbour, a shift of one column. The row ends wrap onto the next row, which does no
    // harm because the glyph is far from both sides.
    auto moved = played_run(l, { l.glyph }, 21.0);
    EXPECT_EQ(std::vector<int>(moved.begin() + 1, moved.end()), std::vector<int>(at_0.begin(), at_0.end() - 1));
    // Under a scale the quarters are the device's: 10.1 at scale 2 is 20.2, drawn as 20.25.
    EXPECT_EQ(played_run(l, { l.glyph }, 10.1, 10, 2), at_quarter);
}

TEST(PlayerGlyphPlacement, DrawsWholePixelOriginsAsCairoDoes)
{
    struct Case {
        std::string_view name;
        std::string_view key;
        float size;
    };
    static constexpr Case cases[] = {
        { "the default instance", "Inter|400|false", 20 },
        { "another instance of the variable file", "Inter|800|false", 20 },
        { "small text", "Inter|400|false", 9 },
        { "a static file", "JetBrains Mono|400|false", 17 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const a = face_with(c.key, 'a');
        auto const g = face_with(c.key, 'g');
        // The origin is whole and the advances are rounded, so each glyph sits on a whole pixel,
        // where placement in quarters and Cairo's own should agree.
        auto const ours = played_run(a, { a.glyph, g.glyph, a.glyph }, 10.0, c.size);
        // Cairo's own drawing of the same glyphs, unhinted with grey anti-aliasing.
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 60), cairo_surface_destroy);
        auto* context = cairo_create(surface.get());
        // Cairo does not take ownership of the FreeType face, which has to outlive its use here;
        // the handle in `a` is still in scope.
        auto* face = cairo_ft_font_face_create_for_ft_face(a.face->ft_face(), 0);
        auto* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_face(context, face);
        cairo_set_font_size(context, c.size);
        cairo_set_font_options(context, options);
        std::vector<cairo_glyph_t> glyphs;
        double pen = 10;
        for (auto const glyph : { a.glyph, g.glyph, a.glyph }) {
            glyphs.push_back({ glyph, pen, 40 });
            // Must stay the same advance as in played_run(), or the two images would differ by
            // position and not by coverage.
            pen += std::round(c.size * 0.55f);
        }
        cairo_show_glyphs(context, glyphs.data(), int(glyphs.size()));
        cairo_destroy(context);
        cairo_font_options_destroy(options);
        cairo_font_face_destroy(face);
        auto const theirs = alphas(surface.get());
        ASSERT_EQ(ours.size(), theirs.size());
        int worst = 0;
        // Counts the pixels Cairo marked. Two blank images would differ by nothing, so the
        // comparison needs proof that something was drawn.
        int inked = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
            inked += theirs[i] > 0;
        }
        // The same coverage, give or take the rounding of the instance's outlines.
        EXPECT_GT(inked, 20);
        EXPECT_LE(worst, 4);
    }
}

TEST(PlayerErrors, AContextLeftInAnErrorFailsThePlay)
{
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    auto* context = cairo_create(surface);
    // A restore without a save leaves the context in an error that Cairo does not clear. The list
    // played next is empty, so the failure can come from the context's state alone.
    cairo_restore(context);
    EXPECT_THAT(
        render::play({}, context), FailsWith("Draw display list: cairo_restore() without matching cairo_save()"));
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

// A PDF page: glyphs keep their text, and a link is handed back in the page's device space
// rather than written by Cairo.
TEST(PlayerPdf, TextReachesThePageAndLinksTheCaller)
{
    std::string pdf;
    // Cairo hands over the file piece by piece through this callback, some of it only when the
    // surface is finished, so the string has to outlive the surface. The lambda captures nothing,
    // as a C function pointer requires, and reaches the string through the closure argument.
    auto* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, unsigned char const* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &pdf, 200, 100);
    auto* context = cairo_create(surface);
    Canvas canvas;
    canvas.glyphs(run_of_h(inter(), 2, solid(0, 0, 0)));
    canvas.save();
    canvas.translate(5, 0);
    // The translation moves x from 10–50 to 15–55. The quote in the address has to come back
    // unchanged.
    canvas.link({ 10, 20.5f, 40, 9 }, "https://example.com/it's");
    canvas.restore();
    // How the blur looks is not checked; it is there so that a list holding one also plays without
    // error on a surface that is not an image.
    canvas.backdrop_blur(rect(0, 0, 50, 50), 4);
    std::vector<render::PageLink> links;
    EXPECT_THAT(render::play(canvas.list(), context, &links), IsOk());
    // Without a place for them, links are dropped.
    EXPECT_THAT(render::play(canvas.list(), context), IsOk());
    cairo_destroy(context);
    // Finishing writes the rest of the document, so the string is a complete PDF only from here
    // on.
    cairo_surface_finish(surface);
    EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].url, "https://example.com/it's");
    // The link spans y 20.5 to 29.5 and comes back as 20 to 30, widened to whole units that still
    // contain it.
    EXPECT_EQ((std::vector { links[0].left, links[0].top, links[0].right, links[0].bottom }),
        (std::vector<double> { 15, 20, 55, 30 }));
    // A link written by Cairo would leave a /URI entry in the file. /ToUnicode is the table that
    // maps glyph codes back to characters, which is what keeps the text searchable.
    EXPECT_EQ(pdf.find("/URI"), std::string::npos);
    EXPECT_NE(pdf.find("/ToUnicode"), std::string::npos);
    auto const check = pdf_fixtures::qpdf_check(pdf);
    EXPECT_EQ(check.status, 0) << check.output;
}

}
