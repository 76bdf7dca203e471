// The compact text of answers that are asked for again and again while they stay the same (the
// summary of an open document between two edits): a value kept under a name of the caller's,
// together with its compact text, written once and copied into every reply that holds that value.
//
// A caller builds its answer afresh on each request and passes it through keep: when it is
// identical to what the name holds (the same bytes once written, the sign of a zero included),
// the kept value comes back, and with it the kept text; otherwise the fresh value replaces it. So
// a kept text is only ever the text of the very value it is kept with, and nothing here can make
// an answer differ from the one the plain writer gives. A debug build writes every reply afresh
// as well and stops on any difference.
//
// The items of the long arrays in what is written (the pages of a document summary, one per
// slide) keep their texts too, by the item itself: an answer made again after an edit that left
// most of its items shared (json::Value::same_as) copies their texts and writes only the others.
//
// Not thread-safe: one owner (the service's worker) keeps and writes.
#pragma once

#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace json {

class KeptTexts {
public:
    // At most this many names are kept; beyond it the least recently kept one goes.
    static constexpr size_t MAX_ENTRIES = 256;
    // The texts kept take at most this many bytes together; beyond it the least recently kept go.
    static constexpr size_t MAX_TEXT_BYTES = 64u << 20;

    // The value to answer with: what `name` holds when it is identical to `fresh`, else `fresh`,
    // which `name` holds from now on.
    Value keep(std::string_view name, Value fresh);

    // Drops what `name` holds.
    void forget(std::string_view name);

    // Appends the compact text of `value` to `out`, the same bytes as json::write_compact: a kept
    // value found within its first levels is copied from its text (written on first use).
    void write(Value const& value, std::string& out);

    size_t size() const { return m_entries.size(); }

    // At most this many item texts are kept, and they take at most this many bytes together;
    // beyond either, only the items of the latest write stay.
    static constexpr size_t MAX_ITEMS = 65'536;
    static constexpr size_t MAX_ITEM_BYTES = 32u << 20;

private:
    struct Entry {
        Value value;
        std::optional<std::string> text;
        uint64_t used { 0 };
        // The size of the text last written for this name, which the next one is likely near.
        size_t last_size { 0 };
    };

    struct Item {
        Value value;
        std::string text;
        uint64_t written { 0 };
    };

    enum class Place { ItemOfLongArray, Other };
    void write_at(Value const& value, std::string& out, unsigned depth, Place place);
    void write_items(Value const& value, std::string& out, unsigned depth);
    void write_item(Value const& value, std::string& out);
    Entry* find_kept(Value const& value);
    void trim();
    void trim_items();

    std::map<std::string, Entry, std::less<>> m_entries;
    size_t m_text_bytes { 0 };
    uint64_t m_clock { 0 };
    // By the address of the item's members or elements, which the kept value holds in place.
    std::unordered_map<void const*, Item> m_items;
    size_t m_item_bytes { 0 };
    uint64_t m_writes { 0 };
};

}
