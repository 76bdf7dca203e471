#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/kept_texts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// The items of a long array are written from their kept texts only while they are the very
// values the texts were written from: an answer made again after an edit writes what the plain
// writer writes, whatever the edit did to the items.
TEST(KeptTexts, WritesLongArraysFromTheTextsOfTheirSharedItems)
{
    auto const page = [](size_t i, std::string_view title) {
        return Value::object({ { "id", Value(uint64_t(i)) }, { "title", Value(title) }, { "x", Value(-0.0) } });
    };
    std::vector<Value> items;
    for (size_t i = 0; i < 200; ++i)
        items.push_back(page(i, "Page \"one\"\n"));
    auto const pages = Value::array(std::move(items));
    auto const answer = [](Value const& pages) {
        return Value::object({ { "pages", pages }, { "revision", Value(1) } });
    };
    struct Case {
        std::string_view name;
        Value pages;
    };
    std::vector<Case> const cases = {
        { "nothing changed", pages },
        { "one item replaced", pages.with_item(3, page(3, "Other")) },
        { "one item replaced by an equal one", pages.with_item(4, page(4, "Page \"one\"\n")) },
        { "one item inserted", pages.inserted(0, page(999, "New")) },
        { "one item dropped", pages.erased(10) },
        { "the items reversed",
            [&] {
                auto reversed = pages;
                for (size_t i = 0; i < pages.size(); ++i)
                    reversed = reversed.with_item(i, pages[pages.size() - 1 - i]);
                return reversed;
            }() },
        { "an item that is itself a list", pages.with_item(5, Value::array({ Value(1), Value("a") })) },
        { "an empty item", pages.with_item(6, Value::empty_object()) },
        { "a short list", Value::array({ page(1, "a"), page(2, "b") }) },
    };
    for (bool kept_by_name : { false, true }) {
        json::KeptTexts kept;
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kept_by_name ? " (kept by name)" : ""));
            // The earlier answer's items were written first.
            auto const before = answer(pages);
            if (kept_by_name)
                (void)kept.keep("state", before);
            EXPECT_EQ(written(kept, before), json::write_compact(before));
            auto const after = answer(c.pages);
            if (kept_by_name)
                (void)kept.keep("state", after);
            EXPECT_EQ(written(kept, after), json::write_compact(after));
            // And the bare list, one level up.
            EXPECT_EQ(written(kept, c.pages), json::write_compact(c.pages));
        }
    }
}
