/*
 * Takes documents from text or from a value tree through checking, node lookup, editing and file
 * reading. Small builders assemble the texts, and the tests either expect an exact error message
 * or compare two ways of reaching the same document. A tree can be checked first and given its
 * text later through with_source, whose digest can then resume from the document that was edited.
 * Several tests stand on both sides of the limits for size, depth and node count. The last test
 * works on Node values built by hand, without a document.
 */
#include "document/component_imports.h"
#include "document/document.h"
#include "document/native.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsNull;
using ::testing::NotNull;

namespace stdfs = std::filesystem;

// Written out as a number instead of taken from document::MAX_DOCUMENT_BYTES, so a change to that
// constant makes the size tests fail rather than move along with it.
constexpr size_t k_32_mib = 33'554'432;

// A compatibility document: the simplest header the parse accepts.
std::string compat(std::string_view children)
{
    return R"({"version": "2.8", "children": )" + std::string(children) + "}";
}

// A native lumora document with a complete header.
std::string native(
    std::string_view children, std::string_view document_id = R"("6f1c2a8e-0b7d-4c39-9a51-2e8f3d4b7c60")")
{
    // The document id is pasted in as JSON text, so its quotes belong to the argument. An empty
    // argument leaves the member out, which is how the tests get a native header that is refused
    // for its missing document ID.
    std::string text = R"({"format": "lumora", "version": "1.0", "requires": ["scene"],
        "$schema": ")"
        + native::schema_url(native::Family::Lumora) + R"(",
        "rendering": {"profile": "lumora-1", "units": "px", "colorSpace": "srgb"},
        "resources": {"images": {}, "fonts": {}},)";
    if (!document_id.empty())
        text += R"("documentId": )" + std::string(document_id) + ",";
    return text + R"("children": )" + std::string(children) + "}";
}

// One fixed path and scope for these parses, so two documents made this way differ only by their
// text.
Result<Document> parse(std::string text)
{
    return Document::parse_scoped("deck.lumo", std::move(text), "/");
}

// `levels` frames, each the only child of the one before; the innermost holds `inner` as its
// "content". Ids are f0 (top level) to f{levels-1}.
std::string nested_frames(size_t levels, std::string_view inner = "")
{
    std::string text;
    for (size_t level = 0; level < levels; ++level)
        text += R"({"id": "f)" + std::to_string(level) + R"(", "type": "frame", "children": [)";
    // The leaf adds one node and one level to the frames: nested_frames(95) has 96 nodes, and its
    // leaf stands 95 levels below f0. The inner text is pasted in unescaped, so it must not hold
    // quotes or backslashes.
    text += R"({"id": "leaf", "type": "text", "content": ")" + std::string(inner) + R"("})";
    for (size_t level = 0; level < levels; ++level)
        text += "]}";
    return "[" + text + "]";
}

std::string flat_nodes(size_t count)
{
    // Ids run from n0 to n{count-1}. The text has no spaces, and the node limit test relies on
    // that when it searches for the start of the last node.
    std::string text = "[";
    for (size_t i = 0; i < count; ++i)
        text += (i ? ",{\"id\":\"n" : "{\"id\":\"n") + std::to_string(i) + "\",\"type\":\"rectangle\"}";
    return text + "]";
}

using test_files::TempFolder;

TEST(DocumentParse, RefusesWhatTheChecksRefuse)
{
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view error;
    };
    // Byte positions count from 0 and columns from 1. The text that compat puts before the
    // children is 31 bytes long, so in "[}" the brace is byte 32 and is reported as column 33,
    // while the bad byte in the comment case, six bytes into the children, is byte 37. Where a
    // case holds two faults, the expected message shows which check comes first.
    Case const cases[] = {
        { "not UTF-8", "{\"x\":\"\xff\"}", "Document is not UTF-8: invalid UTF-8 at byte 6" },
        { "not UTF-8 in a comment", compat("[] /* \xc3\x28 */"), "Document is not UTF-8: invalid UTF-8 at byte 37" },
        { "not UTF-8 and not JSON", "[\xe2\x82", "Document is not UTF-8: invalid UTF-8 at byte 1" },
        { "not JSON", compat("[}"), "Parse document JSON/JSONC: expected a value at line 1 column 33" },
        { "format compared exactly", R"({"format": "LUMORA", "version": "2.8", "children": []})",
            "Unsupported document format" },
        { "native header", native("[]", ""), "Missing persistent document ID" },
        { "no children", R"({"version": "2.8"})", "Document children must be an array" },
        { "children not an array", compat("{}"), "Document children must be an array" },
        { "node without id", compat(R"([{"type": "frame"}])"), "Node missing string id" },
        { "numeric id", compat(R"([{"id": 7, "type": "frame"}])"), "Node missing string id" },
        { "node not an object", compat("[42]"), "Node missing string id" },
        { "id with a slash", compat(R"([{"id": "a/b", "type": "frame"}])"), "Invalid node id a/b" },
        { "empty id", compat(R"([{"id": "", "type": "frame"}])"), "Invalid node id " },
        { "no type", compat(R"([{"id": "a"}])"), "Node a missing type" },
        { "type not a string", compat(R"([{"id": "a", "type": 3}])"), "Node a missing type" },
        { "duplicate top-level id", compat(R"([{"id": "a", "type": "frame"}, {"id": "a", "type": "text"}])"),
            "Duplicate node id a" },
        { "duplicate nested id", compat(R"([{"id": "a", "type": "frame", "children": [{"id": "b", "type": "text"}]},
                     {"id": "c", "type": "frame", "children": [{"id": "b", "type": "text"}]}])"),
            "Duplicate node id b" },
        { "null children", compat(R"([{"id": "a", "type": "frame", "children": null}])"),
            "Node children must be an array" },
        { "a duplicate before a later fault",
            compat(R"([{"id": "a", "type": "x"}, {"id": "a", "type": "x"}, {"type": "x"}])"), "Duplicate node id a" },
        { "a duplicate inside a node whose children are faulty",
            compat(
                R"([{"id": "a", "type": "x"}, {"id": "b", "type": "x", "children": [{"id": "a", "type": "x"}, 7]}])"),
            "Duplicate node id a" },
        { "a fault before a later duplicate",
            compat(R"([{"id": "a", "type": "x"}, {"id": "b"}, {"id": "a", "type": "x"}])"), "Node b missing type" },
        { "compatibility header checked before the walk",
            R"({"format": "LUMORA", "version": "2.8", "children": [{"id": "a", "type": "x"}, {"id": "a", "type": "x"}]})",
            "Unsupported document format" },
        { "native header checked after the walk", native(R"([{"id": "a", "type": "x"}, {"id": "a", "type": "x"}])", ""),
            "Duplicate node id a" },
    };
    // A large text's slides are walked side by side, each on a thread of its own: such a text
    // meets the same first fault as a small one.
    std::string const large_comment = "\n// " + std::string(1024 * 1024, 'x');
    // Each case runs through up to three routes that must agree: the text as it is, the value read
    // from it, and the text with a long comment behind it. A text the reader refuses gives no
    // value, so it stops after the first route.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(parse(c.text), FailsWith(c.error));
        // A tree in hand meets the same rules once it is a value.
        if (auto value = json::read_relaxed(c.text); value.is_ok()) {
            EXPECT_THAT(Document::parse_value_scoped("deck.lumo", value.release_value(), "/"), FailsWith(c.error));
            // The comment comes after the document and starts with a line break, so it changes
            // neither the value nor the place of the fault, only the length of the text.
            EXPECT_THAT(parse(c.text + large_comment), FailsWith(c.error));
        }
    }
}

TEST(DocumentParse, ATreeInHandIsTheDocumentOfItsCompactText)
{
    // The source text has a comment and spaces, which a value does not keep. Both documents below
    // therefore stand for the compact text, and their source and digest can be compared directly.
    auto const value
        = json::read_relaxed(compat(R"([{"id": "a", "type": "frame", "x": 1.5}] /* note */)")).release_value();
    auto const from_value = Document::parse_value_scoped("deck.lumo", value, "/");
    auto const from_text = Document::parse_scoped("deck.lumo", json::write_compact(value), "/");
    ASSERT_THAT(from_value, IsOk());
    ASSERT_THAT(from_text, IsOk());
    EXPECT_EQ(from_value->source(), from_text->source());
    EXPECT_EQ(from_value->sha256(), from_text->sha256());
    EXPECT_EQ(from_value->value(), from_text->value());
    EXPECT_THAT(from_value->raw_node("a"), NotNull());

    // The size limit is that of the compact text.
    auto const big = value.with("metadata", json::Value(std::string(document::MAX_DOCUMENT_BYTES, 'x')));
    EXPECT_THAT(Document::parse_value_scoped("deck.lumo", big, "/"), FailsWith("Document exceeds 32 MiB limit"));
}

TEST(DocumentParse, KnowsTheLengthOfItsValuesCompactTextForEveryCopy)
{
    // Spaces, a comment, a hexadecimal number and an exponent: the text is not the compact one.
    auto const parsed = Document::parse_scoped(
        "deck.lumo", compat(R"([ {"id": "a", "type": "frame", "x": 0x10, "y": 1e2} ] /* note */)"), "/");
    ASSERT_THAT(parsed, IsOk());
    // The copy is made before anyone has asked for the size, and it is asked first. The size must
    // be right whichever of the two documents is the first to need it.
    Document const copy = *parsed;
    EXPECT_EQ(copy.compact_size(), json::write_compact(parsed->value()).size());
    EXPECT_EQ(parsed->compact_size(), copy.compact_size());
}

TEST(DocumentParse, KeepsDerivedFactsForEveryCopyUntilTheLibrariesChange)
{
    auto parsed = Document::parse_scoped("deck.lumo", compat(R"([{"id": "a", "type": "frame"}])"), "/");
    ASSERT_THAT(parsed, IsOk());
    int made = 0;
    // Returns a new number on each call, so the number read back tells when a fact was made. The
    // original makes "count" as 1 and the copy finds that same 1, "other" is made as 2, and once
    // the copy has new libraries its "count" is made again as 3 while the original still holds 1.
    auto const make = [&] { return ++made; };
    Document copy = *parsed;
    EXPECT_EQ(*parsed->derived<int>("count", make), 1);
    EXPECT_EQ(*copy.derived<int>("count", make), 1);
    EXPECT_EQ(*copy.derived<int>("other", make), 2);
    // Facts of other libraries are made again, for the copy that took them only.
    copy.set_libraries(component_imports::Libraries {});
    EXPECT_EQ(*copy.derived<int>("count", make), 3);
    EXPECT_EQ(*parsed->derived<int>("count", make), 1);
}

TEST(DocumentParse, ATreeCheckedBeforeItsTextIsWrittenTakesTheTextThatReadsAsIt)
{
    std::string const text = compat(R"([{"id": "a", "type": "frame", "x": 1.5}] /* note */)");
    auto const value = json::read_relaxed(text).release_value();
    auto const checked = Document::check_value_scoped("deck.lumo", value, "/");
    ASSERT_THAT(checked, IsOk());
    // Nothing has written a text yet, so the source is empty, but the index is already in place.
    EXPECT_EQ(checked->source(), "");
    EXPECT_THAT(checked->raw_node("a"), NotNull());

    // The text given is the commented one, not the compact form of the value. The source and the
    // digest have to be those of this very text, which is why the result is compared with a plain
    // parse of it.
    auto const given = checked->with_source(text);
    auto const read = parse(text);
    ASSERT_THAT(given, IsOk());
    ASSERT_THAT(read, IsOk());
    Document const& reparsed = *read;
    EXPECT_EQ(given->source(), reparsed.source());
    EXPECT_EQ(given->sha256(), reparsed.sha256());
    EXPECT_EQ(json::write_compact(given->value()), json::write_compact(reparsed.value()));
    EXPECT_EQ(given->path(), reparsed.path());
    EXPECT_EQ(given->scope(), reparsed.scope());
    ASSERT_THAT(given->raw_node("a"), NotNull());
    EXPECT_EQ(*given->raw_node("a"), *reparsed.raw_node("a"));

    // The size limits are those of the compact text and of the text given.
    auto const big = value.with("metadata", json::Value(std::string(document::MAX_DOCUMENT_BYTES, 'x')));
    EXPECT_THAT(Document::check_value_scoped("deck.lumo", big, "/"), FailsWith("Document exceeds 32 MiB limit"));
    // Trailing spaces leave the value as it was, so the text still fits the checked tree and is
    // refused for its length alone, one byte past the limit.
    std::string padded = text;
    padded.resize(document::MAX_DOCUMENT_BYTES + 1, ' ');
    EXPECT_THAT(checked->with_source(padded), FailsWith("Document exceeds 32 MiB limit"));
}

// A compatibility document of `nodes` frames, each with some padding, its frame "n<i>" at x 1.
std::string padded_frames(size_t nodes)
{
    // The exact spacing matters: moved() finds a node by searching for this wording from its id up
    // to its x. The name is a run of 100 equal letters that change from frame to frame, so a frame
    // takes roughly 150 bytes.
    std::string children = "[";
    for (size_t i = 0; i < nodes; ++i)
        children += std::string(i == 0 ? "" : ",") + "{\"id\": \"n" + std::to_string(i)
            + "\", \"type\": \"frame\", \"x\": 1, \"name\": \"" + std::string(100, char('a' + i % 26)) + "\"}";
    return compat(children + "]");
}

// The text with frame n<i>'s x set to `x`.
std::string moved(std::string text, size_t node, std::string_view x)
{
    // The quote that closes the id is part of the search, so looking for n1 cannot stop at n10.
    auto const id = "\"n" + std::to_string(node) + "\", \"type\": \"frame\", \"x\": ";
    auto const at = text.find(id);
    VERIFY(at != std::string::npos);
    // The number ends at the next comma, which is there because name follows x. Putting 2.5 in
    // place of 1 makes the text two bytes longer, so everything behind the edit shifts.
    auto const start = at + id.size();
    text.replace(start, text.find(',', start) - start, x);
    return text;
}

TEST(DocumentParse, AnEditedTextsDigestResumedFromTheOneItWasEditedFromIsItsWholeDigest)
{
    struct Case {
        std::string_view name;
        // 65 frames make about 10 KiB, less than one kept stretch; 1600 about 250 KiB, and 8000
        // more than 1 MiB, whose digest the parse works out beside the read.
        size_t nodes;
        size_t edited;
    };
    // The node counts set the length of the text and the edited index sets how much of it comes
    // before the change, from nothing but the header to nearly the whole text.
    static constexpr Case cases[] = {
        { "a short text", 65, 30 },
        { "the first node of a long text", 1600, 0 },
        { "a middle node of a long text", 1600, 800 },
        { "the last node of a long text", 1600, 1599 },
        { "the first node of a text past 1 MiB", 8000, 0 },
        { "the last node of a text past 1 MiB", 8000, 7999 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const text = padded_frames(c.nodes);
        auto const base = parse(text);
        ASSERT_THAT(base, IsOk());
        EXPECT_EQ(base->sha256(), crypto::sha256_hex(text));
        // Two edits in turn, the second from the first's document, then one edited from a tree
        // that holds no text.
        auto const first = moved(text, c.edited, "2.5");
        // The second edit goes to the mirrored position: after node 0 of 1600 comes node 1599, and
        // after 1599 comes 0. Each pair of edits at the ends thus has one with little unchanged
        // text in front and one with a lot.
        auto const second = moved(first, c.nodes - 1 - c.edited, "-3");
        auto const tree = [&](std::string const& edited) {
            return Document::check_value_scoped("deck.lumo", json::read_relaxed(edited).release_value(), "/");
        };
        auto const first_tree = tree(first);
        ASSERT_THAT(first_tree, IsOk());
        // The second argument is the document whose digest may be carried on from. The expected
        // digest is worked out over the whole text by crypto::sha256_hex, independently of that
        // document.
        auto const once = first_tree->with_source(first, *base);
        ASSERT_THAT(once, IsOk());
        EXPECT_EQ(once->sha256(), crypto::sha256_hex(first));
        auto const second_tree = tree(second);
        ASSERT_THAT(second_tree, IsOk());
        auto const twice = second_tree->with_source(second, *once);
        ASSERT_THAT(twice, IsOk());
        EXPECT_EQ(twice->source(), second);
        EXPECT_EQ(twice->sha256(), crypto::sha256_hex(second));
        // first_tree was checked from a value and has no text, so there is no earlier digest to
        // carry on from. The result must still be the digest of the whole text.
        auto const untexted = second_tree->with_source(second, *first_tree);
        ASSERT_THAT(untexted, IsOk());
        EXPECT_EQ(untexted->sha256(), crypto::sha256_hex(second));
    }
}

TEST(DocumentParse, IndexesStoredNodesButNotInstanceContent)
{
    // The children of the refs card and other would fail the ordinary checks: inner occurs twice
    // and one child has no id. That the parse succeeds shows they are not walked as stored nodes.
    auto const document = parse(native(R"([
        {"id": "slide", "type": "frame", "children": [
            {"id": "card", "type": "ref", "ref": "button", "children": [{"id": "inner", "type": "text"}, {"type": "x"}]},
            {"id": "other", "type": "ref", "ref": "button", "children": [{"id": "inner", "type": "text"}]},
            {"id": "title", "type": "text"}
        ]},
        {"id": "button", "type": "frame", "reusable": true}
    ])"));
    ASSERT_THAT(document, IsOk());
    // The five are slide, card, other, title and button.
    EXPECT_EQ(document->index().size(), 5u);
    EXPECT_THAT(document->raw_node("card"), NotNull());
    EXPECT_THAT(document->raw_node("inner"), IsNull());
    // Lookup takes the id as stored, not a path through the parents, so title is found and
    // slide/title is not.
    EXPECT_THAT(document->raw_node("slide/title"), IsNull());
    EXPECT_EQ((*document->raw_node("title"))["type"], json::Value("text"));
    // The stored node keeps its children.
    EXPECT_EQ((*document->raw_node("slide"))["children"].size(), 3u);
    EXPECT_TRUE(document->libraries().nodes.empty());
    EXPECT_TRUE(document->libraries().fingerprint.empty());
}

TEST(DocumentParse, SizeLimitIsCheckedBeforeDecoding)
{
    // Spaces after the closing brace are valid JSON white space, so the text can be brought to
    // exactly the limit. They stay part of the source and count in the digest.
    auto exact = compat("[]");
    exact.resize(k_32_mib, ' ');
    auto const parsed = parse(exact);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed->source().size(), k_32_mib);
    EXPECT_EQ(parsed->sha256(), crypto::sha256_hex(exact));

    // One byte more, and that byte is not even UTF-8: the size is refused first.
    auto over = std::move(exact);
    over.push_back('\xff');
    EXPECT_THAT(parse(std::move(over)), FailsWith("Document exceeds 32 MiB limit"));
}

TEST(DocumentParse, ALargeTextIsHashedAndRefusedAsASmallOne)
{
    // Large texts are hashed beside the read: the digest is the same, and a text the reader
    // refuses fails as before, whatever the hashing was doing.
    auto text = compat("[]");
    text.resize(2 * 1024 * 1024, ' ');
    auto const parsed = parse(text);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed->sha256(), crypto::sha256_hex(text));

    // The stray letter is the very last byte, so the reader gets through 2 MiB of text before it
    // fails. The expected message is built from the reader's own error, which keeps the position
    // out of the test.
    text.push_back('x');
    auto const refused = json::read_relaxed(text);
    ASSERT_TRUE(refused.is_error());
    EXPECT_THAT(parse(text), FailsWith("Parse document JSON/JSONC: " + refused.error().full_text()));
}

TEST(DocumentParse, HierarchyDepthLimit)
{
    // A top-level node and 95 levels below it parse.
    auto const deepest = parse(compat(nested_frames(95)));
    ASSERT_THAT(deepest, IsOk());
    // The 95 frames and the leaf make 96 nodes. One more frame puts the leaf 96 levels below the
    // top, and that is refused.
    EXPECT_EQ(deepest->index().size(), 96u);
    EXPECT_THAT(parse(compat(nested_frames(96))), FailsWith("Document hierarchy is too deep"));
    // The depth test comes before the id test.
    auto without_id = compat(nested_frames(96));
    // The 14 characters are the leaf's whole id member with its comma and space. Without them the
    // leaf has two faults, being too deep and lacking an id, and the message tells which is found
    // first.
    without_id.replace(without_id.find(R"("id": "leaf", )"), 14, "");
    EXPECT_THAT(parse(without_id), FailsWith("Document hierarchy is too deep"));
}

TEST(DocumentParse, NodeLimit)
{
    auto const full = parse(compat(flat_nodes(50'000)));
    ASSERT_THAT(full, IsOk());
    EXPECT_EQ(full->index().size(), 50'000u);
    EXPECT_THAT(parse(compat(flat_nodes(50'001))), FailsWith("Document exceeds node limit"));

    // The walk stops at the node past the limit, so a duplicate of an earlier id counts up to
    // that node and not after it. These texts are large enough to be walked in several runs.
    auto with_last_id = [](size_t count, std::string_view id) {
        // Swaps the id of the last node. The search text is 7 characters long, so at + 7 is where
        // the id begins, and it runs up to the next quote: n50000 becomes n0.
        auto text = flat_nodes(count);
        auto const at = text.rfind("{\"id\":\"");
        // replace returns a reference to the local text, and the lambda's deduced return type
        // drops the reference, so the caller gets a string of its own.
        return text.replace(at + 7, text.find('"', at + 7) - (at + 7), id);
    };
    // With 50,001 nodes the duplicate is itself the first node past the limit, and its id is
    // reported before the count. With 50,002 nodes the walk has already stopped at n50000, one
    // before the duplicate.
    EXPECT_THAT(parse(compat(with_last_id(50'001, "n0"))), FailsWith("Duplicate node id n0"));
    EXPECT_THAT(parse(compat(with_last_id(50'002, "n0"))), FailsWith("Document exceeds node limit"));
}

TEST(DocumentParse, IndexSharesNodesWithTheTree)
{
    // 96 nested frames around one long string: an index that copied each node's subtree would
    // hold the string 96 times.
    auto const document = parse(compat(nested_frames(95, std::string(8 * 1024 * 1024, 'x'))));
    ASSERT_THAT(document, IsOk());
    // Goes down the tree one child at a time, in step with the ids f0 to f94. After 95 steps the
    // pointer stands on the leaf, which is compared after the loop.
    json::Value const* node = &document->value()["children"][size_t(0)];
    for (size_t level = 0; level < 95; ++level) {
        SCOPED_TRACE(level);
        auto const* stored = document->raw_node("f" + std::to_string(level));
        ASSERT_THAT(stored, NotNull());
        // Compared with same_as and not with ==, since a copied subtree would be equal too and the
        // sharing would go untested.
        EXPECT_TRUE(stored->same_as(*node));
        node = &(*node)["children"][size_t(0)];
    }
    EXPECT_TRUE(document->raw_node("leaf")->same_as(*node));
}

TEST(DocumentParse, CommentedTextParsesLikeItsStrictTwin)
{
    auto const read = [](char const* name) {
        auto bytes = document::read_source(stdfs::path(LUMORA_TEST_FIXTURES) / "document" / name);
        VERIFY(bytes.is_ok());
        return parse(bytes.release_value());
    };
    auto const commented = read("commented.lumo");
    auto const strict = read("strict.lumo");
    ASSERT_THAT(commented, IsOk());
    ASSERT_THAT(strict, IsOk());
    EXPECT_EQ(commented->value(), strict->value());
    EXPECT_EQ(commented->index().size(), 2u);
    // The digest covers the bytes of the text, not the value, so comments change it even though
    // both texts read as the same tree.
    EXPECT_NE(commented->sha256(), strict->sha256());
    EXPECT_EQ(commented->sha256(), crypto::sha256_hex(commented->source()));
    // A SHA-256 digest has 256 bits, which makes 64 hexadecimal digits.
    EXPECT_EQ(strict->sha256().size(), 64u);
}

TEST(DocumentParse, RawNodeFallsBackToLibraryComponents)
{
    auto document = parse(compat(
        R"([{"id": "a", "type": "ref", "ref": "brand:button", "children": [{"id": "inside", "type": "text"}]}])"));
    ASSERT_THAT(document, IsOk());
    component_imports::Libraries libraries;
    // The component keeps its plain id, button, and the library map holds it under the prefixed
    // key brand:button. Lookup goes by the key, so the plain id finds nothing.
    auto const button = json::Value::object({ { "id", "button" }, { "type", "frame" } });
    libraries.nodes.emplace("brand:button", button);
    document->set_libraries(std::move(libraries));
    ASSERT_THAT(document->raw_node("brand:button"), NotNull());
    EXPECT_EQ(*document->raw_node("brand:button"), button);
    EXPECT_THAT(document->raw_node("button"), IsNull());
    EXPECT_THAT(document->raw_node("inside"), IsNull());
    EXPECT_THAT(document->raw_node("a"), NotNull());

    // A re-read can take the libraries over as they are.
    auto reread = parse(document->source());
    ASSERT_THAT(reread, IsOk());
    // Libraries belong to the document object and not to its text, so parsing the source again
    // does not bring them back. They have to be handed over.
    EXPECT_THAT(reread->raw_node("brand:button"), IsNull());
    reread->set_libraries(document->shared_libraries());
    // Compares pointers, not values: both documents must point to the very same stored node, which
    // holds only if the libraries are shared and not copied.
    EXPECT_EQ(reread->raw_node("brand:button"), document->raw_node("brand:button"));
}

TEST(DocumentParse, ScopeIsMadeCanonicalWhenItCanBe)
{
    // The expected scopes are built from temp.path(), so these comparisons need that path to be
    // free of links itself.
    TempFolder temp;
    stdfs::create_directory(temp.path() / "real");
    stdfs::create_directory_symlink(temp.path() / "real", temp.path() / "link");

    auto const linked = Document::parse_scoped("x.lumo", compat("[]"), temp.path() / "link" / ".");
    ASSERT_THAT(linked, IsOk());
    EXPECT_EQ(linked->scope(), temp.path() / "real");
    EXPECT_EQ(linked->path(), "x.lumo");

    // A folder that does not exist cannot be made canonical. The scope is then kept as given, and
    // the parse still succeeds.
    auto const missing = Document::parse_scoped("x.lumo", compat("[]"), temp.path() / "gone");
    ASSERT_THAT(missing, IsOk());
    EXPECT_EQ(missing->scope(), temp.path() / "gone");

    // from_bytes takes the scope from the path's parent folder.
    auto const from_path = Document::from_bytes(temp.path() / "link" / "deck.lumo", compat("[]"));
    ASSERT_THAT(from_path, IsOk());
    EXPECT_EQ(from_path->scope(), temp.path() / "real");

    // reparse keeps the path and the scope.
    auto const again = from_path->reparse(compat(R"([{"id": "a", "type": "text"}])"));
    ASSERT_THAT(again, IsOk());
    // The path keeps the link as the caller wrote it, while the scope is the resolved folder, so
    // the two name the same place in different ways.
    EXPECT_EQ(again->path(), temp.path() / "link" / "deck.lumo");
    EXPECT_EQ(again->scope(), temp.path() / "real");
    EXPECT_EQ(again->index().size(), 1u);
}

TEST(DocumentParse, DeletedWorkingFolderNeverFailsAParse)
{
    // The working folder belongs to the whole process, so it is noted before the test changes it
    // and put back afterwards.
    auto const previous = stdfs::current_path();
    {
        TempFolder temp;
        stdfs::current_path(temp.path());
        // POSIX systems let a process remove the empty folder it is working in. From then on a
        // relative path cannot be turned into an absolute one, which is the state the three parses
        // below have to cope with.
        stdfs::remove(temp.path());

        auto const bare = Document::from_bytes("deck.lumo", compat("[]"));
        auto const scoped = Document::parse_scoped("deck.lumo", compat("[]"), ".");
        auto const importing = Document::from_bytes(
            "deck.lumo", R"({"version": "2.8", "imports": {"brand": "lib.lumo"}, "children": []})");
        // Goes back before any assertion runs. A failing ASSERT leaves the function at once, and
        // the tests after it would otherwise start in a folder that no longer exists.
        stdfs::current_path(previous);

        ASSERT_THAT(bare, IsOk());
        // A bare file name has no parent folder in its path, so the scope becomes "." and stays
        // that way because it cannot be resolved.
        EXPECT_EQ(bare->scope(), ".");
        ASSERT_THAT(scoped, IsOk());
        EXPECT_EQ(scoped->scope(), ".");
        ASSERT_THAT(importing, IsOk());
        // An import that cannot be read does not fail the parse. It is recorded as an error under
        // the import's name with a colon, and the document is returned without it.
        EXPECT_THAT(importing->libraries().errors,
            ElementsAre(std::pair<std::string const, std::string>(
                "brand:", "Missing component library lib.lumo: No such file or directory")));
    }
}

// The node at `path` (positions in "children", outermost first) of `node`, replaced by what
// `edit` makes of it; every other subtree stays shared.
json::Value edited_at(json::Value const& node, std::span<size_t const> path, json::Value (*edit)(json::Value const&))
{
    // An empty path ends the recursion and edits the node in hand, so the whole document can be
    // edited as well. The edit is a plain function pointer, which means that lambdas passed for it
    // must not capture anything.
    if (path.empty())
        return edit(node);
    // Only the nodes and children arrays along the path are made anew. With path {0, 1} these are
    // the root, its array, the first child, its array and that child's second child; the siblings
    // keep their identity, which same_as can see.
    auto const& children = node["children"];
    return node.with(
        "children", children.with_item(path.front(), edited_at(children[path.front()], path.subspan(1), edit)));
}

// check_edited gives what the full check of the edited value gives: the same document (index,
// counts and compact size) or the same error.
void expect_as_full_check(Document const& original, json::Value const& value, std::string_view error)
{
    // The full check is the yardstick. It gets the path and scope of the original, so any
    // difference comes from the way of checking and not from the input.
    auto const full = Document::check_value_scoped(original.path(), value, original.scope());
    auto const edited = Document::check_edited(original, value);
    if (!error.empty()) {
        EXPECT_THAT(full, FailsWith(std::string(error)));
        EXPECT_THAT(edited, FailsWith(std::string(error)));
        return;
    }
    // A failing ASSERT returns from this helper alone, so the loop that calls it goes on with the
    // next case.
    ASSERT_THAT(full, IsOk());
    ASSERT_THAT(edited, IsOk());
    EXPECT_TRUE(edited->value().same_as(value));
    EXPECT_EQ(edited->source(), "");
    EXPECT_EQ(edited->facts(), full->facts());
    EXPECT_EQ(edited->compact_size(), json::write_compact(value).size());
    ASSERT_EQ(edited->index().size(), full->index().size());
    // The two indexes have the same size by now. If each id of the full check is also found in the
    // edited document, no id of a removed or renamed node can be left over there.
    for (auto const& [id, node] : full->index()) {
        SCOPED_TRACE(id);
        auto const* same = edited->raw_node(id);
        ASSERT_THAT(same, NotNull());
        EXPECT_TRUE(same->same_as(node));
    }
}

TEST(DocumentEdits, AnEditedTreeIsCheckedAsAWholeOne)
{
    using json::Value;
    using Edit = Value (*)(Value const&);
    // Strips the outer brackets from the text of an array, so that its elements can be joined with
    // others in a new array.
    auto const children_of = [](std::string_view text) { return std::string(text.substr(1, text.size() - 2)); };
    std::string slides = native(R"([
        {"id": "s1", "type": "frame", "children": [
            {"id": "t1", "type": "text", "content": "One", "semantic": {"readingOrder": ["t2"]}},
            {"id": "t2", "type": "text", "content": "Two"},
            {"id": "c1", "type": "ref", "ref": "card"}]},
        {"id": "card", "type": "frame", "reusable": true, "children": [{"id": "k", "type": "text"}]},
        {"id": "s2", "type": "frame", "children": [{"id": "t3", "type": "text"}]}
    ])");
    // Replaces the 9 characters ["scene"]. The node t1 has a semantic member, and a native header
    // must name the features its nodes use, as the case with the undeclared table shows.
    slides.replace(slides.find(R"(["scene"])"), 9, R"(["scene", "semantics"])");
    // The text around the content takes 76 bytes, so the original documents are 124 bytes below
    // the limit. The growing case adds 300 characters and goes past it, even when counted in
    // compact form.
    std::string const big_text = std::string(k_32_mib - 200, 'x');
    struct Case {
        std::string name;
        std::string original;
        std::vector<size_t> path;
        Edit edit;
        std::string error;
    };
    // A path gives positions in children from the root down: in slides, {0, 1} is t2, {2} is s2
    // and {2, 0} is t3. An empty path hands the edit the whole document, and an empty error means
    // that both checks must accept the result.
    Case const cases[] = {
        { "an update deep in a slide", slides, { 0, 1 },
            [](Value const& node) { return node.with("content", Value("Edited")); }, "" },
        { "a deleted slide", slides, {},
            [](Value const& root) { return root.with("children", root["children"].erased(2)); }, "" },
        { "a slide moved to the end", slides, {},
            [](Value const& root) {
                // erased gives a new array and leaves roots as it was, so roots[0] is still the
                // first slide when it is appended.
                auto const& roots = root["children"];
                return root.with("children", roots.erased(0).appended(roots[size_t(0)]));
            },
            "" },
        { "a new node whose id an untouched node holds", slides, { 2 },
            [](Value const& node) {
                // The id k is held by a node inside card, which this edit does not touch. Looking
                // at the changed slide alone would not find the clash.
                return node.with("children",
                    node["children"].appended(Value::object({ { "id", Value("k") }, { "type", Value("text") } })));
            },
            "Duplicate node id k" },
        { "a replaced node taking an untouched node's id", slides, { 0, 1 },
            [](Value const& node) { return node.with("id", Value("t3")); }, "Duplicate node id t3" },
        { "a deleted node an untouched reading order names", slides, { 0 },
            [](Value const& node) { return node.with("children", node["children"].erased(1)); },
            "Reading order needs distinct existing node IDs" },
        { "a new reading order naming a deleted node", slides, {},
            [](Value const& root) {
                auto const& roots = root["children"];
                auto const first = roots[size_t(2)].with(
                    "semantic", Value::object({ { "readingOrder", Value::array({ Value("k") }) } }));
                // Slot 2 is filled before slot 1 is erased, because after the erase s2 would stand
                // at 1. Dropping card takes k with it, the node that the new reading order names.
                return root.with("children", roots.with_item(2, first).erased(1));
            },
            "Reading order needs distinct existing node IDs" },
        { "an annotation the header does not declare", slides, { 2, 0 },
            [](Value const& node) { return node.with("table", Value::object({})); },
            "Document must require feature: tables" },
        { "a text growing past 32 MiB", compat(R"([{"id": "a", "type": "text", "content": ")" + big_text + R"("}])"),
            { 0 },
            [](Value const& node) {
                return node.with("content", Value(std::string(node["content"].as_string()) + std::string(300, 'y')));
            },
            "Document exceeds 32 MiB limit" },
        { "a text shrinking below 32 MiB", compat(R"([{"id": "a", "type": "text", "content": ")" + big_text + R"("}])"),
            { 0 }, [](Value const& node) { return node.with("content", Value("short")); }, "" },
        { "a child below the deepest level", compat(nested_frames(95)), { 0 },
            [](Value const& node) {
                // From f0, 95 steps lead through f1 to f94 and on to the leaf, which already
                // stands at the deepest level allowed. Its new child is one level too deep.
                return edited_at(node, std::vector<size_t>(95, 0), [](Value const& leaf) {
                    return leaf.with("children",
                        Value::array({ Value::object({ { "id", Value("x") }, { "type", Value("text") } }) }));
                });
            },
            "Document hierarchy is too deep" },
        { "an untouched subtree moved one level down",
            compat("[" + children_of(nested_frames(95)) + R"(, {"id": "top", "type": "frame"}])"), {},
            [](Value const& root) {
                // The nested frames are element 0 and top is element 1. Putting the first under
                // the second moves an unchanged subtree from 95 levels below the top to 96, so
                // having passed at its old depth is not enough.
                auto const& roots = root["children"];
                auto const top = roots[size_t(1)].with("children", Value::array({ roots[size_t(0)] }));
                return root.with("children", Value::array({ top }));
            },
            "Document hierarchy is too deep" },
        { "a node past the node limit", compat(flat_nodes(50'000)), {},
            [](Value const& root) {
                // The original holds exactly 50,000 nodes and is accepted, so the one appended
                // node is what crosses the limit.
                return root.with("children",
                    root["children"].appended(Value::object({ { "id", Value("extra") }, { "type", Value("text") } })));
            },
            "Document exceeds node limit" },
        { "a node replaced at the node limit", compat(flat_nodes(50'000)), { 49'999 },
            [](Value const& node) { return node.with("id", Value("other")); }, "" },
        { "children that are not an array", slides, { 2 },
            [](Value const& node) { return node.with("children", Value::object({})); },
            "Node children must be an array" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const original = parse(c.original);
        ASSERT_THAT(original, IsOk());
        // The edit starts from the value held by the original document, so the untouched subtrees
        // are the very ones its index points to.
        expect_as_full_check(*original, edited_at(original->value(), c.path, c.edit), c.error);
    }
}

TEST(DocumentPaths, RecognisesDocumentExtensions)
{
    struct Case {
        std::string_view path;
        bool expected;
    };
    // The extension is compared without regard to case and taken from the last part of the path
    // only. A name that is just a dot and letters, such as .lumo, has no extension, and a byte
    // that is not UTF-8 simply does not match.
    static constexpr Case cases[] = {
        { "deck.lumo", true },
        { "/work/Deck.LUMO", true },
        { "a/b/notes.Pen", true },
        { "brand.varn", true },
        { "deck.lumo.bak", false },
        { ".lumo", false },
        { "dir/.lumo", false },
        { "deck", false },
        { "deck.", false },
        { "deck.lumox", false },
        { "deck.lum", false },
        { "folder.lumo/deck", false },
        { "deck.\xff", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(document::is_document_path(c.path), c.expected);
    }
}

TEST(DocumentFiles, ReadSourceRefusesOversizedFilesWithoutReadingThem)
{
    TempFolder temp;
    auto const exact = temp.path() / "exact.lumo";
    auto const over = temp.path() / "over.lumo";
    temp.write("exact.lumo", "");
    temp.write("over.lumo", "");
    // Resizing sets the length of the empty files without writing their contents, and the added
    // bytes read as zeros. That is enough, because read_source returns the bytes and does not
    // parse them.
    stdfs::resize_file(exact, k_32_mib);
    stdfs::resize_file(over, k_32_mib + 1);

    auto const bytes = document::read_source(exact);
    ASSERT_THAT(bytes, IsOk());
    EXPECT_EQ(bytes->size(), k_32_mib);

    // Counting starts after the file of exactly the allowed size has been read. A count of 0 then
    // shows that the larger file was refused by its size, before any of its bytes were read.
    fs::testing::CountCalls reads(fs::Op::Read);
    EXPECT_THAT(document::read_source(over), FailsWith("Document exceeds 32 MiB limit"));
    EXPECT_EQ(reads.count(), 0u);

    EXPECT_THAT(document::read_source(temp.path() / "missing.lumo"), FailsWith("No such file or directory"));
    auto const small = temp.write("small.lumo", compat("[]"));
    // Set up after the small file has been written. The file exists and is short enough, so the
    // error must come from the read itself.
    fs::testing::FailAt failing(1, EIO, fs::Op::Read);
    EXPECT_THAT(document::read_source(small), FailsWith("Input/output error"));
}

TEST(Nodes, NumberFindAndJsonForm)
{
    // The fields are the path, the data and the children. The path card/label is used twice, with
    // a different order number each time, so that a lookup can tell which of the two it found.
    Node root { "slide",
        json::Value::object({ { "width", 1920 }, { "x", -4 }, { "opacity", 0.5 }, { "name", "Intro" } }), {} };
    Node first { "card", json::Value::object({ { "order", 1 } }), {} };
    first.children.push_back(Node { "card/label", json::Value::object({ { "order", 2 } }), {} });
    root.children.push_back(std::move(first));
    root.children.push_back(Node { "card/label", json::Value::object({ { "order", 3 } }), {} });

    EXPECT_EQ(root.number("width", 0), 1920.0f);
    EXPECT_EQ(root.number("x", 0), -4.0f);
    EXPECT_EQ(root.number("opacity", 0), 0.5f);
    // The fallback is used in two cases: name is present but is not a number, and height is
    // missing. The different fallbacks, 7 and 9, show that each call returns its own.
    EXPECT_EQ(root.number("name", 7), 7.0f);
    EXPECT_EQ(root.number("height", 9), 9.0f);

    // Pre-order: the card's own child comes before the later sibling with the same path.
    auto* found = root.find_mut("card/label");
    ASSERT_THAT(found, NotNull());
    EXPECT_EQ(found->data["order"], json::Value(2));
    // The search includes the node it starts from, and it returns a pointer into the tree and not
    // to a copy.
    EXPECT_EQ(root.find_mut("slide"), &root);
    EXPECT_THAT(root.find_mut("card/missing"), IsNull());

    // Nodes without children still write an empty children array, and both nodes with the same
    // path are kept as separate entries.
    auto const expected = json::read_strict(R"({"children": [
        {"children": [{"children": [], "data": {"order": 2}, "path": "card/label"}], "data": {"order": 1}, "path": "card"},
        {"children": [], "data": {"order": 3}, "path": "card/label"}],
      "data": {"name": "Intro", "opacity": 0.5, "width": 1920, "x": -4}, "path": "slide"})");
    ASSERT_THAT(expected, IsOk());
    EXPECT_EQ(root.to_json(), *expected);
}

}
