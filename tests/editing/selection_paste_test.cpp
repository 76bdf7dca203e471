/*
 * Checks how a clipboard of copied elements becomes a paste plan: one import operation first,
 * followed by a deck update for each list that changes. Each entry carries its stored node, its
 * resolved node, its canvas matrix and its parent's matrix, and the tests vary these along with
 * the target parent, position and deck. Whether the clipboard names the same document decides
 * between the stored and the resolved form. The last test collects the refusals, including image
 * data and numbers that run out of range.
 */
#include "editing/selection/paste.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/selection.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test_json::parse;
using test_selection::record;
using test_selection::with_matrix;

// Slide s1 at the origin holding a box and a group, slide s2 beside it, a component frame card
// below them; deck d1 lists both slides, d2 lists s2 and a slide "gone" that is no longer on the
// canvas.
constexpr std::string_view k_document = R"({"version": "2.8", "metadata": {"tessary": {"version": 1,
    "decks": [{"id": "d1", "name": "Main", "nodeIds": ["s1", "s2"]},
        {"id": "d2", "name": "Other", "nodeIds": ["s2", "gone"]}]}}, "children": [
    {"id": "s1", "type": "frame", "x": 0, "y": 0, "width": 400, "height": 300, "children": [
        {"id": "box", "type": "rectangle", "x": 10, "y": 20, "width": 20, "height": 10},
        {"id": "g", "type": "group", "x": 100, "y": 100, "children": []},
        {"id": "turned", "type": "frame", "x": 200, "y": 0, "width": 50, "height": 50},
        {"id": "flat", "type": "frame", "x": 300, "y": 0, "width": 50, "height": 50},
        {"id": "tiny", "type": "frame", "x": 350, "y": 0, "width": 50, "height": 50}]},
    {"id": "s2", "type": "frame", "x": 560, "y": 0, "width": 400, "height": 300},
    {"id": "card", "type": "frame", "reusable": true, "x": 0, "y": 500, "width": 100, "height": 50}]})";

// Has to equal the box in k_document, as it serves as both the stored node and the source text of
// the copy.
constexpr std::string_view k_box_source
    = R"({"id": "box", "type": "rectangle", "x": 10, "y": 20, "width": 20, "height": 10})";

// Overwrites the properties with the type alone, which is what tells a frame or group from a
// rectangle that cannot take children.
json::Value with_type(json::Value const& record, std::string_view type)
{
    return record.with("properties", json::Value::object({ { "type", json::Value(type) } }));
}

// One copied element: its stored and resolved node, its place on the canvas and its parent's.
selection::ClipboardEntry entry(std::string_view raw, std::string_view resolved, selection::Matrix matrix,
    std::optional<std::string> parent = std::nullopt, selection::Matrix parent_matrix = selection::k_identity,
    double width = 20, double height = 10)
{
    selection::ClipboardEntry entry;
    // An empty text stands for an element without a stored node, such as a layer inherited from a
    // component.
    entry.raw = raw.empty() ? json::Value() : parse(raw);
    entry.resolved = parse(resolved);
    entry.matrix = matrix;
    entry.parent = std::move(parent);
    entry.parent_matrix = parent_matrix;
    entry.width = width;
    entry.height = height;
    return entry;
}

selection::ClipboardEntry copied_box()
{
    auto box = entry(k_box_source, R"({"id": "box", "type": "rectangle", "width": 20, "height": 10, "x": 10, "y": 20})",
        { 1, 0, 0, 1, 10, 20 }, "s1");
    // The helper entry never sets source, so an element that should bring its original text needs
    // it set here.
    box.source = std::string(k_box_source);
    return box;
}

selection::ClipboardEntry copied_slide(std::string_view id, double x)
{
    // The node has no x or y, so the slide's place comes from the matrix alone. Without a parent
    // it counts as a root.
    auto const node = R"({"id": ")" + std::string(id) + R"(", "type": "frame", "width": 400, "height": 300})";
    return entry(node, node, { 1, 0, 0, 1, x, 0 }, std::nullopt, selection::k_identity, 400, 300);
}

selection::Clipboard payload(std::vector<selection::ClipboardEntry> entries, std::string_view from = "doc")
{
    // Format and version keep their defaults, which paste accepts. The name "doc" equals the id
    // that the fixture passes for the open document, so another name makes the elements foreign.
    selection::Clipboard clipboard;
    clipboard.source_document_id = std::string(from);
    clipboard.nodes = std::move(entries);
    return clipboard;
}

class Paste : public testing::Test {
protected:
    void SetUp() override
    {
        // Only s1 needs a layout, because the other pastes go to the document itself. The matrix
        // of flat has no height at all and cannot be inverted. That of tiny has a determinant of
        // 2e-5 × 1e-5 = 2e-10, small but still enough to be inverted, so a paste into it fails
        // later, on the size of the result.
        m_layouts.add("s1",
            {
                with_type(record("s1", "", 0, 0, 400, 300), "frame"),
                with_type(record("box", "s1", 10, 20, 20, 10), "rectangle"),
                with_type(record("g", "s1", 100, 100, 0, 0), "group"),
                // Turned a quarter to the left: its x axis points up the canvas.
                with_matrix(with_type(record("turned", "s1", 0, 0, 50, 50), "frame"), "[0, -1, 1, 0, 200, 50]"),
                with_matrix(with_type(record("flat", "s1", 0, 0, 50, 50), "frame"), "[1, 0, 0, 0, 300, 0]"),
                with_matrix(with_type(record("tiny", "s1", 0, 0, 50, 50), "frame"), "[2e-5, 0, 0, 1e-5, 0, 0]"),
            });
    }

    Result<selection::Pasted> paste(selection::Clipboard const& clipboard, std::string_view parent = "document",
        std::optional<std::array<double, 2>> position = std::nullopt,
        std::optional<selection::PasteDeck> deck = std::nullopt)
    {
        return selection::paste(m_document, "doc", clipboard, parent, position, deck, m_layouts.layout());
    }

    Document m_document = Document::parse_scoped("/deck/deck.lumo", std::string(k_document), "/").release_value();
    test_selection::Layouts m_layouts;
};

std::vector<editing::ImportEntry> const& imports(selection::Pasted const& pasted)
{
    // Relies on the import being the first operation; std::get throws if it is another kind. The
    // reference points into pasted, which has to outlive it.
    return std::get<editing::Operation::Import>(pasted.plan.operations.at(0).kind).entries;
}

// The deck lists the plan sets, by deck id.
std::map<std::string, std::vector<std::string>> decks(selection::Pasted const& pasted)
{
    std::map<std::string, std::vector<std::string>> lists;
    // Starts after the import at 0 and expects nothing but deck updates from there on, as std::get
    // throws on another kind. Decks that the plan leaves alone are missing from the map.
    for (size_t i = 1; i < pasted.plan.operations.size(); ++i) {
        auto const& deck = std::get<editing::Operation::SetDeck>(pasted.plan.operations[i].kind).deck;
        lists[deck.id] = deck.node_ids;
    }
    return lists;
}

TEST_F(Paste, SameDocumentLandsTwentyRightAndDownInTheStoredForm)
{
    auto const pasted = paste(payload({ copied_box(), copied_box() }), "s1");
    ASSERT_THAT(pasted, IsOk());
    // The box goes from 10, 20 to 30, 40. Two copies of the same element are both kept, each with
    // its own handle, and the source text stays as it was stored while node carries the new place.
    EXPECT_EQ(pasted->plan.delta, (std::array<double, 2> { 20, 20 }));
    EXPECT_EQ(pasted->plan.selected, (std::vector<std::string> { "$paste0", "$paste1" }));
    ASSERT_EQ(pasted->plan.operations.size(), 1u);
    auto const& entries = imports(*pasted);
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].parent, "s1");
        EXPECT_EQ(entries[i].handle, "paste" + std::to_string(i));
        EXPECT_EQ(entries[i].index, std::nullopt);
        EXPECT_EQ(entries[i].source, std::optional<std::string>(k_box_source));
        EXPECT_EQ(entries[i].node,
            parse(R"({"id": "box", "type": "rectangle", "x": 30, "y": 40, "width": 20, "height": 10, "rotation": 0})"));
    }
}

// Another document's elements arrive resolved, without the text of a node they no longer are: a
// component instance becomes the plain tree its copy resolved it to.
TEST_F(Paste, AnotherDocumentsElementsArriveResolved)
{
    auto instance = entry(R"({"id": "inst", "type": "ref", "ref": "card", "descendants": {"t": {"content": "Hi"}}})",
        R"({"id": "inst", "type": "frame", "width": 100, "height": 50,
            "children": [{"id": "inst/t", "type": "text", "content": "Hi"}]})",
        { 1, 0, 0, 1, 10, 20 }, "s9", { 1, 0, 0, 1, 0, 0 }, 100, 50);
    // Set on purpose, so that the test can show it being left out: the text describes a ref, while
    // the pasted node is a plain frame.
    instance.source = R"({"id": "inst", "type": "ref", "ref": "card", "descendants": {"t": {"content": "Hi"}}})";
    auto const pasted = paste(payload({ instance }, "other"), "s1");
    ASSERT_THAT(pasted, IsOk());
    auto const& node = imports(*pasted).at(0);
    EXPECT_EQ(node.source, std::nullopt);
    EXPECT_EQ(node.node["type"], json::Value("frame"));
    EXPECT_FALSE(node.node.contains("ref"));
    EXPECT_EQ(node.node["children"][0]["content"], json::Value("Hi"));

    // In its own document a layer inherited from a component has no stored node either.
    auto inherited = entry("", R"({"id": "inst/t", "type": "text", "content": "Hi"})", { 1, 0, 0, 1, 10, 20 }, "s1");
    // The document is its own here, but with no stored node the resolved one is the only form left
    // to paste.
    auto const own = paste(payload({ inherited }), "s1");
    ASSERT_THAT(own, IsOk());
    EXPECT_EQ(imports(*own).at(0).node["id"], json::Value("inst/t"));
    EXPECT_EQ(imports(*own).at(0).source, std::nullopt);
}

TEST_F(Paste, PlacesTheElementsByPositionOrParents)
{
    // The node stores no place, so its canvas place 105, 95 comes from the matrix, with the
    // group's corner at 100, 100.
    auto from_group = entry(R"({"id": "r", "type": "rectangle"})", R"({"id": "r", "type": "rectangle"})",
        { 1, 0, 0, 1, 105, 95 }, "g", { 1, 0, 0, 1, 100, 100 });
    struct Case {
        std::string_view name;
        std::vector<selection::ClipboardEntry> entries;
        std::string_view parent;
        std::optional<std::array<double, 2>> position;
        std::string_view first;
        std::array<double, 2> delta;
    };
    // With one source parent the step is the distance between the parents' origins plus 20 each
    // way: to g that is 100 + 20 = 120. For the turned frame, whose origin is 200, 50, it is 220,
    // 70, so the box lands at 230, 90 on the canvas. A local x, y there maps to 200 + y, 50 - x,
    // hence y = 30 and x = -40. With two source parents the shared corner 10, 20 goes to 140, 140
    // instead, a step of 130, 120.
    Case const cases[] = {
        // The common corner (10, 20) lands at (100, 200).
        { "at a position", { copied_box(), from_group }, "document", std::array<double, 2> { 100, 200 },
            R"({"id": "box", "type": "rectangle", "x": 100, "y": 200, "width": 20, "height": 10, "rotation": 0})",
            { 90, 180 } },
        // The corner lands 40 right and down of the group's origin (100, 100).
        { "from two parents", { copied_box(), from_group }, "g", std::nullopt,
            R"({"id": "box", "type": "rectangle", "x": 40, "y": 40, "width": 20, "height": 10, "rotation": 0})",
            { 130, 120 } },
        // Into the group from its own slide: 20 right and down of where it stood, in group space.
        { "into another parent", { copied_box() }, "g", std::nullopt,
            R"({"id": "box", "type": "rectangle", "x": 30, "y": 40, "width": 20, "height": 10, "rotation": 0})",
            { 120, 120 } },
        // The x axis of the turned frame points up the canvas: the box keeps its angle on the
        // canvas and so turns a quarter the other way inside it.
        { "into a turned frame", { copied_box() }, "turned", std::nullopt,
            R"({"id": "box", "type": "rectangle", "x": -40, "y": 30, "width": 20, "height": 10, "rotation": -90})",
            { 220, 70 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const pasted = paste(payload(c.entries), c.parent, c.position);
        ASSERT_THAT(pasted, IsOk());
        EXPECT_EQ(imports(*pasted).at(0).node, parse(c.first));
        EXPECT_EQ(imports(*pasted).at(0).parent, c.parent);
        EXPECT_EQ(pasted->plan.delta, c.delta);
    }
}

TEST_F(Paste, SizesThatFilledTheOldParentBecomeNumbers)
{
    // The json delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string.
    auto const node
        = R"json({"id": "r", "type": "rectangle", "width": "fill_container", "height": "fill_container(2)"})json";
    auto const pasted = paste(payload({ entry(node, node, { 1, 0, 0, 1, 0, 0 }, "s1", {}, 120, 30) }), "s1");
    ASSERT_THAT(pasted, IsOk());
    // The numbers are the measured 120 and 30 of the entry, and they replace the fill sizes even
    // though the element returns to the parent it came from.
    EXPECT_EQ(imports(*pasted).at(0).node["width"], json::Value(120));
    EXPECT_EQ(imports(*pasted).at(0).node["height"], json::Value(30));
}

TEST_F(Paste, TurnsEachImageIntoOneFileNamedByItsContent)
{
    auto const node = R"({"id": "r", "type": "frame", "fill": [{"type": "image", "url": "a.png"}],
        "children": [{"id": "p", "type": "rectangle", "fill": {"type": "image", "url": "b.png"}},
            {"id": "q", "type": "rectangle", "fill": {"type": "image", "url": "kept.png"}}]})";
    auto clipboard = payload({ entry(node, node, { 1, 0, 0, 1, 0, 0 }, "s1") }, "other");
    // Two addresses with the same content share one path, since the path is the hash of the
    // decoded bytes. Both still appear in images. The address kept.png has no asset and stays as
    // it is, and fills are rewritten in children as well, whether they are a list or a single
    // object.
    clipboard.assets = { { "a.png", encoding::base64(std::string_view("same")) },
        { "b.png", encoding::base64(std::string_view("same")) } };
    auto const pasted = paste(clipboard, "s1");
    ASSERT_THAT(pasted, IsOk());
    auto const path = ".tessary-assets/pasted/" + crypto::sha256_hex(std::string_view("same")) + ".image";
    ASSERT_EQ(pasted->images.size(), 2u);
    for (auto const& image : pasted->images) {
        EXPECT_EQ(image.path, path);
        EXPECT_EQ(image.bytes, "same");
    }
    auto const& pasted_node = imports(*pasted).at(0).node;
    EXPECT_EQ(pasted_node["fill"][0]["url"], json::Value(path));
    EXPECT_EQ(pasted_node["children"][0]["fill"]["url"], json::Value(path));
    EXPECT_EQ(pasted_node["children"][1]["fill"]["url"], json::Value("kept.png"));
}

TEST_F(Paste, SlidesStandClearOfTheCanvasAndFollowTheirOriginalsInTheDecks)
{
    auto const pasted = paste(payload({ copied_slide("s1", 0), copied_slide("s2", 560) }));
    ASSERT_THAT(pasted, IsOk());
    auto const& entries = imports(*pasted);
    // Past s1 and s2, then past the first copy.
    EXPECT_EQ(entries.at(0).node["x"], json::Value(1120));
    // The gap is 160: s2 ends at 960, so the first copy goes to 960 + 160 = 1120. The copy of s2
    // would go there too, but that place is now taken up to 1520, so it moves on to 1680.
    EXPECT_EQ(entries.at(1).node["x"], json::Value(1680));
    EXPECT_EQ(entries.at(1).node["y"], json::Value(0));
    auto const lists = decks(*pasted);
    EXPECT_EQ(lists.at("d1"), (std::vector<std::string> { "s1", "$paste0", "s2", "$paste1" }));
    // The entry "gone" keeps its place in the list although no such slide is on the canvas.
    EXPECT_EQ(lists.at("d2"), (std::vector<std::string> { "s2", "$paste1", "gone" }));

    // At a position the slides keep their distance to each other and enter no deck of their own.
    auto const placed
        = paste(payload({ copied_slide("s1", 0) }, "other"), "document", std::array<double, 2> { 0, 1000 });
    ASSERT_THAT(placed, IsOk());
    // The id s1 is listed in d1, but the copy comes from another document, so it is not matched
    // with the slide of that name here.
    EXPECT_EQ(imports(*placed).at(0).node["y"], json::Value(1000));
    EXPECT_TRUE(decks(*placed).empty());

    // A component definition is offset like any element and never enters a deck.
    auto const card = R"({"id": "card", "type": "frame", "reusable": true})";
    // Being reusable makes the frame an ordinary element despite having no parent: it moves 20
    // each way from 0, 500 and is not pushed clear of the slides.
    auto const component = paste(payload({ entry(card, card, { 1, 0, 0, 1, 0, 500 }, std::nullopt, {}, 100, 50) }));
    ASSERT_THAT(component, IsOk());
    EXPECT_EQ(imports(*component).at(0).node["x"], json::Value(20));
    EXPECT_EQ(imports(*component).at(0).node["y"], json::Value(520));
    EXPECT_EQ(component->plan.operations.size(), 1u);
}

TEST_F(Paste, PutsPastedSlidesIntoTheNamedDeck)
{
    using Lists = std::map<std::string, std::vector<std::string>>;
    struct Case {
        std::string_view name;
        std::string_view slide;
        std::optional<selection::PasteDeck> deck;
        Lists lists;
    };
    // A named deck replaces following the original: s1 is in d1, yet with d2 named only d2
    // changes. If the slide to follow is absent or not in that deck, the copy goes to the end. The
    // id "gone" is listed but not on the canvas, so its copy takes over the entry and does not
    // stand beside it; that happens in d2 even while another deck is named.
    Case const cases[] = {
        { "after a slide it lists", "s1", selection::PasteDeck { "d2", "s2" },
            { { "d2", { "s2", "$paste0", "gone" } } } },
        { "at the end without a slide to follow", "s1", selection::PasteDeck { "d2", std::nullopt },
            { { "d2", { "s2", "gone", "$paste0" } } } },
        { "after a slide it does not list", "s1", selection::PasteDeck { "d1", "gone" },
            { { "d1", { "s1", "s2", "$paste0" } } } },
        // A slide that was cut and comes back takes its old place in every deck.
        { "a cut slide back", "gone", std::nullopt, { { "d2", { "s2", "$paste0" } } } },
        { "a cut slide into another deck", "gone", selection::PasteDeck { "d1", "s1" },
            { { "d1", { "s1", "$paste0", "s2" } }, { "d2", { "s2", "$paste0" } } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const pasted = paste(payload({ copied_slide(c.slide, 0) }), "document", std::nullopt, c.deck);
        ASSERT_THAT(pasted, IsOk());
        // Compares the whole map, so a deck that changes without being expected fails the case
        // too.
        EXPECT_EQ(decks(*pasted), c.lists);
    }

    // A deck that is not there matters only when slides are pasted.
    EXPECT_THAT(paste(payload({ copied_slide("s1", 0) }), "document", std::nullopt,
                    selection::PasteDeck { "none", std::nullopt }),
        FailsWith("Deck not found"));
    auto const elements
        = paste(payload({ copied_box() }), "s1", std::nullopt, selection::PasteDeck { "none", std::nullopt });
    ASSERT_THAT(elements, IsOk());
    EXPECT_EQ(elements->plan.operations.size(), 1u);
}

TEST_F(Paste, RefusesWhatItCannotPaste)
{
    constexpr double huge = std::numeric_limits<double>::max();
    // Starts from a clipboard that pastes without error and changes it, so that the refusal can be
    // traced to that change.
    auto const with = [](auto change) {
        auto clipboard = payload({ copied_box() });
        change(clipboard);
        return clipboard;
    };
    // Offsets in the messages count from 0 and symbols are given as character codes: 45 is the
    // hyphen at offset 2 of "ab-d", 97 the "a" at offset 4 of "ab==abcd". In "ab==" two symbols
    // make up a single byte, which uses only the top two bits of the "b". Its value is 27, binary
    // 011011, so the four left over are not zero and the text is refused.
    auto const images = [&](std::string_view text) {
        return with([&](selection::Clipboard& c) { c.assets = { { "a.png", std::string(text) } }; });
    };
    struct Case {
        std::string_view name;
        selection::Clipboard clipboard;
        std::string_view parent;
        std::optional<std::array<double, 2>> position;
        std::string_view error;
    };
    Case const cases[] = {
        { "another format", with([](auto& c) { c.format = "other"; }), "s1", std::nullopt,
            "Clipboard does not contain lumora elements" },
        { "version 2", with([](auto& c) { c.version = 2; }), "s1", std::nullopt,
            "Clipboard does not contain lumora elements" },
        { "no entries", with([](auto& c) { c.nodes.clear(); }), "s1", std::nullopt,
            "Clipboard does not contain lumora elements" },
        { "513 entries", with([](auto& c) { c.nodes.resize(513, copied_box()); }), "s1", std::nullopt,
            "Clipboard does not contain lumora elements" },
        { "a position past 1e9", payload({ copied_box() }), "s1", std::array<double, 2> { 0, 1e9 + 1 },
            "Invalid paste position" },
        { "a position not a number", payload({ copied_box() }), "s1", std::array<double, 2> { NAN, 0 },
            "Invalid paste position" },
        { "into a rectangle", payload({ copied_box() }), "box", std::nullopt,
            "Paste into a frame, group, component instance, or document" },
        { "into a missing parent", payload({ copied_box() }), "nope", std::nullopt, "Selected element is missing" },
        { "into a flattened frame", payload({ copied_box() }), "flat", std::nullopt,
            "Cannot edit a collapsed transform" },
        { "a symbol outside the alphabet", images("ab-d"), "s1", std::nullopt, "Invalid symbol 45, offset 2." },
        { "data after padding", images("ab==abcd"), "s1", std::nullopt, "Invalid symbol 97, offset 4." },
        { "one symbol past a group", images("abcde"), "s1", std::nullopt, "Invalid input length: 5" },
        { "missing padding", images("abc"), "s1", std::nullopt, "Invalid padding" },
        { "too much padding", images("abcd=="), "s1", std::nullopt, "Invalid padding" },
        { "stray bits", images("ab=="), "s1", std::nullopt, "Invalid last symbol 98, offset 1." },
        { "images above 5 MiB", with([](auto& c) {
             // The sizes are added up over all images: 3,000,000 + 2,242,881 = 5,242,881, one byte
             // more than 5 MiB, though either image alone would fit.
             c.assets = { { "a", encoding::base64(std::string(3'000'000, 'a')) },
                 { "b", encoding::base64(std::string(2'242'881, 'b')) } };
         }),
            "s1", std::nullopt, "Clipboard images exceed 5 MiB" },
        { "a matrix that is not finite", with([](auto& c) { c.nodes[0].matrix[4] = INFINITY; }), "s1", std::nullopt,
            "Invalid clipboard geometry" },
        { "a parent matrix that is not finite", with([](auto& c) { c.nodes[0].parent_matrix[0] = NAN; }), "s1",
            std::nullopt, "Invalid clipboard geometry" },
        { "a width that is not finite", with([](auto& c) { c.nodes[0].width = NAN; }), "s1", std::nullopt,
            "Invalid clipboard geometry" },
        // Finite numbers whose sum runs past the largest one.
        { "an offset past every number", with([&](auto& c) {
             // Both numbers pass a check for being finite, but the distance between them, huge -
             // (-huge), overflows to infinity. The tiny frame does the same by division: 1e305 /
             // 2e-5 is 5e309, above the largest double of about 1.8e308. So the computed results
             // have to be checked as well as the input.
             c.nodes[0].matrix[4] = huge;
             c.nodes[0].parent_matrix[4] = -huge;
         }),
            "s1", std::nullopt, "Invalid clipboard geometry" },
        // A nearly collapsed parent maps a far element past every number.
        { "a place past every number in a tiny frame", with([](auto& c) { c.nodes[0].matrix[4] = 1e305; }), "tiny",
            std::nullopt, "Invalid clipboard geometry" },
        { "an element that is not an object", with([](auto& c) {
             // The resolved node is used for elements of another document, so the foreign id is
             // needed for the bad value to be reached.
             c.source_document_id = "other";
             c.nodes[0].resolved = json::Value("box");
         }),
            "s1", std::nullopt, "Clipboard element must be an object" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(paste(c.clipboard, c.parent, c.position), FailsWith(c.error));
    }
    // Exactly 5 MiB of images is accepted.
    auto const limit = images(encoding::base64(std::string(selection::MAX_CLIPBOARD_IMAGE_BYTES, 'a')));
    // The limit is counted in decoded bytes, since the base64 text is about a third longer than
    // the image and would exceed it.
    EXPECT_THAT(paste(limit, "s1"), IsOk());
}

}
