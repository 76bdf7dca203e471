/*
 * Drives the get_scene request of a workspace against small decks written to a temporary folder,
 * and tests the thumbnail cache and the overview painter behind it on their own. A test opens a
 * deck, asks for the scene, then often rewrites the file and asks again, so the reply's
 * renderedRoots and cacheHits show which roots were drawn anew. Those counts depend on what
 * earlier requests of the same test left in the cache, so the order of the requests matters. The
 * pictures in the replies are decoded again to check their size or single pixels.
 */
#include "foundation/encoding.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "images/image_codecs.h"
#include "persistence/files.h"
#include "render/output/png.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/scene.h"
#include "workspace/thumbnails.h"
#include "workspace/workspace.h"

#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test_files::TempFolder;

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// The pixel size of a Base64 PNG.
std::pair<uint32_t, uint32_t> png_size(json::Value const& data)
{
    // The picture travels as Base64 text inside the JSON reply, so it is decoded twice: from text
    // to PNG bytes, then from PNG to pixels.
    auto const bytes = encoding::base64_decode(data.as_string()).release_value();
    auto const image = image_codecs::decode(bytes).release_value();
    return { image.width, image.height };
}

// Builds the JSON of one root frame. The text in more is pasted in as raw members after a comma,
// so it must hold at least one member: an empty text would leave a trailing comma, which is not
// valid JSON.
std::string slide(std::string_view id, std::string_view more)
{
    return R"({"id": ")" + std::string(id) + R"(", "type": "frame", "layout": "none", )" + std::string(more) + "}";
}

std::string deck(std::vector<std::string> const& slides)
{
    std::string text = R"({"version": "2.8", "children": [)";
    // The separator goes before each slide but the first, so no comma trails and an empty list
    // still gives a valid, empty children array.
    for (size_t i = 0; i < slides.size(); ++i)
        text += (i ? ", " : "") + slides[i];
    return text + "]}";
}

// Holds one workspace over a temporary folder. The helpers act on the document opened last, since
// each open replaces m_file and m_id.
class Scene : public testing::Test {
protected:
    // Puts the document into the workspace directly instead of sending an open request. The id is
    // derived from the resolved path, so a test that needs two separate documents must pass two
    // different names.
    std::string open(std::string_view text, std::string const& name = "deck.pen")
    {
        m_file = m_temp.write(name, text);
        auto const resolved = m_workspace.storage().path(m_file).release_value();
        m_id = persistence::document_id(resolved);
        m_workspace.insert(m_id, m_workspace.storage().open(resolved).release_value());
        return m_id;
    }

    // Rewrites the open document's file; the next scene request refreshes the clean document.
    void rewrite(std::string_view text) { m_temp.write(m_file.filename().string(), text); }

    // Sends get_scene for the open document. The keys are raw JSON members, and the comma before
    // them is written only when there are some, so the default call stays valid JSON.
    Result<json::Value> scene(std::string_view keys = "")
    {
        return m_workspace.handle(parse(R"({"method": "get_scene", "documentId": ")" + m_id + "\""
            + (keys.empty() ? "" : ", ") + std::string(keys) + "}"));
    }

    // For tests that expect success. A failed request is recorded without ending the test, and a
    // null value is returned in place of the reply.
    json::Value ok_scene(std::string_view keys = "")
    {
        auto reply = scene(keys);
        EXPECT_THAT(reply, IsOk());
        return reply.is_error() ? json::Value() : reply.release_value();
    }

    // Must be declared before m_workspace: members are initialised in the order of their
    // declaration, and the workspace is created from this folder's path.
    TempFolder m_temp { "lumora-scene" };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::filesystem::path m_file;
    std::string m_id;
};

// Two roots of equal size that differ in fill and place. The tests below count on there being
// exactly two.
std::string const k_two_slides = deck({
    slide("s1", R"("name": "One", "x": 0, "y": 0, "width": 400, "height": 300, "fill": "#ff0000")"),
    slide("s2", R"("x": 500, "y": 0, "width": 400, "height": 300, "fill": "#00ff00")"),
});

TEST_F(Scene, RedrawsOnlyTheRootsWhosePictureChanged)
{
    open(k_two_slides);
    auto const first = ok_scene();
    EXPECT_EQ(first["renderedRoots"], json::Value(2));
    EXPECT_EQ(first["cacheHits"], json::Value(0));

    // Nothing changed in between, so both thumbnails come from the cache, and the entries must
    // equal the freshly drawn ones in full, picture included.
    auto const second = ok_scene();
    EXPECT_EQ(second["renderedRoots"], json::Value(0));
    EXPECT_EQ(second["cacheHits"], json::Value(2));
    EXPECT_EQ(second["nodes"], first["nodes"]);

    struct Case {
        std::string_view name;
        std::string s1;
        int rendered;
    };
    // Each case starts from the cache the one before it left, so their order matters. The last
    // keeps the blue fill of the second and changes only the width from 400 to 300; a new fill
    // there as well would hide which of the two caused the redraw.
    Case const cases[] = {
        { "moved and renamed",
            slide("s1", R"("name": "Other", "x": 30, "y": 40, "width": 400, "height": 300, "fill": "#ff0000")"), 0 },
        { "new fill",
            slide("s1", R"("name": "Other", "x": 30, "y": 40, "width": 400, "height": 300, "fill": "#0000ff")"), 1 },
        { "new size",
            slide("s1", R"("name": "Other", "x": 30, "y": 40, "width": 300, "height": 300, "fill": "#0000ff")"), 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The second slide is written exactly as before, so it is a cache hit in each case and
        // only the first can add to renderedRoots.
        rewrite(deck({ c.s1, slide("s2", R"("x": 500, "y": 0, "width": 400, "height": 300, "fill": "#00ff00")") }));
        auto const reply = ok_scene();
        EXPECT_EQ(reply["renderedRoots"], json::Value(c.rendered));
        EXPECT_EQ(reply["cacheHits"], json::Value(2 - c.rendered));
        // The place is read from the document even when the picture comes from the cache: the
        // first case redraws nothing and still answers the new x of 30.
        EXPECT_EQ(reply["nodes"][0]["x"], json::Value(30.0));
    }
}

TEST_F(Scene, RedrawsASlideWhenWhatItUsesChanges)
{
    // Three roots with different dependencies: k is the component, s shows it through a ref, and v
    // takes its fill from the variable brand. The arguments change only the component's fill and
    // the variable's value, so the text of s and v stays the same throughout.
    auto const text = [](std::string_view component_fill, std::string_view brand) {
        return R"({"version": "2.8", "variables": {"brand": {"type": "color", "value": ")" + std::string(brand)
            + R"("}}, "children": [
            {"id": "k", "type": "frame", "reusable": true, "width": 50, "height": 50, "fill": ")"
            + std::string(component_fill) + R"("},
            {"id": "s", "type": "frame", "x": 100, "width": 200, "height": 100, "layout": "none", "children": [
                {"id": "i", "type": "ref", "ref": "k"}]},
            {"id": "v", "type": "frame", "x": 400, "width": 200, "height": 100, "fill": "$brand"}]})";
    };
    open(text("#ff0000", "#00ff00"));
    ASSERT_EQ(ok_scene()["renderedRoots"], json::Value(3));
    struct Case {
        std::string_view name;
        std::string_view component_fill;
        std::string_view brand;
        int rendered;
    };
    // Each case is compared with the one before it. The second keeps the component blue and
    // changes only brand, so k and s stay cached and one root is drawn; the third repeats the
    // second and draws none.
    static constexpr Case cases[] = {
        // The component and every slide that shows it.
        { "the component", "#0000ff", "#00ff00", 2 },
        // Only the slide that reads the variable looks different.
        { "a variable", "#0000ff", "#123456", 1 },
        { "nothing", "#0000ff", "#123456", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        rewrite(text(c.component_fill, c.brand));
        EXPECT_EQ(ok_scene()["renderedRoots"], json::Value(c.rendered));
    }
}

TEST_F(Scene, AnswersEntriesWithPlaceSizeAndThumbnail)
{
    // The third slide is disabled and gets no entry. The fourth has a text for enabled, which does
    // not count as false, so it stays and becomes the third entry.
    open(deck({
        slide("wide", R"("name": "Wide", "x": -5, "y": 2.5, "width": 1920, "height": 1080)"),
        slide("small", R"("x": "left", "width": 100, "height": 50, "reusable": true)"),
        slide("off", R"("width": 100, "height": 50, "enabled": false)"),
        slide("texty", R"("width": 100, "height": 50, "enabled": "no")"),
    }));
    auto const reply = ok_scene();
    auto const& nodes = reply["nodes"];
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(reply["documentId"], json::Value(m_id));
    EXPECT_EQ(reply["revision"], json::Value(0));
    EXPECT_EQ(reply["dirty"], json::Value(false));
    EXPECT_TRUE(reply["document"].is_object());
    EXPECT_EQ(reply["renderedRoots"], json::Value(3));

    EXPECT_EQ(nodes[0]["id"], json::Value("wide"));
    EXPECT_EQ(nodes[0]["name"], json::Value("Wide"));
    EXPECT_EQ(nodes[0]["x"], json::Value(-5.0));
    EXPECT_EQ(nodes[0]["y"], json::Value(2.5));
    EXPECT_EQ(nodes[0]["width"], json::Value(1920.0));
    EXPECT_EQ(nodes[0]["reusable"], json::Value(false));
    EXPECT_EQ(nodes[0]["warnings"], json::Value::empty_array());
    // The longer side is scaled to the default of 320: 1920 / 6 is 320 and 1080 / 6 is 180.
    EXPECT_EQ(png_size(nodes[0]["data"]), std::make_pair(320u, 180u));

    // A missing name is answered as null, and an x that is no number as 0.
    EXPECT_EQ(nodes[1]["name"], json::Value());
    EXPECT_EQ(nodes[1]["x"], json::Value(0.0));
    EXPECT_EQ(nodes[1]["reusable"], json::Value(true));
    // A root smaller than half the size is drawn at twice its size and no larger.
    EXPECT_EQ(png_size(nodes[1]["data"]), std::make_pair(200u, 100u));
    EXPECT_EQ(nodes[2]["id"], json::Value("texty"));
}

TEST_F(Scene, ReadsTheThumbnailSize)
{
    open(deck({ slide("s", R"("width": 1000, "height": 500)") }));
    struct Case {
        std::string_view name;
        std::string_view keys;
        // No value means that the request must be refused.
        std::optional<uint32_t> width;
    };
    // Only a whole, non-negative number is held to the bounds. A text, a negative number or one
    // written with a fraction, even 200.0, counts as missing and gives the default of 320 rather
    // than an error.
    static constexpr Case cases[] = {
        { "below the least", R"("thumbnailSize": 95)", std::nullopt },
        { "above the most", R"("thumbnailSize": 513)", std::nullopt },
        { "the least", R"("thumbnailSize": 96)", 96 },
        { "the most", R"("thumbnailSize": 512)", 512 },
        { "missing", "", 320 },
        { "a text", R"("thumbnailSize": "big")", 320 },
        { "a fraction", R"("thumbnailSize": 200.0)", 320 },
        { "negative", R"("thumbnailSize": -200)", 320 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const reply = scene(c.keys);
        if (!c.width) {
            EXPECT_THAT(reply, FailsWith("thumbnailSize must be 96–512"));
            continue;
        }
        ASSERT_THAT(reply, IsOk());
        // The slide is twice as wide as high, so its width is the longer side and equals the
        // thumbnail size.
        EXPECT_EQ(png_size(reply.value()["nodes"][0]["data"]).first, *c.width);
    }
}

TEST_F(Scene, ReportsARootThatFailsAndTriesItAgainNextTime)
{
    // The first root has no width to draw and the second a fill that is no colour; the third is
    // sound and shows that one failure does not fail the whole scene.
    open(deck({
        slide("bad", R"("width": 0, "height": 300)"),
        slide("bare", R"("fill": "not a colour")"),
        slide("good", R"("x": 500, "width": 400, "height": 300)"),
    }));
    auto const reply = ok_scene();
    auto const& nodes = reply["nodes"];
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_TRUE(nodes[0]["error"].is_string());
    EXPECT_EQ(nodes[0]["width"], json::Value(0.0));
    EXPECT_FALSE(nodes[0].contains("data"));
    EXPECT_FALSE(nodes[0].contains("warnings"));
    EXPECT_TRUE(nodes[1]["error"].is_string());
    // This root gives no size of its own, so the entry reports 240 × 160 in its place.
    EXPECT_EQ(nodes[1]["width"], json::Value(240.0));
    EXPECT_EQ(nodes[1]["height"], json::Value(160.0));
    EXPECT_TRUE(nodes[2]["data"].is_string());

    // Failures are not cached: the two failed roots are tried again and count as rendered, while
    // the good one is the single hit.
    auto const again = ok_scene();
    EXPECT_EQ(again["renderedRoots"], json::Value(2));
    EXPECT_EQ(again["cacheHits"], json::Value(1));
}

TEST_F(Scene, RefusesMoreThan256RootsEvenWhenSomeAreDisabled)
{
    // The last count accepted and the first refused. With every slide disabled, the refusal at 257
    // shows that the limit counts roots before the disabled ones are left out.
    for (size_t count : { size_t(256), size_t(257) }) {
        SCOPED_TRACE(count);
        std::vector<std::string> slides;
        for (size_t i = 0; i < count; ++i)
            slides.push_back(slide("s" + std::to_string(i), R"("width": 10, "height": 10, "enabled": false)"));
        open(deck(slides), "roots" + std::to_string(count) + ".pen");
        auto const reply = scene();
        if (count == 256)
            EXPECT_THAT(reply, IsOk());
        else
            EXPECT_THAT(reply, FailsWith("Scene supports up to 256 root objects"));
    }
}

TEST_F(Scene, DrawsTheOverviewInsteadOfThumbnails)
{
    open(deck({
        slide("s1", R"("x": 0, "y": 0, "width": 400, "height": 300, "fill": "#ff0000")"),
        // A root that cannot be drawn and has no area: it is left out of the overview alone.
        slide("flat", R"("x": 900, "y": 0, "width": 0, "height": 300)"),
    }));
    auto const reply = ok_scene(R"("overviewOnly": true)");
    EXPECT_EQ(reply["mimeType"], json::Value("image/png"));
    // The overview has a fixed canvas of 1600 × 1000, whatever the size of the roots.
    EXPECT_EQ(png_size(reply["data"]), std::make_pair(1600u, 1000u));
    for (auto const& node : reply["nodes"].as_array())
        EXPECT_FALSE(node.contains("data"));
    // Leaving a root out of the picture does not drop its entry: it stays in nodes and carries the
    // error.
    EXPECT_TRUE(reply["nodes"][1]["error"].is_string());
    EXPECT_FALSE(reply["nodes"][0].contains("error"));

    // Only a true boolean asks for the overview; a text counts as missing and brings the usual
    // thumbnails.
    auto const plain = ok_scene(R"("overviewOnly": "yes")");
    EXPECT_FALSE(plain.contains("mimeType"));
    EXPECT_TRUE(plain["nodes"][0]["data"].is_string());
}

// An image of noise, which no PNG encoder can make small.
std::string noise_png(uint32_t side)
{
    // A fixed seed gives the same image in each run.
    std::mt19937 random(7);
    std::vector<uint32_t> pixels(size_t(side) * side);
    // Sets the top byte, the alpha, to full and leaves 24 random bits of colour.
    for (auto& pixel : pixels)
        pixel = random() | 0xff000000u;
    return render::encode_png(
        { reinterpret_cast<uint8_t const*>(pixels.data()), side, side, size_t(side) * 4 }, render::PngEncoding::Fast)
        .release_value();
}

TEST_F(Scene, CountsCachedThumbnailsAgainstTheAnswersBudget)
{
    m_temp.write("noise.png", noise_png(512));
    // Each root draws a thumbnail of about 0.9 MiB; 24 of them are more than one answer carries.
    auto const roots = [&](size_t enabled_from, size_t enabled_to) {
        std::vector<std::string> slides;
        for (size_t i = 0; i < 24; ++i) {
            bool const enabled = i >= enabled_from && i < enabled_to;
            slides.push_back(slide("s" + std::to_string(i),
                R"("width": 512, "height": 512, "fill": {"type": "image", "url": "noise.png", "mode": "fill"})"
                    + std::string(enabled ? "" : R"(, "enabled": false)")));
        }
        return deck(slides);
    };
    // The cache is filled in two halves, since twelve thumbnails still fit one answer. All
    // requests use the same thumbnail size, so that the last can reuse what the first two drew.
    open(roots(0, 12));
    ASSERT_EQ(ok_scene(R"("thumbnailSize": 512)")["renderedRoots"], json::Value(12));
    rewrite(roots(12, 24));
    ASSERT_EQ(ok_scene(R"("thumbnailSize": 512)")["renderedRoots"], json::Value(12));
    // Every thumbnail is in the cache now, and together they are still too much for one answer.
    rewrite(roots(0, 24));
    EXPECT_THAT(scene(R"("thumbnailSize": 512)"), FailsWith("Scene preview is too large"));
}

TEST(ThumbnailCache, EmptiesItselfBeforePassingItsBounds)
{
    workspace::ThumbnailCache cache;
    // Only the length of the data text matters to the cache's byte count, so any letters will do.
    auto const thumbnail = [](size_t bytes) {
        return json::Value::object({ { "data", json::Value(std::string(bytes, 'A')) } });
    };
    // Fills the cache to exactly its entry limit, which must not empty it yet: 5120 bytes at 10
    // each are 512 entries.
    for (size_t i = 0; i < workspace::ThumbnailCache::MAX_ENTRIES; ++i)
        cache.insert("k" + std::to_string(i), thumbnail(10));
    EXPECT_EQ(cache.size(), workspace::ThumbnailCache::MAX_ENTRIES);
    EXPECT_EQ(cache.data_bytes(), 5120u);
    // One entry past the limit drops all the earlier ones, not just the oldest, and then stores
    // the new one.
    cache.insert("one more", thumbnail(10));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.data_bytes(), 10u);
    EXPECT_NE(cache.find("one more"), nullptr);
    EXPECT_EQ(cache.find("k0"), nullptr);

    // A key that is already there is replaced: its old 10 bytes are taken off before the new 30
    // are added, giving 30 and not 40.
    cache.insert("one more", thumbnail(30));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.data_bytes(), 30u);

    // With the 30 bytes already held this reaches the byte limit exactly, which is still allowed.
    // The single byte after it would pass the limit, so the cache is emptied first and holds that
    // byte alone.
    cache.insert("big", thumbnail(workspace::ThumbnailCache::MAX_DATA_BYTES - 30));
    EXPECT_EQ(cache.size(), 2u);
    cache.insert("past", thumbnail(1));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.data_bytes(), 1u);
}

TEST(SceneOverview, LeavesOutEntriesWithoutADrawableBox)
{
    struct Case {
        std::string_view name;
        std::string_view entry;
    };
    static constexpr Case cases[] = {
        { "no width", R"({"x": 0, "y": 0, "height": 10})" },
        { "zero width", R"({"x": 0, "y": 0, "width": 0, "height": 10})" },
        { "negative height", R"({"x": 0, "y": 0, "width": 10, "height": -1})" },
        { "far away", R"({"x": 2e9, "y": 0, "width": 10, "height": 10})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The first entry can be drawn, so the overview succeeds and the list of skipped entries
        // names just the second, by its index 1.
        std::vector<json::Value> const entries { parse(R"({"x": 0, "y": 0, "width": 10, "height": 10})"),
            parse(c.entry) };
        auto const overview = workspace::scene_overview(entries);
        ASSERT_THAT(overview, IsOk());
        EXPECT_EQ(overview.value().skipped, std::vector<size_t> { 1 });
    }
}

TEST(SceneOverview, PaintsBoxesScaledToFitAndCentred)
{
    // A red 2 × 1 thumbnail over the left half of the canvas, an error box on the right.
    std::vector<uint32_t> red(2, 0xffff0000u);
    // In 0xffff0000 the top byte is alpha and the next is red, so on a little-endian machine blue
    // comes first in memory. The 8 is the length of a row: two pixels of four bytes.
    auto const png
        = render::encode_png({ reinterpret_cast<uint8_t const*>(red.data()), 2, 1, 8 }, render::PngEncoding::Fast);
    std::vector<json::Value> const entries {
        parse(R"({"x": 0, "y": 0, "width": 200, "height": 100, "data": ")" + encoding::base64(png.value()) + "\"}"),
        parse(R"({"x": 200, "y": 0, "width": 200, "height": 100, "error": "broken"})"),
    };
    auto const overview = workspace::scene_overview(entries);
    ASSERT_THAT(overview, IsOk());
    auto const image = image_codecs::decode(overview.value().png).release_value();
    ASSERT_EQ(image.width, 1600u);
    auto const pixel = [&](uint32_t x, uint32_t y) {
        // Decoded pixels have four bytes each with red first, and the rows follow one another
        // without padding.
        auto const* p = &image.pixels[(size_t(y) * image.width + x) * 4];
        return std::array<int, 4> { p[0], p[1], p[2], p[3] };
    };
    // 400 × 100 scaled by 3.8 is 1520 × 380, centred: x from 40 to 1560, y from 310 to 690.
    EXPECT_EQ(pixel(10, 10), (std::array<int, 4> { 25, 27, 29, 255 }));
    // One pixel inside the top left corner of the boxes, so an error in scale or centring would
    // show here. The boxes meet at x = 800; the next point lies in the error box, and the last one
    // 5 pixels above both, on the background.
    EXPECT_EQ(pixel(41, 311), (std::array<int, 4> { 255, 0, 0, 255 }));
    EXPECT_EQ(pixel(1000, 500), (std::array<int, 4> { 101, 58, 56, 255 }));
    EXPECT_EQ(pixel(800, 305), (std::array<int, 4> { 25, 27, 29, 255 }));

    // The text is valid Base64 but no PNG. Unlike an entry without a usable box, this fails the
    // whole overview.
    auto const broken = parse(R"({"x": 0, "y": 0, "width": 10, "height": 10, "data": "AAAA"})");
    EXPECT_THAT(workspace::scene_overview(std::span(&broken, 1)), FailsWith("Decode scene thumbnail"));
}

}
