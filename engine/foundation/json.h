// The JSON value: immutable once built, with subtrees shared by reference count.
//
// Number kinds stay apart: an unsigned integer, a (negative) signed integer and a double are
// different values, so 1 and 1.0 differ in equality and in digests. A non-negative signed
// integer is stored as unsigned, so each integer has exactly one representation. Objects keep
// their keys in ascending byte order. A value is sixteen bytes: strings of up to 14 bytes and
// member names as short are held inside it; everything larger is counted and shared, so copying a
// value copies at most a pointer. An edit (with, without, appended…) builds a new container and
// shares every member it does not change, so editing a path rebuilds only the containers along
// that path.
#pragma once

#include <atomic>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;
class Key;

namespace detail {
// The blocks that hold the counted values of one read (json.cpp). The values in them are freed
// together, once no value outside the blocks holds any of them: `refs` counts those holders.
struct Arena {
    std::atomic<uint64_t> refs;
};
struct Rep {
    mutable std::atomic<uint32_t> refs { 1 };
    Kind kind;
    // The blocks this value lies in, which count its holders in place of `refs`; null for a
    // value allocated on its own.
    Arena* arena { nullptr };
    explicit Rep(Kind k)
        : kind(k)
    {
    }
};
class ArenaBuilder;
struct StringRep : Rep {
    size_t size;
    char data[1];
};
// Up to 8 bytes of text as the low bytes of a word, the rest zero, read without passing its end.
inline uint64_t load_short(char const* text, size_t size)
{
    auto load = [&](size_t at, size_t n) {
        uint64_t word = 0;
        std::memcpy(&word, text + at, n);
        return word;
    };
    if (size >= 8)
        return load(0, 8);
    if (size >= 4) // two overlapping reads of four
        return load(0, 4) | (load(size - 4, 4) << (8 * (size - 4)));
    if (size == 0)
        return 0;
    // One, two or three bytes: the first, the middle and the last.
    auto byte = [&](size_t at) { return static_cast<uint64_t>(static_cast<unsigned char>(text[at])) << (8 * at); };
    return byte(0) | byte(size / 2) | byte(size - 1);
}
}

class Value {
public:
    // Strings up to this many bytes are held inside the value itself, without an allocation.
    static constexpr size_t k_inline_string = 14;

    Value() noexcept
        : m_s { Tag::Null }
    {
    }
    Value(std::nullptr_t) noexcept
        : Value()
    {
    }
    Value(bool b) noexcept
        : m_s(Tag::Bool, b ? 1 : 0)
    {
    }
    template<std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I number)
    noexcept
        : m_s(integer_tag(number), static_cast<uint64_t>(number)) // a negative number as two's complement
    {
    }
    Value(double number) noexcept
        : m_s(Tag::Float, std::bit_cast<uint64_t>(number))
    {
    }
    Value(std::string_view text);
    Value(std::string const& text)
        : Value(std::string_view(text))
    {
    }
    Value(char const* text)
        : Value(std::string_view(text))
    {
    }

    static Value array(std::vector<Value> items);
    // Sorts the members by key; where a key is given twice the later member wins.
    static Value object(std::vector<Member> members);
    static Value array_from(std::span<Value> items);
    static Value object_from(std::span<Member> members);
    // The object of the members keys[i]: values[i], whose keys the caller gives in strictly
    // ascending byte order (checked in debug builds): built in place, without sorting. The values
    // are moved from.
    static Value object_from_ascending(std::span<std::string_view const> keys, std::span<Value> values);
    static Value empty_array();
    static Value empty_object();

    Value(Value const& other) noexcept
        : m_s(other.m_s)
    {
        retain();
    }
    Value(Value&& other) noexcept
        : m_s(other.m_s)
    {
        other.m_s = Storage { Tag::Null };
    }
    Value& operator=(Value const& other) noexcept
    {
        Value copy(other);
        swap(copy);
        return *this;
    }
    Value& operator=(Value&& other) noexcept
    {
        Value moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Value() { release(); }
    void swap(Value& other) noexcept { std::swap(m_s, other.m_s); }

    Kind kind() const
    {
        // Tags above the inline string are one more than their kind.
        auto const tag = static_cast<uint8_t>(m_s.tag);
        return static_cast<Kind>(tag - (tag > static_cast<uint8_t>(Tag::InlineString)));
    }
    bool is_null() const { return m_s.tag == Tag::Null; }
    bool is_bool() const { return m_s.tag == Tag::Bool; }
    bool is_unsigned() const { return m_s.tag == Tag::Unsigned; }
    bool is_signed() const { return m_s.tag == Tag::Signed; }
    bool is_integer() const { return m_s.tag == Tag::Unsigned || m_s.tag == Tag::Signed; }
    bool is_float() const { return m_s.tag == Tag::Float; }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_string() const { return m_s.tag == Tag::InlineString || m_s.tag == Tag::String; }
    bool is_array() const { return m_s.tag == Tag::Array; }
    bool is_object() const { return m_s.tag == Tag::Object; }

    // Checked accessors: the kind must match (a broken expectation is a bug). A string's view
    // lives as long as this value: a short string is held inside it, not beside it.
    bool as_bool() const;
    uint64_t as_unsigned() const;
    int64_t as_signed() const;
    double as_float() const;
    std::string_view as_string() const;
    std::span<Value const> as_array() const;
    std::span<Member const> as_object() const;

    // Lenient accessors: nothing when the kind does not fit.
    std::optional<bool> get_bool() const;
    std::optional<std::string_view> get_string() const;
    // Any number converted to double.
    std::optional<double> get_number() const;
    // An integer that fits in the requested type.
    std::optional<uint64_t> get_u64() const;
    std::optional<int64_t> get_i64() const;

    // Elements of an array or members of an object; 0 for every other kind.
    size_t size() const;
    // The member `key` of an object; nullptr when absent or when this is not an object.
    Value const* find(std::string_view key) const
    {
        // A short name is compared as the two words of a key holding it inline; for a name
        // written in the code they are constants.
        if (key.size() <= k_inline_string)
            return find_short(inline_storage(key), key);
        return find_long(key);
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Member or element, or a shared null when absent.
    Value const& operator[](std::string_view key) const;
    Value const& operator[](char const* key) const { return (*this)[std::string_view(key)]; }
    Value const& operator[](size_t index) const;
    // A literal 0 would otherwise be ambiguous with the key overloads.
    Value const& operator[](int index) const { return (*this)[static_cast<size_t>(index < 0 ? SIZE_MAX : index)]; }

    // Structural edits. Each returns a new value that shares everything it does not change.
    Value with(std::string_view key, Value value) const; // object: set or add a member
    Value without(std::string_view key) const; // object: remove a member
    Value with_item(size_t index, Value value) const; // array: replace an element
    Value inserted(size_t index, Value value) const; // array: insert before index
    Value erased(size_t index) const; // array: remove an element
    Value appended(Value value) const; // array: add at the end

    // Deep equality; containers shared by both sides compare equal at once.
    bool operator==(Value const& other) const;
    // True when both are the same container (or equal scalars, or equal short strings): a cheap
    // "unchanged" test. Every byte of the storage is set, so comparing its two words says it.
    bool same_as(Value const& other) const { return m_s.head == other.m_s.head && m_s.u == other.m_s.u; }

    // Starts loading the counted storage of a container or long string, for a walk that is about
    // to take many values lying apart in memory. Only a hint.
    void prefetch() const
    {
        if (m_s.tag >= Tag::String)
            __builtin_prefetch(m_s.rep);
    }

private:
    friend struct ValueAccess;
    friend class Key;
    friend class detail::ArenaBuilder;
    // The kinds as stored: a short string has a tag of its own.
    enum class Tag : uint8_t { Null, Bool, Unsigned, Signed, Float, InlineString, String, Array, Object };
    // Sixteen bytes: the tag, then an inline string's size and its bytes (through the second
    // word); or the tag, zero bytes and a number or a counted representation in the second word.
    struct Storage {
        explicit Storage(Tag t = Tag::Null, uint64_t payload = 0)
            : head(static_cast<uint64_t>(t))
            , u(payload)
        {
        }
        static Storage words(uint64_t first, uint64_t second)
        {
            Storage storage;
            storage.head = first;
            storage.u = second;
            return storage;
        }
        Storage(Storage const& other) noexcept { copy(other); }
        Storage& operator=(Storage const& other) noexcept
        {
            copy(other);
            return *this;
        }
        // Storage moves as two words, never as one 16-byte move: values are built by word stores,
        // and a wide load of two narrower stores cannot take its data from them, so it would wait
        // for them to reach the cache on every value a read hands on.
        void copy(Storage const& other) noexcept
        {
            uint64_t first = other.head;
            uint64_t second = other.u;
            asm("" : "+r"(first), "+r"(second));
            head = first;
            u = second;
        }

        union {
            uint64_t head;
            Tag tag;
        };
        union {
            uint64_t u;
            int64_t i;
            double d;
            detail::Rep* rep;
        };
    };
    static_assert(sizeof(Storage) == 16);
    static_assert(std::endian::native == std::endian::little, "the tag is the low byte of the first word");
    template<std::integral I> static constexpr Tag integer_tag(I number)
    {
        if constexpr (std::is_signed_v<I>)
            return number < 0 ? Tag::Signed : Tag::Unsigned;
        return Tag::Unsigned;
    }
    // The storage of an inline string of up to 14 bytes, composed in registers and stored whole
    // (see Storage::copy): the tag, the size and bytes 0–5 in the first word, bytes 6–13 in the
    // second.
    static Storage inline_storage(std::string_view text)
    {
        size_t const size = text.size();
        uint64_t const low = detail::load_short(text.data(), size);
        uint64_t const high = size > 8 ? detail::load_short(text.data() + 8, size - 8) : 0;
        return Storage::words(
            static_cast<uint64_t>(Tag::InlineString) | (size << 8) | (low << 16), (low >> 48) | (high << 16));
    }
    // find, for a name of up to 14 bytes: `name` is `text` as the storage of a key holding it.
    Value const* find_short(Storage const& name, std::string_view text) const;
    Value const* find_long(std::string_view name) const;
    // An inline string: its size in the byte after the tag, its bytes from the third byte on.
    char const* inline_chars() const { return reinterpret_cast<char const*>(&m_s) + 2; }
    size_t inline_size() const { return reinterpret_cast<uint8_t const*>(&m_s)[1]; }
    // The text of a value known to be a string.
    std::string_view string_unchecked() const
    {
        if (m_s.tag == Tag::InlineString)
            return { inline_chars(), inline_size() };
        auto const* rep = static_cast<detail::StringRep const*>(m_s.rep);
        return { rep->data, rep->size };
    }

    void retain() const
    {
        if (m_s.tag < Tag::String)
            return;
        if (auto* arena = m_s.rep->arena)
            arena->refs.fetch_add(1, std::memory_order_relaxed);
        else
            m_s.rep->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept
    {
        if (m_s.tag < Tag::String)
            return;
        // The only holder needs no atomic decrement: nobody else can take a reference meanwhile.
        if (auto* arena = m_s.rep->arena) {
            if (arena->refs.load(std::memory_order_acquire) == 1
                || arena->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                free_arena(arena);
            return;
        }
        if (m_s.rep->refs.load(std::memory_order_acquire) == 1
            || m_s.rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(m_s.rep);
    }
    static void destroy(detail::Rep* rep) noexcept;
    static void free_arena(detail::Arena* arena) noexcept;

    Storage m_s;
};

// The name of an object member, read as a std::string_view. Names of up to 14 bytes are held
// inside the key, as short strings are inside a value; a longer name is one counted text that its
// copies share. A view of a key lives as long as the key.
class Key {
public:
    Key()
        : m_text(std::string_view())
    {
    }
    Key(std::string_view text)
        : m_text(text)
    {
    }
    Key(std::string const& text)
        : m_text(std::string_view(text))
    {
    }
    Key(char const* text)
        : m_text(std::string_view(text))
    {
    }

    std::string_view view() const { return m_text.string_unchecked(); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    char const* data() const { return view().data(); }
    size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    char operator[](size_t index) const { return view()[index]; }
    char const* begin() const { return data(); }
    char const* end() const { return data() + size(); }
    size_t find(char c) const { return view().find(c); }
    bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
    bool starts_with(char c) const { return view().starts_with(c); }
    bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }

    // Two keys held inline are equal exactly when their storage is; a name held inline is never
    // equal to one held apart, which is longer.
    friend bool operator==(Key const& a, Key const& b)
    {
        if (a.m_text.same_as(b.m_text))
            return true;
        if (a.held_inline() || b.held_inline())
            return false;
        return a.view() == b.view();
    }
    friend bool operator==(Key const& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(Key const& a, std::string const& b) { return a.view() == b; }
    friend bool operator==(Key const& a, char const* b) { return a.view() == b; }
    friend std::strong_ordering operator<=>(Key const& a, Key const& b) { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(Key const& a, std::string_view b) { return a.view() <=> b; }
    friend std::strong_ordering operator<=>(Key const& a, std::string const& b)
    {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(Key const& a, char const* b) { return a.view() <=> std::string_view(b); }

private:
    friend class Value;
    friend class detail::ArenaBuilder;
    bool held_inline() const { return m_text.m_s.tag == Value::Tag::InlineString; }

    Value m_text;
};

std::ostream& operator<<(std::ostream& out, Key const& key);

struct Member {
    Key key;
    Value value;
    bool operator==(Member const&) const = default;
};
static_assert(sizeof(Member) == 32);

// How alike two values are: Identical when equal and written alike, Equal when equal but for the
// sign of a zero somewhere (0.0 equals -0.0, which the compact text tells apart), else Different.
enum class Sameness : uint8_t { Different, Equal, Identical };
Sameness sameness(Value const& a, Value const& b);
// Equal and written alike.
inline bool identical(Value const& a, Value const& b)
{
    return sameness(a, b) == Sameness::Identical;
}

// The name of a kind for messages: "null", "boolean", "number", "string", "array", "object".
std::string_view kind_name(Kind kind);

// The values of one read built into blocks of their own: containers and long strings are carved
// from a few large blocks instead of allocated one by one, and they go together, when the last
// value outside the blocks that holds any of them goes. Freeing the tree of a large text is then a
// few calls, whatever the number of its values, and walks none of them.
//
// A value in the blocks counts its holders on the blocks, not on itself. The values that the
// blocks' own containers hold are not counted at all: a container never goes before its blocks.
// A value from elsewhere that a container of the blocks is given is held by the blocks until they
// go.
namespace detail {
struct Blocks;

class ArenaBuilder {
public:
    // Blocks sized for the values of a text of `text_size` bytes.
    explicit ArenaBuilder(size_t text_size);
    // Values handed out stay valid after the builder; the blocks go with the last of them.
    ~ArenaBuilder();
    ArenaBuilder(ArenaBuilder const&) = delete;
    ArenaBuilder& operator=(ArenaBuilder const&) = delete;

    Value string(std::string_view text);
    Key key(std::string_view text);
    // The values given are moved from.
    Value array(std::span<Value> items);
    // Keys in strictly ascending byte order (checked in debug builds).
    Value object_ascending(std::span<std::string_view const> keys, std::span<Value> values);
    // Members in any order; where a key is given twice the later member wins.
    Value object(std::span<Member> members);

private:
    // A value of the blocks for a new representation, held once by the caller.
    Value hand_out(Rep* rep);
    // Moves `from` into a slot of a container of the blocks.
    void take_in(Value& from, Value& slot);

    Blocks* m_blocks;
    // The builder holds this many references itself while it works, so that no count reaches zero
    // before it ends; values it hands out and takes back in change only its own tallies.
    static constexpr uint64_t k_reserve = uint64_t(1) << 62;
    uint64_t m_handed_out { 0 };
    uint64_t m_taken_in { 0 };
};
}

}
