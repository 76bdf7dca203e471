/*
 * Checks the planners that move a slide within its deck, arrange a deck's slides on the canvas and
 * duplicate a slide. Each request starts as JSON text, goes through a reader and then a planner
 * against the shared document, and the resulting batch is turned back into JSON and compared whole
 * with the expected operations. No test applies a batch, so what is checked is the plan and not
 * its effect. Refusals are checked by their message, whichever of the two steps raised them.
 */
#include "editing/authoring/slide_order.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// The result is unwrapped without a check, so this is only for text known to be valid JSON. It
// serves the requests and the expected batches alike.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// Three 100 × 100 slides in a row in deck order (s1, s2, s3), a locked slide (L) in a second
// deck after an unlocked one (u) that stands to its right, and a reusable slide (r) without a
// name.
constexpr std::string_view k_document = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1, "layerLocks": {"L": true}, "decks": [
        {"id": "d", "name": "Deck", "nodeIds": ["s1", "s2", "s3"]},
        {"id": "e", "name": "Other", "nodeIds": ["L", "u"]},
        {"id": "f", "name": "Free", "nodeIds": ["s3", "s1"]}]}},
    "children": [
        {"id": "s1", "type": "frame", "name": "One", "x": 0, "width": 100, "height": 100},
        {"id": "s2", "type": "frame", "name": "Two", "x": 260, "width": 100, "height": 100},
        {"id": "s3", "type": "frame", "name": "Three", "x": 520, "width": 100, "height": 100},
        {"id": "u", "type": "frame", "x": 0, "y": 1000, "width": 100, "height": 100},
        {"id": "L", "type": "frame", "x": 400, "y": 1000, "width": 100, "height": 100},
        {"id": "r", "type": "frame", "reusable": true, "x": 0, "y": 3000, "width": 100, "height": 100,
            "children": [{"id": "rt", "type": "rectangle"}]},
        {"id": "shape", "type": "rectangle", "x": 0, "y": 5000}]})";

// GoogleTest builds a new fixture for each TEST_F, so each test starts from its own parse of
// k_document, while the cases within one test share it.
class SlideOrder : public testing::Test {
protected:
    // Reader and planner errors come back through the same Result, so a case can expect a missing
    // field or an unknown deck without saying which step refuses. Both steps are template
    // parameters because each planner takes the request type that its own reader returns.
    template<typename Read, typename Plan> Result<json::Value> run(Read read, Plan plan, std::string_view request)
    {
        auto const read_request = read(parse(request));
        if (read_request.is_error())
            return read_request.error();
        auto const batch = TRY(plan(m_document, *read_request));
        return editing::to_json(batch);
    }

    Document m_document = Document::parse_scoped("/deck/deck.lumo", std::string(k_document), "/").release_value();
};

// The index is the slide's place in the finished order, counted with the slide already taken out.
// Moving s1 to 2 leaves s2, s3 and puts s1 behind them; read as a gap in the old order, the same 2
// would give s2, s1, s3. A move to the slide's own place is no error and still yields a batch.
TEST_F(SlideOrder, MovesASlideWithinItsDeck)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view order;
    };
    static constexpr Case cases[] = {
        { "first to last", R"({"deckId": "d", "target": "s1", "index": 2, "method": "move_slide"})",
            R"(["s2", "s3", "s1"])" },
        { "last to first", R"({"deckId": "d", "target": "s3", "index": 0})", R"(["s3", "s1", "s2"])" },
        { "to its own place", R"({"deckId": "d", "target": "s2", "index": 1})", R"(["s1", "s2", "s3"])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const batch = run(authoring::read_move_slide, authoring::move_slide, c.request);
        ASSERT_FALSE(batch.is_error()) << batch.error().full_text();
        // The operation carries the whole deck, name included, so a planner that dropped the name
        // would fail here. Only nodeIds differs between the cases.
        EXPECT_EQ(*batch,
            parse(R"([{"op": "set_deck", "deck": {"id": "d", "name": "Deck", "nodeIds": )" + std::string(c.order)
                + "}}]"));
    }
}

// The moved slide is itself one of the three, so 2 is the highest index deck d accepts and 3 is
// refused. A negative index is refused as a wrong type, not as a place outside the deck. Slide u
// exists, but in deck e, so that case turns on membership alone.
TEST_F(SlideOrder, RefusesMovesOutsideTheDeck)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    static constexpr Case cases[] = {
        { "no target", R"({"deckId": "d", "index": 0})", "missing field `target`" },
        { "a negative index", R"({"deckId": "d", "target": "s1", "index": -1})",
            "invalid value: integer `-1`, expected u64" },
        { "an unknown deck", R"({"deckId": "x", "target": "s1", "index": 0})", "Deck not found" },
        { "a slide of another deck", R"({"deckId": "d", "target": "u", "index": 0})", "Slide is outside this deck" },
        { "an index past the end", R"({"deckId": "d", "target": "s1", "index": 3})",
            "Slide index is outside this deck" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(run(authoring::read_move_slide, authoring::move_slide, c.request), FailsWith(c.error));
    }
}

// The slides of a deck trade the places they already hold. Deck f lists s3 before s1, which stand
// at x 520 and 0, so s3 gets 0 and s1 gets 520. Slide s2 at 260 is not in the deck and gets no
// operation.
TEST_F(SlideOrder, ArrangesADeckIntoReadingOrder)
{
    auto const batch = run(authoring::read_arrange_deck, authoring::arrange_deck, R"({"deckId": "f"})");
    ASSERT_FALSE(batch.is_error()) << batch.error().full_text();
    // The slides store no y, which counts as 0 and is written out in the patch.
    EXPECT_EQ(*batch, parse(R"([
        {"op": "update", "target": "s3", "patch": {"x": 0, "y": 0}, "unset": []},
        {"op": "update", "target": "s1", "patch": {"x": 520, "y": 0}, "unset": []}])"));

    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    // Deck d already stands at 0, 260, 520, which is reported as an error and not as an empty
    // batch. Deck e lists L before u, but L stands at x 400 and u at 0 in the same row, so L would
    // have to move and its lock stops the whole arrangement.
    static constexpr Case cases[] = {
        { "a deck in order", R"({"deckId": "d"})", "The slides of this deck are already in order on the canvas" },
        { "a locked slide that has to move", R"({"deckId": "e"})",
            "A slide that has to move is locked; unlock it before arranging the deck" },
        { "an unknown deck", R"({"deckId": "x"})", "Deck not found" },
        { "no deck", R"({})", "missing field `deckId`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(run(authoring::read_arrange_deck, authoring::arrange_deck, c.request), FailsWith(c.error));
    }
}

// The copy's id is not known while planning, so the copy operation names a handle and the later
// operations refer to it as $content; it therefore has to come first. Both expected places lie 160
// past the right edge of the last slide in the row: 520 + 100 + 160 = 780 for s1, and 0 + 100 +
// 160 = 260 for r.
TEST_F(SlideOrder, DuplicatesASlideWhereANewSlideWouldGo)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view batch;
    };
    // In the deck the copy follows its source directly, although on the canvas it goes to the end
    // of the row. A deckId that is null or absent gives no set_deck. The name is the requested
    // one, else the source's with "copy" added, else "Slide copy". The copy of r is set to not
    // reusable although r itself is.
    static constexpr Case cases[] = {
        { "into its deck, named after the source", R"({"target": "s1", "deckId": "d"})",
            R"([{"op": "copy", "target": "s1", "parent": "document", "handle": "content", "index": null},
                {"op": "update", "target": "$content", "unset": [],
                 "patch": {"name": "One copy", "reusable": false, "x": 780, "y": 0}},
                {"op": "set_deck", "deck": {"id": "d", "name": "Deck", "nodeIds": ["s1", "$content", "s2", "s3"]}}])" },
        { "a reusable slide without a name, given one", R"({"target": "r", "name": "Mine", "deckId": null})",
            R"([{"op": "copy", "target": "r", "parent": "document", "handle": "content", "index": null},
                {"op": "update", "target": "$content", "unset": [],
                 "patch": {"name": "Mine", "reusable": false, "x": 260, "y": 3000}}])" },
        { "a slide without a name", R"({"target": "r"})",
            R"([{"op": "copy", "target": "r", "parent": "document", "handle": "content", "index": null},
                {"op": "update", "target": "$content", "unset": [],
                 "patch": {"name": "Slide copy", "reusable": false, "x": 260, "y": 3000}}])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const batch = run(authoring::read_duplicate_slide, authoring::duplicate_slide, c.request);
        ASSERT_FALSE(batch.is_error()) << batch.error().full_text();
        EXPECT_EQ(*batch, parse(c.batch));
    }
}

TEST_F(SlideOrder, RefusesDuplicatesOfWhatIsNoFreeSlide)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    // The shape is a root but no frame, and rt lies inside r, so both fail the same check. The
    // deck cases use u, an unlocked root frame, so that only the deck can be the reason for the
    // refusal.
    static constexpr Case cases[] = {
        { "no target", R"({})", "missing field `target`" },
        { "not a frame", R"({"target": "shape"})", "Choose a root frame" },
        { "not a root", R"({"target": "rt"})", "Choose a root frame" },
        { "a locked slide", R"({"target": "L"})", "Slide is locked; unlock it before duplicating" },
        { "a deck without the slide", R"({"target": "u", "deckId": "d"})", "The selected slide is outside this deck" },
        { "an unknown deck", R"({"target": "u", "deckId": "x"})", "Deck not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(run(authoring::read_duplicate_slide, authoring::duplicate_slide, c.request), FailsWith(c.error));
    }
}

}
