/*
 * Follows a JSON create request through to the batch of edits it yields, or to the exact error
 * text when it is refused. The fixture keeps two views of one deck: the document tree, and layout
 * boxes recorded by hand for its slides. Its create() reads the request first and then builds the
 * batch from the document and those boxes, so errors from either stage reach the tests in the same
 * Result. Batches are compared but not applied, which lets all cases of a table expect results for
 * the same starting document. The last two tests swap in another document before they call
 * create().
 */
#include "editing/authoring/content.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using test_json::parse;
using test_selection::record;

// An empty 1920 × 1080 slide (s), a small slide holding a rectangle (t, r), a slide holding a
// 1920 × 1080 group (big, g), a locked slide (L), a reusable component (comp) and a plain frame
// that is not one (plain), and a deck listing s, t and big.
constexpr std::string_view k_document = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1, "layerLocks": {"L": true},
        "decks": [{"id": "d", "name": "Deck", "nodeIds": ["s", "t", "big"]}]}},
    "children": [
        {"id": "s", "type": "frame", "width": 1920, "height": 1080},
        {"id": "t", "type": "frame", "x": 3000, "width": 200, "height": 100, "fill": "#000000",
            "children": [{"id": "r", "type": "rectangle", "width": 10, "height": 10}]},
        {"id": "big", "type": "frame", "x": 6000, "width": 1920, "height": 1080,
            "children": [{"id": "g", "type": "group", "children": []}]},
        {"id": "L", "type": "frame", "x": 9000, "width": 100, "height": 100},
        {"id": "comp", "type": "frame", "reusable": true, "x": 12000, "width": 10, "height": 10},
        {"id": "plain", "type": "frame", "reusable": "true", "x": 13000, "width": 10, "height": 10}]})";

// GoogleTest constructs a new fixture for each test, so a test that replaces m_document leaves the
// others with the deck above.
class Content : public testing::Test {
protected:
    void SetUp() override
    {
        m_layouts.add("s", { record("s", "", 0, 0, 1920, 1080) });
        // Boxes are in canvas coordinates, while created nodes are placed relative to their
        // parent. The rectangle at 3095, 45 therefore sits at 95, 45 within the slide at 3000, 0,
        // which is the exact centre for a 10 × 10 box in 200 × 100.
        m_layouts.add("t", { record("t", "", 3000, 0, 200, 100), record("r", "t", 3095, 45, 10, 10) });
        // The group has no width or height in the document, so this box is the only source for its
        // 1920 × 1080 size when something is centred in it.
        m_layouts.add("big", { record("big", "", 6000, 0, 1920, 1080), record("g", "big", 6000, 0, 1920, 1080) });
        m_layouts.add("L", { record("L", "", 9000, 0, 100, 100) });
    }

    // Returns the batch as JSON so that tests can compare it with literal text. A request that
    // cannot be read ends here with the reader's error and never reaches the document.
    Result<json::Value> create(std::string_view request)
    {
        auto const read = authoring::read_create(parse(request));
        if (read.is_error())
            return read.error();
        // TRY leaves the function with the error when creation fails, so the line after it deals
        // only with a finished batch.
        auto const batch = TRY(authoring::create(m_document, *read, m_layouts.layout()));
        return editing::to_json(batch);
    }

    Document m_document = Document::parse_scoped("/deck/deck.lumo", std::string(k_document), "/").release_value();
    test_selection::Layouts m_layouts;
};

// The batch of one insert of `node` into `parent`.
std::string insert(std::string_view parent, std::string_view node)
{
    // The handle names the node before it has an id; a later step in the same batch can refer to
    // it as "$content", as the deck cases below do.
    return R"([{"op": "insert", "parent": ")" + std::string(parent) + R"(", "node": )" + std::string(node)
        + R"(, "handle": "content", "index": null}])";
}

// Elements are centred in the parent's box unless a position is given: 400 × 200 in 1920 × 1080
// gives x = (1920 - 400) / 2 = 760 and y = (1080 - 200) / 2 = 440. The ellipse expects the same
// spot as the rectangle because the earlier batch was not applied and nothing occupies it.
TEST_F(Content, CreatesEveryKindWithItsDefaults)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string batch;
    };
    // The side margins are equal: 154 + 1612 + 154 = 1920. No height is listed because these texts
    // grow downwards from a fixed width.
    std::string const title_children = R"([
        {"content": "Title", "fill": "#252b29", "fontFamily": "Inter", "fontSize": 98, "fontWeight": "700",
         "layoutPosition": "absolute", "name": "Title", "textAlign": "center", "textGrowth": "fixed-width",
         "type": "text", "width": 1612, "x": 154, "y": 367},
        {"content": "Subtitle", "fill": "#252b29", "fontFamily": "Inter", "fontSize": 48, "fontWeight": "400",
         "layoutPosition": "absolute", "name": "Subtitle", "textAlign": "center", "textGrowth": "fixed-width",
         "type": "text", "width": 1612, "x": 154, "y": 540}])";
    // Builds the expected slide node. The x is passed as text and pasted in as a JSON number, so
    // "-5" becomes -5; y stays 0 in all slide cases.
    auto const slide = [](std::string_view children, std::string_view name, std::string_view layout_x) {
        return R"({"children": )" + std::string(children) + R"(, "fill": "#ffffff", "height": 1080,
            "layout": "none", "name": ")"
            + std::string(name) + R"(", "type": "frame", "width": 1920, "x": )" + std::string(layout_x)
            + R"(, "y": 0})";
    };
    // Text without a height is still centred by an estimated one that is not stored: y 509 in 1080
    // corresponds to about 62 for font size 48. Given a height of 100, y becomes 490 and
    // textGrowth changes. The 10 × 10 rectangle would land on its sibling at 95, 45, so it moves
    // by 4 on both axes to 99, 49. A slide after s would start at 1920 + 160 = 2080 and run into
    // t, which ends at 3200, so it goes to 3200 + 160 = 3360 and ends at 5280, before big at 6000.
    Case const cases[] = {
        { "rectangle centred in an empty frame", R"({"kind": "rectangle", "parent": "s"})",
            insert("s", R"({"fill": "#dbe5de", "height": 200, "layoutPosition": "absolute", "name": "Rectangle",
                "type": "rectangle", "width": 400, "x": 760, "y": 440})") },
        { "ellipse", R"({"kind": "ellipse", "parent": "s", "name": " e "})",
            insert("s", R"({"fill": "#dbe5de", "height": 200, "layoutPosition": "absolute", "name": " e ",
                "type": "ellipse", "width": 400, "x": 760, "y": 440})") },
        { "text placed with its unstored height", R"({"kind": "text", "parent": "s"})",
            insert("s", R"({"content": "Text", "fill": "#252b29", "fontFamily": "Inter", "fontSize": 48,
                "layoutPosition": "absolute", "name": "Text", "textGrowth": "fixed-width", "type": "text",
                "width": 960, "x": 480, "y": 509})") },
        { "text with a height", R"({"kind": "text", "parent": "s", "height": 100, "content": ""})",
            insert("s", R"({"content": "", "fill": "#252b29", "fontFamily": "Inter", "fontSize": 48,
                "height": 100, "layoutPosition": "absolute", "name": "Text", "textGrowth": "fixed-width-height",
                "type": "text", "width": 960, "x": 480, "y": 490})") },
        { "text into a group", R"({"kind": "text", "parent": "g"})",
            insert("g", R"({"content": "Text", "fill": "#252b29", "fontFamily": "Inter", "fontSize": 48,
                "layoutPosition": "absolute", "name": "Text", "textGrowth": "fixed-width", "type": "text",
                "width": 400, "x": 760, "y": 509})") },
        { "text at the small font bound on a dark slide", R"({"kind": "text", "parent": "t", "x": 5})",
            insert("t", R"({"content": "Text", "fill": "#f4f6f5", "fontFamily": "Inter", "fontSize": 12,
                "layoutPosition": "absolute", "name": "Text", "textGrowth": "fixed-width", "type": "text",
                "width": 100, "x": 5, "y": 42})") },
        { "rectangle stepped off a sibling on its spot",
            R"({"kind": "rectangle", "parent": "t", "width": 10, "height": 10})",
            insert("t", R"({"fill": "#dbe5de", "height": 10, "layoutPosition": "absolute", "name": "Rectangle",
                "type": "rectangle", "width": 10, "x": 99, "y": 49})") },
        { "instance keeps only what was given", R"({"kind": "instance", "parent": "s", "componentId": "comp"})",
            insert("s", R"({"layoutPosition": "absolute", "ref": "comp", "type": "ref", "x": 760, "y": 440})") },
        { "title slide beside the roots", R"({"kind": "slide", "layout": "title", "unknown": 1, "method": "x"})",
            insert("document", slide(title_children, "Slide", "3360")) },
        { "blank slide after a slide, in its deck",
            R"({"kind": {"slide": null}, "afterId": "s", "deckId": "d", "layout": null})",
            R"([{"op": "insert", "parent": "document", "handle": "content", "index": null, "node": )"
                + slide("[]", "Slide", "3360") + R"(}, {"op": "set_deck", "deck": {"id": "d", "name": "Deck",
                    "nodeIds": ["s", "$content", "t", "big"]}}])" },
        { "slide at the end of a deck", R"({"kind": "slide", "deckId": "d", "x": -5, "name": "N"})",
            R"([{"op": "insert", "parent": "document", "handle": "content", "index": null, "node": )"
                + slide("[]", "N", "-5") + R"(}, {"op": "set_deck", "deck": {"id": "d", "name": "Deck",
                    "nodeIds": ["s", "t", "big", "$content"]}}])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const batch = create(c.request);
        // Must be an ASSERT, since the next line dereferences the batch. It also ends the test, so
        // cases after a failing one do not run. The streamed error() is evaluated only on failure.
        ASSERT_FALSE(batch.is_error()) << batch.error().full_text();
        // The expected text is parsed and written again by the same writer, so line breaks and
        // indentation in the raw strings do not affect the comparison.
        EXPECT_EQ(json::write_compact(*batch), json::write_compact(parse(c.batch)));
    }
}

// Error texts are compared in detail, so rewording a message or changing which check runs first
// can fail a case here.
TEST_F(Content, RefusesWhatItCannotCreate)
{
    std::string const long_name(241, 'n');
    // The euro sign takes three bytes in UTF-8, so this name has 100 characters but 300 bytes. It
    // is refused because the limit of 240 counts bytes.
    std::string const wide_name = [] {
        std::string name;
        for (int i = 0; i < 100; ++i)
            name += "€";
        return name;
    }();
    std::string const long_content(100'001, 'c');
    struct Case {
        std::string_view name;
        std::string request;
        std::string_view error;
    };
    // Some requests break two rules to pin the order of checks: text with a deckId and an unknown
    // parent must report the deck, not the missing layer. Others sit just past a limit, such as
    // height 32768.5, which shows that fractions are not rounded down before the check. L is a
    // root frame but not listed in deck d, so it gets past the root frame check and fails on deck
    // membership.
    Case const cases[] = {
        { "no kind", R"({"parent": "s"})", "missing field `kind`" },
        { "a capitalised kind", R"({"kind": "Slide"})",
            "unknown variant `Slide`, expected one of `slide`, `text`, `rectangle`, `ellipse`, `instance`" },
        { "an unknown layout", R"({"kind": "slide", "layout": "two"})",
            "unknown variant `two`, expected one of `blank`, `title`, `title_body`, `section`" },
        { "a width of the wrong type", R"({"kind": "slide", "width": "1"})",
            R"(invalid type: string "1", expected f64)" },
        { "a deck for text, before the parent", R"({"kind": "text", "deckId": "d", "parent": "nothing"})",
            "Deck and afterId apply to slides" },
        { "a layout for a shape", R"({"kind": "rectangle", "layout": "title", "parent": "s"})",
            "Layouts apply to new slides" },
        { "no parent", R"({"kind": "ellipse"})", "Choose a slide before inserting text or a shape" },
        { "a parent that names no node", R"({"kind": "ellipse", "parent": "nothing"})", "Layer not found: nothing" },
        { "a locked parent", R"({"kind": "ellipse", "parent": "L"})",
            "Slide is locked; unlock it before inserting elements" },
        { "a parent that holds nothing", R"({"kind": "text", "parent": "r"})",
            "Choose a frame, group, or component instance" },
        { "a slide with a parent", R"({"kind": "slide", "parent": "s"})", "Slides are inserted at the document root" },
        { "a slide after no root frame", R"({"kind": "slide", "afterId": "r"})", "Choose a root frame" },
        { "a name of 241 bytes", R"({"kind": "slide", "name": ")" + long_name + R"("})",
            "Enter a name of 1–240 characters" },
        { "a name of 300 bytes in 100 characters", R"({"kind": "slide", "name": ")" + wide_name + R"("})",
            "Enter a name of 1–240 characters" },
        { "a blank name", R"({"kind": "rectangle", "parent": "s", "name": "   "})",
            "Enter a name of 1–240 characters" },
        { "a width below 1", R"({"kind": "rectangle", "parent": "s", "width": 0.5})",
            "Use dimensions from 1 to 32,768" },
        { "a height past 32,768", R"({"kind": "rectangle", "parent": "s", "height": 32768.5})",
            "Use dimensions from 1 to 32,768" },
        { "a negative width", R"({"kind": "slide", "width": -1})", "Use dimensions from 1 to 32,768" },
        { "an x past the canvas", R"({"kind": "rectangle", "parent": "s", "x": 100000001})",
            "Position is outside the canvas range" },
        { "a y past the canvas", R"({"kind": "slide", "y": -100000001})", "Position is outside the canvas range" },
        { "a slide position that overflows", R"({"kind": "slide", "x": 1e308, "width": 1})",
            "Position is outside the canvas range" },
        { "an instance of nothing chosen", R"({"kind": "instance", "parent": "s"})", "Choose a component" },
        { "an instance of no node", R"({"kind": "instance", "parent": "s", "componentId": "x"})",
            "Component not found" },
        { "an instance of a frame that is not reusable",
            R"({"kind": "instance", "parent": "s", "componentId": "plain"})",
            "Choose a reusable component definition" },
        { "text past 100,000 bytes", R"({"kind": "text", "parent": "s", "content": ")" + long_content + R"("})",
            "Text exceeds 100,000 bytes" },
        { "an unknown deck", R"({"kind": "slide", "deckId": "x"})", "Deck not found" },
        { "a deck without the after slide", R"({"kind": "slide", "deckId": "d", "afterId": "L"})",
            "The selected slide is outside this deck" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(create(c.request), FailsWith(c.error));
    }
}

// The counterpart of the refusals above: 240 bytes of name, 100,000 bytes of text, sizes 1 and
// 32768 and position 100000000 are all inclusive limits.
TEST_F(Content, AcceptsTheBoundsThemselves)
{
    std::string const name(240, 'n');
    std::string const content(100'000, 'c');
    std::string const requests[] = {
        R"({"kind": "slide", "name": ")" + name + R"("})",
        R"({"kind": "text", "parent": "s", "content": ")" + content + R"("})",
        R"({"kind": "rectangle", "parent": "s", "width": 1, "height": 32768, "x": 100000000})",
    };
    for (auto const& request : requests) {
        // One request holds 100,000 bytes of content; cutting the trace to 60 bytes keeps a
        // failure message readable.
        SCOPED_TRACE(request.substr(0, 60));
        auto const batch = create(request);
        EXPECT_FALSE(batch.is_error()) << batch.error().full_text();
    }
}

// A new slide takes its width from the slide it follows. Here that is 40000, above the 32,768
// limit, so the copied value must pass the same check as one given in the request.
TEST_F(Content, RefusesASlideAfterOneTooWideToCopy)
{
    m_document = Document::parse_scoped("/deck/deck.lumo",
        R"({"version": "2.8", "children": [{"id": "w", "type": "frame", "x": 7, "width": 40000}]})", "/")
                     .release_value();
    EXPECT_THAT(create(R"({"kind": "slide", "afterId": "w"})"), FailsWith("Use dimensions from 1 to 32,768"));
    auto const batch = create(R"({"kind": "slide", "afterId": "w", "width": 1920})");
    ASSERT_FALSE(batch.is_error()) << batch.error().full_text();
    // With its own width the new slide is accepted, and the wide one only determines where it
    // starts: 7 + 40000 + the gap of 160 = 40167.
    EXPECT_EQ((*batch)[0]["node"]["x"], parse("40167"));
}

TEST_F(Content, RefusesPlacesThatOverflowBeforeWritingThem)
{
    // Each number is finite, but the place after the slide is past every finite number.
    m_document = Document::parse_scoped("/deck/deck.lumo",
        R"({"version": "2.8", "children": [{"id": "w", "type": "frame", "x": 1.7e308, "width": 1.7e308}]})", "/")
                     .release_value();
    // The explicit width keeps the size check from refusing the request first, as it would with a
    // copied 1.7e308. What remains is the sum of x and width, 3.4e308, which exceeds the largest
    // double of about 1.8e308 and becomes infinite.
    EXPECT_THAT(create(R"({"kind": "slide", "afterId": "w", "width": 1920})"),
        FailsWith("Position is outside the canvas range"));
}

}
