#include "editing/tree.h"
#include "support/json.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using json::Value;
using test_json::parse_relaxed;

// One step of a batch: the tree as it now stands and the id looked for in it.
struct Step {
    char const* tree;
    char const* id;
};

Value const& tree_of(char const* name)
{
    static Value const original = parse_relaxed(R"({"id": "root", "children": [
        {"id": "s1", "type": "frame", "children": [{"id": "a", "type": "text"}, {"id": "b", "type": "text"}]},
        {"id": "s2", "type": "frame", "children": [
            {"id": "i", "type": "ref", "ref": "c", "children": [{"id": "inside", "type": "text"}]},
            {"id": "a", "type": "text", "note": "a second a"}]}]})");
    // "b" moved to the front of the second slide.
    static Value const moved = parse_relaxed(R"({"id": "root", "children": [
        {"id": "s1", "type": "frame", "children": [{"id": "a", "type": "text"}]},
        {"id": "s2", "type": "frame", "children": [{"id": "b", "type": "text"},
            {"id": "i", "type": "ref", "ref": "c", "children": [{"id": "inside", "type": "text"}]},
            {"id": "a", "type": "text", "note": "a second a"}]}]})");
    // A node without an id of its own.
    static Value const blank = parse_relaxed(R"({"id": "root", "children": [
        {"id": "s1", "type": "frame", "children": [{"id": "", "type": "text"}, {"id": "b", "type": "text"}]}]})");
    if (std::string(name) == "blank")
        return blank;
    return std::string(name) == "moved" ? moved : original;
}

// Every answer of a batch's Locations is the one locate() gives on the tree at that step, whether
// the step is the batch's first search, a remembered location or a search after the tree changed.
TEST(Locations, AnswerAsLocateDoesAtEveryStep)
{
    struct Case {
        char const* name;
        std::vector<Step> steps;
    };
    std::vector<Case> const cases {
        { "one search", { { "original", "b" } } },
        { "the root itself", { { "original", "root" } } },
        { "a repeated id: the first in search order", { { "original", "a" }, { "original", "a" } } },
        { "instance content is not stored", { { "original", "inside" }, { "original", "b" } } },
        { "a missing id first, then one that is there", { { "original", "nowhere" }, { "original", "b" } } },
        { "a first search, then another id", { { "original", "b" }, { "original", "s2" }, { "original", "a" } } },
        { "a remembered node that moved", { { "original", "b" }, { "moved", "b" }, { "moved", "a" } } },
        { "a node found first after the tree changed", { { "original", "s1" }, { "moved", "b" } } },
        { "missing stays missing", { { "original", "nowhere" }, { "moved", "nowhere" } } },
        { "an empty id", { { "blank", "b" }, { "blank", "" }, { "blank", "" }, { "original", "" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        editing::Locations locations;
        for (auto const& step : c.steps) {
            SCOPED_TRACE(std::string(step.tree) + " " + step.id);
            Value const& tree = tree_of(step.tree);
            EXPECT_EQ(locations.find(tree, step.id), editing::locate(tree, step.id));
        }
    }
}

}
