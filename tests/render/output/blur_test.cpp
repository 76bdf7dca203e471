/*
 * Checks the in-place blur by drawing hard-edged squares with Cairo, blurring them and reading
 * single bytes back from the surface's memory. Far from its corners a blurred square's edge is the
 * integral of a Gaussian across that edge, so a closed formula gives the expected coverage. The
 * other tests look at the surface's borders, at premultiplied colour and at sigmas that must
 * change nothing.
 */
#include "render/output/blur.h"

#include <cairo.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string_view>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The share of a Gaussian of sigma that lies below t.
double gaussian_below(double t, double sigma)
{
    // Gives 0.5 at t = 0 and about 0.84 at t = sigma. The complementary error function of -t stays
    // accurate in the lower tail.
    return 0.5 * std::erfc(-t / (sigma * std::sqrt(2.0)));
}

// A surface with an opaque square from (left, top) to (right, bottom), in black.
Surface square(cairo_format_t format, int width, int height, int left, int top, int right, int bottom)
{
    Surface surface(cairo_image_surface_create(format, width, height), cairo_surface_destroy);
    auto* context = cairo_create(surface.get());
    cairo_set_source_rgba(context, 0, 0, 0, 1);
    cairo_rectangle(context, left, top, right - left, bottom - top);
    cairo_fill(context);
    cairo_destroy(context);
    // Drawing has to be flushed before the pixels are read or changed directly through the data
    // pointer. The square's edges lie on whole pixels, so before a blur its pixels are either 255
    // or 0.
    cairo_surface_flush(surface.get());
    return surface;
}

uint8_t byte_at(cairo_surface_t* surface, int x, int y, int channel = 0)
{
    auto const* data = cairo_image_surface_get_data(surface);
    auto const stride = cairo_image_surface_get_stride(surface);
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8)
        return data[y * stride + x];
    // ARGB32 pixels are 32-bit words in native byte order, so the word is copied whole and
    // shifted, which works on either endianness. Channel 0 is alpha, 1 red, 2 green and 3 blue:
    // channel 1 shifts by 24 - 8 = 16. For A8 the channel is ignored.
    uint32_t word;
    std::memcpy(&word, data + y * stride + x * 4, 4);
    return uint8_t(word >> (24 - 8 * channel));
}

TEST(Blur, ASquaresEdgeFollowsTheGaussian)
{
    struct Case {
        std::string_view name;
        double sigma;
        cairo_format_t format;
    };
    static constexpr Case cases[] = {
        { "true kernel", 1.5, CAIRO_FORMAT_A8 },
        { "boxes of even width", 4, CAIRO_FORMAT_A8 },
        { "boxes of odd width", 10, CAIRO_FORMAT_A8 },
        { "wide", 25.5, CAIRO_FORMAT_A8 },
        { "colour", 6, CAIRO_FORMAT_ARGB32 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The widest case reaches ceil(3 * 25.5) = 77 pixels. Opposite edges are 200 apart, so at
        // the probed places neither the far edge, the corners nor the surface's border has a
        // noticeable effect.
        auto const surface = square(c.format, 400, 400, 100, 100, 300, 300);
        render::blur(surface.get(), c.sigma);
        auto const reach = int(std::ceil(3 * c.sigma));
        for (int x = 100 - reach; x <= 100 + reach; ++x) {
            // Measured from the pixel's centre to the edge at 100. For x = 100 and sigma 4 that is
            // 0.5, which gives 0.55 of 255, or about 140.
            auto const expected = 255 * gaussian_below(x + 0.5 - 100, c.sigma);
            // Three boxes stay within 3 % of the curve.
            EXPECT_NEAR(byte_at(surface.get(), x, 200), expected, 8) << "at x " << x;
            // Down the columns as along the rows.
            EXPECT_NEAR(byte_at(surface.get(), 200, x), expected, 8) << "at y " << x;
        }
        EXPECT_EQ(byte_at(surface.get(), 200, 200), 255);
        // Just past three sigmas the result must be exactly 0: the blur has a finite reach, unlike
        // the curve.
        EXPECT_EQ(byte_at(surface.get(), 100 - reach - 2, 200), 0);
    }
}

TEST(Blur, OutsideTheSurfaceCountsAsTransparent)
{
    for (auto const sigma : { 1.5, 8.0 }) {
        SCOPED_TRACE(sigma);
        auto const surface = square(CAIRO_FORMAT_A8, 100, 100, 0, 0, 100, 100);
        render::blur(surface.get(), sigma);
        // An edge sees half of its neighbourhood inside, a corner a quarter.
        EXPECT_NEAR(byte_at(surface.get(), 0, 50), 255 * gaussian_below(0.5, sigma), 8);
        // The blur works on the two axes independently, so the corner is the product of two edges.
        // For sigma 8 the edge is about 134 and the corner about 70.
        EXPECT_NEAR(byte_at(surface.get(), 0, 0), 255 * std::pow(gaussian_below(0.5, sigma), 2), 8);
        EXPECT_EQ(byte_at(surface.get(), 50, 50), 255);
    }
}

TEST(Blur, PremultipliedColourStaysWithinItsAlpha)
{
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 60), cairo_surface_destroy);
    auto* context = cairo_create(surface.get());
    cairo_set_source_rgba(context, 1, 0.5, 0, 0.8);
    cairo_rectangle(context, 20, 20, 20, 20);
    cairo_fill(context);
    cairo_destroy(context);
    render::blur(surface.get(), 5);
    cairo_surface_flush(surface.get());
    for (int x = 0; x < 60; ++x) {
        auto const a = byte_at(surface.get(), x, 30, 0);
        // Red is 1, so its premultiplied value equals alpha before the blur. Rounding may part
        // them by one step, but a larger excess would not be a valid premultiplied pixel.
        EXPECT_LE(byte_at(surface.get(), x, 30, 1), a + 1) << "at x " << x;
        EXPECT_NEAR(byte_at(surface.get(), x, 30, 2), byte_at(surface.get(), x, 30, 1) / 2.0, 1.5) << "at x " << x;
    }
}

// Zero, negative, not-a-number and infinite sigmas must all leave the pixels alone. The two pixels
// on either side of the square's left edge, at its top corner, would change with even a slight
// blur.
TEST(Blur, NoSigmaLeavesTheSurfaceAsItIs)
{
    for (auto const sigma : { 0.0, -3.0, std::nan(""), double(INFINITY) }) {
        SCOPED_TRACE(sigma);
        auto const surface = square(CAIRO_FORMAT_A8, 20, 20, 5, 5, 15, 15);
        render::blur(surface.get(), sigma);
        EXPECT_EQ(byte_at(surface.get(), 5, 5), 255);
        EXPECT_EQ(byte_at(surface.get(), 4, 5), 0);
    }
}

}
