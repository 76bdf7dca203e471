#include "editing/change_summary.h"

#include "document/expansion.h"
#include "document/layers.h"
#include "foundation/clock.h"
#include "foundation/json_writer.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace review {

namespace {

using json::Member;
using json::Value;

// The document collections kept under "metadata"."tessary", and the top-level fields, in the
// order a summary lists them.
constexpr std::string_view k_collections[]
    = { "exportNames", "exportSelections", "decks", "notes", "comments", "guides", "templates" };
constexpr std::string_view k_document_fields[] = { "variables", "themes", "metadata" };

// The byte length of the first `limit` characters of valid UTF-8 `text`, or nothing when the
// text has no more characters than that.
std::optional<size_t> cut_after_characters(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::nullopt;
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((uint8_t(text[i]) & 0xC0) != 0x80 && characters++ == limit)
            return i;
    }
    return std::nullopt;
}

struct Preview {
    Value value;
    bool shortened { false };
};

Preview preview(Value const* value)
{
    if (!value)
        return {};
    if (auto const text = value->get_string()) {
        if (auto const cut = cut_after_characters(*text, PREVIEW_CHARACTERS))
            return { Value(text->substr(0, *cut)), true };
        return { *value, false };
    }
    auto const compact = json::write_compact(*value);
    if (compact.size() <= MAX_PREVIEW_JSON_BYTES)
        return { *value, false };
    auto const cut = cut_after_characters(compact, PREVIEW_CHARACTERS);
    return { Value(std::string_view(compact).substr(0, cut.value_or(compact.size()))), true };
}

// The members of an entry, or none for an absent one.
std::span<Member const> members_of(Value const* entry)
{
    if (!entry || !entry->is_object())
        return {};
    return entry->as_object();
}

// Fields whose value differs, in ascending byte order; with each, the member on either side.
struct FieldChange {
    std::string_view name;
    Value const* before;
    Value const* after;
};

std::vector<FieldChange> changed_fields(Value const* before, Value const* after)
{
    auto const b = members_of(before);
    auto const a = members_of(after);
    std::vector<FieldChange> fields;
    size_t i = 0, j = 0;
    while (i < b.size() || j < a.size()) {
        if (j == a.size() || (i < b.size() && b[i].key < a[j].key)) {
            fields.push_back({ b[i].key, &b[i].value, nullptr });
            ++i;
        } else if (i == b.size() || a[j].key < b[i].key) {
            fields.push_back({ a[j].key, nullptr, &a[j].value });
            ++j;
        } else {
            if (!(b[i].value == a[j].value))
                fields.push_back({ b[i].key, &b[i].value, &a[j].value });
            ++i;
            ++j;
        }
    }
    return fields;
}

// The value budget of one summary: once spent, it stays spent.
class ValueBudget {
public:
    // Counts the entry's compact text; false (and spent from now on) when it does not fit.
    bool take(Value const& entry)
    {
        if (m_spent)
            return false;
        m_used += json::write_compact(entry).size();
        if (m_used > MAX_VALUE_BYTES)
            m_spent = true;
        return !m_spent;
    }
    bool spent() const { return m_spent; }

private:
    size_t m_used { 0 };
    bool m_spent { false };
};

Value node_change(
    std::string const& path, Value const* before, Value const* after, SlideLabels const& labels, ValueBudget& budget)
{
    auto const fields = changed_fields(before, after);
    std::vector<Value> names;
    std::vector<Value> values;
    names.reserve(fields.size());
    for (auto const& field : fields) {
        names.emplace_back(field.name);
        if (budget.spent())
            continue;
        auto const old_value = preview(field.before);
        auto const new_value = preview(field.after);
        auto entry = Value::object({
            { "after", new_value.value },
            { "afterPresent", Value(field.after != nullptr) },
            { "before", old_value.value },
            { "beforePresent", Value(field.before != nullptr) },
            { "field", Value(field.name) },
            { "truncated", Value(old_value.shortened || new_value.shortened) },
        });
        if (budget.take(entry))
            values.push_back(std::move(entry));
    }
    auto const head = std::string_view(path).substr(0, path.find('/'));
    auto const label = labels.find(std::string(head));
    auto const kind = !before ? "insert" : !after ? "delete" : "update";
    uint64_t const omitted = names.size() - values.size();
    return Value::object({
        { "fields", Value::array(std::move(names)) },
        { "id", Value(path) },
        { "kind", Value(kind) },
        { "name", Value(workflow::element_label(after ? *after : *before)) },
        { "slide", label == labels.end() ? Value() : Value(label->second) },
        { "values", Value::array(std::move(values)) },
        { "valuesOmitted", Value(omitted) },
    });
}

// The node changes of two tables, in ascending path order, at most MAX_NODE_CHANGES of them.
Value node_changes(NodeTable const& before, NodeTable const& after, SlideLabels const& labels)
{
    std::vector<Value> changes;
    ValueBudget budget;
    auto b = before.begin();
    auto a = after.begin();
    while ((b != before.end() || a != after.end()) && changes.size() < MAX_NODE_CHANGES) {
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            changes.push_back(node_change(b->first, &b->second, nullptr, labels, budget));
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            changes.push_back(node_change(a->first, nullptr, &a->second, labels, budget));
            ++a;
        } else {
            if (!(b->second == a->second))
                changes.push_back(node_change(b->first, &b->second, &a->second, labels, budget));
            ++b;
            ++a;
        }
    }
    return Value::array(std::move(changes));
}

Value changed_names(std::span<std::string_view const> names, Value const& before, Value const& after)
{
    std::vector<Value> changed;
    for (auto const name : names) {
        if (!(before[name] == after[name]))
            changed.emplace_back(name);
    }
    return Value::array(std::move(changed));
}

// Every id below a stored node, instance content included, as the expansion searches for the
// top-level node that holds a path.
void note_holder(Value const& value, size_t root, std::unordered_map<std::string_view, size_t>& holders)
{
    if (auto const id = value["id"].get_string())
        holders.try_emplace(*id, root);
    auto const& children = value["children"];
    if (children.is_array()) {
        for (auto const& child : children.as_array())
            note_holder(child, root, holders);
    }
}

// The table entry of one node, as nodes() enters it: under its id, its "children" replaced by
// its children's ids.
void add_entry(Value const& value, NodeTable& table)
{
    auto const id = value["id"].get_string();
    if (!id)
        return;
    auto entry = value;
    auto const& children = value["children"];
    if (children.is_array()) {
        std::vector<Value> ids;
        ids.reserve(children.size());
        for (auto const& child : children.as_array()) {
            auto const child_id = child["id"].get_string();
            ids.push_back(child_id ? Value(*child_id) : Value());
        }
        entry = value.with("children", Value::array(std::move(ids)));
    }
    table.insert_or_assign(std::string(*id), std::move(entry));
}

// The entries nodes() would make of a subtree, but only those of its component instances.
void instance_entries(Value const& value, NodeTable& table)
{
    if (value["type"].get_string() == "ref") {
        add_entry(value, table);
        return;
    }
    auto const& children = value["children"];
    if (!children.is_array())
        return;
    for (auto const& child : children.as_array())
        instance_entries(child, table);
}

// Which top-level nodes are the same value in both documents. An edit builds a new path from the
// root to what it changes and shares every subtree it leaves alone, so the slides it did not touch
// are shared. Ids are unique within a document, so a shared slide gives the same entries to both
// tables and no change of its own: only its instances need comparing, as a component they use may
// have changed elsewhere. The few top-level ids that are not shared are kept, so that an edit of
// one slide of many pays for a walk over the two lists and not for a set of every id.
class SharedRoots {
public:
    SharedRoots(Value const& before, Value const& after)
    {
        auto const& old_roots = before["children"];
        auto const& new_roots = after["children"];
        std::span<Value const> old_list;
        std::span<Value const> new_list;
        if (old_roots.is_array())
            old_list = old_roots.as_array();
        if (new_roots.is_array())
            new_list = new_roots.as_array();
        // A node at the same place in both lists is shared; the others are paired by id. A node
        // shared from another place is at no shared place in either list.
        std::vector<Value const*> old_rest;
        std::vector<Value const*> new_rest;
        for (size_t i = 0; i < std::max(old_list.size(), new_list.size()); ++i) {
            bool const both = i < old_list.size() && i < new_list.size();
            if (both && old_list[i].same_as(new_list[i]))
                continue;
            if (i < old_list.size())
                old_rest.push_back(&old_list[i]);
            if (i < new_list.size())
                new_rest.push_back(&new_list[i]);
        }
        std::unordered_map<std::string_view, Value const*> by_id;
        for (auto const* root : new_rest) {
            if (auto const id = (*root)["id"].get_string())
                by_id.emplace(*id, root);
        }
        std::unordered_set<std::string_view> shared_elsewhere;
        for (auto const* root : old_rest) {
            auto const id = (*root)["id"].get_string();
            if (!id)
                continue;
            if (auto const found = by_id.find(*id); found != by_id.end() && found->second->same_as(*root))
                shared_elsewhere.insert(*id);
            else
                m_unshared.insert(*id);
        }
        for (auto const& [id, root] : by_id) {
            if (!shared_elsewhere.contains(id))
                m_unshared.insert(id);
        }
#ifndef NDEBUG
        // Every top-level id of either document answers as a set of every shared id would.
        std::unordered_set<std::string_view> shared;
        std::unordered_map<std::string_view, Value const*> all_new;
        for (auto const& root : new_list) {
            if (auto const id = root["id"].get_string())
                all_new.emplace(*id, &root);
        }
        for (auto const& root : old_list) {
            auto const id = root["id"].get_string();
            if (!id)
                continue;
            if (auto const found = all_new.find(*id); found != all_new.end() && found->second->same_as(root))
                shared.insert(*id);
        }
        for (auto const list : { old_list, new_list }) {
            for (auto const& root : list) {
                if (auto const id = root["id"].get_string())
                    VERIFY(contains(*id) == shared.contains(*id));
            }
        }
#endif
    }

    // Whether the top-level node of this id, in either document, is shared with the other.
    bool contains(std::string_view id) const
    {
        return !m_unshared.contains(id);
    }

private:
    std::unordered_set<std::string_view> m_unshared;
};

// The node table of a document (nodes(), then instances()), with the shared top-level nodes
// entered by their instances only.
NodeTable table_of(Document const& document, SharedRoots const& shared)
{
    NodeTable table;
    auto const& root = document.value();
    add_entry(root, table);
    auto const& children = root["children"];
    if (root["type"].get_string() != "ref" && children.is_array()) {
        // A document without instances has no entries in its shared top-level nodes.
        bool const has_instances = document.facts().instances > 0;
        for (auto const& child : children.as_array()) {
            auto const id = child["id"].get_string();
            if (id && shared.contains(*id)) {
                if (has_instances)
                    instance_entries(child, table);
            } else {
                nodes(child, table);
            }
        }
    }
    instances(document, table);
    return table;
}

// Each node of an expanded tree by path; where two share a path the first in pre-order wins.
void index_paths(Node const& node, std::unordered_map<std::string_view, Node const*>& paths)
{
    paths.try_emplace(node.path, &node);
    for (auto const& child : node.children)
        index_paths(child, paths);
}

}

void nodes(Value const& value, NodeTable& table)
{
    add_entry(value, table);
    auto const& children = value["children"];
    if (value["type"].get_string() == "ref" || !children.is_array())
        return;
    for (auto const& child : children.as_array())
        nodes(child, table);
}

void flatten_instance(Node const& node, NodeTable& table)
{
    table.insert_or_assign(node.path, node.data.without("children").without("descendants").without("ref"));
    for (auto const& child : node.children)
        flatten_instance(child, table);
}

void instances(Document const& document, NodeTable& table)
{
    // Each instance is expanded as document::expanded_node would expand it: the first top-level
    // node whose stored subtree holds its id is expanded and searched for its path. Grouping
    // the instances by that node expands each top-level node once, not once per instance.
    auto const& roots = document.value()["children"];
    if (!roots.is_array())
        return;
    std::vector<std::string_view> references;
    for (auto const& [path, entry] : table) {
        if (entry["type"].get_string() == "ref")
            references.push_back(path);
    }
    // A document without instances needs no walk for the nodes that hold them.
    if (references.empty())
        return;
    std::unordered_map<std::string_view, size_t> holders;
    for (size_t i = 0; i < roots.size(); ++i)
        note_holder(roots[i], i, holders);

    std::map<size_t, std::vector<std::string>> by_root;
    for (auto const path : references) {
        if (auto const holder = holders.find(path); holder != holders.end())
            by_root[holder->second].emplace_back(path);
    }
    for (auto const& [root, paths] : by_root) {
        auto const root_id = roots[root]["id"].get_string();
        if (!root_id)
            continue;
        auto const tree = document::expand(document, *root_id);
        if (tree.is_error())
            continue;
        std::unordered_map<std::string_view, Node const*> expanded;
        index_paths(*tree, expanded);
        for (auto const& path : paths) {
            if (auto const found = expanded.find(path); found != expanded.end())
                flatten_instance(*found->second, table);
        }
    }
}

void mark_slide(Value const& value, std::string const& label, SlideLabels& labels)
{
    if (auto const id = value["id"].get_string())
        labels.insert_or_assign(std::string(*id), label);
    auto const& children = value["children"];
    if (!children.is_array())
        return;
    for (auto const& child : children.as_array())
        mark_slide(child, label, labels);
}

void label_slides(Document const& document, SlideLabels& labels)
{
    auto const& roots = document.value()["children"];
    if (!roots.is_array())
        return;
    for (auto const& root : roots.as_array())
        mark_slide(root, workflow::element_label(root), labels);
}

namespace {

// label_slides of the top-level nodes of the document that are not shared with the other.
void label_unshared(Document const& document, SharedRoots const& shared, SlideLabels& labels)
{
    auto const& roots = document.value()["children"];
    if (!roots.is_array())
        return;
    for (auto const& root : roots.as_array()) {
        auto const id = root["id"].get_string();
        if (!id || !shared.contains(*id))
            mark_slide(root, workflow::element_label(root), labels);
    }
}

// The slide labels the changes of two tables name: those of `before` and then of `after` as
// label_slides gives them. The nodes of the top-level nodes the edit changed are labelled alone;
// a change elsewhere (inside an instance in a slide the edit left alone) has every slide labelled.
SlideLabels labels_of_changes(Document const& before, Document const& after, SharedRoots const& shared,
    NodeTable const& before_table, NodeTable const& after_table)
{
    SlideLabels labels;
    label_unshared(before, shared, labels);
    label_unshared(after, shared, labels);
    auto const labelled
        = [&](std::string_view path) { return labels.contains(std::string(path.substr(0, path.find('/')))); };
    bool whole = false;
    for (auto b = before_table.begin(), a = after_table.begin();
         !whole && (b != before_table.end() || a != after_table.end());) {
        if (a == after_table.end() || (b != before_table.end() && b->first < a->first)) {
            whole = !labelled((b++)->first);
        } else if (b == before_table.end() || a->first < b->first) {
            whole = !labelled((a++)->first);
        } else {
            whole = !(b->second == a->second) && !labelled(b->first);
            ++b;
            ++a;
        }
    }
    if (whole) {
        labels.clear();
        label_slides(before, labels);
        label_slides(after, labels);
    }
    return labels;
}

}

Value change(Document const& before, Document const& after, Value const& request, uint64_t revision)
{
    SharedRoots const shared(before.value(), after.value());
    auto const before_table = table_of(before, shared);
    auto const after_table = table_of(after, shared);
    auto const labels = labels_of_changes(before, after, shared, before_table, after_table);
#ifndef NDEBUG
    SlideLabels every;
    label_slides(before, every);
    label_slides(after, every);
    for (auto const& [id, label] : labels) {
        auto const found = every.find(id);
        VERIFY(found != every.end() && found->second == label);
    }
#endif

    auto const& method = request["method"];
    auto const actor = request["actor"].get_string();
    auto const label = request["label"].get_string();
    auto const method_text = method.get_string();
    auto const& before_root = before.value();
    auto const& after_root = after.value();
    return Value::object({
        { "action", method },
        { "actor", Value(actor ? *actor : std::string_view("mcp")) },
        { "documentChanges",
            changed_names(k_collections, before_root["metadata"]["tessary"], after_root["metadata"]["tessary"]) },
        { "documentFields", changed_names(k_document_fields, before_root, after_root) },
        { "label",
            Value(label           ? *label
                    : method_text ? *method_text
                                  : std::string_view("Edit")) },
        { "nodeChanges", node_changes(before_table, after_table, labels) },
        { "revision", Value(revision) },
        { "time", Value(clock_time::now()) },
    });
}

}
