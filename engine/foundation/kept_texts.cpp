/*
 * Writes JSON values as compact text and reuses text from earlier writes where it can. Values
 * registered by name through keep get their whole text stored the first time write meets them, and
 * items of long arrays get theirs stored by storage address. write walks the top levels looking
 * for kept values, then leaves the rest to write_items, write_item and the plain writer. Both
 * stores carry a running byte total that has to change together with the texts, since trimming
 * decides by it.
 */
#include "foundation/kept_texts.h"

#include "foundation/error.h"
#include "foundation/json_writer.h"

#include <string_view>
#include <utility>

namespace json {

namespace {

// How deep write looks for kept values: the value written, its members or items, and theirs (the
// documents listed in an answer). Below that, and in containers too wide to look through, the
// plain writer writes.
constexpr unsigned k_depth = 3;
constexpr size_t k_widest = 128;
// An array of at least this many items, within the levels looked through, has the texts of its
// items kept.
constexpr size_t k_items_kept_from = 16;
// A longer item text is written each time rather than kept.
constexpr size_t k_longest_item = 1u << 20;

bool is_container(Value const& value)
{
    return value.is_array() || value.is_object();
}

}

// Returns the stored value when the fresh one is identical, so its text stays usable. Callers
// should write the returned value, because find_kept matches by same_as against the entry.
Value KeptTexts::keep(std::string_view name, Value fresh)
{
    auto found = m_entries.find(name);
    if (found != m_entries.end()) {
        found->second.used = ++m_clock;
        if (identical(found->second.value, fresh))
            return found->second.value;
        // The old text no longer fits the new value, so its bytes leave the total; its size is
        // remembered as a reserve hint for the next text.
        if (found->second.text) {
            m_text_bytes -= found->second.text->size();
            found->second.last_size = found->second.text->size();
        }
        found->second.value = fresh;
        found->second.text.reset();
        return fresh;
    }
    m_entries.emplace(std::string(name), Entry { fresh, std::nullopt, ++m_clock });
    trim();
    return fresh;
}

void KeptTexts::forget(std::string_view name)
{
    auto found = m_entries.find(name);
    if (found == m_entries.end())
        return;
    if (found->second.text)
        m_text_bytes -= found->second.text->size();
    m_entries.erase(found);
}

KeptTexts::Entry* KeptTexts::find_kept(Value const& value)
{
    for (auto& [name, entry] : m_entries) {
        if (entry.value.same_as(value))
            return &entry;
    }
    return nullptr;
}

// Drops entries with the smallest clock first until both limits hold. Only keep advances an
// entry's clock; writing it does not, so age means time since the last keep.
void KeptTexts::trim()
{
    while (m_entries.size() > MAX_ENTRIES || m_text_bytes > MAX_TEXT_BYTES) {
        auto oldest = m_entries.begin();
        for (auto at = m_entries.begin(); at != m_entries.end(); ++at) {
            if (at->second.used < oldest->second.used)
                oldest = at;
        }
        if (oldest->second.text)
            m_text_bytes -= oldest->second.text->size();
        m_entries.erase(oldest);
    }
}

// Over a limit, first drops the items the current write did not touch; if those of this write
// alone still exceed it, drops everything.
void KeptTexts::trim_items()
{
    if (m_items.size() <= MAX_ITEMS && m_item_bytes <= MAX_ITEM_BYTES)
        return;
    std::erase_if(m_items, [&](auto const& item) {
        if (item.second.written == m_writes)
            return false;
        m_item_bytes -= item.second.text.size();
        return true;
    });
    if (m_items.size() > MAX_ITEMS || m_item_bytes > MAX_ITEM_BYTES) {
        m_items.clear();
        m_item_bytes = 0;
    }
}

void KeptTexts::write(Value const& value, std::string& out)
{
    // Advanced before writing so that items stored or reused now carry this number and trim_items
    // can tell them from older ones.
    ++m_writes;
#ifndef NDEBUG
    auto const from = out.size();
#endif
    write_at(value, out, 0, Place::Other);
    trim_items();
#ifndef NDEBUG
    // Reused text must match what the plain writer gives, byte for byte; only the part added after
    // from is compared, as out may already hold text.
    VERIFY(std::string_view(out).substr(from) == write_compact(value));
#endif
}

void KeptTexts::write_item(Value const& value, std::string& out)
{
    if (!is_container(value) || value.size() == 0) {
        write_compact(value, out);
        return;
    }
    // The address is only a lookup key; same_as below decides whether the stored text belongs to
    // this value. Empty containers returned above, so they never need an address.
    void const* const key = value.is_array() ? static_cast<void const*>(value.as_array().data())
                                             : static_cast<void const*>(value.as_object().data());
    if (auto found = m_items.find(key); found != m_items.end()) {
        if (found->second.value.same_as(value)) {
            found->second.written = m_writes;
            out.append(found->second.text);
            return;
        }
        // The stale item has to go before the emplace below, which would leave an existing key as
        // it is while the byte total still grew.
        m_item_bytes -= found->second.text.size();
        m_items.erase(found);
    }
    auto const from = out.size();
    write_compact(value, out);
    auto const text = std::string_view(out).substr(from);
    // The text is already in out at this point, so returning here only skips storing it.
    if (text.size() > k_longest_item)
        return;
    m_item_bytes += text.size();
    m_items.emplace(key, Item { value, std::string(text), m_writes });
}

// The text of a value within the levels looked through: a long array item by item, each with its
// kept text; other containers level by level; below the levels, the plain writer.
void KeptTexts::write_items(Value const& value, std::string& out, unsigned depth)
{
    if (!is_container(value) || depth >= k_depth) {
        write_compact(value, out);
        return;
    }
    if (value.is_array()) {
        // With 16 items each goes through write_item and has its text kept; with 15 each is
        // written by write_items one level deeper.
        bool const kept_items = value.size() >= k_items_kept_from;
        out.push_back('[');
        bool first = true;
        for (auto const& item : value.as_array()) {
            if (!std::exchange(first, false))
                out.push_back(',');
            if (kept_items)
                write_item(item, out);
            else
                write_items(item, out, depth + 1);
        }
        out.push_back(']');
        return;
    }
    out.push_back('{');
    bool first = true;
    for (auto const& member : value.as_object()) {
        if (!std::exchange(first, false))
            out.push_back(',');
        append_quoted(member.key.view(), out);
        out.push_back(':');
        write_items(member.value, out, depth + 1);
    }
    out.push_back('}');
}

// Looks for a kept value at depths 0, 1 and 2, before any other choice, so a kept value is found
// even when it is wide or an array item.
void KeptTexts::write_at(Value const& value, std::string& out, unsigned depth, Place place)
{
    bool const container = value.is_array() || value.is_object();
    if (!container) {
        write_compact(value, out);
        return;
    }
    if (auto* entry = find_kept(value)) {
        if (!entry->text) {
            std::string text;
            text.reserve(entry->last_size);
            write_items(value, text, depth);
            entry->text = std::move(text);
            m_text_bytes += entry->text->size();
        }
        // The text is copied before any trim could drop it.
        out.append(*entry->text);
        trim();
        return;
    }
    // At depth 2, such as the items of a 16-item array held by a member of the top object, this is
    // the last level looked at, so the item's own text is kept instead.
    if (depth + 1 >= k_depth && place == Place::ItemOfLongArray) {
        write_item(value, out);
        return;
    }
    // A container of 129 entries goes to write_items without its children being compared with the
    // kept entries, each of which would cost a scan in find_kept.
    if (depth + 1 >= k_depth || value.size() > k_widest) {
        write_items(value, out, depth);
        return;
    }
    if (value.is_array()) {
        auto const place = value.size() >= k_items_kept_from ? Place::ItemOfLongArray : Place::Other;
        out.push_back('[');
        bool first = true;
        for (auto const& item : value.as_array()) {
            if (!std::exchange(first, false))
                out.push_back(',');
            write_at(item, out, depth + 1, place);
        }
        out.push_back(']');
        return;
    }
    out.push_back('{');
    bool first = true;
    for (auto const& member : value.as_object()) {
        if (!std::exchange(first, false))
            out.push_back(',');
        append_quoted(member.key.view(), out);
        out.push_back(':');
        write_at(member.value, out, depth + 1, Place::Other);
    }
    out.push_back('}');
}

}
