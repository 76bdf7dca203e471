/*
 * Walks a node tree and gathers matching ids in a set, and separately scans one stored node's own
 * properties for references that name a known variable. The walk shares one set through its
 * recursion, so an id met twice is kept once.
 */
#include "workspace/icon_boxes.h"

namespace workspace {

namespace {

bool is_boxed_icon(json::Value const& node)
{
    auto const* fill = node.find("fill");
    auto const* stroke = node.find("stroke");
    return node["type"].get_string() == std::optional<std::string_view>("icon") && node["id"].is_string()
        && (!fill || fill->is_null()) && stroke && !stroke->is_null();
}

}

void walk_boxed_icons(json::Value const& value, std::set<std::string>& found)
{
    if (!value.is_object())
        return;
    // `is_boxed_icon` has already checked that the id is a string, so it can be read as one.
    if (is_boxed_icon(value))
        found.emplace(value["id"].as_string());
    auto const& children = value["children"];
    if (!children.is_array())
        return;
    for (auto const& child : children.as_array())
        walk_boxed_icons(child, found);
}

std::set<std::string> boxed_icons(json::Value const& root)
{
    std::set<std::string> found;
    walk_boxed_icons(root, found);
    return found;
}

std::map<std::string, std::string> variable_bindings(Document const& document, std::string_view id)
{
    std::map<std::string, std::string> bindings;
    if (id.find('/') != std::string_view::npos)
        return bindings;
    auto const* node = document.raw_node(id);
    if (!node || !node->is_object())
        return bindings;
    auto const& variables = document.value()["variables"];
    auto const& imported = document.libraries().variables;
    for (auto const& [property, value] : node->as_object()) {
        auto const text = value.get_string();
        if (!text || !text->starts_with('$'))
            continue;
        auto const name = text->substr(1);
        // A "$" text that names no known variable is left out: "$accent" is listed if "accent" is
        // a key of either source.
        if ((variables.is_object() && variables.contains(name)) || imported.contains(std::string(name)))
            bindings.emplace(property, name);
    }
    return bindings;
}

}
