#include "foundation/json_reader.h"
#include "foundation/jsonc_tree.h"
#include "support/matchers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using json::SyntaxKind;
using json::SyntaxNode;
using json::SyntaxTree;
using json::TreeInput;
using json::Value;

std::filesystem::path fixtures_folder()
{
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "syntax";
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tree refers to its text: callers keep the text alive.
SyntaxTree parsed(std::string const& text)
{
    auto tree = SyntaxTree::parse(text);
    EXPECT_THAT(tree, IsOk());
    return tree.release_value();
}

// The node at a path of member names and element positions from the root.
SyntaxNode* node_at(SyntaxTree const& tree, std::vector<std::string> const& path)
{
    SyntaxNode* node = tree.root();
    for (std::string const& step : path) {
        if (!node)
            return nullptr;
        if (tree.kind(node) == SyntaxKind::Array)
            node = tree.elements(node)[std::stoul(step)];
        else
            node = tree.member(node, step);
    }
    return node;
}

TreeInput input_of(std::string_view json_text)
{
    return TreeInput::from_value(json::read_relaxed(json_text).value());
}

using Edit = std::function<void(SyntaxTree&)>;

struct EditCase {
    std::string name;
    std::string text;
    Edit edit;
    std::string expected;
};

// Runs each edit and compares the printed text; the result must also read back to the tree's
// own value.
void check_edits(std::vector<EditCase> const& cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SyntaxTree tree = parsed(c.text);
        c.edit(tree);
        std::string const printed = tree.print();
        EXPECT_EQ(printed, c.expected);
        auto reread = json::read_relaxed(printed);
        ASSERT_THAT(reread, IsOk());
        EXPECT_EQ(*reread, *tree.to_value(tree.root()));

        // A fork of the parsed tree takes the edit the same way and leaves that tree as parsed.
        SyntaxTree const base = parsed(c.text);
        SyntaxTree fork = SyntaxTree::fork(base);
        c.edit(fork);
        EXPECT_EQ(fork.print(), c.expected);
        EXPECT_EQ(base.print(), c.text);
    }
}

TEST(SyntaxTree, PrintsEveryFixtureBackByteForByte)
{
    size_t fixtures = 0;
    for (auto const& entry : std::filesystem::directory_iterator(fixtures_folder())) {
        if (entry.path().extension() != ".lumo")
            continue;
        ++fixtures;
        SCOPED_TRACE(entry.path().filename().string());
        std::string const text = read_file(entry.path());
        SyntaxTree tree = parsed(text);
        EXPECT_EQ(tree.print(), text);
        EXPECT_EQ(*tree.to_value(tree.root()), *json::read_relaxed(text));
    }
    EXPECT_GT(fixtures, 0u);
}

TEST(SyntaxTree, PrintsTrickyTextsBackAndReadsTheReadersValue)
{
    struct Case {
        std::string_view name;
        std::string text;
    };
    Case const cases[] = {
        { "scalar", "42" },
        { "byte-order mark", "\xEF\xBB\xBF {\"a\": 1}" },
        { "comments around the value", "/* a */ // b\n [1] // c\n/* d */" },
        { "comment without a final line break", "[1] // end" },
        { "CRLF", "{\r\n  \"a\": [\r\n    1,\r\n  ],\r\n}\r\n" },
        { "trailing commas and comments inside", "[1, /* x */ 2 , // y\n 3,]" },
        { "comma-first layout", "[\n  1\n  , 2\n  , 3\n]" },
        { "escapes and quotes", R"({"a\"b": 'it\'s', "\u00e9": "\ud83d\ude00", 'c': "line\
break"})" },
        { "relaxed numbers", "[+1, .5, 5., 0x1F, -0x10, 1e2, -0.0, 18446744073709551616]" },
        { "unquoted names", "{abc: 1, $d_2: 2, ünï: 3}" },
        { "duplicate keys", "{\"a\": 1, \"a\": 2}" },
        { "empty containers", "{ \"a\": { }, \"b\": [\n], \"c\": [/* nothing */] }" },
        { "nested", "{\"a\": [[[{\"b\": [{}]}]]]}" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SyntaxTree tree = parsed(c.text);
        EXPECT_EQ(tree.print(), c.text);
        ASSERT_NE(tree.root(), nullptr);
        EXPECT_EQ(*tree.to_value(tree.root()), *json::read_relaxed(c.text));
    }
}

TEST(SyntaxTree, TextWithoutValueHasNoRoot)
{
    for (std::string const text : { "", "  \n", "// only a comment", "/* a */ /* b */\n" }) {
        SCOPED_TRACE(text);
        SyntaxTree tree = parsed(text);
        EXPECT_EQ(tree.root(), nullptr);
        EXPECT_EQ(tree.print(), text);
    }
}

TEST(SyntaxTree, RefusesWhatTheRelaxedReaderRefusesWithItsMessage)
{
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view error;
    };
    Case const cases[] = {
        { "missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6" },
        { "two values", "[1] [2]", "unexpected text after the JSON value at line 1 column 5" },
        { "unterminated comment", "[1] /* open", "unterminated comment at line 1 column 5" },
        { "unknown word", "[nope]", "invalid value `nope` at line 1 column 2" },
        { "number out of range", "[1e400]", "number `1e400` is out of range at line 1 column 2" },
        { "hexadecimal out of range", "0x10000000000000000",
            "number `0x10000000000000000` is out of range at line 1 column 1" },
        { "double comma", "[1,,2]", "expected a value at line 1 column 4" },
        { "unclosed", "{\"a\": [1", "unexpected end of JSON input at line 1 column 9" },
        { "invalid UTF-8 in a string", "[\"\xC3\x28\"]", "invalid UTF-8 at line 1 column 3" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(SyntaxTree::parse(c.text), FailsWith(c.error));
        EXPECT_THAT(json::read_relaxed(c.text), FailsWith(c.error));
    }
}

TEST(SyntaxTree, NestsAsDeepAsTheReader)
{
    std::string const deepest = std::string(json::k_max_nesting, '[') + std::string(json::k_max_nesting, ']');
    EXPECT_THAT(SyntaxTree::parse(deepest), IsOk());
    std::string const deeper = "[" + deepest + "]";
    EXPECT_THAT(SyntaxTree::parse(deeper), FailsWith("JSON nesting exceeds 1024 levels at line 1 column 1025"));
}

TEST(SyntaxTree, FindsMembersByDecodedName)
{
    std::string const text = R"({"a": 1, 'b': 2, c: 3, "\u0064": 4, "a": 5})";
    SyntaxTree tree = parsed(text);
    SyntaxNode* root = tree.root();
    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    Case const cases[] = { { "a", "5" }, { "b", "2" }, { "c", "3" }, { "d", "4" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SyntaxNode* value = tree.member(root, c.name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(tree.print(value), c.expected);
        EXPECT_EQ(tree.member_name(value), std::string(c.name));
    }
    EXPECT_EQ(tree.member(root, "e"), nullptr);
    EXPECT_EQ(tree.member(tree.member(root, "a"), "a"), nullptr);
    EXPECT_EQ(tree.member_name(root), std::nullopt);
}

TEST(SyntaxTree, ChildrenLeaveOutTrivia)
{
    std::string const text = "[ /* a */ 1, // b\n {\"x\": true, \"y\": null}, \"s\" ]";
    SyntaxTree tree = parsed(text);
    auto const children = tree.children(tree.root());
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(tree.print(children[0]), "1");
    EXPECT_EQ(tree.print(children[1]), "{\"x\": true, \"y\": null}");
    EXPECT_EQ(tree.kind(children[2]), SyntaxKind::String);
    EXPECT_EQ(tree.string_value(children[2]), "s");
    EXPECT_EQ(tree.string_value(children[0]), std::nullopt);
    auto const members = tree.children(children[1]);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(tree.kind(members[0]), SyntaxKind::Bool);
    EXPECT_EQ(tree.kind(members[1]), SyntaxKind::Null);
    EXPECT_TRUE(tree.children(children[0]).empty());
}

TEST(SyntaxTree, ConvertsAnyNodeToTheValueOfItsText)
{
    std::string const text = read_file(fixtures_folder() / "comments.lumo");
    SyntaxTree tree = parsed(text);
    std::function<void(SyntaxNode const*)> visit = [&](SyntaxNode const* node) {
        std::string const own = tree.print(node);
        EXPECT_EQ(*tree.to_value(node), *json::read_relaxed(own)) << own;
        for (SyntaxNode const* child : tree.children(node))
            visit(child);
    };
    visit(tree.root());
}

TEST(SyntaxTree, ComparesNodesWithValuesAsTheirConversionWould)
{
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view value;
        bool equal;
    };
    Case const cases[] = {
        { "same object in another order", R"({b: [1, 'x'], "a": null})", R"({"a": null, "b": [1, "x"]})", true },
        { "escaped names and strings", R"({"\u0061": "\u00e9"})", R"({"a": "é"})", true },
        { "an integer is not a float", "[1]", "[1.0]", false },
        { "relaxed numbers", "[0x10, +1, .5]", "[16, 1, 0.5]", true },
        { "the last of a name given twice counts", R"({"a": 1, "a": 2})", R"({"a": 2})", true },
        { "a name given twice is one member", R"({"a": 1, "a": 2})", R"({"a": 2, "b": 3})", false },
        { "a member more", R"({"a": 1, "b": 2})", R"({"a": 1})", false },
        { "a member less", R"({"a": 1})", R"({"a": 1, "b": 2})", false },
        { "another name", R"({"a": 1, "c": 2})", R"({"a": 1, "b": 2})", false },
        { "an element more", "[1, 2]", "[1]", false },
        { "another kind", "{}", "[]", false },
        { "booleans", "[true, false]", "[true, true]", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SyntaxTree tree = parsed(c.text);
        Value const value = json::read_relaxed(c.value).value();
        EXPECT_EQ(tree.equals(tree.root(), value), c.equal);
        EXPECT_EQ(*tree.to_value(tree.root()) == value, c.equal);
    }
}

TEST(SyntaxTree, RemovesMembersWithTheirText)
{
    auto remove = [](std::vector<std::string> path, std::string name) {
        return [=](SyntaxTree& tree) { EXPECT_GT(tree.remove_member(node_at(tree, path), name), 0u); };
    };
    check_edits({
        { "first, with its comments", "{\n  // about a\n  \"a\": 1, // one\n  \"b\": 2\n}", remove({}, "a"),
            "{\n  \"b\": 2\n}" },
        { "middle", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}", remove({}, "b"), "{\n  \"a\": 1,\n  \"c\": 3\n}" },
        { "last: the new last member loses its comma", "{\n  \"a\": 1,\n  \"b\": 2 // two\n}", remove({}, "b"),
            "{\n  \"a\": 1\n}" },
        { "last with trailing commas: the comma stays", "{\n  \"a\": 1,\n  \"b\": 2,\n}", remove({}, "b"),
            "{\n  \"a\": 1,\n}" },
        { "blank lines before the next member stay", "{\n  \"a\": 1,\n\n  \"b\": 2\n}", remove({}, "a"),
            "{\n\n  \"b\": 2\n}" },
        { "one line, first", "{\"a\": 1, \"b\": 2, \"c\": 3}", remove({}, "a"), "{\"b\": 2, \"c\": 3}" },
        { "one line, middle", "{ \"a\": 1, \"b\": 2, \"c\": 3 }", remove({}, "b"), "{ \"a\": 1, \"c\": 3 }" },
        { "one line, last", "{\"a\": 1, \"b\": 2}", remove({}, "b"), "{\"a\": 1}" },
        { "the only member", "{\n  \"a\": 1\n}", remove({}, "a"), "{}" },
        { "the only member, a comment after the bracket stays", "{ // keep\n  \"a\": 1\n}", remove({}, "a"),
            "{ // keep\n}" },
        { "every member of the name", "{\"a\": 1, \"b\": 2, \"a\": 3}", remove({}, "a"), "{\"b\": 2}" },
        { "nested", "{\"x\": {\n    \"a\": [1],\n    \"b\": 2\n  }}", remove({ "x" }, "a"),
            "{\"x\": {\n    \"b\": 2\n  }}" },
        { "a line comment before the bracket keeps its line", "{\"a\": 1, // one\n \"b\": 2}", remove({}, "b"),
            "{\"a\": 1 // one\n}" },
    });
}

TEST(SyntaxTree, RemovesElementsWithTheirText)
{
    auto remove = [](size_t index) {
        return [=](SyntaxTree& tree) { tree.remove_element(tree.root(), tree.elements(tree.root())[index]); };
    };
    check_edits({
        { "first", "[1, 2, 3]", remove(0), "[2, 3]" },
        { "last", "[1, 2, 3]", remove(2), "[1, 2]" },
        { "with its comment", "[\n  1,\n  /* two */ 2,\n  3\n]", remove(1), "[\n  1,\n  3\n]" },
        { "a trailing line comment never swallows the bracket", "[1, // one\n 2]", remove(1), "[1 // one\n]" },
        { "a trailing line comment never swallows the next element", "[1, // one\n /* two */ 2, 3]", remove(1),
            "[1, // one\n 3]" },
        { "trailing comma kept", "[\n  1,\n  2,\n]", remove(1), "[\n  1,\n]" },
        { "the only element", "[ 1 ]", remove(0), "[]" },
    });
}

TEST(SyntaxTree, AppendsMembersInTheObjectsStyle)
{
    auto append = [](std::vector<std::string> path, std::string name, std::string value) {
        return [=](SyntaxTree& tree) { tree.append_member(node_at(tree, path), name, input_of(value)); };
    };
    check_edits({
        { "after the last member, at its indentation", "{\n    \"a\": 1\n}", append({}, "b", "2"),
            "{\n    \"a\": 1,\n    \"b\": 2\n}" },
        { "a one-line object is spread first", "{\"x\": {\"a\": 1, \"b\": [1, 2]}}", append({ "x" }, "c", "true"),
            "{\"x\": {\n  \"a\": 1,\n  \"b\": [1, 2],\n  \"c\": true\n}}" },
        { "spreading keeps comments", "{\n  \"x\": {\"a\": 1 /* one */}\n}", append({ "x" }, "b", "2"),
            "{\n  \"x\": {\n    \"a\": 1, /* one */\n    \"b\": 2\n  }\n}" },
        { "into an empty object", "{\n  \"x\": {}\n}", append({ "x" }, "a", "\"s\""),
            "{\n  \"x\": {\n    \"a\": \"s\"\n  }\n}" },
        { "the comma goes before a trailing comment", "{\n  \"a\": 1 // one\n}", append({}, "b", "2"),
            "{\n  \"a\": 1, // one\n  \"b\": 2\n}" },
        { "the bracket moves to its own line", "{\n  \"a\": 1}", append({}, "b", "2"),
            "{\n  \"a\": 1,\n  \"b\": 2\n}" },
        { "trailing commas as the object has them", "{\n  \"a\": 1,\n}", append({}, "b", "2"),
            "{\n  \"a\": 1,\n  \"b\": 2,\n}" },
        { "the colon as the previous member has it", "{\n  \"a\" :1\n}", append({}, "b", "2"),
            "{\n  \"a\" :1,\n  \"b\" :2\n}" },
        { "a new object is written over several lines", "{\n  \"a\": 1\n}",
            append({}, "b", R"({"c": [], "d": {"e": null}})"),
            "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": [],\n    \"d\": {\n      \"e\": null\n    }\n  }\n}" },
        { "names are written as JSON strings", "{\n  a: 1\n}", append({}, "b\"c", "2"),
            "{\n  a: 1,\n  \"b\\\"c\": 2\n}" },
    });
}

TEST(SyntaxTree, AppendsElementsInTheArraysStyle)
{
    auto append = [](std::vector<std::string> path, std::string value) {
        return [=](SyntaxTree& tree) { tree.append_element(node_at(tree, path), input_of(value)); };
    };
    check_edits({
        { "a scalar follows on the same line", "[1, 2]", append({}, "3"), "[1, 2, 3]" },
        { "into an empty array", "[]", append({}, "\"a\""), "[\"a\"]" },
        { "on a new line when the array has line breaks", "[\n  1,\n  2\n]", append({}, "3"), "[\n  1,\n  2,\n  3\n]" },
        { "an object goes on a new line; the bracket moves", "{\n  \"a\": [1, 2]\n}", append({ "a" }, R"({"b": 1})"),
            "{\n  \"a\": [1, 2,\n    {\n      \"b\": 1\n    }\n  ]\n}" },
        { "an empty object follows on the same line", "[1]", append({}, "{}"), "[1, {}]" },
        { "an array holding a container goes on a new line", "[[1]]", append({}, "[[2]]"),
            "[[1],\n  [\n    [2]\n  ]\n]" },
        { "the comma goes before a trailing comment", "[\n  1 // one\n]", append({}, "2"), "[\n  1, // one\n  2\n]" },
        { "trailing commas as the array has them", "[\n  1,\n]", append({}, "2"), "[\n  1,\n  2,\n]" },
        { "an object into an empty array", "{\n  \"a\": []\n}", append({ "a" }, R"({"b": 1})"),
            "{\n  \"a\": [\n    {\n      \"b\": 1\n    }\n  ]\n}" },
    });
}

TEST(SyntaxTree, WritesInTheDocumentsNewlineIndentationAndCommas)
{
    auto append = [](std::vector<std::string> path, std::string name, std::string value) {
        return [=](SyntaxTree& tree) { tree.append_member(node_at(tree, path), name, input_of(value)); };
    };
    check_edits({
        { "CRLF", "{\r\n  \"a\": {\"x\": 1}\r\n}\r\n", append({ "a" }, "y", R"({"z": 2})"),
            "{\r\n  \"a\": {\r\n    \"x\": 1,\r\n    \"y\": {\r\n      \"z\": 2\r\n    }\r\n  }\r\n}\r\n" },
        { "tabs", "{\n\t\"a\": {\n\t\t\"b\": {}\n\t}\n}", append({ "a", "b" }, "c", R"([{"d": 1}])"),
            "{\n\t\"a\": {\n\t\t\"b\": {\n\t\t\t\"c\": [\n\t\t\t\t{\n\t\t\t\t\t\"d\": "
            "1\n\t\t\t\t}\n\t\t\t]\n\t\t}\n\t}\n}" },
        { "four spaces", "{\n    \"a\": {\n        \"b\": 1\n    },\n    \"c\": {}\n}", append({ "c" }, "d", "1"),
            "{\n    \"a\": {\n        \"b\": 1\n    },\n    \"c\": {\n        \"d\": 1\n    }\n}" },
        { "trailing commas in new containers when the document uses them",
            "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": 2,\n  },\n  \"e\": {},\n}", append({ "e" }, "f", R"({"g": 1})"),
            "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": 2,\n  },\n  \"e\": {\n    \"f\": {\n      \"g\": 1,\n    },\n  "
            "},\n}" },
    });
}

TEST(SyntaxTree, ReordersElementsWithTheirComments)
{
    auto reorder = [](std::vector<uint64_t> keys) {
        return [=](SyntaxTree& tree) { tree.reorder_elements(tree.root(), keys); };
    };
    check_edits({
        { "one line", "[1, 2, 3]", reorder({ 2, 1, 0 }), "[3, 2, 1]" },
        { "comments move with their element", "[\n  // one\n  1,\n  /* two */ 2 // after two\n]", reorder({ 1, 0 }),
            "[\n  /* two */ 2, // after two\n  // one\n  1\n]" },
        { "a trailing line comment is kept off the next element", "[1, 2, // two\n 3]", reorder({ 1, 0, 2 }),
            "[2, // two\n 1,\n 3]" },
        { "the trailing comma stays at the end", "[\n  1,\n  2,\n]", reorder({ 1, 0 }), "[\n  2,\n  1,\n]" },
        { "equal keys keep their order", "[1, 2, 3, 4]", reorder({ 1, 0, 1, 0 }), "[2, 4, 1, 3]" },
        { "an ordered array is left alone", "[1,2 , 3]", reorder({ 0, 0, 5 }), "[1,2 , 3]" },
    });
}

TEST(SyntaxTree, ReplacesNodesInPlace)
{
    auto replace = [](std::vector<std::string> path, std::string value) {
        return [=](SyntaxTree& tree) { EXPECT_THAT(tree.replace(node_at(tree, path), input_of(value)), IsOk()); };
    };
    check_edits({
        { "a number keeps its comments", "{\"a\": /* n */ 1 // one\n}", replace({ "a" }, "2.5"),
            "{\"a\": /* n */ 2.5 // one\n}" },
        { "a string", "['x']", replace({ "0" }, "\"y\\n\""), "[\"y\\n\"]" },
        { "a scalar by an object, indented like its line", "{\n  \"a\": {\n    \"b\": null\n  }\n}",
            replace({ "a", "b" }, R"({"c": 1})"), "{\n  \"a\": {\n    \"b\": {\n      \"c\": 1\n    }\n  }\n}" },
        { "an object by a scalar", "{\"a\": {\"b\": 1}, \"c\": 2}", replace({ "a" }, "false"),
            "{\"a\": false, \"c\": 2}" },
        { "the root, with the comments around it", "// top\n[1]\n", replace({}, "{}"), "// top\n{}\n" },
    });

    std::string const text = "{\"a\": {\"b\": 1}}";
    SyntaxTree tree = parsed(text);
    SyntaxNode* a = node_at(tree, { "a" });
    SyntaxNode* b = node_at(tree, { "a", "b" });
    ASSERT_THAT(tree.replace(a, input_of("[1, 2]")), IsOk());
    EXPECT_TRUE(tree.is_attached(a));
    EXPECT_FALSE(tree.is_attached(b));
    EXPECT_THAT(tree.replace(b, input_of("3")), FailsWith("The node is no longer in the tree"));
    EXPECT_EQ(tree.print(), "{\"a\": [1, 2]}");
    // The replaced node can be edited further.
    tree.append_element(a, input_of("3"));
    EXPECT_EQ(tree.print(), "{\"a\": [1, 2, 3]}");
}

TEST(SyntaxTree, RemovedNodesAreDetached)
{
    std::string const text = "{\"a\": {\"b\": [1]}, \"c\": [2, 3]}";
    SyntaxTree tree = parsed(text);
    SyntaxNode* b = node_at(tree, { "a", "b" });
    SyntaxNode* three = node_at(tree, { "c", "1" });
    EXPECT_TRUE(tree.is_attached(b));
    tree.remove_member(tree.root(), "a");
    tree.remove_element(node_at(tree, { "c" }), three);
    EXPECT_FALSE(tree.is_attached(b));
    EXPECT_FALSE(tree.is_attached(three));
    EXPECT_TRUE(tree.is_attached(node_at(tree, { "c", "0" })));
    EXPECT_THAT(tree.replace(b, input_of("1")), FailsWith("The node is no longer in the tree"));
    EXPECT_EQ(tree.print(), "{\"c\": [2]}");
}

TEST(SyntaxTree, EditsDeepInsideLeaveEverythingElseAlone)
{
    std::string const text = read_file(fixtures_folder() / "comments.lumo");
    SyntaxTree tree = parsed(text);
    SyntaxNode* x = node_at(tree, { "children", "0", "children", "0", "x" });
    ASSERT_THAT(tree.replace(x, TreeInput::number("7")), IsOk());
    std::string expected = text;
    expected.replace(expected.find("1.50"), 4, "7");
    EXPECT_EQ(tree.print(), expected);
}

TEST(SyntaxTree, ForksOfOneTreeEditApartAndKeepTheirHandles)
{
    std::string const text = "{\n  \"a\": {\"b\": [1, 2]}, // a\n  \"c\": [3, {\"d\": 4}]\n}";
    SyntaxTree const base = parsed(text);
    SyntaxTree first = SyntaxTree::fork(base);
    SyntaxTree second = SyntaxTree::fork(base);

    SyntaxNode* b = node_at(first, { "a", "b" });
    SyntaxNode* a = node_at(first, { "a" });
    ASSERT_THAT(first.replace(a, input_of("true")), IsOk());
    EXPECT_FALSE(first.is_attached(b));
    EXPECT_THAT(first.replace(b, input_of("0")), FailsWith("The node is no longer in the tree"));
    // A container replaced before anything inside it was looked up.
    ASSERT_THAT(first.replace(node_at(first, { "c", "1" }), input_of("5")), IsOk());
    EXPECT_EQ(first.print(), "{\n  \"a\": true, // a\n  \"c\": [3, 5]\n}");

    SyntaxNode* d = node_at(second, { "c", "1", "d" });
    second.remove_member(second.root(), "a");
    ASSERT_THAT(second.replace(d, input_of("[]")), IsOk());
    EXPECT_TRUE(second.is_attached(d));
    EXPECT_EQ(node_at(second, { "c", "1", "d" }), d);
    EXPECT_EQ(second.print(), "{\n  \"c\": [3, {\"d\": []}]\n}");

    EXPECT_EQ(base.print(), text);
    EXPECT_EQ(SyntaxTree::fork(base).print(), text);
}

// A fork takes a member or a child from its base alone; the handle stays the one in the tree
// when the rest of the container is taken later, and replacing the container detaches only what
// was handed out.
TEST(SyntaxTree, AForkHandsOutEntriesOneByOne)
{
    std::string const text = "{\"x\": 1, \"y\": [1, {\"z\": 2}, 3], \"w\": {\"v\": 4}}";
    SyntaxTree const base = parsed(text);
    SyntaxTree fork = SyntaxTree::fork(base);

    SyntaxNode* x = fork.member(fork.root(), "x");
    SyntaxNode* y = fork.member(fork.root(), "y");
    ASSERT_EQ(fork.child_count(y), 3u);
    SyntaxNode* middle = fork.child(y, 1);
    EXPECT_EQ(fork.child(y, 1), middle);
    // Taking every entry now keeps the ones handed out.
    fork.remove_member(fork.root(), "w");
    EXPECT_EQ(fork.member(fork.root(), "x"), x);
    EXPECT_EQ(fork.elements(y)[1], middle);
    ASSERT_THAT(fork.replace(x, input_of("9")), IsOk());
    ASSERT_THAT(fork.replace(fork.member(middle, "z"), input_of("8")), IsOk());
    EXPECT_EQ(fork.print(), "{\"x\": 9, \"y\": [1, {\"z\": 8}, 3]}");

    SyntaxTree other = SyntaxTree::fork(base);
    SyntaxNode* w = other.member(other.root(), "w");
    SyntaxNode* v = other.member(w, "v");
    ASSERT_THAT(other.replace(w, input_of("[]")), IsOk());
    EXPECT_FALSE(other.is_attached(v));
    EXPECT_EQ(other.print(), "{\"x\": 1, \"y\": [1, {\"z\": 2}, 3], \"w\": []}");

    EXPECT_EQ(base.print(), text);
    EXPECT_EQ(SyntaxTree::fork(base).print(), text);
}

}

namespace {

// One edit of a seeded walk: where it goes (child positions from the root) and what it does.
struct WalkEdit {
    enum class Kind { Replace, RemoveEntry, AppendEntry, Reorder } kind { Kind::Replace };
    std::vector<size_t> path;
    size_t entry { 0 };
    std::string name;
    TreeInput input;
    std::vector<uint64_t> keys;
};

SyntaxNode* walk_to(SyntaxTree const& tree, std::vector<size_t> const& path)
{
    SyntaxNode* node = tree.root();
    for (size_t step : path)
        node = tree.child(node, step);
    return node;
}

void apply_edit(SyntaxTree& tree, WalkEdit const& edit)
{
    SyntaxNode* node = walk_to(tree, edit.path);
    bool const object = tree.kind(node) == SyntaxKind::Object;
    switch (edit.kind) {
    case WalkEdit::Kind::Replace:
        ASSERT_THAT(tree.replace(node, edit.input), IsOk());
        return;
    case WalkEdit::Kind::RemoveEntry:
        if (object)
            tree.remove_member(node, *tree.member_name(tree.child(node, edit.entry)));
        else
            tree.remove_element(node, tree.child(node, edit.entry));
        return;
    case WalkEdit::Kind::AppendEntry:
        if (object)
            tree.append_member(node, edit.name, edit.input);
        else
            tree.append_element(node, edit.input);
        return;
    case WalkEdit::Kind::Reorder:
        tree.reorder_elements(node, edit.keys);
        return;
    }
}

class EditWalk {
public:
    explicit EditWalk(uint32_t seed)
        : m_random(seed)
    {
    }

    // An edit of a node of `tree` picked at random, for a text of `size` bytes: removals win
    // over additions once the text grows large.
    WalkEdit next(SyntaxTree const& tree, size_t size)
    {
        WalkEdit edit;
        SyntaxNode* node = tree.root();
        while (tree.child_count(node) > 0 && pick(10) < 7) {
            edit.path.push_back(pick(tree.child_count(node)));
            node = tree.child(node, edit.path.back());
        }
        size_t const count = tree.child_count(node);
        SyntaxKind const kind = tree.kind(node);
        bool const container = kind == SyntaxKind::Object || kind == SyntaxKind::Array;
        size_t const choice = pick(size > 6000 ? 6 : 10);
        if (container && count > 0 && choice < 3) {
            edit.kind = WalkEdit::Kind::RemoveEntry;
            edit.entry = pick(count);
        } else if (kind == SyntaxKind::Array && count > 1 && choice < 5) {
            edit.kind = WalkEdit::Kind::Reorder;
            for (size_t i = 0; i < count; ++i)
                edit.keys.push_back(pick(4));
        } else if (container && choice < 8) {
            edit.kind = WalkEdit::Kind::AppendEntry;
            edit.name = names()[pick(names().size())];
            edit.input = input(2);
        } else {
            edit.kind = WalkEdit::Kind::Replace;
            edit.input = input(2);
        }
        return edit;
    }

private:
    static std::vector<std::string> const& names()
    {
        static std::vector<std::string> const names = { "id", "x", "children", "a b", "\xc3\xa9t\xc3\xa9", "q\"t" };
        return names;
    }

    size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }

    TreeInput input(int depth)
    {
        switch (pick(depth > 0 ? 7 : 5)) {
        case 0:
            return TreeInput::null();
        case 1:
            return TreeInput::from_bool(pick(2) == 0);
        case 2: {
            static char const* const numbers[] = { "0", "-3", "2.5", "1e3", "12345678901234567890" };
            return TreeInput::number(numbers[pick(std::size(numbers))]);
        }
        case 3:
        case 4: {
            static char const* const strings[] = { "", "plain", "a \"quote\"\n", "\xe2\x80\x94 dash", "tab\t" };
            return TreeInput::string(strings[pick(std::size(strings))]);
        }
        case 5: {
            std::vector<TreeInput> items;
            for (size_t i = pick(4); i > 0; --i)
                items.push_back(input(depth - 1));
            return TreeInput::array(std::move(items));
        }
        default: {
            std::vector<json::TreeMember> members;
            for (size_t i = pick(4); i > 0; --i)
                members.push_back({ names()[pick(names().size())], input(depth - 1) });
            return TreeInput::object(std::move(members));
        }
        }
    }

    std::mt19937 m_random;
};

// A carried tree and the text it was first parsed from.
struct Carried {
    std::shared_ptr<SyntaxTree const> tree;
    std::shared_ptr<std::string const> text;
};

Carried parsed_carried(std::string text)
{
    auto owned = std::make_shared<std::string const>(std::move(text));
    return { std::make_shared<SyntaxTree const>(parsed(*owned)), owned };
}

std::vector<std::pair<std::string, std::string>> walk_sources()
{
    std::vector<std::pair<std::string, std::string>> sources;
    for (auto const& entry : std::filesystem::directory_iterator(fixtures_folder())) {
        if (entry.path().extension() == ".lumo")
            sources.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    }
    std::sort(sources.begin(), sources.end());
    sources.emplace_back("blank lines and block comments",
        "/* head */\n{\n\n  \"a\": [1, /* one */ 2,\n\n    3,],\n  // b\n  \"b\": {\"c\": {}, \"d\": []},\n}\n// tail\n");
    sources.emplace_back("carriage returns alone", "{\r\t\"a\": [\r\t\t{\"b\": 1}\r\t],\r\t\"c\": 'x'\r}");
    sources.emplace_back("a bare array", "[1,2,[3,[4,[5]]],{'k':'v'}]");
    return sources;
}

}

// Every text printed from a carried tree, and every later edit of it, is what a fresh parse of
// the same text gives: a seeded walk of edits applied alike to both, comparing each text.
TEST(SyntaxTree, CarriedTreesEditAsAFreshParseOfTheirText)
{
    for (auto const& [name, source] : walk_sources()) {
        SCOPED_TRACE(name);
        EditWalk walk(static_cast<uint32_t>(std::hash<std::string> {}(name)));
        Carried carried = parsed_carried(source);
        std::string text = source;
        int carried_steps = 0;
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            SyntaxTree const fresh_base = parsed(text);
            SyntaxTree fresh = SyntaxTree::fork(fresh_base);
            SyntaxTree edited = SyntaxTree::fork(*carried.tree);
            if (!edited.root())
                break;
            WalkEdit const edit = walk.next(edited, text.size());
            apply_edit(edited, edit);
            apply_edit(fresh, edit);
            std::string const expected = fresh.print();
            auto next = SyntaxTree::carry(std::move(edited), carried.tree, carried.text);
            ASSERT_EQ(next.text, expected);
            if (next.tree) {
                EXPECT_EQ(next.tree->print(), expected);
                carried.tree = std::make_shared<SyntaxTree const>(std::move(*next.tree));
                ++carried_steps;
            } else {
                carried = parsed_carried(expected);
            }
            text = expected;
        }
        // Small texts are carried from edit to edit.
        EXPECT_GT(carried_steps, 300);
    }
}

// A carried tree is read by forks on several threads at once, each of which edits as a fresh
// parse's fork does.
TEST(SyntaxTree, ForksOfACarriedTreeEditApartOnSeveralThreads)
{
    std::string const source = read_file(fixtures_folder() / "comments.lumo");
    Carried carried = parsed_carried(source);
    EditWalk walk(7);
    std::string text = source;
    for (int step = 0; step < 20; ++step) {
        SyntaxTree edited = SyntaxTree::fork(*carried.tree);
        WalkEdit const edit = walk.next(edited, text.size());
        apply_edit(edited, edit);
        auto next = SyntaxTree::carry(std::move(edited), carried.tree, carried.text);
        ASSERT_TRUE(next.tree.has_value());
        carried.tree = std::make_shared<SyntaxTree const>(std::move(*next.tree));
        text = next.text;
    }
    SyntaxTree const fresh_base = parsed(text);
    std::vector<WalkEdit> edits;
    std::vector<std::string> expected;
    for (uint32_t seed = 0; seed < 4; ++seed) {
        EditWalk apart(100 + seed);
        SyntaxTree fresh = SyntaxTree::fork(fresh_base);
        edits.push_back(apart.next(fresh, text.size()));
        apply_edit(fresh, edits.back());
        expected.push_back(fresh.print());
    }
    std::vector<std::string> printed(edits.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < edits.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                SyntaxTree edited = SyntaxTree::fork(*carried.tree);
                apply_edit(edited, edits[i]);
                printed[i] = SyntaxTree::carry(std::move(edited), carried.tree, carried.text).text;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(carried.tree->print(), text);
}
