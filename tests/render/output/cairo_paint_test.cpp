/*
 * Checks that paints described in JSON come out of Cairo with the right colours. A paint is parsed
 * for a given box, filled into a small image or a PDF, and the pixels are compared with colours
 * computed independently from the gradient's stops. The central helper takes a function from a
 * point to a gradient position, so the linear, radial and angular tests differ mainly in the
 * geometry they supply. The remaining tests cover degenerate boxes, blend modes, linear burn under
 * a clip and the defaults of a new context.
 */
#include "render/output/cairo_paint.h"
#include "render/pdf/pdf_fixtures.h"
#include "support/json.h"
#include "support/matchers.h"

#include <array>
#include <cairo-pdf.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <string>

namespace {

using test_json::parse;

// A deleter type without state, so a surface can be built from the pointer alone and is released
// at the end of its scope.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Premultiplied bytes A, R, G, B.
using Pixel = std::array<int, 4>;

// Cairo clears new image surfaces, so pixels that nothing is drawn on read as transparent black.
Surface image(int width, int height)
{
    return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

Pixel pixel_at(cairo_surface_t* surface, int x, int y)
{
    // Pending drawing has to reach the memory before it is read directly.
    cairo_surface_flush(surface);
    uint32_t word = 0;
    std::memcpy(&word, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4, 4);
    return { int(word >> 24), int(word >> 16 & 0xFF), int(word >> 8 & 0xFF), int(word & 0xFF) };
}

// Colour is multiplied by alpha while still in floating point and rounded once, so the expected
// values carry at most half a step of rounding error.
Pixel premultiplied(render::ColorF c)
{
    auto const byte = [](float v) { return int(std::lround(v * 255)); };
    return { byte(c.a), byte(c.r * c.a), byte(c.g * c.a), byte(c.b * c.a) };
}

// The unpremultiplied interpolation of stops at t, held at the ends.
render::ColorF color_at(std::vector<render::GradientStop> const& stops, double t)
{
    // Needs at least one stop, in ascending order of position. Positions before the first stop
    // take its colour.
    if (t <= stops.front().position)
        return stops.front().color;
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i].position) {
            auto const& a = stops[i - 1];
            auto const& b = stops[i];
            // The division cannot be by zero: t is at most this stop's position and, as the
            // earlier checks did not return, greater than the previous one's. With stops at 0 and
            // 0.5, t = 0.25 gives u = 0.5.
            auto const u = float((t - a.position) / (b.position - a.position));
            return { a.color.r + (b.color.r - a.color.r) * u, a.color.g + (b.color.g - a.color.g) * u,
                a.color.b + (b.color.b - a.color.b) * u, a.color.a + (b.color.a - a.color.a) * u };
        }
    }
    return stops.back().color;
}

int largest_difference(Pixel a, Pixel b)
{
    int most = 0;
    for (size_t i = 0; i < 4; ++i)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// The box is needed at parse time because gradient geometry is given in fractions of it. A
// description that does not parse stops the test run here instead of giving a paint.
render::Paint paint_of(std::string const& json, render::Size box)
{
    auto paint = render::fill_paint(parse(json), box);
    VERIFY(paint.is_ok());
    return paint.release_value();
}

// Where in a pixel the expected colour is taken: at its centre, as the rasteriser of gradient
// patterns samples; or anywhere in its square, for mesh patterns, whose rasteriser plots points
// at sub-pixel places rather than pixel centres.
enum class Sampling { Centre, AnywhereInPixel };

// Fills a box of the surface's size with the paint and compares every pixel with the colour at
// the gradient position the function gives for a point (nothing leaves the pixel out); the
// largest channel difference beyond the expected range.
int worst_pixel(std::string const& json, int width, int height,
    std::function<std::optional<double>(double, double)> position, Sampling sampling = Sampling::Centre)
{
    auto const paint = paint_of(json, { float(width), float(height) });
    auto const surface = image(width, height);
    auto const context = render::create_context(surface.get());
    cairo_rectangle(context.get(), 0, 0, width, height);
    render::fill(context.get(), paint);
    // The stops come from the parsed paint, so the comparison tests geometry and interpolation,
    // not the parsing of colours. The paint must be a gradient; for another kind std::get throws.
    auto const& stops = std::get<render::Gradient>(paint.source).stops;
    int const grid = sampling == Sampling::Centre ? 1 : 5;
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The range starts inverted, so the first sample sets both ends. With one sample it is
            // a single value; with 25 it spans the colours found across the pixel.
            Pixel low { 255, 255, 255, 255 };
            Pixel high { 0, 0, 0, 0 };
            bool skip = false;
            for (int j = 0; j < grid && !skip; ++j) {
                for (int i = 0; i < grid && !skip; ++i) {
                    // The finer grid samples offsets 0, 0.25, 0.5, 0.75 and 1 on both axes,
                    // including the pixel's edges. One sample without a position leaves out the
                    // whole pixel.
                    auto const t = grid == 1 ? position(x + 0.5, y + 0.5) : position(x + i / 4.0, y + j / 4.0);
                    if (!t) {
                        skip = true;
                        break;
                    }
                    auto expected = color_at(stops, *t);
                    expected.a *= paint.alpha;
                    auto const p = premultiplied(expected);
                    for (size_t k = 0; k < 4; ++k) {
                        low[k] = std::min(low[k], p[k]);
                        high[k] = std::max(high[k], p[k]);
                    }
                }
            }
            if (skip)
                continue;
            auto const actual = pixel_at(surface.get(), x, y);
            // Inside the range both differences are zero or negative, so only a channel below the
            // low end or above the high end raises the result.
            for (size_t k = 0; k < 4; ++k)
                worst = std::max({ worst, low[k] - actual[k], actual[k] - high[k] });
        }
    }
    return worst;
}

// Only a member of a JSON object, without the surrounding braces; the tests splice it in after the
// gradient's other members.
constexpr char k_three_stops[]
    = R"("colors": [{"color": "#ff0000", "position": 0}, {"color": "#00ff00", "position": 0.5}, {"color": "#0000ff", "position": 1}])";

TEST(CairoPaint, LinearGradientsRunFromTheBottomCentreCounterClockwise)
{
    for (double degrees : { 0.0, 90.0, 45.0, 200.0 }) {
        SCOPED_TRACE(degrees);
        auto const theta = degrees * std::numbers::pi / 180;
        // From (50 + 50 sin θ, 50 + 50 cos θ) to the opposite point.
        double const sx = 50 + 50 * std::sin(theta), sy = 50 + 50 * std::cos(theta);
        double const ex = 50 - 50 * std::sin(theta), ey = 50 - 50 * std::cos(theta);
        auto const worst = worst_pixel(
            std::string(R"({"type": "gradient", "rotation": )") + std::to_string(degrees) + ", " + k_three_stops + "}",
            100, 100, [&](double x, double y) -> std::optional<double> {
                auto const dx = ex - sx, dy = ey - sy;
                // Projects the point onto the line from start to end and divides by the squared
                // length, giving 0 at the start and 1 at the end. Points beyond either end are
                // held there.
                return std::clamp(((x - sx) * dx + (y - sy) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            });
        EXPECT_LE(worst, 1);
    }

    // Sampled pixels that show the direction: at 0 red is at the bottom, at 90 on the right.
    auto const at = [](double degrees, int x, int y) {
        auto const paint = paint_of(
            std::string(R"({"type": "gradient", "rotation": )") + std::to_string(degrees) + ", " + k_three_stops + "}",
            { 100, 100 });
        auto const surface = image(100, 100);
        auto const context = render::create_context(surface.get());
        cairo_rectangle(context.get(), 0, 0, 100, 100);
        render::fill(context.get(), paint);
        return pixel_at(surface.get(), x, y);
    };
    // The pixel's centre is at y = 99.5, half a pixel from the start, so t = 0.005 and it is 1 %
    // of the way from red to green: 252 and 3 after rounding. At y = 50 the centre is just short
    // of the middle stop, hence 3 and 252.
    EXPECT_EQ(at(0, 50, 99), (Pixel { 255, 252, 3, 0 }));
    EXPECT_EQ(at(0, 50, 0), (Pixel { 255, 0, 3, 252 }));
    EXPECT_EQ(at(0, 50, 50), (Pixel { 255, 3, 252, 0 }));
    EXPECT_EQ(at(90, 99, 50), (Pixel { 255, 252, 3, 0 }));
    EXPECT_EQ(at(90, 0, 50), (Pixel { 255, 0, 3, 252 }));
}

TEST(CairoPaint, StopsOfDifferentAlphaInterpolateUnpremultiplied)
{
    // Premultiplied interpolation would darken the middle: red at full alpha to transparent blue
    // keeps half-alpha purple at the centre, not half-alpha dark red.
    for (auto const* stops :
        {
            R"("colors": [{"color": "#ff0000ff", "position": 0}, {"color": "#0000ff00", "position": 1}])",
            R"("colors": [{"color": "#20c0a0ff", "position": 0.2}, {"color": "#ff802040", "position": 0.6}, {"color": "#ffffff00", "position": 0.9}])",
        }) {
        SCOPED_TRACE(stops);
        auto const worst
            = worst_pixel(std::string(R"({"type": "gradient", "rotation": 90, "opacity": 0.8, )") + stops + "}", 256, 4,
                [](double x, double) -> std::optional<double> { return 1 - x / 256; });
        EXPECT_LE(worst, 1);
    }
}

TEST(CairoPaint, RadialGradientsAreEllipses)
{
    // Half-axes 0.5 · 1.5 · 200 = 150 across and 0.5 · 100 = 50 down, centred at (60, 40), turned
    // by 30° counter-clockwise.
    auto const json
        = std::string(
              R"({"type": "gradient", "gradientType": "radial", "rotation": 30, "center": {"x": 0.3, "y": 0.4}, "size": {"width": 1.5}, )")
        + k_three_stops + "}";
    auto const theta = 30 * std::numbers::pi / 180;
    auto const worst = worst_pixel(json, 200, 100, [&](double x, double y) -> std::optional<double> {
        auto const dx = x - 60, dy = y - 40;
        // Back into the ellipse's own axes: turn clockwise by θ.
        auto const u = std::cos(theta) * dx - std::sin(theta) * dy;
        auto const v = std::sin(theta) * dx + std::cos(theta) * dy;
        // This is 1 on the ellipse itself and larger outside, where the last stop's colour is
        // held. Only the width is given in the size, so the vertical half-axis relies on the
        // default for the height.
        return std::hypot(u / 150, v / 50);
    });
    EXPECT_LE(worst, 1);
}

TEST(CairoPaint, AngularGradientsSweepClockwiseFromTheirTurnedAxis)
{
    auto const json = std::string(
        R"({"type": "gradient", "gradientType": "angular", "rotation": 30, "center": {"x": 0.4, "y": 0.6}, "colors": [{"color": "#ff0000ff", "position": 0.1}, {"color": "#00ff0080", "position": 0.5}, {"color": "#0000ffff", "position": 0.8}]})");
    auto const theta = 30 * std::numbers::pi / 180;
    auto const worst = worst_pixel(
        json, 160, 120,
        [&](double x, double y) -> std::optional<double> {
            auto const dx = x - 64, dy = y - 72;
            // Around the centre a single pixel covers a wide range of angles, so no one position
            // describes it.
            if (std::hypot(dx, dy) < 2)
                return std::nullopt;
            // The axis is turned counter-clockwise by θ; angles run clockwise on screen.
            auto angle = std::atan2(dy, dx) + theta;
            // The angle can be as low as -π before the turn is added; two full turns make it
            // positive, because fmod keeps the sign of its first argument.
            angle = std::fmod(angle + 4 * std::numbers::pi, 2 * std::numbers::pi);
            // Next to the seam a pixel mixes both ends.
            auto const t = angle / (2 * std::numbers::pi);
            // Turns the distance from the seam into an arc length in pixels. At radius 50, t =
            // 0.004 is about 1.3 pixels away and is skipped. The colours jump from blue to red
            // there, so a mixed pixel would match neither side.
            if (std::min(t, 1 - t) * 2 * std::numbers::pi * std::hypot(dx, dy) < 1.5)
                return std::nullopt;
            return t;
        },
        Sampling::AnywhereInPixel);
    EXPECT_LE(worst, 1);
}

TEST(CairoPaint, AngularGradientsStayVectorInPdf)
{
    std::string bytes;
    // Cairo calls this for each piece of output. It captures nothing, so that it converts to the
    // plain function pointer Cairo expects, and gets the string through the closure argument.
    auto const write = [](void* closure, unsigned char const* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    {
        Surface const pdf(cairo_pdf_surface_create_for_stream(write, &bytes, 100, 100));
        // A fixed creation date keeps the current time out of the output.
        cairo_pdf_surface_set_metadata(pdf.get(), CAIRO_PDF_METADATA_CREATE_DATE, "2000-01-01T00:00:00Z");
        auto const context = render::create_context(pdf.get());
        cairo_rectangle(context.get(), 0, 0, 100, 100);
        render::fill(context.get(),
            paint_of(std::string(R"({"type": "gradient", "gradientType": "angular", )") + k_three_stops + "}",
                { 100, 100 }));
        // Finishing writes the rest of the document through the callback, so the bytes are
        // complete only after this. The string is declared outside the block and outlives the
        // surface that writes to it.
        cairo_surface_finish(pdf.get());
    }
    auto const check = pdf_fixtures::qpdf_check(bytes);
    EXPECT_EQ(check.status, 0) << check.output;
    // Shading type 7 is a tensor-product patch mesh. Finding it, and finding no image object,
    // shows that the sweep was written as geometry and not turned into a bitmap.
    EXPECT_NE(bytes.find("/ShadingType 7"), std::string::npos);
    EXPECT_EQ(bytes.find("/Subtype /Image"), std::string::npos);
}

TEST(CairoPaint, DegenerateGradientsDrawTheirEndOrNothing)
{
    auto const draw = [](std::string const& kind) {
        auto const paint = paint_of(R"({"type": "gradient", "gradientType": ")" + kind
                + R"(", "colors": [{"color": "#ff0000", "position": 0}, {"color": "#0000ff", "position": 1}]})",
            { 0, 0 });
        auto const surface = image(4, 4);
        auto const context = render::create_context(surface.get());
        cairo_rectangle(context.get(), 0, 0, 4, 4);
        render::fill(context.get(), paint);
        // An error in Cairo sticks to the context and turns later drawing into nothing, so the
        // status is checked to tell a deliberate empty result from a failed one.
        EXPECT_EQ(cairo_status(context.get()), CAIRO_STATUS_SUCCESS);
        return pixel_at(surface.get(), 1, 1);
    };
    // In a box of no size, the linear gradient paints its last stop over the whole shape, while
    // the radial one, whose half-axes are 0, paints nothing.
    EXPECT_EQ(draw("linear"), (Pixel { 255, 0, 0, 255 }));
    EXPECT_EQ(draw("radial"), (Pixel { 0, 0, 0, 0 }));
}

TEST(CairoPaint, BlendModesMapToOperators)
{
    struct Case {
        std::string_view name;
        // Empty for the one mode that has no Cairo operator, linear burn, whose compositing the
        // next test checks.
        std::optional<cairo_operator_t> op;
    };
    Case const cases[] = {
        { "normal", CAIRO_OPERATOR_OVER },
        { "darken", CAIRO_OPERATOR_DARKEN },
        { "multiply", CAIRO_OPERATOR_MULTIPLY },
        { "colorBurn", CAIRO_OPERATOR_COLOR_BURN },
        { "linearBurn", std::nullopt },
        { "lighten", CAIRO_OPERATOR_LIGHTEN },
        { "light", CAIRO_OPERATOR_LIGHTEN },
        { "screen", CAIRO_OPERATOR_SCREEN },
        { "colorDodge", CAIRO_OPERATOR_COLOR_DODGE },
        { "linearDodge", CAIRO_OPERATOR_ADD },
        { "overlay", CAIRO_OPERATOR_OVERLAY },
        { "softLight", CAIRO_OPERATOR_SOFT_LIGHT },
        { "hardLight", CAIRO_OPERATOR_HARD_LIGHT },
        { "difference", CAIRO_OPERATOR_DIFFERENCE },
        { "exclusion", CAIRO_OPERATOR_EXCLUSION },
        { "hue", CAIRO_OPERATOR_HSL_HUE },
        { "saturation", CAIRO_OPERATOR_HSL_SATURATION },
        { "color", CAIRO_OPERATOR_HSL_COLOR },
        { "luminosity", CAIRO_OPERATOR_HSL_LUMINOSITY },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const mode = render::graphics::blend(c.name);
        // Has to be an assertion that ends the test, since the value is read on the next line.
        ASSERT_THAT(mode, IsOk());
        EXPECT_EQ(render::cairo_operator(*mode), c.op);
    }
    // Names are matched with their case, so a capital letter is enough to be refused.
    EXPECT_THAT(render::graphics::blend("Multiply"), FailsWith("Unsupported blend mode Multiply"));
}

TEST(CairoPaint, LinearBurnCompositesInsideTheClipAndTheShape)
{
    auto const surface = image(20, 10);
    auto const context = render::create_context(surface.get());
    cairo_set_source_rgba(context.get(), 0.8, 0.6, 0.4, 0.9);
    cairo_paint(context.get());
    // Taken before the clip and the fill, to serve both as input for the expected colour and as
    // the value that untouched pixels must keep.
    auto const backdrop = pixel_at(surface.get(), 0, 0);
    // A clip away from the origin makes Cairo's group start at an offset.
    cairo_rectangle(context.get(), 5, 2, 10, 6);
    cairo_clip(context.get());
    cairo_rectangle(context.get(), 8, 0, 20, 10);
    // The shape runs from x = 8 past the right edge and the clip from (5, 2) to (15, 8), so only x
    // 8 to 15 and y 2 to 8 may change.
    render::fill(context.get(),
        paint_of(R"j({"type": "color", "color": "rgba(153, 204, 51, 0.6)", "blendMode": "linearBurn"})j", { 20, 10 }));

    // Both arguments are premultiplied. The source is 153, 204 and 51 over 255, or 0.6, 0.8 and
    // 0.2, times its alpha of 0.6. The backdrop's entries are reordered because a pixel stores
    // alpha first and the colour type takes it last.
    auto const expected = render::linear_burn({ 0.6f * 0.6f, 0.6f * 0.8f, 0.6f * 0.2f, 0.6f },
        { backdrop[1] / 255.0f, backdrop[2] / 255.0f, backdrop[3] / 255.0f, backdrop[0] / 255.0f });
    Pixel const burnt { int(std::lround(expected.a * 255)), int(std::lround(expected.r * 255)),
        int(std::lround(expected.g * 255)), int(std::lround(expected.b * 255)) };
    EXPECT_LE(largest_difference(pixel_at(surface.get(), 10, 5), burnt), 1);
    EXPECT_LE(largest_difference(pixel_at(surface.get(), 14, 7), burnt), 1);
    // Outside the shape, and outside the clip, the backdrop stays.
    EXPECT_EQ(pixel_at(surface.get(), 6, 5), backdrop);
    EXPECT_EQ(pixel_at(surface.get(), 16, 5), backdrop);
    EXPECT_EQ(pixel_at(surface.get(), 10, 1), backdrop);
    // The fill must put the operator back, or whatever is drawn next with this context would be
    // composited wrongly.
    EXPECT_EQ(cairo_get_operator(context.get()), CAIRO_OPERATOR_OVER);
}

TEST(CairoPaint, ContextsUseTheRenderersMiterLimit)
{
    auto const surface = image(1, 1);
    auto const context = render::create_context(surface.get());
    // Cairo's own default is 10, so the limit has to be set when the context is created; sharp
    // corners past it are bevelled.
    EXPECT_EQ(cairo_get_miter_limit(context.get()), 4.0);
}

}
