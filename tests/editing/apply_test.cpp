/*
 * Runs editing::apply on whole documents and checks the resulting value and, where it matters, the
 * exact text written back. The helpers turn a fixture or an inline text into a Document and a JSON
 * text into a batch, and the local `apply` joins the two with a seed. Operations run in order,
 * each on what the ones before it left; slide names, places on the canvas and the validity of
 * roots are judged with the whole batch in view. The input document stays unchanged, so one
 * fixture can serve several cases. The last tests cover apply_unwritten, which gives the edited
 * document without its text, and reconcile, which carries a change of value into existing text.
 */
#include "document/document.h"
#include "document/syntax.h"
#include "editing/apply.h"
#include "editing/executor.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <filesystem>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using json::Value;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace stdfs = std::filesystem;

stdfs::path fixture_path(std::string_view name)
{
    return stdfs::path(LUMORA_TEST_FIXTURES) / "editing" / name;
}

Document open_fixture(std::string_view name)
{
    auto bytes = document::read_source(fixture_path(name));
    VERIFY(bytes.is_ok());
    auto document = Document::from_bytes(fixture_path(name), bytes.release_value());
    VERIFY(document.is_ok());
    return document.release_value();
}

Document document_from(std::string_view text)
{
    auto document = Document::from_bytes(fixture_path("inline.lumo"), std::string(text));
    VERIFY(document.is_ok());
    return document.release_value();
}

editing::Batch batch(std::string_view text)
{
    auto read = editing::parse_batch(text);
    VERIFY(read.is_ok());
    return read.release_value();
}

// New ids are derived from the seed, so runs that leave it out share the default and their results
// can be compared.
Result<editing::Edited> apply(Document const& document, std::string_view operations, std::string_view seed = "seed")
{
    return editing::apply(document, batch(operations), seed);
}

// The stored node with this id in the edited document.
Value node(editing::Edited const& edited, std::string_view id)
{
    // A node that does not exist comes back as a default Value, so callers have no pointer to
    // check.
    auto const* found = edited.document.raw_node(id);
    return found ? *found : Value();
}

// Each update writes its own index to the same property, so after n of them x holds n - 1. The
// doubled braces in the format are fmt's way of writing single ones.
editing::Batch position_updates(size_t count)
{
    editing::Batch operations;
    for (size_t i = 0; i < count; ++i)
        operations.push_back(
            batch(fmt::format(R"([{{"op": "update", "target": "intro", "patch": {{"x": {}}}}}])", i)).front());
    return operations;
}

// Tests the bounds from both sides: 1 and 512 pass, 0 and 513 fail. After 512 updates x is 511,
// the last index, so the batch ran through to its final operation.
TEST(Apply, HoldsOneTo512Operations)
{
    auto const deck = open_fixture("deck.lumo");
    EXPECT_THAT(editing::apply(deck, position_updates(0), "seed"), FailsWith("A batch needs 1–512 operations"));
    EXPECT_THAT(editing::apply(deck, position_updates(1), "seed"), IsOk());
    auto const full = editing::apply(deck, position_updates(512), "seed");
    ASSERT_THAT(full, IsOk());
    EXPECT_EQ(node(full.value(), "intro")["x"], Value(511));
    EXPECT_THAT(editing::apply(deck, position_updates(513), "seed"), FailsWith("A batch needs 1–512 operations"));
}

// Operations are numbered from 1, so the delete of "ghost" is reported as operation 3. The fifth
// has no valid target either, but the batch has ended by then. The first two succeed, yet nothing
// of them may reach the deck passed in.
TEST(Apply, AFailingOperationEndsTheBatchAndChangesNothing)
{
    auto const deck = open_fixture("deck.lumo");
    auto const source = deck.source();
    auto const value = deck.value();
    EXPECT_THAT(apply(deck, R"([
        {"op": "update", "target": "title", "patch": {"content": "Hello"}},
        {"op": "insert", "parent": "intro", "node": {"type": "text"}},
        {"op": "delete", "target": "ghost"},
        {"op": "delete", "target": "hero"},
        {"op": "update", "target": "ghost", "patch": {}}])"),
        FailsWith("Operation 3 failed: Delete target not found"));
    EXPECT_EQ(deck.source(), source);
    EXPECT_TRUE(deck.value().same_as(value));
}

TEST(Apply, TheSameSeedGivesTheSameText)
{
    auto const deck = open_fixture("deck.lumo");
    // The insert creates a frame and its text, the copy two more nodes and the import one, which
    // makes five. `created` lists them in that order, so index 2 is the copied frame that handle
    // "c" names. "$f" refers to the handle given by the first operation.
    constexpr std::string_view operations = R"([
        {"op": "insert", "parent": "intro", "node": {"type": "frame", "children": [{"type": "text", "content": "A"}]}, "handle": "f"},
        {"op": "copy", "target": "$f", "parent": "closing", "handle": "c"},
        {"op": "import", "entries": [{"parent": "agenda", "node": {"id": "x", "type": "ellipse"}}]}])";
    auto const first = apply(deck, operations, "doc:7:key");
    auto const second = apply(deck, operations, "doc:7:key");
    auto const other = apply(deck, operations, "doc:8:key");
    ASSERT_THAT(first, IsOk());
    ASSERT_THAT(second, IsOk());
    ASSERT_THAT(other, IsOk());
    EXPECT_EQ(first.value().document.source(), second.value().document.source());
    EXPECT_EQ(first.value().created, second.value().created);
    EXPECT_EQ(first.value().handles, second.value().handles);
    ASSERT_EQ(first.value().created.size(), 5u);
    EXPECT_NE(first.value().created[0]["id"], other.value().created[0]["id"]);
    EXPECT_EQ(first.value().handles.at("c"), first.value().created[2]["id"].as_string());
}

TEST(Apply, AnInsertIntoAnInstanceWritesItsOverrideAlikeWhateverElseTheDocumentHolds)
{
    // Inserting into the instance's "body" copies the component's children into its override:
    // "bt" comes from the component and is written as a new node, its members in name order.
    // A second instance whose override already holds "bt" gives that id twice before the edit as
    // well as after; it must not change what is written for the first.
    std::string const head
        = R"({"$schema": "https://schema.lumora.app/schema/lumo-1.json", "format": "lumora", "version": "1.0",)"
          R"( "documentId": "5f0c2a8e-8d4b-4c1e-9a57-2e6b1f3d9c40", "requires": ["scene"],)"
          R"( "rendering": {"profile": "lumora-1", "units": "px", "colorSpace": "srgb"},)"
          R"( "resources": {"images": {}, "fonts": {}}, "children": [)"
          R"({"id": "card", "type": "frame", "reusable": true, "children": [)"
          R"({"id": "body", "type": "frame", "children": [{"id": "bt", "type": "text", "content": "b"}]},)"
          R"( {"id": "nest", "type": "ref", "ref": "btn", "descendants": {"lbl": {"content": "N"}}},)"
          R"( {"id": "tx", "type": "text", "content": "t"}]},)"
          R"( {"id": "btn", "type": "frame", "reusable": true, "children": [)"
          R"({"id": "lbl", "type": "text", "content": "L"}, {"id": "inner", "type": "group", "children": []}]},)"
          R"( {"id": "s", "type": "frame", "children": [)"
          R"({"id": "c1", "type": "ref", "ref": "card", "descendants": {"body": {"fill": "#fff"}}}, )";
    // `head` ends inside the children of "s", right after c1, and `tail` closes that list and the
    // document. A further child fits between them if it ends with a comma, as `second` does.
    std::string const tail = R"({"id": "plain", "type": "frame", "children": [{"id": "pk", "type": "frame"}]}]}]})";
    std::string const second
        = R"({"id": "c2", "type": "ref", "ref": "card", "descendants": {"body": {"children": [{"id": "bt", "type": "text", "content": "b"}]}}}, )";
    // The parent is a path: the instance c1, then the component's "body" inside it. The new node
    // is written into c1's "descendants", not into the component.
    constexpr std::string_view insert
        = R"([{"op": "insert", "parent": "c1/body", "node": {"type": "rectangle"}, "handle": "h"}])";
    // The generated id depends on the seed "S" passed below, so another seed would need another
    // text here. The rectangle came without a name and gets its type as one. "fill", which the
    // override already held, stays in front of the new "children".
    std::string const instance = R"({"id": "c1", "type": "ref", "ref": "card", "descendants": {"body": {
  "fill": "#fff",
  "children": [
    {
      "content": "b",
      "id": "bt",
      "type": "text"
    },
    {
      "id": "ts_de34ad408f982bb1",
      "name": "rectangle",
      "type": "rectangle"
    }
  ]
}}})";
    struct Case {
        std::string_view name;
        std::string text;
    };
    Case const cases[] = {
        { "one instance", head + tail },
        { "beside an instance whose override holds the same node", head + second + tail },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const edited = apply(document_from(c.text), insert, "S");
        ASSERT_THAT(edited, IsOk());
        auto const written = syntax::node_source(edited.value().document.source(), "c1");
        // The lookup can fail or find no such node, hence two checks here and two dereferences
        // below, one for the result and one for the optional in it.
        ASSERT_TRUE(written.is_ok() && written->has_value());
        EXPECT_EQ(**written, instance);
    }
}

// "head" takes along the block comment above it and the one at the end of its line, while the
// comments on "back" and "box" stay with those nodes. Comparing the whole file also catches a
// change of quotes, indentation or commas elsewhere.
TEST(Apply, AMoveTakesItsCommentsAndChangesNoOtherLine)
{
    auto const commented = open_fixture("commented.lumo");
    auto const edited = apply(commented, R"([{"op": "move", "target": "head", "parent": "slide", "index": 0}])");
    ASSERT_THAT(edited, IsOk());
    EXPECT_EQ(edited.value().document.source(), R"(// A slide written by hand, with a comment on every layer.
{
  version: '2.8',
  children: [
    {
      id: 'slide',
      type: 'frame',
      children: [
        /* The heading, kept short. */
        { id: 'head', type: 'text', content: 'Plan' }, // set in bold
        // The backdrop stays behind everything.
        { id: 'back', type: 'rectangle', fill: '#ffffff' },
        {
          id: 'box', // a container for the notes
          type: 'group',
          children: [],
        },
      ],
    },
  ],
}
)");
}

TEST(Apply, ABatchFromAnEditedDocumentWritesWhatAFreshReadOfItsTextWrites)
{
    // Each batch starts from the document the one before made, which keeps the locations of its
    // nodes from that write-back, and writes the same text as a batch from the document read
    // afresh from that text, which works out everything again.
    static constexpr char const* batches[] = {
        R"([{"op": "move", "target": "head", "parent": "box"}])",
        R"([{"op": "update", "target": "back", "patch": {"fill": "#000000"}}])",
        R"([{"op": "move", "target": "head", "parent": "slide", "index": 0},
            {"op": "insert", "parent": "box", "node": {"type": "text", "content": "Note"}}])",
        R"([{"op": "delete", "target": "back"}])",
    };
    // Replaced at the end of each turn, so the batches build on one another: "head" goes into the
    // box first and comes out again in the third batch, which also fills the box anew.
    auto document = open_fixture("commented.lumo");
    for (char const* operations : batches) {
        SCOPED_TRACE(operations);
        auto const kept = apply(document, operations);
        ASSERT_THAT(kept, IsOk());
        // Both runs use the default seed, so the text that the third batch inserts gets the same
        // id on either side.
        auto const fresh = apply(document_from(document.source()), operations);
        ASSERT_THAT(fresh, IsOk());
        EXPECT_EQ(kept->document.source(), fresh->document.source());
        auto const& locations = kept->document.source_syntax().locations;
        // The locations must belong to the document's present value, since the next batch starts
        // from them; those of an earlier value would point to the wrong places in the text.
        ASSERT_NE(locations.parents, nullptr);
        EXPECT_TRUE(locations.value.same_as(kept->document.value()));
        // Must come last, because both runs of a turn start from the same document.
        document = kept->document;
    }
}

TEST(Apply, PastedNodesKeepTheTextTheyCameWith)
{
    auto const commented = open_fixture("commented.lumo");
    auto const edited = apply(commented, R"([{"op": "import", "entries": [{"parent": "box",
        "node": {"id": "note", "type": "text", "content": "Hi"},
        "source": "{ id: 'note', /* pasted */ type: 'text', content: 'Hi' }"}]}])");
    ASSERT_THAT(edited, IsOk());
    // The comment and the spelling arrive with the node; its new id replaces the old.
    EXPECT_THAT(edited.value().document.source(), HasSubstr("/* pasted */ type: 'text',"));
    EXPECT_THAT(edited.value().document.source(), HasSubstr("content: 'Hi',"));
    EXPECT_THAT(edited.value().document.source(), Not(HasSubstr("'note'")));
}

// A slide "s" whose title text reads `heading`, named `name`, in the deck "d1" named "Q1".
std::string slide_document(std::string_view name, std::string_view heading, std::string_view extra = "")
{
    // `name` and `extra` are pasted as raw JSON: a name brings its own quotes or can be the number
    // 7, and a non-empty `extra` starts with a comma. `heading` goes between quotes already in
    // place, so it comes without any.
    return fmt::format(R"({{"version": "2.8",
        "metadata": {{"tessary": {{"version": 1, "decks": [{{"id": "d1", "name": "Q1", "nodeIds": ["s"]}}]}}}},
        "children": [{{"id": "s", "type": "frame", "name": {} {},
          "children": [{{"id": "t", "type": "text", "name": "Title", "content": "{}"}}]}}]}})",
        name, extra, heading);
}

// A slide's name is split at its last " / " into a prefix and a heading. If the heading part,
// without spaces around it, is the slide's old heading, it takes the new one; if the prefix is the
// deck's old name, it takes the new one. Names that match neither stay, as do a name the batch
// itself sets and the name of a reusable slide.
TEST(Apply, SlideNamesFollowTheirHeadingAndDeck)
{
    constexpr std::string_view new_heading = R"([{"op": "update", "target": "t", "patch": {"content": "Hello"}}])";
    constexpr std::string_view rename_deck
        = R"([{"op": "set_deck", "deck": {"id": "d1", "name": "Quarter 1", "nodeIds": ["s"]}}])";
    struct Case {
        std::string_view name;
        std::string document;
        std::string_view operations;
        std::string_view expected;
    };
    // "One / Two / Welcome" splits into "One / Two" and "Welcome", so the heading "Hello" gives
    // "One / Two / Hello". "Q2 / Agenda" survives the renaming because deck d1 was called "Q1".
    // "Mine / Welcome" keeps the old heading, as the batch wrote that name itself.
    Case const cases[] = {
        { "deck and heading", slide_document(R"("Intro / Welcome")", "Welcome"), new_heading, R"("Intro / Hello")" },
        { "a name the batch set", slide_document(R"("Intro / Welcome")", "Welcome"),
            R"([{"op": "update", "target": "t", "patch": {"content": "Hello"}},
                {"op": "update", "target": "s", "patch": {"name": "Mine / Welcome"}}])",
            R"("Mine / Welcome")" },
        { "heading alone", slide_document(R"("Welcome")", "Welcome"), new_heading, R"("Hello")" },
        { "heading with spaces around", slide_document(R"(" Welcome ")", "Welcome"), new_heading, R"("Hello")" },
        { "a name of its own", slide_document(R"("Opening")", "Welcome"), new_heading, R"("Opening")" },
        { "the last separator splits", slide_document(R"("One / Two / Welcome")", "Welcome"), new_heading,
            R"("One / Two / Hello")" },
        { "a renamed deck", slide_document(R"("Q1 / Agenda")", "Agenda"), rename_deck, R"("Quarter 1 / Agenda")" },
        { "another deck's name", slide_document(R"("Q2 / Agenda")", "Agenda"), rename_deck, R"("Q2 / Agenda")" },
        { "a reusable slide", slide_document(R"("Welcome")", "Welcome", R"(, "reusable": true)"), new_heading,
            R"("Welcome")" },
        { "a name that is no text", slide_document("7", "Welcome"), new_heading, "7" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const document = document_from(c.document);
        auto const edited = apply(document, c.operations);
        ASSERT_THAT(edited, IsOk());
        // Compared as JSON text, so the number 7 and the text "7" would not pass for each other.
        EXPECT_EQ(json::write_compact(node(edited.value(), "s")["name"]), c.expected);
    }
}

TEST(Apply, TheFixtureDeckFollowsARename)
{
    auto const deck = open_fixture("deck.lumo");
    // Renames the deck and edits a heading in one batch, so both ways of following have to work
    // side by side. "closing" is in the renamed deck too, yet its name stays "Thanks".
    auto const edited = apply(deck,
        R"([{"op": "set_deck", "deck": {"id": "d1", "name": "Quarter 1", "nodeIds": ["intro", "agenda", "closing"]}},
        {"op": "update", "target": "title", "patch": {"content": "Hello"}}])");
    ASSERT_THAT(edited, IsOk());
    EXPECT_EQ(node(edited.value(), "agenda")["name"], Value("Quarter 1 / Agenda"));
    EXPECT_EQ(node(edited.value(), "intro")["name"], Value("Hello"));
    EXPECT_EQ(node(edited.value(), "closing")["name"], Value("Thanks"));
}

// With "agenda" deleted, "closing" moves from 4160 into the place at 2080. It stays at 4160 if it
// is locked, and at 5000 if the batch put it there. A batch of updates alone closes no gap:
// "agenda" keeps the 9000 it was given and "closing" does not move.
TEST(Apply, DecksStayInOrderOnTheCanvas)
{
    struct Case {
        std::string_view name;
        std::string_view operations;
        // -1 where the batch deletes "agenda", as there is then no x to compare.
        double agenda_x;
        double closing_x;
    };
    static constexpr Case cases[] = {
        // The slides after a deleted one take the places they leave.
        { "a deleted slide", R"([{"op": "delete", "target": "agenda"}])", -1, 2080 },
        { "a locked slide stays",
            R"([{"op": "set_layer_state", "nodeIds": ["closing"], "locked": true}, {"op": "delete", "target": "agenda"}])",
            -1, 4160 },
        { "a slide the batch placed",
            R"([{"op": "update", "target": "closing", "patch": {"x": 5000}}, {"op": "delete", "target": "agenda"}])",
            -1, 5000 },
        { "updates alone", R"([{"op": "update", "target": "agenda", "patch": {"x": 9000}}])", 9000, 4160 },
    };
    auto const deck = open_fixture("deck.lumo");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const edited = apply(deck, c.operations);
        ASSERT_THAT(edited, IsOk());
        if (c.agenda_x >= 0) {
            EXPECT_EQ(node(edited.value(), "agenda")["x"].get_number(), c.agenda_x);
        }
        EXPECT_EQ(node(edited.value(), "closing")["x"].get_number(), c.closing_x);
    }
}

TEST(Apply, ARootBrokenBeforeTheBatchStaysEditable)
{
    // Without instances only the roots a batch changed are expanded again; a change to the
    // variables or a new instance makes every root count.
    auto const document
        = document_from(R"({"version": "2.8", "variables": {"ink": {"type": "color", "value": "#000000"}},
        "children": [
        {"id": "s1", "type": "frame", "children": [{"id": "t", "type": "text", "content": "a"}]},
        {"id": "s2", "type": "frame", "fill": "$missing"},
        {"id": "s3", "type": "frame", "fill": "$ink"},
        {"id": "card", "type": "frame", "reusable": true, "fill": "$ink"}]})");
    struct Case {
        std::string_view name;
        std::string_view operations;
        // Empty when the batch is accepted. "Operation 3 failed" means that the operation itself
        // met the problem, here an edit of a text that has to read its broken root; "Edited root"
        // comes from the check of the roots, which names no operation.
        std::string_view error;
    };
    // A root that was broken before is refused only if its error changes: s2 may keep "$missing",
    // but not turn to "$other". When "ink" breaks, the message names s3 although s2 stands before
    // it, since the error of s2 is an old one. For the same reason the new instance in the last
    // case passes even though every root counts.
    static constexpr Case cases[] = {
        { "an untouched broken root", R"([{"op": "update", "target": "t", "patch": {"content": "b"}}])", "" },
        { "a broken root broken otherwise", R"([{"op": "update", "target": "s2", "patch": {"fill": "$other"}}])",
            "Edited root s2 is invalid: Undefined variable $other" },
        { "a sound root broken", R"([{"op": "update", "target": "s1", "patch": {"fill": "$nope"}}])",
            "Edited root s1 is invalid: Undefined variable $nope" },
        // An edit of a text reads its root as drawn, and that reading is kept; a later change the
        // reading cannot carry is checked anew.
        { "a root read, then broken",
            R"([{"op": "update", "target": "t", "patch": {"content": "b"}},
                {"op": "update", "target": "s1", "patch": {"fill": "$nope"}}])",
            "Edited root s1 is invalid: Undefined variable $nope" },
        { "a root broken, then read again",
            R"([{"op": "update", "target": "t", "patch": {"content": "b"}},
                {"op": "update", "target": "s1", "patch": {"fill": "$nope"}},
                {"op": "update", "target": "t", "patch": {"content": "c"}}])",
            "Operation 3 failed: Undefined variable $nope" },
        { "a root read, then changed plainly",
            R"([{"op": "update", "target": "t", "patch": {"content": "b"}},
                {"op": "update", "target": "s1", "patch": {"x": 40}}])",
            "" },
        { "an untouched root broken by the variables",
            R"([{"op": "set_variables", "variables": {"ink": {"type": "color", "value": "$nowhere"}}}])",
            "Edited root s3 is invalid: Undefined variable $nowhere" },
        { "an untouched root and a new instance",
            R"([{"op": "insert", "parent": "s1", "node": {"type": "ref", "ref": "card"}}])", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty())
            EXPECT_THAT(apply(document, c.operations), IsOk());
        else
            EXPECT_THAT(apply(document, c.operations), FailsWith(std::string(c.error)));
    }
}

// Neither message begins with "Operation 1 failed": both problems are found in the finished tree,
// after the operations have gone through.
TEST(Apply, ChecksTheEditedTree)
{
    auto const deck = open_fixture("deck.lumo");
    // The integrity check and the re-read speak for themselves, without an operation's number.
    EXPECT_THAT(apply(deck, R"([{"op": "insert", "parent": "intro", "node": {"type": "ref", "ref": "ghost"}}])"),
        FailsWith("Missing component ghost"));
    EXPECT_THAT(apply(deck, R"([{"op": "set_document_spec", "section": "resources", "value": []}])"),
        FailsWith("resources must be an object"));
}

TEST(Apply, DeclaresTheFeaturesTheContentUses)
{
    auto const deck = open_fixture("deck.lumo");
    // The "semantic" member of the new text is what brings in "semantics".
    auto const edited = apply(deck,
        R"([{"op": "insert", "parent": "intro", "node": {"type": "text", "semantic": {"label": "Logo"}}},
            {"op": "remove_deck", "id": "d1"}, {"op": "remove_export_selection", "id": "cover"}])");
    ASSERT_THAT(edited, IsOk());
    // Features only join: "collections" stays although no deck is left.
    EXPECT_EQ(
        json::write_compact(edited.value().document.value()["requires"]), R"(["collections","scene","semantics"])");
}

// apply_unwritten has to agree with apply on the value, the facts and the errors; only the text
// and its hash are left empty. A rule added to one of the two and not to the other shows up here.
TEST(Apply, AnUnwrittenBatchIsTheAppliedDocumentWithoutItsText)
{
    auto const deck = open_fixture("deck.lumo");
    struct Case {
        std::string_view name;
        std::string_view operations;
        std::string_view error;
    };
    static constexpr Case cases[] = {
        { "a position", R"([{"op": "update", "target": "hero", "patch": {"x": 40, "y": 12.5}}])", "" },
        { "a slide moved by its deck's order", R"([{"op": "update", "target": "agenda", "patch": {"x": -5000}}])", "" },
        { "a move between slides", R"([{"op": "move", "target": "title", "parent": "closing"}])", "" },
        { "an import with new ids",
            R"([{"op": "import", "entries": [{"parent": "intro", "node": {"id": "x", "type": "text",
                "content": "Pasted"}, "index": 0}]}])",
            "" },
        { "a heading the slide's name follows",
            R"([{"op": "update", "target": "title", "patch": {"content": "Hello"}}])", "" },
        { "an update of no node", R"([{"op": "update", "target": "nothing", "patch": {"x": 1}}])",
            "Operation 1 failed: Update target not found" },
        { "a root left broken", R"([{"op": "update", "target": "intro", "patch": {"fill": "$nope"}}])",
            "Edited root intro is invalid: Undefined variable $nope" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const applied = apply(deck, c.operations, "preview");
        // Both calls need the same seed, otherwise the ids generated for the import would differ.
        auto const drawn = editing::apply_unwritten(deck, batch(c.operations), "preview");
        if (!c.error.empty()) {
            EXPECT_THAT(applied, FailsWith(std::string(c.error)));
            EXPECT_THAT(drawn, FailsWith(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(applied, IsOk());
        ASSERT_THAT(drawn, IsOk());
        EXPECT_EQ(json::write_compact(drawn->value()), json::write_compact(applied->document.value()));
        EXPECT_EQ(drawn->facts(), applied->document.facts());
        EXPECT_EQ(drawn->source(), "");
        EXPECT_EQ(drawn->sha256(), "");
    }
}

TEST(Apply, AnUnwrittenBatchDrawsWithTheDocumentsOwnLibraries)
{
    // Real files are needed because the deck imports its library by a relative name. Both must be
    // written before from_bytes, which leaves the document with its libraries loaded.
    test_files::TempFolder folder;
    folder.write("lib.lumo", R"({"version": "2.8", "children": [
        {"id": "button", "type": "frame", "reusable": true, "width": 10, "height": 10}]})");
    auto const path = folder.write("deck.lumo", R"({"version": "2.8", "imports": {"brand": "lib.lumo"}, "children": [
        {"id": "s1", "type": "frame", "width": 100, "height": 100, "children": [
            {"id": "b", "type": "ref", "ref": "brand:button"}, {"id": "t", "type": "text", "content": "a"}]}]})");
    auto const document = Document::from_bytes(path, std::string(document::read_source(path).value()));
    ASSERT_THAT(document, IsOk());
    // An imported component is reached by the name of the import, a colon and its own id. This
    // makes sure that the library was there before the edit, so that its presence afterwards means
    // something.
    ASSERT_NE(document->raw_node("brand:button"), nullptr);

    auto const operations = batch(R"([{"op": "update", "target": "b", "patch": {"x": 30}}])");
    auto const drawn = editing::apply_unwritten(*document, operations, "preview");
    ASSERT_THAT(drawn, IsOk());
    // The libraries are the document's own, not read again.
    EXPECT_EQ(drawn->shared_libraries(), document->shared_libraries());
    EXPECT_NE(drawn->raw_node("brand:button"), nullptr);
    EXPECT_EQ(drawn->raw_node("b")->operator[]("x"), Value(30));
}

// reconcile takes a text, the value that text stands for and the value wanted, and changes the
// text only where the two values differ.
TEST(Apply, ReconcileKeepsTheText)
{
    auto const commented = open_fixture("commented.lumo");
    auto const old_value = commented.value();
    // `with` gives a changed value and leaves old_value as it was, which is needed as the other
    // side of the comparison.
    auto new_value = old_value.with("version", Value("2.9"));
    auto const text = editing::reconcile(commented.source(), old_value, new_value);
    ASSERT_THAT(text, IsOk());
    auto expected = commented.source();
    // '2.8' is five characters long with its quotes. The new value arrives in JSON's double quotes
    // although the file uses single ones; the rest of the text, comments included, must stay the
    // same to the character.
    expected.replace(expected.find("'2.8'"), 5, "\"2.9\"");
    EXPECT_EQ(text.value(), expected);
}

}
