/*
 * Carries out one edit operation of a batch by rebuilding JSON values under the batch's root.
 * Control enters at execute, which picks a handler by the operation's kind; a typical handler
 * turns handles into ids with target, finds the node through the batch's locations, builds a
 * changed copy and writes it back into the root. New subtrees follow a fixed order: ids are
 * assigned first, then references are remapped to them, then the subtree is placed, and last its
 * handle is registered for later operations. Removing variables has a second stage, which writes
 * their last values into the places that referred to them.
 */
#include "editing/executor.h"

#include "document/collections.h"
#include "document/component_imports.h"
#include "document/expansion.h"
#include "document/layers.h"
#include "document/metadata.h"
#include "document/native.h"
#include "document/native_references.h"
#include "editing/instance_editing.h"
#include "editing/rich_text_patch.h"
#include "editing/studio.h"
#include "editing/text.h"
#include "editing/tree.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace editing {

namespace {

using json::Member;
using json::Value;

// The most values one theme may list.
constexpr size_t k_max_theme_values = 256;
// The most subtrees one paste brings.
constexpr size_t k_max_import_entries = 512;
// How many removed variables one string may be followed through.
constexpr int k_max_kept_steps = 8;

// A slash marks a path through a component instance, such as "card/label". Its first segment is a
// physical node, but the layer behind it has none, so callers must either refuse such a path or
// record the change on the instance.
bool has_slash(std::string_view text)
{
    return text.find('/') != std::string_view::npos;
}

// The object with every member of the patch set on it, a member of the same name replaced.
Value merged(Value const& object, Value const& patch)
{
    // A single pass over two member lists that must both be sorted by key. With old {a:1, c:3} and
    // patch {b:2, c:9}, a is copied before b, b is added, the old c is skipped and c:9 is taken,
    // giving {a:1, b:2, c:9}. The merge is shallow: a nested object in the patch replaces the old
    // one whole.
    auto const old = object.as_object();
    auto const over = patch.as_object();
    std::vector<Member> members;
    members.reserve(old.size() + over.size());
    size_t next = 0;
    for (auto const& member : over) {
        while (next < old.size() && old[next].key < member.key)
            members.push_back(old[next++]);
        if (next < old.size() && old[next].key == member.key)
            ++next;
        members.push_back(member);
    }
    members.insert(members.end(), old.begin() + ptrdiff_t(next), old.end());
    return Value::object(std::move(members));
}

// The value at "metadata"."tessary"."layerLocks", or nullptr.
Value const* layer_locks(Value const& root)
{
    auto const* settings = metadata::settings(root);
    return settings ? settings->find("layerLocks") : nullptr;
}

// Records where every node of a copied or pasted subtree came from: the node the old id was
// itself copied from in this batch, else the old id.
void record_sources(Renames const& renames, syntax::SourceIds& source_ids)
{
    // Sources are looked up for the whole subtree before any is written, so entries added by this
    // call cannot influence its own lookups. If A was copied to B earlier in the batch and B is
    // now copied to C, C is recorded as coming from A, not B.
    std::vector<std::pair<std::string, std::string>> sources;
    sources.reserve(renames.size());
    for (auto const& [old_id, new_id] : renames) {
        auto const earlier = source_ids.find(old_id);
        sources.emplace_back(new_id, earlier != source_ids.end() ? earlier->second : old_id);
    }
    for (auto& [new_id, source] : sources)
        source_ids.insert_or_assign(std::move(new_id), std::move(source));
}

}

// The root starts as the original's value and then diverges from it. The original itself is held
// by reference, so it must outlive the batch state.
BatchState::BatchState(Document const& original, std::string seed)
    : document(original)
    , root(original.value())
    , ids(Ids::for_document(std::move(seed), original))
    , reader(original)
{
}

namespace {

// The lookup is a parameter so that the public insert can search a bare root while the batch goes
// through its cached locations; the rules for parents and indexes are then the same for both. The
// node must already carry an "id", otherwise VERIFY fails.
template<typename Locate>
Result<std::string> insert_located(json::Value& root, std::filesystem::path const& path,
    std::filesystem::path const& scope, std::string_view parent, json::Value node, std::optional<uint64_t> index,
    Locate const& locate_node)
{
    auto const id = node["id"].get_string();
    VERIFY(id.has_value());
    // Copied out now because the node is moved into the child list further down, and the id is
    // still needed as the result.
    std::string new_id(*id);

    std::optional<Location> location;
    if (!has_slash(parent))
        location = locate_node(parent);
    // There are two ways to point into an instance: a path with a slash, or the plain id of the
    // "ref" node itself. Both must leave here, because the code below would put the child into the
    // physical tree.
    if (has_slash(parent) || (location && node_at(root, *location)["type"].get_string() == "ref"))
        return instance_editing::insert(root, path, scope, parent, node, index);

    if (parent == "document") {
        // An empty location is the root itself, which has no position in a parent's child list.
        location = Location {};
    } else {
        if (!location)
            return Error("Parent not found");
        auto const type = node_at(root, *location)["type"].get_string();
        if (type != "frame" && type != "group")
            return Error("Parent must be a frame, group, or document");
    }
    auto container = node_at(root, *location);
    // A container without "children" counts as having an empty list, so its first child can be
    // inserted. A "children" member of another kind is an error rather than being overwritten.
    auto children = container.contains("children") ? container["children"] : Value::empty_array();
    if (!children.is_array())
        return Error("Parent children are not an array");
    // An index equal to the child count is allowed and appends: with three children, 0 to 3 are
    // valid and 4 is refused.
    if (index && *index > children.size())
        return Error("Insert index is out of range");
    auto const at = index ? size_t(*index) : children.size();
    container = container.with("children", children.inserted(at, std::move(node)));
    replace_at(root, *location, std::move(container));
    return new_id;
}

}

Result<std::string> insert(json::Value& root, std::filesystem::path const& path, std::filesystem::path const& scope,
    std::string_view parent, json::Value node, std::optional<uint64_t> index)
{
    return insert_located(
        root, path, scope, parent, std::move(node), index, [&](std::string_view id) { return locate(root, id); });
}

namespace {

// Theme dimension to the value selected for it where a value stands.
using ThemeContext = std::map<std::string, Value, std::less<>>;

// Whether a themed variant applies under the context: it names no theme, or every dimension it
// names is selected with an equal value.
bool applies(Value const& variant, ThemeContext const& context)
{
    // An empty theme object also applies, since the loop finds nothing to contradict. A variant
    // for {mode: dark} applies under {mode: dark, density: compact}, but not under an empty
    // context, where "mode" is not selected at all.
    auto const& theme = variant["theme"];
    if (!theme.is_object())
        return true;
    for (auto const& [name, value] : theme.as_object()) {
        auto const found = context.find(name);
        if (found == context.end() || !(found->second == value))
            return false;
    }
    return true;
}

// The value a removed definition had under the context; nothing when no variant applies or the
// chosen one has no value.
std::optional<Value> kept_value(Value const& definition, ThemeContext const& context)
{
    // A plain value is returned whatever the theme. In a list, the applicable variant naming the
    // most dimensions wins, and the later one wins a tie because of the >= comparison. With an
    // unthemed white followed by a {mode: dark} black, a dark context gives black (size 1 against
    // 0) and an empty context gives white.
    auto const* value = definition.find("value");
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_array())
        return *value;
    Value const* chosen = nullptr;
    size_t chosen_size = 0;
    for (auto const& variant : value->as_array()) {
        if (!applies(variant, context))
            continue;
        auto const& theme = variant["theme"];
        auto const size = theme.is_object() ? theme.size() : 0;
        if (chosen == nullptr || size >= chosen_size) {
            chosen = &variant;
            chosen_size = size;
        }
    }
    if (chosen == nullptr)
        return std::nullopt;
    if (auto const* kept = chosen->find("value"))
        return *kept;
    return std::nullopt;
}

// The value with removed references replaced; the same shared value when nothing changed.
Value kept(Value const& value, ThemeContext const& context, RemovedVariables const& removed)
{
    if (value.is_string()) {
        Value current = value;
        // Follows chains among removed variables: if a was "$b" and b was 4, "$a" becomes "$b" and
        // then 4. It stops at the first value that is not a reference to a removed variable, so a
        // reference to a surviving variable stays live. The step limit is what ends a cycle such
        // as a = "$b", b = "$a".
        for (int step = 0; step < k_max_kept_steps; ++step) {
            auto const text = current.get_string();
            if (!text || !text->starts_with('$'))
                break;
            auto const definition = removed.find(text->substr(1));
            if (definition == removed.end())
                break;
            // When no variant fits the context there is no value to substitute, and the reference
            // stays as it stands.
            auto replacement = kept_value(definition->second, context);
            if (!replacement)
                break;
            current = std::move(*replacement);
        }
        return current;
    }
    if (value.is_array()) {
        std::vector<Value> items;
        auto const elements = value.as_array();
        for (size_t i = 0; i < elements.size(); ++i) {
            auto item = kept(elements[i], context, removed);
            // An empty items list means that nothing has changed so far. For [1, "$a", 3] with a =
            // 2, the 1 is skipped, the change at index 1 first copies the prefix [1] and then adds
            // 2, and from there on each element is appended, changed or not. An untouched array
            // thus returns the original shared value, which same_as in the callers relies on.
            if (items.empty() && item.same_as(elements[i]))
                continue;
            if (items.empty()) {
                items.reserve(elements.size());
                items.assign(elements.begin(), elements.begin() + ptrdiff_t(i));
            }
            items.push_back(std::move(item));
        }
        return items.empty() ? value : Value::array(std::move(items));
    }
    if (!value.is_object())
        return value;
    ThemeContext const* inner = &context;
    ThemeContext extended;
    // A theme on an object governs everything beneath it and overrides outer selections of the
    // same dimension: inside {mode: dark}, an outer {mode: light} no longer counts, while other
    // outer dimensions still do. The context map is copied only for objects that select something.
    if (auto const& theme = value["theme"]; theme.is_object() && theme.size() > 0) {
        extended = context;
        for (auto const& [name, selected] : theme.as_object())
            extended.insert_or_assign(name.str(), selected);
        inner = &extended;
    }
    std::vector<Member> members;
    auto const old = value.as_object();
    for (size_t i = 0; i < old.size(); ++i) {
        // The theme member is carried over untouched, because its values are selections to compare
        // against and not variable references. The other members use the extended context, and
        // copying is put off until the first change, as for arrays.
        auto member = old[i].key == "theme" ? old[i].value : kept(old[i].value, *inner, removed);
        if (members.empty() && member.same_as(old[i].value))
            continue;
        if (members.empty()) {
            members.reserve(old.size());
            members.assign(old.begin(), old.begin() + ptrdiff_t(i));
        }
        members.push_back({ old[i].key, std::move(member) });
    }
    return members.empty() ? value : Value::object(std::move(members));
}

}

void keep_values(json::Value& root, RemovedVariables const& removed)
{
    // The walk starts with an empty context, so until some object on the way down selects a theme,
    // only variants that name no dimension can supply a value.
    if (auto const* children = root.find("children")) {
        auto updated = kept(*children, {}, removed);
        if (!updated.same_as(*children))
            root = root.with("children", std::move(updated));
    }
    // Fetched after the children are written back: that step assigns a new value to root, and a
    // reference taken earlier would point into the old one.
    auto const& variables = root["variables"];
    if (!variables.is_object())
        return;
    std::vector<Member> members;
    bool changed = false;
    for (auto const& [name, definition] : variables.as_object()) {
        auto updated = definition;
        if (auto const* value = definition.find("value")) {
            // The themed variants of a surviving variable are objects with their own "theme", so a
            // removed reference inside its {mode: dark} variant resolves to the removed variable's
            // dark value.
            auto kept_definition_value = kept(*value, {}, removed);
            if (!kept_definition_value.same_as(*value)) {
                updated = definition.with("value", std::move(kept_definition_value));
                changed = true;
            }
        }
        // Unchanged definitions are collected too, since the list becomes the whole "variables"
        // object if even one of them changed.
        members.push_back({ name, std::move(updated) });
    }
    if (changed)
        root = root.with("variables", Value::object(std::move(members)));
}

namespace {

// --- The operations ------------------------------------------------------------------------

// The tree functions on the batch's edited root, finding nodes through the batch's locations.
std::optional<Location> located(BatchState& state, std::string_view id)
{
    return state.locations.find(state.root, id);
}

// The pointer leads into the batch's root and must not be used after the next write to it. Callers
// that go on to change the root copy what they need first.
Value const* found_node(BatchState& state, std::string_view id)
{
    auto const location = located(state, id);
    return location ? &node_at(state.root, *location) : nullptr;
}

// Removes a node from its parent's children and returns it. A location lists child indexes from
// the root down, so for [2, 0] the parent is at [2] and the node is its child 0. The root has an
// empty location and cannot be taken; it gives nothing, like an unknown id.
std::optional<Value> take_node(BatchState& state, std::string_view id)
{
    auto const location = located(state, id);
    if (!location || location->empty())
        return std::nullopt;
    auto const parent = std::span<size_t const>(*location).first(location->size() - 1);
    auto container = node_at(state.root, parent);
    auto const& children = container["children"];
    Value node = children[location->back()];
    container = container.with("children", children.erased(location->back()));
    replace_at(state.root, parent, std::move(container));
    return node;
}

Result<std::string> insert_node(BatchState& state, std::string_view parent, Value node, std::optional<uint64_t> index)
{
    return insert_located(state.root, state.document.path(), state.document.scope(), parent, std::move(node), index,
        [&](std::string_view id) { return located(state, id); });
}

// Replaces one whole section of the root, without merging it into what was there. Documents in
// other formats are refused before the section name is even looked at.
Result<void> set_document_spec(Operation::SetDocumentSpec const& op, BatchState& state)
{
    auto const format = state.root["format"].get_string();
    if (format != "lumora" && format != "varnel")
        return Error("Migrate this document before editing its native specification");
    if (op.section != "resources" && op.section != "reviews" && op.section != "exports")
        return Error("Choose resources, reviews, or exports");
    state.root = state.root.with(op.section, op.value);
    return {};
}

Result<void> set_layer_state(Operation::SetLayerState const& op, BatchState& state)
{
    // All handles are resolved before the first layer changes, so an unknown one fails without
    // touching the root.
    std::vector<std::string> ids;
    ids.reserve(op.node_ids.size());
    for (auto const& id : op.node_ids)
        ids.push_back(TRY(target(id, state.handles)));
    return workflow::set_layer_state(
        state.root, state.document.path(), state.document.scope(), ids, op.visible, op.locked);
}

Result<void> set_image_fill(Operation::SetImageFill const& op, BatchState& state)
{
    auto const target_path = TRY(target(op.target, state.handles));
    // Reads the edited root and not the original document, so the patch builds on fills that
    // earlier operations of the batch have set.
    auto const tree = TRY(state.reader.read(state.root));
    // The patch keeps the other paints as stored, so their variable references survive the edit.
    auto const patch = TRY(workflow::image_patch(tree, target_path, op.fill_index, op.url, op.mode, op.crop));
    return workflow::patch_node(state.root, target_path, patch);
}

Result<void> import(Operation::Import const& op, BatchState& state)
{
    if (op.entries.empty() || op.entries.size() > k_max_import_entries)
        return Error("Import needs 1–512 entries");
    // One rename table serves all entries, and it is complete before the second loop remaps
    // anything. A reference from the first entry to a node in the last one can therefore still
    // find its new id.
    Renames renames;
    std::vector<Value> copies;
    copies.reserve(op.entries.size());
    for (auto const& entry : op.entries) {
        Value copy = entry.node;
        TRY(state.ids.assign(copy, SourceIds::Allow, state.handles, renames, 0));
        copies.push_back(std::move(copy));
    }
    record_sources(renames, state.source_ids);
    for (size_t i = 0; i < op.entries.size(); ++i) {
        auto const& entry = op.entries[i];
        auto& copy = copies[i];
        if (entry.source) {
            auto pasted = TRY(syntax::fragment(*entry.source));
            // The text is compared with the entry as it was sent, not with the copy, whose id has
            // already been replaced. The parsed text is then stored under the new id, which has to
            // be read before the copy is moved into the tree.
            if (!(pasted.template_value["id"] == entry.node["id"])
                || !(pasted.template_value["type"] == entry.node["type"]))
                return Error("Clipboard source identity does not match its node");
            state.templates.insert_or_assign(std::string(copy["id"].as_string()), std::move(pasted));
        }
        remap(copy, renames);
        // Resolved inside the loop because each entry registers its handle once placed, so an
        // entry may name an earlier entry's handle as its parent.
        auto const parent = TRY(target(entry.parent, state.handles));
        auto const placed = TRY(insert_node(state, parent, std::move(copy), entry.index));
        TRY(register_handle(entry.handle, placed, state.handles));
    }
    return {};
}

Result<void> set_deck(Operation::SetDeck const& op, BatchState& state)
{
    // The operation is read only, so handles are resolved in a copy of the deck.
    auto deck = op.deck;
    for (auto& id : deck.node_ids)
        id = TRY(target(id, state.handles));
    return collections::set_deck(state.root, deck);
}

Result<void> insert_operation(Operation::Insert const& op, BatchState& state)
{
    auto const parent = TRY(target(op.parent, state.handles));
    Value node = op.node;
    Renames scratch;
    // Source ids are refused here, unlike in copy and import, so the collected renames are dropped
    // and no remapping follows.
    TRY(state.ids.assign(node, SourceIds::Refuse, state.handles, scratch, 0));
    // The handle is bound to what the insert returns and not to the assigned id, because below an
    // instance the two differ: there the result is a path.
    auto const placed = TRY(insert_node(state, parent, std::move(node), op.index));
    return register_handle(op.handle, placed, state.handles);
}

// These keys settle what a node is, so update accepts them neither in a patch nor in its unset
// list.
bool is_identity_key(std::string_view key)
{
    return key == "id" || key == "ref" || key == "type";
}

Result<void> update(Operation::Update const& op, BatchState& state)
{
    auto const target_path = TRY(target(op.target, state.handles));
    Value patch = op.patch;
    // The steps below that need the target as drawn all read the same tree, so one reading
    // serves them all.
    if (patch.contains("content") || patch.contains("richText")) {
        auto const element = TRY(state.reader.expanded_node(state.root, target_path));
        // Rewrites the patch in place, so it runs before the content check and the key checks
        // below, which then see the final patch.
        TRY(rich_text::patch(element.data, patch));
    }
    // New text needs the layer's metadata adjusted to it. A patch that brings its own metadata is
    // left alone, as is one for which the rebase returns nothing.
    if (auto const content = patch["content"].get_string(); content && !patch.contains("metadata")) {
        auto const element = TRY(state.reader.expanded_node(state.root, target_path));
        auto metadata = TRY(text::rebase_metadata(element.data, *content));
        if (metadata)
            patch = patch.with("metadata", std::move(*metadata));
    }
    for (auto const& member : patch.as_object()) {
        if (is_identity_key(member.key) || member.key == "children")
            return Error(fmt::format("update cannot change {}; use a structural operation", member.key));
    }
    for (auto const& name : op.unset) {
        if (is_identity_key(name))
            return Error(fmt::format("update cannot unset {}; use a structural operation", name));
        if (name == "children") {
            // On an ordinary node, dropping "children" would delete a subtree behind the
            // structural operations' back, so only a physical "ref" node may do it. A path finds
            // no node here and is refused.
            auto const* found = has_slash(target_path) ? nullptr : found_node(state, target_path);
            if (found == nullptr || (*found)["type"].get_string() != "ref")
                return Error(fmt::format("update cannot unset {}; use a structural operation", name));
        }
    }
    // Unsets are applied after the patch, so without this check the patched value of such a field
    // would silently vanish.
    for (auto const& name : op.unset) {
        if (patch.contains(name))
            return Error("A field cannot be patched and unset in the same operation");
    }

    // Splits at the first slash only: "card/row/label" gives the instance "card" and the key
    // "row/label", which is looked up whole in the flat "descendants" map.
    if (auto const slash = target_path.find('/'); slash != std::string::npos) {
        auto const instance_id = std::string_view(target_path).substr(0, slash);
        auto const rest = std::string_view(target_path).substr(slash + 1);
        // Called only for its failure: a path that does not expand to a layer must not leave an
        // override behind.
        TRY(state.reader.expanded_node(state.root, target_path));
        if (!op.unset.empty())
            return Error("Unsetting an instance override is not implemented; update its value explicitly");
        auto const location = located(state, instance_id);
        if (!location)
            return Error("Instance not found");
        auto instance = node_at(state.root, *location);
        if (instance["type"].get_string() != "ref")
            return Error("Instance paths must begin with a ref");
        auto descendants = instance.contains("descendants") ? instance["descendants"] : Value::empty_object();
        if (!descendants.is_object())
            return Error("Invalid descendants map");
        auto override = descendants.contains(rest) ? descendants[rest] : Value::empty_object();
        if (!override.is_object())
            return Error("Invalid instance override");
        // Merging into the existing override keeps what was set before: an override with a fill
        // that is patched with an opacity ends up with both.
        instance = instance.with("descendants", descendants.with(rest, merged(override, patch)));
        replace_at(state.root, *location, std::move(instance));
        return {};
    }

    auto const location = located(state, target_path);
    if (!location)
        return Error("Update target not found");
    auto node = merged(node_at(state.root, *location), patch);
    for (auto const& name : op.unset)
        node = node.without(name);
    replace_at(state.root, *location, std::move(node));
    return {};
}

Result<void> delete_node(Operation::Delete const& op, BatchState& state)
{
    auto const target_path = TRY(target(op.target, state.handles));
    if (has_slash(target_path))
        return Error("Disable an instance descendant with enabled:false instead of deleting it");
    if (!take_node(state, target_path))
        return Error("Delete target not found");
    return {};
}

Result<void> move(Operation::Move const& op, BatchState& state)
{
    auto const target_path = TRY(target(op.target, state.handles));
    auto const parent = TRY(target(op.parent, state.handles));
    if (has_slash(target_path) || has_slash(parent))
        return Error("Move accepts physical node IDs");
    auto const* node = found_node(state, target_path);
    if (node == nullptr)
        return Error("Move target not found");
    // Must come before the node is taken out: a parent inside the moved subtree would leave the
    // tree together with it, and there would be nowhere to insert.
    if (find(*node, parent) != nullptr)
        return Error("Cannot move a node into itself or its descendants");
    auto taken = take_node(state, target_path);
    if (!taken)
        return Error("Move target not found");
    // The index counts the children after the removal. Moving A within [A, B, C] to index 2
    // inserts into [B, C] and gives [B, C, A]; index 3 would be out of range.
    TRY(insert_node(state, parent, std::move(*taken), op.index));
    return {};
}

// Lock entries of the copied nodes (and of layers inside copied instances) get twins under the
// copies' ids; a twin replaces an entry of the same key.
void copy_layer_locks(Renames const& renames, Value& root)
{
    auto const* locks = layer_locks(root);
    if (locks == nullptr || !locks->is_object())
        return;
    std::vector<Member> twins;
    for (auto const& [key, value] : locks->as_object()) {
        // Only the first segment decides, since that is the physical node. If "card" was copied as
        // "n7", a lock on "card/label" also yields one whose path starts with "n7", while the
        // original entry stays.
        auto const head = std::string_view(key).substr(0, key.find('/'));
        if (renames.contains(head))
            twins.push_back({ renamed_path(key, renames), value });
    }
    if (twins.empty())
        return;
    std::vector<Member> members(locks->as_object().begin(), locks->as_object().end());
    // The twins go after the existing entries, and the order matters: a twin can replace an entry
    // of the same key only by being the later of the two.
    members.insert(members.end(), std::make_move_iterator(twins.begin()), std::make_move_iterator(twins.end()));
    root = metadata::with_setting(root, "layerLocks", Value::object(std::move(members)));
}

Result<void> copy(Operation::Copy const& op, BatchState& state)
{
    auto const target_path = TRY(target(op.target, state.handles));
    auto const parent = TRY(target(op.parent, state.handles));
    if (has_slash(target_path))
        return Error("Copy a physical node; use clipboard for inherited component layers");
    auto const* node = found_node(state, target_path);
    if (node == nullptr)
        return Error("Copy target not found");
    // Taken by value, because copying the locks replaces the root and would leave the pointer
    // stale. It also makes copying a node into its own subtree harmless, so the check that move
    // needs is absent here.
    Value copied = *node;
    Renames renames;
    TRY(state.ids.assign(copied, SourceIds::Allow, state.handles, renames, 0));
    remap(copied, renames);
    record_sources(renames, state.source_ids);
    copy_layer_locks(renames, state.root);
    auto const placed = TRY(insert_node(state, parent, std::move(copied), op.index));
    return register_handle(op.handle, placed, state.handles);
}

Result<void> replace(Operation::Replace const& op, BatchState& state)
{
    auto const target_path = TRY(target(op.target, state.handles));
    if (has_slash(target_path))
        return Error("Replace accepts physical node IDs; instance properties can be updated");
    Value node = op.node;
    // The replacement's root takes the target's id. Its inner nodes may arrive with provisional
    // ids (a detached instance names its layers by their paths): each gets a fresh one, and the
    // references between them follow.
    if (node.is_object() && node.contains("id"))
        return Error("New node IDs are assigned by the service; omit id");
    // The index the replacement's root will get in the list of created nodes. With four records
    // present it is 4, and that record is corrected below once the root has taken the target's id
    // in place of its fresh one. This relies on assign recording a subtree's root before its inner
    // nodes.
    auto const record = state.ids.created().size();
    Renames renames;
    TRY(state.ids.assign(node, SourceIds::Allow, state.handles, renames, 0));
    remap(node, renames);
    node = node.with("id", Value(target_path));
    state.ids.set_created_id(record, target_path);
    auto const location = located(state, target_path);
    if (!location)
        return Error("Replace target not found");
    replace_at(state.root, *location, std::move(node));
    return register_handle(op.handle, target_path, state.handles);
}

Result<void> set_themes(Operation::SetThemes const& op, BatchState& state)
{
    // Removals run after the additions, so a name in both lists would end up removed; the
    // contradiction is refused instead.
    for (auto const& name : op.remove) {
        if (op.themes.contains(name))
            return Error("A theme cannot be set and removed in the same operation");
    }
    auto themes = state.root.contains("themes") ? state.root["themes"] : Value::empty_object();
    if (!themes.is_object())
        return Error("themes must be an object");
    for (auto const& [name, values] : op.themes.as_object()) {
        if (utf::trim_white_space(name).empty())
            return Error("Enter a theme name");
        if (!values.is_array())
            return Error("Theme values must be a list");
        auto const items = values.as_array();
        // The size is checked first, so an empty list fails without entering the loop. The loop
        // then stops at the first item that is not text, is blank or repeats: ["light", "light"]
        // fails on the second. White space is trimmed only for the blank test, so "light" and
        // "light " count as distinct.
        bool valid = !items.empty() && items.size() <= k_max_theme_values;
        std::unordered_set<std::string_view> seen;
        for (auto const& item : items) {
            auto const text = item.get_string();
            if (!valid || !text || utf::trim_white_space(*text).empty() || !seen.insert(*text).second) {
                valid = false;
                break;
            }
        }
        if (!valid)
            return Error("Theme values must be distinct, nonempty text");
        themes = themes.with(name, values);
    }
    for (auto const& name : op.remove)
        themes = themes.without(name);
    state.root = state.root.with("themes", std::move(themes));
    return {};
}

// A missing or non-text type matches none of the four names and is refused as well.
bool is_variable_type(Value const& type)
{
    auto const text = type.get_string();
    return text == "number" || text == "string" || text == "boolean" || text == "color";
}

Result<void> set_variables(Operation::SetVariables const& op, BatchState& state)
{
    for (auto const& name : op.remove) {
        if (op.variables.contains(name))
            return Error("A variable cannot be set and removed in the same operation");
    }
    auto variables = state.root.contains("variables") ? state.root["variables"] : Value::empty_object();
    if (!variables.is_object())
        return Error("variables must be an object");
    for (auto const& [name, definition] : op.variables.as_object()) {
        // References are looked up without their first character, so "$accent" finds the
        // definition named "accent"; one stored with the prefix would not be found by it.
        if (name.empty() || name.starts_with('$'))
            return Error("Variable definition names omit the $ prefix");
        if (!is_variable_type(definition["type"]) || !definition.contains("value"))
            return Error(fmt::format("Variable {} needs a type and value", name));
        variables = variables.with(name, definition);
    }
    RemovedVariables removed;
    for (auto const& name : op.remove) {
        // The definition is copied into the removed set before the table is rebuilt, since the
        // pointer leads into the old table. Names that are not defined are skipped without an
        // error.
        if (auto const* definition = variables.find(name)) {
            removed.insert_or_assign(name, *definition);
            variables = variables.without(name);
        }
    }
    // The reduced table must be stored before the references are replaced. In the other order,
    // this write would overwrite the surviving variables that keep_values had just updated.
    state.root = state.root.with("variables", std::move(variables));
    if (!removed.empty())
        keep_values(state.root, removed);
    return {};
}

// Joins the call operators of several lambdas into one overload set, so that std::visit can choose
// among them by the type of the operation.
template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
// clang 14 does not deduce an aggregate's template arguments by itself.
template<class... F> Overloaded(F...) -> Overloaded<F...>;

}

Result<void> execute(Operation const& operation, BatchState& state)
{
    // Each kind needs a matching lambda, or the visit does not compile, so a new kind cannot be
    // forgotten here. Entries that call studio or collections directly pass their keys and ids as
    // given; handles are resolved only in the handlers above.
    return std::visit(
        Overloaded {
            [&](Operation::SetDocumentSpec const& op) { return set_document_spec(op, state); },
            [&](Operation::SetStudioData const& op) { return studio::set(state.root, op.key, op.value); },
            [&](Operation::SetLayerState const& op) { return set_layer_state(op, state); },
            [&](Operation::SetImageFill const& op) { return set_image_fill(op, state); },
            [&](Operation::Import const& op) { return import(op, state); },
            [&](Operation::SetDeck const& op) { return set_deck(op, state); },
            [&](Operation::RemoveDeck const& op) { return collections::remove_deck(state.root, op.id); },
            [&](Operation::SetExportNames const& op) {
                return collections::set_export_names(state.root, op.filenames);
            },
            [&](Operation::SetExportSelection const& op) { return collections::set_export(state.root, op.selection); },
            [&](Operation::RemoveExportSelection const& op) { return collections::remove_export(state.root, op.id); },
            [&](Operation::Insert const& op) { return insert_operation(op, state); },
            [&](Operation::Update const& op) { return update(op, state); },
            [&](Operation::Delete const& op) { return delete_node(op, state); },
            [&](Operation::Move const& op) { return move(op, state); },
            [&](Operation::Copy const& op) { return copy(op, state); },
            [&](Operation::Replace const& op) { return replace(op, state); },
            [&](Operation::SetThemes const& op) { return set_themes(op, state); },
            [&](Operation::SetVariables const& op) { return set_variables(op, state); },
        },
        operation.kind);
}

}
