#include "workflow.h"

#include "document.h"
#include "expansion.h"
#include "foundation/json.h"

#include <cstddef>
#include <fmt/format.h>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace workflow {

namespace {

// The text before the first "/": the stored node that holds the layer, or the instance whose
// component holds it.
std::string_view head_of(std::string_view path)
{
    return path.substr(0, path.find('/'));
}

Error layer_not_found(std::string_view path)
{
    auto const slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return Error(fmt::format("Layer not found: {}", path));
    return Error(fmt::format("Layer not found: {}. A path with / names an element inside a component instance. "
                             "For any other element, pass its ID, such as \"{}\"",
        path, path.substr(slash + 1)));
}

// For each head, the position among the document's top-level nodes of the first one whose
// stored subtree (followed through every "children" array) has a node with that id.
std::unordered_map<std::string_view, size_t> holders_of(
    json::Value const& root, std::unordered_set<std::string_view> const& heads)
{
    std::unordered_map<std::string_view, size_t> holders;
    auto const& top_level = root["children"];
    if (!top_level.is_array())
        return holders;
    std::vector<json::Value const*> pending;
    auto const roots = top_level.as_array();
    for (size_t position = 0; position < roots.size() && holders.size() < heads.size(); ++position) {
        pending.assign(1, &roots[position]);
        while (!pending.empty()) {
            auto const& node = *pending.back();
            pending.pop_back();
            if (auto const id = node["id"].get_string(); id && heads.contains(*id))
                holders.try_emplace(*id, position);
            auto const& children = node["children"];
            if (!children.is_array())
                continue;
            auto const items = children.as_array();
            for (size_t i = items.size(); i-- > 0;)
                pending.push_back(&items[i]);
        }
    }
    return holders;
}

// A layer's own lock: its lock-table entry when that is a boolean, else its data's "locked" true.
bool own_lock(Node const& node, json::Value const& locks)
{
    if (auto const* entry = locks.find(node.path); entry && entry->is_bool())
        return entry->as_bool();
    return node.data["locked"].get_bool().value_or(false);
}

using Answers = std::unordered_map<std::string_view, std::optional<bool>>;

// Walks the expanded tree parents first, children in order, and answers each wanted path at the
// first node that has it.
void answer_locks(Node const& node, json::Value const& locks, bool inherited, Answers& answers)
{
    bool const locked = inherited || own_lock(node, locks);
    if (auto wanted = answers.find(node.path); wanted != answers.end() && !wanted->second)
        wanted->second = locked;
    for (auto const& child : node.children)
        answer_locks(child, locks, locked, answers);
}

}

Result<std::vector<bool>> are_locked(Document const& document, std::span<std::string const> paths)
{
    auto const& root = document.value();
    auto const& locks = root["metadata"]["tessary"]["layerLocks"];

    std::unordered_set<std::string_view> heads;
    for (auto const& path : paths)
        heads.insert(head_of(path));
    auto const holders = holders_of(root, heads);

    // The wanted paths of each top-level node, answered when that node is first needed, so that
    // the first failing path in order decides the error exactly as one call per path would.
    std::unordered_map<size_t, Answers> wanted;
    for (auto const& path : paths) {
        if (auto holder = holders.find(head_of(path)); holder != holders.end())
            wanted[holder->second].try_emplace(path, std::nullopt);
    }
    std::unordered_set<size_t> walked;
    std::vector<bool> locked;
    locked.reserve(paths.size());
    for (auto const& path : paths) {
        auto const holder = holders.find(head_of(path));
        if (holder == holders.end())
            return layer_not_found(path);
        auto& answers = wanted[holder->second];
        if (walked.insert(holder->second).second) {
            auto const id = root["children"][holder->second]["id"].as_string();
            auto const expanded = TRY(document::expand(document, id));
            answer_locks(expanded, locks, false, answers);
        }
        auto const answer = answers.at(path);
        if (!answer)
            return layer_not_found(path);
        locked.push_back(*answer);
    }
    return locked;
}

Result<bool> is_locked(Document const& document, std::string_view path)
{
    std::string const paths[] = { std::string(path) };
    auto const locked = TRY(are_locked(document, paths));
    return bool(locked.front());
}

}
