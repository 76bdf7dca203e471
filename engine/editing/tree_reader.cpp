#include "editing/tree_reader.h"

#include "document/component_imports.h"
#include "document/expansion.h"
#include "document/id_table.h"
#include "document/native.h"
#include "editing/tree.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace editing {

namespace {

using json::Member;
using json::Value;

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

// Whether `id` is among the ids stored_ids lists for the root.
bool stores(Value const& node, std::string_view id)
{
    auto const own = node["id"].get_string();
    if (!own)
        return false;
    if (*own == id)
        return true;
    if (node["type"].get_string() == "ref")
        return false;
    auto const* children = node.find("children");
    if (children == nullptr || !children->is_array())
        return false;
    for (auto const& child : children->as_array()) {
        if (stores(child, id))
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
        if (old_members[i].key != "children" && !json::identical(old_members[i].value, new_members[i].value))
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

// Whether two nodes agree in every member but "children", written alike, without building either
// without it.
bool same_own_members(Value const& before, Value const& after)
{
    auto const left = before.as_object();
    auto const right = after.as_object();
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        while (i < left.size() && left[i].key == "children")
            ++i;
        while (j < right.size() && right[j].key == "children")
            ++j;
        if (i == left.size() || j == right.size())
            return i == left.size() && j == right.size();
        if (left[i].key != right[j].key || !json::identical(left[i].value, right[j].value))
            return false;
        ++i;
        ++j;
    }
}

// How much longer the compact text of `after` without "children" is than that of `before`
// without it, measuring only the members the two do not share: members under the same key are
// paired (object keys are in ascending order), and a member the other side lacks counts whole.
int64_t own_size_change(Value const& before, Value const& after)
{
    auto const size = [](Value const& value) { return int64_t(json::compact_size(value)); };
    auto const member_size = [](Member const& member) { return int64_t(json::compact_size(member)); };
    auto const commas = [](size_t count) { return int64_t(count == 0 ? 0 : count - 1); };
    auto const old_members = before.as_object();
    auto const new_members = after.as_object();
    size_t old_count = 0;
    size_t new_count = 0;
    int64_t change = 0;
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        while (i < old_members.size() && old_members[i].key == "children")
            ++i;
        while (j < new_members.size() && new_members[j].key == "children")
            ++j;
        if (i == old_members.size() && j == new_members.size())
            break;
        if (j == new_members.size() || (i < old_members.size() && old_members[i].key < new_members[j].key)) {
            change -= member_size(old_members[i++]);
            ++old_count;
        } else if (i == old_members.size() || new_members[j].key < old_members[i].key) {
            change += member_size(new_members[j++]);
            ++new_count;
        } else {
            // Values that are equal but not the same may be written differently (-0.0 and 0.0).
            if (!old_members[i].value.same_as(new_members[j].value))
                change += size(new_members[j].value) - size(old_members[i].value);
            ++i;
            ++j;
            ++old_count;
            ++new_count;
        }
    }
    return change + commas(new_count) - commas(old_count);
}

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
    if (!same_own_members(before, after)) {
        if (in_component)
            return false;
        auto const old_own = before.without("children");
        auto const new_own = after.without("children");
        bool const rich = before.contains("richText") || after.contains("richText");
        // Every member of one side that the other lacks or holds differently.
        auto const plainly_changed = [&](Value const& side, Value const& other) {
            for (auto const& member : side.as_object()) {
                auto const* counterpart = other.find(member.key);
                if (counterpart != nullptr && json::identical(*counterpart, member.value))
                    continue;
                if (is_structural_member(member.key) || (rich && member.key == "content")
                    || !is_plain_value(member.value))
                    return false;
            }
            return true;
        };
        if (!plainly_changed(old_own, new_own) || !plainly_changed(new_own, old_own))
            return false;
        auto const own_change = own_size_change(before, after);
#ifndef NDEBUG
        VERIFY(own_change == int64_t(json::compact_size(new_own)) - int64_t(json::compact_size(old_own)));
#endif
        changes.length_delta += own_change;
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
template<typename Find> bool patch_expansion(std::vector<PlainChange> const& changes, Find const& find)
{
    for (auto const& change : changes) {
        auto* node = find(change.id);
        if (node == nullptr)
            return false;
        auto data = node->data;
        for (auto const& member : change.before.as_object()) {
            if (!change.after.contains(member.key))
                data = data.without(member.key);
        }
        for (auto const& member : change.after.as_object()) {
            auto const* old = change.before.find(member.key);
            if (old == nullptr || !json::identical(*old, member.value))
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
    // Stored node id of the baseline to the position of the top-level root that holds it. The ids
    // view the trees of `root_of_trees`, held for as long as the table.
    struct RootEntry {
        std::string_view id;
        size_t position;
    };
    document::IdTable<RootEntry> root_of;
    std::vector<Value> root_of_trees;
    bool root_of_built { false };
    bool root_sought { false };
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
        // Path to the first node of the expansion in pre-order with that path (what Node::find
        // gives), made on the first lookup. Plain changes alter only the nodes' data, never the
        // paths or the shape, so it holds for as long as the expansion is kept.
        std::unordered_map<std::string_view, Node*> by_path {};
        bool indexed { false };

        Node* find(std::string_view path)
        {
            if (!indexed) {
                std::vector<Node*> pending { &expansion };
                while (!pending.empty()) {
                    Node* node = pending.back();
                    pending.pop_back();
                    by_path.try_emplace(node->path, node);
                    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
                        pending.push_back(&*child);
                }
                indexed = true;
            }
            auto const found = by_path.find(path);
            return found != by_path.end() ? found->second : nullptr;
        }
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
        root_of = {};
        root_of_trees.clear();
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
        auto const length = json::compact_size(root);
        root_lengths.insert_or_assign(position, std::pair(root, length));
        return length;
    }

    // The length of the baseline's compact text, measured root by root so that the text is
    // never held whole: the header with empty "children", then each root and a comma between two.
    size_t measure_baseline()
    {
        auto const roots = baseline["children"].as_array();
        size_t length = json::compact_size(baseline.with("children", Value::empty_array()));
        for (size_t i = 0; i < roots.size(); ++i)
            length += root_length(i, roots[i]) + (i > 0 ? 1 : 0);
        return length;
    }

    // The position of the top-level root of the baseline that stores `id`, as root_of gives it.
    // The first question is answered by a search of the roots, which stops at the root; only a
    // second one builds root_of, so that a batch of one operation does not list every node.
    std::optional<size_t> baseline_root_of(std::string_view id)
    {
        if (!root_of_built && !root_sought) {
            root_sought = true;
            // root_of keeps the last root that lists an id.
            auto const roots = baseline["children"].as_array();
            for (size_t i = roots.size(); i-- > 0;) {
                if (stores(roots[i], id))
                    return i;
            }
            return std::nullopt;
        }
        build_root_of();
        if (auto const* found = root_of.find(id))
            return found->position;
        return std::nullopt;
    }

    void build_root_of()
    {
        if (root_of_built)
            return;
        root_of_trees.push_back(baseline);
        auto const roots = baseline["children"].as_array();
        std::vector<IdList> ids(roots.size());
        size_t count = 0;
        for (size_t i = 0; i < roots.size(); ++i) {
            VERIFY(stored_ids(roots[i], ids[i]));
            count += ids[i].size();
        }
        root_of.reserve(count);
        for (size_t i = 0; i < roots.size(); ++i) {
            for (auto const id : ids[i])
                root_of.insert_or_assign({ id, i });
        }
        root_of_built = true;
    }

    // The "ref" texts of each top-level root, by position, with the root value they were read
    // from, and those of the libraries' components: a new set of targets reads only the roots
    // that changed since.
    std::unordered_map<size_t, std::pair<Value, std::vector<std::string_view>>> root_references;
    std::shared_ptr<component_imports::Libraries const> referenced_libraries;
    std::vector<std::string_view> library_references;

    TargetSet const& reference_targets()
    {
        if (!targets) {
            targets.emplace();
            auto const& children = baseline["children"];
            if (children.is_array()) {
                auto const roots = children.as_array();
                for (size_t i = 0; i < roots.size(); ++i) {
                    auto found = root_references.find(i);
                    if (found == root_references.end() || !found->second.first.same_as(roots[i])) {
                        std::vector<std::string_view> references;
                        auto collect = [&](std::string_view ref) { references.push_back(ref); };
                        each_reference(roots[i], collect);
                        found = root_references.insert_or_assign(i, std::pair(roots[i], std::move(references))).first;
                    }
                    targets->insert(found->second.second.begin(), found->second.second.end());
                }
            } else {
                auto collect = [&](std::string_view ref) { targets->emplace(ref); };
                each_reference(children, collect);
            }
            if (libraries) {
                if (referenced_libraries != libraries) {
                    library_references.clear();
                    auto collect = [&](std::string_view ref) { library_references.push_back(ref); };
                    for (auto const& [key, node] : libraries->nodes)
                        each_reference(node, collect);
                    referenced_libraries = libraries;
                }
                targets->insert(library_references.begin(), library_references.end());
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
        // Until the first reset the baseline is the document's own value, whose length the
        // document keeps for every batch that starts from it.
        if (!baseline_length)
            baseline_length = baseline.same_as(original.value()) ? original.compact_size() : measure_baseline();
        int64_t length = int64_t(*baseline_length);
        std::vector<size_t> parsed_roots;
        // The plain changes of each changed root, for its kept expansion.
        std::unordered_map<size_t, PlainChanges> plain_roots;
        for (auto const i : *changed) {
            if (auto plain = plain_changes(old_roots[i], new_roots[i], reference_targets())) {
                length += plain->length_delta;
                // Plain changes keep every node's type and number of children: whether the root
                // holds instance content stays as it was.
                if (auto const known = instance_content.find(i);
                    known != instance_content.end() && known->second.first.same_as(old_roots[i]))
                    known->second.first = new_roots[i];
                plain_roots.emplace(i, std::move(*plain));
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
            length += int64_t(json::compact_size(new_roots[i])) - int64_t(root_length(i, old_roots[i]));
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
            return baseline_root_of(id);
        };
        auto const first_segment = path.substr(0, path.find('/'));
        auto const holder = holder_of(new_roots, first_segment, position_of(first_segment));

        // Only plain changes: the holder's kept expansion, brought in step, answers.
        if (parsed_roots.empty() && holder) {
            if (auto const found = kept.find(*holder); found != kept.end() && found->second.generation == generation) {
                auto& entry = found->second;
                // Kept from the baseline's root, the changes are those just found for it.
                std::optional<PlainChanges> plain;
                if (entry.root.same_as(old_roots[*holder])) {
                    if (auto const known = plain_roots.find(*holder); known != plain_roots.end())
                        plain = std::move(known->second);
                    else
                        plain.emplace(); // the root did not change
                } else {
                    plain = plain_changes(entry.root, new_roots[*holder], reference_targets());
                }
                auto const find = [&](std::string_view id) { return entry.find(id); };
                if (plain && patch_expansion(plain->nodes, find)) {
                    entry.root = new_roots[*holder];
                    if (auto const* node = entry.find(path)) {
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
        // The checks of the compact text's parse, without writing the text and reading it back.
        // The partial document is the whole tree less some members and roots: its text is no
        // longer than the whole text, whose length is known.
        auto parsed = Document::check_value_within(
            original.path(), partial_root(root, std::move(roots)), original.scope(), size_t(length));
        if (parsed.is_error())
            return std::nullopt;
        parsed.value().set_libraries(libraries);

        ++counts.partial_reads;
        accept(root, size_t(length), *changed, parsed_roots);
        if (root_of_built) {
            root_of_trees.push_back(root);
            for (auto const& [id, position] : moved)
                root_of.insert_or_assign({ id, position });
        }
        return answer_from(parsed.value(), root, holder, path);
    }

    // Whether the root at `position` of `root` expands: true when its expansion is kept under the
    // baseline's header and can be brought in step with the root by plain changes, as read_part
    // would bring it.
    bool keeps_expansion(Value const& root, size_t position)
    {
        auto const found = kept.find(position);
        if (found == kept.end() || found->second.generation != generation || !changed_roots(baseline, root))
            return false;
        auto& entry = found->second;
        auto const& now = root["children"][position];
        if (entry.root.same_as(now))
            return true;
        auto const plain = plain_changes(entry.root, now, reference_targets());
        auto const find = [&](std::string_view id) { return entry.find(id); };
        if (!plain || !patch_expansion(plain->nodes, find)) {
            kept.erase(found);
            return false;
        }
        entry.root = now;
        return true;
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

bool TreeReader::keeps_expansion(json::Value const& root, size_t position)
{
    return m_state->keeps_expansion(root, position);
}

TreeReader::Counts TreeReader::counts() const
{
    return m_state->counts;
}

}
