#include "foundation/json_writer.h"

#include "foundation/error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

namespace {

// Eight bytes at a time: true when none needs an escape (a quote, a backslash or a control
// character).
bool plain_word(char const* p)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    auto has_zero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    // Bytes of 0x80 and above never need an escape, but they confuse the control-character test.
    uint64_t const ascii = ~word & highs;
    uint64_t const special
        = has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\')) | ((word - ones * 0x20) & ascii);
    return special == 0;
}

bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

#if defined(__SSE2__)
// Of sixteen bytes, those that are control characters.
__m128i control_bytes(__m128i bytes)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
}

// Of sixteen bytes, those that need an escape, given their control characters.
__m128i escape_bytes(__m128i bytes, __m128i control)
{
    return _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
}

// Sixteen bytes at a time: a mask of those that need an escape.
unsigned escape_mask(char const* p)
{
    __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(escape_bytes(bytes, control_bytes(bytes))));
}
#endif

// Writes straight into the string's buffer: the string grows in large steps and is cut to the
// written size at the end, so that no character pays for a capacity check of its own.
class Sink {
public:
    explicit Sink(std::string& out)
        : m_out(out)
        , m_used(out.size())
    {
        m_out.resize(std::max<size_t>(m_out.capacity(), m_used + 256));
    }
    Sink(Sink const&) = delete;
    Sink& operator=(Sink const&) = delete;
    ~Sink() { m_out.resize(m_used); }

    // Room for `n` more bytes; commit what was written with advance().
    char* room(size_t n)
    {
        if (m_out.size() - m_used < n)
            m_out.resize(std::max(m_out.size() * 2, m_used + n));
        return m_out.data() + m_used;
    }
    void advance(size_t n) { m_used += n; }
    void put(char c)
    {
        *room(1) = c;
        ++m_used;
    }
    void append(std::string_view text)
    {
        std::memcpy(room(text.size()), text.data(), text.size());
        m_used += text.size();
    }
    void spaces(size_t n)
    {
        std::memset(room(n), ' ', n);
        m_used += n;
    }

private:
    std::string& m_out;
    size_t m_used;
};

template<typename Integer> void write_integer(Integer number, Sink& sink)
{
    char* const at = sink.room(24);
    auto const result = std::to_chars(at, at + 24, number);
    sink.advance(result.ptr - at);
}

// The escape of a byte that needs one: a backslash and a letter where JSON has one, else \u00XX.
char* write_escape(unsigned char c, char* out)
{
    static constexpr char hex[] = "0123456789abcdef";
    static constexpr auto letters = [] {
        std::array<char, 256> table {};
        table['"'] = '"';
        table['\\'] = '\\';
        table['\b'] = 'b';
        table['\f'] = 'f';
        table['\n'] = 'n';
        table['\r'] = 'r';
        table['\t'] = 't';
        return table;
    }();
    out[0] = '\\';
    if (char const letter = letters[c]) {
        out[1] = letter;
        return out + 2;
    }
    std::memcpy(out + 1, "u00", 3);
    out[4] = hex[c >> 4];
    out[5] = hex[c & 0xF];
    return out + 6;
}

// Writes `text` escaped, without quotes. Long texts go in blocks so that the room asked of the
// sink (six bytes per byte at worst) stays small however long the text is.
void write_escaped(std::string_view text, Sink& sink)
{
    static constexpr size_t block = 16 * 1024;
    for (size_t offset = 0; offset < text.size(); offset += block) {
        auto const part = text.substr(offset, block);
        char* const start = sink.room(part.size() * 6);
        char* out = start;
        char const* p = part.data();
        char const* const end = p + part.size();
#if defined(__SSE2__)
        // Sixteen bytes at a time, each escape of the sixteen written in turn from the block's
        // mask. Every copy is sixteen bytes wide and the output then advanced past the plain ones
        // only: the room asked for above leaves space for it, and a copy reads at most 32 bytes
        // from where the block starts.
        while (end - p >= 32) {
            unsigned special = escape_mask(p);
            size_t done = 0;
            while (special != 0) {
                auto const at = static_cast<size_t>(__builtin_ctz(special));
                std::memcpy(out, p + done, 16);
                out = write_escape(static_cast<unsigned char>(p[at]), out + (at - done));
                done = at + 1;
                special &= special - 1;
            }
            std::memcpy(out, p + done, 16);
            out += 16 - done;
            p += 16;
        }
#endif
        for (;;) {
            char const* const run = p;
            while (end - p >= 8 && plain_word(p))
                p += 8;
            while (p < end && !needs_escape(static_cast<unsigned char>(*p)))
                ++p;
            std::memcpy(out, run, p - run);
            out += p - run;
            if (p == end)
                break;
            out = write_escape(static_cast<unsigned char>(*p++), out);
        }
        sink.advance(out - start);
    }
}

void write_quoted(std::string_view text, Sink& sink)
{
    sink.put('"');
    write_escaped(text, sink);
    sink.put('"');
}

// The shortest round-trip digits of a finite double, laid out so that the text always reads as a
// double and never changes (digests of compact text are stored):
//
// - std::to_chars gives the shortest digits d1 d2 … dn and the decimal exponent E such that the
//   value is d1.d2…dn × 10^E (zero has the digit 0 and E = 0);
// - when -5 <= E < 16 the number is written in decimal notation with at least one digit on each
//   side of the point: 1.0, 0.1, 123456.0, 0.00001, 1000000000000000.0;
// - otherwise in exponent notation: the digits with a point after the first when there are more
//   than one, then "e", a minus sign for a negative exponent and E without leading zeros:
//   1e16, 1e300, 1.5e-7, 5e-324, 1.7976931348623157e308;
// - a negative number, -0.0 included, starts with "-".
void write_double(double number, Sink& sink)
{
    VERIFY(std::isfinite(number));
    char buffer[32];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view text(buffer, result.ptr - buffer);
    // The longest result: "-" and 17 digits with a point, or up to 20 digits before ".0".
    char* const start = sink.room(32);
    char* out = start;
    if (text.front() == '-') {
        *out++ = '-';
        text.remove_prefix(1);
    }
    size_t const e = text.find('e');
    std::string_view const mantissa = text.substr(0, e);
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    if (exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    char digits[20];
    size_t count = 0;
    for (char c : mantissa) {
        if (c != '.')
            digits[count++] = c;
    }
    auto put = [&](char const* from, size_t n) {
        std::memcpy(out, from, n);
        out += n;
    };
    auto zeros = [&](size_t n) {
        std::memset(out, '0', n);
        out += n;
    };

    if (exponent >= -5 && exponent < 16) {
        if (exponent < 0) {
            put("0.", 2);
            zeros(static_cast<size_t>(-exponent - 1));
            put(digits, count);
        } else {
            size_t const integer_digits = static_cast<size_t>(exponent) + 1;
            if (count <= integer_digits) {
                put(digits, count);
                zeros(integer_digits - count);
                put(".0", 2);
            } else {
                put(digits, integer_digits);
                *out++ = '.';
                put(digits + integer_digits, count - integer_digits);
            }
        }
        sink.advance(out - start);
        return;
    }
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        put(digits + 1, count - 1);
    }
    *out++ = 'e';
    auto const written = std::to_chars(out, start + 32, exponent);
    sink.advance(written.ptr - start);
}

void write_scalar(Value const& value, Sink& sink)
{
    switch (value.kind()) {
    case Kind::Null:
        sink.append("null");
        return;
    case Kind::Bool:
        sink.append(value.as_bool() ? "true" : "false");
        return;
    case Kind::Unsigned:
        write_integer(value.as_unsigned(), sink);
        return;
    case Kind::Signed:
        write_integer(value.as_signed(), sink);
        return;
    case Kind::Float:
        write_double(value.as_float(), sink);
        return;
    case Kind::String:
        write_quoted(value.as_string(), sink);
        return;
    case Kind::Array:
    case Kind::Object:
        break;
    }
    VERIFY_NOT_REACHED();
}

void write_compact_to(Value const& value, Sink& sink)
{
    switch (value.kind()) {
    case Kind::Array: {
        sink.put('[');
        bool first = true;
        for (auto const& item : value.as_array()) {
            if (!first)
                sink.put(',');
            first = false;
            write_compact_to(item, sink);
        }
        sink.put(']');
        return;
    }
    case Kind::Object: {
        sink.put('{');
        bool first = true;
        for (auto const& member : value.as_object()) {
            if (!first)
                sink.put(',');
            first = false;
            write_quoted(member.key, sink);
            sink.put(':');
            write_compact_to(member.value, sink);
        }
        sink.put('}');
        return;
    }
    default:
        write_scalar(value, sink);
        return;
    }
}

// What escaping `c`, a byte that needs it, adds to the text's length.
size_t escape_extra(unsigned char c)
{
    bool const short_escape = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    return short_escape ? 1 : 5;
}

#if defined(__SSE2__)
// What escaping adds to sixteen-byte blocks: one per byte that needs an escape, counted in byte
// lanes that are summed before they can overflow, and four more per control character without a
// short escape (rare in a document).
class EscapeCount {
public:
    void add(char const* p)
    {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i const control = control_bytes(bytes);
        m_lanes = _mm_sub_epi8(m_lanes, escape_bytes(bytes, control));
        __m128i const common = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        for (unsigned rare = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(common, control))); rare != 0;
             rare &= rare - 1)
            m_extra += escape_extra(static_cast<unsigned char>(p[__builtin_ctz(rare)])) - 1;
        if (++m_blocks == 255)
            flush();
    }

    size_t total()
    {
        flush();
        return m_extra;
    }

private:
    void flush()
    {
        __m128i const sums = _mm_sad_epu8(m_lanes, _mm_setzero_si128());
        m_extra += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
        m_lanes = _mm_setzero_si128();
        m_blocks = 0;
    }

    __m128i m_lanes = _mm_setzero_si128();
    unsigned m_blocks = 0;
    size_t m_extra = 0;
};

bool same_block(char const* a, char const* b)
{
    __m128i const equal = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<__m128i const*>(a)), _mm_loadu_si128(reinterpret_cast<__m128i const*>(b)));
    return _mm_movemask_epi8(equal) == 0xFFFF;
}
#endif

// The length of `text` escaped as write_escaped writes it.
size_t escaped_size(std::string_view text)
{
    size_t size = text.size();
    char const* p = text.data();
    char const* const end = p + text.size();
#if defined(__SSE2__)
    EscapeCount count;
    for (; end - p >= 16; p += 16)
        count.add(p);
    size += count.total();
#endif
    while (p < end) {
        while (end - p >= 8 && plain_word(p))
            p += 8;
        if (p == end)
            break;
        auto const c = static_cast<unsigned char>(*p++);
        if (needs_escape(c))
            size += escape_extra(c);
    }
    return size;
}

template<typename Integer> size_t integer_size(Integer number)
{
    char buffer[24];
    return static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, number).ptr - buffer);
}

size_t compact_size_of(Value const& value, std::string& scratch)
{
    switch (value.kind()) {
    case Kind::Null:
        return 4;
    case Kind::Bool:
        return value.as_bool() ? 4 : 5;
    case Kind::Unsigned:
        return integer_size(value.as_unsigned());
    case Kind::Signed:
        return integer_size(value.as_signed());
    case Kind::Float: {
        scratch.clear();
        {
            Sink sink(scratch);
            write_double(value.as_float(), sink);
        }
        return scratch.size();
    }
    case Kind::String:
        return escaped_size(value.as_string()) + 2;
    case Kind::Array: {
        auto const items = value.as_array();
        size_t size = 2 + (items.empty() ? 0 : items.size() - 1);
        for (auto const& item : items)
            size += compact_size_of(item, scratch);
        return size;
    }
    case Kind::Object: {
        auto const members = value.as_object();
        // Braces, commas, and per member its quotes and colon.
        size_t size = 2 + (members.empty() ? 0 : members.size() - 1) + 3 * members.size();
        for (auto const& member : members)
            size += escaped_size(member.key) + compact_size_of(member.value, scratch);
        return size;
    }
    }
    VERIFY_NOT_REACHED();
}

void write_pretty_to(Value const& value, size_t depth, Sink& sink)
{
    auto line = [&](size_t level) {
        sink.put('\n');
        sink.spaces(level * 2);
    };
    switch (value.kind()) {
    case Kind::Array: {
        if (value.size() == 0) {
            sink.append("[]");
            return;
        }
        sink.put('[');
        bool first = true;
        for (auto const& item : value.as_array()) {
            if (!first)
                sink.put(',');
            first = false;
            line(depth + 1);
            write_pretty_to(item, depth + 1, sink);
        }
        line(depth);
        sink.put(']');
        return;
    }
    case Kind::Object: {
        if (value.size() == 0) {
            sink.append("{}");
            return;
        }
        sink.put('{');
        bool first = true;
        for (auto const& member : value.as_object()) {
            if (!first)
                sink.put(',');
            first = false;
            line(depth + 1);
            write_quoted(member.key, sink);
            sink.append(": ");
            write_pretty_to(member.value, depth + 1, sink);
        }
        line(depth);
        sink.put('}');
        return;
    }
    default:
        write_scalar(value, sink);
        return;
    }
}

}

void append_quoted(std::string_view text, std::string& out)
{
    // Most texts need no escapes: room for the text and its quotes saves the regrowing.
    out.reserve(out.size() + text.size() + 2);
    Sink sink(out);
    write_quoted(text, sink);
}

namespace {

// The bytes two texts share at their start and, in what that leaves, at their end, with the
// length of each escaped. Sixteen bytes are compared and measured at a time, in one pass.
struct SharedEnds {
    size_t prefix = 0;
    size_t suffix = 0;
    size_t escaped_prefix = 0;
    size_t escaped_suffix = 0;
};

SharedEnds shared_ends(std::string_view before, std::string_view after)
{
    size_t const size = std::min(before.size(), after.size());
    SharedEnds ends;
    size_t i = 0;
#if defined(__SSE2__)
    EscapeCount start;
    for (; size - i >= 16 && same_block(before.data() + i, after.data() + i); i += 16)
        start.add(before.data() + i);
    ends.escaped_prefix = i + start.total();
#endif
    size_t const measured = i;
    while (i < size && before[i] == after[i])
        ++i;
    ends.prefix = i;
    ends.escaped_prefix += escaped_size(before.substr(measured, i - measured));

    size_t const limit = size - ends.prefix;
    char const* const before_end = before.data() + before.size();
    char const* const after_end = after.data() + after.size();
    size_t j = 0;
#if defined(__SSE2__)
    EscapeCount end;
    for (; limit - j >= 16 && same_block(before_end - j - 16, after_end - j - 16); j += 16)
        end.add(before_end - j - 16);
    ends.escaped_suffix = j + end.total();
#endif
    size_t const measured_end = j;
    while (j < limit && before_end[-1 - ptrdiff_t(j)] == after_end[-1 - ptrdiff_t(j)])
        ++j;
    ends.suffix = j;
    ends.escaped_suffix += escaped_size(before.substr(before.size() - j, j - measured_end));
    return ends;
}

}

std::optional<EscapedAnew> replace_escaped(std::string_view before, std::string_view after, std::string& out, size_t at)
{
    VERIFY(at <= out.size());
    auto const ends = shared_ends(before, after);
    if ((ends.prefix + ends.suffix) * 2 < after.size())
        return std::nullopt;
    size_t const old_length = out.size() - at;
    size_t const kept_start = ends.escaped_prefix;
    size_t const kept_end = ends.escaped_suffix;
    VERIFY(kept_start + kept_end <= old_length);

    EscapedAnew const anew { ends.prefix, after.size() - ends.suffix };
    std::string middle;
    {
        Sink sink(middle);
        write_escaped(after.substr(anew.from, anew.to - anew.from), sink);
    }
    // The escapes of the shared end move to follow the new middle.
    size_t const new_length = kept_start + middle.size() + kept_end;
    if (new_length > old_length)
        out.resize(at + new_length);
    if (new_length != old_length)
        std::memmove(out.data() + at + kept_start + middle.size(), out.data() + at + old_length - kept_end, kept_end);
    if (new_length < old_length)
        out.resize(at + new_length);
    std::memcpy(out.data() + at + kept_start, middle.data(), middle.size());
    return anew;
}

std::string quote(std::string_view text)
{
    std::string out;
    append_quoted(text, out);
    return out;
}

std::string format_double(double number)
{
    std::string out;
    {
        Sink sink(out);
        write_double(number, sink);
    }
    return out;
}

void write_compact(Value const& value, std::string& out)
{
    Sink sink(out);
    write_compact_to(value, sink);
}

std::string write_compact(Value const& value)
{
    std::string out;
    write_compact(value, out);
    return out;
}

size_t compact_size(Value const& value)
{
    std::string scratch;
    return compact_size_of(value, scratch);
}

size_t compact_size(Member const& member)
{
    std::string scratch;
    return escaped_size(member.key) + 3 + compact_size_of(member.value, scratch);
}

std::string write_pretty(Value const& value)
{
    std::string out;
    {
        Sink sink(out);
        write_pretty_to(value, 0, sink);
    }
    return out;
}

RecordWriter::RecordWriter()
    : m_text("{")
{
}

void RecordWriter::begin_field(std::string_view name)
{
    if (!m_empty)
        m_text += ',';
    m_empty = false;
    Sink sink(m_text);
    write_quoted(name, sink);
    sink.put(':');
}

RecordWriter& RecordWriter::field(std::string_view name, Value const& value)
{
    begin_field(name);
    Sink sink(m_text);
    write_compact_to(value, sink);
    return *this;
}

RecordWriter& RecordWriter::field_json(std::string_view name, std::string_view json_text)
{
    begin_field(name);
    m_text += json_text;
    return *this;
}

std::string RecordWriter::finish() &&
{
    m_text += '}';
    return std::move(m_text);
}

}
