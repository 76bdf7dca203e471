/*
 * Tests for handing out node ids in an editing batch, for resolving "$name" handles, and for the
 * integrity check on an edited tree. The id tests push JSON nodes through one Ids object, whose
 * counter, in-use set and creation records carry over between calls, so the order of calls within
 * a test decides which id comes out. The handle tests register names in a map and resolve targets
 * against it, and the same map serves refs met while ids are assigned. The integrity tests
 * validate a whole tree against an already opened Document, which can supply libraries it has
 * loaded. Failures are compared by exact message, so rewording an error in the editing code breaks
 * these tables.
 */
#include "document/document.h"
#include "editing/ids.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using json::Value;
using test_json::parse;
using testing::AnyOf;

// The ids a batch seeded "doc:7:key" hands out: "ts_" and the first 16 hex digits of
// SHA-256("doc:7:key:1"), ":2", ":3".
constexpr char const* k_seed = "doc:7:key";
// These are literals rather than values computed here, so a change to the prefix, the digest
// length or the way seed and counter are joined makes the tests fail.
constexpr char const* k_first = "ts_8239950cb90992c5";
constexpr char const* k_second = "ts_6681bbeb97f02463";
constexpr char const* k_third = "ts_ef48c2f9bcbc1744";

// A frame with `levels` nested frames below it.
Value nested_frames(unsigned levels)
{
    // Builds from the inside out: each pass wraps the node so far as the sole child of a new
    // frame. The result holds levels + 1 frames, so nested_frames(95) is 96 deep.
    Value node = parse(R"({"type": "frame"})");
    for (unsigned i = 0; i < levels; ++i)
        node = parse(R"({"type": "frame"})").with("children", Value::array({ node }));
    return node;
}

// The framework builds a new fixture for each test, so the counter starts over, with no ids in use
// and no handles or renames. Within one test the three members are shared by successive calls.
class IdsTest : public testing::Test {
protected:
    // Works on the node in place and adds to m_renames. By default a node that brings its own id
    // is refused, as for an insert; a paste passes Allow.
    Result<void> assign(Value& node, editing::SourceIds source_ids = editing::SourceIds::Refuse)
    {
        return m_ids.assign(node, source_ids, m_handles, m_renames);
    }
    // Returns the node as assign left it. TRY passes an error on to the caller, so a test can
    // match either outcome on the one result.
    Result<Value> assigned(std::string_view text, editing::SourceIds source_ids = editing::SourceIds::Refuse)
    {
        auto node = parse(text);
        TRY(assign(node, source_ids));
        return node;
    }

    editing::Ids m_ids { k_seed, {} };
    editing::Handles m_handles;
    editing::Renames m_renames;
};

// Two separate calls draw on the same counter: the first uses 1, the second 2.
TEST_F(IdsTest, IdsFollowTheSeedAndTheCounter)
{
    auto first = assigned(R"({"type": "rectangle"})");
    auto second = assigned(R"({"type": "rectangle"})");
    ASSERT_THAT(first, IsOk());
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ((*first)["id"], Value(k_first));
    EXPECT_EQ((*second)["id"], Value(k_second));
}

TEST_F(IdsTest, SameSeedGivesSameIdsAndAnotherSeedOthers)
{
    editing::Ids again(k_seed, {});
    editing::Ids other("doc:7:other", {});
    auto node = parse(R"({"type": "text"})");
    // Copied before the first assign writes an id into node; a copy taken afterwards would carry
    // that id and be refused under SourceIds::Refuse.
    auto other_node = node;
    ASSERT_THAT(again.assign(node, editing::SourceIds::Refuse, m_handles, m_renames), IsOk());
    ASSERT_THAT(other.assign(other_node, editing::SourceIds::Refuse, m_handles, m_renames), IsOk());
    EXPECT_EQ(node["id"], Value(k_first));
    EXPECT_NE(other_node["id"], Value(k_first));
}

TEST_F(IdsTest, AnIdInUseIsSkippedAndTheCounterMovesOn)
{
    // Counter 1 yields k_first, which is taken, so the first node gets the id of counter 2. The
    // second node then continues at 3 instead of trying 1 again.
    m_ids = editing::Ids(k_seed, { k_first });
    auto first = assigned(R"({"type": "ellipse"})");
    auto second = assigned(R"({"type": "ellipse"})");
    ASSERT_THAT(first, IsOk());
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ((*first)["id"], Value(k_second));
    EXPECT_EQ((*second)["id"], Value(k_third));
}

TEST_F(IdsTest, IdsInUseComeFromTheTreeOutsideInstances)
{
    struct Case {
        std::string name;
        std::string tree;
        std::string expected;
    };
    // Each tree plants k_first somewhere. Expecting k_second means the planted id counted as in
    // use; expecting k_first means it was ignored, as happens below a ref node, even when that ref
    // is the root. The number case plants no string id at all, so k_first stays free. Doubled
    // braces are how fmt::format writes a literal brace.
    Case const cases[] = {
        { "nested node",
            fmt::format(
                R"({{"children": [{{"id": "a", "type": "frame", "children": [{{"id": "{}", "type": "text"}}]}}]}})",
                k_first),
            k_second },
        { "the root itself", fmt::format(R"({{"id": "{}", "children": []}})", k_first), k_second },
        { "inside an instance",
            fmt::format(
                R"({{"children": [{{"id": "i", "type": "ref", "ref": "c", "children": [{{"id": "{}", "type": "text"}}]}}]}})",
                k_first),
            k_first },
        { "a number is not an id", R"({"children": [{"id": 1, "type": "text"}]})", k_first },
        { "below a root that is an instance",
            fmt::format(R"({{"type": "ref", "children": [{{"id": "{}", "type": "text"}}]}})", k_first), k_first },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing m_ids restarts the counter at 1 for each case. The same is done again for the
        // document below, since the first half has already used up an id.
        m_ids = editing::Ids::for_tree(k_seed, parse(c.tree));
        auto node = assigned(R"({"type": "line"})");
        ASSERT_THAT(node, IsOk());
        EXPECT_EQ((*node)["id"], Value(c.expected));

        // A document of the tree answers the same from its index.
        auto const document
            = Document::parse_value_scoped("deck.pen", parse(c.tree).with("version", Value("2.8")), "/");
        // A tree that the document reader refuses has no index to ask, so such a case is covered
        // by for_tree alone.
        if (document.is_error())
            continue;
        m_ids = editing::Ids::for_document(k_seed, *document);
        node = assigned(R"({"type": "line"})");
        ASSERT_THAT(node, IsOk());
        EXPECT_EQ((*node)["id"], Value(c.expected));
    }
}

TEST_F(IdsTest, RefusesBadNewNodes)
{
    struct Case {
        std::string name;
        Value node;
        editing::SourceIds source_ids;
        std::string error;
    };
    auto const refuse = editing::SourceIds::Refuse;
    auto const allow = editing::SourceIds::Allow;
    // Most rows allow source ids, so the id rule cannot be what fails them. The two Refuse rows
    // show that the presence of the key counts, whatever its value: a null id is refused just like
    // "mine". In the bad child row the first child is fine and the error comes up from the second.
    // nested_frames(96) is 97 deep, one more than the limit.
    Case const cases[] = {
        { "not an object", parse(R"(["frame"])"), allow, "New node must be an object" },
        { "no type", parse(R"({"name": "x"})"), allow, "New node needs a type" },
        { "type not a string", parse(R"({"type": 3})"), allow, "New node needs a type" },
        { "unknown type", parse(R"({"type": "image"})"), allow, "Unknown node type image" },
        { "type in the wrong case", parse(R"({"type": "Frame"})"), allow, "Unknown node type Frame" },
        { "id on insert", parse(R"({"type": "frame", "id": "mine"})"), refuse,
            "New node IDs are assigned by the service; omit id" },
        { "null id on insert", parse(R"({"type": "frame", "id": null})"), refuse,
            "New node IDs are assigned by the service; omit id" },
        { "ref not a string", parse(R"({"type": "ref", "ref": 7})"), allow, "ref must be a string" },
        { "ref to an unknown handle", parse(R"({"type": "ref", "ref": "$nope"})"), allow,
            "Unknown batch handle $nope" },
        { "children on a text", parse(R"({"type": "text", "children": []})"), allow,
            "Only containers and component instances can contain children" },
        { "children not an array", parse(R"({"type": "frame", "children": {}})"), allow, "children must be an array" },
        { "a bad child", parse(R"({"type": "group", "children": [{"type": "text"}, {"type": 1}]})"), allow,
            "New node needs a type" },
        { "too deep", nested_frames(96), allow, "Inserted subtree is too deep" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and assign changes its argument, so each case works on a copy.
        auto node = c.node;
        EXPECT_THAT(assign(node, c.source_ids), FailsWith(c.error));
    }
}

// The deepest tree allowed: a root with 95 frames below it, one creation record for each of the
// 96.
TEST_F(IdsTest, AcceptsASubtree96LevelsDeep)
{
    auto node = nested_frames(95);
    ASSERT_THAT(assign(node), IsOk());
    EXPECT_EQ(m_ids.created().size(), 96u);
}

// After 1999 single nodes the frame of the pair becomes number 2000 and its child would be 2001.
// The call fails, yet the frame's record stays, so created() holds 2000 and the limit remains
// reached for the next call.
TEST_F(IdsTest, ABatchCreatesAtMost2000Nodes)
{
    for (int i = 0; i < 1999; ++i)
        ASSERT_THAT(assigned(R"({"type": "text"})"), IsOk());
    auto pair = parse(R"({"type": "frame", "children": [{"type": "text"}]})");
    EXPECT_THAT(assign(pair), FailsWith("A batch can create at most 2000 nodes"));
    EXPECT_EQ(m_ids.created().size(), 2000u);
    EXPECT_THAT(assigned(R"({"type": "text"})"), FailsWith("A batch can create at most 2000 nodes"));
}

TEST_F(IdsTest, NamesAndRecordsOfCreatedNodes)
{
    auto tree = assigned(R"({"type": "frame", "name": "Card", "children": [
        {"type": "rectangle"},
        {"type": "ref", "ref": "comp"},
        {"type": "text", "name": 5}
    ]})");
    ASSERT_THAT(tree, IsOk());
    // A node without a name takes its type as name, except an instance, which stays unnamed. A
    // name that is present is kept even when it is not a string.
    auto const children = (*tree)["children"].as_array();
    EXPECT_EQ(children[0]["name"], Value("rectangle"));
    EXPECT_FALSE(children[1].contains("name"));
    EXPECT_EQ(children[1]["ref"], Value("comp"));
    EXPECT_EQ(children[2]["name"], Value(5));

    // Records come parent first, then children in order, matching the order in which ids are
    // drawn. A ref without a name is recorded with a null name. The fourth id has no constant, so
    // it is read back from the tree.
    std::vector<Value> const expected = {
        parse(fmt::format(R"({{"id": "{}", "name": "Card", "type": "frame"}})", k_first)),
        parse(fmt::format(R"({{"id": "{}", "name": "rectangle", "type": "rectangle"}})", k_second)),
        parse(fmt::format(R"({{"id": "{}", "name": null, "type": "ref"}})", k_third)),
        parse(fmt::format(R"({{"id": "{}", "name": 5, "type": "text"}})", children[2]["id"].as_string())),
    };
    EXPECT_EQ(m_ids.created(), expected);

    // The index is a position in creation order, so 0 is the frame. Only the stored record is
    // checked here, not the tree.
    m_ids.set_created_id(0, "kept");
    EXPECT_EQ(m_ids.created()[0]["id"], Value("kept"));
}

// Old string ids are replaced and recorded as old to new. The numeric id 4 is replaced too but
// leaves no rename, since the map below holds just two entries. An old id does not become
// reserved, while a newly drawn one does.
TEST_F(IdsTest, PastedNodesGetNewIdsAndTheirOldIdsAreMapped)
{
    auto tree = assigned(
        R"({"id": "old", "type": "frame", "children": [{"id": "old-child", "type": "text"}, {"id": 4, "type": "text"}]})",
        editing::SourceIds::Allow);
    ASSERT_THAT(tree, IsOk());
    EXPECT_EQ((*tree)["id"], Value(k_first));
    auto const children = (*tree)["children"].as_array();
    EXPECT_EQ(children[0]["id"], Value(k_second));
    EXPECT_EQ(children[1]["id"], Value(k_third));
    EXPECT_EQ(m_renames, (editing::Renames { { "old", k_first }, { "old-child", k_second } }));
    EXPECT_FALSE(m_ids.in_use("old"));
    EXPECT_TRUE(m_ids.in_use(k_third));
}

TEST_F(IdsTest, ARefMayNameAComponentByItsHandle)
{
    // Handles are stored without the dollar sign. The ref nested in the instance's children is
    // resolved as well, and its path after the slash is kept: "$card/title" becomes
    // "comp-1/title".
    m_handles = { { "card", "comp-1" } };
    auto instance = assigned(R"({"type": "ref", "ref": "$card", "children": [{"type": "ref", "ref": "$card/title"}]})");
    ASSERT_THAT(instance, IsOk());
    EXPECT_EQ((*instance)["ref"], Value("comp-1"));
    EXPECT_EQ((*instance)["children"].as_array()[0]["ref"], Value("comp-1/title"));
}

TEST(BatchHandles, TargetsResolveThroughHandles)
{
    editing::Handles const handles = { { "card", "n1" }, { "a-b_9", "n2" } };
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    };
    // Only a leading dollar marks a handle. The name runs to the first slash, its target replaces
    // it and the remaining path is appended, so "$card/a/b" gives "n1/a/b". An empty path adds
    // nothing, which is why "$card/" gives plain "n1".
    Case const cases[] = {
        { "empty", "", "" },
        { "plain id", "n7", "n7" },
        { "dollar later in the text", "a$card", "a$card" },
        { "handle", "$card", "n1" },
        { "path inside the handle's instance", "$card/title", "n1/title" },
        { "longer path", "$card/a/b", "n1/a/b" },
        { "trailing slash", "$card/", "n1" },
        { "other handle", "$a-b_9", "n2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolved = editing::target(c.text, handles);
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(*resolved, c.expected);
    }
    // The message names the handle without the path, so "$nope" and "$nope/title" fail alike. A
    // lone dollar is looked up as an empty name and fails the same way.
    EXPECT_THAT(editing::target("$nope", handles), FailsWith("Unknown batch handle $nope"));
    EXPECT_THAT(editing::target("$nope/title", handles), FailsWith("Unknown batch handle $nope"));
    EXPECT_THAT(editing::target("$", handles), FailsWith("Unknown batch handle $"));
}

TEST(BatchHandles, HandleNames)
{
    struct Case {
        std::string name;
        std::string handle;
        bool accepted;
    };
    // The length limit is inclusive at 64. The last row is an accented letter written as its two
    // UTF-8 bytes, neither of which is an accepted character.
    Case const cases[] = {
        { "letters, digits, dash and underscore", "a-b_9", true },
        { "64 bytes", std::string(64, 'h'), true },
        { "65 bytes", std::string(65, 'h'), false },
        { "empty", "", false },
        { "dot", "a.b", false },
        { "slash", "a/b", false },
        { "space", "a b", false },
        { "dollar", "$a", false },
        { "non-ASCII letter", "caf\xc3\xa9", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        editing::Handles handles;
        auto result = editing::register_handle(c.handle, "n1", handles);
        if (c.accepted) {
            ASSERT_THAT(result, IsOk());
            EXPECT_EQ(handles, (editing::Handles { { c.handle, "n1" } }));
        } else {
            // A refused name must leave the map untouched.
            EXPECT_THAT(result, FailsWith("Invalid batch handle"));
            EXPECT_TRUE(handles.empty());
        }
    }
}

// A missing handle name is fine and registers nothing, unlike an empty one, which is invalid. A
// duplicate fails and the first target stays in place.
TEST(BatchHandles, RegistersOncePerBatch)
{
    editing::Handles handles;
    ASSERT_THAT(editing::register_handle(std::nullopt, "n0", handles), IsOk());
    EXPECT_TRUE(handles.empty());
    ASSERT_THAT(editing::register_handle("card", "n1", handles), IsOk());
    EXPECT_THAT(editing::register_handle("card", "n2", handles), FailsWith("Duplicate batch handle card"));
    EXPECT_EQ(handles.at("card"), "n1");
}

// The integrity check runs over compatibility documents here: their header is a version alone.
class IntegrityTest : public testing::Test {
protected:
    // Opens an empty document without imports, so in tests using it a library component can be
    // accepted only through the tree's own imports.
    void SetUp() override
    {
        auto original
            = Document::parse_scoped(m_folder / "deck.pen", R"({"version": "2.8", "children": []})", m_folder);
        VERIFY(original.is_ok());
        m_original.emplace(original.release_value());
    }

    Result<void> validate(std::string_view tree) { return editing::validate_integrity(parse(tree), *m_original); }

    test_files::TempFolder m_temp { "lumora-ids" };
    // Initialised from m_temp, so it has to stay declared after it; members are initialised in
    // declaration order.
    std::filesystem::path const m_folder = m_temp.path();
    std::optional<Document> m_original;
};

TEST_F(IntegrityTest, AcceptsSoundTrees)
{
    struct Case {
        std::string name;
        std::string tree;
    };
    // The second row also refers to "t", a plain text nested in the component, so a target need be
    // neither reusable nor top level. For a library reference the imported alias is enough: no
    // lib.pen is written here. The ref to "nowhere" passes because it sits below an instance. In
    // the diamond, c is reached twice by separate paths, which is not a cycle.
    Case const cases[] = {
        { "empty", R"({"version": "2.8", "children": []})" },
        { "instance of a local component", R"({"version": "2.8", "children": [
            {"id": "c", "type": "frame", "reusable": true, "children": [{"id": "t", "type": "text"}]},
            {"id": "s", "type": "frame", "children": [{"id": "i", "type": "ref", "ref": "c"}, {"id": "j", "type": "ref", "ref": "t"}]}]})" },
        { "library reference with its alias imported",
            R"({"version": "2.8", "imports": {"lib": "lib.pen"}, "children": [
            {"id": "i", "type": "ref", "ref": "lib:button"}]})" },
        { "instance children are not walked", R"({"version": "2.8", "children": [
            {"id": "c", "type": "frame"},
            {"id": "i", "type": "ref", "ref": "c", "children": [{"id": "x", "type": "ref", "ref": "nowhere"}]}]})" },
        { "diamond of uses", R"({"version": "2.8", "children": [
            {"id": "c", "type": "frame"},
            {"id": "a", "type": "frame", "children": [{"id": "i1", "type": "ref", "ref": "c"}, {"id": "i2", "type": "ref", "ref": "c"}]}]})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(validate(c.tree), IsOk());
    }
}

TEST_F(IntegrityTest, RefusesDanglingReferencesAndTreesTheReaderRefuses)
{
    struct Case {
        std::string name;
        std::string tree;
        std::string error;
    };
    Case const cases[] = {
        { "reader rule",
            R"({"version": "2.8", "children": [{"id": "a", "type": "text"}, {"id": "a", "type": "text"}]})",
            "Duplicate node id a" },
        { "header rule", R"({"version": "3.0", "children": []})",
            "Unsupported compatibility schema 3.0; supported range is 2.8\u20132.22" },
        { "instance without a ref", R"({"version": "2.8", "children": [{"id": "i", "type": "ref"}]})",
            "ref needs a target" },
        { "ref not a string", R"({"version": "2.8", "children": [{"id": "i", "type": "ref", "ref": ["c"]}]})",
            "ref needs a target" },
        { "missing component", R"({"version": "2.8", "children": [{"id": "i", "type": "ref", "ref": "nope"}]})",
            "Missing component nope" },
        { "library alias not imported",
            R"({"version": "2.8", "children": [{"id": "i", "type": "ref", "ref": "lib:button"}]})",
            "Missing component lib:button" },
        { "alias is only the part before the first colon",
            R"({"version": "2.8", "imports": {"lib:x": "lib.pen"}, "children": [
            {"id": "i", "type": "ref", "ref": "lib:x:button"}]})",
            "Missing component lib:x:button" },
        { "the last problem is reported", R"({"version": "2.8", "children": [
            {"id": "i", "type": "ref", "ref": "first"}, {"id": "j", "type": "ref"}, {"id": "k", "type": "ref", "ref": "last"}]})",
            "Missing component last" },
        { "instance naming itself", R"({"version": "2.8", "children": [{"id": "i", "type": "ref", "ref": "i"}]})",
            "Component/containment cycle at i" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(validate(c.tree), FailsWith(c.error));
    }
}

TEST_F(IntegrityTest, RefusesAFrameInsideAnInstanceOfItself)
{
    // f contains an instance of c, and c contains an instance of f.
    auto const tree = R"({"version": "2.8", "children": [
        {"id": "f", "type": "frame", "children": [{"id": "i", "type": "ref", "ref": "c"}]},
        {"id": "c", "type": "frame", "reusable": true, "children": [{"id": "j", "type": "ref", "ref": "f"}]}]})";
    // The loop runs f, i, c, j and back to f. Which of them the message names depends on where the
    // walk closes it, so each is accepted.
    EXPECT_THAT(validate(tree),
        AnyOf(FailsWith("Component/containment cycle at f"), FailsWith("Component/containment cycle at i"),
            FailsWith("Component/containment cycle at c"), FailsWith("Component/containment cycle at j")));
}

TEST_F(IntegrityTest, ReferencesNest191DeepButNot192)
{
    // Instances n0 → n1 → … each naming the next, the last a plain frame.
    auto chain = [](unsigned length) {
        // Yields length roots: length - 1 instances and the final frame. The length must be at
        // least 1, because length - 1 would wrap around for zero.
        std::vector<Value> roots;
        for (unsigned i = 0; i + 1 < length; ++i)
            roots.push_back(parse(fmt::format(R"({{"id": "n{}", "type": "ref", "ref": "n{}"}})", i, i + 1)));
        roots.push_back(parse(fmt::format(R"({{"id": "n{}", "type": "frame"}})", length - 1)));
        return json::write_compact(parse(R"({"version": "2.8"})").with("children", Value::array(std::move(roots))));
    };
    // 192 nodes are linked by 191 references and pass. One more link is refused at the last node,
    // n192, with the cycle message although the chain has no cycle.
    EXPECT_THAT(validate(chain(192)), IsOk());
    EXPECT_THAT(validate(chain(193)), FailsWith("Component/containment cycle at n192"));
}

TEST_F(IntegrityTest, NeedsNoWorkingFolder)
{
    auto const previous = std::filesystem::current_path();
    // Entering a folder and then deleting it leaves the process without a valid working folder, so
    // code that asks for the current path would fail during validation.
    auto const gone = m_folder / "gone";
    std::filesystem::create_directory(gone);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    std::filesystem::remove(gone);
    auto result = validate(
        R"({"version": "2.8", "children": [{"id": "c", "type": "frame"}, {"id": "i", "type": "ref", "ref": "c"}]})");
    // The working folder belongs to the whole process, so it is restored before the result is
    // examined; later tests would otherwise run in the deleted folder.
    ASSERT_EQ(chdir(previous.c_str()), 0);
    EXPECT_THAT(result, IsOk());
}

TEST_F(IntegrityTest, UsesTheLibrariesTheDocumentAlreadyLoaded)
{
    {
        // The inner scope closes the stream, which flushes the library to disk before the document
        // reads it.
        std::ofstream library(m_folder / "lib.pen");
        library << R"({"version": "2.8", "children": [{"id": "button", "type": "frame", "reusable": true}]})";
    }
    auto original = Document::from_bytes_scoped(
        m_folder / "deck.pen", R"({"version": "2.8", "imports": {"lib": "lib.pen"}, "children": []})", m_folder);
    ASSERT_THAT(original, IsOk());
    // Confirms that the library component was loaded before its file is deleted; without this the
    // check below could fail for an unrelated reason.
    ASSERT_NE(original->raw_node("lib:button"), nullptr);
    std::filesystem::remove(m_folder / "lib.pen");

    // The edited tree no longer imports the library, but the component the document loaded is
    // still found; the file is not read again.
    auto const tree = parse(R"({"version": "2.8", "children": [{"id": "i", "type": "ref", "ref": "lib:button"}]})");
    EXPECT_THAT(editing::validate_integrity(tree, *original), IsOk());
    // The same tree fails against a document that never imported the library, which shows that the
    // component was found through the original document and not through the tree.
    EXPECT_THAT(editing::validate_integrity(tree, *m_original), FailsWith("Missing component lib:button"));
}

}
