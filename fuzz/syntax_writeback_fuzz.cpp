// Source-preserving writer: from any text the relaxed reader accepts, a new value is derived by a
// few edits chosen from the input (scalars changed, members added and removed, elements inserted,
// removed and reordered, nodes moved, copied and pasted with a text of their own). Writing it
// back must give text that reads to exactly the new value; only a document whose ids repeat
// (before or after the edits) may fail, and then only because the result does not read back. A text the write-back
// vouches for by its construction, which it does not read back itself, must read as the new value bit for bit; the
// plain reconcile, which reads every text back, must give the same text. So must a write-back that
// starts from a kept syntax tree of the text and the locations of the old value (as a document
// keeps them), twice from the same tree, which must print as the text afterwards. The locations
// of the new value worked out over what changed must be those of a whole walk. The same edit must
// write every node the same whatever else the document holds: with a member added to the top
// whose nodes repeat an id, which the write-back cannot follow node by node, each node of the new
// value reads as the same text, but for its layout.
#include "document/syntax.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/jsonc_tree.h"
#include "support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;

using fuzz_support::fail;

using fuzz_support::Choices;

using Path = std::vector<size_t>; // member or element positions from the root

Value const& at(Value const& root, Path const& path, size_t depth)
{
    Value const* node = &root;
    for (size_t i = 0; i < depth; ++i)
        node = node->is_array() ? &node->as_array()[path[i]] : &node->as_object()[path[i]].value;
    return *node;
}

Value edit_at(Value const& root, Path const& path, std::function<Value(Value const&)> const& edit, size_t step = 0)
{
    if (step == path.size())
        return edit(root);
    if (root.is_array())
        return root.with_item(path[step], edit_at(root.as_array()[path[step]], path, edit, step + 1));
    auto const& member = root.as_object()[path[step]];
    return root.with(member.key, edit_at(member.value, path, edit, step + 1));
}

void paths(Value const& value, Path& path, std::vector<Path>& out, size_t depth)
{
    out.push_back(path);
    if (depth > 200)
        return;
    size_t const size = value.is_array() || value.is_object() ? value.size() : 0;
    for (size_t i = 0; i < size; ++i) {
        path.push_back(i);
        paths(value.is_array() ? value.as_array()[i] : value.as_object()[i].value, path, out, depth + 1);
        path.pop_back();
    }
}

void ids(Value const& value, std::multiset<std::string>& out)
{
    if (value.is_object()) {
        if (auto id = value["id"].get_string())
            out.emplace(*id);
        for (auto const& member : value.as_object())
            ids(member.value, out);
    } else if (value.is_array()) {
        for (auto const& item : value.as_array())
            ids(item, out);
    }
}

class Editor {
public:
    Editor(Value value, std::string_view text)
        : m_value(std::move(value))
        , m_choices(text)
    {
        ids(m_value, m_ids);
    }

    Value const& value() const { return m_value; }
    syntax::SourceIds const& source_ids() const { return m_source_ids; }
    syntax::NodeTemplates const& templates() const { return m_templates; }

    void edit()
    {
        std::vector<Path> all;
        Path path;
        paths(m_value, path, all, 0);
        Path const target = all[m_choices.below(all.size())];
        Value const& node = at(m_value, target, target.size());
        if (node.is_object() && m_choices.below(2) == 0) {
            if (m_choices.below(2) == 0 && node.size() > 0) {
                std::string const key = node.as_object()[m_choices.below(node.size())].key.str();
                m_value = edit_at(m_value, target, [&](Value const& v) { return v.without(key); });
            } else {
                std::string const key = std::string(1, static_cast<char>('a' + m_choices.below(4)));
                m_value = edit_at(m_value, target, [&](Value const& v) { return v.with(key, scalar()); });
            }
            return;
        }
        if (node.is_array() && m_choices.below(4) != 0) {
            size_t const size = node.size();
            switch (m_choices.below(5)) {
            case 0:
                if (size > 0) {
                    size_t const index = m_choices.below(size);
                    m_value = edit_at(m_value, target, [&](Value const& v) { return v.erased(index); });
                    return;
                }
                break;
            case 1:
                if (size > 1) {
                    m_value = edit_at(m_value, target, [&](Value const& v) {
                        std::vector<Value> items(v.as_array().begin(), v.as_array().end());
                        for (size_t i = items.size(); i > 1; --i)
                            std::swap(items[i - 1], items[m_choices.below(i)]);
                        return Value::array(std::move(items));
                    });
                    return;
                }
                break;
            case 2:
                move_or_copy_into(target);
                return;
            case 3:
                paste_into(target);
                return;
            default:
                break;
            }
            size_t const index = m_choices.below(size + 1);
            Value const element = m_choices.below(2) ? scalar() : fresh_node();
            m_value = edit_at(m_value, target, [&](Value const& v) { return v.inserted(index, element); });
            return;
        }
        if (!target.empty())
            m_value = edit_at(m_value, target, [&](Value const&) { return scalar(); });
    }

private:
    std::string fresh_id()
    {
        for (;;) {
            std::string id = "fz" + std::to_string(m_next++);
            if (!m_ids.contains(id)) {
                m_ids.insert(id);
                return id;
            }
        }
    }

    Value scalar()
    {
        switch (m_choices.below(6)) {
        case 0:
            return Value();
        case 1:
            return Value(m_choices.below(2) == 0);
        case 2:
            return Value(static_cast<int64_t>(m_choices.below(2000)) - 1000);
        case 3:
            return Value(static_cast<double>(m_choices.below(1000)) / 16.0);
        case 4:
            return Value(std::string("s\n\"") + std::to_string(m_choices.below(10)));
        default:
            return Value::object({ { "k", Value(1) } });
        }
    }

    Value fresh_node() { return Value::object({ { "id", Value(fresh_id()) }, { "type", Value("rectangle") } }); }

    // A copy with a fresh id for every object that has one, each remembered as copied.
    Value copied(Value const& value)
    {
        if (value.is_array()) {
            std::vector<Value> items;
            for (Value const& item : value.as_array())
                items.push_back(copied(item));
            return Value::array(std::move(items));
        }
        if (!value.is_object())
            return value;
        std::vector<json::Member> members;
        for (auto const& member : value.as_object())
            members.push_back({ member.key, copied(member.value) });
        Value copy = Value::object(std::move(members));
        if (auto id = value["id"].get_string()) {
            std::string const copy_id = fresh_id();
            auto const source = m_source_ids.find(*id);
            m_source_ids[copy_id] = source != m_source_ids.end() ? source->second : std::string(*id);
            copy = copy.with("id", Value(copy_id));
        }
        return copy;
    }

    // Moves or copies an object that sits in an array into another array.
    void move_or_copy_into(Path const& array)
    {
        std::vector<Path> all;
        Path path;
        paths(m_value, path, all, 0);
        std::vector<Path> candidates;
        for (Path const& p : all) {
            if (!p.empty() && at(m_value, p, p.size() - 1).is_array() && at(m_value, p, p.size()).is_object())
                candidates.push_back(p);
        }
        if (candidates.empty())
            return;
        Path const source = candidates[m_choices.below(candidates.size())];
        Value const node = at(m_value, source, source.size());
        bool const copy = m_choices.below(2) == 0;
        if (!copy) {
            // A node never moves into itself.
            if (array.size() >= source.size() && std::equal(source.begin(), source.end(), array.begin()))
                return;
            Path parent(source.begin(), source.end() - 1);
            m_value = edit_at(m_value, parent, [&](Value const& v) { return v.erased(source.back()); });
            // Removing an earlier element shifts the target's path.
            Path shifted = array;
            if (shifted.size() > parent.size() && std::equal(parent.begin(), parent.end(), shifted.begin())
                && shifted[parent.size()] > source.back())
                --shifted[parent.size()];
            Value const& target = at(m_value, shifted, shifted.size());
            size_t const index = m_choices.below(target.size() + 1);
            m_value = edit_at(m_value, shifted, [&](Value const& v) { return v.inserted(index, node); });
            return;
        }
        Value const placed = copied(node);
        size_t const index = m_choices.below(at(m_value, array, array.size()).size() + 1);
        m_value = edit_at(m_value, array, [&](Value const& v) { return v.inserted(index, placed); });
    }

    void paste_into(Path const& array)
    {
        std::string const id = fresh_id();
        std::string const text
            = "{ // pasted\n  \"id\": " + json::quote(id) + ", \"type\": 'text', /* note */ x: 0x10,\n}";
        auto pasted = syntax::fragment(text);
        if (pasted.is_error())
            fail("a pasted text is refused", pasted.error().full_text());
        Value value = pasted->template_value;
        if (m_choices.below(2) == 0)
            value = value.with("x", Value(2.5));
        m_templates[id] = pasted.release_value();
        size_t const index = m_choices.below(at(m_value, array, array.size()).size() + 1);
        m_value = edit_at(m_value, array, [&](Value const& v) { return v.inserted(index, value); });
    }

    Value m_value;
    Choices m_choices;
    std::multiset<std::string> m_ids;
    syntax::SourceIds m_source_ids;
    syntax::NodeTemplates m_templates;
    size_t m_next { 0 };
};

// The text without the white space between its tokens and without trailing commas: the layout of
// new text follows the text around it, which a member added elsewhere may change.
std::string without_layout(std::string_view text)
{
    std::string kept;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (quote != 0) {
            kept.push_back(c);
            if (c == '\\' && i + 1 < text.size())
                kept.push_back(text[++i]);
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
            kept.push_back(c);
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            if ((c == ']' || c == '}') && !kept.empty() && kept.back() == ',')
                kept.pop_back();
            kept.push_back(c);
        }
    }
    return kept;
}

// The text of each node by id, the first in text order where ids repeat.
syntax::NodeTemplates node_texts(std::string_view text, std::multiset<std::string> const& node_ids)
{
    auto tree = json::SyntaxTree::parse(text);
    if (tree.is_error())
        fail("a written text does not parse into a tree", text);
    syntax::CarryList carry;
    for (auto const& id : node_ids)
        carry.try_emplace(id, std::vector<std::string> { id });
    syntax::NodeTemplates texts;
    syntax::collect(*tree, tree->root(), carry, texts);
    return texts;
}

// A name of letters that occurs nowhere in the text or in either value.
std::string unused_name(std::string name, std::string_view text, Value const& old_value, Value const& new_value)
{
    auto const used = [&](std::string const& candidate) {
        return text.find(candidate) != std::string_view::npos
            || json::write_compact(old_value).find(candidate) != std::string::npos
            || json::write_compact(new_value).find(candidate) != std::string::npos;
    };
    while (used(name))
        name += 'z';
    return name;
}

// Writes the same edit once more with a member added to the top of the document that holds two
// nodes of one id, and checks that every other node of the new value is written as before.
void check_same_text_beside_a_repeated_id(std::string_view text, Value const& old_value, Value const& new_value,
    syntax::SourceIds const& source_ids, syntax::NodeTemplates const& templates, std::string const& written)
{
    if (!old_value.is_object() || !new_value.is_object())
        return;
    auto tree = json::SyntaxTree::parse(text);
    if (tree.is_error() || tree->kind(tree->root()) != json::SyntaxKind::Object)
        return;
    std::string const key = unused_name("fzbeside", text, old_value, new_value);
    std::string const repeated = unused_name("fztwice", text, old_value, new_value);
    Value const node = Value::object({ { "id", Value(repeated) }, { "type", Value("group") } });
    Value const beside = Value::array({ node, node });
    auto forked = json::SyntaxTree::fork(*tree);
    forked.append_member(forked.root(), key, json::TreeInput::from_value(beside));
    std::string const text_beside = forked.print();
    auto const old_beside = json::read_relaxed(text_beside);
    if (old_beside.is_error() || !(*old_beside == old_value.with(key, beside)))
        fail("a member added to the text reads otherwise", text_beside);
    auto const back = syntax::write_back(text_beside, *old_beside, new_value.with(key, beside), source_ids, templates);
    if (back.is_error())
        return; // ids that repeat may keep a text from reading back
    std::multiset<std::string> node_ids;
    ids(new_value, node_ids);
    if (auto const top = new_value["id"].get_string())
        node_ids.erase(std::string(*top));
    auto const before = node_texts(written, node_ids);
    auto const after = node_texts(back->text, node_ids);
    for (auto const& [id, held] : before) {
        auto const found = after.find(id);
        if (found == after.end() || without_layout(found->second.template_text) != without_layout(held.template_text))
            fail("a node is written otherwise beside a repeated id",
                held.template_text + "\n" + (found == after.end() ? std::string() : found->second.template_text));
    }
}

size_t depth_of(Value const& value)
{
    size_t deepest = 0;
    if (value.is_array()) {
        for (auto const& item : value.as_array())
            deepest = std::max(deepest, depth_of(item));
        return deepest + 1;
    }
    if (value.is_object()) {
        for (auto const& member : value.as_object())
            deepest = std::max(deepest, depth_of(member.value));
        return deepest + 1;
    }
    return 0;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto old_value = json::read_relaxed(text);
    if (old_value.is_error() || depth_of(*old_value) > 900)
        return 0;
    auto const ids_unique = [](Value const& value) {
        std::multiset<std::string> found;
        ids(value, found);
        return std::adjacent_find(found.begin(), found.end()) == found.end();
    };
    bool unique_ids = ids_unique(*old_value);

    Editor editor(*old_value, text);
    Choices count(text.substr(size / 2));
    size_t const edits = 1 + count.below(4);
    for (size_t i = 0; i < edits; ++i)
        editor.edit();

    if (depth_of(editor.value()) > 1000)
        return 0; // deeper than the reader reads
    // An edit of an "id" can give two nodes one id.
    unique_ids = unique_ids && ids_unique(editor.value());
    auto back = syntax::write_back(text, *old_value, editor.value(), editor.source_ids(), editor.templates());
    auto const reconciled
        = syntax::reconcile_with_fragments(text, *old_value, editor.value(), editor.source_ids(), editor.templates());
    auto const kept_tree = json::SyntaxTree::parse(text);
    if (kept_tree.is_error())
        fail("a text the reader accepts does not parse into a tree", kept_tree.error().full_text());
    syntax::ParentMap parents;
    syntax::locations(*old_value, "document", parents);
    // The locations a write-back works out over what changed are those of a whole walk.
    std::vector<document::ParentEntry> touched;
    syntax::ParentMap whole;
    syntax::locations(editor.value(), "document", whole);
    if (auto const moved_on = syntax::relocated(*old_value, editor.value(), parents, touched)) {
        if (parents.repeats || whole.repeats || moved_on->size() != whole.size())
            fail("the relocated map holds other nodes", json::write_compact(editor.value()));
        for (auto const& entry : whole) {
            auto const* found = moved_on->find(entry.id);
            if (found == nullptr || found->parent != entry.parent)
                fail("the relocated map places a node elsewhere", std::string(entry.id));
        }
    } else if (!parents.repeats && !whole.repeats) {
        fail("ids given once were not relocated", json::write_compact(editor.value()));
    }
    for (int round = 0; round < 2; ++round) {
        auto const kept = syntax::write_back(text, *old_value, editor.value(), editor.source_ids(), editor.templates(),
            { &kept_tree.value(), &parents });
        if (kept.is_ok() != back.is_ok())
            fail("the write-back from a kept tree disagrees", kept.is_ok() ? kept->text : kept.error().full_text());
        if (kept.is_ok() && (kept->text != back->text || kept->proof != back->proof))
            fail("the write-back from a kept tree wrote another text", kept->text);
        if (kept.is_error() && kept.error().full_text() != back.error().full_text())
            fail("the write-back from a kept tree failed otherwise", kept.error().full_text());
    }
    if (kept_tree->print() != text)
        fail("a write-back changed the kept tree", kept_tree->print());
    if (back.is_error()) {
        if (unique_ids || back.error().full_text() != "Source-preserving edit did not round-trip")
            fail("the write-back failed", back.error().full_text() + "\n" + json::write_compact(editor.value()));
        if (reconciled.is_ok() || reconciled.error().full_text() != back.error().full_text())
            fail("the plain reconcile disagrees with the write-back", back.error().full_text());
        return 0;
    }
    if (reconciled.is_error() || *reconciled != back->text)
        fail("the plain reconcile wrote another text", back->text);
    std::string const* written = &back->text;
    auto reread = json::read_relaxed(*written);
    if (reread.is_error() || !(*reread == editor.value()))
        fail("the written text reads to another value", *written);
    if (back->proof == syntax::Proof::Construction
        && json::write_compact(*reread) != json::write_compact(editor.value()))
        fail("a text vouched for by its construction reads to other bits", *written);
    if (*old_value == editor.value() && *written != text)
        fail("an unchanged value changed the text", *written);
    check_same_text_beside_a_repeated_id(
        text, *old_value, editor.value(), editor.source_ids(), editor.templates(), *written);
    auto tree = json::SyntaxTree::parse(*written);
    if (tree.is_error() || tree->print() != *written)
        fail("the written text does not print back", *written);
    return 0;
}
