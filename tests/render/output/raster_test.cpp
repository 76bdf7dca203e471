/*
 * Checks the PNG images drawn from laid-out pages, from crops of a page and from viewports onto a
 * document: their pixel sizes, the limits on requests with the exact error texts, and where text
 * ink lands. Scenes start as JSON. Page and crop tests lay the document out first and then draw
 * the resulting page, while viewport tests hand the document and a request to the renderer in one
 * call. The results are read back through image_codecs, by header where only the size matters and
 * by decoded pixels where the content does. In the case tables an empty error string marks a
 * request that must succeed.
 */
#include "images/image_codecs.h"
#include "render/output/raster.h"
#include "render/page/pages.h"
#include "support/matchers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

// NaN compares false with every number, so a range check written as "value <= 0" lets it through,
// while "!(value > 0)" catches it. The tables below hold NaN rows for this reason.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_infinity = std::numeric_limits<double>::infinity();

// Takes finite sizes only, since std::to_string would turn NaN or infinity into text that is not a
// JSON number. It writes six decimals, so 100.2 becomes 100.200000 and anything finer than a
// millionth is lost.
std::string frame(double width, double height)
{
    return R"({"id": "root", "type": "frame", "width": )" + std::to_string(width) + R"(, "height": )"
        + std::to_string(height) + "}";
}

// Stops at VERIFY if layout fails, so the sizes passed in must be ones that lay out. The document
// is local and goes out of scope before the caller draws the page.
render::Page page_of(double width, double height)
{
    auto const document = pages::root(frame(width, height));
    auto page = pages::renderer().layout(document, "root");
    VERIFY(page.is_ok());
    return page.release_value();
}

image_codecs::Header header(std::string const& png)
{
    auto read = image_codecs::read_header(png);
    VERIFY(read.is_ok());
    return read.release_value();
}

TEST(RasterOutputs, PageImagesAreTheScaledPageRoundedUpWithinTheLimits)
{
    struct Case {
        std::string_view name;
        double width, height;
        float scale;
        // Compared only when error is empty, so refused rows leave both at 0.
        uint32_t image_width, image_height;
        std::string_view error;
    };
    static constexpr float k_float_nan = std::numeric_limits<float>::quiet_NaN();
    // The rows sit on both sides of the pixel limit. 8000 × 4000 is exactly 32,000,000 and passes;
    // 28520.5 × 280.5 at scale 2 is 57041 × 561 = 32,000,001, one pixel too many. Rounding up
    // shows in the first row, where a width of 100.2 needs 101 pixels.
    Case const cases[] = {
        { "sizes round up", 100.2, 50, 1, 101, 50, "" },
        { "scale 2", 1280, 720, 2, 2560, 1440, "" },
        { "32,000,000 pixels", 8000, 4000, 1, 8000, 4000, "" },
        { "32,000,001 pixels", 28520.5, 280.5, 2, 0, 0, "PNG exceeds 32 megapixel limit" },
        { "the largest page at scale 4", 32768, 32768, 4, 0, 0, "PNG exceeds 32 megapixel limit" },
        { "scale 0", 100, 100, 0, 0, 0, "PNG scale must be > 0 and <= 4" },
        { "scale -1", 100, 100, -1, 0, 0, "PNG scale must be > 0 and <= 4" },
        { "scale 4.01", 100, 100, 4.01f, 0, 0, "PNG scale must be > 0 and <= 4" },
        { "scale NaN", 100, 100, k_float_nan, 0, 0, "PNG scale must be > 0 and <= 4" },
        { "scale infinite", 100, 100, float(k_infinity), 0, 0, "PNG scale must be > 0 and <= 4" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const png = pages::renderer().png(page_of(c.width, c.height), c.scale);
        if (!c.error.empty()) {
            EXPECT_THAT(png, FailsWith(std::string(c.error)));
            // A refused request has no image to read, so the size checks below are skipped.
            continue;
        }
        ASSERT_THAT(png, IsOk());
        auto const read = header(*png);
        EXPECT_EQ(read.format, image_codecs::Format::Png);
        EXPECT_EQ(read.width, c.image_width);
        EXPECT_EQ(read.height, c.image_height);
    }
}

TEST(RasterOutputs, CropsFillTheComparisonFrameAsFarAsTheirProportionsAllow)
{
    struct Case {
        std::string_view name;
        double x, y, width, height;
        uint32_t image_width, image_height;
        std::string_view error;
    };
    // The scale is the smaller of 1920 / width and 1280 / height. A 3840 × 1280 crop gets min(0.5,
    // 1) = 0.5 and becomes 1920 × 640. The sliver gets 1920 / 400 = 4.8, which makes its height
    // 0.0048, yet the image still has one row.
    Case const cases[] = {
        { "enlarged ten times", 0, 0, 192, 128, 1920, 1280, "" },
        { "reduced to half", 10, 20, 3840, 1280, 1920, 640, "" },
        { "a thin sliver", 0, 0, 400, 0.001, 1920, 1, "" },
        { "width 0", 0, 0, 0, 100, 0, 0, "Invalid comparison crop" },
        { "negative height", 0, 0, 100, -1, 0, 0, "Invalid comparison crop" },
        { "x not a number", k_nan, 0, 100, 100, 0, 0, "Invalid comparison crop" },
        { "infinite y", 0, k_infinity, 100, 100, 0, 0, "Invalid comparison crop" },
        { "infinite width", 0, 0, k_infinity, 100, 0, 0, "Invalid comparison crop" },
    };
    // One page serves every case. Crops may reach past its 400 × 300, as the 3840 wide one does,
    // and still succeed.
    auto const page = page_of(400, 300);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const png = pages::renderer().png_region(page, c.x, c.y, c.width, c.height);
        if (!c.error.empty()) {
            EXPECT_THAT(png, FailsWith(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(png, IsOk());
        EXPECT_EQ(header(*png).width, c.image_width);
        EXPECT_EQ(header(*png).height, c.image_height);
    }
}

TEST(RasterOutputs, ViewportRequestsAreCheckedInOrder)
{
    struct Case {
        std::string_view name;
        render::ViewportRequest request;
        std::string_view error;
    };
    // 8192 × 976 is 7,995,392 pixels and passes, while one more row gives 8,003,584. A width of
    // 8193 is refused with the same message although the image would have only 8193 pixels, so a
    // side has its own limit of 8192. The bounds 1e12 and 256 are themselves allowed.
    Case const cases[] = {
        { "8192 × 976", { 0, 0, 1, 8192, 976 }, "" },
        { "8192 × 977", { 0, 0, 1, 8192, 977 }, "Viewport exceeds 8 megapixels" },
        { "0 × 100", { 0, 0, 1, 0, 100 }, "Viewport exceeds 8 megapixels" },
        { "8193 × 1", { 0, 0, 1, 8193, 1 }, "Viewport exceeds 8 megapixels" },
        { "origin 1e12", { 1e12, -1e12, 1, 10, 10 }, "" },
        { "origin beyond 1e12", { 1.0000001e12, 0, 1, 10, 10 }, "Invalid viewport origin" },
        { "origin not a number", { 0, k_nan, 1, 10, 10 }, "Invalid viewport origin" },
        { "zoom 256", { 0, 0, 256, 10, 10 }, "" },
        { "zoom 0", { 0, 0, 0, 10, 10 }, "Invalid viewport zoom" },
        { "zoom 257", { 0, 0, 257, 10, 10 }, "Invalid viewport zoom" },
        { "zoom not a number", { 0, 0, k_nan, 10, 10 }, "Invalid viewport zoom" },
        // The origin is checked first, then the zoom, then the size.
        { "everything wrong", { k_nan, 0, 0, 0, 0 }, "Invalid viewport origin" },
        { "zoom and size wrong", { 0, 0, -1, 0, 0 }, "Invalid viewport zoom" },
    };
    auto const document = pages::root(frame(100, 100));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const image = pages::renderer().viewport(document, c.request);
        if (!c.error.empty()) {
            EXPECT_THAT(image, FailsWith(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(image, IsOk());
        // The requested size is in image pixels and zoom does not multiply it: 10 × 10 at zoom 256
        // still gives a 10 × 10 image.
        EXPECT_EQ(header(image->png).width, c.request.width);
        EXPECT_EQ(header(image->png).height, c.request.height);
        EXPECT_TRUE(image->errors.empty());
    }
}

TEST(RasterOutputs, AViewportWithoutRootsIsTransparent)
{
    auto const image = pages::renderer().viewport(pages::compat("[]"), { 0, 0, 1, 40, 30 });
    ASSERT_THAT(image, IsOk());
    EXPECT_TRUE(image->errors.empty());
    auto const decoded = image_codecs::decode(image->png, image_codecs::PixelFormat::Rgba8);
    ASSERT_THAT(decoded, IsOk());
    EXPECT_EQ(decoded->pixels, std::vector<uint8_t>(40 * 30 * 4, 0));
}

TEST(RasterOutputs, AViewportRefusesMoreThan256RootsEvenWhenFewAreVisible)
{
    // Places the roots 1000 apart, so the 10 × 10 window used below meets only the first. The
    // refusal therefore depends on how many roots the document has, not on how many are drawn.
    auto const roots = [](int count) {
        std::string out = "[";
        for (int k = 0; k < count; ++k)
            out += (k ? ", " : "") + std::string(R"({"id": "r)") + std::to_string(k) + R"(", "type": "frame", "x": )"
                + std::to_string(k * 1000) + R"(, "width": 100, "height": 100})";
        return out + "]";
    };
    EXPECT_THAT(pages::renderer().viewport(pages::compat(roots(256)), { 0, 0, 1, 10, 10 }), IsOk());
    EXPECT_THAT(pages::renderer().viewport(pages::compat(roots(257)), { 0, 0, 1, 10, 10 }),
        FailsWith("Scene supports up to 256 roots"));
}

TEST(RasterOutputs, AViewportReportsEachRootItMeetsThatFailsToLayOut)
{
    // Roots too wide to lay out, placed around a window from (0, 0) to (100, 50); a root without a
    // stored width is 32768 wide on the canvas.
    auto const document = pages::compat(R"([
        {"id": "touching", "type": "frame", "x": 100, "y": 0, "width": 40000, "height": 10},
        {"id": "beyond", "type": "frame", "x": 100.5, "y": 0, "width": 40000, "height": 10},
        {"id": "disabled", "type": "frame", "enabled": false, "x": 0, "y": 0, "width": 40000, "height": 10},
        {"id": "good", "type": "frame", "x": 0, "y": 0, "width": 50, "height": 50},
        {"id": "above", "type": "frame", "x": 0, "y": -60.5, "width": 40000, "height": 60},
        {"id": "unsized", "type": "frame", "x": -32768.5, "y": 0, "width": "fill_container"}
    ])");
    // At zoom 2 the 200 × 100 pixels show 100 × 50 of the canvas. "touching" starts exactly at the
    // right edge, x = 100, and counts as met. "above" ends at -60.5 + 60 = -0.5 and "unsized" at
    // -32768.5 + 32768 = -0.5, both just outside, so neither reports its failure.
    auto const image = pages::renderer().viewport(document, { 0, 0, 2, 200, 100 });
    ASSERT_THAT(image, IsOk());
    ASSERT_EQ(image->errors.size(), 1u);
    EXPECT_EQ(image->errors[0]["nodeId"].get_string(), "touching");
    EXPECT_EQ(image->errors[0]["error"].get_string(), "Unsupported or invalid width at touching");
}

}

// Text drawn into a page image lands inside the boxes the paragraph measured for it: every inked
// pixel of a text lies within its laid-out box (a pixel of anti-aliasing allowed), and each text
// inks its box.
TEST(RasterOutputs, TextInkStaysInsideItsMeasuredLineBoxes)
{
    auto const document = pages::root(R"({"id": "root", "type": "frame", "layout": "none", "width": 400,
        "height": 200, "children": [
            {"id": "one", "type": "text", "x": 20, "y": 30, "content": "Hello, glyphs", "fontSize": 24},
            {"id": "two", "type": "text", "x": 60, "y": 110, "width": 200, "textGrowth": "fixed-width",
                "content": "Two lines of text wrap inside their box", "fontSize": 18, "fontWeight": 700}]})");
    auto const page = pages::renderer().layout(document, "root");
    ASSERT_THAT(page, IsOk());
    auto const png = pages::renderer().png(page.value(), 1);
    ASSERT_THAT(png, IsOk());
    auto const image = image_codecs::decode(png.value());
    ASSERT_THAT(image, IsOk());
    // The frame has no fill, so a pixel with non-zero alpha is text ink. Rows are stepped by
    // stride(), and alpha is the fourth byte of a pixel.
    auto const alpha
        = [&](uint32_t x, uint32_t y) { return image.value().pixels[y * image.value().stride() + x * 4 + 3]; };

    // The page is drawn at scale 1, so layout units and image pixels can be compared directly.
    std::vector<render::layout::Box> boxes;
    for (auto const* id : { "one", "two" })
        boxes.push_back(page.value().tree.box(page.value().nodes.at(id)));
    EXPECT_GT(boxes[1].height, 1.5f * 18) << "the second text wraps to two lines";
    std::vector<size_t> inked(boxes.size(), 0);
    for (uint32_t y = 0; y < image.value().height; ++y) {
        for (uint32_t x = 0; x < image.value().width; ++x) {
            if (alpha(x, y) == 0)
                continue;
            bool inside = false;
            for (size_t k = 0; k < boxes.size(); ++k) {
                auto const& box = boxes[k];
                // Allows one pixel around the box. For a box starting at x = 20, column 19 passes
                // (19 + 1 >= 20) and column 18 does not. The loop goes on after a match, so ink
                // within reach of both boxes would count for both.
                if (x + 1 >= box.x && x <= box.x + box.width + 1 && y + 1 >= box.y && y <= box.y + box.height + 1) {
                    inside = true;
                    inked[k] += 1;
                }
            }
            EXPECT_TRUE(inside) << "ink at " << x << ", " << y;
        }
    }
    // Without this check a blank image would pass, as it has no ink that could fall outside a box.
    for (size_t k = 0; k < boxes.size(); ++k)
        EXPECT_GT(inked[k], 100u) << "text " << k;
}
