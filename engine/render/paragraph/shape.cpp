#include "render/paragraph/shape.h"

#include "render/paragraph/itemize.h"
#include "render/paragraph/shaping_font.h"

#include <algorithm>
#include <hb.h>
#include <memory>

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

size_t graphemes_in(std::span<size_t const> graphemes, size_t start, size_t end)
{
    auto const first = std::upper_bound(graphemes.begin(), graphemes.end(), start);
    auto const last = std::upper_bound(graphemes.begin(), graphemes.end(), end);
    return static_cast<size_t>(std::max<std::ptrdiff_t>(1, last - first));
}

}

std::vector<Glyph> shape(ShapeInput const& input)
{
    auto const& style = *input.style;
    auto const& font = shaping_font(*input.face);
    hb_buffer_t* buffer = thread_buffer();
    auto const context_length = static_cast<int>(input.context_end - input.context_start);
    hb_buffer_add_utf8(buffer, input.text.data() + input.context_start, context_length,
        static_cast<unsigned>(input.start - input.context_start), static_cast<int>(input.end - input.start));
    // Clusters are byte offsets into the paragraph text; a tab is set as a space.
    unsigned count = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    for (unsigned i = 0; i < count; ++i) {
        infos[i].cluster += static_cast<uint32_t>(input.context_start);
        if (infos[i].codepoint == U'\t')
            infos[i].codepoint = U' ';
    }
    hb_buffer_set_direction(buffer, input.direction == Direction::RightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, hb_script_from_iso15924_tag(input.script));
    hb_buffer_set_flags(buffer,
        hb_buffer_flags_t(
            (input.start == 0 ? HB_BUFFER_FLAG_BOT : 0) | (input.end == input.text.size() ? HB_BUFFER_FLAG_EOT : 0)));
    hb_feature_t const no_calt { HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END };
    bool const calt_off = style.contextual == Contextual::Off;
    hb_shape(font.font, buffer, calt_off ? &no_calt : nullptr, calt_off ? 1 : 0);

    infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t const* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    float const scale = style.font_size / font.units_per_em;
    std::vector<Glyph> glyphs(count);
    for (unsigned i = 0; i < count; ++i) {
        glyphs[i] = {
            infos[i].codepoint,
            infos[i].cluster,
            float(positions[i].x_advance) * scale,
            float(positions[i].x_offset) * scale,
            float(positions[i].y_offset) * scale,
            (hb_glyph_info_get_glyph_flags(&infos[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0,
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
    return glyphs;
}

}
