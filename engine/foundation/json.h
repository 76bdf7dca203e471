// The JSON value: immutable once built, with subtrees shared by reference count.
//
// Number kinds stay apart: an unsigned integer, a (negative) signed integer and a double are
// different values, so 1 and 1.0 differ in equality and in digests. A non-negative signed
// integer is stored as unsigned, so each integer has exactly one representation. Objects keep
// their keys in ascending byte order. Copying a value copies a pointer; an edit (with, without,
// appended…) builds a new container and shares every member it does not change, so editing a
// path rebuilds only the containers along that path.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

namespace detail {
struct Rep {
    mutable std::atomic<uint32_t> refs { 1 };
    Kind kind;
    explicit Rep(Kind k)
        : kind(k)
    {
    }
};
}

class Value {
public:
    Value() noexcept
        : m_kind(Kind::Null)
        , m_u(0)
    {
    }
    Value(std::nullptr_t) noexcept
        : Value()
    {
    }
    Value(bool b) noexcept
        : m_kind(Kind::Bool)
        , m_u(b ? 1 : 0)
    {
    }
    template<std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I number)
    noexcept
    {
        if constexpr (std::is_signed_v<I>) {
            if (number < 0) {
                m_kind = Kind::Signed;
                m_i = number;
                return;
            }
        }
        m_kind = Kind::Unsigned;
        m_u = static_cast<uint64_t>(number);
    }
    Value(double number) noexcept
        : m_kind(Kind::Float)
        , m_d(number)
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
        : m_kind(other.m_kind)
        , m_u(other.m_u)
    {
        retain();
    }
    Value(Value&& other) noexcept
        : m_kind(other.m_kind)
        , m_u(other.m_u)
    {
        other.m_kind = Kind::Null;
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
    void swap(Value& other) noexcept
    {
        std::swap(m_kind, other.m_kind);
        std::swap(m_u, other.m_u);
    }

    Kind kind() const { return m_kind; }
    bool is_null() const { return m_kind == Kind::Null; }
    bool is_bool() const { return m_kind == Kind::Bool; }
    bool is_unsigned() const { return m_kind == Kind::Unsigned; }
    bool is_signed() const { return m_kind == Kind::Signed; }
    bool is_integer() const { return m_kind == Kind::Unsigned || m_kind == Kind::Signed; }
    bool is_float() const { return m_kind == Kind::Float; }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_string() const { return m_kind == Kind::String; }
    bool is_array() const { return m_kind == Kind::Array; }
    bool is_object() const { return m_kind == Kind::Object; }

    // Checked accessors: the kind must match (a broken expectation is a bug).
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
    Value const* find(std::string_view key) const;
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
    // True when both are the same container (or equal scalars): a cheap "unchanged" test.
    bool same_as(Value const& other) const { return m_kind == other.m_kind && m_u == other.m_u; }

private:
    friend struct ValueAccess;
    void retain() const
    {
        if (m_kind >= Kind::String)
            m_rep->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept
    {
        if (m_kind < Kind::String)
            return;
        // The only holder needs no atomic decrement: nobody else can take a reference meanwhile.
        // Most values of a read are held once, so this spares a locked instruction for each.
        if (m_rep->refs.load(std::memory_order_acquire) == 1
            || m_rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(m_rep);
    }
    static void destroy(detail::Rep* rep) noexcept;

    Kind m_kind;
    union {
        uint64_t m_u;
        int64_t m_i;
        double m_d;
        detail::Rep* m_rep;
    };
};

struct Member {
    std::string key;
    Value value;
    bool operator==(Member const&) const = default;
};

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

}
