/*
 * Puts small documents through the renderer's check and compares the result with the one error
 * expected. The table tests hold a child node as JSON in each row; check_cases sets it in a frame
 * "root" and checks that root, an empty error standing for a pass. A check reports the first rule
 * that fails, so a row that breaks two rules shows which of them comes first. The other tests call
 * a rule on a node made by hand, compare native with compatibility documents, or look at the
 * expanded root that checked_root returns.
 */
#include "render/page/outline_checks.h"
#include "render/page/pages.h"
#include "render/page/validation.h"
#include "render/renderer.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>

namespace {

// One row of a table: a node and what the check of its root must say.
struct Case {
    std::string_view name;
    // The one child "c" of a 400 × 300 frame "root".
    std::string_view child;
    // Empty when the root passes.
    std::string_view error;
};

// Runs the rows one by one with EXPECT, so a failed row does not keep the later ones from running.
// The text of a row must be a document that parses: pages::child throws otherwise, which ends the
// whole test instead of failing that row.
void check_cases(std::span<Case const> cases)
{
    for (auto const& c : cases) {
        // Adds the row's name to a failure, since the line reported is the same for every row.
        SCOPED_TRACE(c.name);
        auto const document = pages::child(c.child);
        if (c.error.empty())
            EXPECT_THAT(pages::renderer().check(document, "root"), IsOk());
        else
            EXPECT_THAT(pages::renderer().check(document, "root"), FailsWith(std::string(c.error)));
    }
}

// The walk goes from a node to its children in document order and stops at the first failure. In
// the last two rows, "d" is reported for its opacity before "e" for its type, and "c" for its
// layout before "d" is looked at. A disabled node ends the walk on its branch, so even an
// unsupported type below it passes.
TEST(Validation, AppliesTheNodeRulesInOrder)
{
    // Values of the wrong kind are not treated alike. A flip is refused when it is true, a nonzero
    // number or a filled array, but false and an empty array pass. An opacity given as text and a
    // layout given as a number are ignored, whereas a width of "auto" or a height of true is an
    // error. Limits are inclusive: a size may be 0 or 32768 and an opacity 0 or 1.
    // "fill_container(300)" passes because it is rewritten to a plain size before the size rule
    // reads it.
    static constexpr Case cases[] = {
        { "an image node", R"j({"id": "c", "type": "image"})j", "Unsupported visible node type image at c" },
        { "types are case-sensitive", R"j({"id": "c", "type": "Frame"})j", "Unsupported visible node type Frame at c" },
        { "every visible type",
            R"j({"id": "c", "type": "group", "children": [{"id": "f", "type": "frame"}, {"id": "r", "type": "rectangle"},
               {"id": "e", "type": "ellipse"}, {"id": "p", "type": "polygon"}, {"id": "l", "type": "line"},
               {"id": "g", "type": "path"}, {"id": "t", "type": "text", "content": "Hi"},
               {"id": "i", "type": "icon", "icon": "wrench"}]})j",
            "" },
        { "flipX true", R"j({"id": "c", "type": "frame", "flipX": true})j", "Unsupported property flipX at c" },
        { "flipY of a number", R"j({"id": "c", "type": "frame", "flipY": 1})j", "Unsupported property flipY at c" },
        { "flipX false, flipY [] and null", R"j({"id": "c", "type": "frame", "flipX": false, "flipY": []})j", "" },
        { "flipX [1]", R"j({"id": "c", "type": "frame", "flipX": [1]})j", "Unsupported property flipX at c" },
        { "opacity 1.5", R"j({"id": "c", "type": "frame", "opacity": 1.5})j", "Invalid opacity at c" },
        { "opacity below 0", R"j({"id": "c", "type": "frame", "opacity": -0.01})j", "Invalid opacity at c" },
        { "opacity 0 and 1 and text", R"j({"id": "c", "type": "frame", "opacity": "0.5",
            "children": [{"id": "a", "type": "frame", "opacity": 0}, {"id": "b", "type": "frame", "opacity": 1}]})j",
            "" },
        { "layout grid", R"j({"id": "c", "type": "frame", "layout": "grid"})j", "Unsupported layout at c" },
        { "a layout that is not a string is horizontal", R"j({"id": "c", "type": "frame", "layout": 2})j", "" },
        { "alignItems stretch", R"j({"id": "c", "type": "frame", "alignItems": "stretch"})j",
            "Unsupported cross-axis alignment at c" },
        { "justifyContent space_evenly", R"j({"id": "c", "type": "frame", "justifyContent": "space_evenly"})j",
            "Unsupported main-axis alignment at c" },
        { "every alignment", R"j({"id": "c", "type": "frame", "alignItems": "end", "justifyContent": "space_around"})j",
            "" },
        { "width 40000", R"j({"id": "c", "type": "frame", "width": 40000})j", "Unsupported or invalid width at c" },
        { "width -1", R"j({"id": "c", "type": "frame", "width": -1})j", "Unsupported or invalid width at c" },
        { "width auto", R"j({"id": "c", "type": "frame", "width": "auto"})j", "Unsupported or invalid width at c" },
        { "height true", R"j({"id": "c", "type": "frame", "height": true})j", "Unsupported or invalid height at c" },
        { "sizes at their limits and keywords",
            R"j({"id": "c", "type": "frame", "width": 32768, "height": 0,
               "children": [{"id": "a", "type": "frame", "width": "fill_container", "height": "fit_content"},
                            {"id": "b", "type": "frame", "width": null}]})j",
            "" },
        { "a legacy fallback size is normalised first",
            R"j({"id": "c", "type": "frame", "width": "fill_container(300)"})j", "" },
        { "a fill that is a number", R"j({"id": "c", "type": "frame", "fill": 5})j",
            "Invalid fill at c: Invalid fill" },
        { "a fill of a bad colour", R"j({"id": "c", "type": "frame", "fill": ["#12"]})j",
            "Invalid fill at c: Invalid hex color #12" },
        { "a disabled node is not checked", R"j({"id": "c", "type": "image", "enabled": false})j", "" },
        { "a disabled node takes its subtree",
            R"j({"id": "c", "type": "frame", "enabled": false, "children": [{"id": "d", "type": "image"}]})j", "" },
        { "children are checked in order",
            R"j({"id": "c", "type": "frame", "children": [{"id": "d", "type": "frame", "opacity": 2}, {"id": "e", "type": "x"}]})j",
            "Invalid opacity at d" },
        { "a node's own rules come before its children's",
            R"j({"id": "c", "type": "frame", "layout": "grid", "children": [{"id": "d", "type": "x"}]})j",
            "Unsupported layout at c" },
    };
    check_cases(cases);
}

// The document parse gives every stored node a string type; the rule still stands for any node.
TEST(Validation, RefusesANodeWithoutAType)
{
    // Built by hand to reach the rule without a parse. The path differs from the "id" to show that
    // the message names the node by its path.
    Node const node { "slide/c", json::Value::object({ { "id", json::Value("c") } }), {} };
    EXPECT_THAT(render::check_properties(node), FailsWith("Unsupported visible node type  at slide/c"));
    // A type that is not a string counts as none, so the message leaves its place blank here too,
    // with two spaces in a row.
    Node const numbered { "c", json::Value::object({ { "type", json::Value(3) } }), {} };
    EXPECT_THAT(render::check_properties(numbered), FailsWith("Unsupported visible node type  at c"));
}

// These messages do not say which node failed, unlike those of the node rules.
TEST(Validation, ChecksEffects)
{
    // A single effect object is read as a list of one, and a disabled effect is skipped before its
    // type is looked at. The limits are inclusive: a shadow's blur may be 1000 and a blur's radius
    // 2000. Missing keys and keys of the wrong kind pass, such as a blur of "9" or a colour of 4.
    // In the last row the first blur has no radius and passes, so the error comes from the −1 of
    // the second.
    static constexpr Case cases[] = {
        { "drop_shadow", R"j({"id": "c", "type": "frame", "effect": [{"type": "drop_shadow"}]})j",
            "Unsupported effect type" },
        { "a disabled drop_shadow",
            R"j({"id": "c", "type": "frame", "effect": [{"type": "drop_shadow", "enabled": false}]})j", "" },
        { "one effect that is not in an array", R"j({"id": "c", "type": "frame", "effect": {"type": "glow"}})j",
            "Unsupported effect type" },
        { "an effect that is not an object", R"j({"id": "c", "type": "frame", "effect": "shadow"})j",
            "Unsupported effect type" },
        { "no effect", R"j({"id": "c", "type": "frame", "effect": null})j", "" },
        { "shadow blur 1000", R"j({"id": "c", "type": "frame", "effect": {"type": "shadow", "blur": 1000}})j", "" },
        { "shadow blur 1001", R"j({"id": "c", "type": "frame", "effect": {"type": "shadow", "blur": 1001}})j",
            "Invalid shadow blur" },
        { "shadow blur below 0", R"j({"id": "c", "type": "frame", "effect": {"type": "shadow", "blur": -1}})j",
            "Invalid shadow blur" },
        { "a shadow blend mode",
            R"j({"id": "c", "type": "frame", "effect": {"type": "shadow", "blendMode": "Multiply"}})j",
            "Unsupported shadow blend mode" },
        { "a shadow colour", R"j({"id": "c", "type": "frame", "effect": {"type": "shadow", "color": "rgb(1,2)"}})j",
            "Invalid RGB color" },
        { "a shadow whose keys are not their kinds",
            R"j({"id": "c", "type": "frame", "effect": {"type": "shadow", "blur": "9", "color": 4, "blendMode": 1}})j",
            "" },
        { "blur radius 2000", R"j({"id": "c", "type": "frame", "effect": [{"type": "blur", "radius": 2000}]})j", "" },
        { "blur radius 2000.5", R"j({"id": "c", "type": "frame", "effect": [{"type": "blur", "radius": 2000.5}]})j",
            "Blur radius must be 0–2,000" },
        { "background blur radius below 0",
            R"j({"id": "c", "type": "frame", "effect": [{"type": "blur"}, {"type": "background_blur", "radius": -1}]})j",
            "Blur radius must be 0–2,000" },
    };
    check_cases(cases);
}

// Text is checked by laying out a trial paragraph, so faults that only show there, such as a bad
// alignment, two fills or a character without a glyph, already fail the check and not just the
// render.
TEST(Validation, ChecksIconsAndText)
{
    // Legacy types are rewritten before the rules run: "icon_font" becomes an icon and "prompt" a
    // frame, neither of which would otherwise be a visible type. The icon library is matched by
    // case, so "Lucide" is refused, while a library that is not a string falls back to the
    // default. The surrogate pair is a JSON escape that the raw string leaves for the parser to
    // decode. A fallback size has the same limits as a plain one, so 40000 fails against 32768.
    static constexpr Case cases[] = {
        { "icon library Lucide", R"j({"id": "c", "type": "icon", "library": "Lucide", "icon": "wrench"})j",
            "Unsupported icon library at c" },
        { "an icon library that is not a string is Lucide",
            R"j({"id": "c", "type": "icon", "library": 1, "icon": "wrench"})j", "" },
        { "an empty icon name", R"j({"id": "c", "type": "icon", "icon": ""})j",
            "Icon at c has no `icon` name. Set `icon` to a Lucide icon name such as \"wrench\"; `name` is only the "
            "layer name" },
        { "no icon name", R"j({"id": "c", "type": "icon", "name": "wrench"})j",
            "Icon at c has no `icon` name. Set `icon` to a Lucide icon name such as \"wrench\"; `name` is only the "
            "layer name" },
        { "an icon font of Lucide becomes an icon",
            R"j({"id": "c", "type": "icon_font", "iconFontFamily": "Lucide", "iconFontName": "wrench"})j", "" },
        { "an icon font of another family", R"j({"id": "c", "type": "icon_font", "iconFontFamily": "Material"})j",
            "Unsupported icon font family at c" },
        { "a prompt becomes a frame", R"j({"id": "c", "type": "prompt"})j", "" },
        { "rich content", R"j({"id": "c", "type": "text", "content": [{"text": "Hi"}]})j",
            "Rich text is not implemented" },
        { "content null", R"j({"id": "c", "type": "text", "content": null})j", "" },
        { "textGrowth fixed-height", R"j({"id": "c", "type": "text", "content": "Hi", "textGrowth": "fixed-height"})j",
            "Unsupported text growth" },
        { "textGrowth of a number is auto", R"j({"id": "c", "type": "text", "content": "Hi", "textGrowth": 3})j", "" },
        { "fontSize 0", R"j({"id": "c", "type": "text", "content": "Hi", "fontSize": 0})j",
            "fontSize must be positive" },
        { "fontSize of text is 14", R"j({"id": "c", "type": "text", "content": "Hi", "fontSize": "0"})j", "" },
        { "the trial paragraph's alignment", R"j({"id": "c", "type": "text", "content": "Hi", "textAlign": "start"})j",
            "Unsupported text alignment" },
        { "the trial paragraph's fills",
            R"j({"id": "c", "type": "text", "content": "Hi", "fill": ["#ff0000", "#00ff00"]})j",
            "Multiple text fills are not supported: c" },
        { "a character no face has", R"j({"id": "c", "type": "text", "content": "hand \ud836\udc00"})j",
            "Missing glyphs in c" },
        { "text rules come after the node rules", R"j({"id": "c", "type": "text", "content": [1], "opacity": 3})j",
            "Invalid opacity at c" },
        { "legacy fallbacks", R"j({"id": "c", "type": "frame", "width": "fit_content(abc)"})j",
            "Invalid legacy dimension fallback: invalid float literal" },
        { "a legacy fallback above the page", R"j({"id": "c", "type": "frame", "height": "fit_content(40000)"})j",
            "Invalid legacy dimension fallback" },
        { "a legacy fallback below 0", R"j({"id": "c", "type": "frame", "height": "fit_content(-1)"})j",
            "Invalid legacy dimension fallback" },
    };
    check_cases(cases);
}

// Strokes, outlines and icon outlines come from the shapes of render/shapes/.
TEST(Validation, ChecksStrokesOutlinesAndIconOutlines)
{
    // The width and alignment of a stroke are checked even when the node has no "stroke" to paint,
    // as in the second and third rows. The stroke is read before the outline: a two-sided polygon
    // with a width of −1 reports the width. In the last row a per-side width may name just one
    // side, and a sweep of −360 is a full turn backwards that still reads.
    static constexpr Case cases[] = {
        { "a stroke 10000 wide", R"j({"id": "c", "type": "frame", "stroke": "#000000", "strokeWidth": 10000})j",
            "Invalid stroke width" },
        { "a per-side width with another key",
            R"j({"id": "c", "type": "frame", "strokeWidth": {"top": 1, "middle": 2}})j",
            "Invalid per-side stroke width" },
        { "a stroke alignment", R"j({"id": "c", "type": "frame", "strokeAlignment": "Inner"})j",
            "Invalid stroke alignment" },
        { "a stroke fill", R"j({"id": "c", "type": "frame", "stroke": "#12345"})j", "Invalid hex color #12345" },
        { "a polygon of two sides", R"j({"id": "c", "type": "polygon", "polygonCount": 2})j",
            "Polygon needs 3–1,000 sides" },
        { "an ellipse's inner radius", R"j({"id": "c", "type": "ellipse", "innerRadius": 1.5})j",
            "Invalid ellipse arc or inner radius" },
        { "path data", R"j({"id": "c", "type": "path", "geometry": "M 0 0 Q"})j", "Invalid SVG path geometry" },
        { "corner radii", R"j({"id": "c", "type": "rectangle", "cornerRadius": [4, 4, 4]})j",
            "Corner radii need four nonnegative numbers" },
        { "an icon that is not bundled", R"j({"id": "c", "type": "icon", "icon": "Arrow-Right"})j",
            "Invalid icon at c: Lucide icon \"Arrow-Right\" is not bundled; find one with get_icons" },
        { "the stroke comes before the outline",
            R"j({"id": "c", "type": "polygon", "polygonCount": 2, "strokeWidth": -1})j", "Invalid stroke width" },
        { "strokes and outlines that read", R"j({"id": "c", "type": "ellipse", "sweepAngle": -360,
            "stroke": {"fill": "#000000", "thickness": {"top": 2}, "align": "inside"}})j",
            "" },
    };
    check_cases(cases);
}

// The same roots give different first errors by kind of document. Node "a" has both an unknown
// font and an opacity of 7: a native document reports the font, because its fonts are checked
// before the node rules, and a compatibility document reports the opacity.
TEST(Validation, NativeDocumentsCheckFontsFirstAndCompatibilityDocumentsInTheirParagraphs)
{
    auto const& renderer = pages::renderer();
    constexpr std::string_view roots = R"j([{"id": "root", "type": "frame", "width": 100, "height": 100, "children": [
        {"id": "b", "type": "text", "content": "Hi", "fontFamily": "Inter", "fontWeight": 700},
        {"id": "a", "type": "text", "content": "Hi", "fontFamily": "Nowhere Sans", "name": "Title", "opacity": 7}]}])j";
    auto const native = pages::native("/tmp/pages-native.lumo", roots);
    // The families are taken from the renderer, so the expected text follows the bundled fonts.
    // This message names the layer by its id alone, even though the node has a name.
    EXPECT_THAT(renderer.check(native, "root"),
        FailsWith(fmt::format("Font unavailable on layer a: Nowhere Sans (weight 400, regular) isn't bundled or "
                              "installed on this Mac. Install it or choose another font. Bundled families: {}.",
            fmt::join(renderer.bundled_families(), ", "))));
    // The compatibility document meets the opacity first and the font only in the text's paragraph.
    EXPECT_THAT(renderer.check(pages::compat(roots), "root"), FailsWith("Invalid opacity at a"));
    // Without the bad opacity the check gets as far as the paragraph, whose font error gives both
    // the layer's name and its id.
    auto const compat = pages::child(R"j({"id": "a", "type": "text", "content": "Hi", "fontFamily": "Nowhere Sans",
        "name": "Title"})j");
    EXPECT_THAT(renderer.check(compat, "root"),
        FailsWith("Font unavailable on layer \"Title\" (a). Install Nowhere Sans (weight 400, regular) or choose "
                  "another font."));
}

// Looks at the tree itself, after references are replaced by what they point to and legacy sizes
// are rewritten.
TEST(Validation, CheckedRootIsExpandedAndNormalised)
{
    auto const document = pages::compat(R"j([
        {"id": "card", "type": "frame", "width": 10, "height": 10, "children": [{"id": "t", "type": "text", "content": "Card"}]},
        {"id": "root", "type": "frame", "width": "fill_container(640)", "height": 480,
         "children": [{"id": "use", "type": "ref", "ref": "card", "width": "fill_container(50)"}]}])j");
    auto const root = pages::renderer().checked_root(document, "root");
    ASSERT_THAT(root, IsOk());
    // The root takes the number of its fallback, 640, whereas the child below drops its 50 and
    // keeps the keyword.
    EXPECT_EQ(root->data["width"], json::Value(640.0));
    // The counts are asserted, not just expected, because indexing an empty list in the next lines
    // would be undefined behaviour.
    ASSERT_EQ(root->children.size(), 1u);
    EXPECT_EQ(root->children[0].data["width"], json::Value("fill_container"));
    ASSERT_EQ(root->children[0].children.size(), 1u);
    // A node that came from a reference is named by a path that starts with the referring node, so
    // two uses of "card" would not share the path of "t".
    EXPECT_EQ(root->children[0].children[0].path, "use/t");

    // A root that is not among the document's top-level nodes is an error, not an empty result.
    EXPECT_THAT(
        pages::renderer().check(document, "missing"), FailsWith("Export selection missing must be a top-level object"));
}

}
