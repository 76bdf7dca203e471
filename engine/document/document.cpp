#include "document/document.h"

#include "document/legacy.h"
#include "document/native.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"

#include <algorithm>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>

namespace document {

namespace {

// From this size on, parse_scoped hashes the text beside the read instead of after it.
constexpr size_t k_hash_aside_bytes = 1024 * 1024;
// From this size on, the node walk of a document's text goes over its slides in up to
// k_walk_runs runs side by side.
constexpr size_t k_walk_aside_bytes = 1024 * 1024;
constexpr size_t k_walk_runs = 4;

// The members of a node object the checks read, found in one pass over its members.
struct NodeFields {
    json::Value const* id { nullptr };
    json::Value const* type { nullptr };
    json::Value const* children { nullptr };
    bool semantic { false };
    bool rich_text { false };
    bool table { false };

    bool is_instance() const { return type != nullptr && type->is_string() && type->as_string() == "ref"; }
    bool annotated() const { return semantic || rich_text || table; }
    // Whether the index goes on below the node: an instance's children belong to the instance.
    bool enters() const { return children != nullptr && !is_instance(); }
};

NodeFields fields_of(json::Value const& node)
{
    NodeFields fields;
    if (!node.is_object())
        return fields;
    for (auto const& member : node.as_object()) {
        std::string_view const key = member.key;
        switch (key.size()) {
        case 2:
            if (key == "id")
                fields.id = &member.value;
            break;
        case 4:
            if (key == "type")
                fields.type = &member.value;
            break;
        case 5:
            if (key == "table")
                fields.table = true;
            break;
        case 8:
            if (key == "children")
                fields.children = &member.value;
            else if (key == "semantic")
                fields.semantic = true;
            else if (key == "richText")
                fields.rich_text = true;
            break;
        default:
            break;
        }
    }
    return fields;
}

// Adds (or, with -1, takes away) a walked node's annotations to the counts.
void count_annotations(NodeFields const& fields, TreeFacts& facts, int sign)
{
    facts.semantic += size_t(sign * int(fields.semantic));
    facts.rich_text += size_t(sign * int(fields.rich_text));
    facts.table += size_t(sign * int(fields.table));
}

// Indexes the stored nodes of a document: every node reachable from the root's "children"
// through "children" arrays, except the content of component instances. Each entry shares the
// node's value; nothing is copied. The same walk counts the instances and annotations and notes
// the annotated nodes in walk order, for the native checks.
//
// The walk lists the nodes in order and the index is filled once the count is known, in a table
// sized for it at once. The first id given twice is then the first fault of the walk, as if the
// walk had stopped there: fill() is called even when the walk failed, and its error comes first.
class Indexer {
public:
    TreeFacts const& facts() const { return m_facts; }
    std::vector<json::Value const*> take_annotated() { return std::move(m_annotated); }

    // Counts the root's annotations; the root itself is no stored node.
    void count_root(NodeFields const& fields, json::Value const& root)
    {
        count_annotations(fields, m_facts, 1);
        if (fields.annotated())
            m_annotated.push_back(&root);
    }

    // Walks `nodes`, the root's children or a run of them, in order up to the first fault.
    Result<void> walk(std::span<json::Value const> nodes)
    {
        for (auto const& node : nodes)
            TRY(visit(node, 0));
        return {};
    }

    // Takes in the walk of the nodes that follow this walk's, `outcome` being how that walk
    // ended, as if this walk had gone on over them. This walk ended without a fault.
    Result<void> join(Indexer&& later, Result<void> outcome)
    {
        size_t const room = MAX_STORED_NODES - m_walked.size();
        if (later.m_walked.size() > room) {
            // One walk over all would have stopped at the node past the limit.
            m_walked.insert(m_walked.end(), later.m_walked.begin(), later.m_walked.begin() + ptrdiff_t(room + 1));
            return Error("Document exceeds node limit");
        }
        m_walked.insert(m_walked.end(), later.m_walked.begin(), later.m_walked.end());
        m_annotated.insert(m_annotated.end(), later.m_annotated.begin(), later.m_annotated.end());
        m_facts.instances += later.m_facts.instances;
        m_facts.semantic += later.m_facts.semantic;
        m_facts.rich_text += later.m_facts.rich_text;
        m_facts.table += later.m_facts.table;
        return outcome;
    }

    // Adds the nodes walked so far to `index`, stopping at the first id given twice.
    Result<void> fill(NodeIndex& index) const
    {
        // Each insertion waits for its slot of a table too large for the cache, and for the
        // node's storage to count the entry's hold: those of the insertions a few places ahead
        // are asked for meanwhile.
        constexpr size_t k_ahead = 8;
        index.reserve(index.size() + m_walked.size());
        for (size_t i = 0; i < m_walked.size(); ++i) {
            if (i + k_ahead < m_walked.size()) {
                index.prefetch(m_walked[i + k_ahead].hash);
                m_walked[i + k_ahead].node->prefetch();
            }
            auto const& walked = m_walked[i];
            if (!index.try_emplace(walked.id, *walked.node, walked.hash))
                return Error("Duplicate node id " + std::string(walked.id));
        }
        return {};
    }

private:
    Result<void> visit(json::Value const& node, size_t level)
    {
        // The depth test comes first, so it wins even for an over-deep node without an id.
        if (level > MAX_NODE_LEVEL)
            return Error("Document hierarchy is too deep");
        auto const fields = fields_of(node);
        if (fields.id == nullptr || !fields.id->is_string())
            return Error("Node missing string id");
        auto const id_text = fields.id->as_string();
        if (id_text.empty() || id_text.find('/') != std::string_view::npos)
            return Error("Invalid node id " + std::string(id_text));
        if (fields.type == nullptr || !fields.type->is_string())
            return Error("Node " + std::string(id_text) + " missing type");
        m_walked.push_back({ id_text, &node, id_hash(id_text) });
        if (m_walked.size() > MAX_STORED_NODES)
            return Error("Document exceeds node limit");
        count_annotations(fields, m_facts, 1);
        if (fields.annotated())
            m_annotated.push_back(&node);
        if (fields.is_instance()) {
            ++m_facts.instances;
            return {};
        }
        if (fields.children == nullptr)
            return {};
        if (!fields.children->is_array())
            return Error("Node children must be an array");
        for (auto const& child : fields.children->as_array())
            TRY(visit(child, level + 1));
        return {};
    }

    TreeFacts m_facts;
    std::vector<json::Value const*> m_annotated;
    // The walked nodes in walk order, with the hashes of their ids, taken while the ids are at
    // hand.
    struct Walked {
        std::string_view id;
        json::Value const* node;
        size_t hash;
    };
    std::vector<Walked> m_walked;
};

// Walks the root's children `nodes` into `indexer`, in up to `runs` runs side by side: each run
// is walked by an indexer of its own, the first on this thread and each other on a thread of its
// own, and the walks are joined in order. A walk waits on memory far more than it computes, so
// the runs overlap their waits. The outcome is that of one walk over every node.
Result<void> walk_children(Indexer& indexer, std::span<json::Value const> nodes, size_t runs)
{
    runs = std::min(runs, nodes.size());
    if (runs <= 1)
        return indexer.walk(nodes);
    auto run = [&](size_t i) {
        size_t const begin = nodes.size() * i / runs;
        return nodes.subspan(begin, nodes.size() * (i + 1) / runs - begin);
    };
    std::vector<Indexer> later(runs - 1);
    std::vector<Result<void>> outcomes(runs - 1);
    // Joined on the way out, whatever way that is.
    std::vector<std::jthread> threads;
    threads.reserve(runs - 1);
    try {
        for (size_t i = 1; i < runs; ++i)
            threads.emplace_back([&, i] { outcomes[i - 1] = later[i - 1].walk(run(i)); });
    } catch (std::system_error const&) {
        // No more threads to be had: the runs left are walked on this one.
    }
    auto walked = indexer.walk(run(0));
    for (size_t i = threads.size() + 1; i < runs; ++i)
        outcomes[i - 1] = later[i - 1].walk(run(i));
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < later.size() && walked.is_ok(); ++i)
        walked = indexer.join(std::move(later[i]), std::move(outcomes[i]));
    return walked;
}

// The native checks of a value whose walked nodes, the root aside, are those of `index`.
Result<void> validate_indexed(json::Value const& value, native::NodeSurvey const& survey, LayeredIndex const& index)
{
    auto const root_id = value["id"].get_string();
    return native::validate_surveyed(
        value, survey, [&](std::string_view id) { return index.contains(id) || root_id == id; });
}

// What is left of two arrays once the elements both keep at either end, as the same shared
// values, are set aside: the old middle and the new.
std::pair<std::span<json::Value const>, std::span<json::Value const>> unshared_middles(
    std::span<json::Value const> before, std::span<json::Value const> after)
{
    size_t const shorter = std::min(before.size(), after.size());
    size_t head = 0;
    while (head < shorter && before[head].same_as(after[head]))
        ++head;
    size_t tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail].same_as(after[after.size() - 1 - tail]))
        ++tail;
    return { before.subspan(head, before.size() - head - tail), after.subspan(head, after.size() - head - tail) };
}

// How much longer the compact text of `after` is than that of `before`, measuring only what the
// two do not share: members under the same key and array elements paired by position (after the
// elements both keep at either end) are compared in turn, the rest measured whole.
ptrdiff_t compact_size_change(json::Value const& before, json::Value const& after)
{
    if (before.same_as(after))
        return 0;
    auto const commas = [](size_t count) { return ptrdiff_t(count == 0 ? 0 : count - 1); };
    auto const size = [](json::Value const& value) { return ptrdiff_t(json::compact_size(value)); };
    if (before.is_array() && after.is_array()) {
        auto const old_items = before.as_array();
        auto const new_items = after.as_array();
        auto const [old_middle, new_middle] = unshared_middles(old_items, new_items);
        ptrdiff_t change = commas(new_items.size()) - commas(old_items.size());
        if (old_middle.size() == new_middle.size()) {
            for (size_t i = 0; i < old_middle.size(); ++i)
                change += compact_size_change(old_middle[i], new_middle[i]);
        } else {
            for (auto const& item : old_middle)
                change -= size(item);
            for (auto const& item : new_middle)
                change += size(item);
        }
        return change;
    }
    if (before.is_object() && after.is_object()) {
        auto const member_size = [](json::Member const& member) { return ptrdiff_t(json::compact_size(member)); };
        auto const old_members = before.as_object();
        auto const new_members = after.as_object();
        ptrdiff_t change = commas(new_members.size()) - commas(old_members.size());
        size_t i = 0;
        size_t j = 0;
        while (i < old_members.size() || j < new_members.size()) {
            if (j == new_members.size() || (i < old_members.size() && old_members[i].key < new_members[j].key)) {
                change -= member_size(old_members[i++]);
            } else if (i == old_members.size() || new_members[j].key < old_members[i].key) {
                change += member_size(new_members[j++]);
            } else {
                change += compact_size_change(old_members[i++].value, new_members[j++].value);
            }
        }
        return change;
    }
    return size(after) - size(before);
}

// The walk of an edited tree against the tree it was edited from, which passed every check: the
// nodes the edit left shared are not entered, and every other node is either replaced (the
// original's node at the same place under a replaced parent, at the same level), dropped or
// added. Replaced and dropped nodes give their ids back; replaced and added ones are checked as
// the indexer checks them and give their ids. Nothing is reported: any fault only stops the walk,
// for the full check to report it.
class EditWalk {
public:
    struct Added {
        std::string_view id;
        json::Value const* node;
    };

    explicit EditWalk(TreeFacts facts)
        : m_facts(facts)
    {
    }

    // Pairs the children of two walked nodes at `level` - 1 (the root's children are at level 0).
    bool children(NodeFields const& before, NodeFields const& after, size_t level)
    {
        bool const old_enters = before.enters();
        bool const new_enters = after.enters();
        if (new_enters && !after.children->is_array())
            return false;
        if (old_enters && new_enters)
            return items(before.children->as_array(), after.children->as_array(), level);
        if (old_enters) {
            for (auto const& child : before.children->as_array())
                drop(child);
        }
        if (new_enters) {
            for (auto const& child : after.children->as_array()) {
                if (!add(child, level))
                    return false;
            }
        }
        return true;
    }

    TreeFacts& facts() { return m_facts; }
    std::vector<std::string_view> const& removed() const { return m_removed; }
    std::vector<Added> const& added() const { return m_added; }
    std::vector<json::Value const*> const& annotated() const { return m_annotated; }

private:
    bool items(std::span<json::Value const> before, std::span<json::Value const> after, size_t level)
    {
        if (before.data() == after.data() && before.size() == after.size())
            return true;
        auto const [old_middle, new_middle] = unshared_middles(before, after);
        if (old_middle.size() == new_middle.size()) {
            for (size_t i = 0; i < old_middle.size(); ++i) {
                if (!replace(old_middle[i], new_middle[i], level))
                    return false;
            }
            return true;
        }
        for (auto const& node : old_middle)
            drop(node);
        for (auto const& node : new_middle) {
            if (!add(node, level))
                return false;
        }
        return true;
    }

    bool replace(json::Value const& before, json::Value const& after, size_t level)
    {
        if (before.same_as(after))
            return true;
        auto const old_fields = give_back(before);
        auto const new_fields = take(after, level);
        return new_fields && children(old_fields, *new_fields, level + 1);
    }

    void drop(json::Value const& node)
    {
        auto const fields = give_back(node);
        if (fields.enters()) {
            for (auto const& child : fields.children->as_array())
                drop(child);
        }
    }

    bool add(json::Value const& node, size_t level)
    {
        auto const fields = take(node, level);
        if (!fields)
            return false;
        if (!fields->enters())
            return true;
        if (!fields->children->is_array())
            return false;
        for (auto const& child : fields->children->as_array()) {
            if (!add(child, level + 1))
                return false;
        }
        return true;
    }

    // A node of the original's index leaves it.
    NodeFields give_back(json::Value const& node)
    {
        auto const fields = fields_of(node);
        m_removed.push_back(fields.id->as_string());
        count_annotations(fields, m_facts, -1);
        m_facts.instances -= size_t(fields.is_instance());
        return fields;
    }

    // A node of the edited tree joins the index, when it passes the indexer's own checks.
    std::optional<NodeFields> take(json::Value const& node, size_t level)
    {
        if (level > MAX_NODE_LEVEL)
            return std::nullopt;
        auto const fields = fields_of(node);
        if (fields.id == nullptr || !fields.id->is_string() || fields.type == nullptr || !fields.type->is_string())
            return std::nullopt;
        auto const id = fields.id->as_string();
        if (id.empty() || id.find('/') != std::string_view::npos)
            return std::nullopt;
        m_added.push_back({ id, &node });
        count_annotations(fields, m_facts, 1);
        m_facts.instances += size_t(fields.is_instance());
        if (fields.annotated())
            m_annotated.push_back(&node);
        return fields;
    }

    TreeFacts m_facts;
    std::vector<std::string_view> m_removed;
    std::vector<Added> m_added;
    std::vector<json::Value const*> m_annotated;
};

// The walk of an edited copy of the original's value, when it gets through.
std::optional<EditWalk> walk_edit(Document const& original, json::Value const& value)
{
    auto const& before = original.value();
    if (!value.is_object() || !before.is_object())
        return std::nullopt;
    // The walk of the native checks does not enter a root that is an instance; the indexer does.
    auto const old_root = fields_of(before);
    auto const new_root = fields_of(value);
    if (old_root.is_instance() || new_root.is_instance())
        return std::nullopt;
    if (new_root.children == nullptr || !new_root.children->is_array() || old_root.children == nullptr)
        return std::nullopt;
    EditWalk walk(original.facts());
    count_annotations(old_root, walk.facts(), -1);
    count_annotations(new_root, walk.facts(), 1);
    if (!walk.children(old_root, new_root, 0))
        return std::nullopt;
    return walk;
}

}

bool is_document_path(std::filesystem::path const& path)
{
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    auto const slash = text.rfind('/');
    auto const name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    auto const extension = name.substr(dot + 1);
    return utf::equals_ignoring_ascii_case(extension, "lumo") || utf::equals_ignoring_ascii_case(extension, "varn")
        || utf::equals_ignoring_ascii_case(extension, "pen");
}

Result<std::string> read_source(std::filesystem::path const& path)
{
    // A FIFO or a device put in the document's place is refused without waiting on it.
    auto fd = TRY(fs::open_regular(path.native()));
    auto const info = TRY(fs::fstat(fd));
    if (uint64_t(info.st_size) > MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    // The file may grow after the size was taken: read one byte past the limit to notice.
    auto bytes = TRY(fs::read_all(fd, MAX_DOCUMENT_BYTES + 1));
    if (bytes.size() > MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    return bytes;
}

}

Result<Document> Document::parse_scoped(
    std::filesystem::path path, std::string bytes, std::filesystem::path const& scope)
{
    if (bytes.size() > document::MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    // A large text is hashed on a second thread while it is read: the two take about as long as
    // each other, and the document is ready once both are done. Both only read the bytes.
    std::optional<crypto::Sha256Points> points;
    std::thread hasher;
    if (bytes.size() >= document::k_hash_aside_bytes) {
        try {
            hasher = std::thread([&] { points.emplace(bytes); });
        } catch (std::system_error const&) {
            // No thread to be had: checked() hashes the text after the read.
        }
    }
    // The reader accepts UTF-8 only, so a text it reads is UTF-8; only a refused text is checked
    // on its own, to report a decoding fault ahead of any syntax fault.
    auto parsed = json::read_relaxed(bytes);
    if (hasher.joinable())
        hasher.join();
    if (parsed.is_error()) {
        if (auto valid = utf::validate(bytes); valid.is_error())
            return valid.release_error().with_context("Document is not UTF-8");
        return parsed.release_error().with_context("Parse document JSON/JSONC");
    }
    if (!points)
        return checked(std::move(path), std::move(bytes), parsed.release_value(), scope);
    auto document = TRY(checked(
        std::move(path), std::move(bytes), parsed.release_value(), scope, Text::Held, crypto::hex(points->digest())));
    document.m_sha256_points = std::make_shared<crypto::Sha256Points const>(std::move(*points));
    return document;
}

Result<Document> Document::parse_value_scoped(
    std::filesystem::path path, json::Value value, std::filesystem::path const& scope)
{
    auto bytes = json::write_compact(value);
    if (bytes.size() > document::MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    size_t const size = bytes.size();
    auto document = TRY(checked(std::move(path), std::move(bytes), std::move(value), scope));
    std::call_once(document.m_compact_size->taken, [&] { document.m_compact_size->bytes = size; });
    return document;
}

Result<Document> Document::check_value_scoped(
    std::filesystem::path path, json::Value value, std::filesystem::path const& scope)
{
    size_t const size = json::compact_size(value);
    if (size > document::MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    auto document = TRY(checked(std::move(path), {}, std::move(value), scope, Text::Absent));
    std::call_once(document.m_compact_size->taken, [&] { document.m_compact_size->bytes = size; });
    return document;
}

Result<Document> Document::check_value_within(
    std::filesystem::path path, json::Value value, std::filesystem::path const& scope, size_t bound)
{
    VERIFY(bound <= document::MAX_DOCUMENT_BYTES);
#ifndef NDEBUG
    VERIFY(json::compact_size(value) <= bound);
#endif
    return checked(std::move(path), {}, std::move(value), scope, Text::Absent);
}

Result<Document> Document::check_edited(Document const& original, json::Value value)
{
    auto proven = proven_edit(original, value);
#ifndef NDEBUG
    auto full = check_value_scoped(original.path(), value, original.scope());
    if (proven) {
        VERIFY(full.is_ok());
        VERIFY(proven->facts() == full->facts() && proven->compact_size() == full->compact_size());
        // The index over the original's table holds exactly the entries of the one built afresh,
        // by lookup and by iteration.
        VERIFY(proven->index().size() == full->index().size());
        for (auto const& [id, node] : full->index()) {
            auto const* found = proven->index().find(id);
            VERIFY(found != nullptr && found->id == id && found->node.same_as(node));
        }
        size_t iterated = 0;
        for (auto const& [id, node] : proven->index()) {
            auto const* found = full->index().find(id);
            VERIFY(found != nullptr && found->node.same_as(node));
            ++iterated;
        }
        VERIFY(iterated == full->index().size());
        VERIFY(proven->value().same_as(full->value()) && proven->scope() == full->scope());
    }
    if (!proven) {
        if (full.is_ok()) {
            full->renew_summary(original);
            full->renew_derived(*original.m_derived);
        }
        return full;
    }
#endif
    if (proven) {
        proven->renew_summary(original);
        proven->renew_derived(*original.m_derived);
        return std::move(*proven);
    }
    auto document = TRY(check_value_scoped(original.path(), std::move(value), original.scope()));
    document.renew_summary(original);
    document.renew_derived(*original.m_derived);
    return document;
}

std::optional<Document> Document::proven_edit(Document const& original, json::Value const& value)
{
    auto const& before = original.value();
    if (!value.is_object() || !before.is_object())
        return std::nullopt;
    auto const size = ptrdiff_t(original.compact_size()) + document::compact_size_change(before, value);
    if (size < 0 || size_t(size) > document::MAX_DOCUMENT_BYTES)
        return std::nullopt;

    bool const native = native::is_native(value);
    if (!native && legacy::validate(value).is_error())
        return std::nullopt;
    auto const new_root = document::fields_of(value);
    auto edit = document::walk_edit(original, value);
    if (!edit)
        return std::nullopt;
    auto& walk = *edit;

    // The edited index shares the original's table and copies only its few changes over it.
    auto index = std::make_shared<document::LayeredIndex>(original.index());
    for (auto const id : walk.removed())
        index->erase(id);
    for (auto const& added : walk.added()) {
        if (!index->try_emplace(added.id, *added.node))
            return std::nullopt;
    }
    if (index->size() > document::MAX_STORED_NODES)
        return std::nullopt;
    index->settle();

    auto const& facts = walk.facts();
    if (native) {
        // A reading order of a node the edit left alone may name a node the edit removed.
        if (facts.semantic > 0) {
            if (!(before["id"] == value["id"]))
                return std::nullopt;
            for (auto const id : walk.removed()) {
                if (!index->contains(id))
                    return std::nullopt;
            }
        }
        std::vector<json::Value const*> annotated;
        if (new_root.annotated())
            annotated.push_back(&value);
        annotated.insert(annotated.end(), walk.annotated().begin(), walk.annotated().end());
        if (document::validate_indexed(value, facts.survey(std::move(annotated)), *index).is_error())
            return std::nullopt;
    }

    auto document = assembled(original.path(), {}, value, original.scope(), Text::Absent, {}, std::move(index), facts);
    std::call_once(document.m_compact_size->taken, [&] { document.m_compact_size->bytes = size_t(size); });
    return document;
}

Result<Document> Document::checked(std::filesystem::path path, std::string bytes, json::Value value,
    std::filesystem::path const& scope, Text text, std::string sha256)
{
    // The compatibility header is checked before the node walk, the native one after it.
    bool const native = native::is_native(value);
    if (!native)
        TRY(legacy::validate(value));
    auto const* children = value.find("children");
    if (children == nullptr || !children->is_array())
        return Error("Document children must be an array");
    // The native checks walk the root and the stored nodes, as the indexer does, so the indexer
    // surveys them on its way: the root first, then each node as it is indexed.
    document::NodeIndex table;
    auto const root = document::fields_of(value);
    document::Indexer indexer;
    indexer.count_root(root, value);
    // A large text's slides are walked side by side.
    size_t const runs = bytes.size() >= document::k_walk_aside_bytes
        ? std::clamp<size_t>(std::thread::hardware_concurrency(), 1, document::k_walk_runs)
        : 1;
    auto const walked = document::walk_children(indexer, children->as_array(), runs);
    TRY(indexer.fill(table));
    TRY(walked);
    auto index = std::make_shared<document::LayeredIndex const>(std::move(table));
    auto const facts = indexer.facts();
    if (native) {
        // The walk of the native checks does not enter a root that is an instance; the indexer does.
        if (root.is_instance()) {
            TRY(native::validate(value));
        } else {
            TRY(document::validate_indexed(value, facts.survey(indexer.take_annotated()), *index));
        }
    }
    return assembled(
        std::move(path), std::move(bytes), std::move(value), scope, text, std::move(sha256), std::move(index), facts);
}

Document Document::assembled(std::filesystem::path path, std::string bytes, json::Value value,
    std::filesystem::path const& scope, Text text, std::string sha256, std::shared_ptr<document::LayeredIndex const> index,
    document::TreeFacts facts)
{
    Document document;
    document.m_path = std::move(path);
    if (text == Text::Held && sha256.empty()) {
        document.m_sha256_points = std::make_shared<crypto::Sha256Points const>(bytes);
        document.m_sha256 = crypto::hex(document.m_sha256_points->digest());
    } else if (text == Text::Held) {
        document.m_sha256 = std::move(sha256);
    }
    document.m_source = std::make_shared<std::string const>(std::move(bytes));
    document.m_scope = std::filesystem::path(fs::realpath_or_unchanged(scope.native()));
    document.m_libraries = std::make_shared<component_imports::Libraries const>();
    document.m_value = std::move(value);
    document.m_index = std::move(index);
    document.m_facts = facts;
    return document;
}

std::optional<document::TreeFacts> Document::edited_facts(Document const& original, json::Value const& value)
{
    auto walk = document::walk_edit(original, value);
    if (!walk)
        return std::nullopt;
    return walk->facts();
}

size_t Document::compact_size() const
{
    std::call_once(m_compact_size->taken, [&] { m_compact_size->bytes = json::compact_size(m_value); });
    return m_compact_size->bytes;
}

void Document::set_libraries(component_imports::Libraries libraries)
{
    m_libraries = std::make_shared<component_imports::Libraries const>(std::move(libraries));
    // Other libraries may expand differently, and the summary names their state.
    m_census = std::make_shared<document::ExpansionCensus>();
    renew_derived(*m_derived);
    renew_summary(*this);
}

void Document::set_libraries(std::shared_ptr<component_imports::Libraries const> libraries)
{
    VERIFY(libraries != nullptr);
    if (libraries != m_libraries) {
        m_census = std::make_shared<document::ExpansionCensus>();
        renew_derived(*m_derived);
        renew_summary(*this);
    }
    m_libraries = std::move(libraries);
}

void Document::renew_derived(document::DerivedFacts& earlier)
{
    auto facts = std::make_shared<document::DerivedFacts>();
    {
        std::lock_guard const lock(earlier.mutex);
        facts->earlier = earlier.earlier;
        for (auto const& [name, fact] : earlier.facts)
            facts->earlier.insert_or_assign(name, fact);
    }
    m_derived = std::move(facts);
}

void Document::renew_summary(Document const& earlier)
{
    auto memo = std::make_shared<document::SummaryMemo>();
    {
        auto& from = *earlier.m_summary;
        std::lock_guard const lock(from.mutex);
        memo->nodes = from.nodes;
        memo->pages = from.pages;
    }
    m_summary = std::move(memo);
}

json::Value const* Document::raw_node(std::string_view id) const
{
    if (auto const* found = m_index->find(id))
        return &found->node;
    auto const& nodes = m_libraries->nodes;
    if (auto found = nodes.find(id); found != nodes.end())
        return &found->second;
    return nullptr;
}

float Node::number(std::string_view key, float fallback) const
{
    auto const* member = data.find(key);
    if (member == nullptr)
        return fallback;
    auto const number = member->get_number();
    if (!number)
        return fallback;
    return float(*number);
}

Node const* Node::find(std::string_view wanted) const
{
    // Pre-order with an explicit stack: expanded trees can nest deeper than the stored ones.
    std::vector<Node const*> pending { this };
    while (!pending.empty()) {
        auto const* node = pending.back();
        pending.pop_back();
        if (node->path == wanted)
            return node;
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return nullptr;
}

Node* Node::find_mut(std::string_view wanted)
{
    return const_cast<Node*>(std::as_const(*this).find(wanted));
}

json::Value Node::to_json() const
{
    std::vector<json::Value> items;
    items.reserve(children.size());
    for (auto const& child : children)
        items.push_back(child.to_json());
    return json::Value::object({
        { "children", json::Value::array(std::move(items)) },
        { "data", data },
        { "path", json::Value(path) },
    });
}
