#include "document/variables.h"

#include "document/component_imports.h"
#include "document/rich_text.h"
#include "foundation/encoding.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace variables {

namespace {

using json::Value;

// The library loader marks every image object of a library's nodes with the library it came from.
constexpr std::string_view k_origin_key = "__tessaryLibraryOrigin";
constexpr std::string_view k_library_url_prefix = "__tessary_library_";

// The library-scoped form of an image URL of the library with this origin.
Value library_url(std::string_view origin, std::string_view url)
{
    return Value(std::string(k_library_url_prefix) + std::string(origin) + "_" + encoding::base64url(url));
}

// Node properties that are never resolved: identity, structure and annotations.
bool is_kept_as_written(std::string_view key)
{
    return key == "context" || key == "id" || key == "metadata" || key == "name" || key == "richText"
        || key == "semantic" || key == "table" || key == "type";
}

// Paint values may escape a reference as "\$name".
bool is_paint(std::string_view key)
{
    return key == "fill" || key == "stroke" || key == "effect";
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the text after a "$" is meant as a variable name, so that failing to find it is an
// error rather than plain text ("$5.00" and a lone "$" are text).
bool looks_like_name(std::string_view name)
{
    if (name.empty() || name == "_")
        return false;
    if (!is_ascii_letter(name.front()) && name.front() != '_')
        return false;
    return std::all_of(name.begin(), name.end(),
        [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == ':' || c == '-'; });
}

// What identifies a shared container while it lives; nothing for scalars and empty containers,
// which cost nothing to resolve again.
void const* identity(Value const& value)
{
    if (value.is_array() && value.size() > 0)
        return value.as_array().data();
    if (value.is_object() && value.size() > 0)
        return value.as_object().data();
    return nullptr;
}

// Whether a variant is meant for the selected theme: each of its theme entries is selected with
// an equal value. A variant without theme entries matches every theme.
bool matches(Value const& variant_theme, Theme const& selected)
{
    if (!variant_theme.is_object())
        return true;
    for (auto const& entry : variant_theme.as_object()) {
        auto const found = selected.find(entry.key);
        if (found == selected.end() || !(found->second == entry.value))
            return false;
    }
    return true;
}

// The value of the most specific variant that matches, the last of equally specific ones.
Result<Value const*> choose_variant(Value const& variants, Theme const& selected)
{
    Value const* choice = nullptr;
    size_t choice_weight = 0;
    for (auto const& variant : variants.as_array()) {
        auto const& variant_theme = variant["theme"];
        if (!matches(variant_theme, selected))
            continue;
        size_t const weight = variant_theme.size();
        if (choice == nullptr || weight >= choice_weight) {
            choice = &variant;
            choice_weight = weight;
        }
    }
    if (choice == nullptr)
        return Error("No variable value matches selected theme");
    auto const* value = choice->find("value");
    if (value == nullptr)
        return Error("Variable variant missing value");
    return value;
}

// A theme made known to one resolution under a small number, so that results can be remembered
// per theme.
struct SelectedTheme {
    Theme const* entries;
    uint32_t id;
};

// How far a resolved value reaches: the longest chain of names that resolving it went through
// and the depth of containers in the result. A remembered result may be reused only where both
// still fit under the limits.
struct Reach {
    size_t names { 0 };
    size_t height { 0 };

    void include(Reach const& other)
    {
        names = std::max(names, other.names);
        height = std::max(height, other.height);
    }
};

struct Resolved {
    Value value;
    uint64_t substitutions;
    Reach reach;
};

struct ContainerKey {
    void const* container;
    uint32_t theme;
    bool operator==(ContainerKey const&) const = default;
};

struct ContainerKeyHash {
    size_t operator()(ContainerKey const& key) const
    {
        return std::hash<void const*> {}(key.container) * 31 + key.theme;
    }
};

// One resolution: the reference chain, the substitution count and what has been resolved so far.
//
// Results are remembered by variable name and theme, and by shared container and theme. A
// remembered result is exactly what resolving afresh would give: a name whose resolution once
// succeeded reaches no cycle (the names it reaches form no loop), so under another chain it can
// fail only by growing the chain past its limit, which its reach tells; where it would not fit,
// the name is resolved afresh to fail exactly as it would have. A reused result counts all the
// substitutions it took, so the budget is the same as without remembering.
class Resolver {
public:
    explicit Resolver(Document const& document)
        : m_variables(document.value().find("variables"))
        , m_libraries(document.libraries())
    {
    }

    SelectedTheme select(Theme theme)
    {
        std::vector<json::Member> members;
        members.reserve(theme.size());
        for (auto const& [name, value] : theme)
            members.push_back({ name, value });
        auto key = json::write_compact(Value::object(std::move(members)));
        auto const [found, added] = m_theme_ids.try_emplace(std::move(key), uint32_t(m_themes.size()));
        if (added) {
            m_themes.push_back(std::make_unique<Theme const>(std::move(theme)));
            m_names.emplace_back();
        }
        return { m_themes[found->second].get(), found->second };
    }

    Result<Node> resolve_node(Node node, SelectedTheme inherited)
    {
        auto theme = inherited;
        if (auto const* own = node.data.find("theme"); own != nullptr && own->is_object() && own->size() > 0) {
            auto selected = *inherited.entries;
            for (auto const& entry : own->as_object())
                selected.insert_or_assign(entry.key.str(), entry.value);
            theme = select(std::move(selected));
        }

        if (node.data.is_object()) {
            auto const members = node.data.as_object();
            std::vector<json::Member> resolved;
            bool changed = false;
            for (size_t i = 0; i < members.size(); ++i) {
                auto const& member = members[i];
                auto value = member.value;
                if (!is_kept_as_written(member.key)) {
                    if (is_paint(member.key))
                        value = unescape(value);
                    value = TRY(resolve_property(value, theme));
                }
                if (!changed && !value.same_as(member.value)) {
                    changed = true;
                    resolved.reserve(members.size());
                    resolved.assign(members.begin(), members.begin() + i);
                }
                if (changed)
                    resolved.push_back({ member.key, std::move(value) });
            }
            if (changed)
                node.data = Value::object(std::move(resolved));
            // An image node of a library, like an image object inside one, reads its file from
            // the library's folder.
            if (auto const* origin = node.data.find(k_origin_key);
                origin != nullptr && origin->is_string() && node.data["type"].get_string() == "image") {
                auto data = node.data.without(k_origin_key);
                if (auto const url = data["url"].get_string())
                    data = data.with("url", library_url(origin->as_string(), *url));
                node.data = std::move(data);
            }
            if (auto const* rich_text = node.data.find("richText"))
                node.data = node.data.with("content", TRY(projected_content(*rich_text)));
        }

        for (auto& child : node.children)
            child = TRY(resolve_node(std::move(child), theme));
        return node;
    }

    // One value with a fresh reference chain.
    Result<Value> resolve_property(Value const& value, SelectedTheme theme)
    {
        auto const* container = identity(value);
        if (container == nullptr) {
            Reach reach;
            return resolve(value, theme, 0, reach);
        }
        ContainerKey const key { container, theme.id };
        if (auto found = m_containers.find(key); found != m_containers.end()) {
            TRY(charge(found->second.substitutions));
            return found->second.value;
        }
        auto const before = m_substitutions;
        Reach reach;
        auto resolved = TRY(resolve(value, theme, 0, reach));
        // Keeping the original alive keeps its address from naming another container.
        m_containers.emplace(key, Resolved { resolved, m_substitutions - before, reach });
        m_pinned.push_back(value);
        return resolved;
    }

private:
    // `nesting` counts the containers around the value's place in the result.
    Result<Value> resolve(Value const& value, SelectedTheme theme, size_t nesting, Reach& reach)
    {
        switch (value.kind()) {
        case json::Kind::String:
            return resolve_string(value, theme, nesting, reach);
        case json::Kind::Array:
            return resolve_array(value, theme, nesting, reach);
        case json::Kind::Object:
            return resolve_object(value, theme, nesting, reach);
        default:
            return value;
        }
    }

    Result<Value> resolve_string(Value const& value, SelectedTheme theme, size_t nesting, Reach& reach)
    {
        auto const text = value.as_string();
        if (text.empty() || text.front() != '$')
            return value;
        auto const name = text.substr(1);
        auto const* definition = find_definition(name);
        if (definition == nullptr) {
            if (looks_like_name(name))
                return Error("Undefined variable " + std::string(text));
            return value;
        }
        if (m_chain.size() >= MAX_REFERENCE_CHAIN || std::find(m_chain.begin(), m_chain.end(), name) != m_chain.end())
            return Error("Variable reference cycle at " + std::string(text));

        auto& remembered = m_names[theme.id];
        if (auto found = remembered.find(name); found != remembered.end()) {
            auto const& earlier = found->second;
            if (m_chain.size() + earlier.reach.names <= MAX_REFERENCE_CHAIN
                && nesting + earlier.reach.height <= json::k_max_nesting) {
                TRY(charge(earlier.substitutions));
                reach.include(earlier.reach);
                return earlier.value;
            }
        }

        auto const before = m_substitutions;
        TRY(charge(1));
        Value const* taken = definition->find("value");
        if (taken != nullptr && taken->is_array())
            taken = TRY(choose_variant(*taken, *theme.entries));
        m_chain.push_back(name);
        Reach inner;
        auto resolved = resolve(taken != nullptr ? *taken : Value(), theme, nesting, inner);
        m_chain.pop_back();
        if (resolved.is_error())
            return resolved.release_error();
        inner.names += 1;
        reach.include(inner);
        m_names[theme.id].insert_or_assign(
            std::string(name), Resolved { resolved.value(), m_substitutions - before, inner });
        return resolved.release_value();
    }

    Result<Value> resolve_array(Value const& value, SelectedTheme theme, size_t nesting, Reach& reach)
    {
        TRY(enter(nesting));
        auto const items = value.as_array();
        std::vector<Value> resolved;
        bool changed = false;
        Reach inner;
        for (size_t i = 0; i < items.size(); ++i) {
            auto item = TRY(resolve(items[i], theme, nesting + 1, inner));
            if (!changed && !item.same_as(items[i])) {
                changed = true;
                resolved.reserve(items.size());
                resolved.assign(items.begin(), items.begin() + i);
            }
            if (changed)
                resolved.push_back(std::move(item));
        }
        inner.height += 1;
        reach.include(inner);
        if (!changed)
            return value;
        return Value::array(std::move(resolved));
    }

    Result<Value> resolve_object(Value const& value, SelectedTheme theme, size_t nesting, Reach& reach)
    {
        TRY(enter(nesting));
        auto const members = value.as_object();
        auto const* origin = value.find(k_origin_key);
        std::vector<json::Member> resolved;
        bool changed = false;
        Reach inner;
        for (size_t i = 0; i < members.size(); ++i) {
            auto const& member = members[i];
            bool const dropped = member.key == k_origin_key;
            Value item;
            if (!dropped)
                item = TRY(resolve(member.value, theme, nesting + 1, inner));
            if (!changed && (dropped || !item.same_as(member.value))) {
                changed = true;
                resolved.reserve(members.size());
                resolved.assign(members.begin(), members.begin() + i);
            }
            if (changed && !dropped)
                resolved.push_back({ member.key, std::move(item) });
        }
        inner.height += 1;
        reach.include(inner);
        if (!changed)
            return value;
        auto result = Value::object(std::move(resolved));
        // An image of a library reads its file from the library's folder: the URL names the
        // library and carries the URL as the library writes it.
        if (origin != nullptr && origin->is_string() && result["type"].get_string() == "image") {
            if (auto const url = result["url"].get_string())
                result = result.with("url", library_url(origin->as_string(), *url));
        }
        return result;
    }

    Value const* find_definition(std::string_view name) const
    {
        if (m_variables != nullptr) {
            if (auto const* own = m_variables->find(name))
                return own;
        }
        auto const found = m_libraries.variables.find(name);
        if (found == m_libraries.variables.end())
            return nullptr;
        return &found->second;
    }

    // The plain text of a rich-text value, which "content" shows. The text is computed once per
    // shared rich-text value: copies of a component share one projected text.
    Result<Value> projected_content(Value const& rich_text)
    {
        auto const* container = identity(rich_text);
        if (container != nullptr) {
            if (auto found = m_projections.find(container); found != m_projections.end())
                return found->second;
        }
        // Only "richText" is passed, so a "content" that still shows an older text is replaced
        // rather than refused.
        auto projection = TRY(rich_text::project(Value::object({ { "richText", rich_text } })));
        Value content(projection.projected_content);
        if (container != nullptr) {
            m_projections.emplace(container, content);
            m_pinned.push_back(rich_text);
        }
        return content;
    }

    Result<void> enter(size_t nesting) const
    {
        if (nesting >= json::k_max_nesting)
            return Error("Variable resolution exceeds its depth limit");
        return {};
    }

    Result<void> charge(uint64_t substitutions)
    {
        m_substitutions += substitutions;
        if (m_substitutions > MAX_SUBSTITUTIONS)
            return Error("Variable resolution exceeds its work limit");
        return {};
    }

    Value const* m_variables;
    component_imports::Libraries const& m_libraries;
    std::vector<std::string_view> m_chain;
    uint64_t m_substitutions { 0 };

    std::vector<std::unique_ptr<Theme const>> m_themes;
    std::unordered_map<std::string, uint32_t> m_theme_ids;
    // Per theme id: variable name to its resolved value.
    std::vector<component_imports::TextMap<Resolved>> m_names;
    std::unordered_map<ContainerKey, Resolved, ContainerKeyHash> m_containers;
    std::unordered_map<void const*, Value> m_projections;
    // The containers whose addresses key the maps above.
    std::vector<Value> m_pinned;
};

}

Result<Node> resolve_node(Document const& document, Node node, Theme const& inherited)
{
    Resolver resolver(document);
    auto const theme = resolver.select(inherited);
    return resolver.resolve_node(std::move(node), theme);
}

Result<json::Value> resolve(Document const& document, json::Value const& value, Theme const& theme)
{
    Resolver resolver(document);
    return resolver.resolve_property(value, resolver.select(theme));
}

json::Value unescape(json::Value const& value)
{
    switch (value.kind()) {
    case json::Kind::String: {
        auto const text = value.as_string();
        if (text.size() >= 2 && text[0] == '\\' && text[1] == '$')
            return Value(text.substr(1));
        return value;
    }
    case json::Kind::Array: {
        auto const items = value.as_array();
        std::vector<Value> unescaped;
        bool changed = false;
        for (size_t i = 0; i < items.size(); ++i) {
            auto item = unescape(items[i]);
            if (!changed && !item.same_as(items[i])) {
                changed = true;
                unescaped.reserve(items.size());
                unescaped.assign(items.begin(), items.begin() + i);
            }
            if (changed)
                unescaped.push_back(std::move(item));
        }
        return changed ? Value::array(std::move(unescaped)) : value;
    }
    case json::Kind::Object: {
        auto const members = value.as_object();
        std::vector<json::Member> unescaped;
        bool changed = false;
        for (size_t i = 0; i < members.size(); ++i) {
            auto item = unescape(members[i].value);
            if (!changed && !item.same_as(members[i].value)) {
                changed = true;
                unescaped.reserve(members.size());
                unescaped.assign(members.begin(), members.begin() + i);
            }
            if (changed)
                unescaped.push_back({ members[i].key, std::move(item) });
        }
        return changed ? Value::object(std::move(unescaped)) : value;
    }
    default:
        return value;
    }
}

}
