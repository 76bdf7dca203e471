/*
 * Turns a document with imports into a root value that stands without them. The top-level nodes
 * are expanded first, then identities fills one map from path to new id, and materialize writes
 * the plain nodes from it. The same map then moves layer locks and comments, so the nodes and what
 * names them agree on the ids. Nothing is written into the document: each step builds new values.
 */
#include "document/portable_value.h"

#include "document/expansion.h"
#include "foundation/crypto.h"

#include <string>
#include <utility>
#include <vector>

namespace component_imports {

namespace portable {

void identities(
    Node const& node, bool is_root, std::string_view seed, native::PathIds& ids, std::unordered_set<std::string>& used)
{
    std::string id;
    if (is_root) {
        id = node.path;
    } else {
        // A candidate already taken raises k, which changes the hashed text and so gives another
        // id. The result depends only on the seed, the path and the ids taken before it, so the
        // same input in the same order gives the same ids again.
        for (uint64_t k = 0;; ++k) {
            auto const digest = crypto::sha256_hex(std::string(seed) + ":" + node.path + ":" + std::to_string(k));
            auto candidate = "ts_" + digest.substr(0, 16);
            if (used.insert(candidate).second) {
                id = std::move(candidate);
                break;
            }
        }
    }
    ids.insert_or_assign(node.path, id);
    for (auto const& child : node.children)
        identities(child, false, seed, ids, used);
}

json::Value materialize(Node const& node, native::PathIds const& ids)
{
    auto data = node.data;
    // References are resolved from the node's expanded path, not its new id, because the map is
    // keyed by paths.
    native::remap_references(data, [&](std::string_view id) { return native::mapped_reference(node.path, id, ids); });
    // The stored "children" are dropped here because the expanded ones in node.children take their
    // place below; a node without any ends up with no "children" key.
    data = data.without("ref").without("descendants").without("children");
    auto const own = ids.find(node.path);
    data = data.with("id", json::Value(own == ids.end() ? node.path : own->second));
    if (!node.children.empty()) {
        std::vector<json::Value> children;
        children.reserve(node.children.size());
        for (auto const& child : node.children)
            children.push_back(materialize(child, ids));
        data = data.with("children", json::Value::array(std::move(children)));
    }
    return data;
}

}

namespace {

// "metadata"."tessary" of the copy with `change` applied to its member `key` when that member is
// of the kind `change` accepts.
template<typename Change> json::Value with_tessary_member(json::Value const& root, std::string_view key, Change change)
{
    auto const& tessary = root["metadata"]["tessary"];
    auto const* member = tessary.find(key);
    if (!member)
        return root;
    auto changed = change(*member);
    if (!changed)
        return root;
    // Values are rebuilt from the inside out: the member into "tessary", that into "metadata", and
    // that into the root, with their other members kept.
    return root.with("metadata", root["metadata"].with("tessary", tessary.with(key, std::move(*changed))));
}

// Only the keys change: a lock on "card/title" moves to that path's new id with its value as it
// was, and a key the map does not hold stays.
std::optional<json::Value> mapped_locks(json::Value const& locks, native::PathIds const& ids)
{
    if (!locks.is_object())
        return std::nullopt;
    std::vector<json::Member> members;
    for (auto const& [key, value] : locks.as_object()) {
        auto const found = ids.find(std::string(std::string_view(key)));
        members.push_back({ found == ids.end() ? std::string_view(key) : std::string_view(found->second), value });
    }
    return json::Value::object(std::move(members));
}

std::optional<json::Value> mapped_comments(json::Value const& comments, native::PathIds const& ids)
{
    if (!comments.is_array())
        return std::nullopt;
    std::vector<json::Value> out;
    // Each comment is taken by value, so replacing its keys leaves the document's own array alone.
    // "target" and "root" are mapped independently, and one that is not a string or has no entry
    // stays.
    for (auto comment : comments.as_array()) {
        for (auto const* key : { "target", "root" }) {
            auto const text = comment[key].get_string();
            if (!text)
                continue;
            if (auto const found = ids.find(std::string(*text)); found != ids.end())
                comment = comment.with(key, json::Value(found->second));
        }
        out.push_back(std::move(comment));
    }
    return json::Value::array(std::move(out));
}

}

Result<json::Value> portable_value(Document const& document)
{
    auto const& root = document.value();
    if (!root.contains("imports"))
        return root;
    std::vector<Node> expanded;
    auto const& children = root["children"];
    if (children.is_array()) {
        for (auto const& child : children.as_array())
            expanded.push_back(TRY(document::expand(document, child["id"].get_string().value_or(""))));
    }
    // All top-level paths are reserved before the first id is generated. Otherwise a child of an
    // early node could take an id that a later top-level node keeps as its own.
    std::unordered_set<std::string> used;
    for (auto const& node : expanded)
        used.insert(node.path);
    native::PathIds ids;
    for (auto const& node : expanded)
        portable::identities(node, true, document.sha256(), ids, used);

    // Must wait until the map covers all the trees, since a reference in one top-level node may
    // name a node in a later one.
    std::vector<json::Value> nodes;
    nodes.reserve(expanded.size());
    for (auto const& node : expanded)
        nodes.push_back(portable::materialize(node, ids));
    auto copy = root.with("children", json::Value::array(std::move(nodes))).without("imports").without("variables");
    copy = with_tessary_member(copy, "layerLocks", [&](json::Value const& locks) { return mapped_locks(locks, ids); });
    copy = with_tessary_member(
        copy, "comments", [&](json::Value const& comments) { return mapped_comments(comments, ids); });
    return copy;
}

}
