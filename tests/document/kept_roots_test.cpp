/*
 * Checks how document::match_roots pairs a list of roots with an earlier list, by position. A
 * table gives both lists as short names, and a small factory turns the names into JSON values,
 * handing an unedited name in the second list the value already made for the first. The result
 * must give, for each root, the index of its earlier counterpart, and the earlier indexes that no
 * root took.
 */
#include "document/kept_roots.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t NONE = document::RootMatches::NONE;

// Roots named by letters: "b" is the earlier root "b" itself (the same value), "b'" a new value
// with the id "b", and "#1" the number 1, a root without an id.
struct Roots {
    // Unedited values by id. Edited ones stay out, so "b" after "b'" still finds the earlier
    // value.
    std::map<std::string, json::Value> made;

    json::Value root(std::string_view name, bool earlier)
    {
        if (name.starts_with('#'))
            return json::Value(uint64_t(std::stoul(std::string(name.substr(1)))));
        bool const edited = name.ends_with('\'');
        auto const id = std::string(edited ? name.substr(0, name.size() - 1) : name);
        // With earlier false, a known unedited id falls through to the stored value; a new one
        // such as "x" is made here and stored.
        if (edited || earlier || !made.contains(id)) {
            auto value = json::Value::object({ { "edited", json::Value(edited) }, { "id", json::Value(id) } });
            if (!edited)
                made.insert_or_assign(id, value);
            return value;
        }
        return made.at(id);
    }

    std::vector<json::Value> list(std::vector<std::string_view> const& names, bool earlier)
    {
        std::vector<json::Value> roots;
        for (auto const name : names)
            roots.push_back(root(name, earlier));
        return roots;
    }
};

}

TEST(RootMatches, LineUpTheRootsAnEditLeftShared)
{
    struct Case {
        std::string_view name;
        std::vector<std::string_view> earlier;
        std::vector<std::string_view> roots;
        // One entry per root: an index into earlier, or NONE. An earlier root is taken once, so
        // "a", "a" against a single "a" gives 0, NONE.
        std::vector<size_t> from;
        // Ascending indexes into earlier. An edited root counts here too: "b'" in place of "b"
        // gives NONE in from and 1 here.
        std::vector<size_t> dropped;
    };
    std::vector<Case> const cases = {
        { "nothing changed", { "a", "b", "c" }, { "a", "b", "c" }, { 0, 1, 2 }, {} },
        { "one edited in place", { "a", "b", "c" }, { "a", "b'", "c" }, { 0, NONE, 2 }, { 1 } },
        { "every one edited", { "a", "b" }, { "a'", "b'" }, { NONE, NONE }, { 0, 1 } },
        { "one inserted", { "a", "b", "c" }, { "a", "x", "b", "c" }, { 0, NONE, 1, 2 }, {} },
        { "several inserted together", { "a", "b" }, { "x", "y", "z", "a", "b" }, { NONE, NONE, NONE, 0, 1 }, {} },
        { "one edited and one inserted after it", { "a", "b", "c" }, { "a", "b'", "x", "c" }, { 0, NONE, NONE, 2 },
            { 1 } },
        { "one dropped", { "a", "b", "c" }, { "a", "c" }, { 0, 2 }, { 1 } },
        { "more dropped together than are looked past", { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l" },
            { "a", "l" }, { 0, 11 }, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { "all dropped", { "a", "b" }, {}, {}, { 0, 1 } },
        { "moved to the end", { "a", "b", "c", "d" }, { "b", "c", "d", "a" }, { 1, 2, 3, 0 }, {} },
        { "moved to the front", { "a", "b", "c", "d" }, { "d", "a", "b", "c" }, { 3, 0, 1, 2 }, {} },
        { "two swapped", { "a", "b" }, { "b", "a" }, { 1, 0 }, {} },
        { "one value twice", { "a" }, { "a", "a" }, { 0, NONE }, {} },
        { "roots without an id", { "#1", "a", "#2" }, { "#1", "a", "#2" }, { 0, 1, 2 }, {} },
        { "a root without an id replaced", { "#1", "a" }, { "#2", "a" }, { NONE, 1 }, { 0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so no value carries over from the one before.
        Roots made;
        // Must be built before roots, which looks its values up in what this call stored.
        auto const earlier = made.list(c.earlier, true);
        auto const roots = made.list(c.roots, false);
        auto const matches = document::match_roots(roots, earlier);
        EXPECT_EQ(matches.from, c.from);
        EXPECT_EQ(matches.dropped, c.dropped);
    }
}
