/*
 * Exercises inserting a node into a component instance, and the search that finds the parent
 * there. The insert tests write a small tree as JSON text, let insert_into run the edit on a copy,
 * and compare the edited tree and the returned path with what they expect. Where the effect counts
 * as well as the stored form, expanded() reads the edited tree back as a document and expands it.
 * The two tables of refusals also require that the tree comes back equal to the original. The last
 * test calls the search directly, with a node budget that the search counts down.
 */
#include "document/document.h"
#include "document/expansion.h"
#include "editing/instance_editing.h"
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
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

using test_json::compact;
using test_json::parse_relaxed;

// The text is pasted in as it stands, so `children` must be a whole JSON list with its brackets;
// the closing brace of the root is added here.
json::Value root_of(std::string_view children)
{
    return parse_relaxed(R"({"version": "2.8", "children": )" + std::string(children) + "}");
}

// The ids of a JSON list of nodes, or of an expanded node's children.
std::vector<std::string_view> ids_of(json::Value const& list)
{
    // A node without a text id shows up as "?" instead of being skipped, so length and positions
    // still match the list. The result holds views, not copies, and the list has to outlive it.
    std::vector<std::string_view> ids;
    for (auto const& node : list.as_array())
        ids.push_back(node["id"].get_string().value_or("?"));
    return ids;
}
std::vector<std::string> paths_of(Node const& node)
{
    // Takes the direct children in their order and nothing deeper. The paths are copied, so the
    // result stays good once the node is gone; one caller passes a temporary.
    std::vector<std::string> paths;
    for (auto const& child : node.children)
        paths.push_back(child.path);
    return paths;
}

// The node that each insert adds. Its id becomes the last segment of the returned path, as in
// "c1/n".
json::Value const k_new = parse_relaxed(R"({"id": "n", "type": "rectangle"})");

// A card component with a text, a frame and a nested instance of a pill component; a slide shows
// the card three times, once without overrides, and holds a plain frame.
constexpr std::string_view k_cards = R"([
    {"id": "card", "type": "frame", "reusable": true, "x": 5, "y": 5, "children": [
        {"id": "head", "type": "text", "content": "Hi"},
        {"id": "body", "type": "frame", "children": [{"id": "line", "type": "text"}]},
        {"id": "badge", "type": "ref", "ref": "pill"}]},
    {"id": "pill", "type": "frame", "reusable": true, "children": [{"id": "dot", "type": "ellipse"}]},
    {"id": "slide", "type": "frame", "children": [
        {"id": "c1", "type": "ref", "ref": "card", "descendants": {"body": {"name": "Body"}, "head": {"content": "Yo"}}},
        {"id": "c2", "type": "ref", "ref": "card", "descendants": {"badge": {"name": "Badge"},
            "badge/dot": {"fill": "#f00"}}},
        {"id": "c3", "type": "ref", "ref": "card"},
        {"id": "plain", "type": "frame", "children": [{"id": "inner", "type": "frame"}]}]}
])";

// The edit changes the root it is given, so the root travels back beside the result. It is kept on
// failure too, which lets a test check that a refused edit changed nothing.
struct Inserted {
    json::Value root;
    Result<std::string> path;
};

// The root is taken by value: a caller can pass one original to many cases and compare against it
// afterwards. Without an index the new node goes to the end.
Inserted insert_into(json::Value root, std::string_view parent, std::optional<uint64_t> index = std::nullopt,
    stdfs::path const& path = "/deck/deck.lumo", stdfs::path const& scope = "/")
{
    // The edit needs its own statement before the return. In the braced list below the root is
    // moved out first, so an insert written there would work on the moved-from value.
    auto result = instance_editing::insert(root, path, scope, parent, k_new, index);
    return { std::move(root), std::move(result) };
}

// The instance `id` on the slide of the card fixture.
json::Value const& instance(json::Value const& root, size_t position)
{
    // The slide is the third top-level node, and positions 0, 1 and 2 on it are c1, c2 and c3.
    // Fixed positions work because inserting into an instance adds nothing to the slide's own
    // list. The reference points into `root`, which must outlive it.
    return root["children"][2]["children"][position];
}

// Goes through text and the document reader on purpose: an edit that leaves an unreadable tree
// fails here, before anything is expanded. The helper throws because the ASSERT macros of gtest
// need a function that returns void; gtest reports the exception as a failure of the running test.
Node expanded(json::Value const& root, std::string_view path)
{
    auto document = Document::parse_scoped("/deck/deck.lumo", compact(root), "/");
    if (document.is_error())
        throw std::runtime_error("edited root does not parse: " + document.error().full_text());
    auto node = document::expanded_node(*document, path);
    if (node.is_error())
        throw std::runtime_error("does not expand: " + node.error().full_text());
    return node.release_value();
}

// c1 stores no children of its own, yet the index counts the three it shows: head, body and badge.
// The edit writes that list into the instance with the new node placed in it, so index 1 gives
// head, n, body, badge. An index equal to the count is still good and means the same as none.
TEST(InstanceInsert, IntoTheInstancesTopFrameWritesItsChildren)
{
    struct Case {
        std::string_view name;
        std::optional<uint64_t> index;
        std::vector<std::string_view> children;
    };
    std::vector<Case> const cases = {
        { "at the start", 0, { "n", "head", "body", "badge" } },
        { "in the middle", 1, { "head", "n", "body", "badge" } },
        { "at an index equal to the count", 3, { "head", "body", "badge", "n" } },
        { "without an index", std::nullopt, { "head", "body", "badge", "n" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const done = insert_into(root_of(k_cards), "c1", c.index);
        ASSERT_THAT(done.path, IsOk());
        // The path is the instance's path and the new id, whatever the index was.
        EXPECT_EQ(*done.path, "c1/n");
        EXPECT_EQ(ids_of(instance(done.root, 0)["children"]), c.children);
        // The overrides stay, and the component is untouched.
        EXPECT_EQ(
            compact(instance(done.root, 0)["descendants"]), R"({"body":{"name":"Body"},"head":{"content":"Yo"}})");
        EXPECT_EQ(done.root["children"][size_t(0)], root_of(k_cards)["children"][size_t(0)]);
    }
    // The stored list must take the place of the component's list when the instance is expanded.
    // If it were added to it instead, head, body and badge would show up twice here.
    auto const done = insert_into(root_of(k_cards), "c1", 1);
    EXPECT_EQ(
        paths_of(expanded(done.root, "c1")), (std::vector<std::string> { "c1/head", "c1/n", "c1/body", "c1/badge" }));
}

// The body frame belongs to the component, so the change is stored on the instance, under the key
// "body" of its "descendants". The entry holds the full new list of children, with the component's
// own "line" copied in, because it replaces the list and does not add to it.
TEST(InstanceInsert, IntoAFrameOfTheComponentWritesItsOverride)
{
    // Existing members of the override stay.
    auto const done = insert_into(root_of(k_cards), "c1/body");
    ASSERT_THAT(done.path, IsOk());
    EXPECT_EQ(*done.path, "c1/n");
    EXPECT_EQ(compact(instance(done.root, 0)["descendants"]),
        R"({"body":{"children":[{"id":"line","type":"text"},{"id":"n","type":"rectangle"}],"name":"Body"},)"
        R"("head":{"content":"Yo"}})");
    // Expansion names the nodes of one instance by the instance's path, however deep they sit.
    auto const body = expanded(done.root, "c1/body");
    EXPECT_EQ(paths_of(body), (std::vector<std::string> { "c1/line", "c1/n" }));
    EXPECT_EQ(body.data["name"].get_string(), "Body");

    // Without any override, "descendants" and the member are created.
    auto const bare = insert_into(root_of(k_cards), "c3/body", 0);
    ASSERT_THAT(bare.path, IsOk());
    EXPECT_EQ(*bare.path, "c3/n");
    // The compact text has its keys in alphabetical order, whatever order the fixture used, which
    // is why "descendants" comes before "id". Index 0 puts n ahead of the copied line.
    EXPECT_EQ(compact(instance(bare.root, 2)),
        R"({"descendants":{"body":{"children":[{"id":"n","type":"rectangle"},{"id":"line","type":"text"}]}},)"
        R"("id":"c3","ref":"card","type":"ref"})");
}

// The badge is itself an instance, so its entry also gets id, type and ref, where the plain body
// frame above got just its children. It also starts a naming level of its own: the new path is
// c2/badge/n, while a node put into c1/body is called c1/n.
TEST(InstanceInsert, IntoANestedInstanceRecordsItWhole)
{
    auto const done = insert_into(root_of(k_cards), "c2/badge");
    ASSERT_THAT(done.path, IsOk());
    EXPECT_EQ(*done.path, "c2/badge/n");
    // The nested instance's stored form, with its override, now carries the children; the
    // override of its own descendant stays beside it.
    EXPECT_EQ(compact(instance(done.root, 1)["descendants"]),
        R"({"badge":{"children":[{"id":"dot","type":"ellipse"},{"id":"n","type":"rectangle"}],)"
        R"("id":"badge","name":"Badge","ref":"pill","type":"ref"},"badge/dot":{"fill":"#f00"}})");
    auto const badge = expanded(done.root, "c2/badge");
    EXPECT_EQ(paths_of(badge), (std::vector<std::string> { "c2/badge/dot", "c2/badge/n" }));
    EXPECT_EQ(badge.data["name"].get_string(), "Badge");
}

// Each case runs on a fresh copy of the same tree, so a case cannot lean on what an earlier one
// did. Which error comes back depends on how far the path gets: an unknown first segment, a known
// one with nothing at the rest of the path, or a node that cannot hold children.
TEST(InstanceInsert, RefusesParentsItCannotUse)
{
    struct Case {
        std::string_view name;
        std::string_view parent;
        std::optional<uint64_t> index;
        std::string_view error;
    };
    // The range follows the children that the parent shows. c1 shows three, so 0 to 3 are good and
    // 4 is refused; c1/body shows one, so 2 is refused.
    static constexpr Case cases[] = {
        { "an instance id that names nothing", "nobody/body", {}, "Parent not found" },
        { "a path the instance does not have", "c1/nothing", {}, "Instance parent not found" },
        // Below a plain frame, nodes are named by their ids alone.
        { "a path below a plain frame", "plain/inner", {}, "Instance parent not found" },
        { "a text inside the instance", "c1/head", {}, "Parent must be a frame or group" },
        { "an index past the children", "c1", 4, "Insert index is out of range" },
        { "an index past an override's children", "c1/body", 2, "Insert index is out of range" },
        { "a plain frame as the first segment", "plain", {}, "Instance paths must begin with a component instance" },
    };
    auto const original = root_of(k_cards);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const done = insert_into(original, c.parent, c.index);
        EXPECT_THAT(done.path, FailsWith(c.error));
        EXPECT_EQ(done.root, original);
    }
}

// The faults sit in the tree here, not in the request. Several cases ask for "i/x", which names
// nothing: the search then has to walk over the broken node, and must report the fault it meets
// there instead of a missing parent.
TEST(InstanceInsert, RefusesBrokenInstances)
{
    struct Case {
        std::string_view name;
        std::string children;
        std::string_view parent;
        std::string_view error;
    };
    // The last case also has a ref to a component that does not exist. The duplicate id is the
    // error expected, so reading the tree as a document comes before looking up the component.
    std::vector<Case> const cases = {
        { "an instance's own child without an id",
            R"([{"id": "c", "type": "frame", "children": []},
                {"id": "i", "type": "ref", "ref": "c", "children": [{"type": "text"}]}])",
            "i/x", "Node needs an id" },
        { "an override that is not an object",
            R"([{"id": "c", "type": "frame", "children": [{"id": "t", "type": "frame"}]},
                {"id": "i", "type": "ref", "ref": "c", "descendants": {"t": 3}}])",
            "i/t", "Override must be an object" },
        { "an instance without a ref", R"([{"id": "i", "type": "ref"}])", "i", "Component needs a ref" },
        { "a nested instance without a ref",
            R"([{"id": "c", "type": "frame", "children": [{"id": "u", "type": "ref", "ref": 7}]},
                {"id": "i", "type": "ref", "ref": "c"}])",
            "i/x", "Component needs a ref" },
        { "a component that does not exist", R"([{"id": "i", "type": "ref", "ref": "gone"}])", "i",
            "Component not found" },
        { "a component used inside itself",
            R"([{"id": "loop", "type": "frame", "children": [{"id": "again", "type": "ref", "ref": "loop"}]},
                {"id": "i", "type": "ref", "ref": "loop"}])",
            "i/x", "Component reference cycle at loop" },
        { "a descendants map that is not an object",
            R"([{"id": "c", "type": "frame", "children": [{"id": "t", "type": "frame"}]},
                {"id": "i", "type": "ref", "ref": "c", "descendants": 5}])",
            "i/t", "Invalid descendants map" },
        // The batch so far is read as a document, and its refusal is passed on.
        { "an edited tree the reader refuses",
            R"([{"id": "i", "type": "ref", "ref": "c"}, {"id": "i", "type": "frame"}])", "i", "Duplicate node id i" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const original = root_of(c.children);
        auto const done = insert_into(original, c.parent);
        EXPECT_THAT(done.path, FailsWith(c.error));
        EXPECT_EQ(done.root, original);
    }
}

// A chain of components, each frame k{i} showing an instance u{i} of the next; "i" shows k0.
std::string component_chain(size_t components)
{
    // For two components the list is k0 holding u0, which refers to k1, then an empty k1, then i.
    // The last frame gets no child, so the chain ends there and forms no cycle.
    std::string text = "[";
    for (size_t i = 0; i < components; ++i) {
        text += R"({"id": "k)" + std::to_string(i) + R"(", "type": "frame", "children": [)";
        if (i + 1 < components)
            text += R"({"id": "u)" + std::to_string(i) + R"(", "type": "ref", "ref": "k)" + std::to_string(i + 1)
                + "\"}";
        // The comma is right after every frame, the last one included, because "i" always follows.
        text += "]},";
    }
    return text + R"({"id": "i", "type": "ref", "ref": "k0"}])";
}

// Holds the depth limit from both sides. With 96 components the parent path is i/u0/…/u94, which
// is 95 steps below "i", and the node still goes in.
TEST(InstanceInsert, ExpandsAtMost96ComponentsOnTheWayDown)
{
    // 96 components: "i" expands k0, and u0 … u94 expand k1 … k95; the deepest frame takes the node.
    std::string parent = "i";
    for (size_t i = 0; i < 95; ++i)
        parent += "/u" + std::to_string(i);
    auto const done = insert_into(root_of(component_chain(96)), parent);
    ASSERT_THAT(done.path, IsOk());
    EXPECT_EQ(*done.path, parent + "/n");

    // One component more is too many. The parent does not exist, so no early match can end the
    // search before it reaches the limit.
    EXPECT_THAT(
        insert_into(root_of(component_chain(97)), "i/none").path, FailsWith("Component edit exceeds the depth limit"));
}

// "i" shows a sheet of `instances` instances of a grid of `cells` rectangles, plus `extra` plain
// rectangles on the sheet.
std::string sheet(size_t instances, size_t cells, size_t extra)
{
    // Cells and instances put a comma before each entry but the first. The extra rectangles each
    // start with a comma, which relies on at least one instance standing before them.
    std::string text = R"([{"id": "grid", "type": "frame", "children": [)";
    for (size_t i = 0; i < cells; ++i)
        text += std::string(i ? "," : "") + R"({"id": "r)" + std::to_string(i) + R"(", "type": "rectangle"})";
    text += R"(]}, {"id": "sheet", "type": "frame", "children": [)";
    for (size_t i = 0; i < instances; ++i)
        text += std::string(i ? "," : "") + R"({"id": "g)" + std::to_string(i) + R"(", "type": "ref", "ref": "grid"})";
    for (size_t i = 0; i < extra; ++i)
        text += R"(, {"id": "e)" + std::to_string(i) + R"(", "type": "rectangle"})";
    return text + R"(]}, {"id": "i", "type": "ref", "ref": "sheet"}])";
}

TEST(InstanceInsert, VisitsAtMost50000Nodes)
{
    // The instance, 17 grid instances, 17 × 2,940 cells and two rectangles: 50,000 nodes, all
    // searched in vain.
    EXPECT_THAT(insert_into(root_of(sheet(17, 2940, 2)), "i/none").path, FailsWith("Instance parent not found"));
    // The third extra rectangle is node 50,001. The two errors tell the outcomes apart: "not
    // found" means the whole tree was searched within the limit, the other that the search gave
    // up.
    EXPECT_THAT(
        insert_into(root_of(sheet(17, 2940, 3)), "i/none").path, FailsWith("Component edit exceeds the node limit"));
}

using test_files::TempFolder;

// The imported library is read from disk, so this test needs a real folder, which is also passed
// as the scope. The edit goes into the document's instance, under "area" without the "brand:"
// prefix.
TEST(InstanceInsert, SearchesComponentsOfImportedLibraries)
{
    TempFolder folder;
    folder.write("lib.lumo", R"({"version": "2.8", "children": [
        {"id": "panel", "type": "frame", "reusable": true, "children": [{"id": "area", "type": "frame"}]},
        {"id": "card", "type": "frame", "reusable": true, "children": [{"id": "brand:card", "type": "frame"}]}]})");
    auto const root = parse_relaxed(R"({"version": "2.8", "imports": {"brand": "lib.lumo"}, "children": [
        {"id": "i", "type": "ref", "ref": "brand:panel"}]})");
    // The deck itself is not written to the folder. The tree is passed in memory, and this path
    // tells where the import "lib.lumo" is to be found.
    auto const document_path = folder.path() / "deck.lumo";

    auto const done = insert_into(root, "i/area", std::nullopt, document_path, folder.path());
    ASSERT_THAT(done.path, IsOk());
    EXPECT_EQ(*done.path, "i/n");
    EXPECT_EQ(compact(done.root["children"][size_t(0)]["descendants"]),
        R"({"area":{"children":[{"id":"n","type":"rectangle"}]}})");

    // A library component is found, but it is no instance in the document's own tree.
    auto const outside = insert_into(root, "brand:card", std::nullopt, document_path, folder.path());
    EXPECT_THAT(outside.path, FailsWith("Instance not found"));
    EXPECT_EQ(outside.root, root);
}

// The text t reads "inner" in its component, and both a and b override it. For i/a/t the entry
// "a/t" on i is the outermost, so "from i" wins over "from a". There is no "b/t" on i, so i/b/t
// keeps "from b".
TEST(InstanceSearch, LetsOuterOverridesWinOverInnerOnes)
{
    auto const document = Document::parse_scoped("/deck/deck.lumo", compact(root_of(R"([
        {"id": "inner", "type": "frame", "children": [{"id": "t", "type": "text", "content": "inner"}]},
        {"id": "outer", "type": "frame", "children": [
            {"id": "a", "type": "ref", "ref": "inner", "descendants": {"t": {"content": "from a"}}},
            {"id": "b", "type": "ref", "ref": "inner", "descendants": {"t": {"content": "from b"}}}]},
        {"id": "i", "type": "ref", "ref": "outer", "descendants": {"a/t": {"content": "from i"}}}])")),
        "/");
    ASSERT_THAT(document, IsOk());
    struct Case {
        std::string_view name;
        std::string_view target;
        std::string_view content;
    };
    static constexpr Case cases[] = {
        { "the outer instance's override wins", "i/a/t", "from i" },
        { "a nested instance's override applies where the outer one has none", "i/b/t", "from b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The search takes its budget by reference and lowers it, so each case starts with a full
        // one.
        size_t budget = instance_editing::MAX_VISITED_NODES;
        auto const found = instance_editing::node::visit(
            *document, *document->raw_node("i"), std::nullopt, c.target, {}, {}, budget);
        ASSERT_THAT(found, IsOk());
        // There are two layers to unwrap: an error in the result means the search failed, an empty
        // optional inside means it ended without a match. Both are ruled out before the match is
        // read.
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->path, c.target);
        EXPECT_EQ((*found)->node["content"].get_string(), c.content);
        // The target is a text, so there is no stored instance form to hand over.
        EXPECT_FALSE((*found)->instance.has_value());
    }

    // A found instance comes with its stored form, overrides applied, and its expanded form.
    size_t budget = instance_editing::MAX_VISITED_NODES;
    auto const found
        = instance_editing::node::visit(*document, *document->raw_node("i"), std::nullopt, "i/a", {}, {}, budget);
    ASSERT_THAT(found, IsOk());
    ASSERT_TRUE(found->has_value());
    // The expanded form has the id of a with the type and children of its component. The text
    // still reads "inner" here: a's override stays in the "descendants" of the stored form below,
    // and i's "a/t" shows in neither.
    EXPECT_EQ(compact((*found)->node),
        R"({"children":[{"content":"inner","id":"t","type":"text"}],"id":"a","type":"frame"})");
    ASSERT_TRUE((*found)->instance.has_value());
    EXPECT_EQ(compact(*(*found)->instance),
        R"({"descendants":{"t":{"content":"from a"}},"id":"a","ref":"inner","type":"ref"})");
    // Each visited node took one from the budget: i, then a.
    EXPECT_EQ(budget, instance_editing::MAX_VISITED_NODES - 2);
}

}
