/*
 * Checks how a document is reduced to a summary: the heading picked for a slide, and the JSON
 * report on the header, pages, collections and library errors. Small helpers glue JSON text
 * together for text elements and slides. The heading tests parse that text straight to a value,
 * while the summary tests load it through document_from as a whole document with a fixed path. The
 * last test runs a chain in a set order, from the summary of an original through a checked edit to
 * the edit's written text, and compares the result with a fresh load of the same text.
 */
#include "document/collections.h"
#include "document/document.h"
#include "document/native.h"
#include "document/summary.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test_json::parse_relaxed;

// Throws on a document that does not load, because a helper that returns a value cannot use the
// ASSERT macros; the exception ends the test before it goes on with nothing to look at. The path
// given here is the one the summaries are expected to report back.
Document document_from(std::string text)
{
    auto document = Document::from_bytes_scoped("/deck/deck.lumo", std::move(text), "/");
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

// Splices the fields in as raw JSON after the type, so the caller passes members without braces:
// "id": "a" gives {"type": "text", "id": "a"}. At least one member is expected, since the comma
// before them is written regardless.
std::string text_node(std::string_view fields)
{
    return R"({"type": "text", )" + std::string(fields) + "}";
}

// A slide holding the given children.
std::string slide(std::vector<std::string> const& children)
{
    std::string text = R"({"id": "s", "type": "frame", "children": [)";
    // The separator goes in front of a child when i is not 0, so one child gets no comma and an
    // empty list gives "children": [].
    for (size_t i = 0; i < children.size(); ++i)
        text += (i ? ", " : "") + children[i];
    return text + "]}";
}

// Members without the surrounding braces, ready for text_node. The runs of one block join with
// nothing between them, "Hello" and " there" to "Hello there", and the bullet block brings its
// mark, so the heading expected is "Hello there • world".
std::string const k_rich_text = R"("richText": {"blocks": [
    {"id": "p", "kind": "paragraph", "runs": [{"text": "Hello"}, {"text": " there"}]},
    {"id": "b", "kind": "bullet", "runs": [{"text": "world"}]}]})";

// A text whose name is a title wins over font size, even if it is blank, in which case there is no
// heading at all. Without a title the largest numeric fontSize wins, and the earlier text on a
// tie. Disabled elements drop out with what is inside them, and the chosen text has its white
// space collapsed before it is cut to 120 characters.
TEST(SlideHeading, TakesTheTitleOrTheLargestText)
{
    // The node is kept as JSON text and parsed in the loop; an absent heading stands for a slide
    // that has none.
    struct Case {
        std::string name;
        std::string node;
        std::optional<std::string> heading;
    };
    // 200 one-byte letters, well over the limit, so the heading expected is the first 120 of them.
    std::string const two_hundred(200, 'h');
    // 130 letters of two bytes each in UTF-8, 260 bytes together. A cut at 120 characters leaves
    // 240 bytes, while a cut at 120 bytes would leave just 60 letters, so this input tells the two
    // ways of counting apart.
    std::string accented;
    for (int i = 0; i < 130; ++i)
        accented += "é";
    // The cases come in pairs that differ in one point, so a failure names the rule that broke. In
    // the case on joining spaces, 119 letters, three blanks and a "b" first collapse to 119
    // letters, one blank and "b", 121 characters; the cut at 120 then leaves the blank at the end,
    // which shows that nothing is trimmed after the cut.
    std::vector<Case> const cases = {
        { "a title named in any case, its blanks collapsed",
            slide({ text_node(R"("content": "Big", "fontSize": 90)"),
                text_node(R"("name": "TiTLE", "content": "  Quarterly \n\n results\t review  ")") }),
            "Quarterly results review" },
        { "heading and section title count as titles",
            slide({ text_node(R"("content": "Big", "fontSize": 90)"),
                text_node(R"("name": "Section Title", "content": "Part two")"),
                text_node(R"("name": "heading", "content": "Later")") }),
            "Part two" },
        { "the first title wins",
            slide({ text_node(R"("name": "Title", "content": "One")"),
                text_node(R"("name": "title", "content": "Two")") }),
            "One" },
        { "a blank title gives none, whatever other text there is",
            slide({ text_node(R"("name": "Title", "content": " \n ")"),
                text_node(R"("content": "Body", "fontSize": 40)") }),
            std::nullopt },
        { "a title that is not a text element does not count",
            slide({ R"({"id": "f", "type": "frame", "name": "Title", "children": [)"
                    + text_node(R"("content": "Inside", "fontSize": 12)") + "]}",
                text_node(R"("content": "Outside", "fontSize": 10)") }),
            "Inside" },
        { "without a title, the largest font",
            slide({ text_node(R"("content": "Small", "fontSize": 12)"),
                text_node(R"("content": "Large", "fontSize": 48.5)"),
                text_node(R"("content": "Medium", "fontSize": 30)") }),
            "Large" },
        { "the first of equal sizes",
            slide({ text_node(R"("content": "First", "fontSize": 24)"),
                text_node(R"("content": "Second", "fontSize": 24.0)") }),
            "First" },
        { "a size that is not a number counts as none",
            slide({ text_node(R"("content": "Sized", "fontSize": 1)"),
                text_node(R"("content": "Text", "fontSize": "90")") }),
            "Sized" },
        { "a disabled group never counts",
            slide({ R"({"id": "g", "type": "group", "enabled": false, "children": [)"
                    + text_node(R"("name": "Title", "content": "Hidden", "fontSize": 99)") + "]}",
                text_node(R"("content": "Shown", "fontSize": 10)") }),
            "Shown" },
        { "a disabled text never counts",
            slide({ text_node(R"("content": "Off", "enabled": false, "fontSize": 99)"),
                text_node(R"("content": "On", "fontSize": 10)") }),
            "On" },
        { "enabled that is not a boolean keeps the text", slide({ text_node(R"("content": "On", "enabled": "no")") }),
            "On" },
        { "an instance's own children count",
            slide({ R"({"id": "i", "type": "ref", "ref": "c", "children": [)"
                + text_node(R"("name": "Title", "content": "Instance title")") + "]}" }),
            "Instance title" },
        { "rich text without content", slide({ text_node(k_rich_text) }), "Hello there • world" },
        { "rich text that cannot be read gives none",
            slide({ text_node(R"("name": "Title", "richText": {"blocks": 3})"), text_node(R"("content": "Other")") }),
            std::nullopt },
        { "content that is not text is read as rich text", slide({ text_node(R"("content": 5)") }), std::nullopt },
        { "no text at all", slide({ R"({"id": "r", "type": "rectangle"})" }), std::nullopt },
        { "the slide itself may be the text", text_node(R"("content": "Alone")"), "Alone" },
        { "a disabled slide has none",
            R"({"id": "s", "type": "frame", "enabled": false, "children": [)" + text_node(R"("content": "Off")") + "]}",
            std::nullopt },
        { "cut to 120 characters", slide({ text_node(R"("content": ")" + two_hundred + R"(")") }),
            std::string(120, 'h') },
        { "characters, not bytes", slide({ text_node(R"("content": ")" + accented + R"(")") }),
            accented.substr(0, 240) },
        { "the cut counts the joining spaces",
            slide({ text_node(R"("content": ")" + std::string(119, 'a') + "   b\"") }), std::string(119, 'a') + " " },
        { "Unicode white space separates words",
            slide({ text_node(R"("content": "\u3000Wide\u00a0and\u2028narrow\u3000")") }), "Wide and narrow" },
        // The full lower-case mapping of U+0130 is two characters, so this name is no title.
        { "a name that lower-cases to more than its letters",
            slide({ text_node(R"("name": "T\u0130TLE", "content": "Named")"),
                text_node(R"("content": "Largest", "fontSize": 20)") }),
            "Largest" },
        { "a name that lower-cases to a title",
            slide({ text_node(R"("name": "HEADING", "content": "Named")"),
                text_node(R"("content": "Largest", "fontSize": 20)") }),
            "Named" },
    };
    // The trace puts the case's name into a failure message, which would otherwise show just the
    // two headings.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(document::heading(parse_relaxed(c.node)), c.heading);
    }
}

// A group is entered where it stands among its siblings, so "b" comes between "a" and "c". The
// text "x" is itself enabled but lies in a disabled group, which shows that a disabled element
// takes its whole subtree out.
TEST(SlideHeading, CollectsEnabledTextsInPreOrder)
{
    auto const node = parse_relaxed(slide({
        text_node(R"("id": "a")"),
        R"({"id": "g", "type": "group", "children": [)" + text_node(R"("id": "b")") + "]}",
        R"({"id": "off", "type": "group", "enabled": false, "children": [)" + text_node(R"("id": "x")") + "]}",
        text_node(R"("id": "c")"),
    }));
    // The collector appends to a list the caller owns, and the order of that list is the order of
    // the walk.
    std::vector<json::Value> texts;
    document::collect_heading_texts(node, texts);
    // These are views of the ids held by the collected values, so texts has to stay alive and
    // unchanged until the comparison is done.
    std::vector<std::string_view> ids;
    for (auto const& text : texts)
        ids.push_back(text["id"].as_string());
    EXPECT_EQ(ids, (std::vector<std::string_view> { "a", "b", "c" }));
}

// Covers the whole report at once, so a key that is added, dropped or renamed shows up here. The
// stored nodes count the text nested in the cover as well as the three top-level nodes, which
// makes 4.
TEST(DocumentSummary, ReportsTheHeaderPagesAndCollections)
{
    // The second node carries values of the wrong kind on purpose: an x of "left" is reported as
    // 0.0, an enabled of "yes" as true and a reusable of 1 as false. The third is a disabled text,
    // so its page has no title although it has content.
    auto const document = document_from(std::string(R"({"format": "lumora", "version": "1.0",
        "requires": ["collections", "scene"], "$schema": ")")
        + native::schema_url(native::Family::Lumora) + R"(",
        "rendering": {"profile": "lumora-1", "units": "px", "colorSpace": "srgb"},
        "resources": {"images": {}, "fonts": {}},
        "documentId": "6f1c2a8e-0b7d-4c39-9a51-2e8f3d4b7c60",
        "metadata": {"tessary": {"version": 1, "decks": [{"id": "d", "name": "Main", "nodeIds": ["cover"]}]}},
        "children": [
            {"id": "cover", "type": "frame", "name": "Cover", "width": 1920, "height": 1080, "x": 10, "y": -20.5,
             "reusable": true, "children": [{"id": "t", "type": "text", "name": "Title", "content": "Welcome"}]},
            {"id": "card", "type": "rectangle", "x": "left", "enabled": "yes", "reusable": 1},
            {"id": "off", "type": "text", "content": "Hidden", "enabled": false, "reusable": false, "y": 3}]})");
    auto const summary = document::summary(document);
    // The collections and the hash are taken from the code that makes them, so for these two the
    // comparison proves just that they are passed on. The positions 10 and 3 are expected back as
    // 10.0 and 3.0, while width and height stay whole numbers.
    auto const expected = parse_relaxed(R"({
        "collections": )"
        + json::write_compact(collections::summary(document.value())) + R"(,
        "format": "lumora",
        "libraryErrors": {},
        "libraryFingerprint": "",
        "pages": [
            {"enabled": true, "height": 1080, "id": "cover", "name": "Cover", "reusable": true, "title": "Welcome",
             "type": "frame", "width": 1920, "x": 10.0, "y": -20.5},
            {"enabled": true, "height": null, "id": "card", "name": null, "reusable": false, "title": null,
             "type": "rectangle", "width": null, "x": 0.0, "y": 0.0},
            {"enabled": false, "height": null, "id": "off", "name": null, "reusable": false, "title": null,
             "type": "text", "width": null, "x": 0.0, "y": 3.0}],
        "path": "/deck/deck.lumo",
        "persistentDocumentId": "6f1c2a8e-0b7d-4c39-9a51-2e8f3d4b7c60",
        "readOnly": false,
        "sha256": ")"
        + document.sha256() + R"(",
        "storedNodes": 4,
        "version": "1.0"})");
    // Comparing the indented text instead of the values makes a failure readable as a difference
    // between lines.
    EXPECT_EQ(json::write_pretty(summary), json::write_pretty(expected));
    // The decks come through as the collections report them.
    EXPECT_EQ(summary["collections"]["decks"][size_t(0)]["id"].get_string(), "d");
}

// Keys for what the document does not state are still present in the report, with null for the
// format and the persistent id but empty containers for the errors and collections, so a reader
// need not treat those containers as optional.
TEST(DocumentSummary, ReportsWhatACompatibilityDocumentLacksAsNull)
{
    auto const document = document_from(R"({"version": "2.8", "children": [{"id": "s", "type": "frame"}]})");
    auto const summary = document::summary(document);
    EXPECT_TRUE(summary["format"].is_null());
    EXPECT_TRUE(summary["persistentDocumentId"].is_null());
    EXPECT_EQ(summary["version"].get_string(), "2.8");
    // An object without members, not null: there are no imports here that could have failed.
    EXPECT_EQ(json::write_compact(summary["libraryErrors"]), "{}");
    EXPECT_EQ(summary["libraryFingerprint"].get_string(), "");
    EXPECT_EQ(json::write_compact(summary["collections"]), R"({"decks":[],"exportSelections":[]})");
}

// One import is a number and the other names a file that is not there. Neither stops the document
// from loading; both turn up as entries under libraryErrors.
TEST(DocumentSummary, ReportsLibraryErrorsAndTheFingerprint)
{
    auto const document = document_from(R"({"version": "2.8", "imports": {"bad": 3, "gone": "missing.lumo"},
        "children": []})");
    auto const summary = document::summary(document);
    ASSERT_FALSE(document.libraries().fingerprint.empty());
    EXPECT_EQ(summary["libraryFingerprint"].get_string(), document.libraries().fingerprint);
    // The expected object is built from the document's own list of errors, so the test does not
    // depend on the wording for the missing file.
    std::vector<json::Member> errors;
    for (auto const& [key, text] : document.libraries().errors)
        errors.push_back({ key, json::Value(text) });
    // Pins the number of errors before the comparison, because two empty objects would also be
    // equal.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(summary["libraryErrors"], json::Value::object(std::move(errors)));
    // The key is the import's name followed by a colon, "bad:" for the import "bad".
    EXPECT_EQ(summary["libraryErrors"]["bad:"].get_string(), "Library path must be text");
    EXPECT_EQ(json::write_compact(summary["pages"]), "[]");
}

// A summary reuses the pages of the top-level nodes an edit left shared; the summary of the edited
// document, once its text is written, is the summary of that text parsed afresh.
TEST(DocumentSummary, AnEditedDocumentReportsWhatItsTextParsedAfreshReports)
{
    // The three slides get their headings in different ways: the first by a text named Title, the
    // second by a text with a font size, the third by its one plain text.
    auto const original = document_from(R"({"version": "2.8", "children": [
        {"id": "a", "type": "frame", "children": [{"id": "at", "type": "text", "name": "Title", "content": "First"}]},
        {"id": "b", "type": "frame", "children": [{"id": "bt", "type": "text", "content": "Second", "fontSize": 9}]},
        {"id": "c", "type": "frame", "x": 5, "children": [{"id": "ct", "type": "text", "content": "Third"}]}]})");
    auto const root = original.value();
    auto const nodes = root["children"];
    auto const node = [&](size_t i) { return nodes[i]; };
    // Rebuilds the root with a new list of slides. The slides passed in unedited are the
    // original's own values, which is what lets their pages be reused.
    auto const with_nodes
        = [&](std::vector<json::Value> items) { return root.with("children", json::Value::array(std::move(items))); };
    // Changes a text two levels down, so the second slide and its child list are new values while
    // the slides beside it remain the original's.
    auto const retitled = node(1).with("children",
        json::Value::array({ node(1)["children"][size_t(0)].with("content", json::Value("Renamed slide")) }));
    auto const fresh = parse_relaxed(
        R"({"id": "n", "type": "frame", "children": [{"id": "nt", "type": "text", "content": "New"}]})");
    struct Case {
        std::string_view name;
        json::Value value;
    };
    // The cases cover a page changed, shifted, dropped and swapped, and a header changed with the
    // slides untouched. In the case where an id is given to another slide, "b" now names the slide
    // with the text "New"; a page looked up by id alone would still say "Second".
    std::vector<Case> const cases = {
        { "one slide's title changed", root.with("children", nodes.with_item(1, retitled)) },
        { "one slide moved", root.with("children", nodes.with_item(2, node(2).with("x", json::Value(7)))) },
        { "a slide inserted first", with_nodes({ fresh, node(0), node(1), node(2) }) },
        { "a slide removed", with_nodes({ node(0), node(2) }) },
        { "two slides swapped", with_nodes({ node(1), node(0), node(2) }) },
        { "a node's id given to another slide", with_nodes({ node(0), fresh.with("id", json::Value("b")) }) },
        { "every slide removed", with_nodes({}) },
        { "the header changed", root.with("version", json::Value("2.9")) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The original's pages are made first, so that the edit has pages to reuse.
        (void)document::summary(original);
        // The edit is checked against the original, which ties the new document to the pages made
        // just above.
        auto const edited = Document::check_edited(original, c.value);
        ASSERT_TRUE(edited.is_ok()) << edited.error().full_text();
        // The edited document's summary, asked for before it has its text, does not stand for the text.
        (void)document::summary(edited.value());
        // The text has to be written from the same value that was checked, since with_source pairs
        // the two without a change to either in this test.
        auto const text = json::write_compact(c.value);
        auto const written = edited.value().with_source(text);
        ASSERT_TRUE(written.is_ok()) << written.error().full_text();
        // The fresh document is loaded under the same path as the original, so the path in the two
        // reports agrees and a difference can come only from the edit.
        EXPECT_EQ(json::write_pretty(document::summary(written.value())),
            json::write_pretty(document::summary(document_from(text))));
    }
}

}
