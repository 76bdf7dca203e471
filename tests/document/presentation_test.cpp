/*
 * Checks which slides a presentation shows and in what order. Documents are built in memory from
 * JSON fragments, and a request, also JSON, goes with them to workflow::presentation. Without a
 * deck the order comes from positions on the canvas; with a deck it comes from the deck's own
 * list. The answer keeps visible slides, hidden ids and missing ids apart, and a presentation with
 * nothing to show is an error.
 */
#include "document/presentation.h"
#include "foundation/json_reader.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

Document document(std::string_view children, std::string_view decks = "[]")
{
    // Both fragments are pasted in unescaped, so they must be valid JSON arrays themselves.
    auto text = R"({"version": "2.8", "metadata": {"tessary": {"version": 1, "decks": )" + std::string(decks)
        + R"(}}, "children": )" + std::string(children) + "}";
    return Document::parse_scoped("/deck/deck.lumo", std::move(text), "/").release_value();
}

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

std::vector<std::string> shown(json::Value const& answer)
{
    std::vector<std::string> ids;
    for (auto const& slide : answer["slides"].as_array())
        ids.emplace_back(slide["id"].as_string());
    return ids;
}

TEST(Presentation, ShowsTheCanvasLikeText)
{
    struct Case {
        std::string_view name;
        std::string_view children;
        std::vector<std::string> order;
    };
    // Slides sort by y and then by x: a at (500, 0) comes before b at (0, 10) because 0 < 10. In
    // the tie, b stands first in the file and stays first, so ids do not break ties. Negative zero
    // sorts before zero although the two compare equal as numbers, so a plain < would leave a
    // first.
    Case const cases[] = {
        { "top to bottom before left to right",
            R"([{"id": "a", "type": "frame", "x": 500, "y": 0}, {"id": "b", "type": "frame", "x": 0, "y": 10}])",
            { "a", "b" } },
        { "one row left to right",
            R"([{"id": "a", "type": "frame", "x": 500, "y": 0}, {"id": "b", "type": "frame", "x": 0, "y": 0}])",
            { "b", "a" } },
        { "no place counts as 0, 0",
            R"([{"id": "a", "type": "frame", "x": 5, "y": 0}, {"id": "b", "type": "frame", "x": "left"}])",
            { "b", "a" } },
        { "equal places keep the file's order",
            R"([{"id": "b", "type": "frame", "x": 1, "y": 1}, {"id": "a", "type": "frame", "x": 1.0, "y": 1}])",
            { "b", "a" } },
        { "negative zero before zero",
            R"([{"id": "a", "type": "frame", "x": 0, "y": 0}, {"id": "b", "type": "frame", "x": -0.0, "y": 0}])",
            { "b", "a" } },
        { "components and other nodes are left out",
            R"([{"id": "c", "type": "frame", "reusable": true}, {"id": "r", "type": "rectangle"},
                {"id": "s", "type": "frame", "x": 9}])",
            { "s" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = workflow::presentation(document(c.children), parse("{}"));
        ASSERT_THAT(answer, IsOk());
        EXPECT_EQ(shown(answer.value()), c.order);
        EXPECT_EQ(answer.value()["missingNodeIds"], json::Value::empty_array());
    }
}

TEST(Presentation, AnswersStoredSizesAndListsHiddenSlides)
{
    // Only the boolean false hides a slide here: t has the string "no" and is still shown.
    auto const doc = document(R"([{"id": "a", "type": "frame", "width": "fill_container", "name": "A"},
        {"id": "h", "type": "frame", "x": 10, "enabled": false}, {"id": "t", "type": "frame", "x": 20, "enabled": "no"}])");
    // Naming h in nodeIds neither brings it back nor narrows the slides to it.
    auto const answer = workflow::presentation(doc, parse(R"({"nodeIds": ["h"]})"));
    ASSERT_THAT(answer, IsOk());
    // Sizes come back as stored, so fill_container is not resolved to a number, and absent members
    // are null.
    EXPECT_EQ(answer.value(), parse(R"({"hiddenNodeIds": ["h"], "missingNodeIds": [], "slides": [
        {"height": null, "id": "a", "name": "A", "width": "fill_container"},
        {"height": null, "id": "t", "name": null, "width": null}]})"));
}

TEST(Presentation, FollowsADeck)
{
    // By position a, at 0, would come before b, at 9. The deck lists b first, so the expected
    // order can only come from the deck.
    auto const children = R"([{"id": "a", "type": "frame"}, {"id": "b", "type": "frame", "x": 9},
        {"id": "h", "type": "frame", "enabled": false}])";
    auto const doc = document(children,
        R"([{"id": "d", "name": "D", "nodeIds": ["b", "gone", "h", "a"]}, {"id": "hidden", "name": "H", "nodeIds": ["h"]}])");
    auto const answer = workflow::presentation(doc, parse(R"({"deckId": "d"})"));
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(shown(answer.value()), (std::vector<std::string> { "b", "a" }));
    EXPECT_EQ(answer.value()["hiddenNodeIds"], parse(R"(["h"])"));
    EXPECT_EQ(answer.value()["missingNodeIds"], parse(R"(["gone"])"));

    // This deck exists and its slide does too, but the slide is hidden, which gives the same error
    // as a canvas without any slide.
    EXPECT_THAT(workflow::presentation(doc, parse(R"({"deckId": "hidden"})")),
        FailsWith("No visible slides in this presentation"));
    EXPECT_THAT(workflow::presentation(document(R"([{"id": "r", "type": "rectangle"}])"), parse("{}")),
        FailsWith("No visible slides in this presentation"));
    EXPECT_THAT(workflow::presentation(doc, parse(R"({"deckId": "nope"})")), FailsWith("Deck not found"));
}

}
