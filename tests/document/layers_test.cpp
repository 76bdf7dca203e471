#include "document/document.h"
#include "document/expansion.h"
#include "document/layers.h"
#include "support/documents.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using test_documents::document_of;
using testing::ElementsAre;

// A slide with a group, a component with two elements (one locked by its own data) and a slide
// showing the component twice.
constexpr std::string_view k_children = R"([
    {"id": "S", "type": "frame", "children": [
        {"id": "G", "type": "group", "children": [{"id": "T", "type": "text"}]},
        {"id": "U", "type": "text", "locked": true},
        {"id": "V", "type": "text", "locked": "yes"}]},
    {"id": "C", "type": "frame", "reusable": true, "children": [
        {"id": "X", "type": "text", "locked": true},
        {"id": "Y", "type": "text"}]},
    {"id": "P", "type": "frame", "children": [
        {"id": "I", "type": "ref", "ref": "C"},
        {"id": "J", "type": "ref", "ref": "C"}]},
    {"id": "Q", "type": "frame", "children": [{"id": "K", "type": "ref", "ref": "gone"}]}
])";

// The entries are chosen to disagree with the tree: T is unlocked inside the locked group G, "U"
// holds text instead of a boolean, and I/X unlocks an element that its component's data locks.
constexpr std::string_view k_locks = R"({"G": true, "T": false, "U": "no", "I/X": false, "J/Y": true})";

// A layer's own lock is its boolean entry in the table, or else a "locked" of exactly true in its
// data; a locked ancestor then locks it regardless. So I/X has data true and entry false and comes
// out unlocked, J/X has no entry and keeps the data's true, and T has entry false but stays locked
// through G.
TEST(LayerLocks, CombineTheLockTableTheLayersDataAndItsAncestors)
{
    auto const document = document_of(k_children, k_locks);
    struct Case {
        std::string_view name;
        std::string_view path;
        bool locked;
    };
    static constexpr Case cases[] = {
        { "a slide with no lock", "S", false },
        { "a group locked by its entry", "G", true },
        { "a child of a locked group, its own entry false", "T", true },
        { "own data locked, an entry that is not a boolean", "U", true },
        { "own data that is not the boolean true", "V", false },
        { "a component element locked by its data, unlocked by an entry", "I/X", false },
        { "an element with no entry", "I/Y", false },
        { "the same element locked in another instance", "J/Y", true },
        { "the other instance's element keeps its data", "J/X", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const locked = workflow::is_locked(document, c.path);
        ASSERT_THAT(locked, IsOk());
        EXPECT_EQ(*locked, c.locked);
    }
}

TEST(LayerLocks, WithoutALockTableOnlyTheDataCounts)
{
    auto const document = Document::parse_scoped("/deck/deck.lumo",
        R"({"version": "2.8", "children": [{"id": "S", "type": "frame", "locked": true,
            "children": [{"id": "A", "type": "text"}]}, {"id": "R", "type": "frame"}]})",
        "/");
    ASSERT_THAT(document, IsOk());
    // A has no lock of its own and gets it from its slide S. R is a slide beside S, which shows
    // that the lock does not spread to siblings.
    auto const locked = workflow::are_locked(*document, std::vector<std::string> { "A", "R", "S" });
    ASSERT_THAT(locked, IsOk());
    EXPECT_THAT(*locked, ElementsAre(true, false, true));
}

// A path with "/" that finds nothing gets a longer message, which suggests its last segment as a
// plain ID: "ghost/a/b" suggests "b". An id without "/" gets just the short form.
TEST(LayerLocks, RefusePathsThatNameNoLayer)
{
    auto const document = document_of(k_children, k_locks);
    struct Case {
        std::string_view name;
        std::string_view path;
        std::string_view error;
    };
    static constexpr Case cases[] = {
        { "an unknown id", "nowhere", "Layer not found: nowhere" },
        { "a path whose head names nothing", "ghost/a/b",
            "Layer not found: ghost/a/b. A path with / names an element inside a component instance. For any other "
            "element, pass its ID, such as \"b\"" },
        { "a path the instance does not have", "I/Z",
            "Layer not found: I/Z. A path with / names an element inside a component instance. For any other "
            "element, pass its ID, such as \"Z\"" },
        { "a component element named without its instance", "X/Y",
            "Layer not found: X/Y. A path with / names an element inside a component instance. For any other "
            "element, pass its ID, such as \"Y\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(workflow::is_locked(document, c.path), FailsWith(c.error));
    }
}

TEST(LayerLocks, ReturnTheExpansionErrorOfTheHoldingSlide)
{
    auto const document = document_of(k_children, k_locks);
    // The expected text is taken from expanding slide Q directly, so the test demands that the
    // error is passed on unchanged without fixing its wording here.
    auto const expanded = document::expand(document, "Q");
    ASSERT_TRUE(expanded.is_error());
    EXPECT_THAT(workflow::is_locked(document, "K"), FailsWith(expanded.error().full_text()));
}

TEST(LayerLocks, ManyPathsAnswerInOrderAndFailOnTheFirstBadOne)
{
    auto const document = document_of(k_children, k_locks);
    // The paths switch between the slides S and P and back, so answers gathered slide by slide and
    // returned in that order would not match.
    auto const locked = workflow::are_locked(document, std::vector<std::string> { "T", "S", "J/Y", "I/Y", "G" });
    ASSERT_THAT(locked, IsOk());
    EXPECT_THAT(*locked, ElementsAre(true, false, true, false, true));

    // The first path in order decides, whether it names nothing or its slide cannot expand.
    EXPECT_THAT(workflow::are_locked(document, std::vector<std::string> { "S", "nowhere", "K" }),
        FailsWith("Layer not found: nowhere"));
    // The same two bad paths as above, now swapped: K comes first, so the failed expansion of its
    // slide is reported and "nowhere" is not.
    auto const expansion = document::expand(document, "Q");
    ASSERT_TRUE(expansion.is_error());
    EXPECT_THAT(workflow::are_locked(document, std::vector<std::string> { "S", "K", "nowhere" }),
        FailsWith(expansion.error().full_text()));
}

}

namespace {

using json::Value;
using test_json::compact;
using test_json::parse;

// The same path and scope go to set_layer_state and to reread, so an edit and the check of its
// result see the tree at the same location.
std::filesystem::path const k_path = "/deck/deck.lumo";
std::filesystem::path const k_scope = "/";

// A slide showing a component twice, the component's first element locked by its own data, and
// a slide whose instance names no component.
constexpr std::string_view k_layers = R"([
    {"id": "S", "type": "frame", "children": [
        {"id": "G", "type": "group", "children": [{"id": "T", "type": "text"}]},
        {"id": "I", "type": "ref", "ref": "C", "descendants": {"Y": {"name": "Renamed"}}},
        {"id": "J", "type": "ref", "ref": "C"}]},
    {"id": "C", "type": "frame", "reusable": true, "children": [
        {"id": "X", "type": "text", "locked": true},
        {"id": "Y", "type": "text"}]},
    {"id": "Q", "type": "frame", "children": [{"id": "K", "type": "ref", "ref": "gone"}]}
])";

// The metadata is JSON text spliced into the document as it stands, so a case can pass something
// other than an object, such as "[]". It must still be valid JSON, or the tree around it does not
// parse.
Value layers_with_metadata(std::string_view metadata)
{
    return parse(R"({"version": "2.8", "metadata": )" + std::string(metadata) + R"(, "children": )"
        + std::string(k_layers) + "}");
}

// Here the "metadata" member is absent altogether, which is a different starting point from
// metadata that lacks the lock table.
Value layers_without_metadata()
{
    return parse(R"({"version": "2.8", "children": )" + std::string(k_layers) + "}");
}

// Writes the edited tree as text and parses it as a document, so a test also proves that the edit
// left something that loads. It throws on failure because the fatal gtest assertions work only in
// functions returning void; gtest reports the exception as a failure of the running test.
Document reread(Value const& root)
{
    auto document = Document::parse_scoped(k_path, compact(root), k_scope);
    if (document.is_error())
        throw std::runtime_error("edited tree does not parse: " + document.error().full_text());
    return document.release_value();
}

// The number of ids is checked before they are looked up, and a failure at a late id undoes what
// the earlier ones did. For "S", "I/X", "nowhere" the first two are good, yet the root must end as
// it began. K is refused even for unlocking, since its slide has to expand before its layers are
// known.
TEST(LayerState, RefusesBadRequestsAndLayersThatDoNotExpand)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> ids;
        std::optional<bool> visible;
        std::optional<bool> locked;
        std::string_view error;
    };
    Case const cases[] = {
        { "no layers", {}, true, std::nullopt, "Select 1–512 layers" },
        { "513 layers, refused before any is looked up", std::vector<std::string>(513, "nowhere"), true, true,
            "Select 1–512 layers" },
        { "neither visible nor locked, for a layer that exists", { "S" }, std::nullopt, std::nullopt,
            "Set visible or locked" },
        { "an id of no node", { "nowhere" }, std::nullopt, true, "Node not found" },
        { "an element the instance does not show", { "I/Z" }, false, std::nullopt, "Instance descendant not found" },
        { "a later id fails after good ones", { "S", "I/X", "nowhere" }, false, true, "Node not found" },
        { "a slide that does not expand", { "K" }, std::nullopt, false, "Missing component gone: not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = layers_with_metadata(R"({"tessary": {"version": 1}})");
        // A copy taken before the call. Comparing with same_as afterwards asks for the very same
        // value, so a tree that was partly edited or rebuilt would fail.
        auto const before = root;
        EXPECT_THAT(workflow::set_layer_state(root, k_path, k_scope, c.ids, c.visible, c.locked), FailsWith(c.error));
        EXPECT_TRUE(root.same_as(before));
    }
}

TEST(LayerState, TakesUpTo512Layers)
{
    auto root = layers_without_metadata();
    // One id repeated 512 times reaches the limit, since repeats count towards it, and still gives
    // a single entry in the lock table.
    std::vector<std::string> const ids(512, "T");
    ASSERT_THAT(workflow::set_layer_state(root, k_path, k_scope, ids, false, true), IsOk());
    EXPECT_EQ(compact(root["metadata"]), R"({"tessary":{"layerLocks":{"T":true},"version":1}})");
}

TEST(LayerState, RefusesLockMetadataItCannotWriteAndKeepsTheTree)
{
    struct Case {
        std::string_view name;
        std::string_view metadata;
        std::string_view error;
    };
    // The version has to be the integer 1: 1.0, "1", 2 and a missing version are refused alike,
    // before a lock is written into metadata of a form that is not known.
    static constexpr Case cases[] = {
        { "metadata that is not an object", "[]", "Metadata must be an object" },
        { "lumora metadata that is not an object", R"({"tessary": "yes"})", "Invalid lumora metadata" },
        { "another version", R"({"tessary": {"version": 2}})", "Unsupported lumora metadata version" },
        { "version 1 written as a decimal", R"({"tessary": {"version": 1.0}})", "Unsupported lumora metadata version" },
        { "version as text", R"({"tessary": {"version": "1"}})", "Unsupported lumora metadata version" },
        { "no version", R"({"tessary": {}})", "Unsupported lumora metadata version" },
        { "a lock table that is not an object", R"({"tessary": {"version": 1, "layerLocks": []}})",
            "Invalid layer locks" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = layers_with_metadata(c.metadata);
        auto const before = root;
        std::vector<std::string> const ids { "S", "I/X" };
        // The layers are hidden first; the failure of the locks discards that too.
        EXPECT_THAT(workflow::set_layer_state(root, k_path, k_scope, ids, false, true), FailsWith(c.error));
        EXPECT_TRUE(root.same_as(before));

        // Visibility alone never reads the lock metadata.
        EXPECT_THAT(workflow::set_layer_state(root, k_path, k_scope, ids, false, std::nullopt), IsOk());
        // The same unusable metadata is no obstacle once no lock is asked for, and this time the
        // change to the slide is kept.
        EXPECT_EQ(root["children"][0]["enabled"], Value(false));
    }
}

TEST(LayerState, LocksAndUnlocksAnInstanceElementByItsPath)
{
    auto root = layers_with_metadata(R"({"theme": "kept", "tessary": {"version": 1, "layerLocks": {"G": true}}})");
    std::vector<std::string> const element { "I/Y" };
    ASSERT_THAT(workflow::set_layer_state(root, k_path, k_scope, element, std::nullopt, true), IsOk());
    // The entry is added beside G's, and the "theme" member survives. Compact text lists members
    // in key order, whatever order the source had, so the expected strings here must be written in
    // that order too.
    EXPECT_EQ(
        compact(root["metadata"]), R"({"tessary":{"layerLocks":{"G":true,"I/Y":true},"version":1},"theme":"kept"})");
    {
        auto const document = reread(root);
        // I/X is locked by the component's data, I/Y by the new entry. J/Y shows the same
        // component element through the other instance and has no entry, so it stays unlocked.
        auto const locked = workflow::are_locked(document, std::vector<std::string> { "I/Y", "I/X", "J/Y", "I" });
        ASSERT_THAT(locked, IsOk());
        // Only that element of that instance: its sibling keeps its own data's lock, the other
        // instance and the instance itself are untouched.
        EXPECT_THAT(*locked, ElementsAre(true, true, false, false));
    }

    // Unlocking writes false, which also overrides the element's own "locked": true; the entries
    // stay in the table.
    std::vector<std::string> const both { "I/Y", "I/X" };
    ASSERT_THAT(workflow::set_layer_state(root, k_path, k_scope, both, std::nullopt, false), IsOk());
    // An unlocked layer keeps an entry of false. If I/X's entry were removed instead, the
    // component's "locked": true would apply again and the element would be locked.
    EXPECT_EQ(compact(root["metadata"]["tessary"]["layerLocks"]), R"({"G":true,"I/X":false,"I/Y":false})");
    auto const document = reread(root);
    auto const locked = workflow::are_locked(document, both);
    ASSERT_THAT(locked, IsOk());
    EXPECT_THAT(*locked, ElementsAre(false, false));
    // The group's children stay locked with it, whatever their own entries say.
    std::vector<std::string> const child { "T" };
    // The call succeeds and writes false for T, but G's entry is still true, so the layer reads as
    // locked afterwards. Unlocking a layer does not promise that it can be edited.
    ASSERT_THAT(workflow::set_layer_state(root, k_path, k_scope, child, std::nullopt, false), IsOk());
    auto const child_locked = workflow::is_locked(reread(root), "T");
    ASSERT_THAT(child_locked, IsOk());
    EXPECT_TRUE(*child_locked);
}

// Whatever is missing on the way to the table is made: the metadata, its "tessary" object with
// version 1, and the table itself. Members that were there, such as "decks" and "guides", stay.
TEST(LayerState, CreatesTheLockTableWhereItIsMissing)
{
    struct Case {
        std::string_view name;
        std::string_view metadata;
        std::string_view written;
    };
    static constexpr Case cases[] = {
        { "no metadata", "", R"({"tessary":{"layerLocks":{"S":true},"version":1}})" },
        { "metadata of others", R"({"decks": []})", R"({"decks":[],"tessary":{"layerLocks":{"S":true},"version":1}})" },
        { "lumora metadata without locks", R"({"tessary": {"version": 1, "guides": []}})",
            R"({"tessary":{"guides":[],"layerLocks":{"S":true},"version":1}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The case without metadata needs a tree that lacks the member, because splicing in no
        // text would leave invalid JSON.
        auto root = c.metadata.empty() ? layers_without_metadata() : layers_with_metadata(c.metadata);
        std::vector<std::string> const ids { "S" };
        ASSERT_THAT(workflow::set_layer_state(root, k_path, k_scope, ids, std::nullopt, true), IsOk());
        EXPECT_EQ(compact(root["metadata"]), c.written);
    }
}

// The four ids cover the places a hidden state can go. T and J are nodes of the tree and get
// "enabled" on themselves, J being the instance as a whole; I/Y goes into an override that exists,
// and J/X into one that has to be made.
TEST(LayerState, HidesStoredNodesDirectlyAndInstanceElementsThroughTheirOverrides)
{
    auto root = layers_without_metadata();
    // Kept from before the edit to prove below that hiding elements of two instances does not
    // touch the component they share.
    auto const component = root["children"][1];
    std::vector<std::string> const ids { "T", "I/Y", "J/X", "J" };
    ASSERT_THAT(workflow::set_layer_state(root, k_path, k_scope, ids, false, std::nullopt), IsOk());

    auto const& slide = root["children"][0];
    EXPECT_EQ(compact(slide["children"][0]["children"][0]), R"({"enabled":false,"id":"T","type":"text"})");
    // An override that was there keeps its other members; one is made where there was none.
    EXPECT_EQ(compact(slide["children"][1]["descendants"]), R"({"Y":{"enabled":false,"name":"Renamed"}})");
    EXPECT_EQ(compact(slide["children"][2]),
        R"({"descendants":{"X":{"enabled":false}},"enabled":false,"id":"J","ref":"C","type":"ref"})");
    EXPECT_TRUE(root["children"][1].same_as(component));
    // With no lock state given, the lock metadata is not created as a side effect.
    EXPECT_FALSE(root.contains("metadata"));

    // The edited tree shows the hidden elements hidden, and only there.
    auto const document = reread(root);
    auto const shown = document::expand(document, "S");
    ASSERT_THAT(shown, IsOk());
    // I/X is the control: it shares its instance with the hidden I/Y and its component element
    // with the hidden J/X, and must stay shown.
    for (auto const& [path, enabled] : { std::pair { "I/X", true }, { "I/Y", false }, { "J/X", false } }) {
        SCOPED_TRACE(path);
        auto const* node = shown->find(path);
        ASSERT_NE(node, nullptr);
        // A layer without an "enabled" member counts as shown, hence the default of true.
        EXPECT_EQ(node->data["enabled"].get_bool().value_or(true), enabled);
    }

    // Showing again and locking in one step.
    std::vector<std::string> const again { "I/Y" };
    // Showing a layer writes an explicit true over the false and does not remove the member. The
    // lock goes to the metadata in the same call, so one request changes both places.
    ASSERT_THAT(workflow::set_layer_state(root, k_path, k_scope, again, true, true), IsOk());
    // Read from the root again, because slide was bound before this second edit.
    EXPECT_EQ(compact(root["children"][0]["children"][1]["descendants"]), R"({"Y":{"enabled":true,"name":"Renamed"}})");
    EXPECT_EQ(compact(root["metadata"]["tessary"]["layerLocks"]), R"({"I/Y":true})");
}

// For a path with "/", the part before it must name a node of type "ref", whose "descendants" and
// the override in it must be objects where they exist. S/X fails on the first rule, as S is a
// frame; B/X fails because the descendants are an array, and I/X because the override is true.
TEST(PatchNode, RefusesPathsItCannotWrite)
{
    struct Case {
        std::string_view name;
        std::string_view path;
        std::string_view error;
    };
    static constexpr Case cases[] = {
        { "no node with the id", "nowhere", "Layer not found: nowhere" },
        { "no instance with the head", "ghost/X", "Instance not found" },
        { "a head that is not an instance", "S/X", "Expected an instance" },
        { "descendants that are not an object", "B/X", "Invalid descendants" },
        { "an override that is not an object", "I/X", "Invalid override" },
    };
    // A bare tree without a version, and without the component C that it refers to: patch_node
    // works on the stored JSON alone and does not parse a document first.
    auto const root = parse(R"({"children": [{"id": "S", "type": "frame", "children": [
        {"id": "I", "type": "ref", "ref": "C", "descendants": {"X": true, "Y": {}}},
        {"id": "B", "type": "ref", "ref": "C", "descendants": ["X"]}]}]})");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so root stays as the reference that a refused patch must
        // leave in place.
        auto edited = root;
        EXPECT_THAT(workflow::patch_node(edited, c.path, parse(R"({"enabled": false})")), FailsWith(c.error));
        EXPECT_TRUE(edited.same_as(root));
    }
}

// A patch is merged member by member: those it names are set, the others stay, so S keeps its
// children. The path is split at its first "/", so "N/inner/Z" finds the instance N and uses
// "inner/Z" as the key of one override. Neither the component nor the element is looked up, so a
// caller who needs them to exist has to check that first.
TEST(PatchNode, SetsEveryMemberOnTheNodeOrTheInstanceOverride)
{
    auto root = parse(R"({"id": "doc", "children": [{"id": "S", "type": "frame", "name": "Old", "children": [
        {"id": "I", "type": "ref", "ref": "C", "descendants": {"Y": {"name": "y"}}},
        {"id": "N", "type": "ref", "ref": "C"}]}]})");
    auto const patch = parse(R"({"enabled": false, "name": "New"})");

    ASSERT_THAT(workflow::patch_node(root, "S", patch), IsOk());
    EXPECT_EQ(root["children"][0]["name"], Value("New"));
    EXPECT_EQ(root["children"][0]["enabled"], Value(false));

    // The rest of the path may hold "/" itself: it names the element inside nested instances.
    ASSERT_THAT(workflow::patch_node(root, "I/Y", patch), IsOk());
    ASSERT_THAT(workflow::patch_node(root, "N/inner/Z", patch), IsOk());
    auto const& slide = root["children"][0];
    EXPECT_EQ(compact(slide["children"][0]["descendants"]), R"({"Y":{"enabled":false,"name":"New"}})");
    // N had no "descendants", so both that object and the override in it were made.
    EXPECT_EQ(compact(slide["children"][1]["descendants"]), R"({"inner/Z":{"enabled":false,"name":"New"}})");

    // The root of the tree is searched too.
    ASSERT_THAT(workflow::patch_node(root, "doc", patch), IsOk());
    EXPECT_EQ(root["name"], Value("New"));
}

TEST(FindMut, FindsTheFirstNodeInTreeOrderAndChangesItInPlace)
{
    auto root = parse(R"({"children": [
        {"id": "A", "children": [{"id": "D", "n": 1}]},
        {"id": "I", "type": "ref", "children": [{"id": "D", "n": 2}, {"id": "E"}]}]})");
    // The second node holds another D with n 2. This copy proves that the edit of the first match
    // leaves the later duplicate alone.
    auto const second = root["children"][1];
    EXPECT_FALSE(workflow::find_mut(root, "nowhere"));
    EXPECT_FALSE(workflow::find_mut(root, ""));

    // Depth first: the child of the first node comes before the second node's children.
    auto found = workflow::find_mut(root, "D");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value()["n"], Value(1));
    // set merges into the node it found: n goes from 1 to 3, m is added, and the id stays though
    // the argument does not give it. The change is visible through root, since the handle writes
    // into that tree.
    found->set(parse(R"({"n": 3, "m": true})"));
    EXPECT_EQ(compact(root["children"][0]), R"({"children":[{"id":"D","m":true,"n":3}],"id":"A"})");
    EXPECT_TRUE(root["children"][1].same_as(second));

    // An instance's own children are searched as well.
    auto inside = workflow::find_mut(root, "E");
    ASSERT_TRUE(inside);
    // Unlike set, replace puts the given value in the node's place as a whole, so the id has to be
    // part of it.
    inside->replace(parse(R"({"id": "E", "type": "text"})"));
    EXPECT_EQ(compact(root["children"][1]["children"][1]), R"({"id":"E","type":"text"})");
}

// Repeats a whole string, which the count-and-character constructor of std::string cannot do for
// "é", as that takes two bytes in UTF-8.
std::string repeated(std::string_view text, size_t times)
{
    std::string repeated;
    for (size_t i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

// A name that is not blank wins and is returned as stored, except on a text whose name is just
// "text" in some letter case: there the content says more. Content has its white space collapsed
// and is cut to 72 characters. When the content is blank or not a string, the name is used, then
// the type, and last "Element".
TEST(ElementLabel, NamesElementsByContentNameOrType)
{
    std::string const long_content(80, 'a');
    struct Case {
        std::string_view name;
        std::string data;
        std::string label;
    };
    Case const cases[] = {
        { "content of an unnamed text, white space collapsed", R"({"type": "text", "content": "  Hello,\n\t world  "})",
            "Hello, world" },
        { "a text named text in another case", R"({"type": "text", "name": "  TeXt ", "content": "Big  idea"})",
            "Big idea" },
        { "a text with another name keeps it", R"({"type": "text", "name": "Title", "content": "Big idea"})", "Title" },
        { "a frame named text keeps the name", R"({"type": "frame", "name": "text", "content": "Big idea"})", "text" },
        { "a blank name counts as none", R"({"type": "frame", "name": " \u00a0", "content": "Caption"})", "Caption" },
        { "the name as stored, spaces kept", R"({"type": "frame", "name": " Hero "})", " Hero " },
        { "blank content falls back to the type", R"({"type": "text", "content": " \n "})", "text" },
        { "blank content falls back to the name", R"({"type": "text", "name": "Text", "content": " "})", "Text" },
        { "no name and no content", R"({"type": "rectangle"})", "rectangle" },
        { "no type", R"({"name": 5})", "Element" },
        { "content that is not text", R"({"type": "text", "content": 7})", "text" },
        { "content cut after 72 characters", R"({"content": ")" + long_content + R"("})", std::string(72, 'a') },
        { "words joined, then cut inside a word",
            R"({"content": ")" + std::string(30, 'a') + " " + std::string(45, 'b') + "\"}",
            std::string(30, 'a') + " " + std::string(41, 'b') },
        { "accented characters count once", R"({"content": ")" + repeated("é", 80) + R"("})", repeated("é", 72) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(workflow::element_label(parse(c.data)), c.label);
    }
}

}

namespace {

using json::Value;

// Layers with image fills: paints naming variables, a themed slide, a component shown by two
// instances (one overriding the fill), locks by the table and by a group.
constexpr std::string_view k_images = R"({"version": "2.8",
    "variables": {
        "brand": {"value": "#ff0000"},
        "tone": {"value": [{"value": "#111111"}, {"value": "#eeeeee", "theme": {"mode": "dark"}}]},
        "hero": {"value": "hero.png"},
        "poster": {"value": {"type": "image", "url": "poster.png"}},
        "paints": {"value": [{"value": ["#000000", {"type": "image", "url": "w.png"}]}]}},
    "metadata": {"tessary": {"version": 1, "layerLocks": {"L": true}}},
    "children": [
        {"id": "S", "type": "frame", "children": [
            {"id": "F", "type": "frame", "fill": ["$brand",
                {"type": "image", "url": "a.png", "mode": "cover", "transform": [1, 0, 0, 1, 0, 0]}]},
            {"id": "R", "type": "rectangle", "fill": {"type": "image", "url": "b.png"}},
            {"id": "E", "type": "ellipse", "fill": "#00ff00"},
            {"id": "N", "type": "rectangle"},
            {"id": "T", "type": "text", "content": "Hi", "fill": {"type": "image", "url": "t.png"}},
            {"id": "L", "type": "rectangle", "fill": {"type": "image", "url": "l.png"}},
            {"id": "G", "type": "group", "locked": true, "children": [
                {"id": "H", "type": "ellipse", "fill": {"type": "image", "url": "h.png"}}]},
            {"id": "V", "type": "rectangle", "fill": ["$brand", "$poster"]},
            {"id": "W", "type": "rectangle", "fill": "$paints"},
            {"id": "I", "type": "ref", "ref": "C"},
            {"id": "O", "type": "ref", "ref": "C", "descendants": {"P": {"fill": ["$tone", {"type": "image", "url": "o.png"}]}}}]},
        {"id": "D", "type": "frame", "theme": {"mode": "dark"}, "children": [
            {"id": "M", "type": "rectangle", "fill": ["$tone", {"type": "image", "url": "$hero", "opacity": 1}]}]},
        {"id": "C", "type": "frame", "reusable": true, "children": [
            {"id": "P", "type": "rectangle", "fill": ["$brand", {"type": "image", "url": "p.png"}]}]}]})";

// Parsed anew for each test that calls it. It throws on a bad document, as reread does, since it
// cannot use a fatal assertion while returning a value.
Document images()
{
    auto document = Document::parse_scoped(k_path, std::string(k_images), k_scope);
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

// The optional arguments of image_patch under names, so that a case spells out just what it
// changes. A member left out stays empty and leaves that part of the paint as it is.
struct ImageEdit {
    // A position in the layer's list of paints, colours included, counted from 0. Without it the
    // first image paint is taken, which in F is the one at 1, after the colour.
    std::optional<uint64_t> fill_index = {};
    std::optional<std::string_view> url = {};
    std::optional<std::string_view> mode = {};
    // The part of the image to show, as x, y, width and height in fractions of its size.
    std::optional<workflow::Crop> crop = {};
};

Result<Value> patch_image(Document const& document, std::string_view target, ImageEdit const& edit)
{
    return workflow::image_patch(document, target, edit.fill_index, edit.url, edit.mode, edit.crop);
}

TEST(ImagePatch, RefusesLayersAndRequestsItCannotApply)
{
    auto const document = images();
    constexpr std::string_view crop_error = "Crop must fit inside the image: normalized x/y/width/height from 0 to 1";
    // Comparisons with NaN are false, so a check written as "refuse if below 0 or above 1" would
    // let it through; this case guards against that.
    double const nan = std::nan("");
    double const infinity = HUGE_VAL;
    struct Case {
        std::string_view name;
        std::string_view target;
        ImageEdit edit;
        std::string_view error;
    };
    Case const cases[] = {
        { "no such layer", "Z", { .url = "x.png" }, "Layer not found: Z" },
        { "no such instance element", "I/Z", { .url = "x.png" },
            "Layer not found: I/Z. A path with / names an element inside a component instance. For any other "
            "element, pass its ID, such as \"Z\"" },
        { "locked by the lock table", "L", { .url = "x.png" }, "Layer is locked; unlock it before editing its image" },
        { "locked by its group", "H", { .url = "x.png" }, "Layer is locked; unlock it before editing its image" },
        { "a text", "T", { .url = "x.png" }, "Choose a frame or shape with an image fill" },
        { "a colour only", "E", { .url = "x.png" }, "Selected layer has no image fill" },
        { "no fill at all", "N", { .url = "x.png" }, "Selected layer has no image fill" },
        { "an instance showing a frame without fill", "I", { .url = "x.png" }, "Selected layer has no image fill" },
        { "an index past the list", "F", { .fill_index = 2, .url = "x.png" }, "Image fill index is out of range" },
        { "an index past a single paint", "R", { .fill_index = 1, .url = "x.png" },
            "Image fill index is out of range" },
        { "an index of a colour", "F", { .fill_index = 0, .url = "x.png" }, "Selected paint is not an image" },
        { "index 0 of no fill", "N", { .fill_index = 0, .url = "x.png" }, "Selected paint is not an image" },
        { "an empty URL", "R", { .url = "" }, "Image URL is empty" },
        { "a URL of white space", "R", { .url = " \t\u00a0 " }, "Image URL is empty" },
        { "an unknown mode", "R", { .mode = "fill" }, "Choose cover, contain, or stretch" },
        { "a mode in capitals", "R", { .mode = "Cover" }, "Choose cover, contain, or stretch" },
        { "a crop past the right edge", "R", { .crop = workflow::Crop { 0.5, 0, 0.50000002, 1 } }, crop_error },
        { "a crop past the bottom edge", "R", { .crop = workflow::Crop { 0, 0.6, 1, 0.5 } }, crop_error },
        { "no width", "R", { .crop = workflow::Crop { 0, 0, 0, 1 } }, crop_error },
        { "no height", "R", { .crop = workflow::Crop { 0, 0, 1, 0 } }, crop_error },
        { "left of the image", "R", { .crop = workflow::Crop { -0.1, 0, 0.5, 1 } }, crop_error },
        { "above the image", "R", { .crop = workflow::Crop { 0, -0.1, 1, 0.5 } }, crop_error },
        { "not a number", "R", { .crop = workflow::Crop { nan, 0, 0.5, 1 } }, crop_error },
        { "infinite", "R", { .crop = workflow::Crop { 0, 0, 1, infinity } }, crop_error },
        // The checks run in order: the URL, then the mode, then the crop.
        { "an empty URL and an unknown mode", "R", { .url = " ", .mode = "fill" }, "Image URL is empty" },
        { "an unknown mode and a bad crop", "R",
            { .url = "x.png", .mode = "fill", .crop = workflow::Crop { 0, 0, 0, 0 } },
            "Choose cover, contain, or stretch" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(patch_image(document, c.target, c.edit), FailsWith(c.error));
    }
}

TEST(ImagePatch, ReturnsTheExpansionErrorOfTheHoldingSlide)
{
    // The shared image document has to expand for the other tests, so the broken instance lives in
    // a small document of its own.
    auto const document = Document::parse_scoped(k_path,
        R"({"version": "2.8", "children": [{"id": "Q", "type": "frame", "children": [{"id": "K", "type": "ref", "ref": "gone"}]}]})",
        k_scope);
    ASSERT_THAT(document, IsOk());
    EXPECT_THAT(patch_image(*document, "K", { .url = "x.png" }), FailsWith("Missing component gone: not found"));
}

TEST(ImagePatch, ChangesTheChosenImagePaint)
{
    auto const document = images();
    struct Case {
        std::string_view name;
        std::string_view target;
        ImageEdit edit;
        std::string_view patch;
    };
    // A crop of x, y, w, h becomes the transform [1/w, 0, 0, 1/h, -x/w, -y/h]. For 0.25, 0.5, 0.5,
    // 0.5 that is 1/0.5 = 2 twice, then -0.25/0.5 = -0.5 and -0.5/0.5 = -1. With x at 0 the plain
    // formula gives -0.0, and the expected text asks for 0.0. Computed numbers print as decimals,
    // while a stored transform that is not edited keeps its integers.
    Case const cases[] = {
        { "the first image after a colour", "F", { .url = "new.png" },
            R"({"fill":["$brand",{"mode":"cover","transform":[1,0,0,1,0,0],"type":"image","url":"new.png"}]})" },
        { "by its index", "F", { .fill_index = 1, .mode = "contain" },
            R"({"fill":["$brand",{"mode":"contain","transform":[1,0,0,1,0,0],"type":"image","url":"a.png"}]})" },
        { "a single paint answers a single paint", "R", { .fill_index = 0, .mode = "stretch" },
            R"({"fill":{"mode":"stretch","type":"image","url":"b.png"}})" },
        { "a URL kept with its spaces", "R", { .url = "  b c.png " },
            R"({"fill":{"type":"image","url":"  b c.png "}})" },
        { "a crop becomes the transform", "R", { .crop = workflow::Crop { 0.25, 0.5, 0.5, 0.5 } },
            R"({"fill":{"transform":[2.0,0.0,0.0,2.0,-0.5,-1.0],"type":"image","url":"b.png"}})" },
        { "the whole image, with no negative zero", "R", { .crop = workflow::Crop { 0, 0, 1, 1 } },
            R"({"fill":{"transform":[1.0,0.0,0.0,1.0,0.0,0.0],"type":"image","url":"b.png"}})" },
        { "a crop up to the right edge", "R", { .crop = workflow::Crop { 0.5, 0, 0.5, 1 } },
            R"({"fill":{"transform":[2.0,0.0,0.0,1.0,-1.0,0.0],"type":"image","url":"b.png"}})" },
        { "url, mode and crop at once", "R",
            { .url = "c.png", .mode = "cover", .crop = workflow::Crop { 0, 0, 0.5, 0.25 } },
            R"({"fill":{"mode":"cover","transform":[2.0,0.0,0.0,4.0,0.0,0.0],"type":"image","url":"c.png"}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const patch = patch_image(document, c.target, c.edit);
        ASSERT_THAT(patch, IsOk());
        EXPECT_EQ(compact(*patch), c.patch);
    }
}

TEST(ImagePatch, AllowsCropsWithinTheRoundingTolerance)
{
    auto const document = images();
    // 0.5 + 0.500000009 passes the edge by 0.000000009 and is accepted; the next line passes it by
    // 0.000000011 and is refused. The two pin the tolerance closely from both sides, so a width
    // that was rounded upwards still counts as fitting.
    EXPECT_THAT(patch_image(document, "R", { .crop = workflow::Crop { 0.5, 0.5, 0.500000009, 0.500000009 } }), IsOk());
    EXPECT_THAT(patch_image(document, "R", { .crop = workflow::Crop { 0.5, 0.5, 0.500000011, 0.5 } }),
        FailsWith("Crop must fit inside the image: normalized x/y/width/height from 0 to 1"));
}

// The layer is checked as shown, but the paints are written back as stored: rebuilding the list
// from the shown layer would turn every variable of the other paints into a fixed value.
TEST(ImagePatch, KeepsThePaintsAsTheDocumentStoresThem)
{
    auto const document = images();
    struct Case {
        std::string_view name;
        std::string_view target;
        ImageEdit edit;
        std::string_view patch;
    };
    // In M the dark theme gives "$tone" a fixed colour when shown, yet the name is what gets
    // written. V's second paint is the name "$poster", which has no stored object to edit, so the
    // shown image replaces it while "$brand" stays. W's whole list is one name, so its colour too
    // is written as shown, "#000000". O/P starts from the fill in its instance's override, I/P
    // from the component's.
    Case const cases[] = {
        { "a colour naming a variable", "F", { .url = "new.png" },
            R"({"fill":["$brand",{"mode":"cover","transform":[1,0,0,1,0,0],"type":"image","url":"new.png"}]})" },
        { "a themed variable and a variable inside the edited paint", "M", { .mode = "cover" },
            R"({"fill":["$tone",{"mode":"cover","opacity":1,"type":"image","url":"$hero"}]})" },
        { "an image paint that is a variable is written as it shows", "V", { .url = "new.png" },
            R"({"fill":["$brand",{"type":"image","url":"new.png"}]})" },
        { "a list that is one variable is written as it shows", "W", { .mode = "cover" },
            R"({"fill":["#000000",{"mode":"cover","type":"image","url":"w.png"}]})" },
        { "an element of a component", "I/P", { .url = "q.png" },
            R"({"fill":["$brand",{"type":"image","url":"q.png"}]})" },
        { "an element whose instance overrides the fill", "O/P", { .url = "q.png" },
            R"({"fill":["$tone",{"type":"image","url":"q.png"}]})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const patch = patch_image(document, c.target, c.edit);
        ASSERT_THAT(patch, IsOk());
        EXPECT_EQ(compact(*patch), c.patch);
    }
}

// Follows an edit through to the end: image_patch computes the new fill from the document,
// patch_node stores it in a copy of the tree, and the tree is parsed and expanded again to see
// what is shown.
TEST(ImagePatch, AnInstanceElementIsWrittenIntoTheInstanceOverride)
{
    auto const document = images();
    auto const patch = patch_image(document, "I/P", { .url = "q.png", .mode = "contain" });
    ASSERT_THAT(patch, IsOk());
    auto root = document.value();
    ASSERT_THAT(workflow::patch_node(root, "I/P", *patch), IsOk());

    auto const& instance = root["children"][0]["children"][9];
    EXPECT_EQ(compact(instance["descendants"]),
        R"({"P":{"fill":["$brand",{"mode":"contain","type":"image","url":"q.png"}]}})");
    EXPECT_TRUE(root["children"][2].same_as(document.value()["children"][2]));

    auto const edited = reread(root);
    // The instance shows the new image while the component's own P keeps the old one.
    for (auto const& [path, url] : { std::pair { "I/P", "q.png" }, { "P", "p.png" } }) {
        SCOPED_TRACE(path);
        auto const shown = document::expanded_node(edited, path);
        ASSERT_THAT(shown, IsOk());
        // The stored "$brand" comes out as its colour after expansion, which shows that the
        // variable survived the edit as a working reference.
        EXPECT_EQ(shown->data["fill"][0], Value("#ff0000"));
        EXPECT_EQ(shown->data["fill"][1]["url"], Value(url));
    }
}

using test_files::TempFolder;

// A document showing a component of a library: the library's variables and images come with it.
class LibraryLayers : public testing::Test {
protected:
    // gtest makes a new fixture for each test, so an edit of m_root in one does not reach another.
    // The library has to be a real file because the import names it by path; the document that
    // imports it stays in memory.
    void SetUp() override
    {
        m_folder.write("brand.lumo", R"({"version": "2.8",
            "variables": {"accent": {"value": "#ff0000"}},
            "children": [{"id": "card", "type": "frame", "reusable": true, "children": [
                {"id": "logo", "type": "rectangle", "fill": ["$accent", {"type": "image", "url": "logo.png"}]}]}]})");
        m_root = parse(R"({"version": "2.8", "imports": {"brand": "brand.lumo"},
            "children": [{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": "brand:card"}]}]})");
    }

    // Sits in the same folder as brand.lumo, so the relative import is found. No file is written
    // at this path; it serves as the document's location.
    std::filesystem::path deck() const { return m_folder.path() / "deck.lumo"; }

    // Builds the document from m_root as it stands at the call. Library errors are listed apart
    // from the parse result, so both are checked; without the second check a library that did not
    // load would show up later as a puzzling missing layer.
    Document document() const
    {
        auto document = Document::from_bytes_scoped(deck(), compact(m_root), m_folder.path());
        if (document.is_error() || !document->libraries().errors.empty())
            throw std::runtime_error("library document does not load");
        return document.release_value();
    }

    TempFolder m_folder;
    // The tree of the importing document. It holds the instance A but not the element "logo",
    // which exists only in the library.
    Value m_root;
};

TEST_F(LibraryLayers, LayerStateReadsTheLibraries)
{
    std::vector<std::string> const ids { "A/logo" };
    // "A/logo" can be found only by loading the library, which is why the call needs the path and
    // the folder. The edit goes into the importing tree: the override under A is keyed by "logo",
    // the lock by the full path.
    ASSERT_THAT(workflow::set_layer_state(m_root, deck(), m_folder.path(), ids, false, true), IsOk());
    EXPECT_EQ(compact(m_root["children"][0]["children"][0]["descendants"]), R"({"logo":{"enabled":false}})");
    EXPECT_EQ(compact(m_root["metadata"]["tessary"]["layerLocks"]), R"({"A/logo":true})");
}

TEST_F(LibraryLayers, ImagePatchKeepsLibraryVariablesAndWritesLibraryImagesAsShown)
{
    // The local variable hides the member function from its own declaration onwards, so the call
    // needs this->. The document:: on the next line still names the namespace, because lookup
    // before :: ignores variables.
    auto const document = this->document();
    auto const shown = document::expanded_node(document, "A/logo");
    ASSERT_THAT(shown, IsOk());
    auto const library_url = shown->data["fill"][1]["url"];
    // The library stores "logo.png", but the shown layer has a rewritten URL. The prefix is
    // asserted and the rest is taken from the shown value, so the test does not depend on how it
    // is made up.
    ASSERT_TRUE(library_url.get_string() && library_url.get_string()->starts_with("__tessary_library_"));

    // The colour goes on naming the library's variable; the image keeps the form that finds its
    // file in the library, or takes the document's own new URL.
    auto const moded = patch_image(document, "A/logo", { .mode = "cover" });
    ASSERT_THAT(moded, IsOk());
    // The library's "$accent" is written as "$brand:accent", with the import's name in front,
    // since the importing document has no variable "accent" of its own. compact adds the quotes
    // around the URL, so the literal before it leaves them out.
    EXPECT_EQ(compact(*moded),
        R"({"fill":["$brand:accent",{"mode":"cover","type":"image","url":)" + compact(library_url) + "}]}");
    auto const renamed = patch_image(document, "A/logo", { .url = "mine.png" });
    ASSERT_THAT(renamed, IsOk());
    EXPECT_EQ(compact(*renamed), R"({"fill":["$brand:accent",{"type":"image","url":"mine.png"}]})");
}

}
