/*
 * Builds the components panel's JSON from a document's stored tree. One recursive walk from the
 * root's children fills two lists, component rows and instance rows, and the rows of loaded
 * libraries are appended to the components afterwards. Nothing is expanded or resolved, and the
 * document is only read.
 */
#include "document/components.h"

#include "document/component_imports.h"
#include "document/layers.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace authoring {

namespace {

constexpr std::array<std::string_view, 10> k_not_overrides
    = { "x", "y", "id", "ref", "type", "name", "locked", "enabled", "rotation", "layoutPosition" };

// An absent key and a stored null both come out as null, so every row has the same keys whatever
// the node leaves out.
json::Value member_or_null(json::Value const& node, std::string_view key)
{
    auto const* value = node.find(key);
    return value ? *value : json::Value();
}

struct Lists {
    std::vector<json::Value> components;
    std::vector<json::Value> instances;
};

// `root_id` is the id of the top-level node the walk started from and is handed down unchanged, so
// a deeply nested row still names its outermost ancestor.
void walk(json::Value const& node, json::Value const& root_id, Lists& lists)
{
    if (!node.is_object())
        return;
    if (node["type"] == json::Value("ref")) {
        std::vector<json::Value> names;
        for (auto& key : overrides(node))
            names.emplace_back(std::move(key));
        lists.instances.push_back(json::Value::object({
            { "componentId", member_or_null(node, "ref") },
            { "id", member_or_null(node, "id") },
            { "name", member_or_null(node, "name") },
            { "overrides", json::Value::array(std::move(names)) },
            { "rootId", root_id },
        }));
    }
    // Not an else: a reusable node of type "ref" gets a row in both lists.
    if (node["reusable"] == json::Value(true)) {
        lists.components.push_back(json::Value::object({
            { "height", member_or_null(node, "height") },
            { "id", member_or_null(node, "id") },
            { "kind", member_or_null(node, "type") },
            { "label", json::Value(workflow::element_label(node)) },
            { "name", member_or_null(node, "name") },
            { "rootId", root_id },
            { "width", member_or_null(node, "width") },
        }));
    }
    // Children of an instance are walked too, unlike in the document's node index, which stops at
    // instances.
    if (auto const& children = node["children"]; children.is_array()) {
        for (auto const& child : children.as_array())
            walk(child, root_id, lists);
    }
}

}

std::vector<std::string> overrides(json::Value const& node)
{
    std::vector<std::string> keys;
    if (!node.is_object())
        return keys;
    // For example, {"descendants": {}, "fill": "red", "type": "ref", "x": 5} gives just "fill",
    // while a "reusable" or "children" key would count as an override.
    for (auto const& member : node.as_object()) {
        std::string_view const key = member.key;
        if (std::find(k_not_overrides.begin(), k_not_overrides.end(), key) != k_not_overrides.end())
            continue;
        if (key == "descendants" && member.value.is_object() && member.value.size() == 0)
            continue;
        keys.emplace_back(key);
    }
    return keys;
}

json::Value components(Document const& document)
{
    Lists lists;
    auto const& root = document.value();
    // The root itself gets no row, even if marked reusable.
    if (auto const& roots = root["children"]; roots.is_array()) {
        for (auto const& node : roots.as_array())
            walk(node, member_or_null(node, "id"), lists);
    }
    // These are finished rows, so they bypass the walk; instances inside libraries are not listed.
    for (auto const& summary : document.libraries().components)
        lists.components.push_back(summary);
    return json::Value::object({
        { "components", json::Value::array(std::move(lists.components)) },
        { "instances", json::Value::array(std::move(lists.instances)) },
        { "themes", member_or_null(root, "themes") },
        { "variables", member_or_null(root, "variables") },
    });
}

}
