/*
 * Lays out small documents written as JSON, draws them into a canvas and compares the recorded
 * commands with expected ones, so no pixels are involved. Most tests go from document to page with
 * page_of, then through draw, which hands errors back, or drawn, which throws on them. The result
 * is read either whole, as a dump, or by kind through commands_of. Drawing needs the page as well
 * as the node, because boxes and prepared images are looked up there; some tests use this to draw
 * a changed node against a page laid out earlier. Expected text positions are computed from the
 * renderer's own paragraph, so they do not depend on font measurements written into the tests.
 */
#include "document/document.h"
#include "foundation/json_reader.h"
#include "render/drawing/display_list.h"
#include "render/drawing/node_drawing.h"
#include "render/images/image_files.h"
#include "render/page/page_layout.h"
#include "render/page/pages.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pages::renderer;

// Throws on a failed layout because the fatal gtest assertions work only in functions returning
// void; the exception fails the calling test with the full error text. The root laid out is the
// one whose id is "root", so documents passed here need that id.
render::Page page_of(Document const& document)
{
    auto page = renderer().layout(document, "root");
    if (page.is_error())
        throw std::runtime_error("layout failed: " + page.error().full_text());
    return page.release_value();
}

// What drawing a root records. A successful drawing leaves the canvas at the level it began.
Result<render::DisplayList> draw(render::Page const& page, Node const& node)
{
    render::Canvas canvas;
    // An error returns from here, before the depth check, so nothing is claimed about open levels
    // after a failed drawing. Tests that expect an error call this function and not drawn, which
    // would turn the error into an exception.
    TRY(renderer().draw_node(node, page, canvas));
    EXPECT_EQ(canvas.depth(), 0u);
    return canvas.take();
}

// For tests that expect success. The page is destroyed on return while the caller goes on reading
// the list, so the commands must not borrow text or paths from the page.
render::DisplayList drawn(Document const& document)
{
    auto const page = page_of(document);
    auto list = draw(page, page.root);
    if (list.is_error())
        throw std::runtime_error("drawing failed: " + list.error().full_text());
    return list.release_value();
}

std::string dump(Document const& document)
{
    return drawn(document).dump();
}

// The dump of a 400 × 300 root without fills around its one child's lines.
std::string in_root(std::string const& child_lines)
{
    // The child's lines must arrive already indented by two spaces and ending in a newline, since
    // they are pasted in as they are between the root's transform and its restore.
    return "save\n  transform [1 0 0 1 0 0]\n" + child_lines + "restore\n";
}

// Keeps the recorded order but drops the nesting, so a caller cannot tell from the result which
// level a command was in. The commands are copied, which lets a caller pass a temporary list and
// still use what comes back.
template<typename T> std::vector<T> commands_of(render::DisplayList const& list)
{
    std::vector<T> found;
    for (auto const& command : list.commands) {
        if (auto const* c = std::get_if<T>(&command))
            found.push_back(*c);
    }
    return found;
}

TEST(NodeDrawing, DrawsEachNodeInItsBoxBeforeItsChildrenAndSkipsDisabledSubtrees)
{
    // The ellipse has a null fill and still gets its own save, transform and restore, with nothing
    // between them. The frame "off" leaves no trace at all, and its child "on" is left out with it
    // although it is enabled itself. The rectangle's transform, 5 6, is relative to its parent's
    // box.
    auto const document = pages::root(R"j({"id": "root", "type": "frame", "layout": "none", "width": 40,
        "height": 30, "fill": "#ffffff", "children": [
        {"id": "a", "type": "rectangle", "x": 5, "y": 6, "width": 10, "height": 8, "fill": "#ff0000", "children": [
            {"id": "a1", "type": "ellipse", "width": 2, "height": 2, "fill": null}]},
        {"id": "off", "type": "frame", "enabled": false, "fill": "#000000", "children": [
            {"id": "on", "type": "rectangle", "enabled": true, "width": 5, "height": 5, "fill": "#000000"}]}]})j");
    EXPECT_EQ(dump(document), R"(save
  transform [1 0 0 1 0 0]
  fill #ffffffff "M 0 30 L 0 0 L 40 0 L 40 30 Z"
  save
    transform [1 0 0 1 5 6]
    fill #ff0000ff "M 0 8 L 0 0 L 10 0 L 10 8 Z"
    save
      transform [1 0 0 1 0 0]
    restore
  restore
restore
)");
}

TEST(NodeDrawing, TurnsANodeAndItsChildrenAboutItsTopLeftCorner)
{
    auto const list = drawn(pages::child(R"j({"id": "a", "type": "frame", "width": 20, "height": 10,
        "rotation": 90, "children": [{"id": "b", "type": "rectangle", "width": 4, "height": 4, "fill": "#000000"}]})j"));
    // save, move, save, move, turn: the child's box is drawn inside the turned level.
    ASSERT_GE(list.commands.size(), 5u);
    // Indexes 0 and 1 are the root's save and transform, 2 and 3 those of "a". The turn is a
    // transform of its own after the move, so it acts about the node's corner; turning first would
    // swing the node about the parent's corner instead.
    auto const& turn = std::get<render::TransformCommand>(list.commands[4]).matrix;
    // The node's x axis points up the screen: a counter-clockwise quarter turn.
    auto const x_axis = turn.apply({ 1, 0 });
    // The cosine of a quarter turn does not come out as exactly zero in floating point, hence the
    // tolerance. The origin below can be compared exactly, because a turn without a translation
    // maps zero to zero.
    EXPECT_NEAR(x_axis.x, 0, 1e-6);
    EXPECT_NEAR(x_axis.y, -1, 1e-6);
    auto const origin = turn.apply({ 0, 0 });
    EXPECT_EQ(origin, (render::Point { 0, 0 }));
    EXPECT_EQ(list.commands[5], render::Command(render::SaveCommand {}));
    // The child's offset is given in the turned frame's own axes, so it stays 0 0 and carries no
    // trace of the rotation.
    EXPECT_EQ(list.commands[6], render::Command(render::TransformCommand { render::Affine::translate(0, 0) }));
}

TEST(NodeDrawing, OpensLayersForOpacityAndBlursOnlyWhenNeeded)
{
    struct Case {
        std::string_view name;
        std::string_view properties;
        std::string_view lines;
    };
    // A layer's blur is half the effect's radius, so radius 6 gives blur 3. Opacity 1 opens no
    // layer, and neither does a disabled blur. An enabled blur without a radius does open one,
    // with blur 0. Blur layers nest in list order, the first outermost, and the child is drawn
    // inside them all, so it fades and blurs together with its parent.
    static constexpr Case cases[] = {
        { "opacity 1", R"("opacity": 1)", R"(  save
    transform [1 0 0 1 0 0]
    fill #ff0000ff "M 0 10 L 0 0 L 10 0 L 10 10 Z"
    save
      transform [1 0 0 1 0 0]
      fill #0000ffff "M 0 4 L 0 0 L 4 0 L 4 4 Z"
    restore
  restore
)" },
        { "opacity 0.5", R"("opacity": 0.5)", R"(  save
    transform [1 0 0 1 0 0]
    layer alpha 0.5 blur 0
      fill #ff0000ff "M 0 10 L 0 0 L 10 0 L 10 10 Z"
      save
        transform [1 0 0 1 0 0]
        fill #0000ffff "M 0 4 L 0 0 L 4 0 L 4 4 Z"
      restore
    end-layer
  restore
)" },
        { "two blurs, the second disabled", R"("effect": [{"type": "blur", "radius": 6},
            {"type": "blur", "radius": 2, "enabled": false}])",
            R"(  save
    transform [1 0 0 1 0 0]
    layer alpha 1 blur 3
      fill #ff0000ff "M 0 10 L 0 0 L 10 0 L 10 10 Z"
      save
        transform [1 0 0 1 0 0]
        fill #0000ffff "M 0 4 L 0 0 L 4 0 L 4 4 Z"
      restore
    end-layer
  restore
)" },
        { "opacity and two blurs: the opacity layer outermost", R"("opacity": 0.25,
            "effect": [{"type": "blur", "radius": 6}, {"type": "blur"}])",
            R"(  save
    transform [1 0 0 1 0 0]
    layer alpha 0.25 blur 0
      layer alpha 1 blur 3
        layer alpha 1 blur 0
          fill #ff0000ff "M 0 10 L 0 0 L 10 0 L 10 10 Z"
          save
            transform [1 0 0 1 0 0]
            fill #0000ffff "M 0 4 L 0 0 L 4 0 L 4 4 Z"
          restore
        end-layer
      end-layer
    end-layer
  restore
)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's properties are pasted between the fill and the children, so each must be one
        // or more complete key and value pairs without a comma at either end.
        auto const document = pages::child(R"j({"id": "a", "type": "frame", "width": 10, "height": 10,
            "fill": "#ff0000", )j"
            + std::string(c.properties)
            + R"j(, "children": [{"id": "b", "type": "rectangle", "width": 4, "height": 4, "fill": "#0000ff"}]})j");
        EXPECT_EQ(dump(document), in_root(std::string(c.lines)));
    }
}

TEST(NodeDrawing, DrawsShadowsAndBackgroundBlursAroundTheClipAndContent)
{
    // Drop shadows come before the fills and outside the clip; inner shadows after the stroke,
    // inside it; a background blur first of all, in its own clipped level.
    auto const document = pages::child(R"j({"id": "a", "type": "frame", "width": 10, "height": 10, "clip": true,
        "fill": "#ff0000", "stroke": "#00ff00", "strokeWidth": 2, "effect": [
            {"type": "shadow", "shadowType": "inner", "offset": {"x": 4, "y": 4}, "blur": 8, "color": "#ff000080"},
            {"type": "shadow", "offset": {"x": 4, "y": 4}, "blur": 8},
            {"type": "background_blur", "radius": 10},
            {"type": "shadow", "enabled": false, "color": "not a colour"},
            {"type": "shadow", "shadowType": "outer", "color": "#0000ff"}]})j");
    // The background blur's clip is closed by its own restore before the drop shadows are drawn;
    // left open, it would cut them off at the box they should reach beyond. A shadow without a
    // type counts as a drop shadow, as does "outer", and one without a colour gets #00000040. Blur
    // 8 becomes sigma 4, missing blur and offset become 0. The disabled shadow's colour is not a
    // valid one and still causes no error, so disabled effects are skipped before their colour is
    // parsed.
    EXPECT_EQ(dump(document), in_root(R"(  save
    transform [1 0 0 1 0 0]
    save
      clip "M 0 10 L 0 0 L 10 0 L 10 10 Z"
      backdrop-blur 5 "M 0 10 L 0 0 L 10 0 L 10 10 Z"
    restore
    shadow drop #00000040 sigma 4 offset 4 4 "M 0 10 L 0 0 L 10 0 L 10 10 Z"
    shadow drop #0000ffff sigma 0 offset 0 0 "M 0 10 L 0 0 L 10 0 L 10 10 Z"
    clip "M 0 10 L 0 0 L 10 0 L 10 10 Z"
    fill #ff0000ff "M 0 10 L 0 0 L 10 0 L 10 10 Z"
    path stroke 2 #00ff00ff [1 0 0 1 0 0] "M 0 10 L 0 0 L 10 0 L 10 10 Z"
    shadow inner #ff000080 sigma 4 offset 4 4 "M 0 10 L 0 0 L 10 0 L 10 10 Z"
  restore
)"));
}

TEST(NodeDrawing, ClipsChildrenToTheRoundedShape)
{
    // A radius of 10 on a box of 20 leaves no straight edge, since 20 - 2 × 10 = 0, so the clip is
    // four curves. Their control points lie about 0.5523 of the radius from each curve's ends: 10
    // - 5.523 = 4.477. The child is larger than the frame and is recorded at its full 30 × 30; the
    // clip alone, set before the child's level opens, holds it in.
    auto const document = pages::child(R"j({"id": "a", "type": "frame", "width": 20, "height": 20, "clip": true,
        "cornerRadius": 10, "children": [{"id": "b", "type": "rectangle", "width": 30, "height": 30,
        "fill": "#000000"}]})j");
    EXPECT_EQ(dump(document), in_root(R"(  save
    transform [1 0 0 1 0 0]
    clip "M 0 10 C 0 4.4771523 4.4771523 0 10 0 C 15.522847 0 20 4.4771523 20 10 C 20 15.522847 15.522847 20 10 20 C 4.4771523 20 0 15.522847 0 10 Z"
    save
      transform [1 0 0 1 0 0]
      fill #000000ff "M 0 30 L 0 0 L 30 0 L 30 30 Z"
    restore
  restore
)"));
}

TEST(NodeDrawing, DrawsEachKindOfContent)
{
    struct Case {
        std::string_view name;
        std::string_view node;
        std::string_view lines;
    };
    // Without a rotation the gradient runs from the bottom edge to the top, 5 10 to 5 0 in a box
    // of 10. The icon's outline is kept in its own units and scaled by 2 to fill 48 points, once
    // for each fill; the node's stroke follows the box and not the icon. A mesh of 2 × 2 points
    // has (2 - 1) × (2 - 1) = 1 patch, and the shape becomes its clip.
    static constexpr Case cases[] = {
        { "fills in order, disabled ones unread",
            R"({"id": "a", "type": "rectangle", "width": 10, "height": 10, "fill": ["#ff0000",
                {"type": "color", "color": "not a colour", "enabled": false}, {"type": "image", "enabled": false},
                {"type": "gradient", "gradientType": "linear", "colors": [{"color": "#000000", "position": 0},
                {"color": "#ffffff", "position": 1}]}]})",
            R"(    fill #ff0000ff "M 0 10 L 0 0 L 10 0 L 10 10 Z"
    fill linear-gradient 5 10 5 0 #000000ff@0 #ffffffff@1 "M 0 10 L 0 0 L 10 0 L 10 10 Z"
)" },
        { "an icon's outlines in each of its paints, then its stroke",
            R"({"id": "a", "type": "icon", "icon": "minus", "width": 48, "height": 48,
                "fill": ["#ff0000", "#00ff00"], "stroke": "#0000ff", "strokeWidth": 1})",
            R"(    path stroke 2 #ff0000ff [2 0 0 2 0 0] "M 5 12 L 19 12"
    path stroke 2 #00ff00ff [2 0 0 2 0 0] "M 5 12 L 19 12"
    path stroke 1 #0000ffff [1 0 0 1 0 0] "M 0 48 L 0 0 L 48 0 L 48 48 Z"
)" },
        { "a mesh gradient",
            R"({"id": "a", "type": "rectangle", "width": 10, "height": 10, "fill": {"type": "mesh_gradient",
                "columns": 2, "rows": 2, "points": [[0, 0], [1, 0], [0, 1], [1, 1]],
                "colors": ["#ff0000", "#00ff00", "#0000ff", "#ffffff"], "opacity": 0.5}})",
            R"(    mesh 1 patches alpha 0.5 clip "M 0 10 L 0 0 L 10 0 L 10 10 Z"
)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The node's own save, transform and restore are the same in each case and are added here,
        // so the expected lines hold just the content, indented by four spaces.
        EXPECT_EQ(dump(pages::child(c.node)),
            in_root("  save\n    transform [1 0 0 1 0 0]\n" + std::string(c.lines) + "  restore\n"));
    }
}

TEST(NodeDrawing, ReturnsTheFirstErrorItMeets)
{
    // The page is laid out from an acceptable node; the node drawn carries what drawing refuses.
    struct Case {
        std::string_view name;
        std::string_view key;
        std::string_view value;
        std::string_view error;
    };
    // Some cases put an acceptable entry before the bad one: a blur before the inner shadow, a
    // plain colour before the gradient. The error must therefore also come through once drawing
    // has got past the start of a list.
    static constexpr Case cases[] = {
        { "a drop shadow's colour", "effect", R"({"type": "shadow", "color": "#12"})", "Invalid hex color #12" },
        { "an inner shadow's colour", "effect", R"([{"type": "blur"}, {"type": "shadow", "shadowType": "inner",
            "color": "nope"}])",
            "Unsupported color \"nope\". Use a hex color such as #0E2A33, rgb(), rgba(), white, black, or "
            "transparent" },
        { "a fill", "fill", R"(["#ff0000", {"type": "gradient"}])", "Gradient stops missing" },
        { "the shape", "cornerRadius", "[1, 2]", "Corner radii need four nonnegative numbers" },
        { "the stroke", "strokeWidth", "-1", "Invalid stroke width" },
    };
    auto const page
        = page_of(pages::child(R"j({"id": "a", "type": "rectangle", "width": 10, "height": 10, "fill": "#ffffff",
            "stroke": "#000000"})j"));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy of the root. With a shared one, the bad effect of the
        // first cases would stay in the node and could be reported in place of the later errors.
        auto root = page.root;
        auto& node = root.children[0];
        auto value = json::read_relaxed(c.value);
        ASSERT_TRUE(value.is_ok());
        node.data = node.data.with(c.key, value.release_value());
        EXPECT_THAT(draw(page, root), FailsWith(std::string(c.error)));
    }
}

TEST(NodeDrawing, LeavesTheCanvasAtTheLevelItFoundIt)
{
    auto const page = page_of(pages::child(R"j({"id": "a", "type": "frame", "width": 50, "height": 50,
        "opacity": 0.5, "clip": true, "effect": [{"type": "blur", "radius": 2}, {"type": "background_blur"},
        {"type": "shadow"}], "children": [{"id": "t", "type": "text", "content": "Hi", "opacity": 0.5},
        {"id": "i", "type": "icon", "icon": "minus", "width": 10, "height": 10, "fill": "#000000"}]})j"));
    // The canvas starts two levels deep, which tells a drawing that returns to where it began from
    // one that closes everything down to zero. The tree combines opacity, clip, both kinds of
    // blur, a shadow, a text and an icon, so that many different levels are opened and closed on
    // the way.
    render::Canvas canvas;
    canvas.save();
    canvas.begin_layer(0.5f, 0);
    ASSERT_THAT(renderer().draw_node(page.root, page, canvas), IsOk());
    EXPECT_EQ(canvas.depth(), 2u);
}

TEST(NodeDrawing, PlacesATextParagraphByItsGrowthAndAlignments)
{
    // A freely growing text is as wide as its text, rounded up to whole points, and laid out a
    // point wider; the others at their box's width.
    enum class Width : uint8_t { PointWider, Box };
    struct Case {
        std::string_view name;
        std::string_view node;
        Width width;
        // The paint offset: x, and y as this share of the box's height less the paragraph's.
        float x;
        float height_share;
    };
    // A freely growing paragraph is one point wider than its box, so right alignment needs a shift
    // of -1 to bring its right edge back to the box's, and centring half of that. Letter spacing
    // shifts by half the spacing: 3 gives -1.5. A paragraph at its box's width is not moved
    // sideways, whatever its alignment, because the alignment already happened inside that width.
    static constexpr Case cases[] = {
        { "growing freely, right-aligned", R"({"type": "text", "content": "Hi there", "textAlign": "right"})",
            Width::PointWider, -1, 0 },
        { "growing freely, centred", R"({"type": "text", "content": "Hi", "width": 100, "textAlign": "center"})",
            Width::PointWider, -0.5f, 0 },
        { "growing freely, spaced letters", R"({"type": "text", "content": "Hi", "letterSpacing": 3})",
            Width::PointWider, -1.5f, 0 },
        { "a fixed width, wrapped", R"({"type": "text", "content": "one two three four five six seven", "width": 60,
            "textGrowth": "fixed-width", "textAlign": "right"})",
            Width::Box, 0, 0 },
        { "at the bottom", R"({"type": "text", "content": "Hi", "width": 60, "height": 80,
            "textGrowth": "fixed-width-height", "textAlignVertical": "bottom"})",
            Width::Box, 0, 1 },
        { "in the middle", R"({"type": "text", "content": "Hi", "width": 60, "height": 80,
            "textGrowth": "fixed-width-height", "textAlignVertical": "middle", "textAlign": "justify"})",
            Width::Box, 0, 0.5f },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = std::string(c.node);
        // Puts the id right after the opening brace, so that the box can be found under "t" below.
        node.insert(1, R"("id": "t", )");
        auto const page = page_of(pages::child(node));
        auto const& text = page.root.children[0];
        auto const& box = page.tree.box(page.nodes.at("t"));
        // The paragraph must be laid out at the width drawing uses. Another width would move
        // aligned glyphs or break lines elsewhere, and the positions could not be compared.
        float const width = c.width == Width::PointWider ? box.width + 1 : box.width;
        auto const paragraph
            = renderer().paragraph_with_height(text, render::HeightKnown::Yes, nullptr, width, box.height);
        ASSERT_THAT(paragraph, IsOk());
        // The free height above the text: in a box of 80, a paragraph of 20 would move down by 60
        // at the bottom and by 30 in the middle.
        float const y = (box.height - paragraph->height) * c.height_share;

        auto const list = draw(page, page.root);
        ASSERT_THAT(list, IsOk());
        auto const glyphs = commands_of<render::GlyphsCommand>(*list);
        // One command is expected for each glyph run, in the same order. The sizes are asserted,
        // not just expected, because the loop indexes both lists with the same number.
        ASSERT_EQ(glyphs.size(), paragraph->glyph_runs.size());
        for (size_t r = 0; r < glyphs.size(); ++r) {
            auto const& run = paragraph->glyph_runs[r];
            ASSERT_EQ(glyphs[r].glyphs, run.glyphs);
            for (size_t i = 0; i < run.glyphs.size(); ++i)
                EXPECT_EQ(glyphs[r].positions[i], (render::Point { run.x[i] + c.x, run.y[i] + y })) << "glyph " << i;
        }
    }
}

TEST(NodeDrawing, RecordsGlyphRunsWithTheirTextClustersAndFill)
{
    // "é" takes two bytes; the bold run starts a run of its own, its clusters counted from its start.
    auto const list = drawn(pages::child(R"j({"id": "t", "type": "text", "content": "né bold", "fill": "#336699",
        "underline": true, "strikethrough": true,
        "metadata": {"tessary": {"inlineStyles": [{"start": 3, "end": 7, "style": {"fontWeight": "bold"}}]}}})j"));
    // The style's range counts "é" as one, so 3 to 7 covers "bold", while clusters count bytes: in
    // "né " the letters start at 0 and 1 and the space at 3. The face name shows the other effect
    // of the style, weight 700.
    auto const glyphs = commands_of<render::GlyphsCommand>(list);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].text, "né ");
    EXPECT_EQ(glyphs[0].clusters, (std::vector<uint32_t> { 0, 1, 3 }));
    EXPECT_EQ(glyphs[1].text, "bold");
    EXPECT_EQ(glyphs[1].clusters, (std::vector<uint32_t> { 0, 1, 2, 3 }));
    EXPECT_EQ(glyphs[1].face_name, "Tessary-Sora|700|false");
    render::Paint const colour { render::BlendMode::Normal, render::ColorF::from({ 0xFF336699 }), 1 };
    EXPECT_EQ(glyphs[0].paint, colour);
    // An underline and a line through each run, thin bars in the text's colour.
    auto const bars = commands_of<render::FillCommand>(list);
    // Two runs with two lines each. Their thickness depends on the font, so it is checked against
    // a range and not an exact number.
    ASSERT_EQ(bars.size(), 4u);
    for (auto const& bar : bars) {
        EXPECT_EQ(bar.paint, colour);
        auto const bounds = bar.path.bounds();
        EXPECT_GT(bounds.height(), 0);
        EXPECT_LT(bounds.height(), 3);
    }
}

TEST(NodeDrawing, PaintsTextInItsGradientOrNotAtAll)
{
    // A gradient covers the paragraph's box where it is painted: a point wider than the text's box
    // and a point to the left of it for a right-aligned text.
    auto const page = page_of(pages::child(R"j({"id": "t", "type": "text", "content": "Hi", "textAlign": "right",
        "fill": {"type": "gradient", "gradientType": "linear", "rotation": 90,
        "colors": [{"color": "#000000", "position": 0}, {"color": "#ffffff", "position": 1}]}})j"));
    auto const& box = page.tree.box(page.nodes.at("t"));
    auto const gradient = draw(page, page.root);
    ASSERT_THAT(gradient, IsOk());
    auto const glyphs = commands_of<render::GlyphsCommand>(*gradient);
    ASSERT_EQ(glyphs.size(), 1u);
    auto const* paint = std::get_if<render::Gradient>(&glyphs[0].paint.source);
    ASSERT_NE(paint, nullptr);
    // Taking the smaller and the larger end leaves open which way the gradient runs; what matters
    // is the stretch it covers. With a box 14 wide, the paragraph is 15 wide and painted from -1
    // to 14.
    EXPECT_FLOAT_EQ(std::min(paint->start.x, paint->end.x), -1);
    EXPECT_FLOAT_EQ(std::max(paint->start.x, paint->end.x), box.width);

    // Four ways to have nothing to paint with: an empty list, null, a fully transparent colour and
    // a disabled fill. Each string is pasted in as JSON, so the colour carries its own quotes. The
    // text is underlined to show that its lines disappear with the glyphs and leave an empty
    // level.
    for (auto const* fill : { "[]", "null", R"("transparent")", R"({"type": "color", "color": "#ff0000",
        "enabled": false})" }) {
        SCOPED_TRACE(fill);
        auto const list = drawn(pages::child(R"j({"id": "t", "type": "text", "content": "Hi", "underline": true,
            "fill": )j"
            + std::string(fill) + "}"));
        EXPECT_EQ(list.dump(), in_root("  save\n    transform [1 0 0 1 0 0]\n  restore\n"));
    }
}

// The text has no underline or strikethrough, which would be recorded as fills too, so a count of
// zero means that the nested rectangle was not drawn.
TEST(NodeDrawing, DrawsNoChildrenOfAText)
{
    // A text is a leaf of the layout: what it holds has no box.
    EXPECT_EQ(commands_of<render::FillCommand>(drawn(pages::child(R"j({"id": "t", "type": "text", "content": "Hi",
        "children": [{"id": "r", "type": "rectangle", "width": 5, "height": 5, "fill": "#000000"}]})j")))
                  .size(),
        0u);
}

TEST(NodeDrawing, LinksTheTextOfHttpAndMailtoLinks)
{
    // A range of the content in UTF-16 units, end excluded, with the address its link commands
    // should carry.
    struct Link {
        size_t start;
        size_t end;
        std::string_view url;
    };
    struct Case {
        std::string_view name;
        // Both addresses are pasted in as JSON values, so a text carries its own quotes and 5
        // stays a number. An empty string here leaves the key out of the node or the style
        // altogether.
        std::string_view node_href;
        std::string_view run_href;
        std::vector<Link> links;
    };
    // "Hello" is its own run [0, 5); " world" [5, 11) takes the node's link.
    std::vector<Case> const cases = {
        { "a run's https link", "", R"("https://example.com/a?b#c")", { { 0, 5, "https://example.com/a?b#c" } } },
        { "a run's link as its normalised text", "", R"("https://Example.COM:443/a")",
            { { 0, 5, "https://example.com/a" } } },
        { "a mailto link", "", R"("mailto:someone@example.com")", { { 0, 5, "mailto:someone@example.com" } } },
        { "an http link of the node for the run without one", R"("http://example.com/n")", R"("https://example.com/r")",
            { { 0, 5, "https://example.com/r" }, { 5, 11, "http://example.com/n" } } },
        { "the node's link over every run", R"("https://example.com/n")", "",
            { { 0, 5, "https://example.com/n" }, { 5, 11, "https://example.com/n" } } },
        { "a relative reference", R"("/about")", R"("#top")", {} },
        { "another scheme", R"("ftp://example.com")", R"("tel:+123")", {} },
        { "a run's link that is not text, and no node link", "", "5", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string node = R"({"id": "t", "type": "text", "content": "Hello world", "letterSpacing": 2)";
        if (!c.node_href.empty())
            node += R"(, "href": )" + std::string(c.node_href);
        // The weight is set in each case, so "Hello" stays a separate run even when it has no link
        // of its own. That is why a link on the whole node is expected twice, once for each run.
        std::string style = R"("fontWeight": "bold")";
        if (!c.run_href.empty())
            style += R"(, "href": )" + std::string(c.run_href);
        node += R"(, "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 5, "style": {)" + style + "}}]}}}";
        auto const page = page_of(pages::child(node));
        auto const& text = page.root.children[0];
        auto const& box = page.tree.box(page.nodes.at("t"));
        auto const paragraph = renderer().paragraph_with_height(
            text, render::HeightKnown::Yes, nullptr, std::ceil(box.width + 1), box.height);
        ASSERT_THAT(paragraph, IsOk());

        // One link command is expected for each rectangle the paragraph reports for a range, so a
        // range that falls into several rectangles gives several links with the same address. The
        // rectangles come as edges and are turned into a corner with a width and a height.
        std::vector<render::LinkCommand> expected;
        for (auto const& link : c.links) {
            for (auto const& rect : paragraph->rects_for_utf16_range(link.start, link.end))
                // Moved with the paint: half the letter spacing to the left.
                expected.push_back({ { rect.left - 1, rect.top, rect.right - rect.left, rect.bottom - rect.top },
                    std::string(link.url) });
        }
        auto const list = draw(page, page.root);
        ASSERT_THAT(list, IsOk());
        EXPECT_EQ(commands_of<render::LinkCommand>(*list), expected);
        // Catches a comparison that proves nothing: if the paragraph reported no rectangles for a
        // range, both lists could be empty and still be equal.
        EXPECT_EQ(expected.empty(), c.links.empty());
    }
}

TEST(NodeDrawing, RefusesATextLinkThatDoesNotParse)
{
    // An http or https address that cannot be parsed stops the drawing, unlike a relative
    // reference or another scheme, which just gives no link. The three fail in different places:
    // no host, a space in the host, and a port above 65535.
    for (auto const* href : { "http://", "https://exa mple.com", "http://example.com:99999" }) {
        SCOPED_TRACE(href);
        auto const page = page_of(pages::child(
            R"j({"id": "t", "type": "text", "content": "Hi", "href": ")j" + std::string(href) + R"j("})j"));
        auto const error = draw(page, page.root);
        ASSERT_TRUE(error.is_error());
        EXPECT_EQ(error.error().message(), "Invalid text link");
        // The drawing's own message and the cause beneath it. The check after the loop shows both
        // joined by a colon.
        EXPECT_EQ(error.error().chain().size(), 2u);
    }
    auto const page = page_of(pages::child(R"j({"id": "t", "type": "text", "content": "Hi", "href": "http://"})j"));
    EXPECT_THAT(draw(page, page.root), FailsWith("Invalid text link: empty host"));
}

TEST(NodeDrawing, DrawsEveryRootTheRepositoryCarries)
{
    namespace stdfs = std::filesystem;
    stdfs::path const source = LUMORA_SOURCE_DIR;
    std::vector<stdfs::path> files;
    for (auto const* folder : { "samples", "tests" }) {
        for (auto const& entry : stdfs::recursive_directory_iterator(source / folder)) {
            if (entry.is_regular_file() && document::is_document_path(entry.path()))
                files.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order; sorting makes the roots run, and any failures
    // appear, in the same order on each machine.
    std::sort(files.begin(), files.end());
    // Without this the test would pass having drawn nothing if the folders held no documents.
    ASSERT_FALSE(files.empty());
    for (auto const& path : files) {
        auto bytes = document::read_source(path);
        ASSERT_THAT(bytes, IsOk());
        auto const document = Document::from_bytes(path, bytes.release_value());
        // Files that do not parse are passed over, as are roots that do not lay out. The claim is
        // that whatever lays out also draws without an error; the commands are not compared with
        // anything.
        if (document.is_error())
            continue;
        for (auto const& root : document->value()["children"].as_array()) {
            auto const id = root["id"].as_string();
            SCOPED_TRACE(path.lexically_relative(source).string() + " " + std::string(id));
            // The roots that do not lay out are the layout tests' business.
            auto const page = renderer().layout(*document, id);
            if (page.is_error())
                continue;
            EXPECT_THAT(draw(*page, page->root), IsOk());
        }
    }
}

// Gives each test a grey 100 × 100 image on disk and a way to lay out a root that uses it. The
// images a page holds are settled when it is laid out, so a fill has to be in the document by then
// to have its image ready for drawing.
class ImageFills : public test_files::ImageWorkspace {
protected:
    void SetUp() override
    {
        ImageWorkspace::SetUp();
        image("img/square.png", test_images::grey_png(100, 100));
    }

    // The root "root", 200 × 100, with these fills, in a document beside the images.
    render::Page page(std::string const& fill)
    {
        auto text = R"({"version": "2.8", "children": [{"id": "root", "type": "frame", "width": 200, "height": 100,
            "cornerRadius": 4, "fill": )"
            + fill + "}]}";
        // The file is written before the text is moved into the document; the other way round, the
        // string would already have been given away. A second call in one test overwrites the same
        // file.
        test_files::write_file(m_folder / "deck.lumo", text);
        auto document = Document::from_bytes(m_folder / "deck.lumo", std::move(text));
        VERIFY(document.is_ok());
        return page_of(*document);
    }
};

TEST_F(ImageFills, PlacesAnImageByItsFitInsideTheShape)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string_view line;
    };
    // The box is 200 × 100. Contain takes the smaller scale, 1, and centres the image at x = (200
    // - 100) / 2 = 50. Cover takes the larger, 2, and centres at y = (100 - 200) / 2 = -50. The
    // crop maps a position u in the image to 2u - 1, so the visible part runs from 0.5 to 1, or 50
    // to 100 in pixels; the fit then works on those 50 × 50 pixels.
    static constexpr Case cases[] = {
        { "contain", R"("mode": "contain")", "image 100x100 from 0 0 100 100 to 50 0 100 100 alpha 1" },
        { "cover", R"("mode": "cover", "opacity": 0.5)", "image 100x100 from 0 0 100 100 to 0 -50 200 200 alpha 0.5" },
        { "stretch", R"("mode": "stretch")", "image 100x100 from 0 0 100 100 to 0 0 200 100 alpha 1" },
        { "contain, cropped to the bottom-right quarter", R"("mode": "contain", "transform": [2, 0, 0, 2, -1, -1])",
            "image 100x100 from 50 50 50 50 to 50 0 100 100 alpha 1" },
    };
    // The root's box with corners of radius 4. It clips the image in a level of its own, so the
    // clip ends with the image and does not affect what is drawn next.
    std::string const shape
        = R"("M 0 96 L 0 4 C 0 1.790861 1.790861 0 4 0 L 196 0 C 198.20914 0 200 1.790861 200 4 L 200 96 C 200 98.20914 198.20914 100 196 100 L 4 100 C 1.790861 100 0 98.20914 0 96 Z")";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const drawn_page = page(R"({"type": "image", "url": "img/square.png", )" + std::string(c.keys) + "}");
        auto const list = draw(drawn_page, drawn_page.root);
        ASSERT_THAT(list, IsOk());
        EXPECT_EQ(list->dump(),
            "save\n  transform [1 0 0 1 0 0]\n  save\n    clip " + shape + "\n    " + std::string(c.line)
                + "\n  restore\nrestore\n");
    }
}

TEST_F(ImageFills, DrawsAFillListInOrder)
{
    auto const drawn_page = page(R"([{"type": "gradient", "gradientType": "radial", "colors": [
        {"color": "#000000", "position": 0}, {"color": "#ffffff", "position": 1}]},
        {"type": "image", "url": "img/square.png", "mode": "stretch"}])");
    auto const list = draw(drawn_page, drawn_page.root);
    ASSERT_THAT(list, IsOk());
    // The root's save and transform, the gradient's fill, then save, clip, image and restore for
    // the image, and the root's restore. The image comes after the gradient and so lies on top of
    // it.
    ASSERT_EQ(list->commands.size(), 8u);
    EXPECT_TRUE(std::holds_alternative<render::FillCommand>(list->commands[2]));
    EXPECT_TRUE(std::holds_alternative<render::ClipCommand>(list->commands[4]));
    EXPECT_TRUE(std::holds_alternative<render::ImageCommand>(list->commands[5]));
}

TEST_F(ImageFills, RefusesAnImageThePageDoesNotHold)
{
    // The page is laid out with a good fill and holds just that image. The bad fills go straight
    // to draw_fill, so their errors come from drawing and not from the layout.
    auto const drawn_page = page(R"({"type": "image", "url": "img/square.png"})");
    struct Case {
        std::string_view name;
        std::string_view fill;
        std::string_view error;
    };
    // The crop and fit cases name the image the page does hold; otherwise the missing image could
    // be reported before the key they are about.
    static constexpr Case cases[] = {
        { "no url", R"({"type": "image"})", "Image URL missing" },
        { "a url that is not text", R"({"type": "image", "url": 7})", "Image URL missing" },
        { "an image not collected", R"({"type": "image", "url": "img/other.png"})", "Image was not prepared" },
        { "a bad crop", R"({"type": "image", "url": "img/square.png", "transform": [1, 0]})",
            "Image crop needs six numbers" },
        { "a bad fit", R"({"type": "image", "url": "img/square.png", "mode": "tile"})",
            "Unsupported image fit mode tile" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const fill = json::read_relaxed(c.fill);
        ASSERT_TRUE(fill.is_ok());
        render::Canvas canvas;
        EXPECT_THAT(render::draw_fill(*fill, drawn_page.root, drawn_page, canvas, { 200, 100 }),
            FailsWith(std::string(c.error)));
    }
}

TEST(EditableProperties, ReadsANodeAsDrawingDoes)
{
    // Sizes are written as a keyword with a fallback number in brackets, on two roots and on a
    // child, since the two are read differently.
    auto const document = pages::compat(R"j([{"id": "root", "type": "frame", "width": "fill_container(300)",
        "children": [{"id": "a", "type": "frame", "width": "fill_container(20)", "children": [
            {"id": "b", "type": "icon_font", "iconFontFamily": "lucide", "iconFontName": "minus"}]}]},
        {"id": "other", "type": "frame", "width": "fit_content(40)"}])j");
    struct Case {
        std::string_view name;
        std::string_view path;
        std::string_view properties;
    };
    // A root has no parent to fill, so its size becomes the fallback: fill_container(300) gives
    // 300, and fit_content(40) gives 40. A child keeps the keyword and loses the number. The
    // children are not among the properties. For the older icon form, the type, icon and library
    // are filled in and the two old keys stay beside them.
    static constexpr Case cases[] = {
        { "a root takes its size fallback", "root", R"({"id": "root", "type": "frame", "width": 300.0})" },
        { "another root", "other", R"({"id": "other", "type": "frame", "width": 40.0})" },
        { "a child keeps the keyword", "a", R"({"id": "a", "type": "frame", "width": "fill_container"})" },
        { "older forms rewritten", "b", R"({"icon": "minus", "iconFontFamily": "lucide", "iconFontName": "minus",
            "id": "b", "library": "lucide", "type": "icon"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const properties = render::editable_properties(document, c.path);
        ASSERT_THAT(properties, IsOk());
        EXPECT_EQ(*properties, json::read_relaxed(c.properties).value());
    }
    EXPECT_THAT(render::editable_properties(document, "missing"), FailsWith("Node not found"));
}

}
