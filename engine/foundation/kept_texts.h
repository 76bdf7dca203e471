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
// Not thread-safe: one owner (the service's worker) keeps and writes.
#pragma once

#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

private:
    struct Entry {
        Value value;
        std::optional<std::string> text;
        uint64_t used { 0 };
    };

    void write_at(Value const& value, std::string& out, unsigned depth);
    Entry* find_kept(Value const& value);
    void trim();

    std::map<std::string, Entry, std::less<>> m_entries;
    size_t m_text_bytes { 0 };
    uint64_t m_clock { 0 };
};

}
