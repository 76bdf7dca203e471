/*
 * Feeds a change watch with answers of the service and checks which of them it passes on as
 * changes and what it asks next. The watch keeps the last cursor: take() compares an answer with
 * it and stores the new one, and request() puts it into the next question, so the order of calls
 * decides each result.
 */
#include "desktop/bridge.h"
#include "service/service_fixture.h"

#include <gtest/gtest.h>

namespace {

using service_test::parse;

// The cursor rules: answers in a row, and whether each is a change.
TEST(ChangeWatch, EmitsOnlyWhenTheCursorMovesAfterTheFirstAnswer)
{
    struct Step {
        std::string_view answer;
        bool change;
    };
    struct Case {
        std::string_view name;
        std::vector<Step> steps;
    };
    // The `changed` member decides nothing: an equal cursor with true is no change, a new one with
    // false is. After an answer without a cursor, `a:2` counts as a first answer again and is just
    // recorded.
    Case const cases[] = {
        { "the first answer only records", { { R"({"changed": true, "cursor": "a:1"})", false } } },
        { "the same cursor is no change",
            { { R"({"changed": false, "cursor": "a:1"})", false },
                { R"({"changed": true, "cursor": "a:1"})", false } } },
        { "a new cursor is one change",
            { { R"({"changed": false, "cursor": "a:1"})", false }, { R"({"changed": false, "cursor": "a:2"})", true },
                { R"({"changed": false, "cursor": "a:2"})", false } } },
        { "a restarted service's cursor is a change",
            { { R"({"cursor": "a:7"})", false }, { R"({"cursor": "b:0"})", true } } },
        { "an answer without a cursor empties it",
            { { R"({"cursor": "a:1"})", false }, { R"({"changed": true})", true },
                { R"({"cursor": "a:2"})", false } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // A new watch for each case, since the cursor lasts across its steps.
        desktop::ChangeWatch watch;
        for (auto const& step : c.steps) {
            SCOPED_TRACE(std::string(step.answer));
            auto const answer = parse(step.answer);
            auto const payload = watch.take(answer);
            EXPECT_EQ(payload.has_value(), step.change);
            if (payload) {
                EXPECT_EQ(*payload, answer);
            }
        }
    }
}

TEST(ChangeWatch, AsksAfterTheLastCursor)
{
    desktop::ChangeWatch watch;
    EXPECT_EQ(watch.request(), parse(R"({"after": "", "method": "watch_changes", "timeoutMs": 20000})"));
    (void)watch.take(parse(R"({"cursor": "c:3"})"));
    EXPECT_EQ(watch.request()["after"], json::Value("c:3"));
    EXPECT_TRUE(watch.request()["timeoutMs"].is_unsigned());
    EXPECT_FALSE(watch.request().contains("actor"));
}

}
