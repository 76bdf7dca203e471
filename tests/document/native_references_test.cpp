/*
 * Tests how references to ids inside native nodes are translated. The first test resolves one id
 * against a path map from a given prefix; the others run remap_references with a small lookup
 * table and compare the whole node afterwards, so an edit in the wrong place fails just as a
 * missed one does.
 */
#include "document/native_references.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using json::Value;

Value object(std::vector<json::Member> members)
{
    return Value::object(std::move(members));
}
Value array(std::vector<Value> items)
{
    return Value::array(std::move(items));
}

// Maps the ids of a small table and leaves every other id alone.
native::ReferenceMapping table_mapping(std::map<std::string, std::string, std::less<>> table)
{
    // The lambda owns the table, so the mapping stays usable after the caller's temporary is gone.
    // The transparent std::less<> lets find take the string_view without building a std::string.
    return [table = std::move(table)](std::string_view id) {
        auto const found = table.find(id);
        return found == table.end() ? std::string(id) : found->second;
    };
}

Value cell(Value node_id)
{
    return object({ { "nodeId", std::move(node_id) } });
}

TEST(MappedReference, LooksUnderTheNodeThenBesideItThenAtTheTop)
{
    struct Case {
        std::string name;
        std::string prefix;
        native::PathIds map;
        std::string expected;
    };
    // With prefix "a/b" and id "x" the lookups are "a/b/x", then "a/x", then "x", and a miss in
    // all of them returns "x". The middle step drops just the last part of the prefix, so for
    // "a/b/c" an entry at "a/x" is passed over. A prefix without a slash has no middle step, and
    // the "/x" entry is not matched.
    Case const cases[] = {
        { "child of the node wins", "a/b", { { "a/b/x", "child" }, { "a/x", "sibling" }, { "x", "top" } }, "child" },
        { "sibling inside the same instance", "a/b", { { "a/x", "sibling" }, { "x", "top" } }, "sibling" },
        { "bare id", "a/b", { { "x", "top" } }, "top" },
        { "deeper prefix looks at its last parent only", "a/b/c", { { "a/x", "grandparent" }, { "x", "top" } }, "top" },
        { "prefix without a slash has no sibling step", "a", { { "/x", "wrong" }, { "x", "top" } }, "top" },
        { "prefix without a slash looks under it", "a", { { "a/x", "child" }, { "x", "top" } }, "child" },
        { "nothing found keeps the id", "a/b", { { "a/b/y", "other" } }, "x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(native::mapped_reference(c.prefix, "x", c.map), c.expected);
    }
}

TEST(RemapReferences, RewritesStringEntriesOfTheReadingOrderOnly)
{
    auto node = object({
        { "id", "frame" },
        { "semantic", object({ { "readingOrder", array({ "a", 7, "b", "c" }) }, { "role", "list" } }) },
    });
    // The table maps "frame" as well, yet the node's own id must stay, since it is not a
    // reference. 7 keeps its place as a non-string, and "c" stays because the table has no entry
    // for it.
    native::remap_references(node, table_mapping({ { "a", "A" }, { "b", "B" }, { "frame", "F" } }));
    EXPECT_EQ(node,
        object({
            { "id", "frame" },
            { "semantic", object({ { "readingOrder", array({ "A", 7, "B", "c" }) }, { "role", "list" } }) },
        }));
}

TEST(RemapReferences, RewritesStringCellIdsAndLeavesOtherShapesAlone)
{
    // Odd cells and rows must come through in place and unchanged: a numeric nodeId, a cell
    // without one, a bare string, a row with no cells, and cells of another kind. "z" is a proper
    // reference without a mapping, so it stays too.
    auto const rows = array({
        object({ { "cells", array({ cell("a"), cell(3), object({ { "text", "x" } }), "loose", cell("z") }) } }),
        object({ { "height", 20 } }),
        object({ { "cells", "not an array" } }),
        "not a row",
    });
    auto node = object({ { "id", "t" }, { "table", object({ { "columns", 2 }, { "rows", rows } }) } });
    native::remap_references(node, table_mapping({ { "a", "A" } }));

    auto const expected_rows = array({
        object({ { "cells", array({ cell("A"), cell(3), object({ { "text", "x" } }), "loose", cell("z") }) } }),
        object({ { "height", 20 } }),
        object({ { "cells", "not an array" } }),
        "not a row",
    });
    EXPECT_EQ(node, object({ { "id", "t" }, { "table", object({ { "columns", 2 }, { "rows", expected_rows } }) } }));
}

TEST(RemapReferences, LeavesChildrenAndMalformedAnnotationsUnchanged)
{
    // The child's "a" would become "A" if the child were visited, so an unchanged parent shows
    // that the call handles one node and does not descend.
    auto const child = object({ { "id", "c" }, { "semantic", object({ { "readingOrder", array({ "a" }) } }) } });
    struct Case {
        std::string name;
        Value node;
    };
    Case const cases[] = {
        { "children are not visited", object({ { "children", array({ child }) }, { "id", "p" } }) },
        { "reading order not an array", object({ { "semantic", object({ { "readingOrder", "a" } }) } }) },
        { "semantic not an object", object({ { "semantic", array({ "a" }) } }) },
        { "rows not an array",
            object({ { "table", object({ { "rows", object({ { "cells", array({ cell("a") }) } }) } }) } }) },
        { "nothing to map", object({ { "semantic", object({ { "readingOrder", array({ "q" }) } }) } }) },
        { "not an object", array({ "a" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = c.node;
        native::remap_references(node, table_mapping({ { "a", "A" } }));
        EXPECT_TRUE(node.same_as(c.node));
    }
}

}
