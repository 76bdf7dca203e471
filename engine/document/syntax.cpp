#include "document/syntax.h"

#include "document/id_table.h"
#include "foundation/crypto.h"
#include "foundation/json_lexer.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace syntax {

namespace {

using json::SyntaxKind;
using json::SyntaxNode;
using json::SyntaxTree;
using json::Value;

constexpr size_t k_max_clipboard_source = 7'340'032; // 7 MiB
constexpr std::string_view k_document_parent = "document";

// Whether the edit made `new_value` other than `old_value`. A value equal to the old one but not
// the same (0.0 where the text keeps -0.0) needs no change of the text, and clears `exact`.
bool changed(Value const& old_value, Value const& new_value, Source& state)
{
    switch (json::sameness(old_value, new_value)) {
    case json::Sameness::Identical:
        return false;
    case json::Sameness::Equal:
        state.exact = false;
        return false;
    case json::Sameness::Different:
        return true;
    }
    VERIFY_NOT_REACHED();
}

// sync of a node whose value the edit changed.
Result<void> sync_changed(SyntaxTree& tree, SyntaxNode* node, Value const& old_value, Value const& new_value,
    Source& state, InFragment in_fragment);

bool is_node_element(Value const& value)
{
    return value.is_object() && value["id"].is_string();
}

bool all_node_elements(Value const& array)
{
    for (Value const& item : array.as_array()) {
        if (!is_node_element(item))
            return false;
    }
    return true;
}

bool contains(std::string_view haystack, std::string_view needle)
{
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Whether `text` occurs in the compact JSON of `value`, for a text of letters, digits and "_"
// only: the writer writes those as they are and never next to one another across a string's
// quotes, so the text occurs there exactly when it occurs in one of the value's strings or
// names.
bool compact_json_holds(Value const& value, std::string_view text)
{
    switch (value.kind()) {
    case json::Kind::String:
        return contains(value.as_string(), text);
    case json::Kind::Array:
        for (Value const& item : value.as_array()) {
            if (item.kind() >= json::Kind::String && compact_json_holds(item, text))
                return true;
        }
        return false;
    case json::Kind::Object:
        for (json::Member const& member : value.as_object()) {
            if (contains(member.key, text)
                || (member.value.kind() >= json::Kind::String && compact_json_holds(member.value, text)))
                return true;
        }
        return false;
    default:
        return false;
    }
}

// Parses the source into a tree. Text that parses is UTF-8 (the lexer checks every byte that is
// not ASCII), so the check of UTF-8 runs only to say why a text was refused.
Result<SyntaxTree> parse_source(std::string_view source)
{
    auto tree = SyntaxTree::parse(source);
    if (tree.is_error())
        TRY(utf::validate(source));
    return tree;
}

// Whether the new elements of a node array are the old ones where they stood: the same ids in the
// same order, none empty and none twice.
bool in_place(std::span<Value const> old_items, std::span<Value const> new_items)
{
    if (old_items.size() != new_items.size())
        return false;
    struct Seen {
        std::string_view id;
    };
    document::IdTable<Seen> seen;
    seen.reserve(new_items.size());
    for (size_t i = 0; i < new_items.size(); ++i) {
        std::string_view const id = new_items[i]["id"].as_string();
        if (id.empty() || !document::same_id(id, old_items[i]["id"].as_string()) || !seen.try_emplace({ id }))
            return false;
    }
    return true;
}

Result<void> sync_node_array(SyntaxTree& tree, SyntaxNode* node, Value const& old_value, Value const& new_value,
    Source& state, InFragment in_fragment)
{
    auto const new_items = new_value.as_array();
    auto const old_items = old_value.as_array();
    // Elements that stay where they were, in a tree that reads as the old value, each take their
    // new value in place: what the matching below comes to, without its maps.
    if (state.tree_reads_as_old && in_fragment == InFragment::No && in_place(old_items, new_items)) {
        // Syncing an element edits inside it, never the array's own entries; an element the edit
        // left as it was is not asked of the tree.
        if (tree.child_count(node) == old_items.size()) {
            for (size_t i = 0; i < old_items.size(); ++i) {
                if (changed(old_items[i], new_items[i], state))
                    TRY(sync_changed(tree, tree.child(node, i), old_items[i], new_items[i], state, in_fragment));
            }
            return {};
        }
    }
    // The new position of each id (a later duplicate wins) and the first element with it.
    std::unordered_map<std::string_view, size_t> position;
    std::unordered_map<std::string_view, size_t> first;
    for (size_t i = 0; i < new_items.size(); ++i) {
        std::string_view const id = new_items[i]["id"].as_string();
        position[id] = i;
        first.try_emplace(id, i);
    }
    // Elements that share an id are matched by their first one only.
    if (first.size() != new_items.size())
        state.by_construction = false;
    // Inside a copied node, an element may match the copy of itself.
    std::unordered_map<std::string_view, size_t> first_copy;
    if (in_fragment == InFragment::Yes) {
        for (size_t i = 0; i < new_items.size(); ++i) {
            auto const source = state.source_ids.find(new_items[i]["id"].as_string());
            if (source != state.source_ids.end())
                first_copy.try_emplace(source->second, i);
        }
    }

    // The old value names the tree's elements in order; an element that does not agree with it
    // is read from the tree.
    std::vector<SyntaxNode*> const elements(tree.elements(node).begin(), tree.elements(node).end());
    bool const aligned = elements.size() == old_items.size();
    TextSet kept;
    for (size_t i = 0; i < elements.size(); ++i) {
        SyntaxNode* element = elements[i];
        Value element_value;
        std::optional<std::string> id;
        if (aligned && state.tree_reads_as_old) {
            id = std::string(old_items[i]["id"].as_string());
#ifndef NDEBUG
            VERIFY(tree.string_member(element, "id") == id);
#endif
        } else {
            id = tree.string_member(element, "id");
        }
        if (aligned && id && *id == old_items[i]["id"].as_string()) {
            element_value = old_items[i];
        } else {
            auto value = tree.to_value(element);
            if (value.is_error() || !is_node_element(*value))
                return Error("Invalid CST element");
            element_value = value.release_value();
            id = std::string(element_value["id"].as_string());
        }
        std::optional<size_t> match;
        if (auto const same = first.find(*id); same != first.end())
            match = same->second;
        else if (auto const copy = first_copy.find(*id); copy != first_copy.end())
            match = copy->second;
        if (!match) {
            tree.remove_element(node, element);
            continue;
        }
        Value const& matched = new_items[*match];
        TRY(sync(tree, element, element_value, matched, state, in_fragment));
        if (!kept.emplace(matched["id"].as_string()).second)
            state.by_construction = false;
    }

    for (Value const& item : new_items) {
        if (kept.contains(item["id"].as_string()))
            continue;
        tree.append_element(node, TRY(state.input(item)));
    }

    // Order the elements as the new value has them: a node by its id, a placeholder by the node
    // it stands for; anything else goes last.
    auto const current = tree.elements(node);
    std::vector<uint64_t> keys;
    keys.reserve(current.size());
    for (SyntaxNode const* element : current) {
        std::optional<std::string> id;
        if (tree.kind(element) == SyntaxKind::String) {
            if (auto text = tree.string_value(element)) {
                auto const token = state.token_ids.find(*text);
                if (token != state.token_ids.end())
                    id = token->second;
            }
        } else {
            id = tree.string_member(element, "id");
        }
        auto const at = id ? position.find(*id) : position.end();
        keys.push_back(at != position.end() ? at->second : std::numeric_limits<uint64_t>::max());
    }
    tree.reorder_elements(node, keys);
    return {};
}

// A line comment at the very end of a fragment would swallow what follows it in the document.
std::string fragment_text(SyntaxTree const& tree)
{
    std::string text = tree.print();
    json::Lexer lexer(text, json::Syntax::Relaxed);
    json::TokenKind last = json::TokenKind::End;
    for (json::Token token = lexer.next(); token.kind != json::TokenKind::End && token.kind != json::TokenKind::Error;
         token = lexer.next())
        last = token.kind;
    if (last == json::TokenKind::LineComment)
        text += text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    return text;
}

// Where placeholders occur in one text: offset, length and token number.
struct Occurrence {
    size_t offset;
    size_t length;
    size_t token;
};

std::vector<Occurrence> find_placeholders(std::string_view text, std::string_view base, size_t count)
{
    std::string opening = "\"";
    opening += base;
    std::vector<Occurrence> found;
    size_t from = 0;
    while (from < text.size()) {
        void const* hit = memmem(text.data() + from, text.size() - from, opening.data(), opening.size());
        if (!hit)
            break;
        size_t const offset = static_cast<char const*>(hit) - text.data();
        from = offset + 1;
        size_t digits_end = offset + opening.size();
        while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9')
            ++digits_end;
        std::string_view const digits = text.substr(offset + opening.size(), digits_end - offset - opening.size());
        if (digits.empty() || digits_end >= text.size() || text[digits_end] != '"' || digits.size() > 19
            || (digits.size() > 1 && digits.front() == '0'))
            continue;
        size_t const token = std::stoull(std::string(digits));
        if (token < count)
            found.push_back({ offset, digits_end + 1 - offset, token });
    }
    return found;
}

// Puts each fragment's text in place of its placeholder, from the last fragment made to the
// first, so that placeholders inside a fragment are replaced after the fragment itself; each
// placeholder must then occur exactly once. The occurrences of all texts are found once and the
// result is assembled in one pass.
class Splicer {
public:
    Splicer(std::string_view text, Source const& state)
        : m_text(text)
        , m_replacements(state.fragment_replacements)
    {
        size_t const count = m_replacements.size();
        m_in_text = find_placeholders(text, state.token_base, count);
        m_in_fragment.reserve(count);
        for (auto const& replacement : m_replacements)
            m_in_fragment.push_back(find_placeholders(replacement.second, state.token_base, count));
    }

    Result<std::string> splice()
    {
        size_t const count = m_replacements.size();
        std::vector<size_t> occurrences(count, 0);
        for (Occurrence const& occurrence : m_in_text)
            ++occurrences[occurrence.token];
        for (size_t token = count; token-- > 0;) {
            if (occurrences[token] != 1)
                return Error("Source fragment token is ambiguous");
            occurrences[token] = 0;
            for (Occurrence const& occurrence : m_in_fragment[token])
                ++occurrences[occurrence.token];
        }
        std::string out;
        out.reserve(m_text.size());
        append(m_text, m_in_text, count, out);
        return out;
    }

private:
    // Appends `text` with the placeholders of tokens below `limit` expanded: those were still
    // in the text when their turn came.
    void append(std::string_view text, std::vector<Occurrence> const& occurrences, size_t limit, std::string& out)
    {
        size_t done = 0;
        for (Occurrence const& occurrence : occurrences) {
            if (occurrence.token >= limit || occurrence.offset < done)
                continue;
            out.append(text.substr(done, occurrence.offset - done));
            append(m_replacements[occurrence.token].second, m_in_fragment[occurrence.token], occurrence.token, out);
            done = occurrence.offset + occurrence.length;
        }
        out.append(text.substr(done));
    }

    std::string_view m_text;
    std::vector<std::pair<std::string, std::string>> const& m_replacements;
    std::vector<Occurrence> m_in_text;
    std::vector<std::vector<Occurrence>> m_in_fragment;
};

}

Result<json::TreeInput> Source::input(Value const& value)
{
    if (value.is_object()) {
        auto const id = value["id"].get_string();
        auto const found = id && !expanding_ids.contains(*id) ? node_templates.find(*id) : node_templates.end();
        if (found != node_templates.end()) {
            Template const& node_template = found->second;
            auto tree = TRY(SyntaxTree::parse(node_template.template_text));
            SyntaxNode* root = tree.root();
            if (!root)
                return Error("Empty source fragment");
            std::string const node_id(*id);
            expanding_ids.insert(node_id);
            auto synced = sync(tree, root, node_template.template_value, value, *this, InFragment::Yes);
            expanding_ids.erase(node_id);
            TRY(std::move(synced));
            std::string token = token_base + std::to_string(fragment_replacements.size());
            token_ids[token] = node_id;
            fragment_replacements.emplace_back(json::quote(token), fragment_text(tree));
            auto placeholder = json::TreeInput::string(std::move(token));
            placeholder.object_text = true;
            return placeholder;
        }
    }
    switch (value.kind()) {
    case json::Kind::Null:
        return json::TreeInput::null();
    case json::Kind::Bool:
        return json::TreeInput::from_bool(value.as_bool());
    case json::Kind::Unsigned:
    case json::Kind::Signed:
    case json::Kind::Float:
        return json::TreeInput::number(json::write_compact(value));
    case json::Kind::String:
        return json::TreeInput::string(std::string(value.as_string()));
    case json::Kind::Array: {
        std::vector<json::TreeInput> items;
        items.reserve(value.size());
        for (Value const& item : value.as_array())
            items.push_back(TRY(input(item)));
        return json::TreeInput::array(std::move(items));
    }
    case json::Kind::Object: {
        std::vector<json::TreeMember> members;
        members.reserve(value.size());
        for (json::Member const& member : value.as_object())
            members.push_back({ member.key.str(), TRY(input(member.value)) });
        return json::TreeInput::object(std::move(members));
    }
    }
    VERIFY_NOT_REACHED();
}

Result<void> sync(SyntaxTree& tree, SyntaxNode* node, Value const& old_value, Value const& new_value, Source& state,
    InFragment in_fragment)
{
    if (!changed(old_value, new_value, state))
        return {};
    return sync_changed(tree, node, old_value, new_value, state, in_fragment);
}

namespace {

Result<void> sync_changed(SyntaxTree& tree, SyntaxNode* node, Value const& old_value, Value const& new_value,
    Source& state, InFragment in_fragment)
{
    SyntaxKind const kind = tree.kind(node);
    if (kind == SyntaxKind::Object && old_value.is_object() && new_value.is_object()) {
        for (json::Member const& member : old_value.as_object()) {
            if (new_value.contains(member.key))
                continue;
            if (tree.remove_member(node, member.key) == 0)
                return Error("CST property missing");
        }
        for (json::Member const& member : new_value.as_object()) {
            // A member the edit left as it was needs nothing of a tree that reads as the old value.
            Value const* old_member = old_value.find(member.key);
            bool const compared = old_member != nullptr && state.tree_reads_as_old;
            if (compared && !changed(*old_member, member.value, state))
                continue;
            SyntaxNode* child = tree.member(node, member.key);
            if (!child) {
                tree.append_member(node, member.key, TRY(state.input(member.value)));
                continue;
            }
            if (compared)
                TRY(sync_changed(tree, child, *old_member, member.value, state, in_fragment));
            else
                TRY(sync(tree, child, old_member ? *old_member : Value(), member.value, state, in_fragment));
        }
        return {};
    }
    if (kind == SyntaxKind::Array && old_value.is_array() && new_value.is_array() && all_node_elements(old_value)
        && all_node_elements(new_value))
        return sync_node_array(tree, node, old_value, new_value, state, in_fragment);

    auto input = TRY(state.input(new_value));
    if (tree.replace(node, input).is_error()) {
        if (kind == SyntaxKind::Object || kind == SyntaxKind::Array)
            return Error("CST replacement failed");
        return Error("Unsupported CST replacement");
    }
    return {};
}

}

bool new_text_holds(Value const& old_value, Value const& new_value, std::string_view text)
{
    if (json::sameness(old_value, new_value) != json::Sameness::Different)
        return false;
    if (old_value.is_object() && new_value.is_object()) {
        for (json::Member const& member : new_value.as_object()) {
            Value const* old_member = old_value.find(member.key);
            if (old_member == nullptr ? contains(member.key, text) || compact_json_holds(member.value, text)
                                      : new_text_holds(*old_member, member.value, text))
                return true;
        }
        return false;
    }
    if (old_value.is_array() && new_value.is_array() && all_node_elements(old_value) && all_node_elements(new_value)) {
        std::unordered_map<std::string_view, Value const*> old_items;
        for (Value const& item : old_value.as_array())
            old_items.try_emplace(item["id"].as_string(), &item);
        for (Value const& item : new_value.as_array()) {
            auto const found = old_items.find(item["id"].as_string());
            if (found == old_items.end() ? compact_json_holds(item, text) : new_text_holds(*found->second, item, text))
                return true;
        }
        return false;
    }
    return compact_json_holds(new_value, text);
}

namespace {

bool is_container(Value const& value)
{
    return value.is_array() || value.is_object();
}

// The id of a node as the parent map knows it: an object with a "type" and a string "id" that
// is not empty.
std::optional<std::string_view> node_id(Value const& value)
{
    auto const id = value["id"].get_string();
    if (!id || id->empty() || !value.contains("type"))
        return std::nullopt;
    return id;
}

// The entries of the nodes in `value`, in walk order, their hashes taken while the ids are at
// hand.
void gather_locations(Value const& value, std::string_view parent, std::vector<document::ParentEntry>& out)
{
    if (value.is_array()) {
        for (Value const& item : value.as_array()) {
            if (is_container(item))
                gather_locations(item, parent, out);
        }
        return;
    }
    if (!value.is_object())
        return;
    std::string_view inner = parent;
    if (auto const id = node_id(value)) {
        out.push_back({ *id, parent, document::id_hash(*id) });
        inner = *id;
    }
    for (json::Member const& member : value.as_object()) {
        if (is_container(member.value))
            gather_locations(member.value, inner, out);
    }
}

}

void locations(Value const& value, std::string_view parent, ParentMap& map)
{
    // The map is filled once the walk is done, in a table sized for it; each insertion waits for
    // its slot, so the slots of the insertions a few places ahead are asked for meanwhile. The
    // first entry of an id stays, as in the walk's order.
    std::vector<document::ParentEntry> gathered;
    gather_locations(value, parent, gathered);
    constexpr size_t k_ahead = 8;
    map.reserve(map.size() + gathered.size());
    for (size_t i = 0; i < gathered.size(); ++i) {
        if (i + k_ahead < gathered.size())
            map.prefetch(gathered[i + k_ahead].hash);
        if (!map.try_emplace(gathered[i], gathered[i].hash))
            map.repeats = true;
    }
}

namespace {

// The walk of relocated over the parts of two values that differ. Both trees are walked in step:
// a pair of shared values keeps its entries (only the nodes at its top take the new parent, when
// the parent's text now lies elsewhere), a node kept in place takes its new place, and whatever
// else changed leaves whole (`gone`, from the old value) and arrives whole (`came`, with its
// parent in the new value).
class Relocation {
public:
    std::vector<Value const*> gone;
    std::vector<std::pair<Value const*, std::string_view>> came;
    std::vector<document::ParentEntry> kept;

    void walk(Value const& before, Value const& after, std::string_view old_parent, std::string_view new_parent)
    {
        if (before.same_as(after)) {
            if (old_parent.data() != new_parent.data())
                top_nodes(after, new_parent);
            return;
        }
        if (before.is_object() && after.is_object()) {
            auto const old_id = node_id(before);
            auto const new_id = node_id(after);
            if (old_id || new_id) {
                if (!old_id || !new_id || *old_id != *new_id) {
                    leave(before);
                    arrive(after, new_parent);
                    return;
                }
                kept.push_back({ *new_id, new_parent, document::id_hash(*new_id) });
                old_parent = *old_id;
                new_parent = *new_id;
            }
            members(before.as_object(), after.as_object(), old_parent, new_parent);
            return;
        }
        if (before.is_array() && after.is_array()) {
            items(before.as_array(), after.as_array(), old_parent, new_parent);
            return;
        }
        leave(before);
        arrive(after, new_parent);
    }

private:
    void leave(Value const& value)
    {
        if (is_container(value))
            gone.push_back(&value);
    }
    void arrive(Value const& value, std::string_view parent)
    {
        if (is_container(value))
            came.emplace_back(&value, parent);
    }

    // The nodes of a shared value that no other node of it encloses, under their new parent.
    void top_nodes(Value const& value, std::string_view parent)
    {
        if (value.is_array()) {
            for (Value const& item : value.as_array())
                top_nodes(item, parent);
            return;
        }
        if (!value.is_object())
            return;
        if (auto const id = node_id(value)) {
            kept.push_back({ *id, parent, document::id_hash(*id) });
            return;
        }
        for (json::Member const& member : value.as_object())
            top_nodes(member.value, parent);
    }

    void members(std::span<json::Member const> before, std::span<json::Member const> after, std::string_view old_parent,
        std::string_view new_parent)
    {
        // Members come in ascending name order on both sides.
        size_t i = 0;
        size_t j = 0;
        while (i < before.size() || j < after.size()) {
            if (j == after.size() || (i < before.size() && before[i].key < after[j].key)) {
                leave(before[i++].value);
            } else if (i == before.size() || after[j].key < before[i].key) {
                arrive(after[j++].value, new_parent);
            } else {
                pair(before[i++].value, after[j++].value, old_parent, new_parent);
            }
        }
    }

    void items(std::span<Value const> before, std::span<Value const> after, std::string_view old_parent,
        std::string_view new_parent)
    {
        if (before.size() == after.size()) {
            for (size_t i = 0; i < before.size(); ++i)
                pair(before[i], after[i], old_parent, new_parent);
            return;
        }
        // Elements shared at either end keep their entries; the rest of each side leaves or arrives.
        size_t const shorter = std::min(before.size(), after.size());
        size_t head = 0;
        while (head < shorter && before[head].same_as(after[head])) {
            pair(before[head], after[head], old_parent, new_parent);
            ++head;
        }
        size_t tail = 0;
        while (tail < shorter - head && before[before.size() - 1 - tail].same_as(after[after.size() - 1 - tail])) {
            pair(before[before.size() - 1 - tail], after[after.size() - 1 - tail], old_parent, new_parent);
            ++tail;
        }
        for (size_t i = head; i < before.size() - tail; ++i)
            leave(before[i]);
        for (size_t i = head; i < after.size() - tail; ++i)
            arrive(after[i], new_parent);
    }

    void pair(Value const& before, Value const& after, std::string_view old_parent, std::string_view new_parent)
    {
        if (is_container(before) && is_container(after)) {
            walk(before, after, old_parent, new_parent);
            return;
        }
        leave(before);
        arrive(after, new_parent);
    }
};

}

std::optional<ParentMap> relocated(Value const& old_value, Value const& new_value, ParentMap const& old_parents,
    std::vector<document::ParentEntry>& touched)
{
    if (old_parents.repeats)
        return std::nullopt;
    Relocation relocation;
    relocation.walk(old_value, new_value, k_document_parent, k_document_parent);
    ParentMap map = old_parents;
    // What left goes first, so that a node that moved is found anew where it arrived. An entry
    // goes only when it is the one of the node that left.
    std::vector<document::ParentEntry> entries;
    for (Value const* value : relocation.gone) {
        entries.clear();
        gather_locations(*value, k_document_parent, entries);
        for (auto const& entry : entries) {
            if (auto const* held = map.find(entry.id, entry.hash);
                held != nullptr && held->id.data() == entry.id.data())
                map.erase(entry.id);
        }
    }
    // The entries are gathered apart and handed over only once the map stands, so that a walk
    // given up on a repeated id leaves `touched` as it was.
    std::vector<document::ParentEntry> changed = std::move(relocation.kept);
    for (auto const& entry : changed)
        map.insert_or_assign(entry);
    size_t const kept = changed.size();
    for (auto const& [value, parent] : relocation.came)
        gather_locations(*value, parent, changed);
    for (size_t i = kept; i < changed.size(); ++i) {
        if (!map.try_emplace(changed[i], changed[i].hash))
            return std::nullopt;
    }
    touched = std::move(changed);
    return map;
}

namespace {

// Gives the text and value of `node`, a carried node's object, to every node carried from it;
// false when the object does not read as a value.
bool take_template(SyntaxTree const& tree, SyntaxNode const* node, std::vector<std::string> const& carried_to,
    NodeTemplates& node_templates)
{
    auto value = tree.to_value(node);
    if (value.is_error())
        return false;
    std::string const text = tree.print(node);
    for (std::string const& node_id : carried_to)
        node_templates.try_emplace(node_id, Template { text, *value });
    return true;
}

// The walk of collect_along: `on_way` holds the carried nodes and their ancestors, `found` the
// carried nodes met so far.
void collect_on_way(SyntaxTree const& tree, SyntaxNode const* node, CarryList const& carry, TextSet const& on_way,
    TextSet& found, NodeTemplates& node_templates)
{
    if (tree.kind(node) == SyntaxKind::Object) {
        if (auto const id = tree.string_member(node, "id")) {
            if (auto const carried = carry.find(*id); carried != carry.end()) {
                if (!found.contains(*id) && take_template(tree, node, carried->second, node_templates))
                    found.insert(*id);
            } else if (!id->empty() && !on_way.contains(*id) && tree.member(node, "type") != nullptr) {
                return;
            }
        }
    }
    for (SyntaxNode const* child : tree.children(node)) {
        if (found.size() == carry.size())
            return;
        collect_on_way(tree, child, carry, on_way, found, node_templates);
    }
}

}

void collect(SyntaxTree const& tree, SyntaxNode const* node, CarryList const& carry, NodeTemplates& node_templates)
{
    if (tree.kind(node) == SyntaxKind::Object) {
        auto const id = tree.string_member(node, "id");
        if (auto const carried = id ? carry.find(*id) : carry.end(); carried != carry.end())
            take_template(tree, node, carried->second, node_templates);
    }
    for (SyntaxNode const* child : tree.children(node))
        collect(tree, child, carry, node_templates);
}

void collect_along(
    SyntaxTree const& tree, CarryList const& carry, ParentMap const& parents, NodeTemplates& node_templates)
{
    SyntaxNode const* root = tree.root();
    if (root == nullptr || carry.empty())
        return;
    // Each carried node's chain of parents; a chain is never longer than the map, so a parent
    // named like the top ("document") cannot send it round.
    TextSet on_way;
    for (auto const& [id, carried_to] : carry) {
        std::string_view at = id;
        for (size_t steps = 0; steps <= parents.size(); ++steps) {
            auto const* entry = parents.find(at);
            if (entry == nullptr || entry->parent == k_document_parent)
                break;
            at = entry->parent;
            on_way.emplace(at);
        }
    }
    TextSet found;
    collect_on_way(tree, root, carry, on_way, found, node_templates);
    if (found.size() != carry.size())
        collect(tree, root, carry, node_templates);
}

namespace {

// Whether the source is known to read as the old value.
enum class OldValue : uint8_t { Given, ReadFromSource };

#ifdef NDEBUG
constexpr bool k_read_every_text_back = false;
#else
constexpr bool k_read_every_text_back = true;
#endif

// Reads the text back through a syntax tree, which reads exactly as the relaxed reader does and
// can be compared with the new value without building a second one.
Result<void> read_back(std::string const& text, Value const& new_value)
{
    auto const written = TRY(SyntaxTree::parse(text));
    if (!written.root())
        return json::read_relaxed(text).release_error();
    if (!written.equals(written.root(), new_value))
        return Error("Source-preserving edit did not round-trip");
    return {};
}

// The locations of a value.
document::Locations located(Value const& value)
{
    auto parents = std::make_shared<ParentMap>();
    locations(value, k_document_parent, *parents);
    return { value, std::move(parents) };
}

Result<WriteBack> write(std::string_view source, Value const& old_value, Value const& new_value,
    SourceIds const& source_ids, NodeTemplates node_templates, OldValue old_is, Known known)
{
    if (old_value == new_value) {
        bool const exact = old_is == OldValue::ReadFromSource && json::identical(old_value, new_value);
        return WriteBack { std::string(source), exact ? Proof::Construction : Proof::ReadBack, {}, {} };
    }
    // The edits go to a fork of a known tree, which leaves that tree as parsed for the next
    // write-back from the same source.
    std::optional<SyntaxTree> parsed;
    if (!known.tree)
        parsed.emplace(TRY(parse_source(source)));
    SyntaxTree const& base = known.tree ? *known.tree : *parsed;

    document::Locations old_located;
    if (!known.parents)
        old_located = located(old_value);
    ParentMap const& old_parents = known.parents ? *known.parents : *old_located.parents;
    // The new locations follow from the old ones over what changed; only the entries that
    // differ can be those of moved or copied nodes.
    std::vector<document::ParentEntry> touched;
    std::shared_ptr<ParentMap> new_parents;
    if (auto moved_on = relocated(old_value, new_value, old_parents, touched)) {
        new_parents = std::make_shared<ParentMap>(std::move(*moved_on));
#ifndef NDEBUG
        ParentMap whole;
        locations(new_value, k_document_parent, whole);
        VERIFY(whole.size() == new_parents->size() && !whole.repeats);
        for (auto const& entry : whole) {
            auto const* found = new_parents->find(entry.id);
            VERIFY(found != nullptr && found->parent == entry.parent);
        }
#endif
    } else {
        // Every node is touched as far as a whole walk can tell.
        new_parents = std::make_shared<ParentMap>();
        locations(new_value, k_document_parent, *new_parents);
        touched.clear();
        for (auto const& entry : *new_parents)
            touched.push_back(entry);
    }

    // The nodes that must take the text of a node of the old value: moved nodes, and copies
    // placed anywhere but inside another copy (whose text they travel with).
    CarryList carry;
    auto copied_from = [&](std::string_view id) {
        // Most edits copy nothing: their ids need no hashing to be found absent.
        if (source_ids.empty())
            return id;
        auto const found = source_ids.find(id);
        return found != source_ids.end() ? std::string_view(found->second) : id;
    };
    for (auto const& entry : touched) {
        std::string_view const node_id = entry.id;
        std::string_view const new_parent = entry.parent;
        std::string_view const source_id = copied_from(node_id);
        // A node the edit kept is found by the hash it has, and compared with the very bytes.
        auto const* old_parent
            = source_id.data() == node_id.data() ? old_parents.find(node_id, entry.hash) : old_parents.find(source_id);
        if (old_parent == nullptr)
            continue;
        if (document::same_id(old_parent->parent, copied_from(new_parent))) {
            if (document::same_id(node_id, source_id) || source_ids.contains(new_parent))
                continue;
        }
        auto& carried = carry[std::string(source_id)];
        carried.emplace_back(node_id);
    }

    if (!base.root())
        return Error("Empty CST root");
    // A pasted text comes from outside the source: only reading it back vouches for it.
    bool const pasted = !node_templates.empty();
    collect_along(base, carry, old_parents, node_templates);

    // Placeholders are written only for nodes that have a text of their own.
    std::string token_base;
    if (!node_templates.empty()) {
        token_base = "__tessary_source_"
            + (known.source_sha256.empty() ? crypto::sha256_hex(source) : std::string(known.source_sha256)) + "_";
        while (contains(source, token_base) || new_text_holds(old_value, new_value, token_base))
            token_base += '_';
    }

    Source state;
    state.tree_reads_as_old = old_is == OldValue::ReadFromSource;
    state.token_base = std::move(token_base);
    state.node_templates = std::move(node_templates);
    state.source_ids = source_ids;
    std::optional<SyntaxTree> forked;
    if (!parsed)
        forked.emplace(SyntaxTree::fork(base));
    SyntaxTree& tree = parsed ? *parsed : *forked;
    TRY(sync(tree, tree.root(), old_value, new_value, state, InFragment::No));

    bool const by_construction = old_is == OldValue::ReadFromSource && !pasted && state.by_construction && state.exact;
    std::string text;
    std::shared_ptr<SyntaxTree const> carried;
    // A text made by construction alone, with no placeholder to put in, is what the fork prints:
    // the fork then also gives the tree of that text, for the next write-back.
    if (forked && known.shared_tree && by_construction && state.fragment_replacements.empty()) {
        auto printed = SyntaxTree::carry(std::move(*forked), known.shared_tree, known.tree_text);
        text = std::move(printed.text);
        if (printed.tree)
            carried = std::make_shared<SyntaxTree const>(std::move(*printed.tree));
    } else {
        text = tree.print();
        if (!state.fragment_replacements.empty())
            text = TRY(Splicer(text, state).splice());
    }

    document::Locations new_located { new_value, std::move(new_parents) };
    if (by_construction && !k_read_every_text_back)
        return WriteBack { std::move(text), Proof::Construction, std::move(new_located), std::move(carried) };
    auto checked = read_back(text, new_value);
    if (by_construction)
        VERIFY(checked.is_ok());
    TRY(std::move(checked));
    return WriteBack { std::move(text), by_construction ? Proof::Construction : Proof::ReadBack,
        std::move(new_located), std::move(carried) };
}

// A debug build writes every text given a known tree or locations again from the source alone.
Result<WriteBack> write_checked(std::string_view source, Value const& old_value, Value const& new_value,
    SourceIds const& source_ids, NodeTemplates node_templates, Known known)
{
#ifdef NDEBUG
    return write(source, old_value, new_value, source_ids, std::move(node_templates), OldValue::ReadFromSource, known);
#else
    if (!known.tree && !known.parents)
        return write(source, old_value, new_value, source_ids, std::move(node_templates), OldValue::ReadFromSource, {});
    auto fresh = write(source, old_value, new_value, source_ids, node_templates, OldValue::ReadFromSource, {});
    auto written
        = write(source, old_value, new_value, source_ids, std::move(node_templates), OldValue::ReadFromSource, known);
    VERIFY(fresh.is_ok() == written.is_ok());
    if (fresh.is_ok())
        VERIFY(fresh->text == written->text && fresh->proof == written->proof);
    else
        VERIFY(fresh.error().full_text() == written.error().full_text());
    return written;
#endif
}

}

Result<std::string> reconcile_with_fragments(std::string_view source, Value const& old_value, Value const& new_value,
    SourceIds const& source_ids, NodeTemplates node_templates)
{
    auto written = TRY(write(source, old_value, new_value, source_ids, std::move(node_templates), OldValue::Given, {}));
    return std::move(written.text);
}

Result<WriteBack> write_back(std::string_view source, Value const& old_value, Value const& new_value,
    SourceIds const& source_ids, NodeTemplates node_templates, Known known)
{
    return write_checked(source, old_value, new_value, source_ids, std::move(node_templates), known);
}

Result<WriteBack> write_back(
    Document const& document, Value const& new_value, SourceIds const& source_ids, NodeTemplates node_templates)
{
    Value const& old_value = document.value();
    if (old_value == new_value)
        return write_back(document.source(), old_value, new_value, source_ids, std::move(node_templates));
    // Taken under the lock and used without it: what the cache holds is never changed, only
    // replaced, and another write-back from the same document may read it at the same time.
    auto& kept = document.source_syntax();
    std::shared_ptr<SyntaxTree const> tree;
    document::Locations old_located;
    {
        std::lock_guard const lock(kept.mutex);
        if (!kept.tree) {
            auto parsed = TRY(parse_source(document.source()));
            kept.tree = std::make_shared<SyntaxTree const>(std::move(parsed));
        }
        if (!kept.locations.parents || !kept.locations.value.same_as(old_value))
            kept.locations = located(old_value);
        tree = kept.tree;
        old_located = kept.locations;
    }
    return write_back(document.source(), old_value, new_value, source_ids, std::move(node_templates),
        Known { tree.get(), old_located.parents.get(), document.sha256(), tree, document.shared_source() });
}

void keep_locations(Document const& document, WriteBack&& written)
{
    if (!written.locations.parents || !written.locations.value.same_as(document.value()))
        return;
#ifndef NDEBUG
    // The tree is that of the written text, which the document was read from.
    VERIFY(!written.tree || written.tree->print() == document.source());
#endif
    auto& kept = document.source_syntax();
    std::lock_guard const lock(kept.mutex);
    if (!kept.locations.parents)
        kept.locations = std::move(written.locations);
    if (!kept.tree && written.tree)
        kept.tree = std::move(written.tree);
}

Result<std::optional<std::string>> node_source(std::string_view source, std::string_view id)
{
    auto tree = TRY(parse_source(source));
    SyntaxNode const* root = tree.root();
    if (!root)
        return Error("Empty CST root");
    CarryList carry;
    carry[std::string(id)].emplace_back(id);
    NodeTemplates templates;
    collect(tree, root, carry, templates);
    auto const found = templates.find(id);
    if (found == templates.end())
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(found->second.template_text));
}

Result<Template> fragment(std::string_view node_text)
{
    if (node_text.size() > k_max_clipboard_source)
        return Error("Clipboard source exceeds 7 MiB");
    auto value = TRY(json::read_relaxed(node_text));
    if (!value.is_object())
        return Error("Clipboard source must be a node object");
    return Template { std::string(node_text), std::move(value) };
}

}
