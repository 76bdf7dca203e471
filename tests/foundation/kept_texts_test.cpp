#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/kept_texts.h"

#include <gtest/gtest.h>
#include <string>

using json::Value;

namespace {

Value read(std::string_view text)
{
    return json::read_strict(text).release_value();
}

std::string written(json::KeptTexts& kept, Value const& value)
{
    std::string out = "prefix";
    kept.write(value, out);
    EXPECT_TRUE(out.starts_with("prefix"));
    return out.substr(6);
}

}

// Whatever is kept, and wherever the kept values sit in what is written, the text is the plain
// writer's.
TEST(KeptTexts, WritesWhatThePlainWriterWrites)
{
    auto const pages = read(R"([{"title":"One","n":1.0},{"title":"Two \"quoted\"","n":-0.0}])");
    auto const summary = Value::object({ { "pages", pages }, { "revision", Value(3) } });
    struct Case {
        std::string_view name;
        Value value;
    };
    Case const cases[] = {
        { "the kept value itself", summary },
        { "kept inside a list", Value::object({ { "documents", Value::array({ summary, summary }) } }) },
        { "kept beside other members",
            Value::object({ { "a", Value("x\n") }, { "documents", Value::array({ summary }) }, { "z", Value() } }) },
        { "kept deeper than it is looked for",
            Value::array({ Value::array({ Value::array({ Value::array({ summary }) }) }) }) },
        { "a member of the kept value", pages },
        { "nothing kept in it", read(R"({"a":[1,2,{"b":[]}],"c":{}})") },
        { "a scalar", Value(1.5) },
        { "an empty list", Value::empty_array() },
    };
    json::KeptTexts kept;
    (void)kept.keep("summary", summary);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(kept, c.value), json::write_compact(c.value));
        // Again, now that the kept text has been written once.
        EXPECT_EQ(written(kept, c.value), json::write_compact(c.value));
    }
}

// keep answers with what it holds only when the fresh value would be written the same; any other
// value replaces it, text and all.
TEST(KeptTexts, KeepsOnlyWhatIsWrittenAlike)
{
    struct Case {
        std::string_view name;
        std::string_view first;
        std::string_view second;
        bool kept;
    };
    Case const cases[] = {
        { "the same content built again", R"({"pages":[{"t":"a"}],"revision":1})",
            R"({"pages":[{"t":"a"}],"revision":1})", true },
        { "a changed revision", R"({"pages":[],"revision":1})", R"({"pages":[],"revision":2})", false },
        { "a changed page", R"({"pages":[{"t":"a"}]})", R"({"pages":[{"t":"b"}]})", false },
        { "the sign of a zero", R"({"x":0.0})", R"({"x":-0.0})", false },
        { "an integer for a float", R"({"x":1.0})", R"({"x":1})", false },
        { "null for false", R"({"dirty":false})", R"({"dirty":null})", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        json::KeptTexts kept;
        auto const first = kept.keep("doc", read(c.first));
        auto const answer = Value::array({ first });
        EXPECT_EQ(written(kept, answer), "[" + std::string(c.first) + "]");

        auto const second = read(c.second);
        auto const again = kept.keep("doc", second);
        EXPECT_EQ(again.same_as(first), c.kept);
        EXPECT_EQ(again.same_as(second), !c.kept);
        EXPECT_EQ(written(kept, Value::array({ again })), "[" + std::string(c.kept ? c.first : c.second) + "]");
    }
}

// Names are kept apart; a forgotten name and the least recently kept one past the limit are gone,
// and a value no longer kept is written by the plain writer.
TEST(KeptTexts, ForgetsAndDropsTheLeastRecentlyKept)
{
    json::KeptTexts kept;
    auto const a = kept.keep("a", read(R"({"n":1})"));
    auto const b = kept.keep("b", read(R"({"n":1})"));
    EXPECT_FALSE(a.same_as(b));
    EXPECT_TRUE(kept.keep("a", read(R"({"n":1})")).same_as(a));

    kept.forget("a");
    EXPECT_FALSE(kept.keep("a", read(R"({"n":1})")).same_as(a));
    EXPECT_EQ(written(kept, a), R"({"n":1})");

    json::KeptTexts bounded;
    auto const oldest = bounded.keep("name 0", read(R"({"n":0})"));
    for (size_t i = 1; i <= json::KeptTexts::MAX_ENTRIES; ++i)
        (void)bounded.keep("name " + std::to_string(i), read(R"({"n":0})"));
    EXPECT_EQ(bounded.size(), json::KeptTexts::MAX_ENTRIES);
    auto const renewed = bounded.keep("name 0", read(R"({"n":0})"));
    EXPECT_FALSE(renewed.same_as(oldest));
    EXPECT_TRUE(bounded.keep("name 0", oldest).same_as(renewed));
}
