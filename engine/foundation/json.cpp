/*
 * Builds, reads, edits and compares JSON values. Short strings and scalars live in the Value
 * itself, while longer strings, arrays and objects point to a representation whose data lies in
 * the same allocation as its header. Objects hold their members in ascending key order without
 * duplicates; building establishes this order, and lookup, editing and comparison depend on it.
 * Edits leave the original alone and return a new Value. ArenaBuilder places a whole tree in
 * shared blocks instead, settles the reference count in one step when it is destroyed, and lets
 * the blocks be freed together.
 */
#include "foundation/json.h"

#include "foundation/error.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <utility>
#include <vector>

namespace json {

namespace detail {
// A view of elements stored behind a representation's header. It does not own or destroy them, and
// being const protects only the pointer, not the elements.
template<typename T> struct Items {
    T* first;
    size_t count;
    T* begin() const { return first; }
    T* end() const { return first + count; }
    size_t size() const { return count; }
    T& operator[](size_t i) const { return first[i]; }
    operator std::span<T const>() const { return { first, count }; }
    // Gives editing methods a vector of their own to change, so the representation it came from
    // stays as it was.
    std::vector<T> copy() const { return std::vector<T>(begin(), end()); }
    // This form of std::equal also compares the lengths, so sequences of different size are
    // unequal and neither is read past its end.
    bool operator==(Items const& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
};
// The items start directly after the header, at `this + 1`. Whoever constructs one must allocate
// sizeof(ArrayRep) plus n Values and then construct each item in place, since the constructor only
// computes the address.
struct ArrayRep : Rep {
    Items<Value> items;
    ArrayRep(size_t n)
        : Rep(Kind::Array)
        , items { reinterpret_cast<Value*>(this + 1), n }
    {
    }
};
// Laid out like ArrayRep, with Members behind the header. They must be in strictly ascending key
// order; the constructor cannot check this because the members do not exist yet.
struct ObjectRep : Rep {
    Items<Member> members;
    ObjectRep(size_t n)
        : Rep(Kind::Object)
        , members { reinterpret_cast<Member*>(this + 1), n }
    {
    }
};
}

// Gives the free functions here a way to the private storage of Value. The accessors cast without
// checking, so callers test the kind first. string() needs Tag::String in particular: an inline
// string is also a string but has no representation.
struct ValueAccess {
    // Wraps a finished representation and takes the tag from its kind. Anything but String or
    // Array is tagged Object, so other kinds must not be passed.
    static Value adopt(detail::Rep* rep)
    {
        Value v;
        auto const tag = rep->kind == Kind::String ? Value::Tag::String
            : rep->kind == Kind::Array             ? Value::Tag::Array
                                                   : Value::Tag::Object;
        v.m_s = Value::Storage(tag, reinterpret_cast<uintptr_t>(rep));
        return v;
    }
    static detail::ArrayRep const& array(Value const& v) { return *static_cast<detail::ArrayRep const*>(v.m_s.rep); }
    static detail::ObjectRep const& object(Value const& v) { return *static_cast<detail::ObjectRep const*>(v.m_s.rep); }
    static detail::StringRep const& string(Value const& v) { return *static_cast<detail::StringRep const*>(v.m_s.rep); }
};

namespace {

Value const& shared_null()
{
    // Has static lifetime so that operator[] can return a reference to it when nothing is found.
    static Value const null;
    return null;
}

bool key_less(Member const& a, Member const& b)
{
    return a.key < b.key;
}

// The position of `key` in sorted members, or where it would be inserted.
template<typename M> auto lower_bound(M const& members, std::string_view key)
{
    // Compares views, so a lookup does not have to build a Key from the name.
    return std::lower_bound(members.begin(), members.end(), key,
        [](Member const& m, std::string_view k) { return std::string_view(m.key) < k; });
}

Value make_array_span(std::span<Value> items)
{
    // One allocation holds header and items. The items are moved out of the caller's span, whose
    // elements stay constructed and remain the caller's to destroy.
    void* memory = ::operator new(sizeof(detail::ArrayRep) + items.size() * sizeof(Value));
    auto* rep = new (memory) detail::ArrayRep(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        new (&rep->items.first[i]) Value(std::move(items[i]));
    return ValueAccess::adopt(rep);
}
// Trusts the caller that keys are ascending and unique and does not check; unordered keys would
// make the binary searches miss members.
Value make_sorted_object_span(std::span<Member> members)
{
    void* memory = ::operator new(sizeof(detail::ObjectRep) + members.size() * sizeof(Member));
    auto* rep = new (memory) detail::ObjectRep(members.size());
    for (size_t i = 0; i < members.size(); ++i)
        new (&rep->members.first[i]) Member(std::move(members[i]));
    return ValueAccess::adopt(rep);
}
// The keys of an object built in place, one per value, in strictly ascending byte order (checked
// in debug builds only).
void verify_ascending(std::span<std::string_view const> keys, std::span<Value> values)
{
    VERIFY(keys.size() == values.size());
#ifndef NDEBUG
    // Strictly ascending rules out duplicates too: the keys "a", "a" fail here.
    for (size_t i = 1; i < keys.size(); ++i)
        VERIFY(keys[i - 1] < keys[i]);
#endif
}

// The members sorted by key, the last of equal keys kept, in the first part of the span.
std::span<Member> sorted_unique(std::span<Member> members)
{
    // Input that is already in order skips the sort. is_sorted also accepts equal neighbours, so
    // the pass below is needed either way.
    if (!std::is_sorted(members.begin(), members.end(), key_less))
        std::stable_sort(members.begin(), members.end(), key_less);
    // Keep the last of equal keys (the sort is stable).
    size_t out = 0;
    // Compacts in place, with `out` as the number of members kept. The keys b=1, a=2, b=3 sort to
    // a=2, b=1, b=3; the last replaces b=1 and the result is a=2, b=3. Elements past the returned
    // span are leftovers and must not be used.
    for (size_t i = 0; i < members.size(); ++i) {
        if (out > 0 && members[out - 1].key == members[i].key) {
            members[out - 1] = std::move(members[i]);
        } else {
            // Avoids moving a member onto itself while no duplicate has been found yet.
            if (out != i)
                members[out] = std::move(members[i]);
            ++out;
        }
    }
    return members.subspan(0, out);
}

Value make_array(std::vector<Value> items)
{
    return make_array_span(items);
}
Value make_sorted_object(std::vector<Member> members)
{
    return make_sorted_object_span(members);
}

}

Value::Value(std::string_view text)
{
    size_t const size = text.size();
    // Texts of up to k_inline_string bytes need no allocation.
    if (size <= k_inline_string) {
        m_s = inline_storage(text);
        return;
    }
    void* memory = ::operator new(sizeof(detail::StringRep) + size);
    auto* rep = static_cast<detail::StringRep*>(memory);
    // Constructs only the Rep header; size and characters are filled in by hand afterwards.
    new (rep) detail::Rep(Kind::String);
    rep->size = size;
    std::memcpy(rep->data, text.data(), size);
    // The terminator is not part of `size`. A text may itself contain NUL bytes, so readers have
    // to go by the size.
    rep->data[size] = '\0';
    m_s = Storage(Tag::String, reinterpret_cast<uintptr_t>(rep));
}

// For representations that were allocated with operator new; those in arena blocks go through
// free_arena instead. Elements were constructed in place, so they are destroyed by hand before the
// memory is returned. An element may hold the last reference to another container, so the
// recursion can go as deep as the nesting.
void Value::destroy(detail::Rep* rep) noexcept
{
    switch (rep->kind) {
    case Kind::String:
        static_cast<detail::StringRep*>(rep)->~StringRep();
        ::operator delete(rep);
        return;
    case Kind::Array: {
        auto* array = static_cast<detail::ArrayRep*>(rep);
        for (auto& item : array->items)
            item.~Value();
        array->~ArrayRep();
        ::operator delete(rep);
        return;
    }
    case Kind::Object: {
        auto* object = static_cast<detail::ObjectRep*>(rep);
        for (auto& member : object->members)
            member.~Member();
        object->~ObjectRep();
        ::operator delete(rep);
        return;
    }
    default:
        VERIFY_NOT_REACHED();
    }
}

namespace detail {

// Hands out memory by advancing a cursor through a chain of malloc'ed blocks. Single allocations
// are never given back: the memory lives until the whole Blocks object is deleted. Blocks never
// move, so pointers into them stay valid while more is allocated.
struct Blocks : Arena {
    struct Block {
        Block* next;
    };
    // Blocks stay well below the size from which the allocator maps memory afresh for each block
    // and unmaps it when freed: a read of a large text would otherwise fault in every page.
    static constexpr size_t k_largest_block = size_t(4) << 20;

    explicit Blocks(size_t first_size)
        : next_size(first_size)
    {
    }
    ~Blocks()
    {
        foreign.clear();
        // No destructors run for the values inside the blocks. The next pointer is read before its
        // block is freed.
        while (blocks != nullptr)
            std::free(std::exchange(blocks, blocks->next));
    }

    // Room for `bytes`, aligned for a representation.
    void* allocate(size_t bytes)
    {
        // Rounds up to a multiple of 8, which keeps the cursor aligned for the next request: 13
        // becomes 16 and 16 stays 16.
        bytes = (bytes + 7) & ~size_t(7);
        // Cursor and limit both start as null, so the first request always gets a block. What is
        // left of the previous block is not used again.
        if (static_cast<size_t>(limit - cursor) < bytes) {
            // A request larger than the planned size gets a block that just fits it, even beyond
            // k_largest_block. With next_size 256 and 8-byte pointers, a request for 400 bytes
            // allocates 408, and the next planned size is 512.
            size_t const size = std::max(next_size, bytes + sizeof(Block));
            next_size = std::min(next_size * 2, k_largest_block);
            auto* block = static_cast<Block*>(std::malloc(size));
            if (block == nullptr)
                throw std::bad_alloc();
            block->next = blocks;
            blocks = block;
            cursor = reinterpret_cast<char*>(block + 1);
            limit = reinterpret_cast<char*>(block) + size;
        }
        return std::exchange(cursor, cursor + bytes);
    }

    Block* blocks { nullptr };
    char* cursor { nullptr };
    char* limit { nullptr };
    size_t next_size;
    // Values from elsewhere that containers of these blocks hold.
    std::vector<Value> foreign;
};

ArenaBuilder::ArenaBuilder(size_t text_size)
    // The tree of a text takes about as many bytes as the text.
    : m_blocks(new Blocks(std::clamp<size_t>(text_size, 256, size_t(1) << 20)))
{
    // Starts with a large reserve of references so that handing out a value only needs a plain
    // counter, not an atomic operation each time. The destructor settles the difference.
    m_blocks->refs.store(k_reserve, std::memory_order_relaxed);
}

// With 10 values handed out and 9 taken into containers, one is still outside, so k_reserve - 1 is
// given back and 1 reference remains for its holder. If that holder has already let go, the
// subtraction reaches zero and the blocks are deleted here.
ArenaBuilder::~ArenaBuilder()
{
    // Give back the reserve, less the values handed out that are still held by their callers.
    uint64_t const back = k_reserve - (m_handed_out - m_taken_in);
    if (m_blocks->refs.fetch_sub(back, std::memory_order_acq_rel) == back)
        delete m_blocks;
}

Value ArenaBuilder::hand_out(Rep* rep)
{
    // Marks the representation as living in these blocks; take_in compares this field to tell its
    // own values from outside ones.
    rep->arena = m_blocks;
    ++m_handed_out;
    return ValueAccess::adopt(rep);
}

void ArenaBuilder::take_in(Value& from, Value& slot)
{
    // Tags from String upwards have a representation; scalars and inline strings are copied into
    // the slot with nothing to count. A value of these blocks that moves into one of their
    // containers cancels its earlier count in hand_out, because containers inside the blocks hold
    // no references to them.
    if (from.m_s.tag >= Value::Tag::String) {
        if (from.m_s.rep->arena == m_blocks)
            ++m_taken_in;
        else
            m_blocks->foreign.push_back(from);
    }
    // The slot holds the value without owning it: the blocks never destroy their values one by
    // one.
    slot.m_s = from.m_s;
    from.m_s = Value::Storage { Value::Tag::Null };
}

Value ArenaBuilder::string(std::string_view text)
{
    size_t const size = text.size();
    if (size <= Value::k_inline_string)
        return Value(text);
    // Same layout as in the Value constructor, but in the blocks, so it must never reach operator
    // delete.
    auto* rep = static_cast<StringRep*>(m_blocks->allocate(sizeof(StringRep) + size));
    new (rep) Rep(Kind::String);
    rep->size = size;
    std::memcpy(rep->data, text.data(), size);
    rep->data[size] = '\0';
    return hand_out(rep);
}

Key ArenaBuilder::key(std::string_view text)
{
    Key key;
    key.m_text = string(text);
    return key;
}

Value ArenaBuilder::array(std::span<Value> items)
{
    auto* rep = new (m_blocks->allocate(sizeof(ArrayRep) + items.size() * sizeof(Value))) ArrayRep(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        take_in(items[i], *new (&rep->items.first[i]) Value());
    return hand_out(rep);
}

Value ArenaBuilder::object_ascending(std::span<std::string_view const> keys, std::span<Value> values)
{
    verify_ascending(keys, values);
    auto* rep = new (m_blocks->allocate(sizeof(ObjectRep) + keys.size() * sizeof(Member))) ObjectRep(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        auto& member = *new (&rep->members.first[i]) Member();
        // The key text may be allocated after `rep`, even in a new block; `rep` stays valid
        // because blocks do not move. A long key is handed out and taken in at once, so it leaves
        // the count balanced.
        Value name = string(keys[i]);
        take_in(name, member.key.m_text);
        take_in(values[i], member.value);
    }
    return hand_out(rep);
}

Value ArenaBuilder::object(std::span<Member> members)
{
    // Reorders the caller's span and narrows it to the unique members before the size of the
    // representation is computed.
    members = sorted_unique(members);
    auto* rep = new (m_blocks->allocate(sizeof(ObjectRep) + members.size() * sizeof(Member))) ObjectRep(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        auto& member = *new (&rep->members.first[i]) Member();
        take_in(members[i].key.m_text, member.key.m_text);
        take_in(members[i].value, member.value);
    }
    return hand_out(rep);
}

}

void Value::free_arena(detail::Arena* arena) noexcept
{
    // The cast relies on every Arena being a Blocks; deleting through the derived type runs the
    // destructor that frees the chain.
    delete static_cast<detail::Blocks*>(arena);
}

Value Value::array(std::vector<Value> items)
{
    return make_array(std::move(items));
}

Value Value::array_from(std::span<Value> items)
{
    // Leaves the span's storage with the caller, who can refill it for the next array.
    return make_array_span(items);
}

Value Value::object_from(std::span<Member> members)
{
    return make_sorted_object_span(sorted_unique(members));
}

Value Value::object_from_ascending(std::span<std::string_view const> keys, std::span<Value> values)
{
    // Nothing is sorted here, so the caller must supply ascending keys. Keys are copied and values
    // are moved out of the span.
    verify_ascending(keys, values);
    void* memory = ::operator new(sizeof(detail::ObjectRep) + keys.size() * sizeof(Member));
    auto* rep = new (memory) detail::ObjectRep(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        new (&rep->members.first[i]) Member { Key(keys[i]), std::move(values[i]) };
    return ValueAccess::adopt(rep);
}

Value Value::object(std::vector<Member> members)
{
    return object_from(members);
}

Value Value::empty_array()
{
    // Built once, on first use; later calls return copies of the same value.
    static Value const empty = make_array({});
    return empty;
}

Value Value::empty_object()
{
    static Value const empty = make_sorted_object({});
    return empty;
}

bool Value::as_bool() const
{
    // The as_ methods require the exact kind and do not convert; the get_ methods return nothing
    // on a mismatch.
    VERIFY(is_bool());
    return m_s.u != 0;
}

uint64_t Value::as_unsigned() const
{
    VERIFY(is_unsigned());
    return m_s.u;
}

int64_t Value::as_signed() const
{
    VERIFY(is_signed());
    return m_s.i;
}

double Value::as_float() const
{
    VERIFY(is_float());
    return m_s.d;
}

std::string_view Value::as_string() const
{
    VERIFY(is_string());
    // The view of an inline string points into this Value, so it ends with the Value. A view of a
    // longer string points into its representation.
    if (m_s.tag == Tag::InlineString)
        return { inline_chars(), inline_size() };
    auto const& rep = ValueAccess::string(*this);
    return { rep.data, rep.size };
}

std::span<Value const> Value::as_array() const
{
    VERIFY(is_array());
    return ValueAccess::array(*this).items;
}

std::span<Member const> Value::as_object() const
{
    VERIFY(is_object());
    return ValueAccess::object(*this).members;
}

std::optional<bool> Value::get_bool() const
{
    if (!is_bool())
        return {};
    return m_s.u != 0;
}

std::optional<std::string_view> Value::get_string() const
{
    if (!is_string())
        return {};
    return as_string();
}

std::optional<double> Value::get_number() const
{
    switch (m_s.tag) {
    case Tag::Unsigned:
        // Doubles hold integers exactly only up to 2^53: 9007199254740993 comes back as
        // 9007199254740992.
        return static_cast<double>(m_s.u);
    case Tag::Signed:
        return static_cast<double>(m_s.i);
    case Tag::Float:
        return m_s.d;
    default:
        return {};
    }
}

std::optional<uint64_t> Value::get_u64() const
{
    // Does not convert: a value stored as Signed gives nothing, whatever its number.
    if (m_s.tag == Tag::Unsigned)
        return m_s.u;
    return {};
}

std::optional<int64_t> Value::get_i64() const
{
    if (m_s.tag == Tag::Signed)
        return m_s.i;
    // Accepts unsigned values that fit: 5 gives 5, while 2^63 is one too large and gives nothing.
    if (m_s.tag == Tag::Unsigned && m_s.u <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(m_s.u);
    return {};
}

size_t Value::size() const
{
    if (is_array())
        return ValueAccess::array(*this).items.size();
    if (is_object())
        return ValueAccess::object(*this).members.size();
    // Strings have size 0 here as well; this is a count of elements, not a text length.
    return 0;
}

// `name` is the inline form of the same key that `text` spells out. Comparing two words replaces a
// text comparison, which works only if equal texts always produce identical words, unused bytes
// included.
Value const* Value::find_short(Storage const& name, std::string_view text) const
{
    if (!is_object())
        return nullptr;
    auto const& members = ValueAccess::object(*this).members;
    // Most objects are small: a scan of two-word comparisons beats a binary search.
    if (members.size() <= 16) {
        for (auto const& member : members) {
            auto const& key = member.key.m_text.m_s;
            if (key.head == name.head && key.u == name.u)
                return &member.value;
        }
        return nullptr;
    }
    return find_long(text);
}

Value const* Value::find_long(std::string_view name) const
{
    if (!is_object())
        return nullptr;
    auto const& members = ValueAccess::object(*this).members;
    // The same limit as in find_short. Above it a binary search is used: 1000 members take about
    // 10 comparisons.
    if (members.size() <= 16) {
        for (auto const& member : members) {
            if (member.key == name)
                return &member.value;
        }
        return nullptr;
    }
    auto it = lower_bound(members, name);
    // The search returns the first key not less than `name`, which may be a different, greater
    // key.
    if (it == members.end() || it->key != name)
        return nullptr;
    return &it->value;
}

Value const& Value::operator[](std::string_view key) const
{
    auto const* found = find(key);
    // A missing key, or a value that is not an object, reads as null, so lookups can be chained
    // without checks. A member stored as null looks the same; find() tells them apart.
    return found ? *found : shared_null();
}

Value const& Value::operator[](size_t index) const
{
    if (!is_array() || index >= size())
        return shared_null();
    return ValueAccess::array(*this).items[index];
}

Value Value::with(std::string_view key, Value value) const
{
    VERIFY(is_object());
    auto const& old = ValueAccess::object(*this).members;
    // Inserting at the lower bound keeps the order without a sort: adding b to {a, c} finds c at
    // position 1 and gives a, b, c.
    auto it = lower_bound(old, key);
    size_t const at = static_cast<size_t>(it - old.begin());
    std::vector<Member> members;
    members.reserve(old.size() + 1);
    members.insert(members.end(), old.begin(), it);
    if (it != old.end() && it->key == key) {
        // Setting a member to the value it already has returns this object and saves the copy.
        if (it->value.same_as(value))
            return *this;
        members.push_back({ it->key, std::move(value) });
        members.insert(members.end(), old.begin() + at + 1, old.end());
    } else {
        members.push_back({ Key(key), std::move(value) });
        members.insert(members.end(), it, old.end());
    }
    return make_sorted_object(std::move(members));
}

Value Value::without(std::string_view key) const
{
    VERIFY(is_object());
    auto const& old = ValueAccess::object(*this).members;
    auto it = lower_bound(old, key);
    if (it == old.end() || it->key != key)
        return *this;
    std::vector<Member> members;
    // Cannot go below zero, because the key was found and so there is at least one member.
    members.reserve(old.size() - 1);
    members.insert(members.end(), old.begin(), it);
    members.insert(members.end(), it + 1, old.end());
    return make_sorted_object(std::move(members));
}

Value Value::with_item(size_t index, Value value) const
{
    VERIFY(is_array() && index < size());
    auto items = ValueAccess::array(*this).items.copy();
    items[index] = std::move(value);
    return make_array(std::move(items));
}

Value Value::inserted(size_t index, Value value) const
{
    // The index may equal the size, which appends; with_item and erased need an existing element.
    VERIFY(is_array() && index <= size());
    auto const& old = ValueAccess::array(*this).items;
    std::vector<Value> items;
    items.reserve(old.size() + 1);
    items.insert(items.end(), old.begin(), old.begin() + index);
    items.push_back(std::move(value));
    items.insert(items.end(), old.begin() + index, old.end());
    return make_array(std::move(items));
}

Value Value::erased(size_t index) const
{
    VERIFY(is_array() && index < size());
    auto items = ValueAccess::array(*this).items.copy();
    items.erase(items.begin() + index);
    return make_array(std::move(items));
}

Value Value::appended(Value value) const
{
    return inserted(size(), std::move(value));
}

// Numbers of different kinds are unequal even when they have the same numeric value, as with 1 and
// 1.0.
bool Value::operator==(Value const& other) const
{
    if (same_as(other))
        return true;
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::Unsigned:
    case Kind::Signed:
        // For these kinds same_as has already compared the whole value, so getting here means they
        // differ.
        return false;
    case Kind::Float:
        return m_s.d == other.m_s.d;
    case Kind::String:
        return as_string() == other.as_string();
    case Kind::Array:
        return ValueAccess::array(*this).items == ValueAccess::array(other).items;
    case Kind::Object:
        // Comparing position by position is enough because both objects keep their members in key
        // order.
        return ValueAccess::object(*this).members == ValueAccess::object(other).members;
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, Key const& key)
{
    return out << key.view();
}

std::string_view kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return "boolean";
    case Kind::Unsigned:
    case Kind::Signed:
    case Kind::Float:
        return "number";
    case Kind::String:
        return "string";
    case Kind::Array:
        return "array";
    case Kind::Object:
        return "object";
    }
    return "value";
}

// Grades a comparison more finely than operator==, telling values that are merely equal from those
// that are identical. A container is only as good as its weakest element, and one Different
// element settles it at once.
Sameness sameness(Value const& a, Value const& b)
{
    if (a.same_as(b))
        return Sameness::Identical;
    if (a.kind() != b.kind())
        return Sameness::Different;
    switch (a.kind()) {
    case Kind::Float:
        if (a.as_float() != b.as_float())
            return Sameness::Different;
        // 0.0 and -0.0 compare equal but differ in their bits, so they are Equal and not
        // Identical.
        return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float()) ? Sameness::Identical
                                                                                              : Sameness::Equal;
    case Kind::Array: {
        auto const left = a.as_array();
        auto const right = b.as_array();
        if (left.size() != right.size())
            return Sameness::Different;
        Sameness result = Sameness::Identical;
        for (size_t i = 0; i < left.size(); ++i) {
            Sameness const item = sameness(left[i], right[i]);
            if (item == Sameness::Different)
                return item;
            // Taking the minimum relies on Equal being ordered below Identical in the enum. The
            // loop goes on after an Equal item because a later one may still be Different.
            result = std::min(result, item);
        }
        return result;
    }
    case Kind::Object: {
        auto const left = a.as_object();
        auto const right = b.as_object();
        if (left.size() != right.size())
            return Sameness::Different;
        Sameness result = Sameness::Identical;
        for (size_t i = 0; i < left.size(); ++i) {
            if (left[i].key != right[i].key)
                return Sameness::Different;
            Sameness const member = sameness(left[i].value, right[i].value);
            if (member == Sameness::Different)
                return member;
            result = std::min(result, member);
        }
        return result;
    }
    default:
        return a == b ? Sameness::Identical : Sameness::Different;
    }
}

}
