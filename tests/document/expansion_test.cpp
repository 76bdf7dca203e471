/*
 * Checks how a document's component instances are expanded into trees of nodes, where overrides
 * and variables are applied, and when expansion must be refused. Most tests build a small document
 * from JSON text, ask for a root or a path, and compare the node paths, the compact data or the
 * error text. Table-driven tests build a new document for each row, so that no row sees what
 * another one left behind. The later tests deal with the census, a record of the outcomes and
 * costs of a document's roots which its first expansion takes and keeps with the document. There
 * the order of calls matters: an assertion about the census has to run before a call that would
 * take it.
 */
#include "document/component_imports.h"
#include "document/document.h"
#include "document/expansion.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;

using json::Value;

using test_json::compact;
using test_json::parse_relaxed;

// A compatibility document: the simplest header the parse accepts.
Document document_of(std::string_view children, std::string_view variables = "{}")
{
    // The pieces are pasted in as raw JSON, so a caller has to pass a complete list and a complete
    // object. The path given to the parse below is also what the asset tests expect back for
    // images that belong to the deck itself.
    auto text = R"({"version": "2.8", "variables": )" + std::string(variables) + R"(, "children": )"
        + std::string(children) + "}";
    auto document = Document::parse_scoped("/deck/deck.lumo", std::move(text), "/");
    // A fatal gtest assertion can only be used in a function returning void, so this helper throws
    // instead. The exception fails the calling test with the parse error in its message.
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

// Loads a stored document with its own folder as the scope. A file that can't be opened raises
// nothing here: the stream stays empty and the parse is given empty text, so a mistyped name has
// to be looked for behind whatever the parse reports.
Document fixture(std::string_view name)
{
    auto const path = stdfs::path(LUMORA_TEST_FIXTURES) / "expansion" / name;
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    auto document = Document::parse_scoped(path, text.str(), path.parent_path());
    if (document.is_error())
        throw std::runtime_error("bad fixture: " + document.error().full_text());
    return document.release_value();
}

// The paths of an expanded tree: "S(A(A/T A/B(A/B/U)))".
std::string outline(Node const& node)
{
    // The full path of each node is written, not its last segment, because the tests must tell A/T
    // from T. The recursion puts the children in brackets in their stored order, separated by one
    // space, and a node without children gets no brackets.
    std::string text = node.path;
    if (node.children.empty())
        return text;
    text += "(";
    for (size_t i = 0; i < node.children.size(); ++i)
        text += (i ? " " : "") + outline(node.children[i]);
    return text + ")";
}

using test_files::TempFolder;

// Every root of `edited` expands as it does in `fresh`, the same value read afresh, error text and
// all.
void expect_roots_expand_alike(Document const& edited, Document const& fresh)
{
    // The roots are walked in the fresh document, and the ids found there are asked of both
    // documents. Expanding them also takes the census of the fresh document, which a caller relies
    // on when it compares the work of the two afterwards.
    for (auto const& root : fresh.value()["children"].as_array()) {
        auto const id = root["id"].as_string();
        SCOPED_TRACE(id);
        auto const carried = document::expands(edited, id);
        auto const read = document::expands(fresh, id);
        // This must be fatal, because the next lines read the error of both results. It leaves
        // only this helper, so the calling test goes on with its next step after a mismatch.
        ASSERT_EQ(carried.is_ok(), read.is_ok());
        if (read.is_error()) {
            EXPECT_EQ(carried.error().full_text(), read.error().full_text());
        }
    }
}

TEST(Expansion, GivesInstanceContentPathsBelowTheInstance)
{
    auto const document = fixture("instances.lumo");
    auto const slide = document::expand(document, "S");
    ASSERT_THAT(slide, IsOk());
    // The name of an instance becomes a path segment, and a nested instance adds one more: U lies
    // in B, which lies in A, hence A/B/U. T and B are plain children of the component's content
    // and sit directly below A.
    EXPECT_EQ(outline(*slide), "S(A(A/T A/B(A/B/U)) P(P/W))");

    // The instance's root carries the component's type and properties under the instance's id,
    // with the instance's own keys laid over them.
    auto const& card = slide->children[0];
    // The compact text lists keys in alphabetical order, and the expected strings here and in the
    // other tests have to be written that way. Children are held in the node's own list and so
    // don't appear in its data.
    EXPECT_EQ(compact(card.data), R"({"id":"A","name":"Card A","type":"frame","width":200,"x":10,"y":20})");
    EXPECT_EQ(compact(card.children[0].data), R"({"content":"Welcome","fill":"#111111","id":"T","type":"text"})");
    EXPECT_EQ(compact(card.children[1].data), R"({"id":"B","name":"Badge","type":"frame"})");
    // An instance without a position of its own has none: the component's is never taken.
    auto const& placed = slide->children[1].data;
    EXPECT_FALSE(placed.contains("x"));
    EXPECT_FALSE(placed.contains("y"));
}

TEST(Expansion, InstanceChildrenReplaceTheComponentsChildren)
{
    struct Case {
        std::string_view name;
        std::string_view instance_children;
        std::string_view outline;
    };
    // The difference between an absent key and an empty list is what counts here. Without children
    // the instance shows the component's T, while an empty list is a replacement by nothing and
    // leaves A without children.
    static constexpr Case cases[] = {
        { "own children", R"(, "children": [{"id": "W", "type": "text"}, {"id": "X", "type": "text"}])",
            "S(A(A/W A/X))" },
        { "an empty list removes them", R"(, "children": [])", "S(A)" },
        { "no children keeps the component's", "", "S(A(A/T))" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The first literal ends right after the ref, inside the object of A. Each row's text
        // therefore has to begin with a comma, or be empty, for the result to stay valid JSON.
        auto const document = document_of(R"([
            {"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": "K")"
            + std::string(c.instance_children) + R"(}]},
            {"id": "K", "type": "frame", "children": [{"id": "T", "type": "text"}]}])");
        auto const slide = document::expand(document, "S");
        ASSERT_THAT(slide, IsOk());
        EXPECT_EQ(outline(*slide), c.outline);
    }
}

// Overrides of the instance A of K; K holds the text T and the instance B of the badge M, whose
// child is the text U.
TEST(Expansion, AppliesDescendantOverrides)
{
    // The last two fields have defaults, so a row that expects an error can stop after the third
    // one. The loop tells the two kinds of row apart by the empty path alone, so a row expecting
    // success must name a node to check.
    struct Case {
        std::string_view name;
        std::string_view descendants;
        std::string_view outline; // or the error, for a case without a path
        std::string_view path {}; // a node whose data is then checked...
        std::string_view data {}; // ...against this
    };
    // Only an instance adds a path segment; an ordinary parent does not. This is why a child Q
    // placed inside T is found at A/Q and not at A/T/Q, and why children that an override of A
    // gives to B appear as A/V.
    static constexpr std::string_view unchanged = "S(A(A/T A/B(A/B/U)))";
    // Rows list keys in an awkward order on purpose. B/U stands before B, yet its content
    // survives, since B is rebuilt first and the property laid on afterwards. Q exists only once T
    // has been replaced, so its override must wait as well. With B/Nope and Zed both missing, the
    // error names Zed, one segment deep against two. A target is looked up before its override is
    // examined, so Nope with the value 5 is reported as missing, while T with the value 5 gets the
    // complaint about its form.
    static constexpr Case cases[] = {
        { "property override", R"({"T": {"content": "Hello", "fontSize": 30}})", unchanged, "A/T",
            R"({"content":"Hello","fontSize":30,"id":"T","type":"text"})" },
        { "property override inside a nested instance", R"({"B/U": {"content": "Sale"}})", unchanged, "A/B/U",
            R"({"content":"Sale","id":"U","type":"text"})" },
        { "replacement, then a property override of the rebuilt node",
            R"({"B/U": {"content": "Sale"}, "B": {"type": "ref", "ref": "M", "name": "Other badge"}})", unchanged,
            "A/B/U", R"({"content":"Sale","id":"U","type":"text"})" },
        { "replacement carries its own properties", R"({"B": {"type": "ref", "ref": "M", "name": "Other badge"}})",
            unchanged, "A/B", R"({"id":"B","name":"Other badge","type":"frame"})" },
        { "replacement keeps the target's id", R"({"T": {"type": "rectangle", "id": "other", "fill": "#000000"}})",
            unchanged, "A/T", R"({"fill":"#000000","id":"T","type":"rectangle"})" },
        { "replacement without the node a property override names",
            R"({"B": {"type": "ref", "ref": "Empty"}, "B/U": {"content": "Sale"}})",
            "Missing instance descendant A/B/U" },
        { "children override keeps the target's properties", R"({"T": {"children": [{"id": "Q", "type": "text"}]}})",
            "S(A(A/T(A/Q) A/B(A/B/U)))", "A/T", R"({"content":"Title","id":"T","type":"text"})" },
        { "children override of a nested instance", R"({"B": {"children": [{"id": "V", "type": "text"}]}})",
            "S(A(A/T A/B(A/V)))", "A/B", R"({"id":"B","name":"Badge","type":"frame"})" },
        { "property overrides come after every replacement",
            R"({"T": {"type": "frame", "children": [{"id": "Q", "type": "text"}]}, "Q": {"content": "late"}})",
            "S(A(A/T(A/Q) A/B(A/B/U)))", "A/Q", R"({"content":"late","id":"Q","type":"text"})" },
        { "shallower targets come first", R"({"B/Nope": {"type": "text"}, "Zed": {"type": "text"}})",
            "Missing instance descendant A/Zed" },
        { "missing target", R"({"Nope": {"content": "x"}})", "Missing instance descendant A/Nope" },
        { "missing target of a replacement", R"({"B/Nope": {"type": "text"}})",
            "Missing instance descendant A/B/Nope" },
        { "missing target before the override's form", R"({"Nope": 5})", "Missing instance descendant A/Nope" },
        { "override that is not an object", R"({"T": 5})", "Override must be an object" },
        { "override that sets the id", R"({"T": {"content": "x", "id": "T2"}})", "Override cannot change identity" },
        { "override that sets the ref", R"({"B": {"ref": "Empty"}})", "Override cannot change identity" },
        { "descendants that are not an object", R"([{"T": {"content": "x"}}])", unchanged, "A/T",
            R"({"content":"Title","id":"T","type":"text"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const document = document_of(R"([
            {"id": "S", "type": "frame", "children": [
                {"id": "A", "type": "ref", "ref": "K", "descendants": )"
            + std::string(c.descendants) + R"(}]},
            {"id": "K", "type": "frame", "children": [
                {"id": "T", "type": "text", "content": "Title"},
                {"id": "B", "type": "ref", "ref": "M"}]},
            {"id": "M", "type": "frame", "name": "Badge", "children": [{"id": "U", "type": "text", "content": "New"}]},
            {"id": "Empty", "type": "frame"}])");
        auto slide = document::expand(document, "S");
        // For an error row the outline field holds the expected message, and there is no tree to
        // look at, so the rest of the loop body is skipped.
        if (c.path.empty()) {
            EXPECT_THAT(slide, FailsWith(std::string(c.outline)));
            continue;
        }
        ASSERT_THAT(slide, IsOk());
        EXPECT_EQ(outline(*slide), c.outline);
        auto const* node = slide->find_mut(c.path);
        // Fatal because the next line dereferences the pointer. The path given to the lookup is
        // the full one within the slide, such as A/B/U, not the key used in the descendants
        // object.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(compact(node->data), c.data);
    }
}

TEST(Expansion, RefusesBrokenInstances)
{
    struct Case {
        std::string_view name;
        std::string_view children;
        std::string_view error;
    };
    // A cycle is reported at the component that is entered a second time: S leads to K, K to M and
    // M back to K, so K is named although M holds the closing ref. An absent ref and a ref of the
    // wrong type share one message. Children of the wrong type are an error, unlike descendants of
    // the wrong type, which the override table shows to be ignored.
    static constexpr Case cases[] = {
        { "component containing an instance of itself",
            R"([{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": "K"}]},
              {"id": "K", "type": "frame", "children": [{"id": "again", "type": "ref", "ref": "K"}]}])",
            "Component reference cycle at K" },
        { "cycle through another component",
            R"([{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": "K"}]},
              {"id": "K", "type": "frame", "children": [{"id": "m", "type": "ref", "ref": "M"}]},
              {"id": "M", "type": "frame", "children": [{"id": "k", "type": "ref", "ref": "K"}]}])",
            "Component reference cycle at K" },
        { "unknown component",
            R"([{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": "nowhere"}]}])",
            "Missing component nowhere: not found" },
        { "ref that is not text",
            R"([{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": 7}]}])",
            "Component ref missing target" },
        { "instance without a ref", R"([{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref"}]}])",
            "Component ref missing target" },
        { "instance children that are not a list",
            R"([{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": "K", "children": {}}]},
              {"id": "K", "type": "frame"}])",
            "Instance children must be an array" },
        { "instance child without an id",
            R"([{"id": "S", "type": "frame", "children": [
                  {"id": "A", "type": "ref", "ref": "K", "children": [{"type": "text"}]}]},
              {"id": "K", "type": "frame"}])",
            "Expanded node missing id" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary document lives until the end of the full expression, so it is still there
        // while the matcher examines the result.
        EXPECT_THAT(document::expand(document_of(c.children), "S"), FailsWith(std::string(c.error)));
    }
}

// K is used twice below S and M is reached through both uses. Meeting a component again is a cycle
// only while it is still being expanded further up the same branch, so a check that remembered
// every component seen in the slide would wrongly refuse this one.
TEST(Expansion, UsesOneComponentSideBySideWithoutACycle)
{
    auto const document = document_of(R"([
        {"id": "S", "type": "frame", "children": [
            {"id": "A", "type": "ref", "ref": "K"}, {"id": "C", "type": "ref", "ref": "K"}]},
        {"id": "K", "type": "frame", "children": [{"id": "m", "type": "ref", "ref": "M"}]},
        {"id": "M", "type": "frame"}])");
    auto const slide = document::expand(document, "S");
    ASSERT_THAT(slide, IsOk());
    EXPECT_EQ(outline(*slide), "S(A(A/m) C(C/m))");
}

TEST(Expansion, ExpandsOnlyTopLevelNodes)
{
    auto const document = fixture("instances.lumo");
    // T and A do exist in the fixture, but deeper down, and the message says so instead of calling
    // them unknown. K is a component and a root as well, so it can be expanded by itself.
    EXPECT_THAT(document::expand(document, "T"), FailsWith("Export selection T must be a top-level object"));
    EXPECT_THAT(document::expand(document, "A"), FailsWith("Export selection A must be a top-level object"));
    EXPECT_THAT(document::expand(document, "K"), IsOk());
}

// The slide S holds one instance I of the empty frame K with `children` instance children:
// S, I and the copy of K count one each.
std::string slide_with_instance_children(size_t children)
{
    // The comma belongs to the start of each item but the first, so two children give c0, a comma
    // and c1 with nothing trailing, and zero children give an empty list.
    std::string list;
    for (size_t i = 0; i < children; ++i)
        list += (i ? ",{\"id\":\"c" : "{\"id\":\"c") + std::to_string(i) + "\",\"type\":\"rectangle\"}";
    return R"([{"id": "S", "type": "frame", "children": [{"id": "I", "type": "ref", "ref": "K", "children": [)" + list
        + R"(]}]}, {"id": "K", "type": "frame"}])";
}

// S, the instance I and the copy of K are levels 0 to 2; the instance's children nest below.
std::string slide_with_nested_instance_children(size_t levels)
{
    // The text is built from the inside out, each pass wrapping what exists so far in one more
    // frame. Three levels give n2 around n1 around the leaf. The leaf itself is the first level,
    // so the loop starts at 1, and the leaf ends up at level 2 plus the argument.
    std::string nested = R"({"id": "leaf", "type": "text"})";
    for (size_t level = 1; level < levels; ++level)
        nested = R"({"id": "n)" + std::to_string(level) + R"(", "type": "frame", "children": [)" + nested + "]}";
    return R"([{"id": "S", "type": "frame", "children": [{"id": "I", "type": "ref", "ref": "K", "children": [)" + nested
        + R"(]}]}, {"id": "K", "type": "frame"}])";
}

TEST(Expansion, StopsAtTheNodeBudget)
{
    // The three nodes around the children bring the total to exactly the maximum, which must still
    // be accepted.
    auto const at_limit = document_of(slide_with_instance_children(document::MAX_EXPANDED_NODES - 3));
    auto const slide = document::expand(at_limit, "S");
    ASSERT_THAT(slide, IsOk());
    EXPECT_EQ(slide->children[0].children.size(), document::MAX_EXPANDED_NODES - 3);

    // One more child makes the total the maximum plus one, the smallest document that has to fail.
    // Together the two halves catch a limit that is off by one in either direction.
    auto const past_limit = document_of(slide_with_instance_children(document::MAX_EXPANDED_NODES - 2));
    EXPECT_THAT(document::expand(past_limit, "S"), FailsWith("Expanded document exceeds node/depth limit"));
}

TEST(Expansion, CountsRebuiltOverrideTargetsAgainstTheBudget)
{
    // S, the filler instance F with the copy of E and its children, then A, the copy of K, its
    // child T and the rebuilt T: the filler's children plus seven.
    auto const slide_with_filler = [](size_t filler) {
        // The filler brings the count close to the limit so that a single node decides the
        // outcome. The T that gets replaced isn't in the finished tree but remains counted; if it
        // were given back, the second document below would fit.
        std::string list;
        for (size_t i = 0; i < filler; ++i)
            list += (i ? ",{\"id\":\"c" : "{\"id\":\"c") + std::to_string(i) + "\",\"type\":\"rectangle\"}";
        return document_of(R"([
            {"id": "S", "type": "frame", "children": [
                {"id": "F", "type": "ref", "ref": "E", "children": [)"
            + list + R"(]},
                {"id": "A", "type": "ref", "ref": "K", "descendants": {"T": {"type": "text"}}}]},
            {"id": "E", "type": "frame"},
            {"id": "K", "type": "frame", "children": [{"id": "T", "type": "text"}]}])");
    };
    // Seven fixed nodes plus the filler make exactly the maximum here. The next call has one
    // filler child more, reaches the maximum plus one and must fail.
    EXPECT_THAT(document::expand(slide_with_filler(document::MAX_EXPANDED_NODES - 7), "S"), IsOk());
    EXPECT_THAT(document::expand(slide_with_filler(document::MAX_EXPANDED_NODES - 6), "S"),
        FailsWith("Expanded document exceeds node/depth limit"));
}

TEST(Expansion, StopsAtTheDepthLimit)
{
    // The first instance child is at level 3, so a nest of the maximum minus two puts the leaf
    // exactly at the deepest level allowed. The second document is one frame deeper and puts it
    // one level beyond.
    auto const at_limit = document_of(slide_with_nested_instance_children(document::MAX_EXPANSION_LEVEL - 2));
    EXPECT_THAT(document::expand(at_limit, "S"), IsOk());
    auto const past_limit = document_of(slide_with_nested_instance_children(document::MAX_EXPANSION_LEVEL - 1));
    EXPECT_THAT(document::expand(past_limit, "S"), FailsWith("Expanded document exceeds node/depth limit"));
}

TEST(ExpandedNode, FindsNodesByPath)
{
    auto const document = fixture("instances.lumo");
    struct Case {
        std::string_view name;
        std::string_view path;
        std::string_view outline;
        std::string_view data;
        std::string_view error {};
    };
    // The lookup fails in two ways. An id that is stored nowhere gives the first message, even
    // when more segments follow it. An id that is known, but whose path doesn't lead to an
    // expanded node, gives the second. T and A/T show why the path matters: the bare id yields the
    // component's own text, Title, and the path through the instance yields the overridden one,
    // Welcome. Expanded as a root, M adds no segment, so its child is plain U.
    static constexpr Case cases[] = {
        { "a descendant of an instance, overridden and resolved", "A/T", "A/T",
            R"({"content":"Welcome","fill":"#111111","id":"T","type":"text"})" },
        { "an instance with its subtree", "A/B", "A/B(A/B/U)", R"({"id":"B","name":"Badge","type":"frame"})" },
        { "under the theme its instance selects", "P/W", "P/W",
            R"({"content":"Own child","fill":"#eeeeee","id":"W","type":"text"})" },
        { "a top-level node", "M", "M(U)", R"({"id":"M","name":"Badge","type":"frame"})" },
        { "a stored node inside a component", "T", "T",
            R"({"content":"Title","fill":"#111111","id":"T","type":"text"})" },
        { "an id nothing holds", "nowhere", "", "", "Node not found" },
        { "an id nothing holds, before a slash", "nowhere/T", "", "", "Node not found" },
        { "a path the instance does not hold", "A/Nope", "", "", "Instance descendant not found" },
        // S holds W among the stored children of its instance P, where it is expanded as P/W.
        { "the bare id of an instance child", "W", "", "", "Instance descendant not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const node = document::expanded_node(document, c.path);
        // Rows that expect a failure leave outline and data empty, so the error field has to be
        // tested before anything is read from the node.
        if (!c.error.empty()) {
            EXPECT_THAT(node, FailsWith(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(node, IsOk());
        EXPECT_EQ(outline(*node), c.outline);
        EXPECT_EQ(compact(node->data), c.data);
    }
}

TEST(LibraryComponents, ExpandFromTheLibrariesNodes)
{
    auto document = document_of(R"([
        {"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": "brand:card", "name": "Mine"}]},
        {"id": "S2", "type": "frame", "children": [{"id": "G", "type": "ref", "ref": "gone:card"}]}])");
    component_imports::Libraries libraries;
    // Nodes are stored under the same prefixed name that a ref uses, and the ref inside the card
    // is written with the prefix too. The ids within the nodes stay bare, which is why the path
    // below is A/chip.
    libraries.nodes.emplace("brand:card", parse_relaxed(R"({"id": "card", "type": "frame", "name": "Card",
        "children": [{"id": "chip", "type": "ref", "ref": "brand:chip"}]})"));
    libraries.nodes.emplace("brand:chip", parse_relaxed(R"({"id": "chip", "type": "text", "content": "chip"})"));
    libraries.errors.emplace("gone:", "Missing component library /deck/gone.lumo: No such file or directory");
    // The libraries have to be in place before the first expansion, since the refs of both slides
    // can only be resolved through them.
    document.set_libraries(std::move(libraries));

    auto const slide = document::expand(document, "S");
    ASSERT_THAT(slide, IsOk());
    EXPECT_EQ(outline(*slide), "S(A(A/chip))");
    EXPECT_EQ(compact(slide->children[0].data), R"({"id":"A","name":"Mine","type":"frame"})");
    EXPECT_EQ(compact(slide->children[0].children[0].data), R"({"content":"chip","id":"chip","type":"text"})");
    // The message puts the ref first and then the text recorded for its library, so the reason the
    // library is unavailable reaches whoever expands the slide. Only S2 refers to it, and S has
    // expanded normally above.
    EXPECT_THAT(document::expand(document, "S2"),
        FailsWith("Missing component gone:card: Missing component library /deck/gone.lumo: No such file or "
                  "directory"));
}

TEST(LibraryComponents, ReportTheFailureOfTheLibraryTheyNameOnly)
{
    struct Case {
        std::string_view name;
        std::string_view ref;
        std::string_view error;
    };
    // An error is matched by its key as a prefix of the ref, and the colon is part of the key. So
    // gone:inner:card matches the key gone: but gonefishing:card does not, although both begin
    // with the same four letters. A ref that matches no key gets the plain answer that it was not
    // found.
    static constexpr Case cases[] = {
        { "the failed library", "gone:card", "Missing component gone:card: the library failed" },
        { "a library nested in the failed one", "gone:inner:card",
            "Missing component gone:inner:card: the library failed" },
        { "a library whose name only begins like the failed one", "gonefishing:card",
            "Missing component gonefishing:card: not found" },
        { "a loaded library without the component", "brand:nothing", "Missing component brand:nothing: not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = document_of(R"([{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": ")"
            + std::string(c.ref) + R"("}]}])");
        component_imports::Libraries libraries;
        libraries.errors.emplace("gone:", "the library failed");
        // This key has no colon and none of the refs in the table begins with it. Its text must
        // not turn up in any message below.
        libraries.errors.emplace("imports", "ignored for components");
        document.set_libraries(std::move(libraries));
        EXPECT_THAT(document::expand(document, "S"), FailsWith(std::string(c.error)));
    }
}

TEST(LibraryComponents, ComeFromLibraryFilesWithTheirVariablesAndImages)
{
    TempFolder folder;
    // The library has to be on disk before the deck is read, because the import names it by a path
    // relative to the deck's folder.
    auto const library = folder.write("brand.lumo", R"({"version": "2.8",
        "variables": {"accent": {"value": "#ff0000"}},
        "children": [
            {"id": "card", "type": "frame", "fill": "$accent", "children": [
                {"id": "logo", "type": "rectangle", "fill": {"type": "image", "url": "logo.png"}},
                {"id": "inner", "type": "ref", "ref": "chip"},
                {"id": "photo", "type": "image", "url": "photo.png"}]},
            {"id": "chip", "type": "text", "content": "chip"}]})");
    auto document = Document::from_bytes_scoped(folder.path() / "deck.lumo",
        R"({"version": "2.8", "imports": {"brand": "brand.lumo"},
        "children": [{"id": "S", "type": "frame", "children": [{"id": "A", "type": "ref", "ref": "brand:card"}]}]})",
        folder.path());
    ASSERT_THAT(document, IsOk());
    // The streamed message is evaluated only when the assertion fails, that is when there is at
    // least one error, so the first element is never read from an empty map.
    ASSERT_TRUE(document->libraries().errors.empty()) << document->libraries().errors.begin()->second;

    auto const slide = document::expand(*document, "S");
    ASSERT_THAT(slide, IsOk());
    EXPECT_EQ(outline(*slide), "S(A(A/logo A/inner A/photo))");
    auto const& card = slide->children[0];
    // The deck declares no variables, so the colour can only have come from the library's own. An
    // expansion that looked the name up in the deck would find nothing.
    EXPECT_EQ(card.data["fill"], Value("#ff0000"));
    EXPECT_EQ(compact(card.children[1].data), R"({"content":"chip","id":"inner","type":"text"})");

    // The path is made canonical before it is hashed, so that a temporary folder reached through a
    // symbolic link still gives the same origin. The address consists of a fixed prefix, this
    // hash, an underscore and the encoded original address.
    auto const origin = crypto::sha256_hex(stdfs::canonical(library).string());
    auto const url = "__tessary_library_" + origin + "_" + encoding::base64url(std::string_view("logo.png"));
    EXPECT_EQ(compact(card.children[0].data["fill"]), R"({"type":"image","url":")" + url + R"("})");
    // The way back: the generated address must lead to the library's file and the address as
    // written there, because logo.png is relative to the library and not to the deck.
    EXPECT_EQ(
        document::asset_source(*document, url), (document::AssetSource { stdfs::canonical(library), "logo.png" }));
    // An image node of the library is read from the library too.
    auto const photo = "__tessary_library_" + origin + "_" + encoding::base64url(std::string_view("photo.png"));
    EXPECT_EQ(compact(card.children[2].data), R"({"id":"photo","type":"image","url":")" + photo + R"("})");
}

TEST(AssetSource, FindsTheFileAnImageBelongsTo)
{
    auto document = document_of("[]");
    // The origin has the length of a SHA-256 digest in hex, 64 characters. Different letters make
    // keys that can't be confused with one another: a is a known origin, b a known asset and c is
    // registered nowhere.
    std::string const origin(64, 'a');
    component_imports::Libraries libraries;
    libraries.origins.emplace(origin, "/lib/brand.lumo");
    // This second kind of key has no encoded part and is looked up whole. The row without an
    // encoded part has the same shape but uses the letter a, which is registered as an origin
    // only, so it isn't found here.
    libraries.assets.emplace("__tessary_library_" + std::string(64, 'b'),
        component_imports::AssetSource { "/lib/brand.lumo", "images/logo.png" });
    document.set_libraries(std::move(libraries));

    auto const library_url = [&](std::string_view origin_key, std::string_view encoded) {
        return "__tessary_library_" + std::string(origin_key) + "_" + std::string(encoded);
    };
    // The strings are put together at run time, so the rows own them, where the other tables can
    // hold views of literals.
    struct Case {
        std::string name;
        std::string url;
        document::AssetSource source;
    };
    // An address that can't be resolved to a library is not an error: it comes back unchanged with
    // the deck as its source. That holds for an unknown origin, for padding in the encoded part,
    // for decoded bytes that aren't UTF-8 and for a missing encoded part, just as for an ordinary
    // address.
    Case const cases[] = {
        { "asset key of a library image", "__tessary_library_" + std::string(64, 'b'),
            { "/lib/brand.lumo", "images/logo.png" } },
        { "library-scoped URL", library_url(origin, encoding::base64url(std::string_view("a/b.png"))),
            { "/lib/brand.lumo", "a/b.png" } },
        { "unknown origin", library_url(std::string(64, 'c'), "YQ"),
            { "/deck/deck.lumo", library_url(std::string(64, 'c'), "YQ") } },
        { "padded encoding", library_url(origin, "YQ=="), { "/deck/deck.lumo", library_url(origin, "YQ==") } },
        { "encoding that is not UTF-8", library_url(origin, encoding::base64url(std::string_view("\xff"))),
            { "/deck/deck.lumo", library_url(origin, encoding::base64url(std::string_view("\xff"))) } },
        { "no encoded part", "__tessary_library_" + origin, { "/deck/deck.lumo", "__tessary_library_" + origin } },
        { "ordinary URL", "images/photo.png", { "/deck/deck.lumo", "images/photo.png" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(document::asset_source(document, c.url), c.source);
    }
}

long peak_rss_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux this field is in KiB. It is a high-water mark that doesn't fall when memory is
    // freed, so the difference of two readings shows how far the peak has risen, not how much is
    // in use.
    return usage.ru_maxrss;
}

TEST(Expansion, SharesComponentContentInsteadOfCopyingIt)
{
    // A component of about 1 MiB (a long text and a long list of points) shown 5,000 times:
    // copied, the tree would take some 5 GiB.
    std::string const content(900 * 1024, 'x');
    std::string points = "[";
    for (size_t i = 0; i < 20'000; ++i)
        points += (i ? "," : "") + std::to_string(i * 7 % 1000);
    points += "]";
    std::string instances;
    // Each instance has its own id and its own x, so the root of each copy holds different data
    // while everything below it is the same.
    for (size_t i = 0; i < 5'000; ++i)
        instances += (i ? ",{\"id\":\"i" : "{\"id\":\"i") + std::to_string(i)
            + "\",\"type\":\"ref\",\"ref\":\"K\",\"x\":" + std::to_string(i) + "}";
    auto const document = document_of(R"([{"id": "S", "type": "frame", "children": [)" + instances + R"(]},
        {"id": "K", "type": "frame", "children": [
            {"id": "text", "type": "text", "content": ")"
        + content + R"("},
            {"id": "shape", "type": "path", "points": )"
        + points + "}]}]");

    auto const before = peak_rss_kib();
    // Counted as in the budget tests, the slide comes to 20,001 nodes: S, and for each of the
    // 5,000 instances the instance, the copy of K and its two children. The node limit has to
    // leave room for that.
    auto const slide = document::expand(document, "S");
    // The second reading comes directly after the expansion, before an assertion can allocate
    // memory and be counted with it.
    auto const grown_kib = peak_rss_kib() - before;
    ASSERT_THAT(slide, IsOk());
    ASSERT_EQ(slide->children.size(), 5'000u);
    // The bound of 500 MiB is about a tenth of what full copies would need. It leaves room for the
    // nodes themselves and for varying allocators, and still fails clearly if the content is
    // duplicated.
    EXPECT_LT(grown_kib, 500 * 1024);

    // Every copy shows the stored values themselves.
    auto const& stored = document.raw_node("text")->find("content");
    // Equality would also hold for a copy, so identity with the stored value is asked for. The
    // last instance is checked for the text and the first for the points, which covers a string
    // and an array at both ends of the list.
    EXPECT_TRUE(slide->children[4'999].children[0].data["content"].same_as(*stored));
    EXPECT_TRUE(slide->children[0].children[1].data["points"].same_as((*document.raw_node("shape"))["points"]));
}

}

namespace {

// `frames` reusable frames, each holding two instances of the next, and `roots` slides holding
// one instance of the first: with thirty frames every slide would expand to 2^30 nodes, and each
// fills its own budget.
Document component_bomb(size_t frames, size_t roots, std::string const& extra_root = {})
{
    std::string children;
    for (size_t i = 0; i < frames; ++i) {
        children += fmt::format(R"({{"id": "k{}", "type": "frame", "reusable": true, "children": [)", i);
        // The last frame gets no children, which ends the chain; without this test it would refer
        // to a component that doesn't exist. In the format strings doubled braces stand for
        // literal ones.
        if (i + 1 < frames)
            children += fmt::format(
                R"({{"id": "a{0}", "type": "ref", "ref": "k{1}"}}, {{"id": "b{0}", "type": "ref", "ref": "k{1}"}})", i,
                i + 1);
        children += "]}, ";
    }
    for (size_t i = 0; i < roots; ++i)
        children += fmt::format(
            R"({{"id": "s{0}", "type": "frame", "children": [{{"id": "i{0}", "type": "ref", "ref": "k0"}}]}}, )", i);
    // Each item before this one ends in a comma, so a final item without one is needed to close
    // the list. By default it is a frame that uses no components and should expand whenever the
    // document as a whole is within bounds.
    children += extra_root.empty() ? R"({"id": "plain", "type": "frame"})" : extra_root;
    auto document
        = Document::parse_scoped("/w/bomb.lumo", R"({"version": "2.8", "children": [)" + children + "]}", "/w");
    if (document.is_error())
        throw std::runtime_error("bad bomb: " + document.error().full_text());
    return document.release_value();
}

}

// One root over its own budget fails alone; a document whose roots together need more than the
// document's total fails every root at once, so a small file can never keep a request busy.
TEST(Expansion, GivesEachRootAlikeWhetherOrNotItsExpandTakesTheCensus)
{
    // The first expansion of a document takes its census, which expands every root: the root
    // asked for comes from the census then, and from an expansion of its own afterwards.
    auto const document = fixture("instances.lumo");
    for (auto const& root : document.value()["children"].as_array()) {
        auto const id = root["id"].as_string();
        SCOPED_TRACE(id);
        // A new copy is read for each root, because only the first expansion of a document takes
        // the census. With a shared copy, just the first root of the loop would be tested that
        // way.
        auto const fresh = fixture("instances.lumo");
        // The order of these two calls is the point of the test: the first answer comes with the
        // census, the second from an expansion of the root alone. Comparing the complete JSON also
        // catches differences below the root.
        auto const first = document::expand(fresh, id);
        auto const again = document::expand(fresh, id);
        ASSERT_EQ(first.is_ok(), again.is_ok());
        if (first.is_ok()) {
            EXPECT_EQ(first->to_json(), again->to_json());
        } else {
            EXPECT_EQ(first.error().full_text(), again.error().full_text());
        }
    }
}

TEST(Expansion, BoundsTheWorkOfAllRootsTogether)
{
    constexpr std::string_view per_root = "Expanded document exceeds node/depth limit";
    constexpr std::string_view per_document
        = "Document expands to more than 250,000 nodes; use fewer or smaller component instances";
    struct Case {
        std::string name;
        size_t frames;
        size_t roots;
        // The error that both the first and the last slide must give. It tells whether a root ran
        // into its own limit or was refused because of the document's total.
        std::string_view slide_error;
        bool plain_expands;
    };
    // The frames are roots too: with sixteen the first two of them fill their budgets, and the
    // document stays within its total.
    Case const cases[] = {
        { "one slide over its own budget", 16, 1, per_root, true },
        { "a hundred slides of a small bomb", 30, 100, per_document, false },
        { "a thousand such slides", 30, 1'000, per_document, false },
    };
    // A frame with n more frames after it counts 4 * 2^n - 3 nodes, since each step adds two
    // instances and two copies: 1, 5, 13, 29. With sixteen frames k1 would need 65,533 and k2
    // needs 32,765. The whole document stays within its total only because the larger roots stop
    // at their own limit, instead of being counted in full.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const document = component_bomb(c.frames, c.roots);
        EXPECT_THAT(document::expand(document, "s0"), FailsWith(std::string(c.slide_error)));
        // The last slide is asked as well, to show that the answer doesn't depend on a root's
        // place in the document. With a single slide this is s0 again, now answered after the
        // census has been taken.
        EXPECT_THAT(
            document::expands(document, fmt::format("s{}", c.roots - 1)), FailsWith(std::string(c.slide_error)));
        // The harmless root separates the two limits. It expands beside a slide that is over its
        // own budget, but fails with the others once the document's total is exceeded.
        EXPECT_EQ(document::expand(document, "plain").is_ok(), c.plain_expands);
        // A component small enough to expand whole still does when the document is within bounds.
        EXPECT_EQ(document::expand(document, fmt::format("k{}", c.frames - 1)).is_ok(), c.plain_expands);
    }
}

TEST(Expansion, AnEditedDocumentTakesTheCensusOfTheRootsItShares)
{
    // The mix is deliberate. Two roots are broken from the start: s2 uses an undefined variable
    // and s5 a component that isn't there. s3 depends on a variable and s4 on the root card, so an
    // edit elsewhere can change their outcome while their own text stays the same.
    auto const original = document_of(R"([
        {"id": "s1", "type": "frame", "children": [{"id": "t", "type": "text", "content": "a"}]},
        {"id": "s2", "type": "frame", "fill": "$missing"},
        {"id": "s3", "type": "frame", "fill": "$ink"},
        {"id": "card", "type": "frame", "reusable": true},
        {"id": "s4", "type": "frame", "children": [{"id": "i", "type": "ref", "ref": "card"}]},
        {"id": "s5", "type": "frame", "children": [{"id": "j", "type": "ref", "ref": "later"}]}])",
        R"({"ink": {"type": "color", "value": "#000000"}})");
    // Root `index` of the original with `key` set to the relaxed JSON `value`.
    auto const root_with = [&](size_t index, std::string_view key, std::string_view value) {
        auto const& roots = original.value()["children"];
        // Values are not changed in place: each call returns a new value, here one root, then the
        // list, then the document. The original stays as it was for the following rows.
        return original.value().with("children", roots.with_item(index, roots[index].with(key, parse_relaxed(value))));
    };
    auto const roots_plus = [&](std::string_view node) {
        auto const& roots = original.value()["children"];
        std::vector<Value> items(roots.as_array().begin(), roots.as_array().end());
        items.push_back(parse_relaxed(node));
        return original.value().with("children", Value::array(std::move(items)));
    };
    struct Case {
        std::string name;
        Value value;
        // Says whether the edited document has a complete census straight after the carrying.
        // Changing the variables can alter the outcome of a root that wasn't edited, so nothing is
        // taken over in that row, and the document has to take a census of its own later.
        bool carried;
    };
    Case const cases[] = {
        { "a sound root moved", root_with(0, "x", "40"), true },
        { "a sound root broken", root_with(0, "fill", R"("$nope")"), true },
        { "the broken root mended", root_with(1, "fill", R"("#ffffff")"), true },
        { "a root added", roots_plus(R"({"id": "s6", "type": "frame", "fill": "$gone"})"), true },
        { "the variables changed",
            original.value().with("variables", parse_relaxed(R"({"ink": {"type": "color", "value": "#ffffff"}})")),
            false },
        { "an instance added", roots_plus(R"({"id": "s6", "type": "ref", "ref": "card"})"), true },
        { "the component of an untouched slide broken", root_with(3, "fill", R"("$nope")"), true },
        { "the component an untouched slide missed added",
            roots_plus(R"({"id": "later", "type": "frame", "reusable": true})"), true },
    };
    // The original's census is taken by its first expansion.
    ASSERT_THAT(document::expands(original, "s1"), IsOk());
    // The hard rows are those in which an untouched root changes its outcome. Breaking card must
    // make s4 fail, and adding later must make s5 succeed, so outcomes can't simply be reused
    // wherever a root's own value is unchanged.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const edited = Document::check_edited(original, c.value);
        ASSERT_THAT(edited, IsOk());
        document::carry_census(*edited, original);
        // This has to come before the edited document is expanded, because an expansion would
        // complete the census by itself and hide that nothing was carried.
        EXPECT_EQ(edited->expansion_census().complete.load(), c.carried);
        // Every root answers as it does in a document read afresh.
        auto const fresh = Document::parse_value_scoped(original.path(), c.value, original.scope());
        ASSERT_THAT(fresh, IsOk());
        expect_roots_expand_alike(*edited, *fresh);
    }
    // An original whose census was not taken has it taken first, for its next edits too.
    auto const untouched
        = document_of(R"([{"id": "s1", "type": "frame"}, {"id": "s2", "type": "frame", "fill": "$no"}])");
    auto const& roots = untouched.value()["children"];
    // Only the first root is edited. The broken s2 is left alone, so its error in the last check
    // has to survive the carrying.
    auto const edited = Document::check_edited(
        untouched, untouched.value().with("children", roots.with_item(0, roots[0].with("x", Value(5)))));
    ASSERT_THAT(edited, IsOk());
    document::carry_census(*edited, untouched);
    // Carrying has an effect on the document it carries from: the census is completed there even
    // though that document was never expanded by this test.
    EXPECT_TRUE(untouched.expansion_census().complete.load());
    EXPECT_TRUE(edited->expansion_census().complete.load());
    EXPECT_THAT(document::expands(*edited, "s2"), FailsWith("Undefined variable $no"));
}

// In a deck without component instances, the census of an edited document is the original's with
// the outcomes of the roots the edit changed, moved, added or dropped in place of theirs: every
// root answers as it does in the same document read afresh, and an edit that leaves every root's
// cost as it was shares the original's map of costs.
TEST(Expansion, AnEditedDeckWithoutInstancesCarriesTheCensusOfTheRootsItChanged)
{
    auto const original = document_of(R"([
        {"id": "s1", "type": "frame", "children": [{"id": "t1", "type": "text", "content": "a"}]},
        {"id": "s2", "type": "frame", "fill": "$missing"},
        {"id": "s3", "type": "frame", "fill": "$ink", "children": [{"id": "t3", "type": "text"}]},
        {"id": "s4", "type": "frame"},
        {"id": "s5", "type": "frame", "children": [{"id": "t5", "type": "text"}]}])",
        R"({"ink": {"type": "color", "value": "#000000"}})");
    // A reference into the original, which outlives the rows built from it. The rows use its
    // indices: 0 to 4 stand for s1 to s5, and 1 is the broken root.
    auto const& roots = original.value()["children"];
    auto const with_roots = [&](Value const& changed) { return original.value().with("children", changed); };
    auto const root_with = [&](size_t index, std::string_view key, std::string_view value) {
        return with_roots(roots.with_item(index, roots[index].with(key, parse_relaxed(value))));
    };
    struct Case {
        std::string name;
        Value value;
        // Tells whether the map of costs can be shared unchanged. Breaking or mending a fill
        // leaves the number of nodes alone, and reordering leaves each root's cost alone, so those
        // rows share it. A fifth root growing from two nodes to three does not, nor does a new s1
        // with one node in place of two, although its id is the same.
        bool same_costs;
    };
    Case const cases[] = {
        { "a root's text changed",
            with_roots(roots.with_item(0,
                roots[0].with("children",
                    roots[0]["children"].with_item(0, roots[0]["children"][0].with("content", Value("b")))))),
            true },
        { "a root moved", root_with(3, "x", "40"), true },
        { "a node added to a root",
            with_roots(roots.with_item(
                4, roots[4].with("children", roots[4]["children"].appended(parse_relaxed(R"({"id": "u5", "type": "text"})"))))),
            false },
        { "a sound root broken", root_with(2, "fill", R"("$nope")"), true },
        { "the broken root mended", root_with(1, "fill", R"("#ffffff")"), true },
        { "a root dropped", with_roots(roots.erased(3)), false },
        { "a broken root dropped", with_roots(roots.erased(1)), false },
        { "a root added", with_roots(roots.inserted(2, parse_relaxed(R"({"id": "s6", "type": "frame", "fill": "$gone"})"))), false },
        { "the roots reordered", with_roots(roots.erased(0).appended(roots[0])), true },
        { "the first root's id given to a new root",
            with_roots(roots.with_item(0, parse_relaxed(R"({"id": "s1", "type": "frame", "fill": "$other"})"))), false },
    };
    // The census of the original is taken here, before any row, so that each row starts from a
    // complete one and can compare its own map with it.
    ASSERT_THAT(document::expands(original, "s1"), IsOk());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const edited = Document::check_edited(original, c.value);
        ASSERT_THAT(edited, IsOk());
        document::carry_census(*edited, original);
        auto const& census = edited->expansion_census();
        // Without a complete census the comparisons below would mean nothing, so this is fatal. It
        // also has to precede the expansions, which would complete it anyway.
        ASSERT_TRUE(census.complete.load());
        // This asks about sharing, not only about correct numbers: an edit that leaves the costs
        // as they were should not pay for a new map.
        EXPECT_EQ(census.roots == original.expansion_census().roots, c.same_costs);
        auto const fresh = Document::parse_value_scoped(original.path(), c.value, original.scope());
        ASSERT_THAT(fresh, IsOk());
        expect_roots_expand_alike(*edited, *fresh);
        // The fresh document has its census by now, because its roots were expanded in the line
        // above; moved before that call, this would compare with work not yet counted. Equal
        // totals show that the work of changed or dropped roots was properly exchanged and not
        // just added up.
        EXPECT_EQ(census.work, fresh->expansion_census().work);
        // A stored node below the roots is no root, census or not.
        EXPECT_THAT(document::expands(*edited, "t3"), FailsWith("Export selection t3 must be a top-level object"));
        // The census carried on once more, from the edited document, still answers alike.
        auto const again = Document::check_edited(*edited, edited->value().with("children",
            edited->value()["children"].with_item(0, edited->value()["children"][0].with("y", Value(3)))));
        ASSERT_THAT(again, IsOk());
        document::carry_census(*again, *edited);
        // Setting y on the first root adds no node, so the total must stay exactly the same. An
        // error in the bookkeeping that builds up from edit to edit would show here, in the second
        // step.
        EXPECT_EQ(again->expansion_census().work, census.work);
    }
}
