#include "render/paragraph/shape.h"

#include "render/paragraph/itemize.h"
#include "render/paragraph/shaping_font.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <hb.h>
#include <memory>
#include <string>
#include <unordered_map>

namespace render {

namespace {

struct BufferDestroyer {
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

// One buffer per thread, cleared for each item.
hb_buffer_t* thread_buffer()
{
    thread_local std::unique_ptr<hb_buffer_t, BufferDestroyer> t_buffer(hb_buffer_create());
    hb_buffer_clear_contents(t_buffer.get());
    return t_buffer.get();
}

// What HarfBuzz gives for one glyph, before scaling: font units, the cluster relative to the
// context's start.
struct RawGlyph {
    uint32_t id;
    uint32_t cluster;
    int32_t x_advance;
    int32_t x_offset;
    int32_t y_offset;
    bool unsafe_to_break;
};

// Everything that decides HarfBuzz's output for an item: the font, the text with its context,
// the item within it, the direction, the script, the ends of the paragraph it touches and
// whether contextual alternates are off. Sizes and letter spacing are applied afterwards, so a
// text shaped once serves every size.
struct ShapeKey {
    Face const* face;
    std::string_view context;
    uint32_t start;
    uint32_t length;
    uint32_t script;
    uint8_t flags;

    bool operator==(ShapeKey const&) const = default;
};

struct StoredKey {
    // Holding the face keeps its address from being reused by another face while the entry lives.
    FaceHandle face;
    std::string context;
    uint32_t start;
    uint32_t length;
    uint32_t script;
    uint8_t flags;

    ShapeKey view() const { return { face.get(), context, start, length, script, flags }; }
};

struct KeyHash {
    using is_transparent = void;
    size_t operator()(ShapeKey const& key) const
    {
        size_t hash = std::hash<std::string_view>()(key.context);
        auto const mix = [&](uint64_t value) { hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2); };
        mix(reinterpret_cast<uintptr_t>(key.face));
        mix((uint64_t(key.start) << 32) | key.length);
        mix((uint64_t(key.script) << 8) | key.flags);
        return hash;
    }
    size_t operator()(StoredKey const& key) const { return (*this)(key.view()); }
};

struct KeyEqual {
    using is_transparent = void;
    bool operator()(StoredKey const& a, StoredKey const& b) const { return a.view() == b.view(); }
    bool operator()(ShapeKey const& a, StoredKey const& b) const { return a == b.view(); }
    bool operator()(StoredKey const& a, ShapeKey const& b) const { return a.view() == b; }
};

// The items a thread has shaped: a paragraph is laid out again and again (measured, drawn, laid
// out anew when anything about its box changes) and the same labels recur across slides. The
// store is emptied when it outgrows its bounds, which also lets go of the faces it holds.
struct ShapeStore {
    std::unordered_map<StoredKey, std::vector<RawGlyph>, KeyHash, KeyEqual> entries;
    size_t bytes = 0;
};

constexpr size_t k_store_entries = 4096;
constexpr size_t k_store_bytes = 8 << 20;
// Longer texts are shaped each time: they are rarely laid out unchanged and would crowd the store.
constexpr size_t k_longest_stored = 4096;

thread_local ShapeStore t_store;

enum ShapeFlags : uint8_t {
    k_right_to_left = 1,
    k_beginning = 2,
    k_end = 4,
    k_contextual_off = 8,
};

std::vector<RawGlyph> shape_raw(ShapeInput const& input, uint8_t flags)
{
    auto const& font = shaping_font(*input.face);
    hb_buffer_t* buffer = thread_buffer();
    auto const context_length = static_cast<int>(input.context_end - input.context_start);
    hb_buffer_add_utf8(buffer, input.text.data() + input.context_start, context_length,
        static_cast<unsigned>(input.start - input.context_start), static_cast<int>(input.end - input.start));
    // Clusters are byte offsets into the paragraph text while shaping; a tab is set as a space.
    auto const context_start = static_cast<uint32_t>(input.context_start);
    unsigned count = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    for (unsigned i = 0; i < count; ++i) {
        infos[i].cluster += context_start;
        if (infos[i].codepoint == U'\t')
            infos[i].codepoint = U' ';
    }
    hb_buffer_set_direction(buffer, (flags & k_right_to_left) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, hb_script_from_iso15924_tag(input.script));
    hb_buffer_set_flags(buffer,
        hb_buffer_flags_t(
            ((flags & k_beginning) ? HB_BUFFER_FLAG_BOT : 0) | ((flags & k_end) ? HB_BUFFER_FLAG_EOT : 0)));
    hb_feature_t const no_calt { HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END };
    bool const calt_off = (flags & k_contextual_off) != 0;
    hb_shape(font.font, buffer, calt_off ? &no_calt : nullptr, calt_off ? 1 : 0);

    infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t const* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    std::vector<RawGlyph> glyphs(count);
    for (unsigned i = 0; i < count; ++i) {
        glyphs[i] = {
            infos[i].codepoint,
            infos[i].cluster - context_start,
            positions[i].x_advance,
            positions[i].x_offset,
            positions[i].y_offset,
            (hb_glyph_info_get_glyph_flags(&infos[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0,
        };
    }
    return glyphs;
}

// The item's glyphs from the store, shaped and stored first when the store lacks them.
std::vector<RawGlyph> const& stored_glyphs(ShapeInput const& input, uint8_t flags, std::vector<RawGlyph>& unstored)
{
    size_t const context_length = input.context_end - input.context_start;
    if (context_length > k_longest_stored) {
        unstored = shape_raw(input, flags);
        return unstored;
    }
    ShapeKey const key { input.face->get(), input.text.substr(input.context_start, context_length),
        static_cast<uint32_t>(input.start - input.context_start), static_cast<uint32_t>(input.end - input.start),
        input.script, flags };
    auto& store = t_store;
    if (auto const found = store.entries.find(key); found != store.entries.end())
        return found->second;
    auto glyphs = shape_raw(input, flags);
    size_t const bytes = key.context.size() + glyphs.size() * sizeof(RawGlyph) + sizeof(StoredKey);
    if (store.entries.size() >= k_store_entries || store.bytes + bytes > k_store_bytes) {
        store.entries.clear();
        store.bytes = 0;
    }
    store.bytes += bytes;
    auto const [placed, inserted] = store.entries.emplace(
        StoredKey { *input.face, std::string(key.context), key.start, key.length, key.script, key.flags },
        std::move(glyphs));
    VERIFY(inserted);
    return placed->second;
}

size_t graphemes_in(std::span<size_t const> graphemes, size_t start, size_t end)
{
    auto const first = std::upper_bound(graphemes.begin(), graphemes.end(), start);
    auto const last = std::upper_bound(graphemes.begin(), graphemes.end(), end);
    return static_cast<size_t>(std::max<std::ptrdiff_t>(1, last - first));
}

}

void forget_shaped_items()
{
    t_store.entries.clear();
    t_store.bytes = 0;
}

std::vector<Glyph> shape(ShapeInput const& input)
{
    std::vector<Glyph> glyphs;
    shape(input, glyphs);
    return glyphs;
}

void shape(ShapeInput const& input, std::vector<Glyph>& out)
{
    auto const& style = *input.style;
    auto const& font = shaping_font(*input.face);
    uint8_t const flags = uint8_t((input.direction == Direction::RightToLeft ? k_right_to_left : 0)
        | (input.start == 0 ? k_beginning : 0) | (input.end == input.text.size() ? k_end : 0)
        | (style.contextual == Contextual::Off ? k_contextual_off : 0));
    std::vector<RawGlyph> unstored;
    auto const& raw = stored_glyphs(input, flags, unstored);

    auto const context_start = static_cast<uint32_t>(input.context_start);
    float const scale = style.font_size / font.units_per_em;
    auto const count = static_cast<unsigned>(raw.size());
    size_t const first = out.size();
    out.resize(first + count);
    std::span<Glyph> const glyphs(out.data() + first, count);
    for (unsigned i = 0; i < count; ++i) {
        glyphs[i] = {
            raw[i].id,
            raw[i].cluster + context_start,
            float(raw[i].x_advance) * scale,
            float(raw[i].x_offset) * scale,
            float(raw[i].y_offset) * scale,
            raw[i].unsafe_to_break,
        };
    }

    if (style.letter_spacing != 0 && count > 0) {
        bool const cursive = is_cursive(input.script);
        bool const rtl = input.direction == Direction::RightToLeft;
        // A cluster's glyphs are adjacent; the spacing widens the cluster's last glyph, once for
        // each grapheme cluster a ligature holds.
        for (unsigned i = 0; i < count; ++i) {
            uint32_t const cluster = glyphs[i].cluster;
            bool const last_of_cluster = i + 1 == count || glyphs[i + 1].cluster != cluster;
            if (!last_of_cluster)
                continue;
            // The cluster ends where the next cluster in logical order begins.
            size_t cluster_end = input.end;
            if (rtl) {
                for (unsigned j = i + 1; j-- > 0;) {
                    if (glyphs[j].cluster > cluster) {
                        cluster_end = glyphs[j].cluster;
                        break;
                    }
                }
            } else if (i + 1 < count) {
                cluster_end = glyphs[i + 1].cluster;
            }
            if (cursive) {
                size_t offset = cluster;
                if (!is_hanging_space(next_code_point(input.text, offset)))
                    continue;
            }
            glyphs[i].advance += style.letter_spacing * float(graphemes_in(input.graphemes, cluster, cluster_end));
        }
    }
}

}
