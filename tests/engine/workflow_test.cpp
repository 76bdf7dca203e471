/*
 * Checks how the workflow code decides whether a layer is locked, using small documents parsed
 * from inline JSON. A lock can come from a table in the document's metadata, from the layer's own
 * data or from a layer above it. The tests ask about one path or a list of paths, and expect
 * booleans or an error text. All but one share the same children and lock table, in which slide Q
 * refers to a component that does not exist, so that an expansion error is at hand.
 */
#include "document.h"
#include "expansion.h"
#include "support/matchers.h"
#include "workflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing::ElementsAre;

Document document_of(std::string_view children, std::string_view locks = "{}")
{
    // Both arguments are pasted in unchanged, so children must be a JSON array and locks a JSON
    // object. The }} after the locks closes tessary and metadata.
    auto text = R"({"version": "2.8", "metadata": {"tessary": {"version": 1, "layerLocks": )" + std::string(locks)
        + R"(}}, "children": )" + std::string(children) + "}";
    auto document = Document::parse_scoped("/deck/deck.lumo", std::move(text), "/");
    // The ASSERT_ macros need a function returning void, so text that does not parse ends the test
    // by an exception, which GoogleTest reports as a failure.
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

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

// A key is a plain ID or, for an element inside an instance, the instance's ID and the element's.
// "U" is not a boolean, and I/Y and J/X have no entry, so these fall back on the layer's data.
constexpr std::string_view k_locks = R"({"G": true, "T": false, "U": "no", "I/X": false, "J/Y": true})";

TEST(LayerLocks, CombineTheLockTableTheLayersDataAndItsAncestors)
{
    auto const document = document_of(k_children, k_locks);
    struct Case {
        std::string_view name;
        std::string_view path;
        bool locked;
    };
    // A boolean entry outweighs the layer's own data, but not a locked ancestor. X is locked by
    // its data, so J/X is locked, while the false entry unlocks I/X. T also has a false entry, yet
    // stays locked because G above it is.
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
        // Stops the test before an error result is dereferenced below.
        ASSERT_THAT(locked, IsOk());
        EXPECT_EQ(*locked, c.locked);
    }
}

TEST(LayerLocks, WithoutALockTableOnlyTheDataCounts)
{
    // There is no metadata here at all. A has no lock of its own and answers true only through its
    // parent S.
    auto const document = Document::parse_scoped("/deck/deck.lumo",
        R"({"version": "2.8", "children": [{"id": "S", "type": "frame", "locked": true,
            "children": [{"id": "A", "type": "text"}]}, {"id": "R", "type": "frame"}]})",
        "/");
    ASSERT_THAT(document, IsOk());
    auto const locked = workflow::are_locked(*document, std::vector<std::string> { "A", "R", "S" });
    ASSERT_THAT(locked, IsOk());
    EXPECT_THAT(*locked, ElementsAre(true, false, true));
}

TEST(LayerLocks, RefusePathsThatNameNoLayer)
{
    auto const document = document_of(k_children, k_locks);
    struct Case {
        std::string_view name;
        std::string_view path;
        std::string_view error;
    };
    // Only a path with a slash gets the hint, and the ID it suggests is the last segment:
    // ghost/a/b gives "b". X and Y both exist in X/Y, but X is a text, not an instance.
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
    // The expected text is taken from expand() itself, so this test holds whatever the wording, as
    // long as the lock query passes the error on.
    auto const expanded = document::expand(document, "Q");
    ASSERT_TRUE(expanded.is_error());
    EXPECT_THAT(workflow::is_locked(document, "K"), FailsWith(expanded.error().full_text()));
}

TEST(LayerLocks, ManyPathsAnswerInOrderAndFailOnTheFirstBadOne)
{
    auto const document = document_of(k_children, k_locks);
    // The paths alternate between slides S and P, so answers grouped by slide would come out in
    // the wrong order. Slide Q cannot expand, but no path here needs it.
    auto const locked = workflow::are_locked(document, std::vector<std::string> { "T", "S", "J/Y", "I/Y", "G" });
    ASSERT_THAT(locked, IsOk());
    EXPECT_THAT(*locked, ElementsAre(true, false, true, false, true));

    // The first path in order decides, whether it names nothing or its slide cannot expand.
    EXPECT_THAT(workflow::are_locked(document, std::vector<std::string> { "S", "nowhere", "K" }),
        FailsWith("Layer not found: nowhere"));
    auto const expansion = document::expand(document, "Q");
    ASSERT_TRUE(expansion.is_error());
    // The same paths as above with the last two swapped. Looking up every ID before expanding any
    // slide would report "nowhere" here and fail.
    EXPECT_THAT(workflow::are_locked(document, std::vector<std::string> { "S", "K", "nowhere" }),
        FailsWith(expansion.error().full_text()));
}

}
