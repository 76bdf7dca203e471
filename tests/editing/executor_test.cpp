/*
 * Runs batches of edit operations, written as JSON text, against small documents and compares the
 * resulting tree, or the first error, with what each table row expects. Text flows from
 * with_new_ids through parse_batch to execute, which changes one BatchState; its root, ids,
 * handles and reader are shared by the operations of a batch, so their order matters. Later tests
 * look at that state directly, at the tree functions, and at the reader that answers questions
 * about an edited tree. The reader is held against a plain whole read of the same tree, and its
 * counters show how much it had to read.
 */
#include "document/document.h"
#include "document/expansion.h"
#include "editing/executor.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"

#include <filesystem>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using editing::BatchState;
using json::Value;

namespace {

namespace stdfs = std::filesystem;

using test_json::parse_relaxed;

// Each step is checked before its value is released, so a missing or unreadable fixture shows up
// here and not as a puzzling failure in some row.
Document open_fixture(std::string_view name)
{
    auto const path = stdfs::path(LUMORA_TEST_FIXTURES) / "editing" / name;
    auto bytes = document::read_source(path);
    VERIFY(bytes.is_ok());
    auto document = Document::from_bytes(path, bytes.release_value());
    VERIFY(document.is_ok());
    return document.release_value();
}

// A document given as text, read in the fixtures' folder.
Document document_from(std::string_view text)
{
    // The path names the fixtures' folder although the content comes from the string, so the
    // document has a location like the fixtures that are opened from disk.
    auto document
        = Document::from_bytes(stdfs::path(LUMORA_TEST_FIXTURES) / "editing" / "inline.lumo", std::string(text));
    VERIFY(document.is_ok());
    return document.release_value();
}

// The id the batch registry gives its n-th new node under the seed "seed".
std::string new_id(int n)
{
    // Ids depend on nothing but the seed and a counter, which lets a test state them in advance.
    // For n = 1 the text "seed:1" is hashed, and the first 16 hex digits follow "ts_". The seed
    // here must equal the one given to BatchState, and the count starts at 1.
    return "ts_" + crypto::sha256_hex(fmt::format("seed:{}", n)).substr(0, 16);
}

// "@1", "@2"… stand for the batch's first, second… new id.
std::string with_new_ids(std::string_view text)
{
    std::string result(text);
    // Marks up to "@3" are known; a row that creates a fourth node and names it needs a higher
    // bound, or "@4" stays in the text as it is.
    for (int n = 1; n <= 3; ++n) {
        auto const mark = fmt::format("@{}", n);
        // Searching from the start each time still ends, because an id holds "ts_" and hex digits
        // but no "@", so a replacement cannot bring a mark back.
        for (auto at = result.find(mark); at != std::string::npos; at = result.find(mark))
            result.replace(at, mark.size(), new_id(n));
    }
    return result;
}

// The member at a JSON pointer ("/children/0/id"; "" for the value itself), null when absent.
Value at(Value const& value, std::string_view pointer)
{
    // Walks down one token at a time. For "/children/0/id" the first round takes "children" and
    // leaves "/0/id", the second takes "0" and leaves "/id", and the third takes "id" and leaves
    // nothing.
    Value current = value;
    while (!pointer.empty()) {
        // Drops the leading slash, so that the next slash found is the end of this token. A
        // pointer must therefore begin with one.
        pointer.remove_prefix(1);
        auto const slash = pointer.find('/');
        auto const token = std::string(pointer.substr(0, slash));
        // The last token has no slash after it; the pointer then becomes empty, which ends the
        // loop.
        pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
        // On an array the token must be a decimal index, since std::stoul throws on anything else.
        // Pointer escapes such as "~1" are not decoded, so a key that contains a slash cannot be
        // reached.
        if (current.is_array())
            current = current[size_t(std::stoul(token))];
        else
            current = current[token];
    }
    return current;
}

// Runs every operation of the batch text on the state; the first failure is the answer.
Result<void> run(BatchState& state, std::string_view operations)
{
    // The whole text is parsed before anything runs, so a batch that does not parse leaves the
    // state as it was. Marks are replaced first, which is why operations can name ids that do not
    // exist until an earlier operation creates them.
    auto const batch = TRY(editing::parse_batch(with_new_ids(operations)));
    // Nothing is rolled back here: when the third of four operations fails, the first two have
    // already run on the state and the fourth never starts.
    for (auto const& operation : batch)
        TRY(editing::execute(operation, state));
    return {};
}

// One row: operations run on a fixture in order, then either the first failure, or the member at
// `pointer` of the node `node` ("" for the root) holding `expected`.
struct Case {
    // Used as the trace label, so a failing check names its row.
    std::string_view name;
    std::string_view operations;
    // Empty means the operations must succeed; otherwise the three members about the result are
    // not looked at.
    std::string_view error;
    // May hold a mark such as "@1" when the node to look at is one the batch created. Rows that
    // expect an error but need another fixture fill this and the next two members with {} to reach
    // the last one.
    std::string_view node {};
    std::string_view pointer {};
    // JSON text in relaxed form, in which marks are replaced as well. It is parsed and written
    // again before the comparison.
    std::string_view expected {};
    // "deck", "commented", or a document's text.
    std::string_view fixture { "deck" };
};

// Carries out the rows of a table one after another. The opened fixtures are shared, but each row
// starts from its own BatchState, so edits and id counts do not leak from one row into the next.
void run_cases(std::span<Case const> cases)
{
    auto const deck = open_fixture("deck.lumo");
    auto const commented = open_fixture("commented.lumo");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture that starts with a brace is the document's own text. The optional keeps that
        // document alive for the whole round, because the reference below points into it.
        auto const own = c.fixture.starts_with('{') ? std::optional<Document>(document_from(c.fixture)) : std::nullopt;
        // All three choices are existing objects, so this binds a reference and copies no
        // document. A fixture name other than "commented" falls back to the deck.
        auto const& document = own ? *own : c.fixture == "commented" ? commented : deck;
        BatchState state(document, "seed");
        auto const result = run(state, c.operations);
        // Refused rows end here: the message is compared, and what earlier operations left in the
        // tree is not.
        if (!c.error.empty()) {
            EXPECT_THAT(result, FailsWith(c.error));
            continue;
        }
        // An ASSERT leaves the whole function, so an unexpected failure here also skips the rows
        // after it, while a wrong message above lets the loop go on.
        ASSERT_THAT(result, IsOk());
        auto const node_id = with_new_ids(c.node);
        // The root has no id to search for in most documents, hence the empty string. Other ids go
        // through find, which does not look inside instances; what belongs to an instance is
        // checked through the instance node itself.
        auto const* node = node_id.empty() ? &state.root : editing::find(state.root, node_id);
        ASSERT_NE(node, nullptr) << node_id;
        // Both sides pass through the same writer, so the spacing used in a row makes no
        // difference. A missing member reads as null and would equal an expected "null".
        EXPECT_EQ(json::write_compact(at(*node, with_new_ids(c.pointer))),
            json::write_compact(parse_relaxed(with_new_ids(c.expected))));
    }
}

// Two kinds of document-wide data: sections of the native specification, which sit at the root,
// and studio settings, which sit below the root's metadata.
TEST(Executor, DocumentSpecAndStudioData)
{
    // The "commented" document is a compatibility document and is refused for a section that the
    // deck accepts, so the refusal comes from the document and not from the section. Notes are
    // stored under their key, so "intro" inside "notes" is found at /metadata/tessary/notes/intro.
    static constexpr Case cases[] = {
        { "a native section is replaced", R"([{"op": "set_document_spec", "section": "reviews", "value": []}])", "", "",
            "/reviews", "[]" },
        { "a compatibility document has none", R"([{"op": "set_document_spec", "section": "reviews", "value": []}])",
            "Migrate this document before editing its native specification", {}, {}, {}, "commented" },
        { "only three sections", R"([{"op": "set_document_spec", "section": "imports", "value": {}}])",
            "Choose resources, reviews, or exports" },
        { "studio notes", R"([{"op": "set_studio_data", "key": "notes", "value": {"intro": "Say hi"}}])", "", "",
            "/metadata/tessary/notes/intro", R"("Say hi")" },
        { "studio refusal passed on", R"([{"op": "set_studio_data", "key": "colours", "value": []}])",
            "Unknown document setting" },
    };
    run_cases(cases);
}

// Visibility and locks are kept in different places: hiding writes "enabled": false on the node,
// while locking adds the node's id to the lock table in the root's metadata.
TEST(Executor, LayerStateAndImageFill)
{
    // Handles must be resolved before the lock table is written: "$t" becomes the first new id,
    // and the key stored is "@1", not the handle. In a list of ids one unknown handle is enough to
    // refuse the operation, even when a known node comes before it.
    static constexpr Case cases[] = {
        { "hides a layer", R"([{"op": "set_layer_state", "nodeIds": ["dot"], "visible": false}])", "", "dot",
            "/enabled", "false" },
        { "locks a layer named by a handle",
            R"([{"op": "insert", "parent": "intro", "node": {"type": "text"}, "handle": "t"},
                {"op": "set_layer_state", "nodeIds": ["$t"], "locked": true}])",
            "", "", "/metadata/tessary/layerLocks/@1", "true" },
        { "an unknown handle", R"([{"op": "set_layer_state", "nodeIds": ["dot", "$nope"], "visible": false}])",
            "Unknown batch handle $nope" },
        { "layer state refusal passed on", R"([{"op": "set_layer_state", "nodeIds": ["dot"]}])",
            "Set visible or locked" },
        // The other paint names a variable, and goes on naming it.
        { "new image keeps the stored paints", R"([{"op": "set_image_fill", "target": "hero", "url": "new.png"}])", "",
            "hero", "/fill",
            R"([{"type": "solid", "color": "$accent"}, {"type": "image", "url": "new.png", "mode": "cover"}])" },
        { "sees what earlier operations did",
            R"([{"op": "set_layer_state", "nodeIds": ["hero"], "locked": true},
                {"op": "set_image_fill", "target": "hero", "mode": "contain"}])",
            "Layer is locked; unlock it before editing its image" },
        { "image refusal passed on", R"([{"op": "set_image_fill", "target": "hero", "mode": "tile"}])",
            "Choose cover, contain, or stretch" },
    };
    // The row that locks hero and then changes its image shows that an operation checks locks in
    // the state as it is at that moment, including those set earlier in the same batch.
    run_cases(cases);
}

// Imported nodes arrive with ids from elsewhere and leave with new ones, so references among the
// entries must be rewritten along with the ids.
TEST(Executor, Import)
{
    // In the first row c1 becomes "@1" and i1 becomes "@2", so the instance's ref changes from
    // "c1" to "@1". That works across entries because both belong to one operation. A source text
    // has to carry the same id as its node: "y" beside "x" is refused.
    static constexpr Case cases[] = {
        // The second entry uses the component the first brings.
        { "references between entries follow the new ids",
            R"([{"op": "import", "entries": [
                {"parent": "closing", "node": {"id": "c1", "type": "frame", "children": []}},
                {"parent": "closing", "node": {"id": "i1", "type": "ref", "ref": "c1"}, "handle": "pasted"}]},
                {"op": "update", "target": "$pasted", "patch": {"name": "Pasted"}}])",
            "", "@2", "", R"({"id": "@2", "name": "Pasted", "ref": "@1", "type": "ref"})" },
        { "at an index",
            R"([{"op": "import", "entries": [{"parent": "intro", "node": {"id": "x", "type": "text"}, "index": 1}]}])",
            "", "intro", "/children/1/id", R"("@1")" },
        { "no entries", R"([{"op": "import", "entries": []}])", "Import needs 1–512 entries" },
        { "source of another node",
            R"([{"op": "import", "entries": [{"parent": "intro", "node": {"id": "x", "type": "text"},
                "source": "{\"id\": \"y\", \"type\": \"text\"}"}]}])",
            "Clipboard source identity does not match its node" },
        { "id refusal passed on", R"([{"op": "import", "entries": [{"parent": "intro", "node": {"id": "x"}}]}])",
            "New node needs a type" },
        { "insert refusal passed on",
            R"([{"op": "import", "entries": [{"parent": "title", "node": {"id": "x", "type": "text"}}]}])",
            "Parent must be a frame, group, or document" },
    };
    // The last two rows fail for a missing type and for a text used as parent. Import reports
    // these with the same wording that a plain insert under a text gives.
    run_cases(cases);
}

// Decks, export file names and saved exports are lists and maps in the root's metadata that refer
// to each other by id, so most refusals are about an id that names nothing.
TEST(Executor, DecksAndExports)
{
    // The deck already holds deck d1 and the saved export "cover", which is why a newly set one is
    // found at index 1 and why removing either leaves an empty list. In the row with "$s" and
    // "ghost" the handle is reported, so handles are resolved before slides are looked up.
    static constexpr Case cases[] = {
        { "a deck with a slide named by a handle",
            R"([{"op": "insert", "parent": "document", "node": {"type": "frame"}, "handle": "s"},
                {"op": "set_deck", "deck": {"id": "d2", "name": "Short", "nodeIds": ["closing", "$s"]}}])",
            "", "", "/metadata/tessary/decks/1/nodeIds", R"(["closing", "@1"])" },
        { "an unknown handle among the slides",
            R"([{"op": "set_deck", "deck": {"id": "d2", "name": "Short", "nodeIds": ["$s", "ghost"]}}])",
            "Unknown batch handle $s" },
        { "deck refusal passed on",
            R"([{"op": "set_deck", "deck": {"id": "d2", "name": "Short", "nodeIds": ["ghost"]}}])",
            "Slide ghost is missing or is no longer a top-level object" },
        { "removes a deck", R"([{"op": "remove_deck", "id": "d1"}])", "", "", "/metadata/tessary/decks", "[]" },
        { "removes no unknown deck", R"([{"op": "remove_deck", "id": "d9"}])", "Deck not found" },
        { "export names", R"([{"op": "set_export_names", "filenames": {"d1": "q1.pdf"}}])", "", "",
            "/metadata/tessary/exportNames", R"({"d1": "q1.pdf"})" },
        { "export names of an unknown deck", R"([{"op": "set_export_names", "filenames": {"zz": "a.pdf"}}])",
            "Unknown deck zz" },
        { "a saved export",
            R"([{"op": "set_export_selection", "selection": {"id": "all", "name": "All", "deckId": "d1", "format": "pdf"}}])",
            "", "", "/metadata/tessary/exportSelections/1/deckId", R"("d1")" },
        { "a saved export refused",
            R"([{"op": "set_export_selection", "selection": {"id": "all", "name": "All", "deckId": "d1", "format": "gif"}}])",
            "Choose PNG or PDF" },
        { "removes a saved export", R"([{"op": "remove_export_selection", "id": "cover"}])", "", "",
            "/metadata/tessary/exportSelections", "[]" },
        { "removes no unknown export", R"([{"op": "remove_export_selection", "id": "back"}])",
            "Saved export not found" },
    };
    // Export names are keyed by deck id, so "zz" is refused as an unknown deck, although its file
    // name would be as good as the one accepted for d1.
    run_cases(cases);
}

// Structural edits: what may be a parent, which index is in range, and which ids, names and locks
// a node has afterwards.
TEST(Executor, InsertMoveCopyDeleteReplace)
{
    // An index may equal the number of children: intro has four, so 4 appends and 5 is refused.
    // Moving dot to closing puts it at index 1, and index 2 is refused there. New ids are given
    // parent first, so a copied group is "@1" and its child "@2". In the replace row the
    // replacement uses up "@1" before it takes the id "pin", which leaves "@2" for its child.
    static constexpr Case cases[] = {
        { "insert first", R"([{"op": "insert", "parent": "intro", "node": {"type": "text"}, "index": 0}])", "", "intro",
            "/children/0", R"({"id": "@1", "name": "text", "type": "text"})" },
        { "insert at the end by index",
            R"([{"op": "insert", "parent": "intro", "node": {"type": "text"}, "index": 4}])", "", "intro",
            "/children/4/id", R"("@1")" },
        { "insert past the end", R"([{"op": "insert", "parent": "intro", "node": {"type": "text"}, "index": 5}])",
            "Insert index is out of range" },
        { "insert a top-level node", R"([{"op": "insert", "parent": "document", "node": {"type": "frame"}}])", "", "",
            "/children/4/id", R"("@1")" },
        { "insert under an unknown parent", R"([{"op": "insert", "parent": "ghost", "node": {"type": "text"}}])",
            "Parent not found" },
        { "insert under a text", R"([{"op": "insert", "parent": "title", "node": {"type": "text"}}])",
            "Parent must be a frame, group, or document" },
        { "insert into an instance", R"([{"op": "insert", "parent": "card-a", "node": {"type": "text"}, "handle": "t"},
                {"op": "update", "target": "$t", "patch": {"content": "Inside"}}])",
            "", "card-a", "/descendants", R"({"@1": {"content": "Inside"}})" },
        { "insert of a node with an id",
            R"([{"op": "insert", "parent": "intro", "node": {"id": "x", "type": "text"}}])",
            "New node IDs are assigned by the service; omit id" },
        { "move first among its siblings", R"([{"op": "move", "target": "pin", "parent": "intro", "index": 0}])", "",
            "intro", "/children/0/id", R"("pin")" },
        { "move to another slide", R"([{"op": "move", "target": "dot", "parent": "closing"}])", "", "closing",
            "/children/1/id", R"("dot")" },
        { "move of an instance element", R"([{"op": "move", "target": "card-a/card-title", "parent": "intro"}])",
            "Move accepts physical node IDs" },
        { "move into an instance path", R"([{"op": "move", "target": "dot", "parent": "card-a/card-box"}])",
            "Move accepts physical node IDs" },
        { "move of an unknown node", R"([{"op": "move", "target": "ghost", "parent": "intro"}])",
            "Move target not found" },
        { "move into itself", R"([{"op": "move", "target": "intro", "parent": "group"}])",
            "Cannot move a node into itself or its descendants" },
        { "move past the end", R"([{"op": "move", "target": "dot", "parent": "closing", "index": 2}])",
            "Insert index is out of range" },
        { "copy gives every node a new id",
            R"([{"op": "copy", "target": "group", "parent": "closing", "handle": "g"}])", "", "@1", "",
            R"({"id": "@1", "name": "group", "type": "group",
                "children": [{"id": "@2", "type": "ellipse", "fill": "$accent", "name": "ellipse"}]})" },
        { "copy of a locked layer is locked", R"([{"op": "copy", "target": "pin", "parent": "closing"}])", "", "",
            "/metadata/tessary/layerLocks", R"({"@1": true, "card-a/card-title": true, "pin": true})" },
        { "copy of an instance takes its element locks", R"([{"op": "copy", "target": "card-a", "parent": "closing"}])",
            "", "", "/metadata/tessary/layerLocks",
            R"({"@1/card-title": true, "card-a/card-title": true, "pin": true})" },
        { "copy of an instance element", R"([{"op": "copy", "target": "card-a/card-title", "parent": "intro"}])",
            "Copy a physical node; use clipboard for inherited component layers" },
        { "copy of an unknown node", R"([{"op": "copy", "target": "ghost", "parent": "intro"}])",
            "Copy target not found" },
        { "delete", R"([{"op": "delete", "target": "dot"}])", "", "group", "/children", "[]" },
        { "delete of an instance element", R"([{"op": "delete", "target": "card-a/card-title"}])",
            "Disable an instance descendant with enabled:false instead of deleting it" },
        { "delete of an unknown node", R"([{"op": "delete", "target": "ghost"}])", "Delete target not found" },
        { "delete of a node deleted before",
            R"([{"op": "delete", "target": "group"}, {"op": "delete", "target": "dot"}])", "Delete target not found" },
        { "replace keeps the id",
            R"([{"op": "replace", "target": "pin", "node": {"type": "group", "children": [{"type": "text"}]}, "handle": "p"},
                {"op": "update", "target": "$p", "patch": {"name": "Pin"}}])",
            "", "pin", "",
            R"({"id": "pin", "name": "Pin", "type": "group", "children": [{"id": "@2", "name": "text", "type": "text"}]})" },
        { "replace of an instance element",
            R"([{"op": "replace", "target": "card-a/card-title", "node": {"type": "text"}}])",
            "Replace accepts physical node IDs; instance properties can be updated" },
        { "replace of an unknown node", R"([{"op": "replace", "target": "ghost", "node": {"type": "text"}}])",
            "Replace target not found" },
    };
    // Locks follow a copy under its new id: a copy of pin adds "@1", and a copy of card-a adds
    // "@1/card-title", while the entries of the originals stay. An update to a text inserted into
    // an instance ends up in that instance's descendants map, under the text's id.
    run_cases(cases);
}

// An update changes plain members; id, type, ref and children belong to the structural operations.
// An element inside an instance is never edited in place: its changes are stored as overrides on
// the instance.
TEST(Executor, Update)
{
    // Null and unset differ: a null patch leaves "fill": null on hero, unset drops the key, and
    // unsetting an opacity that hero lacks is no error. When a patch holds both "type" and "id",
    // the message names "id". The new content "Hello" has five characters, so the inline style
    // ends at 5; a patch that brings its own metadata keeps that metadata untouched. Unsetting
    // children is refused on a frame and accepted on an instance.
    static constexpr Case cases[] = {
        { "new content moves the inline styles",
            R"([{"op": "update", "target": "title", "patch": {"content": "Hello"}}])", "", "title",
            "/metadata/tessary/inlineStyles", R"([{"start": 0, "end": 5, "style": {"underline": true}}])" },
        { "given metadata is kept",
            R"([{"op": "update", "target": "title", "patch": {"content": "Hello", "metadata": {}}}])", "", "title",
            "/metadata", "{}" },
        { "null sets a member to null", R"([{"op": "update", "target": "hero", "patch": {"fill": null}}])", "", "hero",
            "", R"({"fill": null, "height": 600, "id": "hero", "type": "rectangle", "width": 800})" },
        { "unset removes members", R"([{"op": "update", "target": "hero", "patch": {}, "unset": ["fill", "opacity"]}])",
            "", "hero", "", R"({"height": 600, "id": "hero", "type": "rectangle", "width": 800})" },
        { "patch of a type", R"([{"op": "update", "target": "title", "patch": {"type": "frame"}}])",
            "update cannot change type; use a structural operation" },
        { "patch of identity names the first",
            R"([{"op": "update", "target": "title", "patch": {"type": "x", "id": "y"}}])",
            "update cannot change id; use a structural operation" },
        { "patch of children", R"([{"op": "update", "target": "intro", "patch": {"children": []}}])",
            "update cannot change children; use a structural operation" },
        { "unset of a ref", R"([{"op": "update", "target": "card-a", "patch": {}, "unset": ["ref"]}])",
            "update cannot unset ref; use a structural operation" },
        { "unset of a frame's children", R"([{"op": "update", "target": "intro", "patch": {}, "unset": ["children"]}])",
            "update cannot unset children; use a structural operation" },
        { "unset of an instance's own children",
            R"([{"op": "update", "target": "card-a", "patch": {}, "unset": ["children"]}])", "", "card-a", "",
            R"({"id": "card-a", "ref": "card", "type": "ref", "x": 100, "y": 100})" },
        { "patched and unset", R"([{"op": "update", "target": "hero", "patch": {"width": 1}, "unset": ["width"]}])",
            "A field cannot be patched and unset in the same operation" },
        { "an instance element gets an override",
            R"([{"op": "update", "target": "card-a/card-title", "patch": {"content": "Mine"}}])", "", "card-a",
            "/descendants", R"({"card-title": {"content": "Mine"}})" },
        { "an instance element named by a handle",
            R"([{"op": "copy", "target": "card-a", "parent": "closing", "handle": "c"},
                {"op": "update", "target": "$c/card-box", "patch": {"opacity": 0.5}}])",
            "", "@1", "/descendants", R"({"card-box": {"opacity": 0.5}})" },
        { "an instance element that does not exist",
            R"([{"op": "update", "target": "card-a/ghost", "patch": {"opacity": 0.5}}])",
            "Instance descendant not found" },
        { "unset of an override",
            R"([{"op": "update", "target": "card-a/card-box", "patch": {}, "unset": ["opacity"]}])",
            "Unsetting an instance override is not implemented; update its value explicitly" },
        // The root object itself carries the instance's id, and is found first.
        { "an instance path whose id names no instance",
            R"([{"op": "update", "target": "inst/k", "patch": {"opacity": 0.5}}])",
            "Instance paths must begin with a ref", {}, {}, {},
            R"({"version": "2.8", "id": "inst", "children": [{"id": "inst", "type": "ref", "ref": "c"},
                {"id": "c", "type": "frame", "children": [{"id": "k", "type": "text"}]}]})" },
        { "overrides that are no map",
            R"([{"op": "update", "target": "card-a", "patch": {"descendants": 3}},
                {"op": "update", "target": "card-a/card-box", "patch": {"opacity": 0.5}}])",
            "Invalid descendants map" },
        { "an unknown target", R"([{"op": "update", "target": "ghost", "patch": {"opacity": 0.5}}])",
            "Update target not found" },
        { "rich text refusal passed on", R"([{"op": "update", "target": "title", "patch": {"richText": 3}}])",
            "richText needs a blocks array" },
    };
    // A handle can stand for the first part of a path: "$c/card-box" resolves to the copied
    // instance, and the override lands in that copy's own descendants map. A patch may store a
    // number as "descendants"; the error comes with the next override, which needs a map to write
    // into.
    run_cases(cases);
}

// A chain of variables and a cycle, for the values kept when they are removed.
constexpr std::string_view k_variable_chains = R"({"version": "2.8", "variables": {
    "a": {"type": "color", "value": "$b"}, "b": {"type": "color", "value": "$c"}, "c": {"type": "color", "value": "#123456"},
    "x": {"type": "color", "value": "$y"}, "y": {"type": "color", "value": "$x"},
    "keep": {"type": "color", "value": "$a"}},
  "children": [{"id": "s", "type": "frame", "fill": "$a", "stroke": "$x"}]})";

// Removing a variable must not change how anything looks, so references to it are replaced by the
// value they stood for. The same name may not be both set and removed, since the result would
// depend on the order.
TEST(Executor, ThemesAndVariables)
{
    // Removing a, b and c turns "$a" into "$b", then "$c", then "#123456", and the variable
    // "keep", which referred to "$a", gets that value too. In the cycle each replacement swaps
    // "$x" and "$y", so after an even number such as eight the stroke reads "$x" again; an odd
    // limit would leave "$y".
    static constexpr Case cases[] = {
        { "sets and removes themes",
            R"([{"op": "set_themes", "themes": {"size": ["s", "m"]}, "remove": ["mode", "none"]}])", "", "", "/themes",
            R"({"size": ["s", "m"]})" },
        { "set and removed", R"([{"op": "set_themes", "themes": {"mode": ["a"]}, "remove": ["mode"]}])",
            "A theme cannot be set and removed in the same operation" },
        { "themes that are no map", R"([{"op": "set_themes", "themes": {"size": ["s"]}}])", "themes must be an object",
            {}, {}, {}, R"({"version": "2.8", "themes": [], "children": []})" },
        { "a blank theme name", R"([{"op": "set_themes", "themes": {" ": ["a"]}}])", "Enter a theme name" },
        { "theme values that are no list", R"([{"op": "set_themes", "themes": {"size": "s"}}])",
            "Theme values must be a list" },
        { "no theme values", R"([{"op": "set_themes", "themes": {"size": []}}])",
            "Theme values must be distinct, nonempty text" },
        { "a theme value twice", R"([{"op": "set_themes", "themes": {"size": ["a", "a"]}}])",
            "Theme values must be distinct, nonempty text" },
        { "a blank theme value", R"([{"op": "set_themes", "themes": {"size": ["a", " "]}}])",
            "Theme values must be distinct, nonempty text" },
        { "a theme value that is no text", R"([{"op": "set_themes", "themes": {"size": ["a", 1]}}])",
            "Theme values must be distinct, nonempty text" },
        { "sets a variable",
            R"([{"op": "set_variables", "variables": {"brand": {"type": "color", "value": "#000000"}}}])", "", "",
            "/variables/brand", R"({"type": "color", "value": "#000000"})" },
        { "a removed variable's value stays", R"([{"op": "set_variables", "variables": {}, "remove": ["accent"]}])", "",
            "hero", "/fill/0/color", R"("#ff5500")" },
        { "a removed themed variable, no theme", R"([{"op": "set_variables", "variables": {}, "remove": ["ink"]}])", "",
            "card-title", "/fill", R"("#111111")" },
        { "a removed themed variable under a theme", R"([{"op": "set_variables", "variables": {}, "remove": ["ink"]}])",
            "", "closing-title", "/fill", R"("#eeeeee")" },
        { "a chain of removed variables", R"([{"op": "set_variables", "variables": {}, "remove": ["a", "b", "c"]}])",
            "", "s", "/fill", R"("#123456")", k_variable_chains },
        { "a variable left keeps the value", R"([{"op": "set_variables", "variables": {}, "remove": ["a", "b", "c"]}])",
            "", "", "/variables/keep/value", R"("#123456")", k_variable_chains },
        // Eight replacements, then the reference stays where the cycle left it.
        { "a cycle of removed variables", R"([{"op": "set_variables", "variables": {}, "remove": ["x", "y"]}])", "",
            "s", "/stroke", R"("$x")", k_variable_chains },
        { "set and removed variable",
            R"([{"op": "set_variables", "variables": {"a": {"type": "color", "value": "#000"}}, "remove": ["a"]}])",
            "A variable cannot be set and removed in the same operation" },
        { "variables that are no map", R"([{"op": "set_variables", "variables": {}}])", "variables must be an object",
            {}, {}, {}, R"({"version": "2.8", "variables": [], "children": []})" },
        { "a name with the prefix",
            R"([{"op": "set_variables", "variables": {"$a": {"type": "color", "value": "#000"}}}])",
            "Variable definition names omit the $ prefix" },
        { "an empty name", R"([{"op": "set_variables", "variables": {"": {"type": "color", "value": "#000"}}}])",
            "Variable definition names omit the $ prefix" },
        { "an unknown type", R"([{"op": "set_variables", "variables": {"a": {"type": "colour", "value": "#000"}}}])",
            "Variable a needs a type and value" },
        { "no value", R"([{"op": "set_variables", "variables": {"a": {"type": "color"}}}])",
            "Variable a needs a type and value" },
    };
    // The themed variable "ink" gives two values: "#111111" for a text with no theme above it and
    // "#eeeeee" for the title of the closing slide. The replacement is therefore worked out for
    // each place that uses the variable, not once for the document.
    run_cases(cases);
}

// A replacement first draws a new id like any new node and is then given the id of the node it
// replaces. The record of created nodes and the handle must both show the final id, or later
// operations would look for one that is not in the tree.
TEST(Executor, ReplacementTakesTheTargetsIdInItsRecord)
{
    auto const deck = open_fixture("deck.lumo");
    BatchState state(deck, "seed");
    ASSERT_THAT(
        run(state,
            R"([{"op": "replace", "target": "pin", "node": {"type": "group", "children": [{"type": "text"}]}, "handle": "p"}])"),
        IsOk());
    // The replacement and its child are both recorded, the parent first.
    ASSERT_EQ(state.ids.created().size(), 2u);
    EXPECT_EQ(state.ids.created()[0]["id"], Value("pin"));
    // The child has number 2 because number 1 was drawn for the replacement itself, even though
    // that id no longer appears.
    EXPECT_EQ(state.ids.created()[1]["id"], Value(new_id(2)));
    EXPECT_EQ(state.handles.at("p"), "pin");
}

TEST(Executor, CopiesAndPastesRememberWhereTheyCameFrom)
{
    // Each of the three operations creates a single node, so the marks one to three belong to them
    // in order. The second operation uses "@1" to copy the copy.
    auto const deck = open_fixture("deck.lumo");
    BatchState state(deck, "seed");
    // The copy of a copy names the node first copied.
    ASSERT_THAT(run(state, R"([{"op": "copy", "target": "dot", "parent": "intro"},
        {"op": "copy", "target": "@1", "parent": "intro"},
        {"op": "import", "entries": [{"parent": "intro", "node": {"id": "dot", "type": "ellipse"}, "source": "{id: 'dot', type: 'ellipse'}"}]}])"),
        IsOk());
    // The map goes from a new id to the id the node had at its origin. For a pasted node that is
    // the id its entry carried, here "dot" again.
    EXPECT_EQ(state.source_ids.at(new_id(1)), "dot");
    EXPECT_EQ(state.source_ids.at(new_id(2)), "dot");
    EXPECT_EQ(state.source_ids.at(new_id(3)), "dot");
    // The source text is kept exactly as given, with its unquoted keys and single quotes, and not
    // as the parsed node written out again.
    ASSERT_TRUE(state.templates.contains(new_id(3)));
    EXPECT_EQ(state.templates.at(new_id(3)).template_text, "{id: 'dot', type: 'ellipse'}");
}

// Guards whatever the state remembers about where a node lies. A remembered position must be
// dropped or corrected when a sibling is inserted, a parent moves or a slide is added before it,
// or an update would hit the wrong node.
TEST(Executor, FindsNodesAfterTheTreeChangedShape)
{
    // pin is updated between the structural changes: after an insert before it, after its own
    // move, after its new parent moved, and after a new first slide shifted all the others by one.
    auto const deck = open_fixture("deck.lumo");
    BatchState state(deck, "seed");
    // Each update finds its node where the operations before it left it.
    ASSERT_THAT(run(state, R"([
        {"op": "update", "target": "pin", "patch": {"name": "1"}},
        {"op": "insert", "parent": "intro", "node": {"type": "text"}, "index": 0},
        {"op": "update", "target": "pin", "patch": {"name": "2"}},
        {"op": "move", "target": "pin", "parent": "group", "index": 0},
        {"op": "update", "target": "pin", "patch": {"name": "3"}},
        {"op": "delete", "target": "title"},
        {"op": "move", "target": "group", "parent": "closing", "index": 0},
        {"op": "update", "target": "pin", "patch": {"name": "4"}},
        {"op": "insert", "parent": "document", "node": {"type": "frame"}, "index": 0},
        {"op": "update", "target": "pin", "patch": {"name": "5"}},
        {"op": "update", "target": "dot", "patch": {"name": "dot"}}])"),
        IsOk());
    // Closing was the third slide and stands at index 3 after the insert at the front; group was
    // moved to its start, and pin to the start of group. The name "5" is the one from the last
    // update, and nothing else of pin has changed.
    EXPECT_EQ(json::write_compact(at(state.root, "/children/3/children/0/children/0")),
        R"({"fill":{"type":"image","url":"pin.png"},"id":"pin","name":"5","type":"rectangle"})");
    // dot was the group's child before pin came in front of it, so it is now at index 1.
    EXPECT_EQ(at(state.root, "/children/3/children/0/children/1/name"), Value("dot"));
    // The same state goes on being used, so title is still deleted in this second batch.
    EXPECT_THAT(run(state, R"([{"op": "update", "target": "title", "patch": {"name": "gone"}}])"),
        FailsWith("Update target not found"));
}

// Covers the places where a node's id may be named: reading orders, refs and the keys of
// descendants maps.
TEST(Executor, RemapFollowsTheNewIds)
{
    // Old id on the left, new id on the right. Ids without an entry, such as "other" and
    // "elsewhere", must come out unchanged.
    editing::Renames const renames { { "comp", "comp2" }, { "a", "a2" }, { "b", "b2" } };
    // The key "a/x" has no entry of its own; its first part does, so it has to become "a2/x". The
    // instance also has a child with a ref, which shows that remap enters an instance's children,
    // unlike find.
    auto node
        = parse_relaxed(R"({"id": "g", "type": "group", "semantic": {"readingOrder": ["a", "other"]}, "children": [
        {"id": "i", "type": "ref", "ref": "comp", "descendants": {"a/x": {"opacity": 1}, "a2/x": {"opacity": 2}, "keep": {}},
         "children": [{"id": "inner", "type": "ref", "ref": "b"}]},
        {"id": "j", "type": "ref", "ref": "elsewhere"}]})");
    editing::remap(node, renames);
    // "a/x" and "a2/x" meet; the later key in ascending order wins.
    EXPECT_EQ(json::write_compact(node), json::write_compact(parse_relaxed(R"({"id": "g", "type": "group",
        "semantic": {"readingOrder": ["a2", "other"]}, "children": [
        {"id": "i", "type": "ref", "ref": "comp2", "descendants": {"a2/x": {"opacity": 2}, "keep": {}},
         "children": [{"id": "inner", "type": "ref", "ref": "b2"}]},
        {"id": "j", "type": "ref", "ref": "elsewhere"}]})")));
}

// The functions that work on the bare tree. They do not agree on which node wins when an id occurs
// twice, so a caller has to know which order each one uses.
TEST(Executor, TreeFunctions)
{
    // The id "c" is used twice on purpose, once deep inside the first slide and once at the top
    // level. Only the later one has a name, which tells them apart in the checks.
    auto root = parse_relaxed(R"({"children": [
        {"id": "a", "type": "frame", "children": [{"id": "b", "type": "group", "children": [{"id": "c", "type": "text"}]}]},
        {"id": "i", "type": "ref", "ref": "a", "children": [{"id": "hidden", "type": "text"}]},
        {"id": "c", "type": "text", "name": "top"}]})");
    // Depth first finds the nested "c" before the later top-level one; instances are not entered.
    ASSERT_NE(editing::find(root, "c"), nullptr);
    // The nested node has no name, and a missing member reads as an empty value.
    EXPECT_EQ((*editing::find(root, "c"))["name"], Value());
    EXPECT_EQ(editing::find(root, "hidden"), nullptr);
    // A location lists child indices from the root down: child 0 is "a", its child 0 is "b", and
    // its child 0 is "c".
    EXPECT_EQ(editing::locate(root, "c"), (editing::Location { 0, 0, 0 }));
    // Take compares a level's children before it searches below them.
    auto taken = editing::take(root, "c");
    // The node is handed over to the caller, so the tree now has two top-level nodes, "a" and "i",
    // and the nested "c" is still in place.
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ((*taken)["name"], Value("top"));
    // Like find, take does not enter an instance, so a child of "i" is not found.
    EXPECT_FALSE(editing::take(root, "hidden").has_value());
    // A second handle on the tree before the edit, needed to tell sharing from copying below.
    auto const before = root;
    // Location 0, 0 is "b". The new node has no children, so the nested "c" goes away with the old
    // one.
    editing::replace_at(root, editing::Location { 0, 0 }, parse_relaxed(R"({"id": "b", "type": "group"})"));
    EXPECT_EQ(json::write_compact(editing::node_at(root, editing::Location { 0 })),
        R"({"children":[{"id":"b","type":"group"}],"id":"a","type":"frame"})");
    // The slide that was not edited is shared, not copied.
    EXPECT_TRUE(root["children"][1].same_as(before["children"][1]));
}

// The tree as the whole read sees it: the compact text of the tree parsed as a document.
Result<Node> whole_read(Document const& original, Value const& root, std::string_view path)
{
    // The reader under test takes no part in this, which makes the result a fair yardstick. The
    // tree gets the original's path and scope, so that the text is read under the same conditions
    // as the document it came from. A tree that does not parse returns its error here.
    auto tree = TRY(Document::from_bytes_scoped(original.path(), json::write_compact(root), original.scope()));
    return document::expanded_node(tree, path);
}

// The node as text, or the error.
std::string answer(Result<Node> const& node)
{
    // Putting both outcomes into one string lets a single comparison cover them: the nodes must
    // match, or the errors must match word for word. The prefix keeps an error from being taken
    // for a node.
    return node.is_ok() ? json::write_compact(node.value().to_json()) : "error: " + node.error().full_text();
}

// Whatever shortcut the reader takes after an edit, its answer has to be the one a whole read of
// the edited tree gives, errors included.
TEST(TreeReader, AnswersWhatTheWholeReadAnswers)
{
    struct Case {
        std::string_view name;
        std::string_view operations;
        // The node to ask for, which may be an element path or name nothing at all.
        std::string_view path;
    };
    // The rows mix edits that stay inside one slide with edits that reach further, such as a
    // changed component, a changed variable or a moved node. There an expansion kept from before
    // the edit would be out of date. Content such as "$accent" names a variable, while "$nope"
    // does not, and an escaped paint must stay plain text.
    static constexpr Case cases[] = {
        { "a text edited before", R"([{"op": "update", "target": "title", "patch": {"content": "Hello"}}])", "title" },
        { "a text on another slide", R"([{"op": "update", "target": "title", "patch": {"content": "Hello"}}])",
            "closing-title" },
        { "an instance element after its component changed",
            R"([{"op": "update", "target": "card-title", "patch": {"content": "Changed"}}])", "card-a/card-title" },
        { "an instance after its component changed", R"([{"op": "update", "target": "card-box", "patch": {"x": 12}}])",
            "agenda" },
        { "an element of a slide whose theme changed",
            R"([{"op": "update", "target": "closing", "patch": {"theme": {"mode": "light"}}}])", "closing-title" },
        { "a node moved to another slide", R"([{"op": "move", "target": "dot", "parent": "closing"}])", "dot" },
        { "a node inserted",
            R"([{"op": "insert", "parent": "closing", "node": {"type": "text", "content": "x"}, "handle": "t"}])",
            "closing" },
        { "a variable changed",
            R"([{"op": "set_variables", "variables": {"ink": {"type": "color", "value": "#222222"}}}])",
            "card-a/card-title" },
        { "plain edits of the slide asked before",
            R"([{"op": "update", "target": "title", "patch": {"content": "Hello"}},
                {"op": "update", "target": "hero", "patch": {"x": 5}, "unset": ["width"]}])",
            "intro" },
        { "content that names a variable", R"([{"op": "update", "target": "title", "patch": {"content": "$accent"}}])",
            "intro" },
        { "content that names no variable", R"([{"op": "update", "target": "title", "patch": {"content": "$nope"}}])",
            "intro" },
        { "an escaped paint", R"([{"op": "update", "target": "dot", "patch": {"fill": "\\$accent"}}])", "intro" },
        { "rich text", R"([{"op": "update", "target": "title", "patch": {"content": "A\nB",
                "richText": {"blocks": [{"id": "b1", "kind": "paragraph", "runs": [{"text": "A"}]},
                                        {"id": "b2", "kind": "paragraph", "runs": [{"text": "B"}]}]}}}])",
            "intro" },
        { "a path that names nothing", R"([{"op": "update", "target": "title", "patch": {"content": "Hello"}}])",
            "ghost" },
        // A reading order may name a node on another slide: the partial read cannot show that.
        { "a reference to another slide",
            R"([{"op": "update", "target": "closing", "patch": {"semantic": {"readingOrder": ["title"]}}}])",
            "closing-title" },
        // The whole tree no longer reads: the read's error is the answer.
        { "a tree that no longer reads",
            R"([{"op": "update", "target": "closing", "patch": {"semantic": {"readingOrder": ["ghost"]}}}])",
            "closing-title" },
        { "a tree whose features are undeclared",
            R"([{"op": "update", "target": "closing", "patch": {"table": {"columns": [], "rows": []}}}])", "closing" },
    };
    auto const deck = open_fixture("deck.lumo");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each row, so no expansion kept by one row can help or spoil the next.
        BatchState state(deck, "seed");
        // A first read makes the starting tree known and keeps the expansion of the path's slide;
        // each edit is then read on its own.
        EXPECT_EQ(answer(state.reader.expanded_node(state.root, c.path)), answer(whole_read(deck, state.root, c.path)));
        ASSERT_THAT(run(state, c.operations), IsOk());
        // The same question as before the edit, so an answer kept from the first read and wrongly
        // taken as still valid differs here.
        EXPECT_EQ(answer(state.reader.expanded_node(state.root, c.path)), answer(whole_read(deck, state.root, c.path)));
        // One more edit, to a title other than the ones the rows change. It has to succeed even in
        // the rows whose tree no longer reads, and the reader must then still answer rightly with
        // its earlier result behind it.
        ASSERT_THAT(run(state, R"([{"op": "update", "target": "agenda-title", "patch": {"name": "Next"}}])"), IsOk());
        EXPECT_EQ(answer(state.reader.expanded_node(state.root, c.path)), answer(whole_read(deck, state.root, c.path)));
    }
}

// Plain changes carry the length of the tree's text forward by measuring only the members that
// changed (a debug build measures the whole node as well and stops when they differ); the answers
// stay those of the whole read.
TEST(TreeReader, CarriesTheLengthThroughPlainChanges)
{
    // No path is needed here: every row is asked about the same slide and then about hero.
    struct Case {
        std::string_view name;
        std::string_view operations;
    };
    // The two zeros compare equal as numbers but can differ in their text, so treating them as
    // unchanged could carry a wrong length. "align" sorts before "children" and "y" after it. In
    // the rows of three updates, the title's new content lies between two changes of hero, so the
    // second change is measured against the first and not against the original node.
    static constexpr Case cases[] = {
        { "a member added", R"([{"op": "update", "target": "hero", "patch": {"opacity": 0.5}}])" },
        { "a member removed", R"([{"op": "update", "target": "hero", "patch": {"x": 3}, "unset": ["width"]}])" },
        { "members before and after children",
            R"([{"op": "update", "target": "hero", "patch": {"align": "start", "y": 1.25}}])" },
        { "zero over negative zero", R"([{"op": "update", "target": "hero", "patch": {"x": -0.0}},
            {"op": "update", "target": "title", "patch": {"content": "a"}},
            {"op": "update", "target": "hero", "patch": {"x": 0.0}}])" },
        { "text that needs escapes",
            R"([{"op": "update", "target": "title", "patch": {"content": "say \"hi\" \\ \u0001\ttab"}}])" },
        { "an object value changed inside",
            R"([{"op": "update", "target": "hero", "patch": {"shadow": {"blur": 2.5, "x": 1}}},
            {"op": "update", "target": "title", "patch": {"content": "b"}},
            {"op": "update", "target": "hero", "patch": {"shadow": {"x": 1}}}])" },
        { "a member added and another removed",
            R"([{"op": "update", "target": "hero", "patch": {"opacity": 1}, "unset": ["x", "y"]}])" },
    };
    auto const deck = open_fixture("deck.lumo");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BatchState state(deck, "seed");
        // The first answer gives the reader a starting point for the length it carries forward
        // through the edits.
        EXPECT_EQ(
            answer(state.reader.expanded_node(state.root, "intro")), answer(whole_read(deck, state.root, "intro")));
        ASSERT_THAT(run(state, c.operations), IsOk());
        EXPECT_EQ(
            answer(state.reader.expanded_node(state.root, "intro")), answer(whole_read(deck, state.root, "intro")));
        // A further plain edit, after which a single node is asked for instead of the slide, so
        // that a length gone wrong in the row's own edits has another chance to show.
        ASSERT_THAT(run(state, R"([{"op": "update", "target": "title", "patch": {"content": "Again"}}])"), IsOk());
        EXPECT_EQ(answer(state.reader.expanded_node(state.root, "hero")), answer(whole_read(deck, state.root, "hero")));
        // A reader that fell back to a whole read would give the same answers, so equality alone
        // would not reveal it; this count does. The yardstick reads in this test do not go through
        // the reader and are not counted.
        EXPECT_EQ(state.reader.counts().full_reads, 0u);
    }
}

// Here the cost is under test, not the answers. The test never calls the reader itself: the counts
// come from the content updates, which consult it while they run.
TEST(TreeReader, ReadsOnlyWhatChanged)
{
    auto const deck = open_fixture("deck.lumo");
    BatchState state(deck, "seed");
    // Each slide is read once; the second edit of the first slide is answered from its kept
    // expansion.
    for (auto const* target : { "title", "agenda-title", "closing-title", "title" }) {
        // Doubled braces are how fmt writes a single one, so the text for "title" ends in "patch":
        // {"content": "New title"}. The target fills both placeholders.
        auto const operations
            = fmt::format(R"([{{"op": "update", "target": "{}", "patch": {{"content": "New {}"}}}}])", target, target);
        ASSERT_THAT(run(state, operations), IsOk());
    }
    // Four updates make three partial reads and one kept answer: the title's slide, the agenda and
    // the closing slide are each read once, and the return to title needs no further read.
    EXPECT_EQ(state.reader.counts().full_reads, 0u);
    EXPECT_EQ(state.reader.counts().partial_reads, 3u);
    EXPECT_EQ(state.reader.counts().kept_answers, 1u);
    // An insert changes the set of ids: that tree is read whole once, and the edits after it are
    // answered without reading again.
    ASSERT_THAT(
        run(state, R"([{"op": "insert", "parent": "intro", "node": {"type": "text", "content": "a"}, "handle": "t"},
        {"op": "update", "target": "$t", "patch": {"content": "b"}},
        {"op": "update", "target": "$t", "patch": {"content": "c"}}])"),
        IsOk());
    // The counters keep running from the first part. The insert brings one whole read, partial
    // reads stay at three, and kept answers rise from one to two for the second update of the new
    // text.
    EXPECT_EQ(state.reader.counts().full_reads, 1u);
    EXPECT_EQ(state.reader.counts().partial_reads, 3u);
    EXPECT_EQ(state.reader.counts().kept_answers, 2u);
    // The four updates before drew no ids, so the inserted text is the first new one. Its content
    // must be the last value set, which shows that answers from kept data did not hold back the
    // edit.
    EXPECT_EQ(editing::find(state.root, new_id(1))->operator[]("content"), Value("c"));
}

}
