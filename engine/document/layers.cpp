#include "document/layers.h"

#include "document/document.h"
#include "document/expansion.h"
#include "document/metadata.h"
#include "document/variables.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace workflow {

namespace {

using json::Value;

// Where an image paint of a component library keeps the library it came from.
constexpr std::string_view k_library_origin_key = "__tessaryLibraryOrigin";

// How far past 1 a crop may reach, so that a crop computed in floating point still fits.
constexpr double k_crop_tolerance = 1e-8;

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
    Value const& root, std::unordered_set<std::string_view> const& heads)
{
    std::unordered_map<std::string_view, size_t> holders;
    auto const& top_level = root["children"];
    if (!top_level.is_array())
        return holders;
    std::vector<Value const*> pending;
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

// The id of the top-level node at `position`; a parsed document gives every one a string id.
std::string_view top_level_id(Document const& document, size_t position)
{
    return document.value()["children"][position]["id"].as_string();
}

Value const& lock_table(Document const& document)
{
    return document.value()["metadata"]["tessary"]["layerLocks"];
}

// A layer's own lock: its lock-table entry when that is a boolean, else its data's "locked" true.
bool own_lock(Node const& node, Value const& locks)
{
    if (auto const* entry = locks.find(node.path); entry && entry->is_bool())
        return entry->as_bool();
    return node.data["locked"].get_bool().value_or(false);
}

using Answers = std::unordered_map<std::string_view, std::optional<bool>>;

// Walks the expanded tree parents first, children in order, and answers each wanted path at the
// first node that has it.
void answer_locks(Node const& node, Value const& locks, bool inherited, Answers& answers)
{
    bool const locked = inherited || own_lock(node, locks);
    if (auto wanted = answers.find(node.path); wanted != answers.end() && !wanted->second)
        wanted->second = locked;
    for (auto const& child : node.children)
        answer_locks(child, locks, locked, answers);
}

// The effective lock of every path, each top-level node expanded once, when it is first needed.
// The first path in order that fails decides the error: its holder's expansion error, or
// `missing` of the path when no layer has it.
Result<std::vector<bool>> locks_of(
    Document const& document, std::span<std::string const> paths, Error (*missing)(Document const&, std::string_view))
{
    auto const& locks = lock_table(document);

    std::unordered_set<std::string_view> heads;
    for (auto const& path : paths)
        heads.insert(head_of(path));
    auto const holders = holders_of(document.value(), heads);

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
            return missing(document, path);
        auto& answers = wanted[holder->second];
        if (walked.insert(holder->second).second) {
            auto const expanded = TRY(document::expand(document, top_level_id(document, holder->second)));
            answer_locks(expanded, locks, false, answers);
        }
        auto const answer = answers.at(path);
        if (!answer)
            return missing(document, path);
        locked.push_back(*answer);
    }
    return locked;
}

Error missing_layer(Document const&, std::string_view path)
{
    return layer_not_found(path);
}

// The expansion's own error for a path that names no node: it says what is missing.
Error missing_node(Document const& document, std::string_view path)
{
    auto expanded = document::expanded_node(document, path);
    if (expanded.is_ok())
        return layer_not_found(path);
    return expanded.release_error();
}

// Index into each "children" array on the way from a tree's root down to one node.
using Positions = std::vector<size_t>;

// For each id of `wanted`, the way down to the first node in pre-order that has it, found in one
// walk of the tree.
void collect_positions(Value const& node, std::unordered_map<std::string_view, std::optional<Positions>>& wanted,
    size_t& left, Positions& positions)
{
    if (auto const id = node["id"].get_string()) {
        if (auto found = wanted.find(*id); found != wanted.end() && !found->second) {
            found->second = positions;
            --left;
        }
    }
    auto const& children = node["children"];
    if (!children.is_array())
        return;
    auto const items = children.as_array();
    for (size_t i = 0; i < items.size() && left > 0; ++i) {
        positions.push_back(i);
        collect_positions(items[i], wanted, left, positions);
        positions.pop_back();
    }
}

// The way down to the first node in pre-order that has the id.
std::optional<Positions> position_of(Value const& tree, std::string_view id)
{
    std::unordered_map<std::string_view, std::optional<Positions>> wanted { { id, std::nullopt } };
    size_t left = 1;
    Positions positions;
    collect_positions(tree, wanted, left, positions);
    return wanted.at(id);
}

Value const& node_at(Value const& tree, std::span<size_t const> positions)
{
    if (positions.empty())
        return tree;
    return node_at(tree["children"][positions.front()], positions.subspan(1));
}

// `tree` with the node at `positions` replaced, every container on the way rebuilt.
Value replaced(Value const& tree, std::span<size_t const> positions, Value node)
{
    if (positions.empty())
        return node;
    auto const& children = tree["children"];
    auto const position = positions.front();
    return tree.with(
        "children", children.with_item(position, replaced(children[position], positions.subspan(1), std::move(node))));
}

Value with_members(Value object, Value const& members)
{
    for (auto const& member : members.as_object())
        object = object.with(member.key, member.value);
    return object;
}

// patch_node once the node named by the path's head has been looked for: `found` is the way
// down to it, none when the tree has no such node.
Result<void> patch_found(Value& root, std::string_view path, std::optional<Positions> const& found, Value const& patch)
{
    auto const slash = path.find('/');
    if (slash == std::string_view::npos) {
        if (!found)
            return layer_not_found(path);
        root = replaced(root, *found, with_members(node_at(root, *found), patch));
        return {};
    }
    if (!found)
        return Error("Instance not found");
    auto const& instance = node_at(root, *found);
    if (instance["type"].get_string() != "ref")
        return Error("Expected an instance");
    auto descendants = Value::empty_object();
    if (auto const* stored = instance.find("descendants")) {
        if (!stored->is_object())
            return Error("Invalid descendants");
        descendants = *stored;
    }
    auto const rest = path.substr(slash + 1);
    auto override = Value::empty_object();
    if (auto const* stored = descendants.find(rest)) {
        if (!stored->is_object())
            return Error("Invalid override");
        override = *stored;
    }
    descendants = descendants.with(rest, with_members(std::move(override), patch));
    root = replaced(root, *found, instance.with("descendants", std::move(descendants)));
    return {};
}

// `root` with every id's entry of the lock table set to `locked`, the table and the objects
// around it created where missing.
Result<Value> with_locks(Value const& root, std::span<std::string const> ids, bool locked)
{
    static constexpr metadata::Checks k_checks {
        .metadata_not_object = "Metadata must be an object",
        .settings_not_object = "Invalid lumora metadata",
        .version = metadata::VersionCheck::RequireOne,
        .unsupported_version = "Unsupported lumora metadata version",
    };
    auto const opened = TRY(metadata::open(root, k_checks));
    std::vector<json::Member> entries;
    if (auto const* stored = opened.settings.find("layerLocks")) {
        if (!stored->is_object())
            return Error("Invalid layer locks");
        entries.assign(stored->as_object().begin(), stored->as_object().end());
    }
    entries.reserve(entries.size() + ids.size());
    for (auto const& id : ids)
        entries.push_back({ id, Value(locked) });
    // Later members win, so each id's new entry replaces the one it had.
    auto table = Value::object(std::move(entries));
    return opened.with_setting(root, "layerLocks", std::move(table));
}

// A layer as it is shown: its expanded data, the theme selected where it stands and its lock.
struct Layer {
    Value data;
    variables::Theme theme;
    bool locked { false };
};

// Like answer_locks for one path, keeping the nodes on the way down in `line`.
bool find_layer_in(Node const& node, std::string_view path, Value const& locks, bool inherited,
    std::vector<Node const*>& line, Layer& layer)
{
    bool const locked = inherited || own_lock(node, locks);
    line.push_back(&node);
    if (node.path == path) {
        layer.data = node.data;
        layer.locked = locked;
        // Each node's "theme" selects over the one it inherits.
        for (auto const* on_the_way : line) {
            if (auto const& theme = on_the_way->data["theme"]; theme.is_object()) {
                for (auto const& entry : theme.as_object())
                    layer.theme.insert_or_assign(entry.key.str(), entry.value);
            }
        }
        return true;
    }
    for (auto const& child : node.children) {
        if (find_layer_in(child, path, locks, locked, line, layer))
            return true;
    }
    line.pop_back();
    return false;
}

// The layer at `path`, found the way is_locked finds it, with is_locked's errors.
Result<Layer> find_layer(Document const& document, std::string_view path)
{
    auto const head = head_of(path);
    auto const holders = holders_of(document.value(), { head });
    auto const holder = holders.find(head);
    if (holder == holders.end())
        return layer_not_found(path);
    auto const expanded = TRY(document::expand(document, top_level_id(document, holder->second)));
    std::vector<Node const*> line;
    Layer layer;
    if (!find_layer_in(expanded, path, lock_table(document), false, line, layer))
        return layer_not_found(path);
    return layer;
}

// The stored node whose children an instance shows: the first node along its chain of
// components that has "children" of its own (the instance's own children replace its
// component's), or the node that the chain ends at.
Value const* shown_children_of(Document const& document, Value const* node)
{
    for (size_t hops = 0; node != nullptr && hops <= document::MAX_EXPANSION_LEVEL; ++hops) {
        if (node->contains("children") || (*node)["type"].get_string() != "ref")
            return node;
        auto const ref = (*node)["ref"].get_string();
        node = ref ? document.raw_node(*ref) : nullptr;
    }
    return nullptr;
}

// The first node with the id among the children of `node` and their subtrees, in pre-order,
// never below another instance: the nodes below one start the next level of a path.
Value const* find_in_level(Value const& node, std::string_view id)
{
    auto const& children = node["children"];
    if (!children.is_array())
        return nullptr;
    for (auto const& child : children.as_array()) {
        if (child["id"].get_string() == id)
            return &child;
        if (child["type"].get_string() == "ref")
            continue;
        if (auto const* found = find_in_level(child, id))
            return found;
    }
    return nullptr;
}

// The stored node that stands for each segment of the path, from its head down: the head's own
// node, then below each instance the node with the next segment's id among the children that
// the instance shows (a component library's too). It stops at the first segment not found.
std::vector<Value const*> stored_line(Document const& document, std::string_view path)
{
    std::vector<Value const*> line;
    auto const* node = document.raw_node(head_of(path));
    for (size_t start = 0; node != nullptr;) {
        line.push_back(node);
        auto const slash = path.find('/', start);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
        auto const segment = path.substr(start, path.find('/', start) - start);
        auto const* owner = shown_children_of(document, node);
        node = owner ? find_in_level(*owner, segment) : nullptr;
    }
    return line;
}

// The "fill" as the document stores the layer's, before variables are resolved: the override
// that an instance above the layer keeps for it (the outermost instance's, which wins), else the
// layer's own stored one, else that of the component it shows. None when none is found.
std::optional<Value> stored_fill(Document const& document, std::string_view path)
{
    auto const line = stored_line(document, path);
    size_t level = 0;
    for (size_t slash = path.find('/'); slash != std::string_view::npos && level < line.size();
         slash = path.find('/', slash + 1), ++level) {
        if (auto const* fill = (*line[level])["descendants"][path.substr(slash + 1)].find("fill"))
            return *fill;
    }
    if (line.size() != size_t(std::count(path.begin(), path.end(), '/')) + 1)
        return std::nullopt;
    auto const* node = line.back();
    for (size_t hops = 0; node != nullptr && hops <= document::MAX_EXPANSION_LEVEL; ++hops) {
        if (auto const* fill = node->find("fill"))
            return *fill;
        auto const ref = (*node)["ref"].get_string();
        if ((*node)["type"].get_string() != "ref" || !ref)
            break;
        node = document.raw_node(*ref);
    }
    return std::nullopt;
}

bool holds_library_origin(Value const& value)
{
    if (value.is_array()) {
        for (auto const& item : value.as_array()) {
            if (holds_library_origin(item))
                return true;
        }
    } else if (value.is_object()) {
        for (auto const& member : value.as_object()) {
            if (member.key == k_library_origin_key || holds_library_origin(member.value))
                return true;
        }
    }
    return false;
}

// Whether a stored paint can be written back as it is: it shows exactly the shown paint where
// the layer stands, and it is the document's own (a library's image carries its origin, and the
// shown form is what the document may keep of it).
bool keeps_stored_form(Document const& document, Value const& stored, Value const& shown, variables::Theme const& theme)
{
    if (holds_library_origin(stored))
        return false;
    auto const resolved = variables::resolve(document, variables::unescape(stored), theme);
    return resolved.is_ok() && resolved.value() == shown;
}

// For each shown paint, the stored form to write back for it; none where only the shown form
// will do. A stored "fill" of another shape than the shown one (a variable standing for the
// whole list) gives none for every paint.
std::vector<std::optional<Value>> stored_paints(
    Document const& document, std::string_view target, Layer const& layer, std::span<Value const> shown)
{
    std::vector<std::optional<Value>> paints(shown.size());
    auto const stored = stored_fill(document, target);
    if (!stored)
        return paints;
    bool const listed = layer.data["fill"].is_array();
    if (listed != stored->is_array() || (listed && stored->size() != shown.size()))
        return paints;
    for (size_t i = 0; i < shown.size(); ++i) {
        auto const& candidate = listed ? (*stored)[i] : *stored;
        if (keeps_stored_form(document, candidate, shown[i], layer.theme))
            paints[i] = candidate;
    }
    return paints;
}

Result<Value> cropped(Crop const& crop)
{
    auto const [x, y, width, height] = crop;
    bool const finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    if (!finite || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > 1 + k_crop_tolerance
        || y + height > 1 + k_crop_tolerance)
        return Error("Crop must fit inside the image: normalized x/y/width/height from 0 to 1");
    // 0 - t rather than -t, so that a crop at the image's edge gives 0 and never -0.
    return Value::array({ Value(1 / width), Value(0.0), Value(0.0), Value(1 / height), Value(0.0 - x / width),
        Value(0.0 - y / height) });
}

// The words of `text` joined by single spaces, cut after `limit` characters.
std::string joined_words(std::string_view text, size_t limit)
{
    std::string words;
    size_t characters = 0;
    bool gap = false;
    for (size_t offset = 0; offset < text.size() && characters < limit;) {
        auto const start = offset;
        auto const character = utf::decode(text, offset);
        if (utf::is_white_space(character)) {
            gap = !words.empty();
            continue;
        }
        if (gap) {
            words.push_back(' ');
            gap = false;
            if (++characters == limit)
                break;
        }
        words.append(text.substr(start, offset - start));
        ++characters;
    }
    return words;
}

}

bool self_locked(Document const& document, Node const& node)
{
    return own_lock(node, lock_table(document));
}

Result<std::vector<bool>> are_locked(Document const& document, std::span<std::string const> paths)
{
    return locks_of(document, paths, missing_layer);
}

Result<bool> is_locked(Document const& document, std::string_view path)
{
    std::string const paths[] = { std::string(path) };
    auto const locked = TRY(are_locked(document, paths));
    return bool(locked.front());
}

Result<void> set_layer_state(json::Value& root, std::filesystem::path const& path, std::filesystem::path const& scope,
    std::span<std::string const> ids, std::optional<bool> visible, std::optional<bool> locked)
{
    if (ids.empty() || ids.size() > MAX_LAYER_STATE_IDS)
        return Error("Select 1–512 layers");
    if (!visible && !locked)
        return Error("Set visible or locked");

    // Every id must name a layer of the tree as the batch has left it so far.
    {
        auto const document = TRY(Document::from_bytes_scoped(path, json::write_compact(root), scope));
        TRY(locks_of(document, ids, missing_node));
    }

    auto edited = root;
    if (visible) {
        std::unordered_map<std::string_view, std::optional<Positions>> found;
        for (auto const& id : ids)
            found.try_emplace(head_of(id));
        Positions positions;
        size_t left = found.size();
        collect_positions(edited, found, left, positions);
        // Setting "enabled" leaves every "children" array in place, so the ways down stay valid.
        auto const patch = Value::object({ { "enabled", Value(*visible) } });
        for (auto const& id : ids)
            TRY(patch_found(edited, id, found.at(head_of(id)), patch));
    }
    if (locked)
        edited = TRY(with_locks(edited, ids, *locked));
    root = std::move(edited);
    return {};
}

MutableNode::MutableNode(json::Value& tree, std::vector<size_t> positions)
    : m_tree(&tree)
    , m_positions(std::move(positions))
    , m_node(node_at(tree, m_positions))
{
}

void MutableNode::replace(json::Value node)
{
    *m_tree = replaced(*m_tree, m_positions, node);
    m_node = std::move(node);
}

void MutableNode::set(json::Value const& members)
{
    replace(with_members(m_node, members));
}

std::optional<MutableNode> find_mut(json::Value& node, std::string_view id)
{
    auto positions = position_of(node, id);
    if (!positions)
        return std::nullopt;
    return MutableNode(node, std::move(*positions));
}

Result<void> patch_node(json::Value& root, std::string_view path, json::Value const& patch)
{
    VERIFY(patch.is_object());
    return patch_found(root, path, position_of(root, head_of(path)), patch);
}

std::string element_label(json::Value const& data)
{
    auto const type = data["type"].get_string().value_or("Element");
    std::optional<std::string_view> name;
    if (auto const stored = data["name"].get_string(); stored && !utf::trim_white_space(*stored).empty())
        name = stored;
    if (auto const content = data["content"].get_string()) {
        bool const generic
            = !name || (type == "text" && utf::equals_ignoring_ascii_case(utf::trim_white_space(*name), "text"));
        if (generic) {
            auto words = joined_words(*content, MAX_CONTENT_LABEL_CHARACTERS);
            if (!words.empty())
                return words;
        }
    }
    return std::string(name.value_or(type));
}

Result<json::Value> image_patch(Document const& document, std::string_view target, std::optional<uint64_t> fill_index,
    std::optional<std::string_view> url, std::optional<std::string_view> mode, std::optional<Crop> const& crop)
{
    auto const layer = TRY(find_layer(document, target));
    if (layer.locked)
        return Error("Layer is locked; unlock it before editing its image");
    auto const type = layer.data["type"].get_string();
    if (type != "frame" && type != "rectangle" && type != "ellipse")
        return Error("Choose a frame or shape with an image fill");

    // The paints as shown decide what may be edited.
    auto const& fill = layer.data["fill"];
    bool const listed = fill.is_array();
    std::vector<Value> shown;
    if (listed)
        shown.assign(fill.as_array().begin(), fill.as_array().end());
    else
        shown.push_back(fill);
    size_t chosen = 0;
    if (fill_index) {
        if (*fill_index >= shown.size())
            return Error("Image fill index is out of range");
        chosen = size_t(*fill_index);
        if (shown[chosen]["type"].get_string() != "image")
            return Error("Selected paint is not an image");
    } else {
        while (chosen < shown.size() && shown[chosen]["type"].get_string() != "image")
            ++chosen;
        if (chosen == shown.size())
            return Error("Selected layer has no image fill");
    }

    // What is written keeps the stored form of every paint that has one, the chosen one too when
    // it is stored as an object, so that what the edit leaves alone goes on naming its variables.
    auto const stored = stored_paints(document, target, layer, shown);
    auto paint = stored[chosen] && stored[chosen]->is_object() ? *stored[chosen] : shown[chosen];
    if (url) {
        if (utf::trim_white_space(*url).empty())
            return Error("Image URL is empty");
        paint = paint.with("url", Value(*url));
    }
    if (mode) {
        if (*mode != "cover" && *mode != "contain" && *mode != "stretch")
            return Error("Choose cover, contain, or stretch");
        paint = paint.with("mode", Value(*mode));
    }
    if (crop)
        paint = paint.with("transform", TRY(cropped(*crop)));

    if (!listed)
        return Value::object({ { "fill", std::move(paint) } });
    std::vector<Value> paints;
    paints.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
        paints.push_back(i == chosen ? paint : stored[i].value_or(shown[i]));
    return Value::object({ { "fill", Value::array(std::move(paints)) } });
}

}
