#include "foundation/jsonc_tree.h"

#include "foundation/json_lexer.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <numeric>

// How the text is held. Every piece of text is a span in one address space: offsets below the
// source's size are in the source, the rest in `extra`, the text the tree wrote itself (which
// only grows). A node's text is a sequence of spans and child nodes:
//
//     scalar:     text
//     container:  bracket open_trail { lead key gap VALUE before_comma "," trail }* close_lead close
//
// where key and gap (the colon with the whitespace around it) are empty in arrays. The text
// around an entry is split so that it travels with the entry it belongs to: the lines before an
// entry (its comments included) are its lead; after its comma, the rest of the line (a trailing
// comment) is its trail, and the next line break starts the next entry's lead. The same goes for
// the rest of the line after an opening bracket (open_trail, which stays with the container) and
// before the closing one (close_lead). Hence a trail never holds a line break, and a lead or
// close_lead that holds one starts with it.
//
// A node not edited since it was parsed or written prints as the one span from its first token
// to its last, so printing costs one copy per untouched subtree.
//
// A fork reads as the tree it was made from (its base, never edited) and shares the base's nodes:
// its root is a copy of the base's, and the entries of a copied container are copied from the
// base (each entry alone, its own entries still shared) the first time the fork hands one out or
// edits the container. Every handle the fork gives out is therefore its own node, every node it
// changes is its own, and a shared node is only read: the base stays as parsed and any number of
// forks can read it at once.
//
// A carried tree is the tree of an edited fork's printed text, made without parsing that text
// whole: the printer notes where each untouched container lands, and the parser reads the text
// but takes each such container as it stands (the same bytes read as the same tokens, so a fresh
// parse would make the same nodes of them), reading only the text between them, which the
// carried tree copies into its own. Its spans are then in the source of the tree first parsed
// (region 0), in text it keeps itself (region 2) and, in a fork of it, in the carried tree's text
// (region 1). Each container notes its nesting height and the endings the style counts, so that
// a container taken whole adds what reading it would have added.

namespace json {

namespace {

struct Span {
    uint32_t begin { 0 };
    uint32_t end { 0 };

    uint32_t size() const { return end - begin; }
    bool empty() const { return begin == end; }
};

// Node flags.
constexpr uint8_t k_comma = 1 << 0; // a comma follows the value (entries only)
constexpr uint8_t k_key_escapes = 1 << 1; // the key literal holds a backslash
constexpr uint8_t k_detached = 1 << 2; // removed from its container
constexpr uint8_t k_text_escapes = 1 << 3; // the string literal holds a backslash
constexpr uint8_t k_line_break = 1 << 4; // the value's own text holds a line break
constexpr uint8_t k_edited = 1 << 5; // the value's text is no longer one contiguous span
constexpr uint8_t k_entry_flags = k_comma | k_key_escapes | k_detached;

// The largest text the tree's offsets can hold, with room for what edits write.
constexpr size_t k_max_text = size_t(1) << 31;

bool is_break(char c)
{
    return c == '\n' || c == '\r';
}
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}
bool is_space(char c)
{
    return is_blank(c) || is_break(c);
}

bool has_break(std::string_view text)
{
    return std::memchr(text.data(), '\n', text.size()) != nullptr
        || std::memchr(text.data(), '\r', text.size()) != nullptr;
}

bool starts_with_break(std::string_view text)
{
    return !text.empty() && is_break(text.front());
}

// The whitespace that starts `text` (a lead's part before its first comment).
size_t leading_space(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    return i;
}

std::string_view trim_trailing_space(std::string_view text)
{
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool only_space(std::string_view text)
{
    return leading_space(text) == text.size();
}

// The indentation of the line that starts after the last line break in `text`, if any.
std::optional<std::string_view> indent_after_last_break(std::string_view text)
{
    size_t i = text.size();
    while (i > 0 && !is_break(text[i - 1]))
        --i;
    if (i == 0)
        return {};
    size_t end = i;
    while (end < text.size() && is_blank(text[end]))
        ++end;
    return text.substr(i, end - i);
}

// True when the last token of trivia text is a line comment, which must be followed by a line
// break before anything else.
bool ends_with_line_comment(std::string_view trivia)
{
    if (trivia.empty())
        return false;
    Lexer lexer(trivia, Syntax::Relaxed);
    TokenKind last = TokenKind::End;
    for (;;) {
        Token const token = lexer.next();
        if (token.kind == TokenKind::End || token.kind == TokenKind::Error)
            break;
        last = token.kind;
    }
    return last == TokenKind::LineComment;
}

// A number literal the lexer accepted can still be out of range (1e400, a long hexadecimal
// literal); only one with an exponent, hexadecimal digits or hundreds of digits can be.
bool number_may_be_out_of_range(std::string_view literal, Token const& token)
{
    if (token.has(k_number_hex) || literal.size() > 300)
        return true;
    return token.has(k_number_float) && literal.find_first_of("eE") != std::string_view::npos;
}

// Chunks start small and double up to `Chunk`, so that a tree that makes few nodes (a fork, a
// carried tree) holds little memory.
template<typename T, size_t Chunk> class Arena {
public:
    T* make()
    {
        if (m_chunks.empty() || m_used == m_size) {
            m_size = m_chunks.empty() ? std::min<size_t>(64, Chunk) : std::min(m_size * 2, Chunk);
            m_chunks.push_back(std::make_unique<T[]>(m_size));
            m_bytes += m_size * sizeof(T);
            m_used = 0;
        }
        return &m_chunks.back()[m_used++];
    }
    size_t bytes() const { return m_bytes; }

private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    size_t m_used { 0 };
    size_t m_size { 0 };
    size_t m_bytes { 0 };
};

}

struct Container {
    SyntaxNode** items { nullptr };
    uint32_t count { 0 };
    uint32_t capacity { 0 };
    Span open_trail;
    Span close_lead;
    Span close;
    // The entries are the base's nodes (in a fork, until its first lookup or edit of them).
    bool shared_entries { false };
    // How deep containers nest here: 1 for one that holds no container.
    uint16_t height { 1 };
    // The endings of the containers here, this one included, as the document's style counts
    // them: with a trailing comma on one line and over lines, then without (see State).
    std::array<uint32_t, 4> endings {};

    std::span<SyntaxNode* const> entries() const { return { items, count }; }
};

class SyntaxNode {
public:
    SyntaxKind kind { SyntaxKind::Null };
    uint8_t flags { 0 };
    SyntaxNode* parent { nullptr }; // the container holding this node
    Span text; // a scalar's token; a container's opening bracket
    Span lead;
    Span key;
    Span gap;
    Span before_comma;
    Span trail;
    Container* container { nullptr };

    bool has(uint8_t flag) const { return (flags & flag) != 0; }
    bool is_container() const { return container != nullptr; }
};

struct SyntaxTree::State {
    std::string_view source;
    // In a fork of a carried tree, the text that tree keeps itself, which the fork's spans reach
    // between the source and the fork's own text.
    std::string_view inherited;
    std::string extra;
    // The tree a fork reads as; nullptr in a tree made by parsing or carried.
    State const* base { nullptr };
    // A carried tree reads as the text it was printed as, but its spans are in the source of the
    // tree first parsed and in its own text, and its untouched nodes in the trees before it:
    // `holds` keeps those alive, and `held_bytes` counts the memory they hold beyond the first
    // parsed tree, its own included.
    bool carried { false };
    std::vector<std::shared_ptr<void const>> holds;
    size_t held_bytes { 0 };
    SyntaxNode* root { nullptr };
    Span prefix;
    Span suffix;

    Arena<SyntaxNode, 4096> nodes;
    Arena<Container, 1024> containers;
    std::vector<std::unique_ptr<SyntaxNode*[]>> slot_blocks;
    SyntaxNode** free_slots { nullptr };
    size_t free_slot_count { 0 };
    size_t slot_block { 256 }; // the size of the next block, which doubles up to a bound
    size_t slot_bytes { 0 };

    // How the document ends its containers: with or without a comma after the last entry, on
    // containers closed on a line of their own and on containers closed on the entry's line.
    uint32_t trailing_commas[2] { 0, 0 };
    uint32_t plain_ends[2] { 0, 0 };

    struct Style {
        std::string newline;
        std::string unit;
        bool trailing_multiline { false };
        bool trailing_inline { false };
    };
    // Worked out on the first edit that writes text; a fork takes its base's, which reads the
    // same text and counted the same endings, so one base works it out once for all its forks.
    mutable std::once_flag style_taken;
    mutable std::optional<Style> style_cache;

    // Where the text the tree wrote itself begins.
    size_t own_begin() const { return source.size() + inherited.size(); }

    std::string_view text(Span span) const
    {
        if (span.begin < source.size())
            return source.substr(span.begin, span.size());
        if (span.begin < own_begin())
            return inherited.substr(span.begin - source.size(), span.size());
        return std::string_view(extra).substr(span.begin - own_begin(), span.size());
    }
    // Which of the three texts an offset is in; spans never cross from one to another.
    int region(uint32_t offset) const { return offset < source.size() ? 0 : offset < own_begin() ? 1 : 2; }

    // Keeps new text; `text` must not point into `extra`.
    Span own(std::string_view text)
    {
        auto const begin = own_begin() + extra.size();
        VERIFY(begin + text.size() < UINT32_MAX);
        extra.append(text);
        return { static_cast<uint32_t>(begin), static_cast<uint32_t>(begin + text.size()) };
    }

    // The memory the tree's own nodes and text take.
    size_t own_bytes() const { return nodes.bytes() + containers.bytes() + slot_bytes + extra.capacity(); }

    SyntaxNode** allocate_slots(size_t count)
    {
        constexpr size_t k_block = 16384;
        if (count == 0)
            return nullptr;
        if (count > k_block / 8) {
            slot_blocks.push_back(std::unique_ptr<SyntaxNode*[]>(new SyntaxNode*[count]));
            slot_bytes += count * sizeof(SyntaxNode*);
            return slot_blocks.back().get();
        }
        if (free_slot_count < count) {
            size_t const size = std::max(slot_block, count);
            slot_blocks.push_back(std::unique_ptr<SyntaxNode*[]>(new SyntaxNode*[size]));
            slot_bytes += size * sizeof(SyntaxNode*);
            free_slots = slot_blocks.back().get();
            free_slot_count = size;
            slot_block = std::min(slot_block * 2, k_block);
        }
        SyntaxNode** slots = free_slots;
        free_slots += count;
        free_slot_count -= count;
        return slots;
    }

    // In a fork, a copy of a node of the base under `parent`, its entries still shared.
    SyntaxNode* copy_shared(SyntaxNode const* node, SyntaxNode* parent);
    // Makes the entries of a container the fork's own, so that they can be handed out and edited.
    void own_entries(SyntaxNode const* node);
    // Makes one entry of a container the fork's own, the others left as they are; gives it.
    SyntaxNode* own_entry(SyntaxNode const* node, size_t index);

    void take_endings(std::array<uint32_t, 4> const& endings)
    {
        trailing_commas[0] = endings[0];
        trailing_commas[1] = endings[1];
        plain_ends[0] = endings[2];
        plain_ends[1] = endings[3];
    }

    Style const& style() const;
    // The style of `text`, the text this tree reads as.
    Style work_out_style(std::string_view text) const;
    std::string indent_of(SyntaxNode const* node) const;
    bool find_indent_in_value(SyntaxNode const* node, std::string& out) const;
    bool find_indent_in_entry(SyntaxNode const* entry, bool with_value, std::string& out) const;

    class Printer;
    void print_node(SyntaxNode const* node, std::string& out) const;
    Result<Value> value_of(SyntaxNode const* node) const;
    bool equals(SyntaxNode const* node, Value const& value) const;
    std::string key_of(SyntaxNode const* node) const;
    bool key_is(SyntaxNode const* node, std::string_view name) const;
    // The position among an object's entries of its member `name` (its last one).
    std::optional<size_t> member_index(SyntaxNode const* object, std::string_view name) const;

    SyntaxNode* build(TreeInput const& input, std::string const& indent);
    void render(TreeInput const& input, std::string const& indent, std::string& out);
    void insert_entry(SyntaxNode* container, SyntaxNode* entry);
    void remove_entry(SyntaxNode* container, size_t index);
    void append_entry(SyntaxNode* container, std::optional<std::string_view> name, TreeInput const& input);
    void spread(SyntaxNode* object, std::string const& indent);
    bool repair_junction(Span before, Span& after, std::string_view indent);
    static void touch(SyntaxNode* node, bool line_break);
};

namespace {

// Reads text into nodes with the relaxed reader's grammar: the same tokens, the same nesting
// limit, the same checks of numbers and words. It only reports whether the text was accepted;
// the caller asks the reader for the message.
// A container of another tree that is printed whole at `offset` of the text being read: the
// parser takes its node instead of reading its text again.
struct Graft {
    size_t offset;
    size_t size;
    SyntaxNode const* node;
};

class Parser {
public:
    // The spans of the text start at `base`; with grafts, the parts of the text between them
    // start there, one after the other, and the grafts' text is not in the tree's.
    Parser(SyntaxTree::State& state, std::string_view text, uint32_t base, std::span<Graft const> grafts = {})
        : m_state(state)
        , m_lexer(text, Syntax::Relaxed)
        , m_text(text)
        , m_base(base)
        , m_grafts(grafts)
    {
    }

    // The endings of every container read, as the document's style counts them.
    std::array<uint32_t, 4> const& endings() const { return m_endings; }
    // Whether every graft was taken where it was printed.
    bool took_every_graft() const { return m_graft == m_grafts.size(); }

    // The whole text: trivia, at most one value, trivia.
    bool parse(SyntaxNode*& root, Span& prefix, Span& suffix)
    {
        Trivia before;
        Token const first = next(before);
        if (first.kind == TokenKind::End) {
            root = nullptr;
            prefix = span(0, m_text.size());
            suffix = span(m_text.size(), m_text.size());
            return true;
        }
        prefix = span(before.begin, before.end);
        root = parse_value(first, 0);
        if (!root)
            return false;
        Trivia after;
        Token const end = next(after);
        if (end.kind != TokenKind::End)
            return false;
        suffix = span(after.begin, after.end);
        return true;
    }

private:
    // A run of whitespace and comments between two tokens.
    struct Trivia {
        size_t begin { 0 };
        size_t end { 0 };
        size_t first_break { std::string_view::npos }; // the first line break outside comments
        size_t after_comment { 0 }; // the end of the last comment, or begin

        bool has_break() const { return first_break != std::string_view::npos; }
    };

    Span span(size_t begin, size_t end) const
    {
        return { static_cast<uint32_t>(m_base + begin - m_skipped), static_cast<uint32_t>(m_base + end - m_skipped) };
    }
    Span span(Token const& token) const { return span(token.begin, token.end); }

    Token next(Trivia& trivia)
    {
        Token token = m_lexer.next();
        trivia.begin = trivia.end = trivia.after_comment = token.begin;
        while (token.is_trivia()) {
            if (token.kind == TokenKind::Whitespace) {
                if (!trivia.has_break()) {
                    for (size_t i = token.begin; i < token.end; ++i) {
                        if (is_break(m_text[i])) {
                            trivia.first_break = i;
                            break;
                        }
                    }
                }
            } else {
                trivia.after_comment = token.end;
            }
            token = m_lexer.next();
        }
        trivia.end = token.begin;
        return token;
    }

    SyntaxNode* make(SyntaxKind kind, Token const& token)
    {
        SyntaxNode* node = m_state.nodes.make();
        node->kind = kind;
        node->text = span(token);
        return node;
    }

    SyntaxNode* parse_value(Token const& token, size_t depth)
    {
        std::string_view const text = m_text.substr(token.begin, token.size());
        switch (token.kind) {
        case TokenKind::BeginObject:
        case TokenKind::BeginArray:
            if (m_graft < m_grafts.size() && m_grafts[m_graft].offset == token.begin)
                return graft(token, depth);
            if (depth >= k_max_nesting)
                return nullptr;
            return parse_container(token, depth);
        case TokenKind::String: {
            SyntaxNode* node = make(SyntaxKind::String, token);
            if (token.has(k_string_has_escapes)) {
                node->flags |= k_text_escapes;
                if (has_break(text)) // an escaped line break
                    node->flags |= k_line_break;
            }
            return node;
        }
        case TokenKind::Number:
            if (number_may_be_out_of_range(text, token) && decode_number(text, Syntax::Relaxed).is_error())
                return nullptr;
            return make(SyntaxKind::Number, token);
        case TokenKind::Word:
            if (text == "true" || text == "false")
                return make(SyntaxKind::Bool, token);
            if (text == "null")
                return make(SyntaxKind::Null, token);
            return nullptr;
        default:
            return nullptr;
        }
    }

    // Splits the trivia after a container's last entry between that entry (the rest of its line,
    // or its comments when the bracket follows on the same line) and the closing bracket.
    void split_last(SyntaxNode* entry, Container& container, Trivia const& trivia)
    {
        size_t const cut = trivia.has_break() ? trivia.first_break : trivia.after_comment;
        entry->trail = span(trivia.begin, cut);
        container.close_lead = span(cut, trivia.end);
        int const multiline = trivia.has_break() ? 1 : 0;
        ++m_endings[(entry->has(k_comma) ? 0 : 2) + multiline];
    }

    // The graft's node in place of the container `open` starts: its entries and text are the
    // graft's, read as the text there reads, and only its place among its parent's entries is
    // this tree's own.
    SyntaxNode* graft(Token const& open, size_t depth)
    {
        Graft const& graft = m_grafts[m_graft];
        SyntaxNode const* from = graft.node;
        bool const object = open.kind == TokenKind::BeginObject;
        if (from->kind != (object ? SyntaxKind::Object : SyntaxKind::Array) || !from->container)
            return nullptr;
        // The containers inside must stay within the nesting limit here too.
        if (depth + from->container->height > k_max_nesting)
            return nullptr;
        SyntaxNode* node = m_state.nodes.make();
        node->kind = from->kind;
        node->flags = static_cast<uint8_t>(from->flags & (k_line_break | k_text_escapes));
        node->text = from->text;
        node->container = from->container;
        for (size_t i = 0; i < m_endings.size(); ++i)
            m_endings[i] += from->container->endings[i];
        m_lexer.skip_to(graft.offset + graft.size);
        m_skipped += graft.size;
        ++m_graft;
        return node;
    }

    SyntaxNode* parse_container(Token const& open, size_t depth)
    {
        bool const object = open.kind == TokenKind::BeginObject;
        TokenKind const close = object ? TokenKind::EndObject : TokenKind::EndArray;
        SyntaxNode* node = make(object ? SyntaxKind::Object : SyntaxKind::Array, open);
        Container& container = *(node->container = m_state.containers.make());
        bool line_break = false;
        size_t const first_item = m_items.size();
        auto const endings_before = m_endings;
        size_t const skipped_before = m_skipped;
        uint16_t inner_height = 0;

        Trivia trivia;
        Token token = next(trivia);
        line_break |= trivia.has_break();
        Span lead;
        if (trivia.has_break()) {
            container.open_trail = span(trivia.begin, trivia.first_break);
            lead = span(trivia.first_break, trivia.end);
        } else {
            container.open_trail = span(trivia.begin, trivia.begin);
            lead = span(trivia.begin, trivia.end);
        }
        if (token.kind == close) {
            container.close_lead = lead;
        } else {
            for (;;) {
                Span key;
                Span gap;
                bool key_escapes = false;
                if (object) {
                    if (token.kind != TokenKind::String && token.kind != TokenKind::Word)
                        return nullptr;
                    key = span(token);
                    key_escapes = token.has(k_string_has_escapes);
                    if (key_escapes && has_break(m_text.substr(token.begin, token.size())))
                        line_break = true;
                    Trivia before_colon;
                    if (next(before_colon).kind != TokenKind::Colon)
                        return nullptr;
                    Trivia after_colon;
                    Token const value = next(after_colon);
                    line_break |= before_colon.has_break() || after_colon.has_break();
                    gap = span(token.end, value.begin);
                    token = value;
                }
                SyntaxNode* entry = parse_value(token, depth + 1);
                if (!entry)
                    return nullptr;
                if (entry->container)
                    inner_height = std::max(inner_height, entry->container->height);
                entry->parent = node;
                entry->lead = lead;
                entry->key = key;
                entry->gap = gap;
                if (key_escapes)
                    entry->flags |= k_key_escapes;
                line_break |= entry->has(k_line_break);
                m_items.push_back(entry);

                Trivia after_value;
                Token const separator = next(after_value);
                line_break |= after_value.has_break();
                if (separator.kind == close) {
                    entry->before_comma = span(after_value.begin, after_value.begin);
                    split_last(entry, container, after_value);
                    token = separator;
                    break;
                }
                if (separator.kind != TokenKind::Comma)
                    return nullptr;
                entry->before_comma = span(after_value.begin, after_value.end);
                entry->flags |= k_comma;
                Trivia after_comma;
                token = next(after_comma);
                line_break |= after_comma.has_break();
                if (token.kind == close) {
                    split_last(entry, container, after_comma);
                    break;
                }
                if (after_comma.has_break()) {
                    entry->trail = span(after_comma.begin, after_comma.first_break);
                    lead = span(after_comma.first_break, after_comma.end);
                } else {
                    entry->trail = span(after_comma.begin, after_comma.begin);
                    lead = span(after_comma.begin, after_comma.end);
                }
            }
        }
        container.close = span(token);
        size_t const count = m_items.size() - first_item;
        container.items = m_state.allocate_slots(count);
        container.count = container.capacity = static_cast<uint32_t>(count);
        std::copy(m_items.begin() + static_cast<ptrdiff_t>(first_item), m_items.end(), container.items);
        m_items.resize(first_item);
        if (line_break)
            node->flags |= k_line_break;
        container.height = static_cast<uint16_t>(inner_height + 1);
        for (size_t i = 0; i < m_endings.size(); ++i)
            container.endings[i] = m_endings[i] - endings_before[i];
        // A container holding a graft is not one span of this tree's text: it prints piece by
        // piece, as an edited one does.
        if (m_skipped != skipped_before)
            node->flags |= k_edited;
        return node;
    }

    SyntaxTree::State& m_state;
    Lexer m_lexer;
    std::string_view m_text;
    uint32_t m_base;
    std::span<Graft const> m_grafts;
    size_t m_graft { 0 }; // the next graft
    size_t m_skipped { 0 }; // the size of the grafts taken
    std::array<uint32_t, 4> m_endings {};
    std::vector<SyntaxNode*> m_items; // entries of the containers being read
};

// The reader's message for text the tree refused: both read the same grammar.
Error parse_error(std::string_view text)
{
    auto value = read_relaxed(text);
    VERIFY(value.is_error());
    return value.release_error();
}

bool is_non_empty_object(TreeInput const& input)
{
    return (input.kind == TreeInput::Kind::Object && !input.members.empty())
        || (input.kind == TreeInput::Kind::String && input.object_text);
}

// A non-empty object, or an array holding a non-empty object or array, goes on a line of its
// own in an array.
bool needs_own_line(TreeInput const& input)
{
    if (input.kind == TreeInput::Kind::Array) {
        return std::any_of(input.items.begin(), input.items.end(), [](TreeInput const& item) {
            return is_non_empty_object(item) || (item.kind == TreeInput::Kind::Array && !item.items.empty());
        });
    }
    return is_non_empty_object(input);
}

}

// --- Forks -----------------------------------------------------------------------------------

SyntaxNode* SyntaxTree::State::copy_shared(SyntaxNode const* node, SyntaxNode* parent)
{
    SyntaxNode* copy = nodes.make();
    *copy = *node;
    copy->parent = parent;
    if (node->container) {
        Container* container = containers.make();
        *container = *node->container;
        container->items = allocate_slots(container->count);
        std::copy(node->container->items, node->container->items + container->count, container->items);
        container->capacity = container->count;
        container->shared_entries = true;
        copy->container = container;
    }
    return copy;
}

void SyntaxTree::State::own_entries(SyntaxNode const* node)
{
    if (!node->container || !node->container->shared_entries)
        return;
    for (uint32_t i = 0; i < node->container->count; ++i)
        own_entry(node, i);
    node->container->shared_entries = false;
}

SyntaxNode* SyntaxTree::State::own_entry(SyntaxNode const* node, size_t index)
{
    Container& container = *node->container;
    SyntaxNode*& entry = container.items[index];
    // An entry of the fork's own names the fork's node as its parent; one of the base names the
    // base's.
    if (container.shared_entries && entry->parent != node)
        entry = copy_shared(entry, const_cast<SyntaxNode*>(node)); // the fork's own node
    return entry;
}

// --- Style of the document --------------------------------------------------------------------

SyntaxTree::State::Style const& SyntaxTree::State::style() const
{
    if (base)
        return base->style();
    std::call_once(style_taken, [this] { style_cache = work_out_style(source); });
    return *style_cache;
}

SyntaxTree::State::Style SyntaxTree::State::work_out_style(std::string_view text) const
{
    Style style;
    // The newline kind of the first line break.
    size_t const line_feed = text.find('\n');
    if (line_feed != std::string_view::npos && line_feed > 0 && text[line_feed - 1] == '\r')
        style.newline = "\r\n";
    else if (line_feed == std::string_view::npos && text.find('\r') != std::string_view::npos)
        style.newline = "\r";
    else
        style.newline = "\n";

    // The indentation unit: tabs when more lines start with a tab than with a space, else the
    // most common step by which one line is indented deeper than the line before it. The start
    // of the text is enough to tell.
    std::string_view const sample = text.substr(0, size_t(1) << 20);
    size_t tab_lines = 0;
    size_t space_lines = 0;
    std::array<size_t, 17> steps {};
    size_t previous = 0;
    size_t line = 0;
    // Without a carriage return in the sample, every line ends at the next line feed, which
    // memchr finds far faster than a loop over the bytes.
    bool const line_feeds_only = std::memchr(sample.data(), '\r', sample.size()) == nullptr;
    auto const end_of_line = [&](size_t from) {
        if (line_feeds_only) {
            void const* found = std::memchr(sample.data() + from, '\n', sample.size() - from);
            return found ? size_t(static_cast<char const*>(found) - sample.data()) : sample.size();
        }
        size_t end = from;
        while (end < sample.size() && !is_break(sample[end]))
            ++end;
        return end;
    };
    while (line < sample.size()) {
        size_t const end = end_of_line(line);
        size_t width = 0;
        while (line + width < end && is_blank(sample[line + width]))
            ++width;
        if (line + width < end) { // not a blank line
            if (width > 0 && sample[line] == '\t') {
                ++tab_lines;
            } else {
                if (width > 0)
                    ++space_lines;
                if (width > previous && width - previous < steps.size())
                    ++steps[width - previous];
                previous = width;
            }
        }
        line = end + 1;
    }
    if (tab_lines > space_lines) {
        style.unit = "\t";
    } else {
        size_t best = 2;
        for (size_t step = 1; step < steps.size(); ++step) {
            if (steps[step] > steps[best] || (steps[step] == steps[best] && step < best && steps[step] > 0))
                best = step;
        }
        style.unit.assign(best, ' ');
    }
    style.trailing_multiline = trailing_commas[1] > plain_ends[1];
    style.trailing_inline = trailing_commas[0] > plain_ends[0];
    return style;
}

// Whether the entry's text (and its value's, with `with_value`) holds a line break; if so, `out`
// is the indentation of the line after the last one.
bool SyntaxTree::State::find_indent_in_entry(SyntaxNode const* entry, bool with_value, std::string& out) const
{
    auto found = [&](Span span) {
        if (auto indent = indent_after_last_break(text(span))) {
            out = *indent;
            return true;
        }
        return false;
    };
    if (with_value) {
        if (found(entry->trail) || found(entry->before_comma) || find_indent_in_value(entry, out))
            return true;
    }
    return found(entry->gap) || found(entry->key) || found(entry->lead);
}

bool SyntaxTree::State::find_indent_in_value(SyntaxNode const* node, std::string& out) const
{
    if (!node->has(k_line_break))
        return false;
    if (!node->is_container()) {
        if (auto indent = indent_after_last_break(text(node->text))) {
            out = *indent;
            return true;
        }
        return false;
    }
    Container const& container = *node->container;
    if (auto indent = indent_after_last_break(text(container.close_lead))) {
        out = *indent;
        return true;
    }
    for (size_t i = container.count; i-- > 0;) {
        if (find_indent_in_entry(container.items[i], true, out))
            return true;
    }
    if (auto indent = indent_after_last_break(text(container.open_trail))) {
        out = *indent;
        return true;
    }
    return false;
}

// The indentation of the line on which the node's value starts, found by reading the text
// before it backwards up to the nearest line break.
std::string SyntaxTree::State::indent_of(SyntaxNode const* node) const
{
    std::string out;
    for (SyntaxNode const* current = node;;) {
        SyntaxNode const* parent = current->parent;
        if (!parent || current->has(k_detached)) {
            std::string_view const before = text(prefix);
            if (auto indent = indent_after_last_break(before))
                return std::string(*indent);
            size_t width = 0;
            while (width < before.size() && is_blank(before[width]))
                ++width;
            return std::string(before.substr(0, width));
        }
        if (find_indent_in_entry(current, false, out))
            return out;
        auto const entries = parent->container->entries();
        auto const position = std::find(entries.begin(), entries.end(), current);
        for (auto it = position; it != entries.begin();) {
            --it;
            if (find_indent_in_entry(*it, true, out))
                return out;
        }
        if (auto indent = indent_after_last_break(text(parent->container->open_trail)))
            return std::string(*indent);
        current = parent;
    }
}

// --- Reading the tree ---------------------------------------------------------------------------

// Appends spans of the tree's text, copying a run of spans that follow one another in the same
// text (an entry's lead, key, gap, value and trail as they were read) in one piece.
class SyntaxTree::State::Printer {
public:
    Printer(State const& state, std::string& out)
        : m_state(state)
        , m_out(out)
    {
    }
    ~Printer() { flush(); }

    // Records, for every container printed whole, where it starts in the output.
    void record(std::vector<Graft>& grafts) { m_grafts = &grafts; }

    void add(Span span)
    {
        if (span.empty())
            return;
        int const region = m_state.region(span.begin);
        if (m_pending && span.begin == m_run.end && region == m_region) {
            m_run.end = span.end;
            return;
        }
        flush();
        m_run = span;
        m_region = region;
        m_pending = true;
    }
    void add(char c)
    {
        flush();
        m_out += c;
    }
    void flush()
    {
        if (m_pending)
            m_out.append(m_state.text(m_run));
        m_pending = false;
    }

    void node(SyntaxNode const* node)
    {
        if (!node->has(k_edited)) {
            Span const whole { node->text.begin, node->is_container() ? node->container->close.end : node->text.end };
            if (m_grafts && node->is_container())
                m_grafts->push_back({ m_out.size() + (m_pending ? m_run.size() : 0), whole.size(), node });
            add(whole);
            return;
        }
        VERIFY(node->is_container()); // only containers are edited in place
        Container const& container = *node->container;
        add(node->text);
        add(container.open_trail);
        for (SyntaxNode const* entry : container.entries()) {
            add(entry->lead);
            add(entry->key);
            add(entry->gap);
            this->node(entry);
            add(entry->before_comma);
            if (entry->has(k_comma))
                add(',');
            add(entry->trail);
        }
        add(container.close_lead);
        add(container.close);
    }

private:
    State const& m_state;
    std::string& m_out;
    Span m_run;
    int m_region { 0 };
    bool m_pending { false };
    std::vector<Graft>* m_grafts { nullptr };
};

void SyntaxTree::State::print_node(SyntaxNode const* node, std::string& out) const
{
    Printer(*this, out).node(node);
}

std::string SyntaxTree::State::key_of(SyntaxNode const* node) const
{
    std::string_view const key = text(node->key);
    if (key.empty() || (key.front() != '"' && key.front() != '\''))
        return std::string(key); // an unquoted name
    if (!node->has(k_key_escapes))
        return std::string(key.substr(1, key.size() - 2));
    auto decoded = decode_string(key, Syntax::Relaxed);
    VERIFY(decoded.is_ok()); // the lexer checked the literal
    return decoded.release_value();
}

bool SyntaxTree::State::key_is(SyntaxNode const* node, std::string_view name) const
{
    if (!node->has(k_key_escapes)) {
        // A plain name of another length, quoted or not, is another name: its text is not read.
        size_t const size = node->key.size();
        if (size != name.size() && size != name.size() + 2)
            return false;
        std::string_view const key = text(node->key);
        if (!key.empty() && (key.front() == '"' || key.front() == '\''))
            return key.substr(1, key.size() - 2) == name;
        return key == name;
    }
    return key_of(node) == name;
}

Result<Value> SyntaxTree::State::value_of(SyntaxNode const* node) const
{
    std::string_view const literal = text(node->text);
    switch (node->kind) {
    case SyntaxKind::Null:
        return Value();
    case SyntaxKind::Bool:
        return Value(literal == "true");
    case SyntaxKind::Number:
        return decode_number(literal, Syntax::Relaxed);
    case SyntaxKind::String:
        if (!node->has(k_text_escapes))
            return Value(literal.substr(1, literal.size() - 2));
        return Value(TRY(decode_string(literal, Syntax::Relaxed)));
    case SyntaxKind::Array: {
        std::vector<Value> items;
        items.reserve(node->container->count);
        for (SyntaxNode const* entry : node->container->entries())
            items.push_back(TRY(value_of(entry)));
        return Value::array(std::move(items));
    }
    case SyntaxKind::Object: {
        std::vector<Member> members;
        members.reserve(node->container->count);
        for (SyntaxNode const* entry : node->container->entries())
            members.push_back({ key_of(entry), TRY(value_of(entry)) });
        return Value::object(std::move(members));
    }
    }
    VERIFY_NOT_REACHED();
}

bool SyntaxTree::State::equals(SyntaxNode const* node, Value const& value) const
{
    std::string_view const literal = text(node->text);
    switch (node->kind) {
    case SyntaxKind::Null:
        return value.is_null();
    case SyntaxKind::Bool:
        return value.is_bool() && value.as_bool() == (literal == "true");
    case SyntaxKind::Number: {
        if (!value.is_number())
            return false;
        auto number = decode_number(literal, Syntax::Relaxed);
        return number.is_ok() && *number == value;
    }
    case SyntaxKind::String:
        if (!value.is_string())
            return false;
        if (!node->has(k_text_escapes))
            return literal.substr(1, literal.size() - 2) == value.as_string();
        return value_of(node)->as_string() == value.as_string();
    case SyntaxKind::Array: {
        if (!value.is_array() || value.size() != node->container->count)
            return false;
        auto const items = value.as_array();
        auto const entries = node->container->entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!equals(entries[i], items[i]))
                return false;
        }
        return true;
    }
    case SyntaxKind::Object: {
        if (!value.is_object())
            return false;
        auto const entries = node->container->entries();
        if (entries.size() < value.size())
            return false;
        if (entries.size() > value.size()) { // a name given twice: the last one counts
            auto converted = value_of(node);
            return converted.is_ok() && *converted == value;
        }
        // As many names as the value has, each found there once: the same members. With a name
        // given twice the object has fewer members than the value.
        auto const members = value.as_object();
        uint64_t seen_few = 0;
        std::vector<bool> seen_many(members.size() > 64 ? members.size() : 0);
        for (SyntaxNode const* entry : entries) {
            std::string decoded;
            std::string_view key = text(entry->key);
            if (entry->has(k_key_escapes)) {
                decoded = key_of(entry);
                key = decoded;
            } else if (!key.empty() && (key.front() == '"' || key.front() == '\'')) {
                key = key.substr(1, key.size() - 2);
            }
            auto const found = std::lower_bound(members.begin(), members.end(), key,
                [](Member const& member, std::string_view k) { return member.key < k; });
            if (found == members.end() || found->key != key)
                return false;
            size_t const index = static_cast<size_t>(found - members.begin());
            if (members.size() > 64) {
                if (seen_many[index])
                    return false;
                seen_many[index] = true;
            } else {
                if (seen_few & (uint64_t(1) << index))
                    return false;
                seen_few |= uint64_t(1) << index;
            }
            if (!equals(entry, found->value))
                return false;
        }
        return true;
    }
    }
    VERIFY_NOT_REACHED();
}

// --- Writing new text -------------------------------------------------------------------------

void SyntaxTree::State::render(TreeInput const& input, std::string const& indent, std::string& out)
{
    Style const& style = this->style();
    switch (input.kind) {
    case TreeInput::Kind::Null:
        out += "null";
        return;
    case TreeInput::Kind::Bool:
        out += input.boolean ? "true" : "false";
        return;
    case TreeInput::Kind::Number:
        out += input.text;
        return;
    case TreeInput::Kind::String:
        append_quoted(input.text, out);
        return;
    case TreeInput::Kind::Array: {
        if (input.items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        if (!needs_own_line(input)) {
            for (size_t i = 0; i < input.items.size(); ++i) {
                if (i > 0)
                    out += ", ";
                render(input.items[i], indent, out);
            }
            if (style.trailing_inline)
                out += ',';
            out += ']';
            return;
        }
        std::string const inner = indent + style.unit;
        for (size_t i = 0; i < input.items.size(); ++i) {
            out += style.newline;
            out += inner;
            render(input.items[i], inner, out);
            if (i + 1 < input.items.size() || style.trailing_multiline)
                out += ',';
        }
        out += style.newline;
        out += indent;
        out += ']';
        return;
    }
    case TreeInput::Kind::Object: {
        if (input.members.empty()) {
            out += "{}";
            return;
        }
        std::string const inner = indent + style.unit;
        out += '{';
        for (size_t i = 0; i < input.members.size(); ++i) {
            out += style.newline;
            out += inner;
            append_quoted(input.members[i].name, out);
            out += ": ";
            render(input.members[i].value, inner, out);
            if (i + 1 < input.members.size() || style.trailing_multiline)
                out += ',';
        }
        out += style.newline;
        out += indent;
        out += '}';
        return;
    }
    }
}

// A detached node holding the input's text, written for a line indented by `indent`.
SyntaxNode* SyntaxTree::State::build(TreeInput const& input, std::string const& indent)
{
    std::string rendered;
    render(input, indent, rendered);
    Span const span = own(rendered);
    Parser parser(*this, text(span), span.begin);
    SyntaxNode* node = nullptr;
    Span prefix;
    Span suffix;
    bool const parsed = parser.parse(node, prefix, suffix);
    VERIFY(parsed && node && prefix.empty() && suffix.empty()); // tree input is written valid
    return node;
}

void SyntaxTree::State::touch(SyntaxNode* node, bool line_break)
{
    for (; node; node = node->parent) {
        node->flags |= k_edited;
        if (line_break)
            node->flags |= k_line_break;
    }
}

void SyntaxTree::State::insert_entry(SyntaxNode* node, SyntaxNode* entry)
{
    Container& container = *node->container;
    if (container.count == container.capacity) {
        size_t const capacity = std::max<size_t>(4, size_t(container.capacity) * 2);
        SyntaxNode** items = allocate_slots(capacity);
        std::copy(container.items, container.items + container.count, items);
        container.items = items;
        container.capacity = static_cast<uint32_t>(capacity);
    }
    container.items[container.count++] = entry;
    entry->parent = node;
}

// A line comment at the end of `before` would swallow what follows on its line: move the text
// after it to the next line.
bool SyntaxTree::State::repair_junction(Span before, Span& after, std::string_view indent)
{
    if (starts_with_break(text(after)) || !ends_with_line_comment(text(before)))
        return false;
    std::string repaired = style().newline;
    repaired += indent;
    repaired += text(after).substr(leading_space(text(after)));
    after = own(repaired);
    return true;
}

void SyntaxTree::State::remove_entry(SyntaxNode* node, size_t index)
{
    Container& container = *node->container;
    SyntaxNode* entry = container.items[index];
    bool const last = index + 1 == container.count;
    if (!last) {
        // The separator in front of the removed entry now leads the next one, unless both are
        // line breaks (which keeps the next entry's blank lines).
        SyntaxNode* next = container.items[index + 1];
        std::string_view const removed_lead = text(entry->lead);
        std::string_view const next_lead = text(next->lead);
        std::string_view const separator = removed_lead.substr(0, leading_space(removed_lead));
        std::string_view const next_separator = next_lead.substr(0, leading_space(next_lead));
        if (separator != next_separator && !(has_break(separator) && has_break(next_separator))) {
            std::string lead(separator);
            lead += next_lead.substr(next_separator.size());
            next->lead = own(lead);
        }
    } else if (index > 0) {
        // The new last entry ends the way the removed one did (with or without a trailing comma).
        SyntaxNode* previous = container.items[index - 1];
        previous->flags = static_cast<uint8_t>((previous->flags & ~k_comma) | (entry->flags & k_comma));
    }
    std::copy(container.items + index + 1, container.items + container.count, container.items + index);
    --container.count;
    entry->flags |= k_detached;

    if (container.count == 0 && only_space(text(container.open_trail)) && only_space(text(container.close_lead))) {
        container.open_trail = { container.open_trail.begin, container.open_trail.begin };
        container.close_lead = { container.close_lead.begin, container.close_lead.begin };
    }
    Span const before = index > 0 ? container.items[index - 1]->trail : container.open_trail;
    bool line_break = false;
    if (index < container.count) {
        line_break = repair_junction(before, container.items[index]->lead, indent_of(node) + style().unit);
    } else {
        line_break = repair_junction(before, container.close_lead, indent_of(node));
    }
    touch(node, line_break);
}

void SyntaxTree::State::spread(SyntaxNode* node, std::string const& indent)
{
    Style const& style = this->style();
    for (SyntaxNode* entry : node->container->entries()) {
        std::string_view const lead = text(entry->lead);
        std::string spread_lead = style.newline;
        spread_lead += indent;
        spread_lead += style.unit;
        spread_lead += lead.substr(leading_space(lead));
        entry->lead = own(spread_lead);
    }
}

void SyntaxTree::State::append_entry(SyntaxNode* node, std::optional<std::string_view> name, TreeInput const& input)
{
    Style const& style = this->style();
    Container& container = *node->container;
    std::string const container_indent = indent_of(node);
    bool own_line;
    if (name) {
        own_line = true;
        if (!node->has(k_line_break))
            spread(node, container_indent);
    } else {
        own_line = needs_own_line(input) || has_break(text(container.close_lead));
        for (SyntaxNode const* entry : container.entries()) {
            if (own_line)
                break;
            own_line = has_break(text(entry->lead)) || has_break(text(entry->before_comma));
        }
    }

    SyntaxNode* last = container.count > 0 ? container.items[container.count - 1] : nullptr;
    std::string indent = container_indent;
    std::string lead;
    if (own_line) {
        if (auto previous = last ? indent_after_last_break(text(last->lead)) : std::nullopt)
            indent = *previous;
        else
            indent += style.unit;
        lead = style.newline + indent;
    } else if (last) {
        lead = " ";
    }
    bool trailing_comma;
    if (last) {
        trailing_comma = last->has(k_comma);
        last->flags |= k_comma;
    } else {
        trailing_comma = own_line ? style.trailing_multiline : style.trailing_inline;
    }
    std::string gap = ": ";
    if (name && last) {
        std::string_view const previous_gap = text(last->gap);
        if (!has_break(previous_gap) && previous_gap.find('/') == std::string_view::npos)
            gap = previous_gap;
    }

    SyntaxNode* entry = build(input, indent);
    entry->lead = own(lead);
    if (name) {
        std::string const key = quote(*name);
        entry->key = own(key);
        entry->gap = own(gap);
        if (key.find('\\') != std::string::npos)
            entry->flags |= k_key_escapes;
    }
    entry->before_comma = entry->trail = { entry->lead.end, entry->lead.end };
    if (trailing_comma)
        entry->flags |= k_comma;
    Span const before = last ? last->trail : container.open_trail;
    insert_entry(node, entry);
    bool line_break = own_line || entry->has(k_line_break);
    line_break |= repair_junction(before, entry->lead, indent);

    if (own_line) {
        // The closing bracket goes on a line of its own.
        std::string_view const close_lead = text(container.close_lead);
        auto const after_break = indent_after_last_break(close_lead);
        bool const on_own_line
            = after_break && after_break->data() + after_break->size() == close_lead.data() + close_lead.size();
        if (!on_own_line) {
            std::string moved(trim_trailing_space(close_lead));
            moved += style.newline;
            moved += container_indent;
            container.close_lead = own(moved);
        }
    }
    touch(node, line_break);
}

// --- TreeInput --------------------------------------------------------------------------------

TreeInput TreeInput::null()
{
    return {};
}

TreeInput TreeInput::from_bool(bool value)
{
    TreeInput input;
    input.kind = Kind::Bool;
    input.boolean = value;
    return input;
}

TreeInput TreeInput::number(std::string literal)
{
    TreeInput input;
    input.kind = Kind::Number;
    input.text = std::move(literal);
    return input;
}

TreeInput TreeInput::string(std::string content)
{
    TreeInput input;
    input.kind = Kind::String;
    input.text = std::move(content);
    return input;
}

TreeInput TreeInput::array(std::vector<TreeInput> items)
{
    TreeInput input;
    input.kind = Kind::Array;
    input.items = std::move(items);
    return input;
}

TreeInput TreeInput::object(std::vector<TreeMember> members)
{
    TreeInput input;
    input.kind = Kind::Object;
    input.members = std::move(members);
    return input;
}

TreeInput TreeInput::from_value(Value const& value)
{
    switch (value.kind()) {
    case json::Kind::Null:
        return null();
    case json::Kind::Bool:
        return from_bool(value.as_bool());
    case json::Kind::Unsigned:
    case json::Kind::Signed:
    case json::Kind::Float:
        return number(write_compact(value));
    case json::Kind::String:
        return string(std::string(value.as_string()));
    case json::Kind::Array: {
        std::vector<TreeInput> items;
        items.reserve(value.size());
        for (Value const& item : value.as_array())
            items.push_back(from_value(item));
        return array(std::move(items));
    }
    case json::Kind::Object: {
        std::vector<TreeMember> members;
        members.reserve(value.size());
        for (Member const& member : value.as_object())
            members.push_back({ member.key.str(), from_value(member.value) });
        return object(std::move(members));
    }
    }
    VERIFY_NOT_REACHED();
}

// --- SyntaxTree ---------------------------------------------------------------------------------

SyntaxTree::SyntaxTree(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}
SyntaxTree::SyntaxTree(SyntaxTree&&) noexcept = default;
SyntaxTree& SyntaxTree::operator=(SyntaxTree&&) noexcept = default;
SyntaxTree::~SyntaxTree() = default;

Result<SyntaxTree> SyntaxTree::parse(std::string_view text)
{
    if (text.size() >= k_max_text)
        return Error("Text is too large for the syntax tree");
    auto state = std::make_unique<State>();
    state->source = text;
    Parser parser(*state, text, 0);
    if (!parser.parse(state->root, state->prefix, state->suffix))
        return parse_error(text);
    state->take_endings(parser.endings());
    return SyntaxTree(std::move(state));
}

SyntaxTree SyntaxTree::fork(SyntaxTree const& base)
{
    State const& from = *base.m_state;
    VERIFY(from.base == nullptr && (from.carried || from.extra.empty())); // a tree as parsed or carried
    auto state = std::make_unique<State>();
    state->source = from.source;
    state->inherited = from.extra;
    state->base = &from;
    state->prefix = from.prefix;
    state->suffix = from.suffix;
    state->trailing_commas[0] = from.trailing_commas[0];
    state->trailing_commas[1] = from.trailing_commas[1];
    state->plain_ends[0] = from.plain_ends[0];
    state->plain_ends[1] = from.plain_ends[1];
    if (from.root)
        state->root = state->copy_shared(from.root, nullptr);
    return SyntaxTree(std::move(state));
}

namespace {

// The memory trees carried one from another may hold, beyond the first parsed tree, before the
// text is parsed again: at least this much, and as much as the text takes.
constexpr size_t k_carried_bytes = size_t(4) << 20;

// Makes the entries of a fork's own untouched container, and of its own containers inside, read
// as the base's do: handed out as they are, never copied on a lookup, so that the container can
// be read on several threads at once. `node` is the fork's own node.
void settle(SyntaxNode const* node)
{
    Container* container = node->container;
    if (!container || !container->shared_entries)
        return;
    for (SyntaxNode const* entry : container->entries()) {
        if (entry->parent == node) // the fork's own
            settle(entry);
    }
    container->shared_entries = false;
}

#ifndef NDEBUG
// Whether two nodes read the same way, entry by entry: kinds, flags but the one that tells how
// they print, and the text of every span.
bool same_nodes(SyntaxTree::State const& a, SyntaxNode const* x, SyntaxTree::State const& b, SyntaxNode const* y)
{
    auto same = [&](Span p, Span q) { return a.text(p) == b.text(q); };
    if (x->kind != y->kind || (x->flags & ~k_edited) != (y->flags & ~k_edited) || !same(x->text, y->text)
        || !same(x->lead, y->lead) || !same(x->key, y->key) || !same(x->gap, y->gap)
        || !same(x->before_comma, y->before_comma) || !same(x->trail, y->trail))
        return false;
    if (!x->container || !y->container)
        return !x->container && !y->container;
    Container const& c = *x->container;
    Container const& d = *y->container;
    if (c.count != d.count || c.height != d.height || c.endings != d.endings || !same(c.open_trail, d.open_trail)
        || !same(c.close_lead, d.close_lead) || !same(c.close, d.close))
        return false;
    for (uint32_t i = 0; i < c.count; ++i) {
        if (!same_nodes(a, c.items[i], b, d.items[i]))
            return false;
    }
    return true;
}
#endif

}

CarriedTree SyntaxTree::carry(
    SyntaxTree&& edited, std::shared_ptr<SyntaxTree const> base, std::shared_ptr<void const> base_text)
{
    State& fork = *edited.m_state;
    VERIFY(base && fork.base == base->m_state.get());
    State const& from = *base->m_state;
    CarriedTree carried;
    std::vector<Graft> grafts;
    carried.text.reserve(fork.own_begin() + fork.extra.size());
    {
        State::Printer printer(fork, carried.text);
        printer.record(grafts);
        printer.add(fork.prefix);
        if (fork.root)
            printer.node(fork.root);
        printer.add(fork.suffix);
    }
    std::string_view const text = carried.text;
    size_t const limit = std::max(k_carried_bytes, text.size());
    size_t held = from.held_bytes + fork.own_bytes();
    size_t grafted = 0;
    for (Graft const& graft : grafts)
        grafted += graft.size;
    // The new tree's own text: what the base and the fork wrote, then the printed text between
    // the grafts.
    size_t const written = fork.inherited.size() + fork.extra.size();
    size_t const own_size = written + text.size() - grafted;
    if (held + own_size > limit || fork.source.size() + own_size >= k_max_text)
        return carried;

    // The containers of the base are settled already; the fork's own get settled here.
    for (Graft const& graft : grafts)
        settle(graft.node);

    auto state = std::make_unique<State>();
    state->carried = true;
    state->source = fork.source;
    state->extra.reserve(own_size);
    state->extra.append(fork.inherited);
    state->extra.append(fork.extra);
    size_t at = 0;
    for (Graft const& graft : grafts) {
        state->extra.append(text.substr(at, graft.offset - at));
        at = graft.offset + graft.size;
    }
    state->extra.append(text.substr(at));
    Parser parser(*state, text, static_cast<uint32_t>(state->source.size() + written), grafts);
    if (!parser.parse(state->root, state->prefix, state->suffix) || !parser.took_every_graft())
        return carried;
    state->take_endings(parser.endings());
    std::call_once(state->style_taken, [&] { state->style_cache = state->work_out_style(text); });

    state->held_bytes = held + state->own_bytes();
    if (state->held_bytes > limit)
        return carried;
#ifndef NDEBUG
    // A debug build parses the text again and stops when the carried tree reads otherwise.
    {
        auto parsed = parse(text);
        VERIFY(parsed.is_ok());
        State const& fresh = *parsed->m_state;
        VERIFY(state->text(state->prefix) == fresh.text(fresh.prefix));
        VERIFY(state->text(state->suffix) == fresh.text(fresh.suffix));
        VERIFY((state->root == nullptr) == (fresh.root == nullptr));
        VERIFY(!state->root || same_nodes(*state, state->root, fresh, fresh.root));
        VERIFY(std::equal(std::begin(state->trailing_commas), std::end(state->trailing_commas),
            std::begin(fresh.trailing_commas)));
        VERIFY(std::equal(std::begin(state->plain_ends), std::end(state->plain_ends), std::begin(fresh.plain_ends)));
        State::Style const& mine = state->style();
        State::Style const& theirs = fresh.style();
        VERIFY(mine.newline == theirs.newline && mine.unit == theirs.unit
            && mine.trailing_multiline == theirs.trailing_multiline && mine.trailing_inline == theirs.trailing_inline);
        std::string printed;
        {
            State::Printer printer(*state, printed);
            printer.add(state->prefix);
            if (state->root)
                printer.node(state->root);
            printer.add(state->suffix);
        }
        VERIFY(printed == text);
    }
#endif
    state->holds.push_back(std::move(base));
    if (!from.carried)
        state->holds.push_back(std::move(base_text));
    state->holds.push_back(std::shared_ptr<State const>(std::move(edited.m_state)));
    carried.tree.emplace(SyntaxTree(std::move(state)));
    return carried;
}

SyntaxNode* SyntaxTree::root() const
{
    return m_state->root;
}

void SyntaxTree::print(std::string& out) const
{
    State::Printer printer(*m_state, out);
    printer.add(m_state->prefix);
    if (m_state->root)
        printer.node(m_state->root);
    printer.add(m_state->suffix);
}

std::string SyntaxTree::print() const
{
    std::string out;
    out.reserve(m_state->source.size() + m_state->extra.size());
    print(out);
    return out;
}

std::string SyntaxTree::print(SyntaxNode const* node) const
{
    std::string out;
    m_state->print_node(node, out);
    return out;
}

SyntaxKind SyntaxTree::kind(SyntaxNode const* node) const
{
    return node->kind;
}

Result<Value> SyntaxTree::to_value(SyntaxNode const* node) const
{
    return m_state->value_of(node);
}

bool SyntaxTree::equals(SyntaxNode const* node, Value const& value) const
{
    return m_state->equals(node, value);
}

std::optional<std::string> SyntaxTree::string_value(SyntaxNode const* node) const
{
    if (node->kind != SyntaxKind::String)
        return {};
    if (!node->has(k_text_escapes)) {
        std::string_view const literal = m_state->text(node->text);
        return std::string(literal.substr(1, literal.size() - 2));
    }
    auto value = m_state->value_of(node);
    if (value.is_error())
        return {};
    return std::string(value->as_string());
}

bool SyntaxTree::is_attached(SyntaxNode const* node) const
{
    for (; node; node = node->parent) {
        if (node->has(k_detached))
            return false;
        if (!node->parent)
            return node == m_state->root;
    }
    return false;
}

size_t SyntaxTree::child_count(SyntaxNode const* node) const
{
    return node->is_container() ? node->container->count : 0;
}

SyntaxNode* SyntaxTree::child(SyntaxNode const* node, size_t index) const
{
    VERIFY(index < child_count(node));
    return m_state->own_entry(node, index);
}

std::span<SyntaxNode* const> SyntaxTree::children(SyntaxNode const* node) const
{
    if (!node->is_container())
        return {};
    m_state->own_entries(node);
    return node->container->entries();
}

std::optional<size_t> SyntaxTree::State::member_index(SyntaxNode const* object, std::string_view name) const
{
    auto const entries = object->container->entries();
    for (size_t i = entries.size(); i-- > 0;) {
        if (key_is(entries[i], name))
            return i;
    }
    return std::nullopt;
}

SyntaxNode* SyntaxTree::member(SyntaxNode const* object, std::string_view name) const
{
    if (object->kind != SyntaxKind::Object)
        return nullptr;
    auto const index = m_state->member_index(object, name);
    return index ? m_state->own_entry(object, *index) : nullptr;
}

std::optional<std::string> SyntaxTree::string_member(SyntaxNode const* object, std::string_view name) const
{
    if (object->kind != SyntaxKind::Object)
        return {};
    auto const index = m_state->member_index(object, name);
    return index ? string_value(object->container->items[*index]) : std::nullopt;
}

std::optional<std::string> SyntaxTree::member_name(SyntaxNode const* node) const
{
    if (!node->parent || node->parent->kind != SyntaxKind::Object)
        return {};
    return m_state->key_of(node);
}

size_t SyntaxTree::remove_member(SyntaxNode* object, std::string_view name)
{
    VERIFY(object->kind == SyntaxKind::Object);
    m_state->own_entries(object);
    size_t removed = 0;
    for (size_t i = 0; i < object->container->count;) {
        if (m_state->key_is(object->container->items[i], name)) {
            m_state->remove_entry(object, i);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

void SyntaxTree::append_member(SyntaxNode* object, std::string_view name, TreeInput const& input)
{
    VERIFY(object->kind == SyntaxKind::Object);
    m_state->own_entries(object);
    m_state->append_entry(object, name, input);
}

void SyntaxTree::append_element(SyntaxNode* array, TreeInput const& input)
{
    VERIFY(array->kind == SyntaxKind::Array);
    m_state->own_entries(array);
    m_state->append_entry(array, std::nullopt, input);
}

void SyntaxTree::remove_element(SyntaxNode* array, SyntaxNode* element)
{
    VERIFY(array->kind == SyntaxKind::Array);
    m_state->own_entries(array);
    auto const entries = array->container->entries();
    auto const position = std::find(entries.begin(), entries.end(), element);
    VERIFY(position != entries.end());
    m_state->remove_entry(array, static_cast<size_t>(position - entries.begin()));
}

void SyntaxTree::reorder_elements(SyntaxNode* array, std::span<uint64_t const> keys)
{
    VERIFY(array->kind == SyntaxKind::Array);
    m_state->own_entries(array);
    Container& container = *array->container;
    VERIFY(keys.size() == container.count);
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    bool moved = false;
    for (size_t i = 0; i < order.size() && !moved; ++i)
        moved = order[i] != i;
    if (!moved)
        return;

    State& state = *m_state;
    // The whitespace before each position's comments stays with the position, so that the
    // first element keeps following the bracket the way it did; comments move with their entry.
    std::vector<std::string> separators;
    separators.reserve(order.size());
    std::vector<SyntaxNode*> entries(container.items, container.items + container.count);
    for (SyntaxNode const* entry : entries) {
        std::string_view const lead = state.text(entry->lead);
        separators.emplace_back(lead.substr(0, leading_space(lead)));
    }
    bool const trailing_comma = entries.back()->has(k_comma);
    for (size_t position = 0; position < order.size(); ++position) {
        SyntaxNode* entry = entries[order[position]];
        container.items[position] = entry;
        std::string_view const lead = state.text(entry->lead);
        size_t const separator = leading_space(lead);
        if (lead.substr(0, separator) != separators[position]) {
            std::string new_lead = separators[position];
            new_lead += lead.substr(separator);
            entry->lead = state.own(new_lead);
        }
        bool const comma = position + 1 < order.size() || trailing_comma;
        entry->flags = static_cast<uint8_t>((entry->flags & ~k_comma) | (comma ? k_comma : 0));
    }
    bool line_break = false;
    std::string const indent = state.indent_of(array);
    for (size_t position = 0; position < container.count; ++position) {
        Span const before = position > 0 ? container.items[position - 1]->trail : container.open_trail;
        line_break |= state.repair_junction(before, container.items[position]->lead, indent + state.style().unit);
    }
    line_break |= state.repair_junction(container.items[container.count - 1]->trail, container.close_lead, indent);
    State::touch(array, line_break);
}

Result<void> SyntaxTree::replace(SyntaxNode* node, TreeInput const& input)
{
    if (!is_attached(node))
        return Error("The node is no longer in the tree");
    State& state = *m_state;
    SyntaxNode const* fresh = state.build(input, state.indent_of(node));
    // Entries still shared with the base were never handed out: no handle refers to them, and
    // the base's nodes stay as they are.
    if (node->is_container()) {
        for (SyntaxNode* entry : node->container->entries()) {
            if (entry->parent == node)
                entry->flags |= k_detached;
        }
    }
    node->kind = fresh->kind;
    node->text = fresh->text;
    node->container = fresh->container;
    node->flags = static_cast<uint8_t>((node->flags & k_entry_flags) | (fresh->flags & ~k_entry_flags));
    if (node->container) {
        for (SyntaxNode* entry : node->container->entries())
            entry->parent = node;
    }
    State::touch(node->parent, node->has(k_line_break));
    return {};
}

}
