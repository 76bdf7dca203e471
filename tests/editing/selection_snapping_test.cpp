#include "editing/selection/snapping.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/selection.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test_selection::record;

// A slide at x 1000 holding the moving box m (5 × 5 at 0, 200) and its sibling n (10 × 10 at 100,
// 0); a second slide at x 2000, a disabled one and one rotated by 90 degrees below the canvas.
// Guides: two on the first slide (at 60, and at 200 where the slide's centre is), one on the
// second slide, one on no slide at 1300, and a horizontal one that lines up with nothing.
constexpr std::string_view k_document = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1, "guides": [
        {"id": "g1", "axis": "x", "position": 60, "rootId": "s1"},
        {"id": "g2", "axis": "x", "position": -942, "rootId": "s2"},
        {"id": "g3", "axis": "x", "position": 1300},
        {"id": "g4", "axis": "y", "position": 5000},
        {"id": "g5", "axis": "x", "position": 200, "rootId": "s1"}]}},
    "children": [
        {"id": "s1", "type": "frame", "x": 1000, "y": 0, "width": 400, "height": 300, "children": [
            {"id": "m", "type": "rectangle"}, {"id": "n", "type": "rectangle"}]},
        {"id": "s2", "type": "frame", "x": 2000, "y": 0, "width": 400, "height": 300},
        {"id": "s3", "type": "frame", "x": 1403, "y": 0, "width": 10, "height": 10, "enabled": false},
        {"id": "s4", "type": "frame", "x": 0, "y": 1000, "width": 100, "height": 50, "rotation": 90}]})";

class Snapping : public testing::Test {
protected:
    void SetUp() override
    {
        auto document = Document::parse_scoped("/deck/deck.lumo", std::string(k_document), "/");
        ASSERT_THAT(document, IsOk());
        m_document = std::make_unique<Document>(document.release_value());
        m_layouts.add("s1",
            { record("s1", "", 0, 0, 400, 300), record("m", "s1", 0, 200, 5, 5), record("n", "s1", 100, 0, 10, 10) });
    }

    // The snapped offset and the guide lines as compact JSON: {"delta": [...], "guides": [...]}.
    std::string snap(std::string_view path, double dx, double dy, selection::Snap const& snap)
    {
        auto const geometry
            = selection::geometry(*m_document, std::vector<std::string> { std::string(path) }, m_layouts.layout());
        if (geometry.is_error())
            return geometry.error().full_text();
        auto const snapped = selection::snap_delta(*m_document, *geometry, { dx, dy }, snap);
        if (snapped.is_error())
            return snapped.error().full_text();
        return json::write_compact(json::Value::object({
            { "delta", json::Value::array({ json::Value(snapped->offset[0]), json::Value(snapped->offset[1]) }) },
            { "guides", json::Value::array(snapped->guides) },
        }));
    }

    std::unique_ptr<Document> m_document;
    test_selection::Layouts m_layouts;
};

TEST_F(Snapping, SnapsTheSelectionsStartToTheNearestGridLine)
{
    selection::Snap const grid { false, 10, 6 };
    struct Case {
        std::string_view name;
        double dx;
        std::string_view expected;
    };
    // The box's top edge lies on a grid line already, so y snaps by nothing and says so.
    static constexpr Case cases[] = {
        { "13 back to 10", 13,
            R"({"delta":[10.0,0.0],"guides":[{"axis":"x","kind":"grid","position":1010},{"axis":"y","kind":"grid","position":200}]})" },
        { "15 on to 20", 15,
            R"({"delta":[20.0,0.0],"guides":[{"axis":"x","kind":"grid","position":1020},{"axis":"y","kind":"grid","position":200}]})" },
        { "landing at -15 goes on to -20", -1015,
            R"({"delta":[-1020.0,0.0],"guides":[{"axis":"x","kind":"grid","position":-20},{"axis":"y","kind":"grid","position":200}]})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snap("m", c.dx, 0, grid), c.expected);
    }
}

TEST_F(Snapping, ComparesOnlyTheStartWithTheGridAndWithinTheTolerance)
{
    // The right edge would land 2 from a line, the left edge 3: no snap with a tolerance of 2.
    EXPECT_EQ(snap("m", 3, 0.5, { false, 10, 2 }),
        R"({"delta":[3.0,0.0],"guides":[{"axis":"y","kind":"grid","position":200}]})");
    // A tolerance of 0 snaps only what lies on a line already.
    EXPECT_EQ(snap("m", 0.5, 0, { false, 10, 0 }),
        R"({"delta":[0.5,0.0],"guides":[{"axis":"y","kind":"grid","position":200}]})");
}

TEST_F(Snapping, SnapsToTheEdgesAndCentresOfSiblingsAndTheParent)
{
    selection::Snap const objects { true, 0, 6 };
    struct Case {
        std::string_view name;
        double dx;
        std::string_view expected;
    };
    static constexpr Case cases[] = {
        { "centre onto the sibling's left edge", 97,
            R"({"delta":[97.5,0.0],"guides":[{"axis":"x","kind":"object","position":1100}]})" },
        { "centre onto the sibling's centre", 102,
            R"({"delta":[102.5,0.0],"guides":[{"axis":"x","kind":"object","position":1105}]})" },
        { "object before a guide at the same place", 199,
            R"({"delta":[200.0,0.0],"guides":[{"axis":"x","kind":"object","position":1200}]})" },
        { "guide of the selection's slide", 58,
            R"({"delta":[57.5,0.0],"guides":[{"axis":"x","kind":"guide","position":1060}]})" },
        { "guide of no slide", 298, R"({"delta":[297.5,0.0],"guides":[{"axis":"x","kind":"guide","position":1300}]})" },
        { "nothing near", 30, R"({"delta":[30.0,0.0],"guides":[]})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snap("m", c.dx, 0, objects), c.expected);
    }
}

TEST_F(Snapping, ASelectedRootSnapsToTheOtherRootsOnTheCanvas)
{
    selection::Snap const objects { true, 0, 6 };
    // The next slide's left edge is 2 away; its top edge is where the slide's is.
    EXPECT_EQ(snap("s1", 598, 0, objects),
        R"({"delta":[600.0,0.0],"guides":[{"axis":"x","kind":"object","position":2000},{"axis":"y","kind":"object","position":0}]})");
    // The rotated slide stands from y 900 to 1000; the slide's own centre guide holds x.
    EXPECT_EQ(snap("s1", 0, 597, objects),
        R"({"delta":[0.0,600.0],"guides":[{"axis":"x","kind":"guide","position":1200},{"axis":"y","kind":"object","position":900}]})");
    // The disabled slide, 2 from the right edge, would win over the guide 5 from the centre.
    EXPECT_EQ(snap("s1", 5, 0.5, objects),
        R"({"delta":[0.0,0.0],"guides":[{"axis":"x","kind":"guide","position":1200},{"axis":"y","kind":"object","position":0}]})");
    // An element inside a slide does not see the other slides, only its slide and siblings.
    EXPECT_EQ(
        snap("n", 895, 0, objects), R"({"delta":[895.0,0.0],"guides":[{"axis":"y","kind":"object","position":0}]})");
}

TEST_F(Snapping, BothAxesMaySnapInOneCall)
{
    EXPECT_EQ(snap("m", 1, 1, { true, 10, 6 }),
        R"({"delta":[0.0,0.0],"guides":[{"axis":"x","kind":"object","position":1000},{"axis":"y","kind":"grid","position":200}]})");
}

TEST_F(Snapping, RefusesSpacingsAndTolerancesOutOfRange)
{
    double const nan = std::nan("");
    struct Case {
        std::string_view name;
        selection::Snap snap;
        bool accepted;
    };
    Case const cases[] = {
        { "largest grid and tolerance", { false, 10000, 1000000 }, true },
        { "grid past the largest", { false, 10000.5, 6 }, false },
        { "negative tolerance", { false, 0, -1 }, false },
        { "NaN grid", { false, nan, 6 }, false },
        { "infinite tolerance", { false, 0, INFINITY }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = snap("m", 0, 0, c.snap);
        if (c.accepted)
            EXPECT_EQ(answer.front(), '{');
        else
            EXPECT_EQ(answer, "Invalid snap spacing or tolerance");
    }
}

}
