// The one JSON lexer: it serves the strict reader, the relaxed reader and the syntax tree of
// JSON-with-comments text, so that all three see exactly the same tokens.
//
// The lexer hands out every token of the text in order, trivia included (whitespace, line and
// block comments), each with its exact byte span: concatenating the spans of all tokens up to
// End gives back the text. It never copies or decodes anything; decode_string and
// decode_number turn a token's text into its value.
//
// Strict syntax is RFC 8259. Relaxed syntax adds line and block comments, single-quoted
// strings, unquoted property names (ASCII letters, digits, `_`, `$` and any non-ASCII
// character, not starting with a digit), hexadecimal integers, a leading plus sign, bare
// leading or trailing decimal points and the escapes \' \v \0 \xHH and an escaped line break in
// strings. Trailing commas are the reader's business, not the lexer's.
//
// In both syntaxes the text must be UTF-8 (checked wherever non-ASCII bytes may appear: in
// strings, comments and names), and a byte-order mark at the very start is whitespace.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace json {

enum class Syntax : uint8_t { Strict, Relaxed };

enum class TokenKind : uint8_t {
    BeginObject, // {
    EndObject, // }
    BeginArray, // [
    EndArray, // ]
    Colon, // :
    Comma, // ,
    String, // "…" or, relaxed, '…'; the span includes the quotes
    Number, // the span is the literal as written, sign included
    Word, // true, false, null, or (relaxed) an unquoted property name
    Whitespace, // a run of space, tab, line feed, carriage return (and a leading byte-order mark)
    LineComment, // // up to, not including, the line break
    BlockComment, // /* … */ with its delimiters
    End, // the end of the text: an empty span at its size
    Error, // text the lexer cannot read; `error` says why and the span is the offending part
};

enum class LexError : uint8_t {
    None,
    UnexpectedCharacter,
    InvalidUtf8,
    UnterminatedString,
    ControlCharacterInString,
    InvalidEscape,
    LoneSurrogate,
    InvalidNumber,
    UnterminatedComment,
};

// Flags on String and Number tokens, so that readers can take the fast path.
inline constexpr uint8_t k_string_has_escapes = 1 << 0; // the string holds at least one backslash
inline constexpr uint8_t k_string_single_quoted = 1 << 1;
inline constexpr uint8_t k_number_float = 1 << 2; // has a decimal point or an exponent
inline constexpr uint8_t k_number_hex = 1 << 3;

// Offsets are 32-bit, so that a token fits in two registers; texts are limited to
// k_max_text_size bytes (the readers refuse longer ones).
inline constexpr size_t k_max_text_size = 0xFFFF'FFFEu;

struct Token {
    uint32_t begin { 0 };
    uint32_t end { 0 }; // one past the last byte
    TokenKind kind { TokenKind::End };
    LexError error { LexError::None };
    uint8_t flags { 0 };
    uint8_t reserved[5] {}; // makes 16 bytes: a token travels in two registers

    Token() = default;
    Token(TokenKind kind, LexError error, uint8_t flags, size_t begin, size_t end)
        : begin(static_cast<uint32_t>(begin))
        , end(static_cast<uint32_t>(end))
        , kind(kind)
        , error(error)
        , flags(flags)
    {
    }

    size_t size() const { return end - begin; }
    bool is_trivia() const
    {
        return kind == TokenKind::Whitespace || kind == TokenKind::LineComment || kind == TokenKind::BlockComment;
    }
    bool has(uint8_t flag) const { return (flags & flag) != 0; }
};

class Lexer {
public:
    // The text must not be longer than k_max_text_size.
    Lexer(std::string_view text, Syntax syntax)
        : m_text(text)
        , m_syntax(syntax)
    {
        VERIFY(text.size() <= k_max_text_size);
    }

    // The next token, trivia included. After End or Error it keeps returning that token.
    Token next();
    // The next token that is not trivia.
    Token next_significant();
    // The same token as next_significant, for a reader that expects the punctuation `likely` or
    // `other` (`{`, `}`, `[`, `]`, `:` or `,`), or a string for `"`: found without the general
    // dispatch on the first byte when it is one of those, which a reader knows for most tokens.
    Token next_significant_expecting(char likely, char other = '\0');

    std::string_view text() const { return m_text; }
    Syntax syntax() const { return m_syntax; }
    // Where the next token starts.
    size_t position() const { return m_position; }
    // Goes on from `position`, the end of a token further on: for a reader that knows what the
    // tokens up to there are without lexing them.
    void skip_to(size_t position)
    {
        VERIFY(!m_stopped && position >= m_position && position <= m_text.size());
        m_position = position;
    }
    std::string_view text_of(Token const& token) const { return m_text.substr(token.begin, token.size()); }

private:
    // Inside, a token is two words (the span, and the kind, error and flags packed together) and
    // becomes a Token only on the way out, in two registers: a word loaded from bytes stored one
    // by one would stall the processor on every token.
    struct Packed {
        uint64_t span; // begin | end << 32
        uint64_t meta; // kind | error << 8 | flags << 16
        uint32_t end() const { return static_cast<uint32_t>(span >> 32); }
        TokenKind kind() const { return static_cast<TokenKind>(meta & 0xFF); }
    };
    static Packed pack(TokenKind kind, LexError error, uint8_t flags, size_t begin, size_t end)
    {
        return { static_cast<uint64_t>(static_cast<uint32_t>(begin)) | static_cast<uint64_t>(end) << 32,
            static_cast<uint64_t>(kind) | static_cast<uint64_t>(error) << 8 | static_cast<uint64_t>(flags) << 16 };
    }
    static Token unpack(Packed packed)
    {
        static_assert(std::endian::native == std::endian::little && sizeof(Token) == sizeof(Packed));
        // One 128-bit integer kept in its register pair: the compiler neither splits the words
        // back into their parts nor passes them through memory, where two 8-byte stores read back
        // as one 16-byte load would stall.
        unsigned __int128 words = static_cast<unsigned __int128>(packed.meta) << 64 | packed.span;
        asm("" : "+r"(words));
        return std::bit_cast<Token>(words);
    }

    Packed next_packed();
    Packed lex_whitespace(size_t begin);
    Packed lex_comment(size_t begin);
    Packed lex_string(size_t begin);
    Packed lex_number(size_t begin);
    Packed lex_word(size_t begin);
    Packed lex_other(size_t begin);
    Packed finish(Packed token);

    std::string_view m_text;
    size_t m_position { 0 };
    Syntax m_syntax;
    bool m_stopped { false };
    Packed m_last {};
};

// Appends the decoded UTF-8 content of a string literal (quotes included, as in a String
// token) to `out`. Checks the literal completely: quotes, escapes (a surrogate escape must be
// half of a pair), control characters and UTF-8.
Result<void> decode_string_into(std::string_view literal, Syntax syntax, std::string& out);
Result<std::string> decode_string(std::string_view literal, Syntax syntax);

// Appends the decoded content of a String token that a Lexer over `text` produced, relying on
// the checks the lexer made: faster than decode_string_into, and for tokens only (on other input
// it stays within the text, but what it appends is unspecified).
void decode_string_token(std::string_view text, Token const& token, Syntax syntax, std::string& out);

// The value of a number literal. A non-negative integer becomes unsigned, a negative one
// signed; an integer outside both 64-bit ranges, and anything with a decimal point or an
// exponent, becomes the nearest double. Refused: a result beyond the double range (1e400) and
// hexadecimal integers beyond the 64-bit ranges. A result too small for a double reads as zero.
Result<Value> decode_number(std::string_view literal, Syntax syntax);

// true, false and null; nothing for any other word.
std::optional<Value> keyword_value(std::string_view word);

// A byte offset as a 1-based line and column. Lines end at a line feed, a carriage return or
// both together; columns count characters, not bytes.
struct TextLocation {
    size_t line { 1 };
    size_t column { 1 };
};
TextLocation locate(std::string_view text, size_t offset);

// The most bytes of the input that a message quotes back.
inline constexpr size_t MAX_QUOTED_BYTES = 64;
// A piece of the input as a message quotes it: whole when it has at most MAX_QUOTED_BYTES bytes,
// else its first characters up to that many bytes followed by "…", so that a huge bad token never
// comes back whole in a reply.
std::string quoted_excerpt(std::string_view text);

// "MESSAGE at line L column C".
std::string message_at(std::string_view text, size_t offset, std::string_view message);

// The message for an Error token, with its location: "unterminated string at line 2 column 9".
std::string describe_error(std::string_view text, Token const& token);

}
