#include "foundation/kept_texts.h"

#include "foundation/error.h"
#include "foundation/json_writer.h"

#include <utility>

namespace json {

namespace {

// How deep write looks for kept values: the value written, its members or items, and theirs (the
// documents listed in an answer). Below that, and in containers too wide to look through, the
// plain writer writes.
constexpr unsigned k_depth = 3;
constexpr size_t k_widest = 128;

}

Value KeptTexts::keep(std::string_view name, Value fresh)
{
    auto found = m_entries.find(name);
    if (found != m_entries.end()) {
        found->second.used = ++m_clock;
        if (identical(found->second.value, fresh))
            return found->second.value;
        if (found->second.text)
            m_text_bytes -= found->second.text->size();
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

void KeptTexts::write(Value const& value, std::string& out)
{
    if (m_entries.empty()) {
        write_compact(value, out);
        return;
    }
#ifndef NDEBUG
    auto const from = out.size();
#endif
    write_at(value, out, 0);
#ifndef NDEBUG
    VERIFY(std::string_view(out).substr(from) == write_compact(value));
#endif
}

void KeptTexts::write_at(Value const& value, std::string& out, unsigned depth)
{
    bool const container = value.is_array() || value.is_object();
    if (!container) {
        write_compact(value, out);
        return;
    }
    if (auto* entry = find_kept(value)) {
        if (!entry->text) {
            entry->text = write_compact(value);
            m_text_bytes += entry->text->size();
        }
        // The text is copied before any trim could drop it.
        out.append(*entry->text);
        trim();
        return;
    }
    if (depth + 1 >= k_depth || value.size() > k_widest) {
        write_compact(value, out);
        return;
    }
    if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (auto const& item : value.as_array()) {
            if (!std::exchange(first, false))
                out.push_back(',');
            write_at(item, out, depth + 1);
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
        write_at(member.value, out, depth + 1);
    }
    out.push_back('}');
}

}
