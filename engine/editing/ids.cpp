/*
 * Gives the nodes a batch creates unique, repeatable ids, resolves the handles that stand for
 * them, and checks the references of the edited tree. An Ids registry starts from the ids already
 * taken, held in a set or looked up in a document, and assign walks each new subtree top down,
 * drawing ids from next_id and recording every node in m_created. register_handle fills the map
 * that target reads, so a handle has to be registered before anything names it. validated_tree
 * works on the finished tree: its ReferenceGraph must be built before check_cycles can walk the
 * stored edges.
 */
#include "editing/ids.h"

#include "document/document.h"
#include "foundation/crypto.h"

#include <algorithm>
#include <fmt/format.h>

namespace editing {

namespace {

bool is_one_of(std::string_view text, std::span<std::string_view const> names)
{
    return std::find(names.begin(), names.end(), text) != names.end();
}

// Neither "/" nor "$" is allowed, so target() can cut a handle text at its first "/" without
// splitting a registered name.
bool is_handle_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The string ids of the root and of every node below it through "children", component instances
// not entered.
void collect_ids(json::Value const& node, TextSet& ids)
{
    if (auto const id = node["id"].get_string())
        ids.emplace(*id);
    // The instance's own id is already in the set here; only what lies under it is left out.
    if (node["type"].get_string() == "ref")
        return;
    auto const& children = node["children"];
    if (!children.is_array())
        return;
    for (auto const& child : children.as_array())
        collect_ids(child, ids);
}

// The component-use and containment graph of a re-read tree: each node id with the ids it
// contains or instantiates, in the order the walk stored them.
class ReferenceGraph {
public:
    ReferenceGraph(Document const& tree, Document const& original)
        : m_tree(tree)
        , m_original(original)
    {
    }

    // Stores the edges of every node reached from the root; the last problem found, if any, is
    // the walk's error.
    Result<void> build()
    {
        visit(m_tree.value());
        if (m_problem)
            return std::move(*m_problem);
        return {};
    }

    Result<void> check_cycles()
    {
        // Every stored node serves as a starting point, because a cycle need not be reachable from
        // the first one. Nodes finished in an earlier walk return at once through m_done.
        for (auto const& id : m_order)
            TRY(visit_edges(id, 0));
        return {};
    }

private:
    void visit(json::Value const& node)
    {
        auto const type = node["type"].get_string();
        if (auto const id = node["id"].get_string())
            store_edges(*id, node, type == "ref");
        if (type == "ref")
            return;
        auto const& children = node["children"];
        if (!children.is_array())
            return;
        for (auto const& child : children.as_array())
            visit(child);
    }

    void store_edges(std::string_view id, json::Value const& node, bool is_instance)
    {
        std::vector<std::string> edges;
        // The children of an instance become edges too, although visit() does not descend into
        // them; visit_edges then meets ids without an entry and treats them as leaves.
        if (auto const& children = node["children"]; children.is_array()) {
            for (auto const& child : children.as_array()) {
                if (auto const child_id = child["id"].get_string())
                    edges.emplace_back(*child_id);
            }
        }
        if (is_instance) {
            if (auto const ref = node["ref"].get_string()) {
                // A stored target adds an edge and so takes part in the cycle search. A target
                // known just by its import alias adds none, and is no error either.
                if (is_stored_node(*ref))
                    edges.emplace_back(*ref);
                else if (!names_import(*ref))
                    m_problem = Error(fmt::format("Missing component {}", *ref));
            } else {
                m_problem = Error("ref needs a target");
            }
        }
        // If an id comes up twice, the later node's edges replace the earlier ones, while m_order
        // keeps the id once, at its first place.
        auto [entry, inserted] = m_edges.try_emplace(std::string(id));
        if (inserted)
            m_order.push_back(entry->first);
        entry->second = std::move(edges);
    }

    // A node of the edited tree, or a component of the libraries the document already loaded.
    bool is_stored_node(std::string_view id) const
    {
        if (m_tree.raw_node(id))
            return true;
        auto const& imported = m_original.libraries().nodes;
        return imported.find(id) != imported.end();
    }

    // "alias:component" where the root imports that alias: a library reference accepted even
    // when the library did not load.
    bool names_import(std::string_view ref) const
    {
        auto const colon = ref.find(':');
        if (colon == std::string_view::npos)
            return false;
        return m_tree.value()["imports"].contains(ref.substr(0, colon));
    }

    // Depth-first search along containment and component edges; meeting an id that is still in
    // progress closes a cycle. With frame A holding instance B whose ref is A, the walk goes A, B,
    // A and fails on the second A. Levels 0 to 191 are walked, and level 192 is refused, which
    // bounds the recursion.
    Result<void> visit_edges(std::string_view id, unsigned level)
    {
        if (m_done.contains(id))
            return {};
        if (level >= MAX_REFERENCE_DEPTH || m_in_progress.contains(id))
            return Error(fmt::format("Component/containment cycle at {}", id));
        auto const progress = m_in_progress.emplace(id).first;
        if (auto const found = m_edges.find(id); found != m_edges.end()) {
            for (auto const& edge : found->second)
                TRY(visit_edges(edge, level + 1));
        }
        m_in_progress.erase(progress);
        m_done.emplace(id);
        return {};
    }

    Document const& m_tree;
    Document const& m_original;
    std::optional<Error> m_problem;
    std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>> m_edges;
    // Views of the keys in m_edges. They stay valid while the map grows, since unordered_map does
    // not move its elements, and no entry is ever erased.
    std::vector<std::string_view> m_order;
    TextSet m_in_progress;
    TextSet m_done;
};

}

Ids::Ids(std::string seed, TextSet ids_in_use)
    : m_seed(std::move(seed))
    , m_in_use(std::move(ids_in_use))
{
}

Ids Ids::for_tree(std::string seed, json::Value const& root)
{
    TextSet ids;
    collect_ids(root, ids);
    return Ids(std::move(seed), std::move(ids));
}

Ids Ids::for_document(std::string seed, Document const& document)
{
    // The index skips the children of a root that is an instance; the collection does too.
    if (document.value()["type"].get_string() == "ref")
        return for_tree(std::move(seed), document.value());
    Ids ids(std::move(seed), {});
    // Only the address is kept, so m_in_use starts empty and collects just the ids this registry
    // hands out; in_use() asks the document for the rest.
    ids.m_document = &document;
    return ids;
}

bool Ids::in_use(std::string_view id) const
{
    if (m_in_use.contains(id))
        return true;
    if (m_document == nullptr)
        return false;
    return m_document->index().contains(id) || m_document->value()["id"].get_string() == id;
}

// Changes the record alone: the node, the renames and m_in_use keep the generated id, which
// therefore is not handed out again. The record number must be below created().size().
void Ids::set_created_id(size_t record, std::string id)
{
    VERIFY(record < m_created.size());
    m_created[record] = m_created[record].with("id", json::Value(std::move(id)));
}

std::string Ids::next_id()
{
    while (true) {
        // The counter also advances past a collision, so each try hashes a new text; the first is
        // "{seed}:1". It is not reset between assign calls, which lets one registry serve a whole
        // batch.
        ++m_counter;
        auto const digest = crypto::sha256_hex(fmt::format("{}:{}", m_seed, m_counter));
        auto id = "ts_" + digest.substr(0, 16);
        if (!in_use(id)) {
            m_in_use.insert(id);
            return id;
        }
    }
}

Result<void> Ids::assign(
    json::Value& node, SourceIds source_ids, Handles const& handles, Renames& renames, unsigned level)
{
    if (level > MAX_NEW_NODE_LEVEL)
        return Error("Inserted subtree is too deep");
    if (!node.is_object())
        return Error("New node must be an object");
    auto const type_value = node["type"].get_string();
    if (!type_value)
        return Error("New node needs a type");
    std::string const type(*type_value);
    if (!is_one_of(type, NEW_NODE_TYPES))
        return Error(fmt::format("Unknown node type {}", type));
    if (source_ids == SourceIds::Refuse && node.contains("id"))
        return Error("New node IDs are assigned by the service; omit id");
    // Checked before the node is recorded: with 1999 records one more node passes, with 2000 it is
    // refused. The count runs over all assign calls on this registry.
    if (m_created.size() >= MAX_CREATED_NODES)
        return Error("A batch can create at most 2000 nodes");

    auto id = next_id();
    // The old id has to be read before the next statement overwrites it. An old id that is not a
    // string is replaced without a rename entry.
    if (auto const old_id = node["id"].get_string())
        renames.insert_or_assign(std::string(*old_id), id);
    node = node.with("id", json::Value(id));
    if (type != "ref" && !node.contains("name"))
        node = node.with("name", json::Value(type));
    if (auto const* ref = node.find("ref")) {
        auto const ref_text = ref->get_string();
        if (!ref_text)
            return Error("ref must be a string");
        // Handles are resolved while the node is assigned, so a ref of "$card" needs that handle
        // registered by then; the stored ref holds the id itself.
        auto resolved = TRY(target(*ref_text, handles));
        node = node.with("ref", json::Value(resolved));
    }
    m_created.push_back(json::Value::object({
        { "id", json::Value(id) },
        { "name", node["name"] },
        { "type", json::Value(type) },
    }));

    // Looked up only now, because the pointer refers into the node and the rewrites above assign a
    // new value to it.
    auto const* children = node.find("children");
    if (!children)
        return {};
    if (!is_one_of(type, CONTAINER_TYPES))
        return Error("Only containers and component instances can contain children");
    if (!children->is_array())
        return Error("children must be an array");
    // The children are changed in a copy and put back once all have succeeded. The parent's record
    // is already stored, which gives the pre-order of created().
    std::vector<json::Value> new_children(children->as_array().begin(), children->as_array().end());
    for (auto& child : new_children)
        TRY(assign(child, source_ids, handles, renames, level + 1));
    node = node.with("children", json::Value::array(std::move(new_children)));
    return {};
}

Result<std::string> target(std::string_view text, Handles const& handles)
{
    if (!text.starts_with('$'))
        return std::string(text);
    auto const rest = text.substr(1);
    auto const slash = rest.find('/');
    auto const name = rest.substr(0, slash);
    auto const found = handles.find(name);
    if (found == handles.end())
        return Error(fmt::format("Unknown batch handle ${}", name));
    // With "card" registered as "ts_1", "$card/title" gives "ts_1/title", while "$card" and
    // "$card/" both give "ts_1".
    if (slash != std::string_view::npos && slash + 1 < rest.size())
        return fmt::format("{}/{}", found->second, rest.substr(slash + 1));
    return found->second;
}

Result<void> register_handle(std::optional<std::string_view> handle, std::string_view id, Handles& handles)
{
    if (!handle)
        return {};
    if (handle->empty() || handle->size() > MAX_HANDLE_BYTES
        || !std::all_of(handle->begin(), handle->end(), is_handle_character))
        return Error("Invalid batch handle");
    // try_emplace leaves an existing entry alone, so a refused duplicate does not redirect the
    // handle that earlier operations used.
    if (!handles.try_emplace(std::string(*handle), std::string(id)).second)
        return Error(fmt::format("Duplicate batch handle {}", *handle));
    return {};
}

Result<void> validate_integrity(json::Value const& root, Document const& original)
{
    TRY(validated_tree(root, original));
    return {};
}

Result<Document> validated_tree(json::Value const& root, Document const& original)
{
    auto tree = TRY(Document::check_edited(original, root));
    // Without instances the graph is the containment forest, whose paths end within the level
    // limit: it has no cycle and no problem to find.
    if (tree.facts().instances == 0 && root["type"].get_string() != "ref")
        return tree;
    // The graph refers to the re-read tree for nodes and imports, and to the original for the
    // libraries it has loaded, so both must outlive it.
    ReferenceGraph graph(tree, original);
    TRY(graph.build());
    TRY(graph.check_cycles());
    return tree;
}

}
