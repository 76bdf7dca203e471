/*
 * Checks the JSON that the renderer hands to an editor: geometry records for the nodes of a
 * laid-out page, and a list of font families with their styles. A geometry test writes its page as
 * a JSON literal, has it turned into a document, lays out the node "root" and reads the resulting
 * records back by path. Expected values are JSON too, so a whole record can be compared at once.
 * The font tests lay out nothing; they compare the renderer's font list with the fixture families
 * and with the alias map of the bundled fonts.
 */
#include "foundation/crypto.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "render/editor.h"
#include "render/font_fixtures.h"
#include "render/page/page_layout.h"
#include "render/page/pages.h"
#include "support/matchers.h"

#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using pages::renderer;

// Throws on malformed text, so a typing slip in an expected literal stops the test with the
// parser's message instead of showing up as a puzzling mismatch.
json::Value parse(std::string_view text)
{
    auto value = json::read_strict(text);
    if (value.is_error())
        throw std::runtime_error("bad JSON in test: " + value.error().full_text());
    return value.release_value();
}

// Treats the two stages differently: a layout failure throws, because no test here expects one,
// while the result of the geometry stage is returned as it is, so that a test can check the
// message of a refusal.
Result<std::vector<json::Value>> geometry_of(Document const& document)
{
    // The id is fixed, so a document passed in needs a node called "root", even when it holds
    // other top-level nodes beside it.
    auto const page = renderer().layout(document, "root");
    if (page.is_error())
        throw std::runtime_error("layout failed: " + page.error().full_text());
    return renderer().editor_geometry(page.value());
}

// The records of the root "root", which must succeed.
std::vector<json::Value> geometry(Document const& document)
{
    auto records = geometry_of(document);
    if (records.is_error())
        throw std::runtime_error("editor geometry failed: " + records.error().full_text());
    return records.release_value();
}

// Keeps the order of the records, which lets ElementsAre check the walk order as well as which
// nodes are present.
std::vector<std::string> paths(std::vector<json::Value> const& records)
{
    std::vector<std::string> out;
    for (auto const& record : records)
        out.emplace_back(record["path"].as_string());
    return out;
}

// Returns a reference into the vector passed in, so callers keep the records in a named local for
// as long as they use the result. A missing path throws with its name rather than yielding a null
// that might match by accident.
json::Value const& record(std::vector<json::Value> const& records, std::string_view path)
{
    for (auto const& record : records) {
        if (record["path"].as_string() == path)
            return record;
    }
    throw std::runtime_error("no record for " + std::string(path));
}

// A root "root" of 400 × 300 that places its children freely, holding these children.
Document free_root(std::string_view children)
{
    // The children are spliced in as raw JSON: objects separated by commas, without the
    // surrounding brackets. Layout "none" is what makes their x and y count.
    return pages::root(R"({"id": "root", "type": "frame", "width": 400, "height": 300, "layout": "none", "children": [)"
        + std::string(children) + "]}");
}

// The first link of the clip chains checked here: the whole page, unrotated and with square
// corners. Its size matches roots of 400 × 300 only, so a test that compares clips has to use that
// size.
json::Value page_clip()
{
    return parse(R"({"height": 300.0, "matrix": [1, 0, 0, 1, 0, 0], "radius": 0, "width": 400.0})");
}

TEST(EditorGeometry, DescribesEveryVisibleNodeInWalkOrder)
{
    // Only the boolean false hides a node: "hidden" goes and takes "under" with it, while "c"
    // stays because its "enabled" is the string "no".
    auto const records = geometry(free_root(R"({"id": "a", "type": "frame", "x": 10, "y": 20, "width": 100,
        "height": 50, "name": "Card", "children": [{"id": "a1", "type": "rectangle", "width": 5, "height": 5}]},
        {"id": "hidden", "type": "rectangle", "enabled": false, "width": 5, "height": 5,
            "children": [{"id": "under", "type": "rectangle", "width": 5, "height": 5}]},
        {"id": "c", "type": "rectangle", "x": 1.5, "width": 5.5, "height": 5, "enabled": "no"})"));
    EXPECT_THAT(paths(records), ::testing::ElementsAre("root", "a", "a1", "c"));
    // Child counts and indices follow the document, not the visible nodes. The hidden child is
    // still counted, giving 3, and still holds index 1, so "c" has index 2.
    EXPECT_EQ(record(records, "root")["childCount"], json::Value(3));
    EXPECT_EQ(record(records, "a")["index"], json::Value(0));
    EXPECT_EQ(record(records, "c")["index"], json::Value(2));

    // One record whole: every key, numbers as 32-bit floats widened, the signature over the
    // compact text of the properties as the page holds them.
    auto const properties = R"({"height":50,"id":"a","name":"Card","type":"frame","width":100,"x":10,"y":20})";
    // The same literal is hashed and embedded, so its spacing and key order must match the compact
    // writer exactly. It leaves out "children" and keeps 50 as the integer that was written,
    // whereas the measured height beside it is 50.0.
    EXPECT_EQ(record(records, "a"),
        parse(R"({"background": "#ffffff", "canReorder": true, "childCount": 1, "clips": [)"
            + write_compact(page_clip()) + R"(], "editSignature": ")" + crypto::sha256_hex(properties)
            + R"(", "height": 50.0, "index": 0, "kind": "frame", "localX": 10.0, "localY": 20.0,
            "matrix": [1.0, 0.0, 0.0, 1.0, 10.0, 20.0], "name": "Card", "parent": "root", "parentLayout": "none",
            "path": "a", "positionMode": "free", "properties": )"
            + properties + R"(, "width": 100.0})"));
    // A child's matrix carries its parent's offset; the child is placed by the row of "a".
    EXPECT_EQ(record(records, "a1")["matrix"], parse("[1.0, 0.0, 0.0, 1.0, 10.0, 20.0]"));
    EXPECT_EQ(record(records, "c")["width"], json::Value(5.5));
    EXPECT_EQ(record(records, "c")["kind"], json::Value("rectangle"));
    EXPECT_EQ(record(records, "c")["name"], json::Value(""));
}

// The root has no parent, so both parent fields are null and it cannot be reordered. With no fill
// given its background is white, and the page clip is present although the root never asks for
// clipping.
TEST(EditorGeometry, DescribesTheRootAsThePage)
{
    auto const records = geometry(pages::root(R"({"id": "root", "type": "frame", "width": 400, "height": 300})"));
    ASSERT_EQ(records.size(), 1u);
    auto const& root = records.front();
    EXPECT_EQ(root["parent"], json::Value());
    EXPECT_EQ(root["parentLayout"], json::Value());
    EXPECT_EQ(root["positionMode"], json::Value("free"));
    EXPECT_EQ(root["canReorder"], json::Value(false));
    EXPECT_EQ(root["index"], json::Value(0));
    EXPECT_EQ(root["background"], json::Value("#ffffff"));
    EXPECT_EQ(root["clips"], json::Value::array({ page_clip() }));
    EXPECT_EQ(root["matrix"], parse("[1.0, 0.0, 0.0, 1.0, 0.0, 0.0]"));
}

TEST(EditorGeometry, SkipsSubtreesWhoseOpacityReachesZero)
{
    // An opacity of 0 removes the whole subtree, so "gone1" goes despite its own opacity of 1.
    // "faint" stays, since 0.5 within 0.5 still leaves 0.25. "named" stays because its opacity is
    // a string, not a number.
    auto const records = geometry(free_root(R"(
        {"id": "gone", "type": "frame", "opacity": 0, "width": 10, "height": 10,
            "children": [{"id": "gone1", "type": "rectangle", "opacity": 1, "width": 5, "height": 5}]},
        {"id": "half", "type": "frame", "opacity": 0.5, "width": 10, "height": 10,
            "children": [{"id": "faint", "type": "rectangle", "opacity": 0.5, "width": 5, "height": 5},
                {"id": "clear", "type": "rectangle", "opacity": 0.0, "width": 5, "height": 5}]},
        {"id": "named", "type": "rectangle", "opacity": "0", "width": 5, "height": 5})"));
    EXPECT_THAT(paths(records), ::testing::ElementsAre("root", "half", "faint", "named"));
}

TEST(EditorGeometry, ChainsTheClipsOfClippingAncestors)
{
    // The radius is JSON text pasted into the page, so a case can be a number or a list; expected
    // is the single number that the clip must report for it.
    struct Case {
        std::string_view name;
        std::string_view radius;
        double expected;
    };
    // The 0.1 case expects the nearest 32-bit float widened again, about 0.1000000015, which
    // differs from the double 0.1 and would fail an exact comparison with it. A list of corner
    // radii is reported as 0, even where some corners are rounded.
    static constexpr Case cases[] = {
        { "a single radius", "12", 12 },
        { "a fractional radius read as a 32-bit float", "0.1", double(0.1f) },
        { "one radius per corner", "[4, 4, 0, 0]", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const records = geometry(free_root(R"({"id": "clip", "type": "frame", "x": 10, "y": 20, "width": 100,
            "height": 50, "clip": true, "cornerRadius": )"
            + std::string(c.radius) + R"(, "layout": "none", "children": [{"id": "in", "type": "frame",
                "x": 5, "y": 5, "width": 10, "height": 10, "clip": "yes"}]})"));
        // The clip's matrix is in page coordinates, hence the offset (10, 20) of the clipping
        // frame.
        auto const own = json::Value::object(
            { { "height", json::Value(50.0) }, { "matrix", parse("[1.0, 0.0, 0.0, 1.0, 10.0, 20.0]") },
                { "radius", json::Value(c.expected) }, { "width", json::Value(100.0) } });
        // Order matters here: the outermost clip comes first and the node's own last. A clipping
        // node therefore finds its own box in its own record, not only in those of its children.
        auto const chain = json::Value::array({ page_clip(), own });
        EXPECT_EQ(record(records, "clip")["clips"], chain);
        // A child inherits the chain; "clip" other than true adds nothing.
        EXPECT_EQ(record(records, "in")["clips"], chain);
    }
}

TEST(EditorGeometry, TurnsRotatedNodesAboutTheirTopLeftCorner)
{
    // The rotation is JSON text, so the last case can pass "90" as a string, which does not turn
    // the node. The matrix lists its entries column by column, with the translation in the last
    // two.
    struct Case {
        std::string_view name;
        std::string_view rotation;
        double matrix[6];
    };
    // With y pointing down the page, 90 maps (1, 0) to (0, -1), which is upwards and so
    // counter-clockwise. The translation stays 0 because the node sits at the origin and its
    // top-left corner is the pivot; turning about the centre would move it.
    static constexpr Case cases[] = {
        { "a quarter turn counter-clockwise", "90", { 0, -1, 1, 0, 0, 0 } },
        { "a quarter turn clockwise", "-90", { 0, 1, -1, 0, 0, 0 } },
        { "no rotation", "\"90\"", { 1, 0, 0, 1, 0, 0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const records = geometry(
            free_root(R"({"id": "turned", "type": "frame", "width": 100, "height": 50, "layout": "none", "rotation": )"
                + std::string(c.rotation)
                + R"(, "children": [{"id": "inner", "type": "rectangle", "x": 10, "width": 5, "height": 5}]})"));
        auto const& matrix = record(records, "turned")["matrix"];
        // Stops the case before the loop indexes a matrix of the wrong length.
        ASSERT_EQ(matrix.size(), 6u);
        // Compared with a tolerance, since the sine and cosine of a quarter turn need not come out
        // as exactly 0 and 1 in floating point.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(matrix[i].as_float(), c.matrix[i], 1e-9) << "entry " << i;
    }

    // The child's matrix follows its parent's turn: its own origin (10, 0) in the parent's box
    // lands at (0, -10), and the child's (1, 0) at (0, -11).
    auto const records = geometry(free_root(R"({"id": "turned", "type": "frame", "width": 100, "height": 50,
        "layout": "none", "rotation": 90, "children": [{"id": "inner", "type": "rectangle", "x": 10, "width": 5,
        "height": 5}]})"));
    auto const& inner = record(records, "inner")["matrix"];
    // Applies the matrix to a point in the inner node's own box and gives page coordinates. For
    // (1, 0) the vertical result is -1 from the turn plus -10 from the translation, which is -11.
    auto const point = [&](double x, double y) {
        return std::pair { inner[0].as_float() * x + inner[2].as_float() * y + inner[4].as_float(),
            inner[1].as_float() * x + inner[3].as_float() * y + inner[5].as_float() };
    };
    EXPECT_NEAR(point(0, 0).first, 0, 1e-9);
    EXPECT_NEAR(point(0, 0).second, -10, 1e-9);
    EXPECT_NEAR(point(1, 0).first, 0, 1e-9);
    EXPECT_NEAR(point(1, 0).second, -11, 1e-9);
}

TEST(EditorGeometry, InheritsTheBackgroundOfTheNearestColouredAncestor)
{
    // A node's own fill counts only as a hex string on something that can act as a backdrop. The
    // text's red is ignored, as are the colour name and the list of fills, so those nodes report
    // the green of their parent. "blue" reports its own fill with the alpha digits kept.
    auto const records = geometry(free_root(R"({"id": "green", "type": "frame", "fill": "#00ff00", "width": 100,
        "height": 100, "layout": "none", "children": [
            {"id": "red text", "type": "text", "content": "Hi", "fill": "#ff0000",
                "children": [{"id": "below text", "type": "rectangle", "width": 1, "height": 1}]},
            {"id": "named", "type": "frame", "fill": "white", "width": 10, "height": 10},
            {"id": "listed", "type": "frame", "fill": [{"type": "color", "color": "#0000ff"}], "width": 10,
                "height": 10},
            {"id": "blue", "type": "rectangle", "fill": "#0000ffcc", "width": 10, "height": 10}]})"));
    struct Case {
        std::string_view path;
        std::string_view background;
    };
    static constexpr Case cases[] = {
        { "root", "#ffffff" },
        { "green", "#00ff00" },
        { "red text", "#00ff00" },
        { "named", "#00ff00" },
        { "listed", "#00ff00" },
        { "blue", "#0000ffcc" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(record(records, c.path)["background"], json::Value(c.background));
    }
    // A text is a leaf of the layout: what it holds has no box and is not drawn, so it has no
    // record, but it is counted.
    EXPECT_THAT(paths(records), ::testing::Not(::testing::Contains("below text")));
    // The child count comes from the document, so it is 1 even though the child has no record.
    EXPECT_EQ(record(records, "red text")["childCount"], json::Value(1));
}

TEST(EditorGeometry, TellsFlowFromFreePlacement)
{
    // "row" names no layout and so stands for the default of a frame, which its children report as
    // horizontal. The nodes cover the ways to be placed freely: an absolute position, a group as
    // parent, and a parent with layout "none".
    auto const records = geometry(pages::root(R"({"id": "root", "type": "frame", "width": 400, "height": 300,
        "layout": "vertical", "children": [
            {"id": "row", "type": "frame", "width": 200, "height": 100, "children": [
                {"id": "in row", "type": "rectangle", "width": 5, "height": 5},
                {"id": "absolute", "type": "rectangle", "layoutPosition": "absolute", "width": 5, "height": 5}]},
            {"id": "group", "type": "group", "children": [
                {"id": "in group", "type": "rectangle", "width": 5, "height": 5}]},
            {"id": "free", "type": "frame", "layout": "none", "width": 50, "height": 50, "children": [
                {"id": "placed", "type": "rectangle", "x": 3, "width": 5, "height": 5}]}]})"));
    struct Case {
        std::string_view path;
        std::string_view parent_layout;
        std::string_view mode;
    };
    // The parent's layout alone does not settle the mode: "absolute" and "in group" both report a
    // horizontal parent and are still free.
    static constexpr Case cases[] = {
        { "row", "vertical", "flow" },
        { "in row", "horizontal", "flow" },
        { "absolute", "horizontal", "free" },
        { "group", "vertical", "flow" },
        { "in group", "horizontal", "free" },
        { "free", "vertical", "flow" },
        { "placed", "none", "free" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(record(records, c.path)["parentLayout"], json::Value(c.parent_layout));
        EXPECT_EQ(record(records, c.path)["positionMode"], json::Value(c.mode));
    }
    // A node in the flow gets its local position from the layout; "in row" gives no y of its own.
    EXPECT_EQ(record(records, "in row")["localY"], json::Value(0.0));
    EXPECT_EQ(record(records, "row")["matrix"], parse("[1.0, 0.0, 0.0, 1.0, 0.0, 0.0]"));
    // The vertical root stacks its children without a gap, so the group begins where the row of
    // height 100 ends.
    EXPECT_EQ(record(records, "group")["matrix"][5], json::Value(100.0));
}

TEST(EditorGeometry, KeepsNodesInsideComponentInstancesInPlace)
{
    // The component "card" lies outside "root" and gets no record itself; only its use does. Paths
    // inside an instance join the instance's id with the node's own id and skip the levels
    // between, so the label is "use/label" although its parent is "use/box".
    auto const records = geometry(pages::compat(R"([
        {"id": "card", "type": "frame", "reusable": true, "width": 100, "height": 50, "children": [
            {"id": "box", "type": "frame", "width": 40, "height": 40, "children": [
                {"id": "label", "type": "text", "content": "x"}]}]},
        {"id": "root", "type": "frame", "width": 400, "height": 300, "children": [
            {"id": "use", "type": "ref", "ref": "card"}]}])"));
    EXPECT_THAT(paths(records), ::testing::ElementsAre("root", "use", "use/box", "use/label"));
    struct Case {
        std::string_view path;
        std::string_view parent;
        bool can_reorder;
    };
    // The instance can be moved among its siblings, but the nodes within it cannot, since their
    // order belongs to the component.
    static constexpr Case cases[] = {
        { "use", "root", true },
        { "use/box", "use", false },
        { "use/label", "use/box", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(record(records, c.path)["parent"], json::Value(c.parent));
        EXPECT_EQ(record(records, c.path)["canReorder"], json::Value(c.can_reorder));
    }
}

TEST(EditorGeometry, RefusesRootsOfMoreThanTenThousandVisibleNodes)
{
    // The root and its children: hidden ones do not count towards the bound.
    auto const root_of = [](size_t visible, size_t hidden) {
        // Builds the child list as text, the hidden children first. The comma goes before each
        // child but the first, and the index in the id keeps the ids distinct.
        std::string children;
        for (size_t i = 0; i < visible + hidden; ++i) {
            children += (i ? "," : "") + std::string(R"({"id": "n)") + std::to_string(i)
                + R"(", "type": "rectangle", "width": 1, "height": 1)" + (i < hidden ? R"(, "enabled": false})" : "}");
        }
        return free_root(children);
    };
    // The root counts as well, so one child fewer than the limit lands exactly on it. The five
    // hidden children take the document past the limit without the result being refused.
    auto const at_bound = geometry_of(root_of(render::k_max_editor_elements - 1, 5));
    ASSERT_THAT(at_bound, IsOk());
    EXPECT_EQ(at_bound.value().size(), render::k_max_editor_elements);
    // As many visible children as the limit, plus the root, is one element too many.
    EXPECT_THAT(geometry_of(root_of(render::k_max_editor_elements, 0)),
        FailsWith("Editor supports up to 10,000 visible elements per root"));
}

// The font list's entry for a family; null when it has none.
json::Value font_entry(json::Value const& fonts, std::string_view family)
{
    // Entries are returned by value, unlike in record(), because a caller may pass a temporary
    // list that is gone once the call's expression ends.
    for (auto const& entry : fonts.as_array()) {
        if (entry["family"].as_string() == family)
            return entry;
    }
    return {};
}

TEST(EditorFonts, ListsBuiltInAndInstalledFamiliesInByteOrder)
{
    auto const fonts = renderer().editor_fonts();
    ASSERT_TRUE(fonts.is_array());
    std::vector<std::string> families;
    for (auto const& entry : fonts.as_array())
        families.emplace_back(entry["family"].as_string());
    // std::string compares bytes as unsigned values, which gives the byte order wanted. Sorting
    // also puts equal names side by side, so the adjacent_find below catches any family listed
    // twice.
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());

    // Only normal-width upright and italic faces count: the oblique 600 and the condensed 300
    // add nothing.
    EXPECT_EQ(font_entry(fonts, font_fixtures::k_sans),
        json::Value::object({ { "family", json::Value(font_fixtures::k_sans) }, { "installed", json::Value(true) },
            { "styles", parse(R"({"italic": [700], "normal": [400, 500]})") } }));
    // A family without italic faces has no "italic" key at all, rather than an empty list.
    EXPECT_EQ(font_entry(fonts, font_fixtures::k_mono)["styles"], parse(R"({"normal": [400]})"));
    // A family named as the system's private faces are is not offered.
    EXPECT_EQ(font_entry(fonts, font_fixtures::k_hidden), json::Value());
    EXPECT_EQ(font_entry(fonts, "Lumora Fixture Hidden"), json::Value());
}

TEST(EditorFonts, JoinsAnInstalledFamilyThatIsAlsoBuiltIn)
{
    // Every weight the alias map has for the family, and the installed one beside them.
    std::set<int64_t> normal;
    std::set<int64_t> italic;
    // The closing bar keeps out families whose names merely begin with this one.
    std::string const prefix = std::string(font_fixtures::k_built_in_installed) + "|";
    for (auto const& [key, name] : renderer().bundled().aliases()) {
        if (!key.starts_with(prefix))
            continue;
        // std::stoll stops at the first character that is not a digit, so a remainder such as
        // "700|true" gives 700, and its ending sends it to the italic set.
        auto const weight = std::stoll(key.substr(prefix.size()));
        (key.ends_with("|true") ? italic : normal).insert(weight);
    }
    // These two checks guard the premise: the family must have built-in upright weights, and the
    // installed weight must not be among them, or finding it in the joined list would prove
    // nothing.
    ASSERT_FALSE(normal.empty());
    ASSERT_FALSE(normal.contains(font_fixtures::k_built_in_installed_weight));
    normal.insert(font_fixtures::k_built_in_installed_weight);
    // A set iterates in ascending order without duplicates, so the expected arrays require the
    // font list to give its weights the same way.
    auto const list = [](std::set<int64_t> const& weights) {
        return json::Value::array(std::vector<json::Value>(weights.begin(), weights.end()));
    };
    auto const entry = font_entry(renderer().editor_fonts(), font_fixtures::k_built_in_installed);
    // A family that is both built in and installed is reported as not installed, yet its installed
    // weight still appears among the styles.
    EXPECT_EQ(entry["installed"], json::Value(false));
    EXPECT_EQ(entry["styles"]["normal"], list(normal));
    EXPECT_EQ(entry["styles"]["italic"], list(italic));
}

}
