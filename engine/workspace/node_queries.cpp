/*
 * Answers one read request on an open document without changing it. The request is turned into a
 * list of ids, the list is cut to the limit, and each id becomes a tree cut to the asked depth.
 * Stored nodes are copied as they stand, while expanded ones are rebuilt as new objects, so the
 * two kinds of tree have different keys. The size of the reply is measured last, on the finished
 * JSON.
 */
#include "workspace/node_queries.h"

#include "document/expansion.h"
#include "foundation/json_writer.h"
#include "workspace/workspace.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace workspace {

namespace {

// A reading option of a query: a non-negative JSON integer, anything else the default.
uint64_t option(json::Value const& request, std::string_view key, uint64_t fallback)
{
    // A wrong type is no error: a "depth" of -1 gives the default 2, whereas 7 is kept here and
    // refused later by the caller's range check.
    auto const& value = request[key];
    return value.is_unsigned() ? value.as_unsigned() : fallback;
}

// The ids a query answers, before the limit: "nodeIds" when it is an array, else the stored
// nodes whose name contains "nameContains", else the top-level nodes.
Result<std::vector<std::string>> selected_ids(Document const& document, json::Value const& request)
{
    std::vector<std::string> ids;
    // An empty array still counts as a selection and gives no nodes; it does not fall through to
    // the other two cases. Duplicate ids are kept, and each one counts towards the limit.
    if (auto const& listed = request["nodeIds"]; listed.is_array()) {
        ids.reserve(listed.size());
        for (auto const& id : listed.as_array()) {
            if (!id.is_string())
                return Error("nodeIds must contain strings");
            ids.emplace_back(id.as_string());
        }
        return ids;
    }
    // An empty string matches every node that has both a string id and a string name. The walk
    // does not stop at the limit, so the caller can tell whether more was found.
    if (auto const needle = request["nameContains"].get_string()) {
        query::walk(document.value(), query::lower(*needle), ids);
        return ids;
    }
    auto const& roots = document.value()["children"];
    if (roots.is_array()) {
        for (auto const& root : roots.as_array()) {
            if (auto const id = root["id"].get_string())
                ids.emplace_back(*id);
        }
    }
    return ids;
}

}

namespace query {

std::string lower(std::string_view text)
{
    auto folded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
    // become a dotless "ı" and searches would miss.
    folded.toLower(icu::Locale::getRoot());
    std::string out;
    folded.toUTF8String(out);
    return out;
}

void walk(json::Value const& value, std::string_view needle, std::vector<std::string>& found)
{
    if (!value.is_object())
        return;
    auto const id = value["id"].get_string();
    auto const name = value["name"].get_string();
    if (id && name && lower(*name).find(needle) != std::string::npos)
        found.emplace_back(*id);
    auto const& children = value["children"];
    if (!children.is_array())
        return;
    // Children are searched whether or not this node matched, so a match below an unnamed node is
    // still found.
    for (auto const& child : children.as_array())
        walk(child, needle, found);
}

json::Value bounded(json::Value const& value, uint64_t depth)
{
    auto const* children = value.is_object() ? value.find("children") : nullptr;
    if (!children)
        return value;
    if (depth == 0) {
        // Only direct children are counted: a node with 3 children of 4 each reports 3, not 15.
        auto const omitted = children->is_array() ? children->size() : 0;
        return value.with("children", json::Value::empty_array()).with("childrenOmitted", json::Value(omitted));
    }
    if (!children->is_array())
        return value;
    std::vector<json::Value> cut;
    cut.reserve(children->size());
    // Depth is at least 1 here, so the subtraction cannot wrap. With depth 2 the node, its
    // children and its grandchildren are kept, and the grandchildren reach the cut with depth 0.
    for (auto const& child : children->as_array())
        cut.push_back(bounded(child, depth - 1));
    return value.with("children", json::Value::array(std::move(cut)));
}

json::Value bounded_expanded(Node const& node, uint64_t depth)
{
    std::vector<json::Value> children;
    size_t omitted = 0;
    if (depth == 0) {
        // Unlike the stored form, this one has "childrenOmitted" at each level, with 0 above the
        // cut.
        omitted = node.children.size();
    } else {
        children.reserve(node.children.size());
        for (auto const& child : node.children)
            children.push_back(bounded_expanded(child, depth - 1));
    }
    return json::Value::object({
        { "children", json::Value::array(std::move(children)) },
        { "childrenOmitted", json::Value(omitted) },
        { "data", node.data },
        { "path", json::Value(node.path) },
    });
}

}

Result<json::Value> Workspace::query(json::Value const& request)
{
    auto const* session = TRY(this->session(request));
    auto const depth = option(request, "depth", query::DEFAULT_QUERY_DEPTH);
    if (depth > query::MAX_QUERY_DEPTH)
        return Error("Query depth must be <=6");
    auto const limit = option(request, "limit", query::DEFAULT_QUERY_LIMIT);
    if (limit == 0 || limit > query::MAX_QUERY_LIMIT)
        return Error("Query limit must be 1–200");
    auto const& document = session->document;
    auto ids = TRY(selected_ids(document, request));
    // Must be taken before the resize: 120 ids with a limit of 50 give true and leave the first
    // 50.
    bool const truncated = ids.size() > limit;
    if (truncated)
        ids.resize(limit);
    bool const resolved = request["resolved"] == json::Value(true);

    std::vector<json::Value> nodes;
    nodes.reserve(ids.size());
    for (auto& id : ids) {
        json::Value node;
        // An id with a slash is looked up in the expanded tree even when "resolved" was not asked
        // for.
        if (!resolved && id.find('/') == std::string::npos) {
            auto const* stored = document.raw_node(id);
            // One unknown id fails the whole query, not just its own entry.
            if (!stored)
                return Error("Node not found");
            node = query::bounded(*stored, depth);
        } else {
            node = query::bounded_expanded(TRY(document::expanded_node(document, id)), depth);
        }
        nodes.push_back(json::Value::object({ { "node", std::move(node) }, { "path", json::Value(std::move(id)) } }));
    }
    auto answer = json::Value::object({
        { "documentId", request["documentId"] },
        { "nodes", json::Value::array(std::move(nodes)) },
        { "revision", json::Value(session->revision) },
        { "truncated", json::Value(truncated) },
    });
    // The limit covers the whole reply, wrapper keys included. Exactly 2,097,152 bytes still pass;
    // a larger reply is refused, not shortened.
    if (json::write_compact(answer).size() > query::MAX_QUERY_BYTES)
        return Error("Query response too large; narrow the selection or reduce depth");
    return answer;
}

}
