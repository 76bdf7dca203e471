/*
 * Checks the summary made from two versions of a document: the nodes inserted, updated or deleted,
 * their changed fields with shortened values, the slide each belongs to, and the changes outside
 * the nodes. Most tests parse both versions from JSON text, pass them through review::change and
 * compare either short outline lines or exact compact JSON. Some call the underlying steps
 * directly, which fill a node table or a label map that the test passes in. Others drive the
 * summary into its limits on preview length, total value bytes and number of changes.
 */
#include "document/document.h"
#include "document/expansion.h"
#include "editing/change_summary.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"

#include <chrono>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;

using test_json::compact;
using test_json::parse_relaxed;

// A compatibility document with these top-level nodes and, when given, more top-level keys
// ("\"metadata\": {...}, ").
Document document_of(std::string_view children, std::string_view more = "")
{
    // The extra keys are pasted in as they stand, right before "children", so a non-empty `more`
    // has to bring its own trailing comma.
    auto text = R"({"version": "2.8", )" + std::string(more) + R"("children": )" + std::string(children) + "}";
    auto document = Document::parse_scoped("/deck/deck.lumo", std::move(text), "/");
    // GoogleTest reports a thrown exception as a failure of the running test. Its ASSERT macros
    // are no use here, since they need a function that returns void.
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

// The revision is fixed at 7, which the test of identical documents expects back. The default
// request is an empty object, so the actor, label and action take their defaults.
Value summary(Document const& before, Document const& after, std::string_view request = "{}")
{
    return review::change(before, after, parse_relaxed(request), 7);
}

// The node changes of a summary, each as "kind id [fields] name/slide".
std::vector<std::string> outline(Value const& summary)
{
    std::vector<std::string> lines;
    // Changes and fields keep the order they have in the summary, so a test that compares these
    // lines pins both orders as well. Values are left out; tests that care about them read them
    // from the summary.
    for (auto const& change : summary["nodeChanges"].as_array()) {
        std::string fields;
        for (auto const& field : change["fields"].as_array())
            fields += (fields.empty() ? "" : " ") + std::string(field.as_string());
        // A change may have a null slide, which has no string to read, so it shows as a dash.
        auto const slide = change["slide"].is_null() ? std::string("-") : std::string(change["slide"].as_string());
        lines.push_back(fmt::format("{} {} [{}] {}/{}", change["kind"].as_string(), change["id"].as_string(), fields,
            change["name"].as_string(), slide));
    }
    return lines;
}

// The result points into `summary`, which has to outlive it. It is null when no change has this
// id.
Value const* change_of(Value const& summary, std::string_view id)
{
    for (auto const& change : summary["nodeChanges"].as_array()) {
        if (change["id"].as_string() == id)
            return &change;
    }
    return nullptr;
}

// Uses the system clock and not a steady one, because the summary's time is compared as wall-clock
// milliseconds since the epoch.
uint64_t clock_milliseconds()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The starting document of several tests. Neither child has a name, so in the outlines a goes by
// its type, "rectangle", and b by its content, "Hello".
constexpr std::string_view k_slide = R"([{"id": "S", "type": "frame", "name": "Intro", "children": [
    {"id": "a", "type": "rectangle", "fill": "#ff0000"},
    {"id": "b", "type": "text", "content": "Hello"}]}])";

// The two documents are parsed separately, so they can only be found equal by their content.
TEST(ChangeSummary, IdenticalDocumentsGiveEmptyLists)
{
    auto const document = document_of(k_slide);
    // The time differs from run to run. It is taken out of the exact comparison and instead has to
    // lie between two clock readings, which must enclose the call.
    auto const earliest = clock_milliseconds();
    auto const result = summary(document, document_of(k_slide));
    auto const latest = clock_milliseconds();
    EXPECT_EQ(compact(result.without("time")),
        R"({"action":null,"actor":"mcp","documentChanges":[],"documentFields":[],"label":"Edit","nodeChanges":[],"revision":7})");
    ASSERT_TRUE(result["time"].is_unsigned());
    EXPECT_GE(result["time"].as_unsigned(), earliest);
    EXPECT_LE(result["time"].as_unsigned(), latest);
}

// The action passes on the request's method as whatever JSON value it is, even an object, whereas
// actor and label accept only text. Without a label of its own the summary uses the method if that
// is text, and "Edit" otherwise. A request that is no object counts as an empty one.
TEST(ChangeSummary, TakesActorLabelAndActionFromTheRequest)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view expected; // action, actor, label
    };
    Case const cases[] = {
        { "a method only", R"({"method": "apply_operations"})",
            R"({"action":"apply_operations","actor":"mcp","label":"apply_operations"})" },
        { "none of the three", R"({"id": 4})", R"({"action":null,"actor":"mcp","label":"Edit"})" },
        { "all three", R"({"actor": "studio", "label": "Move title", "method": "apply_operations"})",
            R"({"action":"apply_operations","actor":"studio","label":"Move title"})" },
        { "values that are not text", R"({"actor": 3, "label": null, "method": {"name": "x"}})",
            R"({"action":{"name":"x"},"actor":"mcp","label":"Edit"})" },
        { "not an object", R"([1])", R"({"action":null,"actor":"mcp","label":"Edit"})" },
    };
    auto const document = document_of(k_slide);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = summary(document, document, c.request);
        auto const picked = Value::object(
            { { "action", result["action"] }, { "actor", result["actor"] }, { "label", result["label"] } });
        EXPECT_EQ(compact(picked), c.expected);
    }
}

// A node's entry holds its children as a list of ids, so a new child also changes its parent.
// Changes come in byte order of their ids, where capitals precede lower case, so S stands before
// c.
TEST(ChangeSummary, InsertingUnderASlideAlsoUpdatesTheParentsChildren)
{
    auto const before = document_of(k_slide);
    auto const after = document_of(R"([{"id": "S", "type": "frame", "name": "Intro", "children": [
        {"id": "a", "type": "rectangle", "fill": "#ff0000"},
        {"id": "b", "type": "text", "content": "Hello"},
        {"id": "c", "type": "ellipse", "width": 40}]}])");
    auto const result = summary(before, after);
    EXPECT_THAT(outline(result),
        testing::ElementsAre("update S [children] Intro/Intro", "insert c [id type width] ellipse/Intro"));
    // Each value entry says for both sides whether the field was present. That tells an absent
    // field, shown as null, from one that holds null.
    EXPECT_EQ(compact(result["nodeChanges"][0]["values"]),
        R"([{"after":["a","b","c"],"afterPresent":true,"before":["a","b"],"beforePresent":true,"field":"children","truncated":false}])");
    EXPECT_EQ(compact(result["nodeChanges"][1]),
        R"({"fields":["id","type","width"],"id":"c","kind":"insert","name":"ellipse","slide":"Intro","values":[)"
        R"({"after":"c","afterPresent":true,"before":null,"beforePresent":false,"field":"id","truncated":false},)"
        R"({"after":"ellipse","afterPresent":true,"before":null,"beforePresent":false,"field":"type","truncated":false},)"
        R"({"after":40,"afterPresent":true,"before":null,"beforePresent":false,"field":"width","truncated":false}],)"
        R"("valuesOmitted":0})");
}

// A node added at the top level has no parent entry to change, so it is reported alone, while
// adding or removing a node below a slide also updates the slide's children. Inserted and deleted
// nodes list all their fields; updated ones list only those that differ, whether changed, added or
// removed, as with fill and stroke of a.
TEST(ChangeSummary, ReportsEachKindOfNodeChange)
{
    struct Case {
        std::string_view name;
        std::string_view after;
        std::vector<std::string> changes;
    };
    // Labels come from the later document for nodes that still exist there, and from the earlier
    // one for deleted nodes. So renaming S to Welcome relabels the change to a, while a deleted
    // slide and its nodes keep Intro.
    Case const cases[] = {
        { "a new top-level node is only an insert",
            R"([{"id": "S", "type": "frame", "name": "Intro", "children": [
                {"id": "a", "type": "rectangle", "fill": "#ff0000"}, {"id": "b", "type": "text", "content": "Hello"}]},
                {"id": "T", "type": "frame", "name": "Outro"}])",
            { "insert T [id name type] Outro/Outro" } },
        { "reordered children change only their parent",
            R"([{"id": "S", "type": "frame", "name": "Intro", "children": [
                {"id": "b", "type": "text", "content": "Hello"}, {"id": "a", "type": "rectangle", "fill": "#ff0000"}]}])",
            { "update S [children] Intro/Intro" } },
        { "a changed property, added and removed fields",
            R"([{"id": "S", "type": "frame", "name": "Intro", "children": [
                {"id": "a", "type": "rectangle", "stroke": "#000000"}, {"id": "b", "type": "text", "content": "Hi"}]}])",
            { "update a [fill stroke] rectangle/Intro", "update b [content] Hi/Intro" } },
        { "a deleted node is named as it was",
            R"([{"id": "S", "type": "frame", "name": "Intro", "children": [
                {"id": "a", "type": "rectangle", "fill": "#ff0000"}]}])",
            { "update S [children] Intro/Intro", "delete b [content id type] Hello/Intro" } },
        { "a renamed slide labels its nodes by its new name",
            R"([{"id": "S", "type": "frame", "name": "Welcome", "children": [
                {"id": "a", "type": "rectangle", "fill": "#00ff00"}, {"id": "b", "type": "text", "content": "Hello"}]}])",
            { "update S [name] Welcome/Welcome", "update a [fill] rectangle/Welcome" } },
        { "a deleted slide keeps its old label", R"([])",
            { "delete S [children id name type] Intro/Intro", "delete a [fill id type] rectangle/Intro",
                "delete b [content id type] Hello/Intro" } },
    };
    auto const before = document_of(k_slide);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline(summary(before, document_of(c.after))), c.changes);
    }
}

// Instance A overrides nothing, B overrides only the content and C only the fill. When the
// component's fill goes from #111111 to #222222, the text changes in A and B but not in C, which
// keeps its own #000000. A node inside an instance is identified by the instance's id, a slash and
// the component node's id.
TEST(ChangeSummary, AComponentChangeReachesEveryInstanceThatDoesNotOverrideIt)
{
    auto const document = [](std::string_view fill) {
        // The text is a format string, so its JSON braces are doubled and the only real
        // placeholder is the fill.
        return document_of(fmt::format(R"([
            {{"id": "S", "type": "frame", "name": "Cards", "children": [
                {{"id": "A", "type": "ref", "ref": "K"}},
                {{"id": "B", "type": "ref", "ref": "K", "descendants": {{"T": {{"content": "Own"}}}}}},
                {{"id": "C", "type": "ref", "ref": "K", "descendants": {{"T": {{"fill": "#000000"}}}}}}]}},
            {{"id": "K", "type": "frame", "name": "Card", "children": [
                {{"id": "T", "type": "text", "content": "Title", "fill": "{}"}}]}}])",
            fill));
    };
    auto const result = summary(document("#111111"), document("#222222"));
    EXPECT_THAT(outline(result),
        testing::ElementsAre(
            "update A/T [fill] Title/Cards", "update B/T [fill] Own/Cards", "update T [fill] Title/Card"));
    // B stores no fill of its own, so both values here are inherited from the component.
    EXPECT_EQ(compact((*change_of(result, "B/T"))["values"]),
        R"([{"after":"#222222","afterPresent":true,"before":"#111111","beforePresent":true,"field":"fill","truncated":false}])");
}

// An edit shares every top-level node it does not touch with the document before it: the summary
// of such an edit is the summary of the same two documents read apart, instances of a changed
// component on an untouched slide included.
TEST(ChangeSummary, SlidesTheEditSharesGiveTheSameSummaryAsSlidesReadApart)
{
    constexpr std::string_view k_deck = R"([
        {"id": "S", "type": "frame", "name": "Cards", "children": [
            {"id": "A", "type": "ref", "ref": "K"}, {"id": "r", "type": "rectangle", "x": 1}]},
        {"id": "U", "type": "frame", "name": "Other", "children": [{"id": "u", "type": "text", "content": "Same"}]},
        {"id": "K", "type": "frame", "name": "Card", "children": [
            {"id": "T", "type": "text", "content": "Title", "fill": "#111111"}]}])";
    auto const before = document_of(k_deck);
    // roots[0] is the slide with an instance of K, roots[1] the slide without one and roots[2] the
    // component. The cases reuse these very values, because an untouched node is only shared with
    // `before` if it is not parsed again.
    auto const& roots = before.value()["children"];
    // with() returns a changed value and leaves `before` as it was, so the cases do not affect
    // each other.
    auto const changed_text
        = roots[1].with("children", Value::array({ roots[1]["children"][0].with("content", "Changed") }));
    auto const added = Value::object({ { "id", Value("N") }, { "type", Value("frame") } });
    struct Case {
        std::string_view name;
        Value children;
        // Whether node changes are expected. Reordering the slides gives none, since the order of
        // top-level nodes belongs to no node's entry.
        bool changes { true };
    };
    // The component case is the one where a shared slide must not be passed over: S itself is
    // untouched, but its instance A expands to the new fill. In the last case a different node
    // takes the id U, so the same id on both sides does not mean the same content.
    Case const cases[] = {
        { "a slide without instances changes", roots.with_item(1, changed_text) },
        { "the component changes under a shared slide",
            roots.with_item(
                2, roots[2].with("children", Value::array({ roots[2]["children"][0].with("fill", "#222222") }))) },
        { "the slides reordered", Value::array({ roots[1], roots[2], roots[0] }), false },
        { "a slide inserted first", Value::array({ added, roots[0], roots[1], roots[2] }) },
        { "a slide removed", Value::array({ roots[0], roots[2] }) },
        { "a slide moved and changed", Value::array({ changed_text, roots[0], roots[2] }) },
        { "a slide given another's id", Value::array({ roots[0], added.with("id", Value("U")), roots[2] }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const edited = before.value().with("children", c.children);
        // Parsing the value keeps the nodes it shares with `before`, while writing it out and
        // reading it back gives a document that shares nothing.
        auto const shared = Document::parse_value_scoped("/deck/deck.lumo", edited, "/");
        ASSERT_TRUE(shared.is_ok());
        auto const apart = Document::parse_scoped("/deck/deck.lumo", json::write_compact(edited), "/");
        ASSERT_TRUE(apart.is_ok());
        // The deck is parsed afresh here, so that the expected summary compares two documents with
        // no nodes in common.
        auto const expected = summary(document_of(k_deck), apart.value());
        auto const result = summary(before, shared.value());
        EXPECT_EQ(outline(result), outline(expected));
        EXPECT_EQ(compact(result["nodeChanges"]), compact(expected["nodeChanges"]));
        // Two empty summaries would also be equal, so each case states whether there have to be
        // changes.
        EXPECT_EQ(outline(result).empty(), !c.changes);
    }
}

// The edit changes x on the instance and adds an override for T. As stored, both would be changes
// to A, in x and descendants; as expanded, the override shows up as a content change of A/T.
TEST(ChangeSummary, ComparesInstancesAsExpanded)
{
    auto const before = document_of(R"([
        {"id": "S", "type": "frame", "name": "Cards", "children": [{"id": "A", "type": "ref", "ref": "K", "x": 10}]},
        {"id": "K", "type": "frame", "name": "Card", "children": [{"id": "T", "type": "text", "content": "Title"}]}])");
    auto const moved = document_of(R"([
        {"id": "S", "type": "frame", "name": "Cards", "children": [{"id": "A", "type": "ref", "ref": "K", "x": 20,
            "descendants": {"T": {"content": "Mine"}}}]},
        {"id": "K", "type": "frame", "name": "Card", "children": [{"id": "T", "type": "text", "content": "Title"}]}])");
    // The instance's entry is its expanded data: no "ref" and no "descendants", the component's
    // type and name.
    review::NodeTable table;
    // nodes() fills the table with the stored nodes, the ref A among them. instances() then works
    // on the same table, leaving the expanded data under A and adding A/T.
    review::nodes(before.value(), table);
    review::instances(before, table);
    // The instance's entry has no children list although its component has a child. The child's
    // own entry, under the key A/T, keeps the id T that it has in the component.
    EXPECT_EQ(compact(table.at("A")), R"({"id":"A","name":"Card","type":"frame","x":10})");
    EXPECT_EQ(compact(table.at("A/T")), R"({"content":"Title","id":"T","type":"text"})");

    EXPECT_THAT(outline(summary(before, moved)),
        testing::ElementsAre("update A [x] Card/Cards", "update A/T [content] Mine/Cards"));
}

TEST(ChangeSummary, AnInstanceThatDoesNotExpandIsComparedAsStored)
{
    auto const document = [](int x) {
        return document_of(fmt::format(R"([{{"id": "S", "type": "frame", "children": [
            {{"id": "A", "type": "ref", "ref": "missing", "x": {}}}]}}])",
            x));
    };
    // Makes sure the ref really cannot be expanded; otherwise the checks below would pass through
    // the ordinary path and prove nothing about the fallback.
    ASSERT_THAT(document::expanded_node(document(1), "A"), testing::Not(IsOk()));
    review::NodeTable table;
    review::nodes(document(1).value(), table);
    review::instances(document(1), table);
    // instances() leaves the stored entry in place, ref included, so a change to such a node is
    // still found.
    EXPECT_EQ(compact(table.at("A")), R"({"id":"A","ref":"missing","type":"ref","x":1})");
    // Neither node has a name or content, so both labels fall back to the type: "ref" for A and
    // "frame" for its slide.
    EXPECT_THAT(outline(summary(document(1), document(2))), testing::ElementsAre("update A [x] ref/frame"));
}

TEST(ChangeSummary, StoredNodeTablesSkipNodesWithoutIdsAndInstanceContent)
{
    auto const tree = parse_relaxed(R"({"children": [
        {"type": "group", "children": [{"id": "x", "type": "text"}, {"type": "text"}]},
        {"id": "I", "type": "ref", "children": [{"id": "inner", "type": "text"}]},
        {"id": "G", "type": "group", "children": [{"id": "y"}, {"name": "no id"}]}]})");
    review::NodeTable table;
    review::nodes(tree, table);
    std::vector<std::string> entries;
    for (auto const& [path, entry] : table)
        entries.push_back(path + " " + compact(entry));
    EXPECT_THAT(entries,
        testing::ElementsAre(R"(G {"children":["y",null],"id":"G","type":"group"})",
            R"(I {"children":["inner"],"id":"I","type":"ref"})", R"(x {"id":"x","type":"text"})", R"(y {"id":"y"})"));
}

// Unlike the node table, the labels also cover the children stored on an instance, so "own" gets
// the slide's label too. K is an unnamed text at the top level, so its label is its own content,
// trimmed and with each run of spaces made one.
TEST(ChangeSummary, SlideLabelsReachEveryNodeOfATopLevelNode)
{
    auto const document = document_of(R"([
        {"id": "S", "type": "frame", "name": "Intro", "children": [
            {"id": "G", "type": "group", "children": [{"id": "t", "type": "text", "content": "Deep"}]},
            {"id": "A", "type": "ref", "ref": "K", "children": [{"id": "own", "type": "text"}]}]},
        {"id": "K", "type": "text", "content": "  Component   title "}])");
    review::SlideLabels labels;
    review::label_slides(document, labels);
    EXPECT_EQ(labels,
        (review::SlideLabels { { "S", "Intro" }, { "G", "Intro" }, { "t", "Intro" }, { "A", "Intro" },
            { "own", "Intro" }, { "K", "Component title" } }));
}

// The label is the name, else the content, else the type. A text node whose name is just "text",
// whatever its case and surrounding spaces, goes by its content instead; on a frame the same name
// counts. White space is tidied only in content: a name keeps its spaces, but one made up of
// nothing else is passed over.
TEST(ChangeSummary, NamesNodesByTheirDisplayLabel)
{
    struct Case {
        std::string_view name;
        std::string node; // the members after "id"
        std::string label;
    };
    std::string const long_content(80, 'w');
    // 70 one-byte letters and three two-byte ones make 73 characters in 76 bytes. A cut after 72
    // characters keeps two of the accented letters; a cut after 72 bytes would keep one.
    std::string const long_accented = std::string(70, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    Case const cases[] = {
        { "a text named text is labelled by its words",
            R"("type": "text", "name": " TeXt ", "content": "  hello \n\t world ")", "hello world" },
        { "an unnamed text", R"("type": "text", "content": "Hello")", "Hello" },
        { "a text with its own name", R"("type": "text", "name": "Heading", "content": "Hello")", "Heading" },
        { "a name is kept as stored", R"("type": "frame", "name": "  Card ")", "  Card " },
        { "a blank name does not count", R"("type": "frame", "name": "   ", "content": "Body")", "Body" },
        { "content of white space only", R"("type": "text", "content": " \n ")", "text" },
        { "a node named text of another type", R"("type": "frame", "name": "text", "content": "Body")", "text" },
        { "neither name nor content", R"("type": "rectangle")", "rectangle" },
        { "content is cut after 72 characters", R"("type": "text", "content": ")" + long_content + "\"",
            std::string(72, 'w') },
        { "characters, not bytes", R"("type": "text", "content": ")" + long_accented + "\"",
            std::string(70, 'a') + "\xC3\xA9\xC3\xA9" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const after = document_of(fmt::format(R"([{{"id": "N", {}}}])", c.node));
        auto const result = summary(document_of("[]"), after);
        ASSERT_EQ(result["nodeChanges"].size(), 1u);
        // N is a top-level node, so its own label is also the label of its slide.
        EXPECT_EQ(result["nodeChanges"][0]["name"], Value(c.label));
        EXPECT_EQ(result["nodeChanges"][0]["slide"], Value(c.label));
    }
    // Nodes compared outside a document may lack a type.
    review::SlideLabels labels;
    review::mark_slide(parse_relaxed(R"({"id": "x"})"), "Element", labels);
    EXPECT_EQ(labels.at("x"), "Element");
}

// Text is cut after 512 characters, while other values are measured by their compact JSON and kept
// whole up to 1,024 bytes. A larger one is replaced by a string with the first 512 bytes of that
// JSON, since an array cut short would no longer be valid JSON itself.
TEST(ChangeSummary, ShortensLongValuesInPreviews)
{
    std::string const text_600(600, 'x');
    std::string const accented_600 = [] {
        std::string text;
        for (int i = 0; i < 600; ++i)
            text += "\xC3\xA9";
        return text;
    }();
    // An array holding one string, as compact JSON text of `bytes` bytes.
    auto const array_of = [](size_t bytes) { return "[\"" + std::string(bytes - 4, 'y') + "\"]"; };
    struct Case {
        std::string_view name;
        std::string value;
        std::string preview; // compact JSON
        bool truncated;
    };
    // For the accented text, 512 characters are 1,024 bytes, hence the longer substr. The arrays
    // of 1,024 and 1,025 bytes sit on either side of the limit, and the number shows that a long
    // integer keeps all its digits.
    Case const cases[] = {
        { "600 characters of text", json::quote(text_600), json::quote(std::string(512, 'x')), true },
        { "600 two-byte characters", json::quote(accented_600), json::quote(accented_600.substr(0, 1024)), true },
        { "512 characters of text", json::quote(std::string(512, 'x')), json::quote(std::string(512, 'x')), false },
        { "a 2,000-byte array", array_of(2000), json::quote(array_of(2000).substr(0, 512)), true },
        { "a 1,024-byte array", array_of(1024), array_of(1024), false },
        { "a 1,025-byte array", array_of(1025), json::quote(array_of(1025).substr(0, 512)), true },
        { "a number", "123456789012345678", "123456789012345678", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const before = document_of(R"([{"id": "N", "type": "frame", "data": 1}])");
        auto const after = document_of(R"([{"id": "N", "type": "frame", "data": )" + c.value + "}]");
        // Only the data field differs, so the first value entry of the first change is the one for
        // it.
        auto const entry = summary(before, after)["nodeChanges"][0]["values"][0];
        EXPECT_EQ(compact(entry["after"]), c.preview);
        EXPECT_EQ(entry["before"], Value(1));
        EXPECT_EQ(entry["truncated"], Value(c.truncated));
    }
}

TEST(ChangeSummary, OnceTheValueBudgetIsSpentLaterNodesListOnlyTheirFields)
{
    // 200 new top-level nodes, each with a 600-character text: about 750 bytes of value entries
    // per node, so the budget runs out after some 85 of them.
    std::string children = "[";
    for (int i = 0; i < 200; ++i) {
        // The ids are padded with zeros so that their text order, in which the changes are listed,
        // matches the loop's order.
        children += fmt::format(
            R"({}{{"id": "n{:03}", "type": "note", "content": "{}"}})", i ? "," : "", i, std::string(600, 'c'));
    }
    children += "]";
    auto const result = summary(document_of("[]"), document_of(children));
    auto const& changes = result["nodeChanges"];
    ASSERT_EQ(changes.size(), 200u);
    size_t used = 0;
    // The first node that lacks some of its value entries; the number of changes stands for none
    // found yet.
    size_t first_short = changes.size();
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        auto const& change = changes[i];
        EXPECT_EQ(change["fields"].size(), 3u);
        // The three fields, content, id and type, are listed whatever the budget, and each one
        // without a value entry is counted as omitted. A node with one entry thus reports 2.
        EXPECT_EQ(change["valuesOmitted"], Value(uint64_t(3 - change["values"].size())));
        for (auto const& entry : change["values"].as_array())
            used += compact(entry).size();
        if (first_short == changes.size() && change["values"].size() < 3)
            first_short = i;
        // The node at which the budget runs out may still have some of its entries. After it there
        // are none at all, even where a short entry such as an id might have fitted in what was
        // left.
        if (i > first_short) {
            EXPECT_EQ(change["values"].size(), 0u);
        }
    }
    // Without this the test would also pass if the budget never ran out.
    EXPECT_LT(first_short, changes.size());
    EXPECT_LE(used, review::MAX_VALUE_BYTES);
    // The entry that did not fit was at most one 600-character preview more.
    EXPECT_GT(used + 700, review::MAX_VALUE_BYTES);
}

// Changes past the limit are dropped from the end of the id order, so which ones remain does not
// depend on chance.
TEST(ChangeSummary, ListsAtMostAThousandNodeChangesTheLowestIdsFirst)
{
    std::string children = "[";
    // Four digits keep text order and number order alike. Unpadded, n10 would sort before n2, and
    // the first thousand entries would not be n0000 to n0999.
    for (int i = 0; i < 1500; ++i)
        children += fmt::format(R"({}{{"id": "n{:04}", "type": "note"}})", i ? "," : "", i);
    children += "]";
    auto const result = summary(document_of("[]"), document_of(children));
    auto const& changes = result["nodeChanges"];
    ASSERT_EQ(changes.size(), review::MAX_NODE_CHANGES);
    EXPECT_EQ(changes[0]["id"], Value("n0000"));
    EXPECT_EQ(changes[999]["id"], Value("n0999"));
}

// documentChanges names the collections inside the "tessary" metadata, and documentFields the
// top-level keys other than children. A change to the decks therefore shows up twice, as decks in
// the first list and as metadata in the second.
TEST(ChangeSummary, NamesTheDocumentCollectionsAndFieldsThatChanged)
{
    struct Case {
        std::string_view name;
        std::string_view before;
        std::string_view after;
        std::string_view collections;
        std::string_view fields;
    };
    // Collections come in a fixed order that is neither alphabetical nor that of the JSON. An
    // empty comments list that disappears is a change, but a missing notes and a null one count as
    // the same. Even then metadata is listed, because only one of the two documents has it.
    Case const cases[] = {
        { "decks only", R"("metadata": {"tessary": {"version": 1}}, )",
            R"("metadata": {"tessary": {"version": 1, "decks": [{"id": "d", "name": "Main", "nodeIds": ["S"]}]}}, )",
            R"(["decks"])", R"(["metadata"])" },
        { "several collections, in their order", R"("metadata": {"tessary": {"version": 1, "comments": []}}, )",
            R"("metadata": {"tessary": {"version": 1, "guides": [1], "exportNames": {"d": "a.pdf"}}}, )",
            R"(["exportNames","comments","guides"])", R"(["metadata"])" },
        { "an explicit null is no change", R"()", R"("metadata": {"tessary": {"notes": null}}, )", R"([])",
            R"(["metadata"])" },
        { "variables and themes", R"()",
            R"("variables": {"ink": {"value": "#000000"}}, "themes": {"mode": ["dark"]}, )", R"([])",
            R"(["variables","themes"])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = summary(document_of(k_slide, c.before), document_of(k_slide, c.after));
        EXPECT_EQ(compact(result["documentChanges"]), c.collections);
        EXPECT_EQ(compact(result["documentFields"]), c.fields);
        // Both documents hold the same slide, so a change outside the nodes must not show up as a
        // node change.
        EXPECT_EQ(compact(result["nodeChanges"]), "[]");
    }
}

}
