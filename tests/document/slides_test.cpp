/*
 * Checks how the slides of a deck are laid out on a canvas, from reading root boxes to repairing
 * positions after a batch of edits. The helpers build JSON documents and derive edited copies, so
 * that a test can give keep_in_order a `before` and an `after` with a known difference. The
 * earlier tests pin the separate steps on plain boxes: selecting roots, pushing clear, grouping
 * into rows and dealing out slots. The keep_in_order tests then run whole documents, where `after`
 * is edited in place and its positions are compared in child order. The last tests look up root
 * frames and root bounds in a document.
 */
#include "document/canvas.h"
#include "document/document.h"
#include "document/slides.h"
#include "foundation/json_writer.h"
#include "support/documents.h"
#include "support/json.h"
#include "support/matchers.h"

#include <cmath>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

using authoring::Box;
using authoring::Move;
using authoring::Placed;
using json::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using test_json::parse;

// Feeds the free_x cases: comparisons such as < or > with a NaN are false, so a box with a NaN
// coordinate or size must count as overlapping nothing.
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_infinity = std::numeric_limits<double>::infinity();

// Writes position and size as doubles, with every member present. Tests about missing or mistyped
// members use parsed JSON instead.
Value sized_slide(std::string_view id, double x, double y, double width, double height)
{
    return Value::object({
        { "id", Value(id) },
        { "type", Value("frame") },
        { "x", Value(x) },
        { "y", Value(y) },
        { "width", Value(width) },
        { "height", Value(height) },
    });
}

// A 1920 × 1080 slide at (x, y).
Value slide(std::string_view id, double x, double y)
{
    return sized_slide(id, x, y, 1920, 1080);
}

// A document of these roots with one deck "d" over `deck`.
Value deck_document(std::vector<Value> roots, std::vector<std::string> const& deck)
{
    // The ids are copied as given and not checked against `roots`, so a deck can name a slide that
    // is not on the canvas or leave out a root that is.
    std::vector<Value> ids;
    for (auto const& id : deck)
        ids.emplace_back(id);
    auto const record = Value::object(
        { { "id", Value("d") }, { "name", Value("Main") }, { "nodeIds", Value::array(std::move(ids)) } });
    return Value::object({
        { "children", Value::array(std::move(roots)) },
        { "metadata",
            Value::object(
                { { "tessary", Value::object({ { "version", Value(1) }, { "decks", Value::array({ record }) } }) } }) },
    });
}

// Four slides in one row in deck order: s1 at 0, s2 at 2080, s3 at 4160, s4 at 6240.
Value four_in_a_row()
{
    // Each slide is 1920 wide and the steps are 2080, which leaves 160 between neighbours. That
    // equals the default spacing the tests expect, so a slide that moves up lands exactly on a
    // former position.
    return deck_document({ slide("s1", 0, 0), slide("s2", 2080, 0), slide("s3", 4160, 0), slide("s4", 6240, 0) },
        { "s1", "s2", "s3", "s4" });
}

// The root without the top-level node `id`.
Value without_root(Value const& root, std::string_view id)
{
    // Only top-level children are searched, and the deck's slide list is left as it is, so the
    // deck still names the removed slide unless with_deck is applied too.
    auto const children = root["children"].as_array();
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i]["id"] == Value(id))
            return root.with("children", root["children"].erased(i));
    }
    // A mistyped id is recorded as a test failure without stopping the test, which then goes on
    // with the unchanged root.
    ADD_FAILURE() << "no root " << id;
    return root;
}

// The root with the deck's slide list replaced.
Value with_deck(Value const& root, std::vector<std::string> const& deck)
{
    std::vector<Value> ids;
    for (auto const& id : deck)
        ids.emplace_back(id);
    // Only the first deck's slide list is swapped. Its id and name stay, so the result still holds
    // the same deck with other contents. The root must already have a deck at index 0.
    auto const& tessary = root["metadata"]["tessary"];
    auto const decks = tessary["decks"].with_item(0, tessary["decks"][0].with("nodeIds", Value::array(std::move(ids))));
    return root.with("metadata", root["metadata"].with("tessary", tessary.with("decks", decks)));
}

// The root with "metadata"."tessary"."layerLocks" set.
Value with_locks(Value const& root, std::string_view locks)
{
    // Values are rebuilt from the inside out, since with() returns a changed copy and leaves
    // `root` as it was. Tests rely on this to derive several documents from one `before`.
    auto const& tessary = root["metadata"]["tessary"];
    return root.with("metadata", root["metadata"].with("tessary", tessary.with("layerLocks", parse(locks))));
}

// The root with one top-level node's member set.
Value with_member(Value const& root, std::string_view id, std::string_view key, Value value)
{
    // Moving `value` inside the loop is sound because the function returns right after the first
    // match, so the value is used at most once.
    auto const children = root["children"].as_array();
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i]["id"] == Value(id))
            return root.with("children", root["children"].with_item(i, children[i].with(key, std::move(value))));
    }
    ADD_FAILURE() << "no root " << id;
    return root;
}

// Holds coordinates as JSON values rather than doubles, so a comparison sees what the document
// contains and not a number read with defaults.
struct Position {
    std::string id;
    Value x;
    Value y;
    bool operator==(Position const&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a matcher fails, so it has to stay in
// the same namespace as Position.
void PrintTo(Position const& position, std::ostream* out)
{
    *out << position.id << " at (" << json::write_compact(position.x) << ", " << json::write_compact(position.y) << ")";
}

// The result follows the order of the children array, not the deck order or the order on the
// canvas. Expected lists must therefore name the slides in the order in which the document was
// built.
std::vector<Position> positions(Value const& root)
{
    std::vector<Position> result;
    for (auto const& child : root["children"].as_array())
        result.push_back({ std::string(child["id"].as_string()), child["x"], child["y"] });
    return result;
}

// Makes both coordinates from doubles, matching what sized_slide writes, so that expected and
// actual values are of the same kind.
Position at(std::string id, double x, double y)
{
    return { std::move(id), Value(x), Value(y) };
}

// Keeps the given order, which matters to fill: it deals slots to slides in the order they are
// passed.
std::vector<Placed> placed_boxes(std::vector<std::pair<std::string_view, Box>> const& roots)
{
    std::vector<Placed> placed;
    for (auto const& [id, box] : roots)
        placed.push_back({ id, box });
    return placed;
}

// ---- Root boxes ---------------------------------------------------------------------------------

TEST(AuthoringPlaces, ReadsTheBoxOfEveryRootWithAStringId)
{
    // Covers each way a member can be unusable: absent in "b", of the wrong type in "c", and
    // partly absent in "d", whose coordinates are also integers at the limits of 64 bits.
    auto const root = parse(R"({"children":[
        {"id":"a","x":10,"y":-20,"width":800,"height":600.5},
        {"id":"b"},
        {"id":7,"x":5},
        {"id":"c","x":"12","y":null,"width":true,"height":[]},
        {"id":"d","x":18446744073709551615,"y":-9223372036854775808}]})");
    // Defaults apply member by member: "d" keeps its own x and y and takes only the size 1920 ×
    // 1080. The root with the numeric id 7 is dropped altogether, while wrong types in "c" do not
    // drop it.
    EXPECT_THAT(authoring::places(root),
        ElementsAre(Placed { "a", { 10, -20, 800, 600.5 } }, Placed { "b", { 0, 0, 1920, 1080 } },
            Placed { "c", { 0, 0, 1920, 1080 } },
            Placed { "d", { 18446744073709551615.0, -9223372036854775808.0, 1920, 1080 } }));
    // A children member that is no array, or none at all, gives an empty list rather than an
    // error.
    EXPECT_THAT(authoring::places(parse(R"({"children":{}})")), IsEmpty());
    EXPECT_THAT(authoring::places(parse("{}")), IsEmpty());
}

TEST(AuthoringPlaces, PicksDeckMembersAndTheRootsOutsideThem)
{
    auto const placed
        = placed_boxes({ { "A", { 0, 0, 10, 10 } }, { "B", { 20, 0, 10, 10 } }, { "C", { 40, 0, 10, 10 } } });
    auto const index = authoring::index(placed);
    // "X" has no box and "B" is listed twice, so the result shows that members follows the given
    // order, skips unknown ids and keeps duplicates.
    std::vector<std::string> const order { "B", "X", "A", "B" };
    auto const members = authoring::members(order, index);
    EXPECT_THAT(members,
        ElementsAre(
            Placed { "B", { 20, 0, 10, 10 } }, Placed { "A", { 0, 0, 10, 10 } }, Placed { "B", { 20, 0, 10, 10 } }));
    // A and B are members, which leaves only C. With no members, every box comes back in its
    // original order.
    EXPECT_THAT(authoring::outside(placed, members), ElementsAre(Box { 40, 0, 10, 10 }));
    EXPECT_THAT(authoring::outside(placed, {}),
        ElementsAre(Box { 0, 0, 10, 10 }, Box { 20, 0, 10, 10 }, Box { 40, 0, 10, 10 }));
}

// ---- Pushing clear ------------------------------------------------------------------------------

TEST(AuthoringFreeX, PushesABoxRightUntilItOverlapsNoRoot)
{
    // `x` is the expected result for `box` among `roots`. Only x is searched for; the y of the box
    // takes part in the overlap test but is not changed.
    struct Case {
        std::string_view name;
        std::vector<Box> roots;
        Box box;
        double x;
    };
    // An overlapped root pushes the box to that root's right edge plus 160: for a root from 0 to
    // 100 that is 260. The search repeats from there: with a second root from 300 to 400, a box of
    // width 100 at 260 would reach 360, so it goes on to 560. Shared edges are no overlap, so a
    // box at 100 beside a root ending at 100 stays. In the case with 1e308, x plus width overflows
    // to infinity, and such a root must not push the box to an infinite x.
    Case const cases[] = {
        { "no roots", {}, { 50, 0, 100, 100 }, 50 },
        { "touching edges", { { 0, 0, 100, 100 } }, { 100, 0, 100, 100 }, 100 },
        { "touching from above", { { 0, 100, 100, 100 } }, { 0, 0, 100, 100 }, 0 },
        { "one overlap", { { 0, 0, 100, 100 } }, { 50, 50, 100, 100 }, 260 },
        { "two at once: past the one reaching further", { { 0, 0, 300, 100 }, { 100, 0, 100, 100 } },
            { 150, 0, 100, 100 }, 460 },
        { "the first overlap reaches less far", { { 100, 0, 100, 100 }, { 0, 0, 300, 100 } }, { 150, 0, 100, 100 },
            460 },
        { "then past what it meets there", { { 0, 0, 100, 100 }, { 300, 0, 100, 100 } }, { 0, 0, 100, 100 }, 560 },
        { "a NaN root never overlaps", { { k_nan, 0, 100, 100 }, { 0, 0, 100, k_nan } }, { 0, 0, 100, 100 }, 0 },
        { "a root wholly left of the box", { { -500, 0, 100, 100 } }, { 0, 0, 100, 100 }, 0 },
        { "a root reaching past the largest number never overlaps", { { 1e308, 0, 1e308, 100 } },
            { 1e308, 0, 100, 100 }, 1e308 },
        { "an infinite root never overlaps", { { 0, 0, k_infinity, 100 }, { 0, -k_infinity, 100, 100 } },
            { 0, 0, 100, 100 }, 0 },
    };
    // The trace adds the case name to a failure message, since all cases share one assertion line.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authoring::free_x(c.roots, c.box), c.x);
    }
}

// Rows are formed in order of y, and only then is each row sorted by x, so the box that opened a
// row need not be the first one in it.
TEST(AuthoringRows, ReadsBoxesRowByRowLeftToRight)
{
    struct Case {
        std::string_view name;
        std::vector<Box> boxes;
        std::vector<authoring::Row> rows;
    };
    // A box joins a row while its top is above the middle of the box that opened it. For a box at
    // 0 of height 1080 the limit is 540: 539.5 joins, 540 opens a new row. The case with tops 0,
    // 10 and 500 shows that the limit does not follow later boxes: the second one, 100 high, would
    // set it at 60 and split off the third.
    Case const cases[] = {
        { "no boxes", {}, {} },
        { "sorted by y, then each row by x",
            { { 2080, 10, 1920, 1080 }, { 0, 1240, 1920, 1080 }, { 0, 0, 1920, 1080 } },
            { { { 0, 0, 1920, 1080 }, { 2080, 10, 1920, 1080 } }, { { 0, 1240, 1920, 1080 } } } },
        { "just above the middle of the first box joins", { { 0, 0, 100, 1080 }, { 200, 539.5, 100, 100 } },
            { { { 0, 0, 100, 1080 }, { 200, 539.5, 100, 100 } } } },
        { "at the middle opens a row", { { 0, 0, 100, 1080 }, { 200, 540, 100, 100 } },
            { { { 0, 0, 100, 1080 } }, { { 200, 540, 100, 100 } } } },
        { "judged against the first box only", { { 0, 0, 100, 1080 }, { 200, 10, 100, 100 }, { 400, 500, 100, 100 } },
            { { { 0, 0, 100, 1080 }, { 200, 10, 100, 100 }, { 400, 500, 100, 100 } } } },
        { "a row sorted by x although its tops differ", { { 500, 0, 10, 100 }, { 100, 20, 10, 100 } },
            { { { 100, 20, 10, 100 }, { 500, 0, 10, 100 } } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authoring::rows(c.boxes), c.rows);
    }
}

TEST(AuthoringFill, DealsSlotsOutInReadingOrder)
{
    // Slide "a" goes to 0. Slide "b", 3000 wide, goes to 2080 and reaches 5080, past the third
    // slot at 4160, so "c" lands at 5080 + 160 = 5240. In the obstacle case "q" at 2080 would
    // cover a box ending at 2600 and moves to 2760. In the last case the slots are read as (0, 0),
    // (9000, 0), (0, 1240), although they are passed in another order, so the one at y 1240 is
    // left over.
    auto const slides = placed_boxes(
        { { "a", { 5000, 0, 1000, 1080 } }, { "b", { 0, 0, 3000, 1080 } }, { "c", { 2080, 0, 1920, 1080 } } });
    // A narrower slide keeps its slot's x; a wider one pushes the next of the row right.
    EXPECT_THAT(authoring::fill({ { 0, 0, 1920, 1080 }, { 2080, 0, 1920, 1080 }, { 4160, 0, 1920, 1080 } }, slides, {}),
        ElementsAre(Move { "a", 0, 0 }, Move { "b", 2080, 0 }, Move { "c", 5240, 0 }));
    // Obstacles push a slide clear of them; a slide already where it goes gives no move.
    EXPECT_THAT(authoring::fill({ { 0, 0, 1920, 1080 }, { 2080, 0, 1920, 1080 } },
                    placed_boxes({ { "p", { 0, 0, 1920, 1080 } }, { "q", { 2080, 0, 1920, 1080 } } }),
                    { { 2500, 500, 100, 100 } }),
        ElementsAre(Move { "q", 2760, 0 }));
    // Slots left over stay empty.
    EXPECT_THAT(authoring::fill({ { 0, 1240, 1920, 1080 }, { 0, 0, 4000, 1080 }, { 9000, 0, 1920, 1080 } },
                    placed_boxes({ { "p", { 0, 0, 4000, 1080 } }, { "q", { 0, 0, 1920, 1080 } } }), {}),
        ElementsAre(Move { "q", 9000, 0 }));
}

TEST(AuthoringArrangement, FindsTheMovesThatPutADeckInOrder)
{
    // "other" lies in a second row, so in reading order it comes after the three slides above it.
    auto const row = placed_boxes({ { "s1", { 0, 0, 1920, 1080 } }, { "s2", { 2080, 0, 1920, 1080 } },
        { "s3", { 4160, 0, 1920, 1080 } }, { "other", { 0, 1240, 1920, 1080 } } });
    struct Case {
        std::string_view name;
        std::vector<std::string> order;
        std::vector<Move> moves;
    };
    // The slots are the places the listed slides already occupy, handed out again in deck order.
    // Reversing three slides therefore gives two moves, because s2 keeps the middle slot. With
    // "other" before s1, only their two places are exchanged, and s2 and s3 stay where they are.
    // Ids without a box are ignored, and fewer than two slides leave nothing to arrange.
    Case const cases[] = {
        { "no slides on the canvas", { "x", "y" }, {} },
        { "one slide", { "s3" }, {} },
        { "in order", { "s1", "s2", "s3" }, {} },
        { "in order with a slide that is gone", { "s1", "gone", "s3" }, {} },
        { "two swapped", { "s2", "s1", "s3" }, { { "s2", 0, 0 }, { "s1", 2080, 0 } } },
        { "reversed", { "s3", "s2", "s1" }, { { "s3", 0, 0 }, { "s1", 4160, 0 } } },
        { "a root outside the deck reads after it", { "s1", "s2", "s3", "other" }, {} },
        { "a root outside the deck first", { "other", "s1" }, { { "other", 0, 0 }, { "s1", 0, 1240 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authoring::arrangement(row, c.order), c.moves);
    }
}

// ---- Keeping decks in order after a batch --------------------------------------------------------

TEST(AuthoringKeepInOrder, DeletingASlideMovesTheFollowingOnesUp)
{
    auto const before = four_in_a_row();
    struct Case {
        std::string_view name;
        Value after;
    };
    // Both forms must give the same result, since a batch may remove a slide from the canvas
    // without also updating the deck's list.
    Case const cases[] = {
        { "the deck still lists the deleted slide", without_root(before, "s2") },
        { "the deck no longer lists it", with_deck(without_root(before, "s2"), { "s1", "s3", "s4" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const and keep_in_order edits its argument, so it works on a copy. The
        // original is still needed for the comparison below.
        auto after = c.after;
        ASSERT_THAT(authoring::keep_in_order(before, after, {}), IsOk());
        // The slots come from `before`: s3 takes the place of s2 at 2080 and s4 that of s3 at
        // 4160, while the last place at 6240 falls free.
        EXPECT_THAT(positions(after), ElementsAre(at("s1", 0, 0), at("s3", 2080, 0), at("s4", 4160, 0)));
        // Nothing but the children may change; metadata, including a deck list that still names
        // s2, has to come through as it was.
        EXPECT_EQ(after.without("children"), c.after.without("children"));
    }
}

TEST(AuthoringKeepInOrder, DeletingASlideMovesSlidesUpAcrossRows)
{
    auto const before
        = deck_document({ slide("s1", 0, 0), slide("s2", 2080, 0), slide("s3", 0, 1240), slide("s4", 2080, 1240) },
            { "s1", "s2", "s3", "s4" });
    // Moving up follows reading order across the row break: s3 climbs from the second row to
    // (2080, 0), and s4 takes its place at (0, 1240).
    auto after = without_root(before, "s2");
    ASSERT_THAT(authoring::keep_in_order(before, after, {}), IsOk());
    EXPECT_THAT(positions(after), ElementsAre(at("s1", 0, 0), at("s3", 2080, 0), at("s4", 0, 1240)));
}

TEST(AuthoringKeepInOrder, LeavesDecksAloneThatItMustNotTouch)
{
    auto const before = four_in_a_row();
    auto const deleted = without_root(before, "s2");
    // The list disagrees with the canvas, where s2 lies left of s3. A deck that was already out of
    // order before the batch is left as it is, even when a slide is deleted from it.
    auto const shuffled = with_deck(before, { "s1", "s3", "s2", "s4" });
    struct Case {
        std::string_view name;
        Value before;
        Value after;
        std::unordered_set<std::string> touched;
    };
    // Without the condition named in each deletion case, removing s2 would pull s3 and s4 to the
    // left. A single lock or touched slide holds back the whole deck: with s3 locked, s4 is not
    // moved either. A deck present on one side only has nothing to be compared with, so its slides
    // stay too.
    Case const cases[] = {
        { "out of order before the batch", shuffled, without_root(shuffled, "s2"), {} },
        { "a slide of the deck placed by the batch", before, with_member(deleted, "s4", "x", Value(9000)), { "s4" } },
        { "a slide that has to move locked in the lock table", before, with_locks(deleted, R"({"s3":true})"), {} },
        { "the slide itself locked", before, with_member(deleted, "s4", "locked", Value(true)), {} },
        { "the deck removed by the batch", before,
            deleted.with("metadata", parse(R"({"tessary":{"version":1,"decks":[]}})")), {} },
        { "another deck in place of it", before, deleted.with("metadata", parse(R"({"tessary":{"version":1,"decks":[
                {"id":"e","name":"Other","nodeIds":["s1","s3","s4"]}]}})")),
            {} },
        { "nothing removed and the order unchanged", before, with_member(before, "s1", "name", Value("Intro")), {} },
        { "no decks before", before.with("metadata", parse("{}")), deleted, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto after = c.after;
        ASSERT_THAT(authoring::keep_in_order(c.before, after, c.touched), IsOk());
        // Success with no change is expected here, so a deck that is left alone is not reported as
        // an error.
        EXPECT_TRUE(after.same_as(c.after));
    }
}

// A lock blocks the deck only when the locked slide would get a new position, and a boolean in the
// lock table takes precedence over the slide's own "locked" member.
TEST(AuthoringKeepInOrder, LocksOnlyMatterForSlidesThatMove)
{
    auto const before = four_in_a_row();
    struct Case {
        std::string_view name;
        Value after;
    };
    // s1 stays at 0 in any case, so its lock is no hindrance. The entry false for s3 overrides its
    // own true, and entries such as "yes" or null do not count as locks.
    Case const cases[] = {
        { "a locked slide that keeps its place", with_locks(without_root(before, "s2"), R"({"s1":true})") },
        { "unlocked in the table although its data says locked",
            with_locks(with_member(without_root(before, "s2"), "s3", "locked", Value(true)), R"({"s3":false})") },
        { "a lock entry that is no boolean", with_locks(without_root(before, "s2"), R"({"s3":"yes","s4":null})") },
        { "a slide deleted and nothing locked", without_root(before, "s2") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto after = c.after;
        // The touched set names an id outside the deck, which must not stop the slides from
        // moving.
        ASSERT_THAT(authoring::keep_in_order(before, after, { "elsewhere" }), IsOk());
        EXPECT_THAT(positions(after), ElementsAre(at("s1", 0, 0), at("s3", 2080, 0), at("s4", 4160, 0)));
    }
}

// Each case adds "n" to the end of the deck list. In all but the last, n first lies where it would
// read before the deck's slides, so it has to be moved behind them.
TEST(AuthoringKeepInOrder, PlacesSlidesThatJoinTheDeckAfterItsLastRow)
{
    struct Case {
        std::string_view name;
        std::vector<Value> roots;
        std::vector<std::string> deck;
        std::vector<Position> positions;
    };
    // The new x is the right edge of the last row plus a spacing. With slides at 0 and 2000 the
    // spacing is 2000 - 1920 = 80, giving 3920 + 80 = 4000; the 100 used in the row above is
    // ignored. A lone slide, or two that overlap in x, offers no usable spacing, so 160 applies:
    // 5420 + 160 = 5580. Beside "other", n would start at 4160 and overlap it, and is pushed to
    // 6080 + 160 = 6240.
    Case const cases[] = {
        { "a slide left of the first one goes one gap past the rightmost",
            { slide("s1", 0, 0), slide("s2", 2080, 0), slide("s3", 4160, 0), slide("n", -3000, 0) },
            { "s1", "s2", "s3" }, { at("s1", 0, 0), at("s2", 2080, 0), at("s3", 4160, 0), at("n", 6240, 0) } },
        { "spaced like the last two slides of the last row",
            { slide("s1", 0, 0), slide("s2", 2020, 0), slide("s3", 0, 1300), slide("s4", 2000, 1300),
                slide("n", -3000, -3000) },
            { "s1", "s2", "s3", "s4" },
            { at("s1", 0, 0), at("s2", 2020, 0), at("s3", 0, 1300), at("s4", 2000, 1300), at("n", 4000, 1300) } },
        { "a lone last row is spaced by the gap",
            { slide("s1", 0, 0), slide("s2", 2080, 0), slide("s3", 0, 1240), slide("n", -3000, 0) },
            { "s1", "s2", "s3" }, { at("s1", 0, 0), at("s2", 2080, 0), at("s3", 0, 1240), at("n", 2080, 1240) } },
        { "last slides that share columns are spaced by the gap",
            { sized_slide("s1", 0, 0, 1920, 2000), sized_slide("s2", 3000, 0, 1920, 400),
                sized_slide("s3", 3500, 500, 1920, 400), slide("n", -5000, 0) },
            { "s1", "s2", "s3" }, { at("s1", 0, 0), at("s2", 3000, 0), at("s3", 3500, 500), at("n", 5580, 0) } },
        { "pushed clear of a root outside the deck",
            { slide("s1", 0, 0), slide("s2", 2080, 0), slide("other", 4160, 500), slide("n", -3000, 0) },
            { "s1", "s2" }, { at("s1", 0, 0), at("s2", 2080, 0), at("other", 4160, 500), at("n", 6240, 0) } },
        { "a slide that already reads after the deck stays",
            { slide("s1", 0, 0), slide("s2", 2080, 0), slide("s3", 4160, 0), slide("n", 7000, 0) },
            { "s1", "s2", "s3" }, { at("s1", 0, 0), at("s2", 2080, 0), at("s3", 4160, 0), at("n", 7000, 0) } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // `before` already contains n as a root outside the deck, so what the batch changes is the
        // deck list alone and not the canvas.
        auto const before = deck_document(c.roots, c.deck);
        auto with_new = c.deck;
        with_new.push_back("n");
        auto after = with_deck(before, with_new);
        ASSERT_THAT(authoring::keep_in_order(before, after, {}), IsOk());
        EXPECT_EQ(positions(after), c.positions);
    }
}

TEST(AuthoringKeepInOrder, ACanvasFollowsAReorderedDeck)
{
    auto const before = four_in_a_row();
    // The first slide moved to the end of the deck.
    auto after = with_deck(before, { "s2", "s3", "s4", "s1" });
    // No slide was deleted or added; the changed list order is enough to have the places dealt out
    // again.
    ASSERT_THAT(authoring::keep_in_order(before, after, {}), IsOk());
    EXPECT_THAT(positions(after), ElementsAre(at("s1", 6240, 0), at("s2", 0, 0), at("s3", 2080, 0), at("s4", 4160, 0)));
}

TEST(AuthoringKeepInOrder, WritesPositionsIntoSlidesWithoutThem)
{
    // s1 has no coordinates and the others no y, so their places come from the defaults: (0, 0),
    // (2080, 0) and (4160, 0).
    auto const root = parse(R"({"children":[{"id":"s1","type":"frame"},{"id":"s2","type":"frame","x":2080},
        {"id":"s3","type":"frame","x":4160}],
        "metadata":{"tessary":{"version":1,"decks":[{"id":"d","name":"Main","nodeIds":["s1","s2","s3"]}]}}})");
    auto after = without_root(root, "s1");
    ASSERT_THAT(authoring::keep_in_order(root, after, {}), IsOk());
    // Both coordinates are written even where a slide had no such member, and they are written as
    // doubles.
    EXPECT_EQ(after["children"], parse(R"([{"id":"s2","type":"frame","x":0.0,"y":0.0},
        {"id":"s3","type":"frame","x":2080.0,"y":0.0}])"));
}

TEST(AuthoringKeepInOrder, FailsWhenTheDecksCannotBeRead)
{
    auto const good = four_in_a_row();
    // An empty deck list does not excuse the missing version: the metadata is checked before there
    // is any deck to look at.
    auto const unversioned = good.with("metadata", parse(R"({"tessary":{"decks":[]}})"));
    auto const broken_deck = good.with("metadata", parse(R"({"tessary":{"version":1,"decks":[{"id":"d"}]}})"));
    struct Case {
        std::string_view name;
        Value before;
        Value after;
        std::string_view error;
    };
    // Either side can be the unreadable one, and a single deck record without a name makes the
    // whole call fail.
    Case const cases[] = {
        { "before", unversioned, good, "Unsupported lumora document metadata" },
        { "after", good, unversioned, "Unsupported lumora document metadata" },
        { "a deck record", good, broken_deck, "missing field `name`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto after = c.after;
        EXPECT_THAT(authoring::keep_in_order(c.before, after, {}), FailsWith(std::string(c.error)));
        // A failed call must leave `after` untouched, so that a caller is not left with a partly
        // arranged document.
        EXPECT_TRUE(after.same_as(c.after));
    }
}

}

namespace {

// The two lookups differ in strictness: roots accepts only the id of a top-level frame, while
// root_of climbs from a node inside a frame to the root that holds it.
TEST(AuthoringRoots, FindsTheRootFrameOfAnIdOrAPath)
{
    auto const document = test_documents::document_of(R"([
        {"id": "s1", "type": "frame", "children": [{"id": "g", "type": "group", "children": [{"id": "t", "type": "text"}]}]},
        {"id": "c", "type": "rectangle"}])");
    auto const root = authoring::roots(document, "s1");
    ASSERT_THAT(root, IsOk());
    EXPECT_EQ(root->path, "s1");
    // Three ways to miss: "c" is a root but no frame, "g" is nested inside a frame, and "ghost"
    // does not exist. The same message is expected for each.
    for (auto const* id : { "c", "g", "ghost" }) {
        SCOPED_TRACE(id);
        EXPECT_THAT(authoring::roots(document, id), FailsWith("Choose a root frame"));
    }
    // "t" lies two levels down, and "g/inner" resolves through its first part although g has no
    // child called inner. A root also resolves to itself.
    for (auto const* path : { "t", "g/inner", "s1" }) {
        SCOPED_TRACE(path);
        auto const* found = authoring::root_of(document, path);
        // Has to be an ASSERT, which leaves the test on failure, because the next line
        // dereferences the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ((*found)["id"], Value("s1"));
    }
    // An unknown id gives a null pointer here, not an error as roots does, so callers have to
    // check the result.
    EXPECT_EQ(authoring::root_of(document, "ghost"), nullptr);
}

TEST(AuthoringRootBounds, ReadsEveryRootWithItsDefaults)
{
    // s2 mixes a string x, a null width and missing y and height; each falls back on its own, to
    // 0, 1920, 0 and 1080.
    auto const document = test_documents::document_of(R"([
        {"id": "s1", "type": "frame", "x": 10, "y": -5.5, "width": 800, "height": 600},
        {"id": "s2", "type": "frame", "x": "left", "width": null}])");
    auto const boxes = authoring::root_bounds(document);
    // The result may hold an error instead of boxes, so it is checked before being dereferenced
    // below.
    ASSERT_THAT(boxes, IsOk());
    EXPECT_THAT(*boxes, ElementsAre(Box { 10, -5.5, 800, 600 }, Box { 0, 0, 1920, 1080 }));
}

}
