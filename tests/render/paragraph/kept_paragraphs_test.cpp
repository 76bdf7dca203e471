/*
 * These tests cover the paragraphs kept from earlier layouts: how many are kept, when one is found
 * again, and whether reusing one changes the result. The first tests fill a cache of their own
 * with stand-alone paragraphs, so sizes and keys can be controlled exactly. The later ones go
 * through a real renderer, which uses the paragraphs kept for the current thread, and compare its
 * answers with a layout made afresh. That thread's store lives on from one test to the next, so
 * they rely on differences and comparisons, not on an empty start.
 */
#include "foundation/json_reader.h"
#include "render/paragraph/kept_paragraphs.h"
#include "render/renderer.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using render::HeightKnown;
using render::Paragraph;

// One renderer is made per thread, on first use, and shared by the tests that need one. If
// creating it throws, the variable stays uninitialised and the next call tries again.
render::Renderer const& renderer()
{
    thread_local render::Renderer const instance = [] {
        auto made = render::Renderer::create();
        if (made.is_error())
            throw std::runtime_error(made.error().full_text());
        return made.release_value();
    }();
    return instance;
}

// Errors are thrown here and in the helpers below because they return values, which rules out the
// ASSERT macros. The message includes the JSON so that the faulty row can be recognised.
Node text_node(std::string_view data)
{
    auto value = json::read_strict(data);
    if (value.is_error())
        throw std::runtime_error(value.error().full_text() + " in " + std::string(data));
    return Node { "slide/body", value.release_value(), {} };
}

// Lays out through the renderer, which may answer with a paragraph kept earlier on this thread.
Paragraph lay_out(Node const& node, HeightKnown known, float width, float height)
{
    auto paragraph = renderer().paragraph_with_height(node, known, nullptr, width, height);
    if (paragraph.is_error())
        throw std::runtime_error(paragraph.error().full_text());
    return paragraph.release_value();
}

// Gives the reference that kept paragraphs are measured against.
Paragraph lay_out_afresh(Node const& node, HeightKnown known, float width, float height)
{
    // The object works through its lifetime and must have a name: an unnamed temporary would end
    // before the layout on the next line.
    render::FreshParagraphs fresh;
    return lay_out(node, known, width, height);
}

// Only the text is set. That is enough for the cache tests, which look at identity and size and
// never draw the paragraph.
render::ParagraphHandle paragraph_of(std::string text)
{
    auto paragraph = std::make_shared<Paragraph>();
    paragraph->text = std::move(text);
    return paragraph;
}

// Everything but the data is the same in these keys, so two of them differ only in the string
// given.
render::ParagraphKey key_of(std::string_view data)
{
    return { nullptr, json::Value(data), HeightKnown::No, 0, 0 };
}

json::Value read(std::string_view text)
{
    auto value = json::read_strict(text);
    if (value.is_error())
        throw std::runtime_error(value.error().full_text() + " in " + std::string(text));
    return value.release_value();
}

// Both limits are tested with entries of equal cost, so the number of bytes kept is simply the
// number of entries times that cost.
TEST(KeptParagraphs, DropTheLeastRecentlyUsedToStayWithinTheirEntriesAndBytes)
{
    // The cost of an entry covers the paragraph and the data of its key. The strings "a", "b" and
    // "c" are equally long and share the text "abcd", so this one figure serves for all three.
    auto const one = render::paragraph_bytes(*paragraph_of("abcd"), render::data_bytes(json::Value("a")));
    struct Case {
        std::string_view name;
        size_t max_entries;
        size_t max_bytes;
        // Before "c" is kept, "a" is asked for again when this is set.
        bool touch_a;
        std::vector<std::string_view> kept;
    };
    // With two entries at most, keeping "c" drops "a", the oldest. If "a" was asked for just
    // before, "b" is the oldest and goes instead. With a limit one byte below the cost of an
    // entry, nothing is kept at all, not even the newest.
    Case const cases[] = {
        { "two entries at most", 2, 1 << 20, false, { "b", "c" } },
        { "a hit is the most recently used", 2, 1 << 20, true, { "a", "c" } },
        { "two paragraphs' bytes at most", 10, 2 * one, false, { "b", "c" } },
        { "room for all three", 3, 3 * one, false, { "a", "b", "c" } },
        { "nothing fits", 3, one - 1, false, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        render::ParagraphCache cache(c.max_entries, c.max_bytes);
        cache.insert(key_of("a"), paragraph_of("abcd"));
        cache.insert(key_of("b"), paragraph_of("abcd"));
        if (c.touch_a)
            cache.get(key_of("a"));
        cache.insert(key_of("c"), paragraph_of("abcd"));
        std::vector<std::string_view> kept;
        // Asking for an entry also changes the order of use, but nothing is inserted after this,
        // so the check can't drop anything.
        for (auto const data : { "a", "b", "c" }) {
            if (cache.get(key_of(data)))
                kept.push_back(data);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(cache.size(), c.kept.size());
        // The byte count must fall when an entry is dropped, or the limit would be reached too
        // early later on.
        EXPECT_EQ(cache.bytes(), c.kept.size() * one);
    }
}

TEST(KeptParagraphs, AreFoundOnlyUnderEverythingThatDecidesThem)
{
    render::ParagraphCache cache;
    auto const kept = paragraph_of("abcd");
    cache.insert(key_of("a"), kept);
    // Changes a single field of a key that is known to hit, so a miss can only be due to that
    // field.
    auto const other = [](auto change) {
        auto key = key_of("a");
        change(key);
        return key;
    };
    // Handles are compared, not contents: the cache has to return the very paragraph it was given.
    EXPECT_EQ(cache.get(key_of("a")), kept);
    EXPECT_EQ(cache.get(key_of("b")), nullptr);
    EXPECT_EQ(cache.get(other([](auto& key) { key.height_known = HeightKnown::Yes; })), nullptr);
    EXPECT_EQ(cache.get(other([](auto& key) { key.width_bits = 1; })), nullptr);
    EXPECT_EQ(cache.get(other([](auto& key) { key.height_bits = 1; })), nullptr);
    EXPECT_EQ(cache.get(other([](auto& key) { key.bundled = &renderer().bundled(); })), nullptr);
}

// A kept paragraph's data is compared member by member: read apart, the same text finds it, and
// any difference its JSON text shows keeps it apart.
TEST(KeptParagraphs, AreFoundUnderDataOfTheSameTextOnly)
{
    struct Case {
        std::string_view name;
        std::string_view kept;
        std::string_view asked;
        bool found;
    };
    // Numbers are the subtle rows. 18 and 18.0 are equal as values, as are 0.0 and -0.0, yet their
    // texts differ, so comparing numbers with == would wrongly find them.
    static constexpr Case cases[] = {
        { "the same text read apart", R"({"content": "Title", "fontSize": 18, "fill": [{"color": "#ff0000"}]})",
            R"({"content": "Title", "fontSize": 18, "fill": [{"color": "#ff0000"}]})", true },
        { "another content", R"({"content": "Title", "fontSize": 18})", R"({"content": "Titles", "fontSize": 18})",
            false },
        { "an integer and a float", R"({"content": "a", "fontSize": 18})", R"({"content": "a", "fontSize": 18.0})",
            false },
        { "zero and negative zero", R"({"content": "a", "letterSpacing": 0.0})",
            R"({"content": "a", "letterSpacing": -0.0})", false },
        { "a member more", R"({"content": "a"})", R"({"content": "a", "underline": false})", false },
        { "a member renamed", R"({"content": "a", "underline": true})", R"({"content": "a", "underlined": true})",
            false },
        { "an element more", R"({"content": [{"text": "a"}]})", R"({"content": [{"text": "a"}, {"text": ""}]})",
            false },
        { "a string and a number", R"({"content": "1"})", R"({"content": 1})", false },
        { "nested styles alike", R"({"content": [{"text": "a", "fontWeight": 700}, {"text": "b"}]})",
            R"({"content": [{"text": "a", "fontWeight": 700}, {"text": "b"}]})", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        render::ParagraphCache cache;
        auto const kept = paragraph_of("abcd");
        // The data kept and the data asked for are parsed separately, so a hit can't come from the
        // two being one object.
        cache.insert({ nullptr, read(c.kept), HeightKnown::No, 0, 0 }, kept);
        render::ParagraphKey const asked { nullptr, read(c.asked), HeightKnown::No, 0, 0 };
        EXPECT_EQ(cache.get(asked) == kept, c.found);
        EXPECT_EQ(render::same_data(read(c.kept), read(c.asked)), c.found);
        // Equal data must have equal hashes, or a lookup by hash would miss it. Different data may
        // share a hash, so nothing is asked of it.
        if (c.found) {
            EXPECT_EQ(render::data_hash(read(c.kept)), render::data_hash(read(c.asked)));
        }
    }
}

// Each text is laid out in a sequence of boxes, each box twice (the second time from what was
// kept), and every paragraph is compared with the text laid out afresh in that box.
TEST(KeptParagraphs, LayOutExactlyWhatLayingOutAfreshGives)
{
    struct Box {
        HeightKnown known;
        float width;
        float height;
    };
    struct Case {
        std::string_view name;
        std::string_view data;
    };
    static constexpr Case cases[] = {
        { "plain words", R"({"type": "text", "content": "Two lines of text wrap inside their box", "fontSize": 18})" },
        { "bold and spaced",
            R"({"type": "text", "content": "Heading", "fontWeight": 700, "letterSpacing": 2, "lineHeight": 1.4})" },
        { "styled runs",
            R"({"type": "text", "content": [{"text": "Bold ", "fontWeight": 700}, {"text": "and plain"}]})" },
        { "a gradient over the box", R"({"type": "text", "content": "Sunset", "fill": {"type": "gradient",
            "colors": [{"color": "#ff0000", "position": 0}, {"color": "#0000ff", "position": 1}]}})" },
        { "justified",
            R"({"type": "text", "content": "Words set flush on both sides of the box", "textAlign": "justify"})" },
    };
    // The first two boxes differ in width, the next two only in height. The first box returns at
    // the end, to show that the layouts in between haven't disturbed what was kept for it.
    Box const boxes[] = {
        { HeightKnown::No, 100000, 0 },
        { HeightKnown::No, 60, 0 },
        { HeightKnown::Yes, 60, 80 },
        { HeightKnown::Yes, 60, 20 },
        { HeightKnown::No, 100000, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const node = text_node(c.data);
        for (auto const& box : boxes) {
            SCOPED_TRACE(box.width);
            // The reference is made anew for each box, since a gradient or justified text depends
            // on the box as well as the words.
            auto const fresh = lay_out_afresh(node, box.known, box.width, box.height);
            EXPECT_TRUE(render::same_paragraph(lay_out(node, box.known, box.width, box.height), fresh));
            EXPECT_TRUE(render::same_paragraph(lay_out(node, box.known, box.width, box.height), fresh));
        }
        // The boxes lay the text out apart, so a paragraph kept for another box would be seen.
        EXPECT_FALSE(
            render::same_paragraph(lay_out(node, HeightKnown::No, 100000, 0), lay_out(node, HeightKnown::No, 60, 0)));
    }
}

// A failed layout must not be stored, and asking again must give the same error rather than a
// paragraph.
TEST(KeptParagraphs, KeepOnlyWhatLaidOut)
{
    auto const broken = text_node(R"({"type": "text", "content": "Text", "textAlign": "sideways"})");
    // Earlier tests may have left paragraphs on this thread, so the size is compared with its
    // value before, not with zero.
    auto const before = render::thread_paragraphs().size();
    for (int round = 0; round < 2; ++round) {
        EXPECT_THAT(renderer().paragraph_with_height(broken, HeightKnown::No, nullptr, 100, 0),
            FailsWith("Unsupported text alignment"));
    }
    EXPECT_EQ(render::thread_paragraphs().size(), before);
}

}
