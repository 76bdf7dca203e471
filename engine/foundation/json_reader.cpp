#include "foundation/json_reader.h"

#include "foundation/json_lexer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

namespace json {

namespace {

// The reader keeps its own stack instead of recursing, so nesting costs heap, never the call
// stack. Elements and members being read wait on shared stacks (a member as its key, a view of
// the text or of a decoded copy, and its value); when a container closes, its part of the stacks
// moves into a container of exactly the right size, an object built in place when its keys came
// in ascending order, as written texts have them.
class Reader {
public:
    Reader(std::string_view text, Syntax syntax, DuplicateKeys duplicates)
        : m_arena(text.size())
        , m_text(text)
        , m_lexer(text, syntax)
        , m_relaxed(syntax == Syntax::Relaxed)
        , m_refuse_duplicates(duplicates == DuplicateKeys::Refuse)
    {
        if (text.size() >= k_sharing_text_size)
            m_shared.resize(k_shared_slots);
    }

    Result<Value> read();

private:
    struct Frame {
        bool object;
        size_t start; // where the container's elements or members begin on their stack
    };

    Token next() { return m_lexer.next_significant(); }
    Token next_expecting(char likely, char other = '\0') { return m_lexer.next_significant_expecting(likely, other); }
    Value string_value(std::string_view text);
    Error unexpected(Token const& token, std::string_view expected) const;
    Result<Value> scalar(Token const& token);
    // Pushes a member named by the token, its value still to come; false with m_error set when
    // the token is no property name.
    bool property_name(Token const& token);
    Result<Value> close_object(size_t start);
    void push_key(std::string_view key)
    {
        m_keys.push_back(key);
        m_member_values.emplace_back();
    }

    // The read's containers and long strings; first, so that it ends after every stack below.
    detail::ArenaBuilder m_arena;
    std::string_view m_text;
    Lexer m_lexer;
    bool m_relaxed;
    bool m_refuse_duplicates;
    std::vector<Frame> m_frames;
    std::vector<Value> m_values;
    std::vector<std::string_view> m_keys;
    std::vector<Value> m_member_values;
    // Decoded keys (those written with escapes), kept in place while the keys view them.
    std::deque<std::string> m_decoded_keys;
    std::optional<Error> m_error;
    std::string m_decoded;
    // Strings a little too long to be held inline recur in large texts (font names, modes):
    // values are immutable, so one string can serve every occurrence, which spares an allocation
    // each time. A direct-mapped table by hash, only for texts large enough to gain from it.
    static constexpr size_t k_shared_slots = 512;
    static constexpr size_t k_shared_length = 16;
    static constexpr size_t k_sharing_text_size = 64 * 1024;
    std::vector<Value> m_shared;
};

Value Reader::string_value(std::string_view text)
{
    if (text.size() <= Value::k_inline_string || text.size() > k_shared_length || m_shared.empty())
        return m_arena.string(text);
    // The hash of up to 16 bytes from two overlapping loads of their first and last bytes.
    auto load = [&](size_t at, size_t n) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + at, n);
        return word;
    };
    size_t const size = text.size();
    size_t const half = size >= 8 ? 8 : size;
    uint64_t const head = load(0, half);
    uint64_t const tail = size > 8 ? load(size - 8, 8) : 0;
    uint64_t hash = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ size;
    hash *= 0x9E3779B97F4A7C15ull;
    Value& slot = m_shared[(hash >> 32) % k_shared_slots];
    if (!slot.is_string() || slot.as_string() != text)
        slot = m_arena.string(text);
    return slot;
}

Error Reader::unexpected(Token const& token, std::string_view expected) const
{
    if (token.kind == TokenKind::Error)
        return Error(describe_error(m_text, token));
    if (token.kind == TokenKind::End)
        return Error(message_at(m_text, token.begin, "unexpected end of JSON input"));
    return Error(message_at(m_text, token.begin, fmt::format("expected {}", expected)));
}

Result<Value> Reader::scalar(Token const& token)
{
    std::string_view const text = m_lexer.text_of(token);
    switch (token.kind) {
    case TokenKind::String:
        if (!token.has(k_string_has_escapes))
            return string_value(text.substr(1, text.size() - 2));
        m_decoded.clear();
        decode_string_token(m_text, token, m_lexer.syntax(), m_decoded);
        return string_value(m_decoded);
    case TokenKind::Number: {
        auto number = decode_number(text, m_lexer.syntax());
        if (number.is_error())
            return Error(message_at(m_text, token.begin, number.error().message()));
        return number.release_value();
    }
    case TokenKind::Word:
        if (auto keyword = keyword_value(text))
            return std::move(*keyword);
        return Error(message_at(m_text, token.begin, fmt::format("invalid value `{}`", quoted_excerpt(text))));
    default:
        return unexpected(token, "a value");
    }
}

bool Reader::property_name(Token const& token)
{
    std::string_view const text = m_lexer.text_of(token);
    if (token.kind == TokenKind::String) {
        if (!token.has(k_string_has_escapes)) {
            push_key(text.substr(1, text.size() - 2));
        } else {
            auto& name = m_decoded_keys.emplace_back();
            decode_string_token(m_text, token, m_lexer.syntax(), name);
            push_key(name);
        }
        return true;
    }
    if (token.kind == TokenKind::Word && m_relaxed) {
        push_key(text);
        return true;
    }
    m_error = unexpected(token, "a property name");
    return false;
}

// Whether `a` comes before `b` in byte order. Most names differ within their first eight bytes,
// which compare as one big-endian word each (shorter names padded with zero bytes); names whose
// first words agree are compared whole.
bool key_before(std::string_view a, std::string_view b)
{
    uint64_t const first = __builtin_bswap64(detail::load_short(a.data(), std::min<size_t>(a.size(), 8)));
    uint64_t const second = __builtin_bswap64(detail::load_short(b.data(), std::min<size_t>(b.size(), 8)));
    if (first != second)
        return first < second;
    return a < b;
}

bool strictly_ascending(std::span<std::string_view const> keys)
{
    for (size_t i = 1; i < keys.size(); ++i) {
        if (!key_before(keys[i - 1], keys[i]))
            return false;
    }
    return true;
}

// The key given twice whose second occurrence comes first, if any, in keys that are not
// strictly ascending.
std::optional<std::string_view> first_duplicate(std::span<std::string_view const> keys)
{
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::optional<size_t> repeat;
    for (size_t i = 1; i < order.size(); ++i) {
        if (keys[order[i - 1]] == keys[order[i]] && (!repeat || order[i] < *repeat))
            repeat = order[i];
    }
    if (!repeat)
        return {};
    return keys[*repeat];
}

Result<Value> Reader::close_object(size_t start)
{
    std::span<std::string_view const> const keys(m_keys.data() + start, m_keys.size() - start);
    std::span<Value> const values(m_member_values.data() + start, m_member_values.size() - start);
    Value object;
    if (strictly_ascending(keys)) {
        object = m_arena.object_ascending(keys, values);
    } else {
        if (m_refuse_duplicates) {
            if (auto const key = first_duplicate(keys))
                return Error(fmt::format("duplicate field `{}`", quoted_excerpt(*key)));
        }
        std::vector<Member> members;
        members.reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            members.push_back({ m_arena.key(keys[i]), std::move(values[i]) });
        object = m_arena.object(members);
    }
    m_keys.resize(start);
    m_member_values.resize(start);
    return object;
}

Result<Value> Reader::read()
{
    Token token = next();
    Value value;
    for (;;) {
        // `token` starts a value.
        switch (token.kind) {
        case TokenKind::BeginArray:
        case TokenKind::BeginObject: {
            if (m_frames.size() >= k_max_nesting)
                return Error(
                    message_at(m_text, token.begin, fmt::format("JSON nesting exceeds {} levels", k_max_nesting)));
            bool const object = token.kind == TokenKind::BeginObject;
            Token const first = object ? next_expecting('"', '}') : next();
            if (first.kind == (object ? TokenKind::EndObject : TokenKind::EndArray)) {
                value = object ? Value::empty_object() : Value::empty_array();
                break;
            }
            m_frames.push_back({ object, object ? m_keys.size() : m_values.size() });
            if (object) {
                if (!property_name(first))
                    return std::move(*m_error);
                Token const colon = next_expecting(':');
                if (colon.kind != TokenKind::Colon)
                    return unexpected(colon, "`:`");
                token = next();
            } else {
                token = first;
            }
            continue;
        }
        default:
            value = TRY(scalar(token));
            break;
        }

        // `value` is complete: hand it to its container, closing every container that ends here.
        for (;;) {
            if (m_frames.empty()) {
                Token const after = next();
                if (after.kind != TokenKind::End) {
                    if (after.kind == TokenKind::Error)
                        return Error(describe_error(m_text, after));
                    return Error(message_at(m_text, after.begin, "unexpected text after the JSON value"));
                }
                return value;
            }
            Frame const frame = m_frames.back();
            if (frame.object)
                m_member_values.back() = std::move(value);
            else
                m_values.push_back(std::move(value));
            Token const separator = next_expecting(',', frame.object ? '}' : ']');
            TokenKind const close = frame.object ? TokenKind::EndObject : TokenKind::EndArray;
            bool closed = separator.kind == close;
            if (!closed) {
                if (separator.kind != TokenKind::Comma)
                    return unexpected(separator, frame.object ? "`,` or `}`" : "`,` or `]`");
                token = frame.object ? next_expecting('"') : next();
                closed = m_relaxed && token.kind == close; // a trailing comma
            }
            if (!closed) {
                if (frame.object) {
                    if (!property_name(token))
                        return std::move(*m_error);
                    Token const colon = next_expecting(':');
                    if (colon.kind != TokenKind::Colon)
                        return unexpected(colon, "`:`");
                    token = next();
                }
                break;
            }
            m_frames.pop_back();
            if (frame.object) {
                value = TRY(close_object(frame.start));
            } else {
                auto const first = m_values.begin() + static_cast<ptrdiff_t>(frame.start);
                value = m_arena.array(std::span<Value>(&*first, m_values.end() - first));
                m_values.erase(first, m_values.end());
            }
        }
    }
}

}

Result<Value> read_strict(std::string_view text, DuplicateKeys duplicates)
{
    if (text.size() > k_max_text_size)
        return Error("JSON text exceeds 4 GiB");
    return Reader(text, Syntax::Strict, duplicates).read();
}

Result<Value> read_relaxed(std::string_view text)
{
    if (text.size() > k_max_text_size)
        return Error("JSON text exceeds 4 GiB");
    return Reader(text, Syntax::Relaxed, DuplicateKeys::KeepLast).read();
}

}
