#include "document/expansion.h"

#include "document/component_imports.h"
#include "document/variables.h"
#include "foundation/encoding.h"
#include "foundation/utf.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace document {

namespace {

using json::Value;

constexpr std::string_view k_library_url_prefix = "__tessary_library_";

std::string join_path(std::string_view prefix, std::string_view id)
{
    if (prefix.empty())
        return std::string(id);
    std::string path;
    path.reserve(prefix.size() + 1 + id.size());
    path.append(prefix).append("/").append(id);
    return path;
}

// Keys of an instance that configure the instance instead of being laid over its component.
bool configures_instance(std::string_view key)
{
    return key == "children" || key == "descendants" || key == "ref" || key == "type";
}

// The object `base` with the members of `over` set on it (both sorted by key), skipping the
// members `skip` names; `base` itself when nothing is set.
Value overlay(Value const& base, std::span<json::Member const> over, bool (*skip)(std::string_view) = nullptr)
{
    auto const old = base.as_object();
    std::vector<json::Member> members;
    bool changed = false;
    size_t next = 0;
    for (auto const& member : over) {
        if (skip != nullptr && skip(member.key))
            continue;
        if (!changed) {
            changed = true;
            members.reserve(old.size() + over.size());
        }
        while (next < old.size() && old[next].key < member.key)
            members.push_back(old[next++]);
        if (next < old.size() && old[next].key == member.key)
            ++next;
        members.push_back(member);
    }
    if (!changed)
        return base;
    members.insert(members.end(), old.begin() + ptrdiff_t(next), old.end());
    return Value::object(std::move(members));
}

// Whether the stored node, or any node below it through "children" arrays (the children of
// instances included), has the id.
bool contains(Value const& stored, std::string_view id)
{
    if (stored["id"].get_string() == id)
        return true;
    auto const& children = stored["children"];
    if (!children.is_array())
        return false;
    return std::any_of(children.as_array().begin(), children.as_array().end(),
        [&](Value const& child) { return contains(child, id); });
}

// The descendants of one expanded instance by path, for its overrides: each override names its
// target by path, and a replacement puts a new subtree in the target's place. A path that more
// than one descendant carries is searched in pre-order, so the first one wins.
class Descendants {
public:
    explicit Descendants(Node& instance)
        : m_instance(instance)
    {
        for (auto& child : m_instance.children)
            add(child);
    }

    Node* find(std::string const& path)
    {
        auto const found = m_slots.find(path);
        if (found == m_slots.end())
            return nullptr;
        auto& slot = found->second;
        if (slot.count == 1 && slot.node != nullptr)
            return slot.node;
        Node* first = nullptr;
        for (auto& child : m_instance.children) {
            if ((first = child.find_mut(path)) != nullptr)
                break;
        }
        if (slot.count == 1)
            slot.node = first;
        return first;
    }

    void replace(Node& target, Node rebuilt)
    {
        remove(target);
        target = std::move(rebuilt);
        add(target);
    }

private:
    struct Slot {
        Node* node { nullptr }; // the node carrying the path, when it is the only one
        size_t count { 0 };
    };

    void add(Node& node)
    {
        auto& slot = m_slots[node.path];
        slot.node = ++slot.count == 1 ? &node : nullptr;
        for (auto& child : node.children)
            add(child);
    }

    void remove(Node& node)
    {
        auto const found = m_slots.find(node.path);
        VERIFY(found != m_slots.end());
        found->second.node = nullptr;
        if (--found->second.count == 0)
            m_slots.erase(found);
        for (auto& child : node.children)
            remove(child);
    }

    Node& m_instance;
    std::unordered_map<std::string, Slot> m_slots;
};

// One expansion of one root: the node budget and the stack of component references being
// expanded, innermost last.
class Expansion {
public:
    explicit Expansion(Document const& document, size_t budget = MAX_EXPANDED_NODES)
        : m_document(document)
        , m_start(budget)
        , m_budget(budget)
    {
    }

    // Node expansions made so far.
    size_t spent() const { return m_start - m_budget; }
    // The ids looked up as components so far, each once, in the order first looked up.
    std::vector<std::string>& components() { return m_components; }

    Result<Node> expand_node(Value const& stored, std::string_view prefix, size_t level)
    {
        if (level > MAX_EXPANSION_LEVEL || m_budget == 0)
            return Error("Expanded document exceeds node/depth limit");
        --m_budget;
        auto const* id = stored.find("id");
        if (id == nullptr || !id->is_string())
            return Error("Expanded node missing id");
        auto path = join_path(prefix, id->as_string());
        if (stored["type"].get_string() == "ref")
            return expand_instance(stored, std::move(path), level);

        Node node;
        node.path = std::move(path);
        node.data = stored.without("children");
        if (auto const& children = stored["children"]; children.is_array()) {
            node.children.reserve(children.size());
            for (auto const& child : children.as_array())
                node.children.push_back(TRY(expand_node(child, prefix, level + 1)));
        }
        return node;
    }

private:
    Result<Node> expand_instance(Value const& instance, std::string path, size_t level)
    {
        auto const* ref = instance.find("ref");
        if (ref == nullptr || !ref->is_string())
            return Error("Component ref missing target");
        auto const target = ref->as_string();
        if (std::find(m_references.begin(), m_references.end(), target) != m_references.end())
            return Error("Component reference cycle at " + std::string(target));
        if (std::find(m_components.begin(), m_components.end(), target) == m_components.end())
            m_components.emplace_back(target);
        auto const* component = m_document.raw_node(target);
        if (component == nullptr)
            return Error(missing_reason(target)).with_context("Missing component " + std::string(target));

        // The instance is placed where it says, never where the component stands.
        auto copy = component->without("x").without("y");
        if (auto const* children = instance.find("children")) {
            if (!children->is_array())
                return Error("Instance children must be an array");
            copy = copy.with("children", *children);
        }

        m_references.emplace_back(target);
        auto expanded = expand_node(copy, path, level + 1);
        m_references.pop_back();
        auto node = TRY(std::move(expanded));
        node.path = std::move(path);
        node.data = overlay(node.data, instance.as_object(), configures_instance);

        if (auto const& descendants = instance["descendants"]; descendants.is_object())
            TRY(apply_overrides(node, descendants, level));
        return node;
    }

    // The text after "Missing component {}: ": the failure of the library the reference points
    // into, when that library failed to load.
    std::string missing_reason(std::string_view target) const
    {
        for (auto const& [alias, failure] : m_document.libraries().errors) {
            if (alias.ends_with(':') && target.starts_with(alias))
                return failure;
        }
        return "not found";
    }

    // Overrides go shallowest target first (equal depths in key order), so that an override of
    // a nested instance's descendant comes after the override that may replace that instance;
    // replacements all come before property overrides, which thus set their keys on the rebuilt
    // nodes.
    Result<void> apply_overrides(Node& instance, Value const& descendants, size_t level)
    {
        if (descendants.size() == 0)
            return {};
        std::vector<json::Member const*> order;
        for (auto const& entry : descendants.as_object())
            order.push_back(&entry);
        std::stable_sort(order.begin(), order.end(), [](json::Member const* a, json::Member const* b) {
            return std::count(a->key.begin(), a->key.end(), '/') < std::count(b->key.begin(), b->key.end(), '/');
        });

        Descendants targets(instance);
        auto const rebuilds
            = [](Value const& override) { return override.contains("type") || override.contains("children"); };
        for (auto const* entry : order) {
            auto const& override = entry->value;
            if (!rebuilds(override))
                continue;
            auto const target_path = join_path(instance.path, entry->key);
            auto* target = targets.find(target_path);
            if (target == nullptr)
                return Error("Missing instance descendant " + target_path);
            // A replacement stands on its own; a children override keeps the target's properties.
            auto stored = override.contains("type") ? override : overlay(target->data, override.as_object());
            auto const slash = target_path.rfind('/');
            stored = stored.with("id", Value(std::string_view(target_path).substr(slash + 1)));
            auto rebuilt = TRY(expand_node(stored, std::string_view(target_path).substr(0, slash), level + 1));
            targets.replace(*target, std::move(rebuilt));
        }
        for (auto const* entry : order) {
            auto const& override = entry->value;
            if (rebuilds(override))
                continue;
            auto const target_path = join_path(instance.path, entry->key);
            auto* target = targets.find(target_path);
            if (target == nullptr)
                return Error("Missing instance descendant " + target_path);
            if (!override.is_object())
                return Error("Override must be an object");
            if (override.contains("id") || override.contains("ref"))
                return Error("Override cannot change identity");
            target->data = overlay(target->data, override.as_object());
        }
        return {};
    }

    Document const& m_document;
    size_t m_start;
    size_t m_budget;
    std::vector<std::string> m_references;
    std::vector<std::string> m_components;
};

}

namespace {

constexpr std::string_view k_document_limit
    = "Document expands to more than 250,000 nodes; use fewer or smaller component instances";

Value const* top_level(Document const& document, std::string_view id)
{
    for (auto const& child : document.value()["children"].as_array()) {
        if (child["id"].get_string() == id)
            return &child;
    }
    return nullptr;
}

// What expand_root made within its budget: its node expansions and the components it looked up.
struct Spent {
    size_t nodes { 0 };
    std::vector<std::string> components;
};

Result<Node> expand_root(Document const& document, Value const& root, size_t budget, Spent* spent = nullptr)
{
    Expansion expansion(document, budget);
    auto node = expansion.expand_node(root, {}, 0);
    if (spent) {
        spent->nodes = expansion.spent();
        spent->components = std::move(expansion.components());
    }
    return variables::resolve_node(document, TRY(std::move(node)));
}

// Expands every top-level root once, in document order, each within what is left of the
// document's total, and keeps the failures. A root that runs out of the total while its own
// budget had more to give puts the whole document over its limit. The expansion of `wanted`, when
// it succeeds, is handed to `kept`: an expansion within a budget is the one a larger budget gives.
void take_census(Document const& document, ExpansionCensus& census, Value const* wanted = nullptr,
    std::optional<Node>* kept = nullptr)
{
    census.roots = std::make_shared<ExpansionCensus::Roots>();
    census.failures = std::make_shared<ExpansionCensus::Failures>();
    for (auto const& root : document.value()["children"].as_array()) {
        auto const id = root["id"].get_string();
        if (!id)
            continue;
        size_t const left = MAX_DOCUMENT_EXPANDED_NODES - census.work;
        size_t const budget = std::min(MAX_EXPANDED_NODES, left);
        Spent used;
        auto expanded = expand_root(document, root, budget, &used);
        size_t const spent = used.nodes;
        census.work += spent;
        census.roots->try_emplace(std::string(*id), ExpansionCensus::Root { spent, budget, std::move(used.components) });
        if (expanded.is_ok()) {
            if (&root == wanted)
                *kept = expanded.release_value();
            continue;
        }
        if (budget < MAX_EXPANDED_NODES && spent == budget) {
            census.over_limit = true;
            census.failures->clear();
            return;
        }
        census.failures->try_emplace(std::string(*id), expanded.release_error());
    }
}

// take_census, recorded as complete.
void take_whole_census(Document const& document, ExpansionCensus& census, Value const* wanted = nullptr,
    std::optional<Node>* kept = nullptr)
{
    take_census(document, census, wanted, kept);
    census.complete.store(true, std::memory_order_release);
}

// The census of the document, taken on first use.
ExpansionCensus const& census_of(Document const& document)
{
    auto& census = document.expansion_census();
    std::call_once(census.taken, [&] { take_whole_census(document, census); });
    return census;
}

// Whether an instance finds the same components and variables in both documents wherever it finds
// them in the same nodes: the variables are the same, and so are the libraries.
bool reads_alike(Document const& edited, Document const& original)
{
    if (!(edited.value()["variables"] == original.value()["variables"]))
        return false;
    auto const& a = edited.libraries();
    auto const& b = original.libraries();
    return &a == &b || (a.variables == b.variables && a.nodes == b.nodes && a.errors == b.errors);
}

// Every "id" string of `value` and of everything inside it.
void collect_ids(Value const& value, std::unordered_set<std::string_view>& ids)
{
    if (value.is_array()) {
        for (auto const& item : value.as_array())
            collect_ids(item, ids);
        return;
    }
    if (!value.is_object())
        return;
    for (auto const& [key, member] : value.as_object()) {
        if (key == "id" && member.is_string())
            ids.insert(member.as_string());
        else
            collect_ids(member, ids);
    }
}

// take_census of `edited` with the outcome of every root shared with `original` taken from the
// original's census: the same root, finding the same components and variables, within a budget it
// did not run into there and cannot run into here, makes the same expansions and the same failure.
void carry_census_from(
    Document const& edited, ExpansionCensus const& old, Document const& original, ExpansionCensus& census)
{
    census.roots = std::make_shared<ExpansionCensus::Roots>();
    census.failures = std::make_shared<ExpansionCensus::Failures>();
    std::unordered_map<std::string_view, Value const*> old_roots;
    for (auto const& root : original.value()["children"].as_array()) {
        if (auto const id = root["id"].get_string())
            old_roots.try_emplace(*id, &root);
    }
    // The ids of the top-level nodes the edit replaced, added or dropped, and of all they hold: a
    // root whose instances looked up none of them finds every component as it was.
    std::unordered_set<std::string_view> changed;
    std::unordered_set<Value const*> kept;
    for (auto const& root : edited.value()["children"].as_array()) {
        auto const id = root["id"].get_string();
        auto const shared = id ? old_roots.find(*id) : old_roots.end();
        if (shared != old_roots.end() && shared->second->same_as(root))
            kept.insert(shared->second);
        else
            collect_ids(root, changed);
    }
    for (auto const& root : original.value()["children"].as_array()) {
        if (!kept.contains(&root))
            collect_ids(root, changed);
    }
    auto const finds_as_before = [&](ExpansionCensus::Root const& entry) {
        return std::none_of(entry.components.begin(), entry.components.end(),
            [&](std::string const& component) { return changed.contains(component); });
    };
    for (auto const& root : edited.value()["children"].as_array()) {
        auto const id = root["id"].get_string();
        if (!id)
            continue;
        size_t const left = MAX_DOCUMENT_EXPANDED_NODES - census.work;
        size_t const budget = std::min(MAX_EXPANDED_NODES, left);
        auto const shared = old_roots.find(*id);
        auto const entry = old.roots->find(std::string(*id));
        if (shared != old_roots.end() && shared->second->same_as(root) && entry != old.roots->end()
            && entry->second.spent < entry->second.budget && entry->second.spent < budget
            && finds_as_before(entry->second)) {
            census.work += entry->second.spent;
            census.roots->try_emplace(
                std::string(*id), ExpansionCensus::Root { entry->second.spent, budget, entry->second.components });
            if (auto const failure = old.failures->find(std::string(*id)); failure != old.failures->end())
                census.failures->try_emplace(std::string(*id), failure->second);
            continue;
        }
        Spent used;
        auto expanded = expand_root(edited, root, budget, &used);
        size_t const spent = used.nodes;
        census.work += spent;
        census.roots->try_emplace(std::string(*id), ExpansionCensus::Root { spent, budget, std::move(used.components) });
        if (expanded.is_ok())
            continue;
        if (budget < MAX_EXPANDED_NODES && spent == budget) {
            census.over_limit = true;
            census.failures->clear();
            return;
        }
        census.failures->try_emplace(std::string(*id), expanded.release_error());
    }
}

// carry_census_from of an edit whose changes lie between the shared ends of the roots, looking only
// at the roots between them. In documents without component instances no root looks up another,
// and while all roots together stay a full budget below the document's limit every root has its
// full budget in both; so every root the edit left shared keeps its outcome, and the census is the
// original's with the outcomes of the roots between the ends in place of theirs. False, with the
// census untouched, when that cannot be shown.
bool carry_changed_roots(
    Document const& edited, ExpansionCensus const& old, Document const& original, ExpansionCensus& census)
{
    // The most the roots together may spend for every root to have its full budget.
    constexpr size_t k_full_budgets = MAX_DOCUMENT_EXPANDED_NODES - MAX_EXPANDED_NODES;
    if (edited.facts().instances != 0 || original.facts().instances != 0 || old.work > k_full_budgets)
        return false;
    auto const changed = changed_roots(original.value(), edited.value());
    std::unordered_map<std::string_view, Value const*> before;
    size_t work = old.work;
    bool failed_before = false;
    for (auto const& root : changed.before) {
        auto const id = root["id"].get_string();
        if (!id)
            return false;
        auto const entry = old.roots->find(std::string(*id));
        if (entry == old.roots->end() || !before.try_emplace(*id, &root).second)
            return false;
        work -= entry->second.spent;
        failed_before = failed_before || old.failures->contains(std::string(*id));
    }
    struct Outcome {
        std::string id;
        ExpansionCensus::Root root;
        std::optional<Error> failure;
    };
    std::vector<Outcome> outcomes;
    bool failed_after = false;
    for (auto const& root : changed.after) {
        auto const id = root["id"].get_string();
        if (!id)
            return false;
        Outcome outcome { std::string(*id), {}, std::nullopt };
        if (auto const found = before.find(*id); found != before.end() && found->second->same_as(root)) {
            // A root moved among the others expands as it did.
            outcome.root = old.roots->at(outcome.id);
            if (auto const failure = old.failures->find(outcome.id); failure != old.failures->end())
                outcome.failure = failure->second;
        } else {
            Spent used;
            auto expanded = expand_root(edited, root, MAX_EXPANDED_NODES, &used);
            outcome.root = ExpansionCensus::Root { used.nodes, MAX_EXPANDED_NODES, std::move(used.components) };
            if (expanded.is_error())
                outcome.failure = expanded.release_error();
        }
        work += outcome.root.spent;
        if (work > k_full_budgets)
            return false;
        failed_after = failed_after || outcome.failure.has_value();
        outcomes.push_back(std::move(outcome));
    }

    // The same roots, each with the same cost, leave the map of costs as it is.
    bool same_costs = outcomes.size() == changed.before.size();
    for (size_t i = 0; i < outcomes.size() && same_costs; ++i) {
        auto const entry = old.roots->find(outcomes[i].id);
        same_costs = before.contains(outcomes[i].id) && entry != old.roots->end() && entry->second == outcomes[i].root;
    }
    if (same_costs) {
        census.roots = old.roots;
    } else {
        auto roots = std::make_shared<ExpansionCensus::Roots>(*old.roots);
        for (auto const& [id, root] : before)
            roots->erase(std::string(id));
        for (auto const& outcome : outcomes)
            roots->insert_or_assign(outcome.id, outcome.root);
        census.roots = std::move(roots);
    }
    if (!failed_before && !failed_after) {
        census.failures = old.failures;
    } else {
        auto failures = std::make_shared<ExpansionCensus::Failures>(*old.failures);
        for (auto const& [id, root] : before)
            failures->erase(std::string(id));
        for (auto& outcome : outcomes) {
            if (outcome.failure)
                failures->insert_or_assign(outcome.id, std::move(*outcome.failure));
        }
        census.failures = std::move(failures);
    }
    census.work = work;
    census.over_limit = false;
    return true;
}

}

ChangedRoots changed_roots(json::Value const& before, json::Value const& after)
{
    auto const old_roots = before["children"].as_array();
    auto const new_roots = after["children"].as_array();
    size_t const shorter = std::min(old_roots.size(), new_roots.size());
    size_t head = 0;
    while (head < shorter && old_roots[head].same_as(new_roots[head]))
        ++head;
    size_t tail = 0;
    while (tail < shorter - head
        && old_roots[old_roots.size() - 1 - tail].same_as(new_roots[new_roots.size() - 1 - tail]))
        ++tail;
    return { old_roots.subspan(head, old_roots.size() - head - tail),
        new_roots.subspan(head, new_roots.size() - head - tail), head };
}

Result<Node> expand(Document const& document, std::string_view id)
{
    auto const* root = top_level(document, id);
    if (root == nullptr)
        return Error("Export selection " + std::string(id) + " must be a top-level object");
    // A census taken here keeps the root's expansion, which is then not made a second time.
    auto& census = document.expansion_census();
    std::optional<Node> kept;
    std::call_once(census.taken, [&] { take_whole_census(document, census, root, &kept); });
    TRY(expands(document, id));
    if (kept)
        return std::move(*kept);
    return expand_root(document, *root, MAX_EXPANDED_NODES);
}

Result<void> expands(Document const& document, std::string_view id)
{
    // A taken census holds every top-level id of the document (up to the root that put it over
    // its limit), so most ids need no walk over the roots to be known top-level.
    auto const& taken = document.expansion_census();
    bool const known = taken.complete.load(std::memory_order_acquire) && taken.roots->contains(std::string(id));
    if (!known && top_level(document, id) == nullptr)
        return Error("Export selection " + std::string(id) + " must be a top-level object");
    auto const& census = census_of(document);
    if (census.over_limit)
        return Error(std::string(k_document_limit));
    if (auto const failure = census.failures->find(std::string(id)); failure != census.failures->end())
        return failure->second;
    return {};
}

void carry_census(Document const& edited, Document const& original)
{
    auto& census = edited.expansion_census();
    if (&original.expansion_census() == &census || !reads_alike(edited, original))
        return;
    // Taken once for a document and then carried from edit to edit.
    auto const& old = census_of(original);
    if (old.over_limit)
        return;
    std::call_once(census.taken, [&] {
        if (!carry_changed_roots(edited, old, original, census))
            carry_census_from(edited, old, original, census);
        census.complete.store(true, std::memory_order_release);
    });
#ifndef NDEBUG
    ExpansionCensus full;
    take_census(edited, full);
    VERIFY(full.work == census.work && full.over_limit == census.over_limit);
    VERIFY(full.over_limit || *full.roots == *census.roots);
    VERIFY(full.failures->size() == census.failures->size());
    for (auto const& [id, failure] : *full.failures) {
        auto const found = census.failures->find(id);
        VERIFY(found != census.failures->end() && found->second.full_text() == failure.full_text());
    }
#endif
}

namespace {

// Whether two document values have the same members, "children" aside.
bool same_but_children(json::Value const& one, json::Value const& other)
{
    if (one.same_as(other))
        return true;
    if (!one.is_object() || !other.is_object() || one.size() != other.size())
        return false;
    auto const& a = one.as_object();
    auto const& b = other.as_object();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key.view() != b[i].key.view() || (a[i].key.view() != "children" && !(a[i].value == b[i].value)))
            return false;
    }
    return true;
}

}

ExpansionBasis ExpansionBasis::of(Document const& document)
{
    return { document.value(), document.path(), document.libraries().fingerprint, document.facts().instances > 0 };
}

bool ExpansionBasis::expands_shared_roots_as(ExpansionBasis const& earlier) const
{
    return !earlier.instances && !instances && earlier.path == path
        && earlier.library_fingerprint == library_fingerprint && same_but_children(earlier.document, document);
}

Result<void> expands_alone(Document const& document, std::string_view id)
{
    auto const* root = top_level(document, id);
    if (root == nullptr)
        return Error("Export selection " + std::string(id) + " must be a top-level object");
    TRY(expand_root(document, *root, MAX_EXPANDED_NODES));
    return {};
}

Result<Node> expanded_node(Document const& document, std::string_view path)
{
    auto const first_segment = path.substr(0, path.find('/'));
    for (auto const& child : document.value()["children"].as_array()) {
        if (!contains(child, first_segment))
            continue;
        auto tree = TRY(expand(document, child["id"].as_string()));
        auto* found = tree.find_mut(path);
        if (found == nullptr)
            return Error("Instance descendant not found");
        return std::move(*found);
    }
    return Error("Node not found");
}

AssetSource asset_source(Document const& document, std::string_view url)
{
    auto const& libraries = document.libraries();
    if (auto const asset = libraries.assets.find(url); asset != libraries.assets.end())
        return { asset->second.library, asset->second.url };
    if (url.starts_with(k_library_url_prefix)) {
        auto const rest = url.substr(k_library_url_prefix.size());
        auto const separator = rest.find('_');
        if (separator != std::string_view::npos) {
            auto const origin = libraries.origins.find(rest.substr(0, separator));
            auto decoded = encoding::base64url_decode(rest.substr(separator + 1));
            if (origin != libraries.origins.end() && decoded.is_ok() && utf::is_valid(decoded.value()))
                return { origin->second, decoded.release_value() };
        }
    }
    return { document.path(), std::string(url) };
}

}
