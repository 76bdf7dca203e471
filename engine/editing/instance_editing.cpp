#include "editing/instance_editing.h"

#include "document/document.h"
#include "editing/tree.h"
#include "foundation/json_writer.h"

#include <fmt/format.h>
#include <memory>
#include <span>
#include <utility>

namespace instance_editing {

namespace {

// The components being expanded on the way down, innermost first. Each search step shares its
// parent's chain and adds to it without copying, so siblings never see each other's components.
struct ChainLink {
    std::string ref;
    std::shared_ptr<ChainLink const> outer;
    size_t length;
};
using Chain = std::shared_ptr<ChainLink const>;

size_t length_of(Chain const& chain)
{
    return chain ? chain->length : 0;
}

bool holds(Chain const& chain, std::string_view ref)
{
    for (auto const* link = chain.get(); link != nullptr; link = link->outer.get()) {
        if (link->ref == ref)
            return true;
    }
    return false;
}

// One node still to be searched, with what is in force where it stands.
struct Step {
    json::Value node;
    std::shared_ptr<std::string const> prefix;
    std::shared_ptr<Overrides const> overrides;
    Chain chain;
};

// The members of `base`, those of `over` set on top of them; `keep` decides which members of each
// take part.
template<typename KeepBase, typename KeepOver>
json::Value merged(json::Value const& base, KeepBase keep_base, json::Value const& over, KeepOver keep_over)
{
    std::vector<json::Member> members;
    members.reserve(base.size() + over.size());
    for (auto const& member : base.as_object()) {
        if (keep_base(member.key))
            members.push_back(member);
    }
    for (auto const& member : over.as_object()) {
        if (keep_over(member.key))
            members.push_back(member);
    }
    return json::Value::object(std::move(members));
}

bool any_key(std::string_view)
{
    return true;
}

// One node after its overrides and components have been applied, with what is in force below it.
struct Visited {
    std::string path;
    json::Value node;
    std::optional<json::Value> instance;
    std::shared_ptr<Overrides const> overrides;
    Chain chain;
};

// Takes one node from the budget, lays the override in force at its path over it and, while it
// is an instance, puts its component in its place under the instance's own members.
Result<Visited> expand_step(Document const& document, Step step, size_t& budget)
{
    if (budget == 0)
        return Error("Component edit exceeds the node limit");
    --budget;
    auto const id_text = step.node["id"].get_string();
    if (!id_text)
        return Error("Node needs an id");
    std::string const id(*id_text);
    Visited visited;
    visited.path = step.prefix ? fmt::format("{}/{}", *step.prefix, id) : id;
    visited.overrides = std::move(step.overrides);
    visited.chain = std::move(step.chain);
    auto node = std::move(step.node);

    if (auto const override = visited.overrides->find(visited.path); override != visited.overrides->end()) {
        if (!node.is_object())
            return Error("Node must be an object");
        if (!override->second.is_object())
            return Error("Override must be an object");
        node = merged(node, any_key, override->second, any_key).with("id", json::Value(id));
    }

    if (node["type"].get_string() == "ref")
        visited.instance = node;
    std::shared_ptr<Overrides> extended;
    while (node["type"].get_string() == "ref") {
        if (length_of(visited.chain) >= MAX_COMPONENT_CHAIN)
            return Error("Component edit exceeds the depth limit");
        auto const ref = node["ref"].get_string();
        if (!ref)
            return Error("Component needs a ref");
        if (holds(visited.chain, *ref))
            return Error(fmt::format("Component reference cycle at {}", *ref));
        visited.chain = std::make_shared<ChainLink const>(
            ChainLink { std::string(*ref), visited.chain, length_of(visited.chain) + 1 });

        if (auto const& descendants = node["descendants"]; descendants.is_object() && descendants.size() > 0) {
            // An override already in force came from an outer instance, and wins.
            if (!extended)
                extended = std::make_shared<Overrides>(*visited.overrides);
            for (auto const& member : descendants.as_object())
                extended->try_emplace(fmt::format("{}/{}", visited.path, member.key), member.value);
        }

        auto const* component = document.raw_node(*ref);
        if (component == nullptr)
            return Error("Component not found");
        // The instance's own members (id, name, position, children, properties) win over the
        // component's; its position replaces the component's.
        node = merged(
            *component, [](std::string_view key) { return key != "x" && key != "y"; }, node,
            [](std::string_view key) { return key != "ref" && key != "type" && key != "descendants"; });
    }
    if (extended)
        visited.overrides = std::move(extended);
    visited.node = std::move(node);
    return visited;
}

}

namespace node {

Result<std::optional<Found>> visit(Document const& document, json::Value const& node,
    std::optional<std::string_view> prefix, std::string_view target, Overrides const& overrides,
    std::vector<std::string> const& chain, size_t& budget)
{
    Chain links;
    for (auto const& ref : chain)
        links = std::make_shared<ChainLink const>(ChainLink { ref, links, length_of(links) + 1 });
    std::vector<Step> pending;
    pending.push_back({
        node,
        prefix ? std::make_shared<std::string const>(*prefix) : nullptr,
        std::make_shared<Overrides const>(overrides),
        std::move(links),
    });
    // Pre-order with an explicit stack, so that no nesting of components and children can
    // exhaust the thread's stack: the last child pushed first.
    while (!pending.empty()) {
        auto step = std::move(pending.back());
        pending.pop_back();
        auto const incoming_prefix = step.prefix;
        auto visited = TRY(expand_step(document, std::move(step), budget));
        if (visited.path == target)
            return std::optional<Found>(
                Found { std::move(visited.path), std::move(visited.node), std::move(visited.instance) });
        auto const& children = visited.node["children"];
        if (!children.is_array())
            continue;
        auto const child_prefix
            = visited.instance ? std::make_shared<std::string const>(std::move(visited.path)) : incoming_prefix;
        auto const items = children.as_array();
        for (size_t i = items.size(); i-- > 0;)
            pending.push_back({ items[i], child_prefix, visited.overrides, visited.chain });
    }
    return std::optional<Found>();
}

}

Result<std::string> insert(json::Value& root, std::filesystem::path const& path, std::filesystem::path const& scope,
    std::string_view parent, json::Value const& node, std::optional<uint64_t> index)
{
    auto const new_id = node["id"].get_string();
    VERIFY(new_id.has_value());

    // The tree as the batch has left it so far, read as a document with its libraries.
    auto const document = TRY(Document::from_bytes_scoped(path, json::write_compact(root), scope));
    auto const slash = parent.find('/');
    auto const instance_id = parent.substr(0, slash);
    auto const* start = document.raw_node(instance_id);
    if (start == nullptr)
        return Error("Parent not found");
    size_t budget = MAX_VISITED_NODES;
    auto found = TRY(node::visit(document, *start, std::nullopt, parent, {}, {}, budget));
    if (!found)
        return Error("Instance parent not found");
    auto const type = found->node["type"].get_string();
    if (type != "frame" && type != "group")
        return Error("Parent must be a frame or group");

    std::vector<json::Value> children;
    if (auto const& existing = found->node["children"]; existing.is_array())
        children.assign(existing.as_array().begin(), existing.as_array().end());
    if (index && *index > children.size())
        return Error("Insert index is out of range");
    auto const at = index ? static_cast<std::ptrdiff_t>(*index) : static_cast<std::ptrdiff_t>(children.size());
    children.insert(children.begin() + at, node);
    auto new_children = json::Value::array(std::move(children));

    auto const location = editing::locate(root, instance_id);
    if (!location)
        return Error("Instance not found");
    auto instance = editing::node_at(root, *location);
    if (instance["type"].get_string() != "ref")
        return Error("Instance paths must begin with a component instance");
    if (slash == std::string_view::npos) {
        instance = instance.with("children", std::move(new_children));
    } else {
        auto const rest = parent.substr(slash + 1);
        auto descendants = instance.contains("descendants") ? instance["descendants"] : json::Value::empty_object();
        if (!descendants.is_object())
            return Error("Invalid descendants map");
        auto entry = descendants.contains(rest) ? descendants[rest] : json::Value::empty_object();
        // A nested instance is recorded whole, so that its own overrides travel with the new
        // children.
        if (found->instance)
            entry = *found->instance;
        if (!entry.is_object())
            return Error("Invalid instance override");
        entry = entry.with("children", std::move(new_children));
        instance = instance.with("descendants", descendants.with(rest, std::move(entry)));
    }
    editing::replace_at(root, *location, std::move(instance));
    // The new node's path is the one expansion gives it: the children of an instance take the
    // instance's path as prefix, those of a plain frame inside an instance share the frame's own
    // prefix (every descendant of one instance carries that instance's path, however deep).
    auto const prefix = found->instance ? std::string_view(found->path)
                                        : std::string_view(found->path).substr(0, found->path.rfind('/'));
    return fmt::format("{}/{}", prefix, *new_id);
}

}
