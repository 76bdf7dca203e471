/*
 * Looks up, removes and replaces nodes of a JSON tree by id, and rewrites ids inside a subtree.
 * Because values are immutable, an edit copies a child, changes the copy and builds a new parent
 * around it, repeating this up to the caller's reference. Searches by id test a node first and
 * then stop at one of type "ref", so an instance can be found but nothing inside it; holds() and
 * remap() do go inside. Locations puts a table of remembered positions in front of the same search
 * and rechecks each position against the current root before using it.
 */
#include "editing/tree.h"

#include "document/native_references.h"

#include <utility>

namespace editing {

using json::Member;
using json::Value;

// Each segment is looked up once in the original key, so a swap works: with a→b and b→a, "a/b"
// becomes "b/a". Empty segments and a trailing "/" keep their place.
std::string renamed_path(std::string_view key, Renames const& renames)
{
    std::string result;
    result.reserve(key.size());
    size_t start = 0;
    while (true) {
        auto const end = key.find('/', start);
        auto const segment = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (auto const found = renames.find(segment); found != renames.end())
            result += found->second;
        else
            result += segment;
        if (end == std::string_view::npos)
            break;
        result += '/';
        start = end + 1;
    }
    return result;
}

// --- Tree functions ------------------------------------------------------------------------

json::Value const* find(json::Value const& node, std::string_view id)
{
    if (node["id"].get_string() == id)
        return &node;
    if (node["type"].get_string() == "ref")
        return nullptr;
    auto const& children = node["children"];
    if (!children.is_array())
        return nullptr;
    for (auto const& child : children.as_array()) {
        if (auto const* found = find(child, id))
            return found;
    }
    return nullptr;
}

namespace {

// On success `location` holds the path to the node; on failure it is back to what the caller
// passed in, because every push is undone.
bool locate_into(Value const& node, std::string_view id, Location& location)
{
    if (node["id"].get_string() == id)
        return true;
    if (node["type"].get_string() == "ref")
        return false;
    auto const& children = node["children"];
    if (!children.is_array())
        return false;
    auto const items = children.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
        location.push_back(i);
        if (locate_into(items[i], id, location))
            return true;
        location.pop_back();
    }
    return false;
}

// `node` is reassigned only when something was taken, so a failed search leaves it as it was.
std::optional<Value> take_from(Value& node, std::string_view id)
{
    if (node["type"].get_string() == "ref")
        return std::nullopt;
    auto const& children = node["children"];
    if (!children.is_array())
        return std::nullopt;
    auto const items = children.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]["id"].get_string() == id) {
            // The copy comes first: `items` and `children` view the value that the next line
            // replaces.
            Value taken = items[i];
            node = node.with("children", children.erased(i));
            return taken;
        }
    }
    // Runs only after no direct child matched. If the children are A and X, and A holds another X,
    // the direct X is taken, although find() would give the one inside A.
    for (size_t i = 0; i < items.size(); ++i) {
        Value child = items[i];
        if (auto taken = take_from(child, id)) {
            node = node.with("children", children.with_item(i, std::move(child)));
            return taken;
        }
    }
    return std::nullopt;
}

}

std::optional<Location> locate(json::Value const& node, std::string_view id)
{
    Location location;
    if (!locate_into(node, id, location))
        return std::nullopt;
    return location;
}

// The result refers into the tree under `node` and is not a copy, so it must not be used after
// that tree is gone.
json::Value const& node_at(json::Value const& node, std::span<size_t const> location)
{
    json::Value const* at = &node;
    for (auto const position : location) {
        auto const& children = (*at)["children"];
        VERIFY(children.is_array() && position < children.size());
        at = &children[position];
    }
    return *at;
}

// For location {2, 0}, child 2 is copied, its child 0 is replaced, and the new child 2 is then put
// back into `node`.
void replace_at(json::Value& node, std::span<size_t const> location, json::Value value)
{
    if (location.empty()) {
        node = std::move(value);
        return;
    }
    auto const& children = node["children"];
    VERIFY(children.is_array() && location.front() < children.size());
    Value child = children[location.front()];
    replace_at(child, location.subspan(1), std::move(value));
    node = node.with("children", children.with_item(location.front(), std::move(child)));
}

std::optional<json::Value> take(json::Value& node, std::string_view id)
{
    return take_from(node, id);
}

std::optional<Location> Locations::find(json::Value const& root, std::string_view id)
{
    if (root["id"].get_string() == id)
        return Location {};
    // The table keeps no empty id: such a node, should an edit make one, is searched for.
    if (id.empty())
        return locate(root, id);
    // Edits between calls can shift positions: once an earlier sibling is erased, a node
    // remembered at {0, 2} sits at {0, 1}. The walk therefore checks bounds, instances and finally
    // the id.
    auto const holds_here = [&](Place const& place) {
        Value const* at = &root;
        for (size_t i = 0; i < place.depth; ++i) {
            size_t const position = m_paths[place.first + i];
            if ((*at)["type"].get_string() == "ref")
                return false;
            auto const& children = (*at)["children"];
            if (!children.is_array() || position >= children.size())
                return false;
            at = &children[position];
        }
        return (*at)["id"].get_string() == id;
    };
    if (auto const* found = m_places.find(id); found != nullptr && holds_here(*found))
        return location_of(*found);
    // If the table was built from this very root, an id it lacks is not in the tree, and indexing
    // again would find nothing new.
    if (m_missing.contains(id) || (m_searched_once && m_searched.same_as(root)))
        return std::nullopt;
    if (!m_sought_one) {
        m_sought_one = true;
        Location location;
        if (!locate_into(root, id, location)) {
            m_missing.emplace(id);
            return std::nullopt;
        }
        // The table's ids are views, so the tree is kept alive here, and the id is read from the
        // node rather than from the argument, which may not outlive the call.
        m_sought = root;
        place(node_at(root, location)["id"].as_string(), location);
        return location;
    }
    // The table is emptied before `m_sought` is released, since its ids may view that tree.
    m_places = {};
    m_paths.clear();
    m_sought = {};
    Location location;
    remember(root, location);
    m_searched = root;
    m_searched_once = true;
    if (auto const* found = m_places.find(id))
        return location_of(*found);
    m_missing.emplace(id);
    return std::nullopt;
}

// With 3 positions stored, location {1, 4} gets first 3 and depth 2, and `m_paths` grows to 5. A
// duplicate id appends nothing.
void Locations::place(std::string_view id, Location const& location)
{
    // The first node in search order keeps an id, as locate() would find it.
    if (m_places.try_emplace({ id, m_paths.size(), location.size() }))
        m_paths.insert(m_paths.end(), location.begin(), location.end());
}

Location Locations::location_of(Place const& place) const
{
    auto const first = m_paths.begin() + std::ptrdiff_t(place.first);
    return Location(first, first + std::ptrdiff_t(place.depth));
}

// A child is placed before its own children are visited, the order locate_into() searches in, so
// both settle on the same node for a repeated id.
void Locations::remember(json::Value const& node, Location& location)
{
    if (node["type"].get_string() == "ref")
        return;
    auto const& children = node["children"];
    if (!children.is_array())
        return;
    auto const items = children.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
        location.push_back(i);
        if (auto const id = items[i]["id"].get_string(); id && !id->empty())
            place(*id, location);
        remember(items[i], location);
        location.pop_back();
    }
}

void remap(json::Value& node, Renames const& renames)
{
    if (!node.is_object())
        return;
    native::remap_references(node, [&](std::string_view id) {
        auto const found = renames.find(id);
        return found != renames.end() ? found->second : std::string(id);
    });
    if (auto const ref = node["ref"].get_string()) {
        if (auto const found = renames.find(*ref); found != renames.end())
            node = node.with("ref", Value(found->second));
    }
    if (auto const& descendants = node["descendants"]; descendants.is_object()) {
        // Keys come in ascending order; where two rewritten keys meet, the later one wins.
        std::vector<Member> members;
        members.reserve(descendants.size());
        for (auto const& member : descendants.as_object())
            members.push_back({ renamed_path(member.key, renames), member.value });
        auto rewritten = Value::object(std::move(members));
        // An equal result is dropped so that an untouched node keeps its value, which the
        // same_as() test on children below depends on to avoid rebuilding the parent.
        if (!(rewritten == descendants))
            node = node.with("descendants", std::move(rewritten));
    }
    if (auto const& children = node["children"]; children.is_array()) {
        std::vector<Value> items(children.as_array().begin(), children.as_array().end());
        bool changed = false;
        for (auto& child : items) {
            Value before = child;
            remap(child, renames);
            changed = changed || !child.same_as(before);
        }
        if (changed)
            node = node.with("children", Value::array(std::move(items)));
    }
}

// There is no "ref" test here, so an id below an instance gives true where find() gives nullptr.
bool holds(json::Value const& node, std::string_view id)
{
    if (node["id"].get_string() == id)
        return true;
    auto const& children = node["children"];
    if (!children.is_array())
        return false;
    for (auto const& child : children.as_array()) {
        if (holds(child, id))
            return true;
    }
    return false;
}
}
