/*
 * Tests the write-back that turns an edited JSON value into new source text while the comments,
 * spacing and spellings of what did not change stay as they were. Many tests read a source, edit
 * the value by path with edit_at, and compare the result of written() with the source after a
 * literal replacement; written() also runs the other entry points and expects the same text from
 * them. Further tests look at the parts beneath: parent maps and their update after an edit, the
 * collecting of a node's text, placeholder tokens and pasted fragments. Seeded random edits and
 * chains of documents that hand on their syntax tree repeat the comparison over many shapes.
 */
#include "document/syntax.h"
#include "foundation/crypto.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json::Value;

// Opened in binary mode so that carriage returns reach the tests unchanged; the CRLF fixture
// depends on it. A file that cannot be opened is recorded as a failure with its name, and the test
// goes on with what was read.
std::string fixture(std::string_view name)
{
    std::ifstream in(std::filesystem::path(LUMORA_TEST_FIXTURES) / "syntax" / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uses the relaxed reader, since the sources hold comments, trailing commas and other spellings
// strict JSON refuses. The text is expected to be readable; tests that want a read error call the
// code under test directly.
Value read(std::string_view text)
{
    auto value = json::read_relaxed(text);
    EXPECT_THAT(value, IsOk());
    return value.release_value();
}

// The index parameter is a size_t, so a caller can write a plain 0 where direct indexing in these
// tests spells out size_t(0).
Value item(Value const& array, size_t index)
{
    return array[index];
}

// A step of a path from the root: a member name, or a position in an array.
using Path = std::vector<std::string>;

// Values are not changed in place: with and with_item give new ones, so the recursion rebuilds
// each container on the path and takes over the siblings as they are. For the path children, 0,
// width it goes down three steps, calls edit on the number, and wraps the result in a new slide, a
// new array and a new root on the way back.
Value edit_at(Value const& root, Path const& path, std::function<Value(Value const&)> const& edit, size_t step = 0)
{
    if (step == path.size())
        return edit(root);
    // In an array the step is a position in decimal digits; std::stoul throws if it is a name,
    // which would mean the path does not fit the value.
    if (root.is_array()) {
        size_t const index = std::stoul(path[step]);
        return root.with_item(index, edit_at(root[index], path, edit, step + 1));
    }
    return root.with(path[step], edit_at(root[path[step]], path, edit, step + 1));
}

// The reading counterpart of edit_at, with the same kind of steps; an empty path gives the root
// itself.
Value at(Value const& root, Path const& path)
{
    Value node = root;
    for (std::string const& step : path)
        node = node.is_array() ? item(node, std::stoul(step)) : node[step];
    return node;
}

// Derives the old value from the source itself, so the two cannot disagree. Tests that need them
// to disagree call reconcile_with_fragments directly.
Result<std::string> write_back(std::string const& source, Value const& new_value, syntax::SourceIds const& ids = {},
    syntax::NodeTemplates templates = {})
{
    return syntax::reconcile_with_fragments(source, read(source), new_value, ids, std::move(templates));
}

// The check behind most of these tests. It returns the text of reconcile_with_fragments after
// making sure that it reads back to new_value and that write_back gives the same bytes, with and
// without a prepared tree. The ids map a copied node to the node whose text it takes; the
// templates map a pasted node to its own text.
std::string written(std::string const& source, Value const& new_value, syntax::SourceIds const& ids = {},
    syntax::NodeTemplates templates = {})
{
    // Kept apart because templates is moved from further down, while the rounds at the end still
    // need it.
    syntax::NodeTemplates const given = templates;
    // A batch's write-back, which knows that the source reads as the old value, writes the same.
    auto const back = syntax::write_back(source, read(source), new_value, ids, templates);
    auto text = write_back(source, new_value, ids, std::move(templates));
    EXPECT_THAT(text, IsOk());
    // The failure is already recorded; the empty text makes the caller's own comparison fail
    // instead of reading a result that is not there.
    if (text.is_error())
        return {};
    EXPECT_EQ(read(*text), new_value);
    EXPECT_THAT(back, IsOk());
    if (back.is_ok()) {
        EXPECT_EQ(back->text, *text);
    }
    // So does one given the parsed tree and the locations of the source, twice over: the first
    // leaves both as they were.
    Value const old_value = read(source);
    // The tree and the parent map are passed by pointer below, so both have to live through the
    // two rounds.
    auto const tree = json::SyntaxTree::parse(source);
    EXPECT_THAT(tree, IsOk());
    syntax::ParentMap parents;
    // "document" is the name given as parent to nodes that have no node above them.
    syntax::locations(old_value, "document", parents);
    for (int round = 0; round < 2 && tree.is_ok(); ++round) {
        SCOPED_TRACE(round);
        auto const kept = syntax::write_back(source, old_value, new_value, ids, given, { &tree.value(), &parents });
        EXPECT_THAT(kept, IsOk());
        if (kept.is_ok()) {
            EXPECT_EQ(kept->text, *text);
        }
    }
    // A tree prints the exact source it was parsed from. If a write-back had edited the tree it
    // was lent rather than its own, the edited text would come out here.
    if (tree.is_ok()) {
        EXPECT_EQ(tree->print(), source);
    }
    return text.release_value();
}

// Splits at line feeds and leaves them out, but keeps a carriage return at the end of a line. A
// final line feed adds no empty line.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Replaces the first occurrence and no other, so from has to be long enough to name one place. A
// text that is not found is a failure of its own, which tells a changed fixture apart from a wrong
// write-back.
std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    size_t const at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Rebuilds the base of the placeholders the writer uses, to which it adds a counter starting at 0.
// Tests use it to forge a string that collides with a placeholder, so this has to stay in step
// with the writer.
std::string token_base_of(std::string_view source)
{
    return "__tessary_source_" + crypto::sha256_hex(source) + "_";
}

// The fixture with comments everywhere: slide-1 holds title, logo and box; slide-2 is empty.
constexpr std::string_view k_title
    = R"({ "id": "title", "type": "text", "content": "Hello \u00e9t\u00e9", "x": 1.50, "y": 2e1 })";
// The comment in front belongs to the constant, because it moves with the node when the children
// change places.
constexpr std::string_view k_logo
    = R"(/* the logo */ {"id": "logo", "type": "rectangle", "fill": {"type": "image", "url": "logo.png"}})";
// The line breaks and indentation are the fixture's, since replaced() looks for these bytes
// exactly. The first line has no indentation, so the text can be placed after another node's line
// break.
constexpr std::string_view k_box = R"({
          // a shape
          "id": "box",
          "type": "rectangle",
          "fills": [{"color": "#ff0000"}] /* after the fills */
        })";

TEST(SourceWriter, AnUnchangedValueGivesTheSourceBytes)
{
    // Not even read: text the tree could not take comes back as it is.
    std::string const unreadable = "{ \"a\": 1 } trailing words \xFF";
    // This value comes from a different text than the unreadable one. As it is passed as both old
    // and new value, there is nothing to write, and the broken source is returned without an
    // error.
    Value const value = read("{\"a\": 1}");
    EXPECT_EQ(*syntax::reconcile_with_fragments(unreadable, value, value, {}, {}), unreadable);
    std::string const source = fixture("comments.lumo");
    EXPECT_EQ(written(source, read(source)), source);
}

// The literal comparison already fixes the bytes; the count of lines below it states the promise
// in the form a user of version control sees, one changed line for one changed number.
TEST(SourceWriter, ChangingOneNumberChangesOneLine)
{
    std::string const source = fixture("comments.lumo");
    Value const changed = edit_at(read(source), { "children", "0", "width" }, [](Value const&) { return Value(1280); });
    std::string const text = written(source, changed);
    EXPECT_EQ(text, replaced(source, "\"width\": 1920", "\"width\": 1280"));
    auto const before = lines_of(source);
    auto const after = lines_of(text);
    // The loop indexes both lists by the length of the first, so the lengths have to agree before
    // it runs.
    ASSERT_EQ(before.size(), after.size());
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i)
        differing += before[i] != after[i] ? 1 : 0;
    EXPECT_EQ(differing, 1u);
}

// The replaced values have spellings that strict JSON lacks, such as a single-quoted string, a
// hexadecimal number and a plus sign. The new values are written in plain JSON, with the quotes
// inside the string escaped, and the text around them stays.
TEST(SourceWriter, ChangesScalarsInPlace)
{
    std::string const source = fixture("relaxed.lumo");
    // Two members of one node change in the same edit, and the next statement changes its parent,
    // so one write-back has three places to touch at two depths.
    Value changed = edit_at(read(source), { "children", "0", "children", "0" },
        [](Value const& node) { return node.with("content", Value("New \"text\"")).with("rotation", Value(0.25)); });
    changed = edit_at(changed, { "children", "0", "x" }, [](Value const&) { return Value(-3); });
    std::string expected = replaced(source, "'It\\'s \\x41 line'", "\"New \\\"text\\\"\"");
    expected = replaced(expected, "-0x10", "0.25");
    expected = replaced(expected, "+10", "-3");
    EXPECT_EQ(written(source, changed), expected);
}

// The whole line goes, with its indentation, comma and line break, so that no blank line is left
// where the member was.
TEST(SourceWriter, RemovingAMemberRemovesOnlyItsText)
{
    std::string const source = fixture("comments.lumo");
    Value const removed = read(source).without("version");
    EXPECT_EQ(written(source, removed), replaced(source, "  \"version\": \"1.0\",\n", ""));
    // Its comments go with it.
    Value const no_format = read(source).without("format");
    EXPECT_EQ(written(source, no_format), replaced(source, "  \"format\": \"lumora\", // the family\n", ""));
}

// The edit adds zeta before alpha, yet alpha is expected first: the order of the calls does not
// show in a value, so the writer needs an order of its own.
TEST(SourceWriter, MembersAddedInOneBatchFollowTheLastInAscendingOrder)
{
    std::string const source = fixture("comments.lumo");
    Value const added = edit_at(read(source), { "children", "1" },
        [](Value const& slide) { return slide.with("zeta", Value(1)).with("alpha", Value("a")); });
    // The comma has to go between the old last member and its comment. Put after the comment it
    // would be part of that comment, and the text could no longer be read.
    EXPECT_EQ(written(source, added),
        replaced(source, "\"children\": [] // nothing yet\n",
            "\"children\": [], // nothing yet\n      \"alpha\": \"a\",\n      \"zeta\": 1\n"));
}

// The object that gains a member is laid out anew with each member on its own line, one space in
// and with the closing brace at the margin. The array inside it did not change and stays on its
// one line.
TEST(SourceWriter, AddingToAOneLineObjectSpreadsIt)
{
    std::string const source = fixture("one_line.lumo");
    Value const added = edit_at(
        read(source), { "metadata" }, [](Value const& metadata) { return metadata.with("title", Value("Deck")); });
    EXPECT_EQ(written(source, added),
        replaced(source, R"("metadata": {"author": "Ana", "tags": ["a", "b"]},)",
            "\"metadata\": {\n \"author\": \"Ana\",\n \"tags\": [\"a\", \"b\"],\n \"title\": \"Deck\"\n},"));
}

// The children are matched by id rather than by position, so a reversal moves three pieces of text
// instead of rewriting three nodes.
TEST(SourceWriter, ReorderingChildrenMovesEachChildsTextWithItsComments)
{
    std::string const source = fixture("comments.lumo");
    Value const reversed = edit_at(read(source), { "children", "0", "children" }, [](Value const& children) {
        return Value::array({ item(children, 2), item(children, 1), item(children, 0) });
    });
    // In the old order a comma stands between the title and its comment. Moved to the end, the
    // title needs no comma, but the comment still follows it, while the box, now first, gains one.
    std::string const before = std::string(k_title) + ", // the heading\n        " + std::string(k_logo) + ",\n        "
        + std::string(k_box);
    std::string const after = std::string(k_box) + ",\n        " + std::string(k_logo) + ",\n        "
        + std::string(k_title) + " // the heading";
    std::string const text = written(source, reversed);
    EXPECT_EQ(text, replaced(source, before, after));
    // The text of each node by itself has to be the same before and after, which also shows that
    // the separators are not counted as part of a node.
    for (std::string_view id : { "title", "logo", "box" }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(*syntax::node_source(text, id), *syntax::node_source(source, id));
    }
}

// The value does not say that a node was moved: the writer sees the box gone from one list and
// present in another, and recognises it by its id.
TEST(SourceWriter, AMovedNodeTakesItsTextAndCommentsToItsNewParent)
{
    std::string const source = fixture("comments.lumo");
    Value const old_value = read(source);
    Value const box = at(old_value, { "children", "0", "children", "2" });
    Value moved
        = edit_at(old_value, { "children", "0", "children" }, [](Value const& children) { return children.erased(2); });
    // This edit starts from the result of the first one, so that the box is in one place when the
    // write-back compares the values. Had it started from old_value, the id would occur twice.
    moved = edit_at(
        moved, { "children", "1", "children" }, [&](Value const& children) { return children.appended(box); });
    // With the box gone the logo is last in its list, so the comma after it goes too.
    std::string expected
        = replaced(source, "// the heading\n        " + std::string(k_logo) + ",\n        " + std::string(k_box),
            "// the heading\n        " + std::string(k_logo));
    // The empty list opens up to hold the node on a line of its own, and the comment behind the
    // list stays behind the closing bracket. The box needs no new indentation, as both frames lie
    // at the same depth.
    expected = replaced(expected, "\"children\": [] // nothing yet",
        "\"children\": [\n        " + std::string(k_box) + "\n      ] // nothing yet");
    EXPECT_EQ(written(source, moved), expected);
}

// A copy has an id the source does not contain, so the ids passed along tell the writer whose text
// to start from. It then applies the differences, here two new ids and an added x, and both
// comments appear a second time.
TEST(SourceWriter, ACopyBesideItsSourceTakesItsTextWithNewIdsAndEdits)
{
    std::string const source = R"({
  "children": [
    {
      "id": "frame", "type": "frame", // the original
      "children": [
        {"id": "text", "type": "text", "content": "One" /* kept */}
      ]
    }
  ]
}
)";
    Value const old_value = read(source);
    Value const frame = at(old_value, { "children", "0" });
    // The child needs a new id as well, or its id would occur twice in the document and could not
    // be matched.
    Value const copy = frame.with("id", Value("frame-2"))
                           .with("x", Value(40))
                           .with("children", Value::array({ item(frame["children"], 0).with("id", Value("text-2")) }));
    Value const copied
        = edit_at(old_value, { "children" }, [&](Value const& children) { return children.appended(copy); });
    // The key is the id in the new value, the mapped value the id in the source. Nested nodes are
    // listed on their own.
    syntax::SourceIds const ids { { "frame-2", "frame" }, { "text-2", "text" } };
    EXPECT_EQ(written(source, copied, ids), R"({
  "children": [
    {
      "id": "frame", "type": "frame", // the original
      "children": [
        {"id": "text", "type": "text", "content": "One" /* kept */}
      ]
    },
    {
      "id": "frame-2", "type": "frame", // the original
      "children": [
        {"id": "text-2", "type": "text", "content": "One" /* kept */}
      ],
      "x": 40
    }
  ]
}
)");
}

// Like a move into the empty frame, except that the box also stays where it was, so its text is
// wanted in two places at once.
TEST(SourceWriter, ACopyPlacedInAnotherFrameTakesTheSourceText)
{
    std::string const source = fixture("comments.lumo");
    Value const old_value = read(source);
    Value const copy = at(old_value, { "children", "0", "children", "2" }).with("id", Value("box-2"));
    Value const copied = edit_at(
        old_value, { "children", "1", "children" }, [&](Value const& children) { return children.appended(copy); });
    // Apart from the id the copy's bytes are those of the original, with both comments and the
    // inner indentation.
    std::string const box_copy = replaced(std::string(k_box), "\"box\"", "\"box-2\"");
    EXPECT_EQ(written(source, copied, { { "box-2", "box" } }),
        replaced(source, "\"children\": [] // nothing yet",
            "\"children\": [\n        " + box_copy + "\n      ] // nothing yet"));
}

// Elements are matched by id, and one of these has none, so the swap cannot be traced. The array
// is then written from the value in the standard layout, and the comments inside it are lost.
TEST(SourceWriter, AnArrayWithAnElementThatIsNoNodeIsWrittenAnew)
{
    std::string const source = R"({
  "children": [
    {"id": "a", "type": "text"}, // a
    {"type": "text"} // no id
  ]
}
)";
    Value const changed = edit_at(read(source), { "children" }, [](Value const& children) {
        return Value::array({ item(children, 1), item(children, 0) });
    });
    EXPECT_EQ(written(source, changed), R"({
  "children": [
    {
      "type": "text"
    },
    {
      "id": "a",
      "type": "text"
    }
  ]
}
)");
}

// A pasted node is not in the source, so its text comes with it as a template under its id. The
// value may have moved on since the paste; here it gains an x, which is added to the pasted text.
TEST(SourceWriter, APastedNodeKeepsTheCommentsOfItsText)
{
    std::string const source = fixture("comments.lumo");
    auto const pasted = syntax::fragment("{ // pasted\n  \"id\": \"p1\", \"type\": \"text\" }");
    ASSERT_THAT(pasted, IsOk());
    Value const added = edit_at(read(source), { "children", "1", "children" },
        [&](Value const& children) { return children.appended(pasted->template_value.with("x", Value(5))); });
    // The template's lines keep their own indentation instead of taking that of the frame, so the
    // closing brace ends up at the margin.
    EXPECT_EQ(written(source, added, {}, { { "p1", *pasted } }),
        replaced(source, "\"children\": [] // nothing yet",
            "\"children\": [\n        { // pasted\n  \"id\": \"p1\", \"type\": \"text\",\n  \"x\": 5\n}\n      ] // "
            "nothing yet"));
}

// The frame has no text to keep and is written from its value, with the members in ascending
// order. The pasted child inside it is still found by its id and put in with its comment.
TEST(SourceWriter, APastedNodeInsideANewNodeIsWrittenWithItsText)
{
    std::string const source = "{\n  \"children\": []\n}\n";
    auto const pasted = syntax::fragment("{\"id\": \"p\", \"type\": \"text\" /* from elsewhere */}");
    ASSERT_THAT(pasted, IsOk());
    Value const frame = read(R"({"id": "f", "type": "frame", "children": []})")
                            .with("children", Value::array({ pasted->template_value }));
    Value const added = read(source).with("children", Value::array({ frame }));
    EXPECT_EQ(written(source, added, {}, { { "p", *pasted } }), R"({
  "children": [
    {
      "children": [
        {"id": "p", "type": "text" /* from elsewhere */}
      ],
      "id": "f",
      "type": "frame"
    }
  ]
}
)");
}

TEST(SourceWriter, TheTokenBaseAvoidsTextTheNewValueHolds)
{
    // The new value holds what the first placeholder would be; the base grows until it is new.
    std::string const source = "{\n  \"children\": []\n}\n";
    // While the tree is printed, a pasted node stands in it as a string made of the base and a
    // number, and is then replaced by its text. This is the string the first node would get, so
    // replacing it blindly would also hit the note.
    std::string const lookalike = token_base_of(source) + "0";
    auto const pasted = syntax::fragment(R"({"id": "p", "type": "text" /* pasted */})");
    ASSERT_THAT(pasted, IsOk());
    Value const added
        = read(source).with("children", Value::array({ pasted->template_value })).with("note", Value(lookalike));
    std::string const text = written(source, added, {}, { { "p", *pasted } });
    // The surviving comment shows that the pasted text was put in; the next check shows that the
    // note's string was left alone.
    EXPECT_NE(text.find("/* pasted */"), std::string::npos);
    EXPECT_NE(text.find(json::quote(lookalike)), std::string::npos);
}

// New text takes its line breaks, indentation and trailing commas from what surrounds it. Each
// case names a fixture, an edit, and the one place where the result should differ from the source.
TEST(SourceWriter, KeepsTheStyleOfEachFixture)
{
    struct Case {
        std::string_view name;
        std::string_view file;
        std::function<Value(Value const&)> edit;
        std::string_view from;
        std::string_view to;
    };
    // The x of 0.5 adds a member that is neither a string nor the last one checked by name. The
    // same node goes into the CRLF and the trailing comma fixtures, so their results differ by
    // style alone.
    Value const child = read(R"({"id": "n", "type": "rectangle", "x": 0.5})");
    // In the fixture with trailing commas the comma is expected in two places, behind the added
    // node and behind the last member within it.
    Case const cases[] = {
        { "CRLF", "crlf.lumo",
            [&](Value const& v) {
                return edit_at(v, { "children", "0", "children" }, [&](Value const& c) { return c.appended(child); });
            },
            "          \"content\": \"Line one\"\r\n        }\r\n",
            "          \"content\": \"Line one\"\r\n        },\r\n        {\r\n          \"id\": \"n\",\r\n          "
            "\"type\": "
            "\"rectangle\",\r\n          \"x\": 0.5\r\n        }\r\n" },
        { "tabs", "tabs.lumo",
            [&](Value const& v) {
                return edit_at(
                    v, { "children", "0", "children", "0" }, [](Value const& r) { return r.with("z", Value(true)); });
            },
            "\t\t\t\t\t\"y\": 20.5\n", "\t\t\t\t\t\"y\": 20.5,\n\t\t\t\t\t\"z\": true\n" },
        { "trailing commas", "trailing_commas.lumo",
            [&](Value const& v) {
                return edit_at(v, { "children", "0", "children" }, [&](Value const& c) { return c.appended(child); });
            },
            "                    \"x\": 2,\n                },\n",
            "                    \"x\": 2,\n                },\n                {\n                    \"id\": "
            "\"n\",\n         "
            "           \"type\": \"rectangle\",\n                    \"x\": 0.5,\n                },\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const source = fixture(c.file);
        EXPECT_EQ(written(source, c.edit(read(source))), replaced(source, c.from, c.to));
    }
}

// The errors name a place in the text they were found in, so they have to come through unaltered.
// Bytes are counted from 0, while lines and columns are counted from 1.
TEST(SourceWriter, PassesOnWhatTheReaderAndTheCheckOfUtf8Say)
{
    // The two values must differ, because with equal ones the writer returns the source without
    // looking into it.
    Value const old_value = read("[1]");
    Value const new_value = read("[2]");
    // The bytes 0 to 3 are the bracket, the digit, the comma and the blank, which puts the
    // incomplete sequence at byte 4.
    EXPECT_THAT(syntax::reconcile_with_fragments("[1, \xC3]", old_value, new_value, {}, {}),
        FailsWith("invalid UTF-8 at byte 4"));
    // The second comma is the fourth character and stands where a value should begin, hence column
    // 4.
    EXPECT_THAT(syntax::reconcile_with_fragments("[1,, ]", old_value, new_value, {}, {}),
        FailsWith("expected a value at line 1 column 4"));
    // The template's value is sound but its text stops after 7 characters, so the end is met at
    // column 8. The column refers to the pasted text, not to the source.
    syntax::NodeTemplates templates { { "p", { "{\"id\": ", read("{\"id\": \"p\"}") } } };
    EXPECT_THAT(syntax::reconcile_with_fragments("[]", read("[]"), read("[{\"id\": \"p\"}]"), {}, templates),
        FailsWith("unexpected end of JSON input at line 1 column 8"));
}

// Each case drives the writer into a state it has to give up on and checks the message, so that a
// refusal is not mistaken for another.
TEST(SourceWriter, FailsWithTheMessageOfEachBrokenState)
{
    // The old value is given apart from the source, which lets a case make them disagree.
    struct Case {
        std::string_view name;
        std::string source;
        std::string old_value;
        std::string new_value;
        syntax::NodeTemplates templates;
        std::string_view error;
    };
    std::string const empty_children = "{\"children\": []}";
    // The second pasted text holds the first one's placeholder, so that after it is put in place
    // the first placeholder occurs twice.
    std::string const lookalike = "{\"id\": \"q\" /* \"" + token_base_of(empty_children) + "0\" */}";
    // For the member that differs from the old value, the source says a is 1 while both values say
    // 2. The writer sees no change in a and leaves it, so the text holds a as 1 and c as 1, and
    // reading it back shows that this is not the new value.
    Case const cases[] = {
        { "a source without a value", "// nothing here", "null", "{}", {}, "Empty CST root" },
        { "a pasted text without a value", empty_children, empty_children, R"({"children": [{"id": "p"}]})",
            { { "p", { "/* nothing */", read("{\"id\": \"p\"}") } } }, "Empty source fragment" },
        { "a placeholder written twice", empty_children, empty_children, R"({"children": [{"id": "p"}, {"id": "q"}]})",
            { { "p", { "{\"id\": \"p\"}", read("{\"id\": \"p\"}") } },
                { "q", { lookalike, read("{\"id\": \"q\"}") } } },
            "Source fragment token is ambiguous" },
        { "two elements with one id", R"([{"id": "a", "v": 1}, {"id": "a", "v": 2}])",
            R"([{"id": "a", "v": 1}, {"id": "a", "v": 2}])", R"([{"id": "a", "v": 3}])", {},
            "Source-preserving edit did not round-trip" },
        // The states below need an old value that is not the source's: callers never pass one.
        { "a member that differs from the old value", "{\"a\": 1, \"c\": 0}", "{\"a\": 2, \"c\": 0}",
            "{\"a\": 2, \"c\": 1}", {}, "Source-preserving edit did not round-trip" },
        { "a member the tree lacks", "{\"a\": 1}", "{\"a\": 1, \"b\": 2}", "{\"a\": 5}", {}, "CST property missing" },
        { "an element that is no node", "{\"children\": [1]}", "{\"children\": [{\"id\": \"a\"}]}",
            "{\"children\": [{\"id\": \"b\"}]}", {}, "Invalid CST element" },
    };
    // This calls reconcile_with_fragments directly, as the helper written() would take the old
    // value from the source and expects success.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(syntax::reconcile_with_fragments(c.source, read(c.old_value), read(c.new_value), {}, c.templates),
            FailsWith(c.error));
    }
}

// The result says how its text was shown to be right: by the way it was put together, or by
// reading it back and comparing. The first saves a parse, so it may be claimed only where every
// kept piece is known to hold the new value exactly.
TEST(SourceWriter, VouchesForATextByItsConstructionOnlyWhereItCan)
{
    struct Case {
        std::string_view name;
        std::string source;
        Value new_value;
        syntax::NodeTemplates templates;
        syntax::Proof proof;
    };
    std::string const slides = R"({"children": [
        {"id": "f", "type": "frame", "children": [{"id": "t", "type": "text" /* kept */}]},
        {"id": "g", "type": "frame", "children": []}]})";
    // The text t leaves the frame f for the frame g. Its text is taken from the source, whose
    // value is known, so construction is enough even though the node changes its parent.
    Value const moved = read(R"({"children": [{"id": "f", "type": "frame", "children": []},
        {"id": "g", "type": "frame", "children": [{"id": "t", "type": "text"}]}]})");
    Case const cases[] = {
        { "nothing changed", slides, read(slides), {}, syntax::Proof::Construction },
        { "one number changed", "{\"a\": 1, // one\n \"b\": [2]}", read("{\"a\": 5, \"b\": [2]}"), {},
            syntax::Proof::Construction },
        { "a moved node", slides, moved, {}, syntax::Proof::Construction },
        // The kept text reads as -0.0, which equals the new 0.0 but is not it.
        { "-0.0 kept for 0.0", "{\"a\": -0.0, \"b\": 1}", read("{\"a\": 0.0, \"b\": 2}"), {}, syntax::Proof::ReadBack },
        { "a pasted text", "{\"children\": []}", read(R"({"children": [{"id": "p"}]})"),
            { { "p", { "{\"id\": \"p\" /* pasted */}", read("{\"id\": \"p\"}") } } }, syntax::Proof::ReadBack },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const back = syntax::write_back(c.source, read(c.source), c.new_value, {}, c.templates);
        ASSERT_THAT(back, IsOk());
        // Both halves matter: the proof must be the expected one, and the text must not depend on
        // which proof was used.
        EXPECT_EQ(back->proof, c.proof);
        EXPECT_EQ(
            back->text, *syntax::reconcile_with_fragments(c.source, read(c.source), c.new_value, {}, c.templates));
    }
    // The two zeros compare equal but are not identical, and an edit between them must still
    // succeed.
    EXPECT_THAT(syntax::write_back("{\"a\": -0.0}", read("{\"a\": -0.0}"), read("{\"a\": 0.0}"), {}, {}), IsOk());

    // Where the construction does not vouch for the text, reading it back still finds the fault.
    std::string const twice = R"([{"id": "a", "v": 1}, {"id": "a", "v": 2}])";
    // With an id given twice, matching by id cannot tell the elements apart, so the text has to be
    // read back and is found to differ from the new value.
    EXPECT_THAT(syntax::write_back(twice, read(twice), read(R"([{"id": "a", "v": 3}])"), {}, {}),
        FailsWith("Source-preserving edit did not round-trip"));
    // Also when every element keeps its place.
    EXPECT_THAT(syntax::write_back(twice, read(twice), read(R"([{"id": "a", "v": 1}, {"id": "a", "v": 5}])"), {}, {}),
        FailsWith("Source-preserving edit did not round-trip"));
}

// Calls the step beneath the write-back directly with nodes that were taken out, one an object and
// one a number, as the two are refused in different places and with different messages.
TEST(SourceWriter, RefusesToReplaceANodeNoLongerInTheTree)
{
    // A sync never visits a removed node; handed one, it refuses rather than write nowhere.
    std::string const text = R"({"a": {"b": 1}, "c": 2})";
    auto tree = json::SyntaxTree::parse(text).release_value();
    // The pointers are fetched before the removal and used after it, so this test relies on the
    // tree keeping removed nodes in memory.
    json::SyntaxNode* a = tree.member(tree.root(), "a");
    json::SyntaxNode* c = tree.member(tree.root(), "c");
    tree.remove_member(tree.root(), "a");
    tree.remove_member(tree.root(), "c");
    syntax::Source state;
    // An object turned into a number cannot be changed member by member, so it has to be replaced
    // as a whole, which needs a place in the tree to put the new value.
    EXPECT_THAT(syntax::sync(tree, a, read(R"({"b": 1})"), Value(3), state, syntax::InFragment::No),
        FailsWith("CST replacement failed"));
    // A number turned into another number, so no members are compared and the refusal comes from a
    // different step.
    EXPECT_THAT(syntax::sync(tree, c, Value(2), Value(3), state, syntax::InFragment::No),
        FailsWith("Unsupported CST replacement"));
}

// An object counts as a node here if it has an id and a type, so "d" is left out. The node "c" is
// reached through overrides, which has no id of its own, and its parent is therefore the nearest
// node above, "a".
TEST(SourceWriter, ParentMapsFindNodesAtAnyDepth)
{
    Value const value = read(R"({
        "children": [
            {"id": "a", "type": "frame", "children": [{"id": "b", "type": "text"}],
             "overrides": {"slot": {"id": "c", "type": "text"}}},
            {"id": "a", "type": "text"},
            {"id": "d"}
        ]
    })");
    syntax::ParentMap map;
    syntax::locations(value, "document", map);
    // Both maps hold views of the ids in value, which has to outlive them.
    std::map<std::string_view, std::string_view> found;
    for (auto const& entry : map) {
        found.emplace(entry.id, entry.parent);
        // The stored hash must be the one id_hash gives, because a lookup that hashes the id
        // afresh would otherwise miss the entry.
        EXPECT_EQ(entry.hash, document::id_hash(entry.id));
    }
    std::map<std::string_view, std::string_view> const expected { { "a", "document" }, { "b", "a" }, { "c", "a" } };
    EXPECT_EQ(found, expected);
}

// A value built afresh, container by container and string by string, as edits build values:
// unlike the parts of a read, each is freed as soon as nothing holds it.
Value built_afresh(Value const& value)
{
    if (value.is_array()) {
        std::vector<Value> items;
        for (Value const& item : value.as_array())
            items.push_back(built_afresh(item));
        return Value::array(std::move(items));
    }
    if (value.is_object()) {
        std::vector<json::Member> members;
        for (json::Member const& member : value.as_object())
            members.push_back({ member.key.str(), built_afresh(member.value) });
        return Value::object(std::move(members));
    }
    // Makes a string with storage of its own; numbers, booleans and null hold no shared text and
    // are returned as they are.
    if (value.is_string())
        return Value(std::string(value.as_string()));
    return value;
}

// The locations worked out over what changed are those a whole walk of the new value finds, and
// every entry that is new or has a new parent is among those touched.
TEST(SourceWriter, RelocatesNodesOverWhatChanged)
{
    // Copies the entries into strings, so that a snapshot can still be read after the map and the
    // value it views are gone.
    auto const entries = [](syntax::ParentMap const& map) {
        std::map<std::string, std::string> out;
        for (auto const& entry : map)
            out.emplace(entry.id, entry.parent);
        return out;
    };
    // Two slides with nodes at several depths: a group with two texts, and a fill that is itself a
    // node although it does not stand in a children array.
    std::string const old_text = R"({"id": "doc", "children": [
        {"id": "s1", "type": "frame", "children": [
            {"id": "a", "type": "text", "x": 1},
            {"id": "g", "type": "group", "children": [{"id": "b", "type": "text"}, {"id": "c", "type": "text"}]}]},
        {"id": "s2", "type": "frame", "fill": {"id": "f", "type": "paint"}, "children": [{"id": "d", "type": "text"}]}]})";
    struct Case {
        char const* name;
        std::function<Value(Value const&)> edit;
        bool whole; // only a whole walk answers: an id given twice
    };
    // The helpers below build each new value out of the old one's parts, so that what an edit did
    // not touch remains the same value and the walk has something to skip.
    auto const slides = [](Value const& v) { return v["children"]; };
    auto const with_slide = [](Value const& v, size_t i, Value slide) {
        return v.with("children", v["children"].with_item(i, std::move(slide)));
    };
    // Parses the new node from its own text and appends it to the second slide, so it shares
    // nothing with the old value.
    auto const added_to_s2 = [&](Value const& v, std::string_view node) {
        Value const s2 = slides(v)[size_t(1)];
        return with_slide(v, 1, s2.with("children", s2["children"].appended(read(node))));
    };
    // The edits change where a node is, what it is called, or neither. When the id of a slide
    // changes, its direct children get a new parent although they themselves did not change, which
    // a walk that stops at unchanged values could miss.
    std::vector<Case> const cases {
        { "a number",
            [&](Value const& v) {
                Value const s1 = slides(v)[size_t(0)];
                return with_slide(v, 0,
                    s1.with("children", s1["children"].with_item(0, s1["children"][size_t(0)].with("x", Value(2)))));
            },
            false },
        { "a node moved to another slide",
            [&](Value const& v) {
                Value const s1 = slides(v)[size_t(0)];
                Value const s2 = slides(v)[size_t(1)];
                Value const g = s1["children"][size_t(1)];
                Value const moved = with_slide(v, 0, s1.with("children", s1["children"].erased(1)));
                return with_slide(moved, 1, s2.with("children", s2["children"].appended(g)));
            },
            false },
        { "a node's id changed",
            [&](Value const& v) {
                Value const s1 = slides(v)[size_t(0)];
                return with_slide(v, 0,
                    s1.with("children", s1["children"].with_item(1, s1["children"][size_t(1)].with("id", Value("h")))));
            },
            false },
        { "a slide's id changed",
            [&](Value const& v) { return with_slide(v, 0, slides(v)[size_t(0)].with("id", Value("s9"))); }, false },
        { "a member holding a node removed",
            [&](Value const& v) { return with_slide(v, 1, slides(v)[size_t(1)].without("fill")); }, false },
        { "a node added", [&](Value const& v) { return added_to_s2(v, R"({"id": "e", "type": "text"})"); }, false },
        { "the first slide removed", [&](Value const& v) { return v.with("children", slides(v).erased(0)); }, false },
        { "children of another kind",
            [&](Value const& v) { return with_slide(v, 1, slides(v)[size_t(1)].with("children", Value(3))); }, false },
        { "a node with an empty id, holding one",
            [&](Value const& v) {
                return added_to_s2(v, R"({"id": "", "type": "group", "children": [{"id": "k", "type": "text"}]})");
            },
            false },
        { "an id given twice", [&](Value const& v) { return added_to_s2(v, R"({"id": "a", "type": "text"})"); }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The old value goes before the new map is read: the map must view only the new value,
        // which the sanitizer build checks.
        auto old_value = std::make_optional(built_afresh(read(old_text)));
        // Held in optionals so that both can be destroyed in the middle of the loop body, before
        // the results are read.
        auto old_parents = std::make_optional<syntax::ParentMap>();
        syntax::locations(*old_value, "document", *old_parents);
        auto const old_entries = entries(*old_parents);
        Value const new_value = c.edit(*old_value);
        std::vector<document::ParentEntry> touched;
        // Takes the old map along with the two values, and adds to touched as it goes. No result
        // means that the edit cannot be followed this way and a whole walk is needed.
        auto const moved_on = syntax::relocated(*old_value, new_value, *old_parents, touched);
        // The map goes first, as its entries view the ids of the value destroyed next.
        old_parents.reset();
        old_value.reset();
        if (c.whole) {
            // Given up, the walk leaves nothing behind for the whole walk to add to.
            EXPECT_FALSE(moved_on.has_value());
            EXPECT_TRUE(touched.empty());
            continue;
        }
        ASSERT_TRUE(moved_on.has_value());
        // The reference result: a map built from nothing but the new value.
        syntax::ParentMap whole;
        syntax::locations(new_value, "document", whole);
        EXPECT_EQ(entries(*moved_on), entries(whole));
        std::set<std::string> touched_ids;
        for (auto const& entry : touched)
            touched_ids.emplace(entry.id);
        // The check goes one way. A new or re-parented node has to be among the touched ones, but
        // touched may hold further entries without failing the test.
        for (auto const& [id, parent] : entries(whole)) {
            auto const before = old_entries.find(id);
            if (before == old_entries.end() || before->second != parent) {
                EXPECT_TRUE(touched_ids.contains(id)) << id;
            }
        }
    }
    // A map that kept only the first of an id given twice cannot follow the edit.
    Value const repeated = read(R"([{"id": "a", "type": "text"}, {"id": "a", "type": "text", "x": 1}])");
    syntax::ParentMap repeated_parents;
    syntax::locations(repeated, "document", repeated_parents);
    // The flag records that an id came up more than once, although the map itself gives one parent
    // for an id.
    EXPECT_TRUE(repeated_parents.repeats);
    std::vector<document::ParentEntry> touched;
    EXPECT_FALSE(syntax::relocated(repeated, repeated.erased(0), repeated_parents, touched).has_value());
}

// One node may be wanted under several new ids, so its text is stored once for each. The id a-2
// already has a template and keeps it, and the second "a", nested in "b", does not displace the
// text of the first.
TEST(SourceWriter, CollectsTheTextOfCarriedNodesUnlessGivenOne)
{
    std::string const text
        = R"([{"id": "a", "type": "text" /* a */}, {"id": "b", "type": "frame", "children": [{"id": "a", "type": "x"}]}])";
    // Collecting works on the syntax tree because a value has no comments, and the text of a node
    // is wanted with them.
    auto tree = json::SyntaxTree::parse(text).release_value();
    syntax::CarryList const carry { { "a", { "a-1", "a-2" } }, { "b", { "b-1" } } };
    syntax::NodeTemplates templates { { "a-2", { "{\"id\": \"a-2\"}", read("{\"id\": \"a-2\"}") } } };
    syntax::collect(tree, tree.root(), carry, templates);
    ASSERT_EQ(templates.size(), 3u);
    EXPECT_EQ(templates["a-1"].template_text, R"({"id": "a", "type": "text" /* a */})");
    // The template's value is that of the original, still with the id "a"; the new id is not yet
    // put in.
    EXPECT_EQ(templates["a-1"].template_value, read(R"({"id": "a", "type": "text"})"));
    EXPECT_EQ(templates["a-2"].template_text, "{\"id\": \"a-2\"}");
    EXPECT_EQ(
        templates["b-1"].template_text, R"({"id": "b", "type": "frame", "children": [{"id": "a", "type": "x"}]})");
}

// Instead of searching the whole tree, this lookup follows the parents recorded for the carried id
// down from the root. The result has to be the text a reader would point to, wherever the node
// lies.
TEST(SourceWriter, CollectsCarriedNodesAlongTheirWay)
{
    struct Case {
        char const* name;
        std::string text;
        std::string carried;
        std::optional<std::string> expected;
    };
    // In the case with a repeated id, the list under zz stands first in the text, but the text
    // marked "on" under children is expected, since that is the node whose parent the map
    // recorded. In the case of the root named "document", the root's id is the same as the name
    // used for the top, and the lookup must still end.
    std::vector<Case> const cases {
        { "deep below siblings",
            R"({"children": [{"id": "p", "type": "frame", "children": [{"id": "b", "type": "text"}]},
                {"id": "q", "type": "frame", "children": [{"id": "r", "type": "frame", "children": [
                    {"id": "a", "type": "text" /* a */}]}]}]})",
            "a", R"({"id": "a", "type": "text" /* a */})" },
        { "inside an object with an id but no type",
            R"({"children": [{"id": "p", "type": "frame", "fill": {"id": "f", "pattern": {"id": "a", "type": "text"}}}]})",
            "a", R"({"id": "a", "type": "text"})" },
        { "its repeated id off the way",
            R"({"zz": [{"id": "r", "type": "frame", "children": [{"id": "a", "type": "text" /* off */}]}],
                "children": [{"id": "p", "type": "frame", "children": [{"id": "a", "type": "text" /* on */}]}]})",
            "a", R"({"id": "a", "type": "text" /* on */})" },
        { "under a root named like the top",
            R"({"id": "document", "type": "page", "children": [{"id": "a", "type": "text" /* a */}]})", "a",
            R"({"id": "a", "type": "text" /* a */})" },
        { "absent", R"({"children": [{"id": "p", "type": "frame"}]})", "a", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const tree = json::SyntaxTree::parse(c.text).release_value();
        Value const value = read(c.text); // the map views its ids
        syntax::ParentMap parents;
        syntax::locations(value, "document", parents);
        syntax::CarryList const carry { { c.carried, { "copy" } } };
        syntax::NodeTemplates templates;
        syntax::collect_along(tree, carry, parents, templates);
        // An id the map does not know is no error; it simply leaves the templates empty.
        if (!c.expected) {
            EXPECT_TRUE(templates.empty());
            continue;
        }
        ASSERT_EQ(templates.size(), 1u);
        EXPECT_EQ(templates["copy"].template_text, *c.expected);
        EXPECT_EQ(templates["copy"].template_value, read(*c.expected));
    }
}

// Decides whether freshly written text could contain the placeholder base. Text that is kept does
// not count, so the answer turns on which parts are written again: a changed member, a new node,
// or an array without nodes, which is written whole when one element changes.
TEST(SourceWriter, KnowsWhereTheNewTextMayHoldAToken)
{
    struct Case {
        char const* name;
        char const* before;
        char const* after;
        bool holds;
    };
    // "tok" stands for a placeholder's base; the old text is checked for it apart.
    Case const cases[] {
        { "unchanged", R"({"a": "tok"})", R"({"a": "tok"})", false },
        { "a kept member beside a changed one", R"({"a": "tok", "b": 1})", R"({"a": "tok", "b": 2})", false },
        { "a changed member", R"({"a": "x"})", R"({"a": "tok"})", true },
        { "an added member's value", R"({"a": 1})", R"({"a": 1, "b": ["tok"]})", true },
        { "an added member's name", R"({"a": 1})", R"({"a": 1, "tok": 2})", true },
        { "deep in a changed member", R"({"a": {"b": {"c": "x"}}})", R"({"a": {"b": {"c": "tok"}}})", true },
        { "an array written again whole", R"({"a": ["tok", 1]})", R"({"a": ["tok", 2]})", true },
        { "a value of another kind", R"({"a": {"b": "tok"}})", R"({"a": [{"b": "tok"}]})", true },
        { "a node moved within its array", R"([{"id": "p", "c": "tok"}, {"id": "q"}])",
            R"([{"id": "q"}, {"id": "p", "c": "tok"}])", false },
        { "a node matched by id and changed", R"([{"id": "p", "c": "tok", "d": 1}, {"id": "q"}])",
            R"([{"id": "q", "e": "tok"}, {"id": "p", "c": "tok", "d": 2}])", true },
        { "a node new to its array", R"([{"id": "p"}])", R"([{"id": "p"}, {"id": "q", "c": "tok"}])", true },
    };
    // The answer for the unchanged case is false although the token is present, because nothing is
    // written there.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(syntax::new_text_holds(read(c.before), read(c.after), "tok"), c.holds);
    }
}

// Checks the form in which a value is handed to the syntax tree: members in ascending order of
// name, and numbers as the text to be printed.
TEST(SourceWriter, TurnsValuesIntoTreeInput)
{
    syntax::Source state;
    // The object under c has an id that is a number, so it is not taken for a node and leaves no
    // placeholder behind.
    auto input = state.input(read(R"({"b": [1, -2, 1.0, 1e300], "a": null, "c": {"id": 5}})"));
    ASSERT_THAT(input, IsOk());
    ASSERT_EQ(input->members.size(), 3u);
    EXPECT_EQ(input->members[0].name, "a");
    EXPECT_EQ(input->members[1].name, "b");
    std::vector<std::string> numbers;
    for (auto const& number : input->members[1].value.items)
        numbers.push_back(number.text);
    // The 1.0 has to keep its point, or it would read back as a whole number.
    EXPECT_EQ(numbers, (std::vector<std::string> { "1", "-2", "1.0", "1e300" }));
    EXPECT_TRUE(state.fragment_replacements.empty());

    // A node with a text of its own becomes a placeholder, unless its text is being written.
    state.token_base = "__token_";
    // The template lacks the x that the value below has, so its text must be edited before it can
    // be used.
    state.node_templates["n"] = { "{\"id\": \"n\" /* n */}", read("{\"id\": \"n\"}") };
    auto placeholder = state.input(read("{\"id\": \"n\", \"x\": 1}"));
    ASSERT_THAT(placeholder, IsOk());
    // The tree receives an ordinary string, which it can print like any other; the node's text
    // replaces it in the printed result.
    EXPECT_EQ(placeholder->kind, json::TreeInput::Kind::String);
    EXPECT_EQ(placeholder->text, "__token_0");
    ASSERT_EQ(state.fragment_replacements.size(), 1u);
    // The search text includes the quotes, so that the whole string literal is replaced and the
    // node does not end up inside a string.
    EXPECT_EQ(state.fragment_replacements[0].first, "\"__token_0\"");
    // The comma is set before the comment, as in a source, and the one-line object is spread to
    // take the new member.
    EXPECT_EQ(state.fragment_replacements[0].second, "{\n  \"id\": \"n\", /* n */\n  \"x\": 1\n}");
    EXPECT_EQ(state.token_ids["__token_0"], "n");
    // While the text of n is being written, n has to come out as an object; a placeholder for n
    // inside its own text would lead back to the same text.
    state.expanding_ids.insert("n");
    EXPECT_EQ(state.input(read("{\"id\": \"n\"}"))->kind, json::TreeInput::Kind::Object);
}

// The text runs from the comment in front of the node, if it has one within its element, to the
// closing brace, without the comma behind it.
TEST(NodeSource, GivesTheExactTextOfTheFirstObjectWithTheId)
{
    std::string const source = fixture("comments.lumo");
    EXPECT_EQ(*syntax::node_source(source, "box"), std::string(k_box));
    EXPECT_EQ(*syntax::node_source(source, "title"), std::string(k_title));
    // The outer result is a success that holds no text: a missing id is an answer, whereas a
    // source that cannot be read is an error.
    EXPECT_EQ(*syntax::node_source(source, "missing"), std::nullopt);
    // With an id given twice the first in the text wins.
    std::string const twice = R"([{"id": "a", "n": 1}, {"id": "a", "n": 2}])";
    EXPECT_EQ(*syntax::node_source(twice, "a"), R"({"id": "a", "n": 1})");
    // A source with comments but no value parses, yet has no root to search; a source that breaks
    // off fails earlier, in the reader.
    EXPECT_THAT(syntax::node_source("/* nothing */", "a"), FailsWith("Empty CST root"));
    EXPECT_THAT(syntax::node_source("[\xFF]", "a"), FailsWith("invalid UTF-8 at byte 1"));
    EXPECT_THAT(syntax::node_source("[", "a"), FailsWith("unexpected end of JSON input at line 1 column 2"));
}

// The limit is 7 times 1,048,576, which is 7,340,032 bytes, and counts the whole pasted text
// rather than the node in it.
TEST(Fragment, ChecksPastedText)
{
    // Exactly 7 MiB is accepted, one byte more is not.
    std::string const head = R"({"id": "p", "type": "text", "content": ")";
    // Fills the content so that the head, the letters and the two closing characters, a quote and
    // a brace, come to the limit exactly.
    std::string text = head + std::string(7'340'032 - head.size() - 2, 'a') + "\"}";
    ASSERT_EQ(text.size(), 7'340'032u);
    auto const accepted = syntax::fragment(text);
    ASSERT_THAT(accepted, IsOk());
    EXPECT_EQ(accepted->template_text, text);
    EXPECT_EQ(accepted->template_value["id"], Value("p"));
    // Inserted before the closing quote and brace, so the text is still a valid node and can be
    // refused for its size alone.
    text.insert(text.size() - 2, "a");
    EXPECT_THAT(syntax::fragment(text), FailsWith("Clipboard source exceeds 7 MiB"));

    EXPECT_THAT(syntax::fragment("[{\"id\": \"p\"}]"), FailsWith("Clipboard source must be a node object"));
    // The comment is 17 characters long, so the missing value is reported at column 18.
    EXPECT_THAT(syntax::fragment("// only a comment"), FailsWith("unexpected end of JSON input at line 1 column 18"));
    auto const commented = syntax::fragment("// copied\n{\"id\": \"p\"}");
    ASSERT_THAT(commented, IsOk());
    // The template keeps the comment in front of the node, so it can be pasted along with it.
    EXPECT_EQ(commented->template_text, "// copied\n{\"id\": \"p\"}");
}

// Random batches of edits on the fixtures: each written text must read back to the new value,
// and every node whose value did not change keeps its exact text.
class RandomEdits {
public:
    // The seed fixes the sequence of edits, so a failing seed can be run again with the same
    // standard library and gives the same value.
    RandomEdits(Value document, uint32_t seed)
        : m_value(std::move(document))
        , m_random(seed)
    {
    }

    Value const& value() const { return m_value; }
    // Needed by the write-back next to the value: which node in the original text each copy
    // descends from.
    syntax::SourceIds const& source_ids() const { return m_source_ids; }

    // Picks a node and one of eight edits. Some draws change nothing, for instance when the chosen
    // node has no children array, so a batch may turn out shorter than the number of calls.
    void apply_one()
    {
        auto const nodes = node_paths();
        if (nodes.empty())
            return;
        Path const node = nodes[below(nodes.size())];
        switch (below(8)) {
        case 0: // a new number
            m_value = edit_at(m_value, node, [&](Value const& n) {
                // Either a whole number from -500 to 499 or a multiple of one eighth up to 12.375.
                // Eighths have an exact binary form, so reading the printed number back gives the
                // same value.
                return n.with("x", below(2) ? Value(static_cast<int64_t>(below(1000)) - 500) : Value(below(100) / 8.0));
            });
            return;
        case 1: // a new member
            // Just three names are used, so that later edits hit a member added earlier and change
            // or overwrite it.
            m_value = edit_at(
                m_value, node, [&](Value const& n) { return n.with("note" + std::to_string(below(3)), Value("n")); });
            return;
        case 2: { // a member fewer
            Value const n = at(m_value, node);
            // The id stays, because nodes are matched by it, and so do the children, whose removal
            // would take a whole subtree away.
            std::vector<std::string> keys;
            for (auto const& member : n.as_object()) {
                if (member.key != "id" && member.key != "children")
                    keys.push_back(member.key.str());
            }
            if (!keys.empty())
                m_value = edit_at(m_value, node, [&](Value const& v) { return v.without(keys[below(keys.size())]); });
            return;
        }
        case 3: // a new node
            with_children(node, [&](Value const& children) {
                Value const fresh = read(R"({"type": "rectangle", "x": 1})").with("id", Value(fresh_id()));
                // The bound is one more than the size, so the new node may also go behind the last
                // one.
                return children.inserted(below(children.size() + 1), fresh);
            });
            return;
        case 4: // a node removed
            if (node.size() >= 2)
                m_value = edit_at(
                    m_value, parent_of(node), [&](Value const& c) { return c.erased(std::stoul(node.back())); });
            return;
        case 5: // children reordered
            with_children(node, [&](Value const& children) {
                std::vector<Value> items(children.as_array().begin(), children.as_array().end());
                std::shuffle(items.begin(), items.end(), m_random);
                return Value::array(std::move(items));
            });
            return;
        case 6: // a node moved into another frame
        case 7: { // a node copied
            if (node.size() < 2)
                return;
            // Read before the node is erased; afterwards the same path would lead to its next
            // sibling or past the end.
            Value const moving = at(m_value, node);
            // This draw, not the case number, decides between a copy and a move, so the two labels
            // share one body.
            bool const copy = below(2) == 0;
            Value const placed = copy ? copied(moving) : moving;
            if (!copy)
                m_value = edit_at(
                    m_value, parent_of(node), [&](Value const& c) { return c.erased(std::stoul(node.back())); });
            // The paths are worked out again because erasing a node shifts its later siblings. It
            // also keeps a moved node from being inserted into itself, as neither it nor its
            // descendants are in the new list.
            auto const targets = node_paths();
            // Moving the last remaining node leaves no target, and the move ends as a removal.
            if (targets.empty())
                return;
            // The target may have no children array. A copy is then not placed, and a moved node
            // is gone from the value.
            Path const target = targets[below(targets.size())];
            with_children(
                target, [&](Value const& children) { return children.inserted(below(children.size() + 1), placed); });
            return;
        }
        }
    }

private:
    // The bound must be at least 1: for 0 the subtraction would wrap around to the largest size_t,
    // so callers test for empty lists first.
    size_t below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(m_random); }
    std::string fresh_id() { return "new-" + std::to_string(m_next_id++); }

    // Leaves off the position, so the result is the array that holds the node and not the parent
    // node: children, 0, children, 2 becomes children, 0, children.
    static Path parent_of(Path path)
    {
        path.pop_back();
        return path;
    }

    // Passes over a node without an array of children, which spares the callers the test.
    void with_children(Path const& node, std::function<Value(Value const&)> const& edit)
    {
        if (at(m_value, node)["children"].is_array()) {
            Path children = node;
            children.push_back("children");
            m_value = edit_at(m_value, children, edit);
        }
    }

    // A copy with fresh ids for the node and every node inside it.
    Value copied(Value const& node)
    {
        // Expects the node to have an id that is text, which holds for the nodes of the fixtures
        // and for those this class adds.
        std::string const id(node["id"].as_string());
        std::string const copy_id = fresh_id();
        // A copy of a copy is traced back to the source. If new-0 was made from box and new-1 from
        // new-0, new-1 is recorded under box, because the original text contains no new-0.
        auto const source = m_source_ids.find(id);
        m_source_ids[copy_id] = source != m_source_ids.end() ? source->second : id;
        Value copy = node.with("id", Value(copy_id));
        if (node["children"].is_array()) {
            std::vector<Value> children;
            for (Value const& child : node["children"].as_array())
                children.push_back(copied(child));
            copy = copy.with("children", Value::array(std::move(children)));
        }
        return copy;
    }

    // Paths to the nodes inside the root's "children", depth first.
    std::vector<Path> node_paths() const
    {
        std::vector<Path> out;
        // A std::function rather than a plain auto lambda, since it calls itself. The path is
        // taken by value, so each level extends its own copy.
        std::function<void(Value const&, Path)> visit = [&](Value const& children, Path path) {
            path.push_back("children");
            for (size_t i = 0; i < children.size(); ++i) {
                Path child = path;
                child.push_back(std::to_string(i));
                // The node is listed before its children are visited, so a parent comes ahead of
                // what it holds.
                out.push_back(child);
                if (children[i]["children"].is_array())
                    visit(children[i]["children"], child);
            }
        };
        visit(m_value["children"], {});
        return out;
    }

    Value m_value;
    std::mt19937 m_random;
    syntax::SourceIds m_source_ids;
    // Counts up and is not set back, so an id is not given out twice within one run, even after
    // its node was removed.
    size_t m_next_id { 0 };
};

// Every node of a value by id, with the number of times the id occurs.
void nodes_by_id(Value const& value, std::map<std::string, std::pair<Value, size_t>>& out)
{
    if (value.is_object() && value["id"].is_string()) {
        // If an id occurs again, the value seen last replaces the earlier one, and the count shows
        // that it cannot be relied on.
        auto& entry = out[std::string(value["id"].as_string())];
        entry.first = value;
        ++entry.second;
    }
    // Goes through every member and not just children, so a node held by a fill or an override is
    // found too.
    if (value.is_object()) {
        for (auto const& member : value.as_object())
            nodes_by_id(member.value, out);
    } else if (value.is_array()) {
        for (auto const& element : value.as_array())
            nodes_by_id(element, out);
    }
}

// The broad check: whatever the edits, the text must read back to the value, and an unchanged node
// must keep its bytes wherever it ended up.
TEST(SourceWriter, WritesRandomEditsOfTheFixturesBack)
{
    for (std::string_view file :
        { "comments.lumo", "crlf.lumo", "tabs.lumo", "trailing_commas.lumo", "one_line.lumo", "relaxed.lumo" }) {
        std::string const source = fixture(file);
        Value const old_value = read(source);
        // Collected once for a fixture, as each seed starts again from the same old value.
        std::map<std::string, std::pair<Value, size_t>> old_nodes;
        nodes_by_id(old_value, old_nodes);
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(std::string(file) + " seed " + std::to_string(seed));
            RandomEdits edits(old_value, seed);
            // Between 1 and 5 edits: seed 5 makes one, seed 4 makes five. The write-back sees the
            // batch as a single change.
            for (uint32_t step = 0; step < 1 + seed % 5; ++step)
                edits.apply_one();
            // Given the copies' origins but no templates, since these edits paste nothing.
            auto const text
                = syntax::reconcile_with_fragments(source, old_value, edits.value(), edits.source_ids(), {});
            ASSERT_THAT(text, IsOk());
            ASSERT_EQ(read(*text), edits.value()) << *text;

            std::map<std::string, std::pair<Value, size_t>> new_nodes;
            nodes_by_id(edits.value(), new_nodes);
            for (auto const& [id, node] : new_nodes) {
                // A node is compared only if its id occurs once before and once after and its
                // value is equal; with a repeated id, node_source might return the text of another
                // node.
                auto const before = old_nodes.find(id);
                if (before == old_nodes.end() || node.second != 1 || before->second.second != 1
                    || !(before->second.first == node.first))
                    continue;
                EXPECT_EQ(*syntax::node_source(*text, id), *syntax::node_source(source, id)) << id << "\n" << *text;
            }
        }
    }
}

// The fixture with comments everywhere under a compatibility header, in the forms the reader
// accepts: as written, with CRLF line breaks, and behind a byte order mark.
std::vector<std::pair<std::string, std::string>> document_texts()
{
    // Takes out the format and gives the version of a compatibility document, while the comment
    // stays on the line. The line breaks are matched as plain line feeds, which the loop below
    // relies on as well.
    std::string const text = replaced(fixture("comments.lumo"),
        "\"format\": \"lumora\", // the family\n  \"version\": \"1.0\",", "\"version\": \"2.8\", // the family");
    // A carriage return is added before each line feed, so the text must not have any at its line
    // ends yet.
    std::string crlf;
    for (char const c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return { { "as written", text }, { "CRLF", crlf }, { "byte order mark", "\xEF\xBB\xBF" + text } };
}

// Goes through a whole document instead of a bare text, so that the tree and locations the
// document keeps are used, and compares the result with a write-back that parses the source anew.
TEST(SourceWriter, ADocumentsKeptTreeAndLocationsWriteWhatAFreshParseWrites)
{
    using Edit = std::function<Value(Value const&)>;
    struct Case {
        std::string name;
        Edit edit;
    };
    Path const slide_nodes { "children", "0", "children" };
    // The edits touch what a kept tree could get wrong: a value beside comments, the order of
    // elements, separators around added and removed members, and a node that leaves its list.
    std::vector<Case> const cases = {
        { "a scalar next to comments",
            [](Value const& v) {
                return edit_at(v, { "children", "0", "children", "0", "x" }, [](Value const&) { return Value(7); });
            } },
        { "children in another order",
            [&](Value const& v) {
                return edit_at(v, slide_nodes, [](Value const& c) {
                    return Value::array({ item(c, 2), item(c, 0), item(c, 1) });
                });
            } },
        { "members added and removed",
            [](Value const& v) {
                return edit_at(v, { "children", "1" },
                    [](Value const& s) { return s.without("y").with("a", Value("new")).with("z", Value(1)); });
            } },
        { "a node moved to another slide",
            [&](Value const& v) {
                Value const box = at(v, { "children", "0", "children", "2" });
                Value const moved = edit_at(v, slide_nodes, [](Value const& c) { return c.erased(2); });
                return edit_at(moved, { "children", "1", "children" }, [&](Value const& c) { return c.appended(box); });
            } },
    };
    for (auto const& [form, text] : document_texts()) {
        auto parsed = Document::from_bytes("deck.lumo", text);
        ASSERT_THAT(parsed, IsOk());
        Document const& document = parsed.value();
        for (auto const& c : cases) {
            SCOPED_TRACE(form + ", " + c.name);
            Value const new_value = c.edit(document.value());
            // The reference takes just the source and the two values, so nothing kept by the
            // document can influence it.
            auto const fresh = syntax::reconcile_with_fragments(document.source(), document.value(), new_value, {}, {});
            ASSERT_THAT(fresh, IsOk());
            // Twice from the same document: the first write-back leaves what it keeps as parsed.
            for (int round = 0; round < 2; ++round) {
                auto const kept = syntax::write_back(document, new_value, {}, {});
                ASSERT_THAT(kept, IsOk());
                EXPECT_EQ(kept->text, *fresh);
                // The locations come with the very value they were worked out for, not merely an
                // equal one, since they view its ids.
                EXPECT_TRUE(kept->locations.value.same_as(new_value));
            }
        }
    }
}

// What a write-back keeps lives in one place shared by a document and its copies, and is handed to
// a later document only if that document holds the same value.
TEST(SourceWriter, CopiesOfADocumentShareWhatTheWriteBackKeeps)
{
    auto parsed = Document::from_bytes("deck.lumo", document_texts().front().second);
    ASSERT_THAT(parsed, IsOk());
    Document const original = parsed.release_value();
    Document const copy = original;
    EXPECT_EQ(&copy.source_syntax(), &original.source_syntax());
    // Nothing is parsed ahead of time: the tree appears with the first write-back, here the one
    // made through the copy below.
    EXPECT_EQ(original.source_syntax().tree, nullptr);

    Value const edited = edit_at(original.value(), { "children", "1", "x" }, [](Value const&) { return Value(5); });
    ASSERT_THAT(syntax::write_back(copy, edited, {}, {}), IsOk());
    // Read through the original although the copy did the work, which is what shows that the store
    // is shared.
    auto const tree = original.source_syntax().tree;
    auto const parents = original.source_syntax().locations.parents;
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(parents, nullptr);
    // Another write-back from either copy starts from the same tree and locations.
    ASSERT_THAT(syntax::write_back(original, edited.with("z", Value(1)), {}, {}), IsOk());
    EXPECT_EQ(copy.source_syntax().tree, tree);
    EXPECT_EQ(copy.source_syntax().locations.parents, parents);

    // A document of the edited value with the written text takes the locations worked out for
    // that value and the tree the write-back made of its text. One read from the text holds
    // another value (an equal one) and works out its own.
    auto written = syntax::write_back(original, edited, {}, {});
    ASSERT_THAT(written, IsOk());
    // Both are noted here, because the written result is moved away at the end of the test.
    auto const next_parents = written->locations.parents;
    auto const next_tree = written->tree;
    ASSERT_NE(next_tree, nullptr);
    auto reread = Document::from_bytes("deck.lumo", written->text);
    ASSERT_THAT(reread, IsOk());
    // A copy of the result is handed over, as the result itself is needed again for the document
    // that may take it.
    syntax::keep_locations(*reread, syntax::WriteBack(*written));
    EXPECT_EQ(reread->source_syntax().locations.parents, nullptr);
    EXPECT_EQ(reread->source_syntax().tree, nullptr);
    // Built from the edited value itself, so the document holds the same value as the locations
    // do.
    auto checked = Document::check_value_scoped("deck.lumo", edited, ".");
    ASSERT_THAT(checked, IsOk());
    auto next = checked->with_source(written->text);
    ASSERT_THAT(next, IsOk());
    // A document with a new source gets a store of its own; sharing the original's would pair the
    // new text with the old tree.
    EXPECT_NE(&next->source_syntax(), &original.source_syntax());
    EXPECT_EQ(next->source_syntax().tree, nullptr);
    // Called after with_source, as the tree describes the written text and has to go to the
    // document that has this text.
    syntax::keep_locations(*next, std::move(written.value()));
    EXPECT_EQ(next->source_syntax().locations.parents, next_parents);
    EXPECT_EQ(next->source_syntax().tree, next_tree);
}

}

namespace {

// Every node of a deck's slides, as paths from the root.
std::vector<Path> slide_children(Value const& root)
{
    // Two levels deep and no further: nodes inside a group on a slide are not listed, so the walk
    // below edits the direct children of slides.
    std::vector<Path> paths;
    auto const slides = root["children"].as_array();
    for (size_t s = 0; s < slides.size(); ++s) {
        auto const children = slides[s]["children"];
        // The test for an array stands in the loop condition, so a slide without children adds no
        // path.
        for (size_t c = 0; children.is_array() && c < children.size(); ++c)
            paths.push_back({ "children", std::to_string(s), "children", std::to_string(c) });
    }
    return paths;
}

// One edit of a seeded walk over a deck: the new value, the text of a pasted node if any, and
// whether a node takes its text to another place (pasted, or moved to another slide), which
// the write-back puts in after printing.
struct DeckEdit {
    Value value;
    // Filled for a pasted node and empty for the other edits.
    syntax::NodeTemplates templates;
    bool placed { false };
};

// The step gives new nodes their id, n0, n1 and so on, so ids do not repeat within one walk. The
// root needs at least one slide; no edit here removes one, so this holds throughout a walk that
// starts with slides.
DeckEdit deck_edit(Value const& root, std::mt19937& random, int step)
{
    // The count must be at least 1, since 0 would wrap around in the subtraction.
    auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    size_t const slides = root["children"].size();
    Path const slide { "children", std::to_string(pick(slides)), "children" };
    auto const nodes = slide_children(root);
    std::string const id = "n" + std::to_string(step);
    // With no node left to change, the step falls back to adding one. Otherwise the eight draws
    // are the cases 0 to 6 and the default.
    switch (nodes.empty() ? 3 : pick(8)) {
    case 0: { // a number changed
        Path const path = nodes[pick(nodes.size())];
        return { edit_at(root, path, [&](Value const& n) { return n.with("x", Value(uint64_t(pick(1000)))); }), {} };
    }
    case 1: { // a text changed
        Path const path = nodes[pick(nodes.size())];
        return { edit_at(root, path, [&](Value const& n) { return n.with("content", Value("text " + id)); }), {} };
    }
    case 2: { // a node moved to the end of another slide, or of its own
        Path const from = nodes[pick(nodes.size())];
        Value const node = at(root, from);
        Path const parent(from.begin(), from.end() - 1);
        // The node is taken out first and appended afterwards. The path of the target slide stays
        // valid, because erasing a child does not shift the slides.
        Value const moved = edit_at(root, parent, [&](Value const& c) { return c.erased(std::stoul(from.back())); });
        // Both paths name a children array, so comparing them tells a move to another slide from
        // one to the end of the same slide.
        return { edit_at(moved, slide, [&](Value const& c) { return c.appended(node); }), {}, parent != slide };
    }
    case 3: { // a node added
        Value const node = Value::object({ { "id", Value(id) }, { "type", Value("rectangle") }, { "x", Value(step) } });
        return { edit_at(root, slide, [&](Value const& c) { return c.appended(node); }), {} };
    }
    case 4: { // a node deleted
        Path const path = nodes[pick(nodes.size())];
        Path const parent(path.begin(), path.end() - 1);
        return { edit_at(root, parent, [&](Value const& c) { return c.erased(std::stoul(path.back())); }), {} };
    }
    case 5: // a slide's nodes reversed
        return { edit_at(root, slide,
                     [](Value const& c) {
                         // A slide with fewer than two nodes comes out as it was, so this edit may
                         // change nothing; the test below allows for that.
                         std::vector<Value> items(c.as_array().begin(), c.as_array().end());
                         std::reverse(items.begin(), items.end());
                         return Value::array(std::move(items));
                     }),
            {} };
    case 6: { // a member removed and one added
        Path const path = nodes[pick(nodes.size())];
        // The name with a blank has to be quoted in the text. Taking out y and adding a member in
        // one edit makes the writer handle both in the same object.
        return { edit_at(root, path, [&](Value const& n) { return n.without("y").with("a b", Value(int64_t(-step))); }),
            {} };
    }
    default: { // a node pasted with its own text
        // The comment inside the braces exists in this text alone, so its presence in the result
        // shows that the pasted text was used.
        std::string const text = "{ /* pasted */ \"id\": \"" + id + "\", \"type\": \"text\" }";
        auto pasted = syntax::fragment(text);
        EXPECT_THAT(pasted, IsOk());
        syntax::NodeTemplates templates;
        templates.emplace(id, *pasted);
        Value const node = pasted->template_value;
        return { edit_at(root, slide, [&](Value const& c) { return c.appended(node); }), std::move(templates), true };
    }
    }
}

}

// A chain of documents, each read from the text the write-back from the one before wrote and
// handed the syntax tree that write-back made of it: every text is the one a fresh parse of the
// source writes, and each write-back made by construction alone carries its tree to the next.
TEST(SourceWriter, TreesCarriedFromEditToEditWriteWhatAFreshParseWrites)
{
    for (auto const& [form, text] : document_texts()) {
        SCOPED_TRACE(form);
        // The length of the form's name serves as a seed, so each form gets its own walk and the
        // walk is the same from run to run.
        std::mt19937 random(static_cast<uint32_t>(form.size()));
        auto first = Document::from_bytes("deck.lumo", text);
        ASSERT_THAT(first, IsOk());
        Document document = first.release_value();
        for (int step = 0; step < 150; ++step) {
            SCOPED_TRACE(step);
            auto edit = deck_edit(document.value(), random, step);
            // Noted before the write-back, as the edit is partly moved from there.
            bool const placed = edit.placed;
            // Run first and given the templates unmoved; it takes just the text and the values, so
            // a mistake in a carried tree shows as a difference between the two texts.
            auto const fresh = syntax::reconcile_with_fragments(
                document.source(), document.value(), edit.value, {}, edit.templates);
            ASSERT_THAT(fresh, IsOk());
            auto written = syntax::write_back(document, edit.value, {}, std::move(edit.templates));
            ASSERT_THAT(written, IsOk());
            ASSERT_EQ(written->text, *fresh);
            // An edit that changes nothing writes the same text, which needs no new tree.
            bool const changed = !json::identical(edit.value, document.value());
            // No tree is expected for an edit that places a node's text elsewhere, because that
            // text goes in after printing and the tree does not contain it.
            EXPECT_EQ(written->tree != nullptr, changed && !placed);
            // The text was vouched for by reading it, so the chain goes on from a document read
            // from that text. It starts without a tree, and the next step parses its source again.
            if (written->proof == syntax::Proof::ReadBack) {
                auto next = Document::from_bytes("deck.lumo", written->text);
                ASSERT_THAT(next, IsOk());
                document = next.release_value();
                continue;
            }
            // On this path the next document takes the edited value itself and not an equal one
            // read from the text, or keep_locations would hand nothing over.
            auto checked = Document::check_value_scoped("deck.lumo", edit.value, ".");
            ASSERT_THAT(checked, IsOk());
            auto next = checked->with_source(written->text);
            ASSERT_THAT(next, IsOk());
            // Saved before the result is moved. After a move to another slide it is null, and the
            // next document is then expected to have none either.
            auto const tree = written->tree;
            syntax::keep_locations(*next, std::move(written.value()));
            EXPECT_EQ(next->source_syntax().tree, tree);
            // The next step edits this document, so what goes wrong in one step would be carried
            // on and show in a later text.
            document = next.release_value();
        }
    }
}
