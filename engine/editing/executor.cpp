#include "editing/executor.h"

#include "collections.h"
#include "component_imports.h"
#include "expansion.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "instance_editing.h"
#include "native.h"
#include "native_references.h"
#include "rich_text.h"
#include "studio.h"
#include "text.h"
#include "workflow.h"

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

bool has_slash(std::string_view text)
{
    return text.find('/') != std::string_view::npos;
}

// The object with every member of the patch set on it, a member of the same name replaced.
Value merged(Value const& object, Value const& patch)
{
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
    return root["metadata"]["tessary"].find("layerLocks");
}

// The key with every "/"-separated segment that the renames know replaced by its new id.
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

// Records where every node of a copied or pasted subtree came from: the node the old id was
// itself copied from in this batch, else the old id.
void record_sources(Renames const& renames, syntax::SourceIds& source_ids)
{
    std::vector<std::pair<std::string, std::string>> sources;
    sources.reserve(renames.size());
    for (auto const& [old_id, new_id] : renames) {
        auto const earlier = source_ids.find(old_id);
        sources.emplace_back(new_id, earlier != source_ids.end() ? earlier->second : old_id);
    }
    for (auto& [new_id, source] : sources)
        source_ids.insert_or_assign(std::move(new_id), std::move(source));
}

// --- Reading the edited tree ---------------------------------------------------------------

using IdList = std::vector<std::string_view>;

// The ids the document index would hold for one top-level root: the root's and those of every
// node below it through "children", instance content left out. False when a node lacks a string
// id or has "children" of another kind (the index would refuse the tree; a whole read says how).
bool stored_ids(Value const& node, IdList& ids)
{
    auto const id = node["id"].get_string();
    if (!id)
        return false;
    ids.push_back(*id);
    if (node["type"].get_string() == "ref")
        return true;
    auto const* children = node.find("children");
    if (children == nullptr)
        return true;
    if (!children->is_array())
        return false;
    for (auto const& child : children->as_array()) {
        if (!stored_ids(child, ids))
            return false;
    }
    return true;
}

// Whether the stored node or any node below it through "children" (instance children included)
// has the id: how expansion finds the top-level root that holds a node path.
bool holds(Value const& stored, std::string_view id)
{
    if (stored["id"].get_string() == id)
        return true;
    auto const& children = stored["children"];
    if (!children.is_array())
        return false;
    for (auto const& child : children.as_array()) {
        if (holds(child, id))
            return true;
    }
    return false;
}

// Calls `visit` with every string member named "ref" anywhere in the value.
template<typename F> void each_reference(Value const& value, F& visit)
{
    if (value.is_array()) {
        for (auto const& item : value.as_array())
            each_reference(item, visit);
        return;
    }
    if (!value.is_object())
        return;
    for (auto const& member : value.as_object()) {
        if (member.key == "ref") {
            if (auto const ref = member.value.get_string())
                visit(*ref);
        }
        each_reference(member.value, visit);
    }
}

// The positions of the top-level roots whose value changed from `before` to `after`, when every
// other member of the two roots is equal and the changed roots keep their ids; nothing otherwise.
std::optional<std::vector<size_t>> changed_roots(Value const& before, Value const& after)
{
    if (!before.is_object() || !after.is_object())
        return std::nullopt;
    auto const old_members = before.as_object();
    auto const new_members = after.as_object();
    if (old_members.size() != new_members.size())
        return std::nullopt;
    for (size_t i = 0; i < old_members.size(); ++i) {
        if (old_members[i].key != new_members[i].key)
            return std::nullopt;
        if (old_members[i].key != "children" && !(old_members[i].value == new_members[i].value))
            return std::nullopt;
    }
    auto const& old_roots = before["children"];
    auto const& new_roots = after["children"];
    if (!old_roots.is_array() || !new_roots.is_array() || old_roots.size() != new_roots.size())
        return std::nullopt;
    std::vector<size_t> changed;
    for (size_t i = 0; i < old_roots.size(); ++i) {
        auto const& old_root = old_roots[i];
        auto const& new_root = new_roots[i];
        if (old_root.same_as(new_root))
            continue;
        if (!(old_root["id"] == new_root["id"]))
            return std::nullopt;
        changed.push_back(i);
    }
    return changed;
}

// Members of the root that no expansion reads and that only add checks of their own: they are
// left out of a partial read, which checks only what changed.
bool left_out_of_partial_read(std::string_view key)
{
    return key == "metadata" || key == "reviews" || key == "exports";
}

Value partial_root(Value const& root, std::vector<Value> roots)
{
    std::vector<Member> members;
    for (auto const& member : root.as_object()) {
        if (member.key == "children" || left_out_of_partial_read(member.key))
            continue;
        members.push_back(member);
    }
    members.push_back({ "children", Value::array(std::move(roots)) });
    return Value::object(std::move(members));
}

// Containers nested in a changed member's value that a plain change may hold; far below what the
// reader and the resolution allow at the deepest node level.
constexpr size_t k_plain_value_depth = 256;

// Whether a value reads back as itself and resolves to itself: no text names a variable ("$")
// or escapes one ("\$"), no object carries a library origin, every text is UTF-8, and it nests
// shallowly.
bool is_plain_value(Value const& value, size_t depth = 0)
{
    switch (value.kind()) {
    case json::Kind::String: {
        auto const text = value.as_string();
        return !text.starts_with('$') && !text.starts_with("\\$") && utf::is_valid(text);
    }
    case json::Kind::Array:
        if (depth >= k_plain_value_depth)
            return false;
        for (auto const& item : value.as_array()) {
            if (!is_plain_value(item, depth + 1))
                return false;
        }
        return true;
    case json::Kind::Object:
        if (depth >= k_plain_value_depth)
            return false;
        for (auto const& member : value.as_object()) {
            if (member.key == "__tessaryLibraryOrigin" || !utf::is_valid(member.key)
                || !is_plain_value(member.value, depth + 1))
                return false;
        }
        return true;
    default:
        return true;
    }
}

// Members whose change reaches beyond the node's own data as drawn: identity and structure,
// component use and overrides, the theme its subtree is drawn under, and the annotations the
// document checks.
bool is_structural_member(std::string_view key)
{
    return key == "id" || key == "type" || key == "children" || key == "ref" || key == "descendants" || key == "theme"
        || key == "richText" || key == "semantic" || key == "table";
}

// One node whose own members changed, and nothing below it.
struct PlainChange {
    std::string id;
    // The node without "children", before and after.
    Value before;
    Value after;
};

// The changes from one tree of a root to the next, when each is a plain change: a node outside
// every component (no node on its way from the root is named by a "ref"), not an instance, whose
// members other than the structural ones changed to plain values, its place and children staying
// as they were. Such changes leave the document as valid as it was (no id, type, structure,
// annotation or feature changes; text stays UTF-8 and shallow) and change only that node's data
// in the root's expansion, each changed member drawn as written.
struct PlainChanges {
    std::vector<PlainChange> nodes;
    // The change in length of the tree's compact text.
    int64_t length_delta { 0 };
};

using TargetSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

bool plain_diff(
    Value const& before, Value const& after, TargetSet const& targets, bool in_component, PlainChanges& changes)
{
    if (before.same_as(after))
        return true;
    if (!before.is_object() || !after.is_object())
        return false;
    auto const id = after["id"].get_string();
    if (!id || !(before["id"] == after["id"]) || !(before["type"] == after["type"])
        || before["type"].get_string() == "ref")
        return false;
    in_component = in_component || targets.contains(*id);

    auto const* old_children = before.find("children");
    auto const* new_children = after.find("children");
    if ((old_children == nullptr) != (new_children == nullptr))
        return false;
    auto const old_own = before.without("children");
    auto const new_own = after.without("children");
    if (!(old_own == new_own)) {
        if (in_component)
            return false;
        bool const rich = before.contains("richText") || after.contains("richText");
        // Every member of one side that the other lacks or holds differently.
        auto const plainly_changed = [&](Value const& side, Value const& other) {
            for (auto const& member : side.as_object()) {
                auto const* counterpart = other.find(member.key);
                if (counterpart != nullptr && *counterpart == member.value)
                    continue;
                if (is_structural_member(member.key) || (rich && member.key == "content")
                    || !is_plain_value(member.value))
                    return false;
            }
            return true;
        };
        if (!plainly_changed(old_own, new_own) || !plainly_changed(new_own, old_own))
            return false;
        changes.length_delta
            += int64_t(json::write_compact(new_own).size()) - int64_t(json::write_compact(old_own).size());
        changes.nodes.push_back({ std::string(*id), old_own, new_own });
    }
    if (old_children == nullptr || old_children->same_as(*new_children))
        return true;
    if (!old_children->is_array() || !new_children->is_array() || old_children->size() != new_children->size())
        return false;
    auto const old_items = old_children->as_array();
    auto const new_items = new_children->as_array();
    for (size_t i = 0; i < old_items.size(); ++i) {
        if (!plain_diff(old_items[i], new_items[i], targets, in_component, changes))
            return false;
    }
    return true;
}

std::optional<PlainChanges> plain_changes(Value const& before, Value const& after, TargetSet const& targets)
{
    PlainChanges changes;
    if (!plain_diff(before, after, targets, false, changes))
        return std::nullopt;
    return changes;
}

// Brings a root's expansion in step with plain changes of its tree: each changed node's data takes
// the changed members as written (a plain value resolves to itself). False when a changed node is
// not where the expansion has it.
bool patch_expansion(Node& expansion, std::vector<PlainChange> const& changes)
{
    for (auto const& change : changes) {
        auto* node = expansion.find_mut(change.id);
        if (node == nullptr)
            return false;
        auto data = node->data;
        for (auto const& member : change.before.as_object()) {
            if (!change.after.contains(member.key))
                data = data.without(member.key);
        }
        for (auto const& member : change.after.as_object()) {
            auto const* old = change.before.find(member.key);
            if (old == nullptr || !(*old == member.value))
                data = data.with(member.key, member.value);
        }
        node->data = std::move(data);
    }
    return true;
}

}

// Why the reader's answers are the whole read's. The baseline is a tree that reads as a valid
// document. The next tree has the same header and the same roots in the same places, except for
// some changed roots that keep their ids; together those roots hold exactly the stored ids they
// held before, so the ids stay unique and as many. Each changed root is shown to keep the tree
// valid in one of two ways:
//  - all its changes are plain (see PlainChanges): nothing any check of the document reads has
//    changed but the length, the nesting and the UTF-8 of the changed values, which are checked;
//  - it is parsed in the partial document, which holds the header (less members the expansion
//    does not read, whose checks are the header's own) and the root at its own level: its parse
//    checks every node of the root as the whole parse would (nesting, ids, types, children, and
//    the annotation checks against a smaller set of known ids, which can only refuse more), and
//    the features the root uses must be declared. The unchanged roots passed with the same header
//    and the same set of ids; a table's check reads only its own subtree, and only the root's own
//    table reads the whole tree, so a tree whose root has one is always read whole.
// The whole text's length is the baseline's changed by the difference of each change, so the size
// limit is checked exactly.
//
// The expansion of a node path reads the first top-level root holding the path's first segment,
// the stored nodes its component references name, the root's "variables" and the libraries. The
// partial document holds that root, every root holding a node that a "ref" of its roots (or of the
// library components they reach) names, and the same libraries. A root's expansion, once made,
// is kept: while the tree changes only by plain changes it stays right for every other root (a
// plain change is outside every component) and follows its own root's plain changes node by node.
// Any other change drops every kept expansion.
//
// When any of this cannot be shown, or the partial document does not parse, the tree is read
// whole.
struct TreeReader::State {
    explicit State(Document const& original_document)
        : original(original_document)
        , baseline(original_document.value())
    {
    }

    Document const& original;
    // The last tree known to read as a valid document, and the length of its compact text.
    Value baseline;
    std::optional<size_t> baseline_length;
    // Stored node id of the baseline to the position of the top-level root that holds it.
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> root_of;
    bool root_of_built { false };
    // Compact text length of a top-level root, by position, with the root value measured.
    std::unordered_map<size_t, std::pair<Value, size_t>> root_lengths;
    // Every "ref" text of the baseline and of the libraries' components.
    std::optional<TargetSet> targets;

    // Expansions kept, by root position: the root's tree they were made from, and the
    // generation of changes they belong to.
    struct Kept {
        Value root;
        Node expansion;
        uint64_t generation;
    };
    std::unordered_map<size_t, Kept> kept;
    uint64_t generation { 0 };

    // The libraries loaded for the tree's "imports".
    bool have_libraries { false };
    std::optional<Value> libraries_imports;
    std::shared_ptr<component_imports::Libraries const> libraries;

    // The last expansion answered, for the steps of one operation that ask again.
    Value asked_root;
    std::string asked_path;
    std::optional<Result<Node>> answer;

    Counts counts;

    bool libraries_fit(Value const& root) const
    {
        if (!have_libraries)
            return false;
        auto const* imports = root.find("imports");
        if (imports == nullptr || !libraries_imports)
            return imports == nullptr && !libraries_imports;
        return *imports == *libraries_imports;
    }

    void load_libraries(Document const& parsed)
    {
        auto const* imports = parsed.value().find("imports");
        libraries_imports = imports ? std::optional<Value>(*imports) : std::nullopt;
        libraries = std::make_shared<component_imports::Libraries const>(component_imports::load(parsed));
        have_libraries = true;
        targets.reset();
    }

    void attach_libraries(Document& parsed)
    {
        if (!libraries_fit(parsed.value()))
            load_libraries(parsed);
        parsed.set_libraries(libraries);
    }

    // Whether a root holds instance content (an instance with children of its own), whose ids
    // the index does not know; by position, with the root value checked.
    std::unordered_map<size_t, std::pair<Value, bool>> instance_content;

    bool holds_instance_content(size_t position, Value const& root)
    {
        auto const found = instance_content.find(position);
        if (found != instance_content.end() && found->second.first.same_as(root))
            return found->second.second;
        bool held = false;
        native::walk(root, [&](Value const& node) {
            held = held || (node["type"].get_string() == "ref" && node["children"].size() > 0);
        });
        instance_content.insert_or_assign(position, std::pair(root, held));
        return held;
    }

    // The first root that holds the id, as expansion looks for it: the root storing it, unless
    // an earlier one holds it in an instance's content.
    std::optional<size_t> holder_of(std::span<Value const> roots, std::string_view id, std::optional<size_t> stored)
    {
        auto const limit = stored ? *stored : roots.size();
        for (size_t i = 0; i < limit; ++i) {
            if (holds_instance_content(i, roots[i]) && holds(roots[i], id))
                return i;
        }
        return stored;
    }

    // A new generation of changes: the tree changed in a way kept expansions cannot follow.
    void reset_baseline(Value const& root, std::optional<size_t> length)
    {
        baseline = root;
        baseline_length = length;
        root_of.clear();
        root_of_built = false;
        root_lengths.clear();
        instance_content.clear();
        targets.reset();
        kept.clear();
        ++generation;
    }

    size_t root_length(size_t position, Value const& root)
    {
        auto const found = root_lengths.find(position);
        if (found != root_lengths.end() && found->second.first.same_as(root))
            return found->second.second;
        auto const length = json::write_compact(root).size();
        root_lengths.insert_or_assign(position, std::pair(root, length));
        return length;
    }

    // The length of the baseline's compact text, measured root by root so that the text is
    // never held whole: the header with empty "children", then each root and a comma between two.
    size_t measure_baseline()
    {
        auto const roots = baseline["children"].as_array();
        size_t length = json::write_compact(baseline.with("children", Value::empty_array())).size();
        for (size_t i = 0; i < roots.size(); ++i)
            length += root_length(i, roots[i]) + (i > 0 ? 1 : 0);
        return length;
    }

    void build_root_of()
    {
        if (root_of_built)
            return;
        auto const roots = baseline["children"].as_array();
        for (size_t i = 0; i < roots.size(); ++i) {
            IdList ids;
            VERIFY(stored_ids(roots[i], ids));
            for (auto const id : ids)
                root_of.insert_or_assign(std::string(id), i);
        }
        root_of_built = true;
    }

    TargetSet const& reference_targets()
    {
        if (!targets) {
            targets.emplace();
            auto collect = [&](std::string_view ref) { targets->emplace(ref); };
            each_reference(baseline["children"], collect);
            if (libraries) {
                for (auto const& [key, node] : libraries->nodes)
                    each_reference(node, collect);
            }
        }
        return *targets;
    }

    Result<Document> read_whole(Value const& root)
    {
        ++counts.full_reads;
        auto text = json::write_compact(root);
        auto const length = text.size();
        auto parsed = TRY(Document::parse_scoped(original.path(), std::move(text), original.scope()));
        attach_libraries(parsed);
        reset_baseline(root, length);
        return parsed;
    }

    // The answer for `path` in `tree`, the document read from `root`, whose root at `holder` is
    // the first to hold the path's first segment: found in that root's expansion, which is kept,
    // or the expansion's own answer when the root does not expand or lacks the path.
    Result<Node> answer_from(
        Document const& tree, Value const& root, std::optional<size_t> holder, std::string_view path)
    {
        if (holder) {
            auto const& stored = root["children"][*holder];
            auto expansion = document::expand(tree, stored["id"].as_string());
            if (expansion.is_ok()) {
                auto& entry = kept.insert_or_assign(*holder, Kept { stored, expansion.release_value(), generation })
                                  .first->second;
                if (auto const* node = entry.expansion.find(path))
                    return *node;
            }
        }
        return document::expanded_node(tree, path);
    }

    // The answer for `path` in `root` as the whole read gives it, when it can be shown without
    // reading the whole tree.
    std::optional<Result<Node>> read_part(Value const& root, std::string_view path)
    {
        auto const changed = changed_roots(baseline, root);
        if (!changed || root.contains("table"))
            return std::nullopt;
        auto const old_roots = baseline["children"].as_array();
        auto const new_roots = root["children"].as_array();

        if (!libraries_fit(root)) {
            auto header = Document::parse_scoped(
                original.path(), json::write_compact(partial_root(root, {})), original.scope());
            if (header.is_error())
                return std::nullopt;
            load_libraries(header.value());
        }

        // Which changed roots are shown valid by their plain changes, and which must be parsed.
        if (!baseline_length)
            baseline_length = measure_baseline();
        int64_t length = int64_t(*baseline_length);
        std::vector<size_t> parsed_roots;
        for (auto const i : *changed) {
            if (auto const plain = plain_changes(old_roots[i], new_roots[i], reference_targets())) {
                length += plain->length_delta;
                continue;
            }
            IdList old_ids;
            IdList new_ids;
            VERIFY(stored_ids(old_roots[i], old_ids));
            if (!stored_ids(new_roots[i], new_ids))
                return std::nullopt;
            std::sort(old_ids.begin(), old_ids.end());
            std::sort(new_ids.begin(), new_ids.end());
            if (old_ids != new_ids)
                return std::nullopt;
            length += int64_t(json::write_compact(new_roots[i]).size()) - int64_t(root_length(i, old_roots[i]));
            parsed_roots.push_back(i);
        }
        if (length > int64_t(document::MAX_DOCUMENT_BYTES))
            return std::nullopt;

        // Where the stored nodes of the parsed roots stand now.
        std::unordered_map<std::string_view, size_t> moved;
        for (auto const i : parsed_roots) {
            IdList ids;
            VERIFY(stored_ids(new_roots[i], ids));
            for (auto const id : ids)
                moved.insert_or_assign(id, i);
        }
        auto const position_of = [&](std::string_view id) -> std::optional<size_t> {
            if (auto const found = moved.find(id); found != moved.end())
                return found->second;
            build_root_of();
            if (auto const found = root_of.find(id); found != root_of.end())
                return found->second;
            return std::nullopt;
        };
        auto const first_segment = path.substr(0, path.find('/'));
        auto const holder = holder_of(new_roots, first_segment, position_of(first_segment));

        // Only plain changes: the holder's kept expansion, brought in step, answers.
        if (parsed_roots.empty() && holder) {
            if (auto const found = kept.find(*holder); found != kept.end() && found->second.generation == generation) {
                auto& entry = found->second;
                auto const plain = plain_changes(entry.root, new_roots[*holder], reference_targets());
                if (plain && patch_expansion(entry.expansion, plain->nodes)) {
                    entry.root = new_roots[*holder];
                    if (auto const* node = entry.expansion.find(path)) {
                        ++counts.kept_answers;
                        accept(root, size_t(length), *changed, parsed_roots);
                        return Result<Node>(*node);
                    }
                } else {
                    kept.erase(found);
                }
            }
        }

        std::set<size_t> selected(parsed_roots.begin(), parsed_roots.end());
        std::vector<size_t> pending(parsed_roots.begin(), parsed_roots.end());
        if (holder && selected.insert(*holder).second)
            pending.push_back(*holder);
        std::unordered_set<std::string_view> library_nodes;
        std::vector<Value const*> library_pending;
        auto reach = [&](std::string_view ref) {
            if (auto const position = position_of(ref)) {
                if (selected.insert(*position).second)
                    pending.push_back(*position);
                return;
            }
            auto const found = libraries->nodes.find(ref);
            if (found != libraries->nodes.end() && library_nodes.insert(found->first).second)
                library_pending.push_back(&found->second);
        };
        while (!pending.empty() || !library_pending.empty()) {
            if (!pending.empty()) {
                auto const i = pending.back();
                pending.pop_back();
                each_reference(new_roots[i], reach);
            } else {
                auto const* node = library_pending.back();
                library_pending.pop_back();
                each_reference(*node, reach);
            }
        }

        std::vector<Value> roots;
        roots.reserve(selected.size());
        for (auto const i : selected)
            roots.push_back(new_roots[i]);
        auto parsed = Document::parse_scoped(
            original.path(), json::write_compact(partial_root(root, std::move(roots))), original.scope());
        if (parsed.is_error())
            return std::nullopt;
        parsed.value().set_libraries(libraries);

        ++counts.partial_reads;
        accept(root, size_t(length), *changed, parsed_roots);
        if (root_of_built) {
            for (auto const& [id, position] : moved)
                root_of.insert_or_assign(std::string(id), position);
        }
        return answer_from(parsed.value(), root, holder, path);
    }

    // Makes a tree shown valid the baseline. Roots that changed other than plainly may have
    // changed what other roots draw: the kept expansions go.
    void accept(Value const& root, size_t length, std::span<size_t const> changed, std::span<size_t const> parsed_roots)
    {
        baseline = root;
        baseline_length = length;
        for (auto const i : changed)
            root_lengths.erase(i);
        if (!parsed_roots.empty()) {
            targets.reset();
            kept.clear();
            ++generation;
        }
    }
};

TreeReader::TreeReader(Document const& original)
    : m_state(std::make_unique<State>(original))
{
}

TreeReader::~TreeReader() = default;
TreeReader::TreeReader(TreeReader&&) noexcept = default;

Result<Document> TreeReader::read(json::Value const& root)
{
    return m_state->read_whole(root);
}

Result<Node> TreeReader::expanded_node(json::Value const& root, std::string_view path)
{
    auto& state = *m_state;
    if (state.answer && state.asked_root.same_as(root) && state.asked_path == path)
        return *state.answer;
    auto answer = [&]() -> Result<Node> {
        if (auto partial = state.read_part(root, path))
            return std::move(*partial);
        auto const whole = TRY(state.read_whole(root));
        std::optional<size_t> holder;
        auto const first_segment = path.substr(0, path.find('/'));
        auto const roots = root["children"].as_array();
        for (size_t i = 0; i < roots.size(); ++i) {
            if (holds(roots[i], first_segment)) {
                holder = i;
                break;
            }
        }
        return state.answer_from(whole, root, holder, path);
    }();
    state.asked_root = root;
    state.asked_path = std::string(path);
    state.answer = answer;
    return answer;
}

TreeReader::Counts TreeReader::counts() const
{
    return m_state->counts;
}

BatchState::BatchState(Document const& original, std::string seed)
    : document(original)
    , root(original.value())
    , ids(Ids::for_tree(std::move(seed), original.value()))
    , reader(original)
{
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
            Value taken = items[i];
            node = node.with("children", children.erased(i));
            return taken;
        }
    }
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
    auto const holds_here = [&](Location const& location) {
        Value const* at = &root;
        for (auto const position : location) {
            if ((*at)["type"].get_string() == "ref")
                return false;
            auto const& children = (*at)["children"];
            if (!children.is_array() || position >= children.size())
                return false;
            at = &children[position];
        }
        return (*at)["id"].get_string() == id;
    };
    if (auto const found = m_locations.find(id); found != m_locations.end() && holds_here(found->second))
        return found->second;
    if (m_missing.contains(id) || (m_searched_once && m_searched.same_as(root)))
        return std::nullopt;
    m_locations.clear();
    Location location;
    remember(root, location);
    m_searched = root;
    m_searched_once = true;
    if (auto const found = m_locations.find(id); found != m_locations.end())
        return found->second;
    m_missing.emplace(id);
    return std::nullopt;
}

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
        // The first node in search order keeps an id, as locate() would find it.
        if (auto const id = items[i]["id"].get_string())
            m_locations.try_emplace(std::string(*id), location);
        remember(items[i], location);
        location.pop_back();
    }
}

namespace {

template<typename Locate>
Result<std::string> insert_located(json::Value& root, std::filesystem::path const& path,
    std::filesystem::path const& scope, std::string_view parent, json::Value node, std::optional<uint64_t> index,
    Locate const& locate_node)
{
    auto const id = node["id"].get_string();
    VERIFY(id.has_value());
    std::string new_id(*id);

    std::optional<Location> location;
    if (!has_slash(parent))
        location = locate_node(parent);
    if (has_slash(parent) || (location && node_at(root, *location)["type"].get_string() == "ref"))
        return instance_editing::insert(root, path, scope, parent, node, index);

    if (parent == "document") {
        location = Location {};
    } else {
        if (!location)
            return Error("Parent not found");
        auto const type = node_at(root, *location)["type"].get_string();
        if (type != "frame" && type != "group")
            return Error("Parent must be a frame, group, or document");
    }
    auto container = node_at(root, *location);
    auto children = container.contains("children") ? container["children"] : Value::empty_array();
    if (!children.is_array())
        return Error("Parent children are not an array");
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

namespace {

// Theme dimension to the value selected for it where a value stands.
using ThemeContext = std::map<std::string, Value, std::less<>>;

// Whether a themed variant applies under the context: it names no theme, or every dimension it
// names is selected with an equal value.
bool applies(Value const& variant, ThemeContext const& context)
{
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
        for (int step = 0; step < k_max_kept_steps; ++step) {
            auto const text = current.get_string();
            if (!text || !text->starts_with('$'))
                break;
            auto const definition = removed.find(text->substr(1));
            if (definition == removed.end())
                break;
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
    if (auto const& theme = value["theme"]; theme.is_object() && theme.size() > 0) {
        extended = context;
        for (auto const& [name, selected] : theme.as_object())
            extended.insert_or_assign(name, selected);
        inner = &extended;
    }
    std::vector<Member> members;
    auto const old = value.as_object();
    for (size_t i = 0; i < old.size(); ++i) {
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
    if (auto const* children = root.find("children")) {
        auto updated = kept(*children, {}, removed);
        if (!updated.same_as(*children))
            root = root.with("children", std::move(updated));
    }
    auto const& variables = root["variables"];
    if (!variables.is_object())
        return;
    std::vector<Member> members;
    bool changed = false;
    for (auto const& [name, definition] : variables.as_object()) {
        auto updated = definition;
        if (auto const* value = definition.find("value")) {
            auto kept_definition_value = kept(*value, {}, removed);
            if (!kept_definition_value.same_as(*value)) {
                updated = definition.with("value", std::move(kept_definition_value));
                changed = true;
            }
        }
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

Value const* found_node(BatchState& state, std::string_view id)
{
    auto const location = located(state, id);
    return location ? &node_at(state.root, *location) : nullptr;
}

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
    auto const tree = TRY(state.reader.read(state.root));
    // The patch keeps the other paints as stored, so their variable references survive the edit.
    auto const patch = TRY(workflow::image_patch(tree, target_path, op.fill_index, op.url, op.mode, op.crop));
    return workflow::patch_node(state.root, target_path, patch);
}

Result<void> import(Operation::Import const& op, BatchState& state)
{
    if (op.entries.empty() || op.entries.size() > k_max_import_entries)
        return Error("Import needs 1–512 entries");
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
            if (!(pasted.template_value["id"] == entry.node["id"])
                || !(pasted.template_value["type"] == entry.node["type"]))
                return Error("Clipboard source identity does not match its node");
            state.templates.insert_or_assign(std::string(copy["id"].as_string()), std::move(pasted));
        }
        remap(copy, renames);
        auto const parent = TRY(target(entry.parent, state.handles));
        auto const placed = TRY(insert_node(state, parent, std::move(copy), entry.index));
        TRY(register_handle(entry.handle, placed, state.handles));
    }
    return {};
}

Result<void> set_deck(Operation::SetDeck const& op, BatchState& state)
{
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
    TRY(state.ids.assign(node, SourceIds::Refuse, state.handles, scratch, 0));
    auto const placed = TRY(insert_node(state, parent, std::move(node), op.index));
    return register_handle(op.handle, placed, state.handles);
}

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
        TRY(rich_text::patch(element.data, patch));
    }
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
            auto const* found = has_slash(target_path) ? nullptr : found_node(state, target_path);
            if (found == nullptr || (*found)["type"].get_string() != "ref")
                return Error(fmt::format("update cannot unset {}; use a structural operation", name));
        }
    }
    for (auto const& name : op.unset) {
        if (patch.contains(name))
            return Error("A field cannot be patched and unset in the same operation");
    }

    if (auto const slash = target_path.find('/'); slash != std::string::npos) {
        auto const instance_id = std::string_view(target_path).substr(0, slash);
        auto const rest = std::string_view(target_path).substr(slash + 1);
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
    if (find(*node, parent) != nullptr)
        return Error("Cannot move a node into itself or its descendants");
    auto taken = take_node(state, target_path);
    if (!taken)
        return Error("Move target not found");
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
        auto const head = std::string_view(key).substr(0, key.find('/'));
        if (renames.contains(head))
            twins.push_back({ renamed_path(key, renames), value });
    }
    if (twins.empty())
        return;
    std::vector<Member> members(locks->as_object().begin(), locks->as_object().end());
    members.insert(members.end(), std::make_move_iterator(twins.begin()), std::make_move_iterator(twins.end()));
    auto const& metadata = root["metadata"];
    auto const& tessary = metadata["tessary"];
    root = root.with(
        "metadata", metadata.with("tessary", tessary.with("layerLocks", Value::object(std::move(members)))));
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
    auto const record = state.ids.created().size();
    Renames scratch;
    TRY(state.ids.assign(node, SourceIds::Refuse, state.handles, scratch, 0));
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
        if (name.empty() || name.starts_with('$'))
            return Error("Variable definition names omit the $ prefix");
        if (!is_variable_type(definition["type"]) || !definition.contains("value"))
            return Error(fmt::format("Variable {} needs a type and value", name));
        variables = variables.with(name, definition);
    }
    RemovedVariables removed;
    for (auto const& name : op.remove) {
        if (auto const* definition = variables.find(name)) {
            removed.insert_or_assign(name, *definition);
            variables = variables.without(name);
        }
    }
    state.root = state.root.with("variables", std::move(variables));
    if (!removed.empty())
        keep_values(state.root, removed);
    return {};
}

template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
// clang 14 does not deduce an aggregate's template arguments by itself.
template<class... F> Overloaded(F...) -> Overloaded<F...>;

}

Result<void> execute(Operation const& operation, BatchState& state)
{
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
