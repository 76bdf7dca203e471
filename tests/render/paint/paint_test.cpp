/*
 * These tests hand fills written as JSON text to the three entry points of the paint code: the
 * check, the list of solid colours and the paint built for a box. Tables of named rows cover the
 * errors, and an empty expected error means that the call must succeed. Each entry point has its
 * own rules and its own wording, so the same fill can pass in one and fail in another. The last
 * test leaves the tables and works out by hand where gradients fall over a box of 200 by 100. Rows
 * share no state, so they can be added or moved freely.
 */
#include "render/paint/paint.h"
#include "support/json.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test_json::parse;

// Builds the JSON list for the rows on either side of the limit of 256 stops. Positions rise from
// 0 and all colours are valid, so the number of stops is the only thing that can be refused.
std::string stops(size_t count)
{
    std::string text = "[";
    // The position is i / count, so 256 stops run from 0 to 255/256 and stay below 1.
    // std::to_string writes six decimals, and a step of 1/256, about 0.003906, survives that
    // rounding, so the order holds.
    for (size_t i = 0; i < count; ++i)
        text += std::string(i ? "," : "") + R"({"color": "#000000", "position": )"
            + std::to_string(double(i) / double(count)) + "}";
    return text + "]";
}

TEST(Fills, AreValidatedPaintByPaint)
{
    // The error defaults to an empty string, which lets a row for a valid fill leave it out.
    struct Case {
        std::string name;
        std::string fill;
        std::string error {};
    };
    // Puts extra members after the two valid stops and before the closing brace. The text passed
    // in must therefore begin with a comma, or be empty for the plain gradient.
    auto const gradient = [](std::string const& extra) {
        return R"({"type": "gradient", "colors": [{"color": "#000", "position": 0}, {"color": "#fff", "position": 1}])"
            + extra + "}";
    };
    // The rows pin down which odd values are refused and which fall back to a default. Only the
    // literal false disables a paint, so 0 leaves it checked; a blend mode or opacity of the wrong
    // type is accepted, while a number outside 0 to 1 is not. A mesh size that is left out or
    // written as 3.0 counts as two, so four colours and four points fill its 2 by 2 grid. Where a
    // fill has two faults, the row fixes which one is reported: height before width, and the first
    // paint of a list before the second.
    std::vector<Case> const cases = {
        { "null", "null" },
        { "a colour string", R"("#0E2A33")" },
        { "a bad colour string", R"("#12345")", "Invalid hex color #12345" },
        { "a list of paints", R"(["white", {"type": "color", "color": "black"}])" },
        { "a number", "3", "Invalid fill" },
        { "a bool in a list", R"(["white", true])", "Invalid fill" },
        { "a list in a list", R"([["white"]])", "Invalid fill" },
        { "an object without a type", R"({"color": "white"})", "Invalid fill" },
        { "a disabled paint is not checked", R"({"type": "nonsense", "enabled": false})" },
        { "enabled must be the value false", R"({"type": "nonsense", "enabled": 0})",
            "Unsupported paint type nonsense; export refused instead of dropping it" },
        { "unknown blend mode", R"({"type": "color", "color": "white", "blendMode": "Multiply"})",
            "Unsupported paint blend mode" },
        { "blend mode that is not a string is normal", R"({"type": "color", "color": "white", "blendMode": 4})" },
        { "light is a blend mode", R"({"type": "color", "color": "white", "blendMode": "light"})" },
        { "colour paint without colour", R"({"type": "color"})", "Color paint missing color" },
        { "colour paint with a bad colour", R"j({"type": "color", "color": "rgb(1,2)"})j", "Invalid RGB color" },
        { "opacity above one", R"({"type": "color", "color": "white", "opacity": 1.5})", "Invalid paint opacity" },
        { "negative opacity", R"({"type": "color", "color": "white", "opacity": -0.1})", "Invalid paint opacity" },
        { "opacity as text counts as one", R"({"type": "color", "color": "white", "opacity": "half"})" },
        { "unknown type", R"({"type": "pattern"})",
            "Unsupported paint type pattern; export refused instead of dropping it" },
        // Gradients.
        { "linear gradient", gradient("") },
        { "angular gradient", gradient(R"(, "gradientType": "angular")") },
        { "null gradient type is linear", gradient(R"(, "gradientType": null)") },
        { "conic gradient", gradient(R"(, "gradientType": "conic")"),
            "Only linear and radial gradients are supported" },
        { "gradient without stops", R"({"type": "gradient"})", "Gradient needs color stops" },
        { "one stop", R"({"type": "gradient", "colors": [{"color": "#000", "position": 0}]})",
            "Gradient needs 2–256 stops" },
        { "256 stops", R"({"type": "gradient", "colors": )" + stops(256) + "}" },
        { "257 stops", R"({"type": "gradient", "colors": )" + stops(257) + "}", "Gradient needs 2–256 stops" },
        { "stop without colour",
            R"({"type": "gradient", "colors": [{"position": 0}, {"color": "#fff", "position": 1}]})",
            "Invalid gradient color" },
        { "stop with a bad colour",
            R"({"type": "gradient", "colors": [{"color": "red", "position": 0}, {"color": "#fff", "position": 1}]})",
            "Unsupported color \"red\". Use a hex color such as #0E2A33, rgb(), rgba(), white, black, or transparent" },
        { "stop without position",
            R"({"type": "gradient", "colors": [{"color": "#000"}, {"color": "#fff", "position": 1}]})",
            "Invalid gradient stop" },
        { "decreasing positions",
            R"({"type": "gradient", "colors": [{"color": "#000", "position": 0.5}, {"color": "#fff", "position": 0.2}]})",
            "Gradient stops must be ordered within 0–1" },
        { "equal positions",
            R"({"type": "gradient", "colors": [{"color": "#000", "position": 0.5}, {"color": "#fff", "position": 0.5}]})" },
        { "position above one",
            R"({"type": "gradient", "colors": [{"color": "#000", "position": 0}, {"color": "#fff", "position": 1.01}]})",
            "Gradient stops must be ordered within 0–1" },
        { "negative position",
            R"({"type": "gradient", "colors": [{"color": "#000", "position": -0.1}, {"color": "#fff", "position": 1}]})",
            "Gradient stops must be ordered within 0–1" },
        { "height 0", gradient(R"(, "size": {"height": 0})"), "Invalid gradient length" },
        { "height 1000", gradient(R"(, "size": {"height": 1000, "width": 1000})") },
        { "height 1001", gradient(R"(, "size": {"height": 1001})"), "Invalid gradient length" },
        { "width 0", gradient(R"(, "size": {"width": 0})"), "Invalid gradient width" },
        { "width 1001", gradient(R"(, "size": {"width": 1001})"), "Invalid gradient width" },
        { "height checked before width", gradient(R"(, "size": {"width": 0, "height": 0})"),
            "Invalid gradient length" },
        { "gradient opacity", gradient(R"(, "opacity": 2)"), "Invalid paint opacity" },
        // Meshes.
        { "mesh of the default size",
            R"({"type": "mesh_gradient", "colors": ["#000", "#000", "#000", "#000"], "points": [0, 0, 0, 0]})" },
        { "mesh of one column", R"({"type": "mesh_gradient", "columns": 1})", "Invalid mesh size" },
        { "mesh of 33 rows", R"({"type": "mesh_gradient", "rows": 33})", "Invalid mesh size" },
        { "a float size counts as two",
            R"({"type": "mesh_gradient", "columns": 3.0, "colors": ["#000", "#000", "#000", "#000"], "points": [0, 0, 0, 0]})" },
        { "mesh missing points", R"({"type": "mesh_gradient", "colors": ["#000", "#000", "#000", "#000"]})",
            "Mesh grid does not match colors and points" },
        { "mesh with too few colours", R"({"type": "mesh_gradient", "colors": ["#000"], "points": [0]})",
            "Mesh grid does not match colors and points" },
        // Images.
        { "image with a relative path", R"({"type": "image", "url": "images/a.png"})" },
        { "image with an https URL", R"({"type": "image", "url": "https://example.com/a.png"})" },
        { "image without URL", R"({"type": "image"})", "Image fill has no URL" },
        { "image with an empty URL", R"({"type": "image", "url": ""})",
            "Image assets must be relative local paths or locally cached HTTPS URLs" },
        { "image over http", R"({"type": "image", "url": "http://example.com/a.png"})",
            "Image assets must be relative local paths or locally cached HTTPS URLs" },
        { "image from a file URL", R"({"type": "image", "url": "file:///a.png"})",
            "Image assets must be relative local paths or locally cached HTTPS URLs" },
        { "image with a bad mode", R"({"type": "image", "url": "a.png", "mode": "tile"})",
            "Unsupported image fit mode tile" },
        { "image with a flipped crop", R"({"type": "image", "url": "a.png", "transform": [-1, 0, 0, 1, 0, 0]})",
            "Rotated, skewed, or flipped image crops are not implemented" },
        { "first error ends the check", R"([{"type": "color"}, {"type": "pattern"}])", "Color paint missing color" },
    };
    // Rows are independent: the expectations below don't stop the test, so one run reports every
    // row that fails.
    for (auto const& c : cases) {
        // Adds the row's name to a failure message, which would otherwise point at the same line
        // for all rows.
        SCOPED_TRACE(c.name);
        auto const result = render::validate_fills(parse(c.fill));
        // An empty error asks for success. A row that forgets its error therefore fails if the
        // fill is refused, rather than passing unnoticed.
        if (c.error.empty())
            EXPECT_THAT(result, IsOk());
        else
            EXPECT_THAT(result, FailsWith(c.error));
    }
}

// Solid colours come back in the order in which the fill gives them. Unlike the check above, this
// call accepts a list within a list and flattens it, and it refuses a gradient unless that
// gradient is disabled.
TEST(Fills, GiveTheirSolidColours)
{
    // Colours are written as 0xAARRGGBB. A row that expects an error leaves the list empty, and it
    // is then not looked at.
    struct Case {
        std::string name;
        std::string fill;
        std::vector<uint32_t> colors;
        std::string error {};
    };
    // A colour without alpha comes out opaque: "#0E2A33" becomes 0xFF0E2A33. The short form
    // doubles each digit, so "#abc" becomes 0xFFAABBCC. A paint with no type is reported as type
    // null here, where the check above calls it an invalid fill.
    std::vector<Case> const cases = {
        { "null", "null", {} },
        { "a string", R"("#0E2A33")", { 0xFF0E2A33 } },
        { "nested lists are flattened", R"(["white", ["black", {"type": "color", "color": "#abc"}]])",
            { 0xFFFFFFFF, 0xFF000000, 0xFFAABBCC } },
        { "a disabled gradient beside a colour",
            R"([{"type": "gradient", "enabled": false}, {"type": "color", "color": "white"}])", { 0xFFFFFFFF } },
        { "a number", "1", {}, "Invalid fill" },
        { "a bool in a list", R"(["white", false])", {}, "Invalid fill" },
        { "a gradient", R"({"type": "gradient"})", {},
            "Unsupported paint type \"gradient\"; export refused instead of dropping it" },
        { "no type", R"({"color": "white"})", {},
            "Unsupported paint type null; export refused instead of dropping it" },
        { "bad blend", R"({"type": "color", "color": "white", "blendMode": "plus"})", {},
            "Unsupported paint blend mode" },
        { "missing colour", R"({"type": "color", "color": 3})", {}, "Color paint missing color" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const colors = render::fill_colors(parse(c.fill));
        // A failed result holds no colours to read, so a row that expects an error has to leave
        // the loop body before the dereference below.
        if (!c.error.empty()) {
            EXPECT_THAT(colors, FailsWith(c.error));
            continue;
        }
        // This has to be an ASSERT, because the next lines dereference the result. It returns from
        // the whole test, so later rows don't run after such a failure.
        ASSERT_THAT(colors, IsOk());
        // The packed values are copied out so that one comparison checks number, order and
        // content, and a failure prints both lists as numbers.
        std::vector<uint32_t> values;
        for (auto const color : *colors)
            values.push_back(color.argb);
        EXPECT_EQ(values, c.colors);
    }
}

// A solid paint takes its opacity into the colour itself, while the gradients in the next test
// keep theirs in the paint's alpha.
TEST(Paints, CarryColourOpacityAndBlend)
{
    // Alpha is the last pair of digits in the text, so "#ff000080" is red with alpha 0x80, or 128.
    auto const paint = render::fill_paint(
        parse(R"({"type": "color", "color": "#ff000080", "opacity": 0.5, "blendMode": "light"})"), { 10, 10 });
    ASSERT_THAT(paint, IsOk());
    // The JSON name "light" stands for Lighten; the two spellings differ, so the mapping is worth
    // checking.
    EXPECT_EQ(paint->blend, render::BlendMode::Lighten);
    // std::get throws if the source holds something other than a colour, which also fails the
    // test.
    auto const color = std::get<render::ColorF>(paint->source);
    // The colour's own alpha and the paint's opacity multiply: 0.5 * 128 / 255 is about 0.251. Red
    // stays at 1 below, so the channels are not multiplied by alpha.
    EXPECT_FLOAT_EQ(color.a, 0.5f * 128 / 255);
    EXPECT_FLOAT_EQ(color.r, 1.0f);

    struct Case {
        std::string name;
        std::string paint;
        std::string error;
    };
    // Several messages differ from those of the check for the same mistake: "Gradient stops
    // missing" here is "Gradient needs color stops" there. Images and meshes pass the check but
    // are refused here. The last row has a centre of 1e300, which is valid JSON but beyond the
    // largest float, about 3.4e38, so the failure comes only when the gradient is created.
    std::vector<Case> const cases = {
        { "empty colour list", "[]", "Missing fill color" },
        { "gradient without stops", R"({"type": "gradient"})", "Gradient stops missing" },
        { "image", R"({"type": "image", "url": "a.png"})",
            "Unsupported paint type \"image\"; export refused instead of dropping it" },
        { "mesh", R"({"type": "mesh_gradient"})",
            "Unsupported paint type \"mesh_gradient\"; export refused instead of dropping it" },
        { "unknown blend", R"({"type": "color", "color": "white", "blendMode": "add"})", "Unsupported blend mode add" },
        { "centre beyond the float range",
            R"({"type": "gradient", "colors": [{"color": "#000", "position": 0}, {"color": "#fff", "position": 1}], "center": {"x": 1e300}})",
            "Create gradient" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(render::fill_paint(parse(c.paint), { 10, 10 }), FailsWith(c.error));
    }
}

// Placement depends on the box, so every expected point is worked out for 200 by 100, whose centre
// is (100, 50). The y axis points down.
TEST(Paints, PlaceGradientsOverTheBox)
{
    // Returns the gradient by value, since the paint that holds it ends with the lambda. The extra
    // members need a leading comma, as in the first test.
    auto const gradient = [](std::string const& extra) {
        auto const paint = render::fill_paint(
            parse(
                R"({"type": "gradient", "opacity": 0.25, "colors": [{"color": "#000", "position": 0}, {"color": "#fff", "position": 1}])"
                + extra + "}"),
            { 200, 100 });
        // The ASSERT macros of GoogleTest return without a value, so they can't be used in a
        // lambda that returns a gradient.
        VERIFY(paint.is_ok());
        // 0.25 has an exact float form, so plain equality is enough. The opacity stays beside the
        // gradient instead of being worked into its stops.
        EXPECT_EQ(paint->alpha, 0.25f);
        return std::get<render::Gradient>(paint->source);
    };
    // The sine and cosine of 90 degrees are not exact in floating point, so turned points miss
    // whole numbers slightly. Each coordinate may be off by less than 0.001.
    auto const near
        = [](render::Point a, render::Point b) { return std::abs(a.x - b.x) < 1e-3f && std::abs(a.y - b.y) < 1e-3f; };

    // Bottom centre to top centre, turning counter-clockwise with the rotation.
    auto const upright = gradient("");
    // With no size given the line spans the full height of 100, half of it on each side of the
    // centre: y runs from 50 + 50 to 50 - 50.
    EXPECT_TRUE(near(upright.start, { 100, 100 }));
    EXPECT_TRUE(near(upright.end, { 100, 0 }));
    auto const turned = gradient(R"(, "rotation": 90, "size": {"height": 2, "width": 7})");
    // Turned by 90 degrees the line lies along the width. Its length is 200 * 2 = 400, so it
    // reaches 200 to each side of x = 100, from 300 to -100. The size's width of 7 plays no part
    // in a linear gradient.
    EXPECT_TRUE(near(turned.start, { 300, 50 }));
    EXPECT_TRUE(near(turned.end, { -100, 50 }));
    auto const moved = gradient(R"(, "center": {"x": 0, "y": 1})");
    // The centre is given as a fraction of the box, so (0, 1) is the point (0, 100), and half the
    // height below it gives y = 150.
    EXPECT_TRUE(near(moved.start, { 0, 150 }));

    // A radial gradient is the unit circle scaled to half the box, turned, then moved.
    auto const radial = gradient(R"(, "gradientType": "radial", "rotation": 90, "size": {"width": 2})");
    EXPECT_EQ(radial.kind, render::GradientKind::Radial);
    // The origin of the unit circle lands on the centre of the box whatever the scale and
    // rotation, which shows that the move is applied last.
    EXPECT_TRUE(near(radial.placement.apply({ 0, 0 }), { 100, 50 }));
    // The x half-axis (200) turns to point up the screen.
    EXPECT_TRUE(near(radial.placement.apply({ 1, 0 }), { 100, -150 }));
    // The y half-axis is half the height, 50. After the quarter turn it points to the right, so it
    // ends at x = 100 + 50.
    EXPECT_TRUE(near(radial.placement.apply({ 0, 1 }), { 150, 50 }));

    auto const angular = gradient(R"(, "gradientType": "angular", "rotation": 90, "size": {"width": 2})");
    EXPECT_EQ(angular.kind, render::GradientKind::Angular);
    // An angular gradient is turned and moved but not scaled: one unit stays one unit, so the
    // point lies at y = 50 - 1 despite the width of 2.
    EXPECT_TRUE(near(angular.placement.apply({ 1, 0 }), { 100, 49 }));
}

}
