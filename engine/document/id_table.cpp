/*
 * Hashes an id for IdTable, which starts probing at the slot the hash gives, so a precomputed hash
 * must come from here too.
 */
#include "document/id_table.h"

#include "foundation/json.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace document {

size_t id_hash(std::string_view id)
{
    size_t const size = id.size();
    if (size > 16)
        return std::hash<std::string_view> {}(id);
    // Ids are short ("text-2", "frame-1234"): their bytes as two words, mixed by multiplication.
    uint64_t const low = json::detail::load_short(id.data(), std::min<size_t>(size, 8));
    uint64_t const high = size > 8 ? json::detail::load_short(id.data() + 8, size - 8) : 0;
    uint64_t hash = (low * 0x9E3779B97F4A7C15ull) ^ (high * 0xC2B2AE3D27D4EB4Full) ^ size;
    // Tables mask off all but the low bits, so the high ones are folded in.
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93ull;
    hash ^= hash >> 32;
    return hash;
}

}
