/*
 * Builds a HarfBuzz font and line metrics for a face and keeps them per thread, so no lock is
 * taken. A lookup in shaping_font first compares the face's address with the last one asked for,
 * then searches the map, and only on a miss builds an entry: the font over the face's bytes, its
 * metrics, then a table of the ASCII characters it maps. Each entry holds its face, so an address
 * used as a key cannot pass to another face while the entry lives.
 */
#include "render/paragraph/shaping_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <hb-ot.h>
#include <hb.h>
#include <memory>
#include <unordered_map>
#include <vector>

namespace render {

namespace {

struct Entry {
    // Held so that the bytes HarfBuzz reads stay alive; an entry that is the face's last holder
    // is swept out.
    FaceHandle face;
    ShapingFont shaping;

    Entry() = default;
    // A copy would destroy the same HarfBuzz font twice.
    Entry(Entry const&) = delete;
    Entry& operator=(Entry const&) = delete;
    // The body runs before the members are destroyed, so the font goes while `face` still keeps
    // its bytes alive.
    ~Entry()
    {
        if (shaping.font)
            hb_font_destroy(shaping.font);
    }
};

struct Cache {
    std::unordered_map<Face const*, std::unique_ptr<Entry>> entries;
    // Faces nobody else holds are swept out when the cache has doubled since the last sweep.
    size_t sweep_at = 64;
};

thread_local Cache t_cache;
// The last face asked for: a paragraph asks for the same few faces again and again.
thread_local Face const* t_last_face = nullptr;
// Set together with t_last_face. Neither holds anything: the cache entry does, and shaping_font
// moves both to the face in hand before a sweep erases entries.
thread_local ShapingFont const* t_last_font = nullptr;

hb_font_t* make_font(Face const& face)
{
    auto const bytes = face.bytes();
    // The blob points at the face's bytes without copying or owning them.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<char const*>(bytes.data()), static_cast<unsigned>(bytes.size()),
        HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    // FreeType keeps a named instance's index in the upper 16 bits, so 0x00020001 means face 1 of
    // the file. The instance itself is set through the design coordinates below.
    hb_face_t* hb_face = hb_face_create(blob, static_cast<unsigned>(face.ft_face()->face_index & 0xFFFF));
    // The HarfBuzz face has its own reference to the blob, as the font has to the face, so only
    // the local references are dropped.
    hb_blob_destroy(blob);
    hb_font_t* font = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    auto const upem = static_cast<int>(hb_face_get_upem(hb_font_get_face(font)));
    hb_font_set_scale(font, upem, upem);
    auto const coordinates = face.design_coordinates();
    if (!coordinates.empty()) {
        std::vector<hb_variation_t> variations;
        for (auto const& coordinate : coordinates)
            variations.push_back({ coordinate.axis, coordinate.value });
        hb_font_set_variations(font, variations.data(), static_cast<unsigned>(variations.size()));
    }
    return font;
}

}

bool ShapingFont::has_glyph_beyond_ascii(char32_t code_point) const
{
    hb_codepoint_t glyph = 0;
    // Glyph 0 is the font's missing-glyph shape, so a character mapped to it counts as absent.
    return hb_font_get_nominal_glyph(font, code_point, &glyph) && glyph != 0;
}

FontMetrics read_metrics(Face const& face)
{
    FT_Face const ft = face.ft_face();
    // The units per em come from the font's header: FreeType fills its own copy (and its
    // ascender, descender and underline) only for faces with outlines, which a colour bitmap
    // face such as the emoji face lacks.
    auto const* head = static_cast<TT_Header const*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HEAD));
    // Stays only when neither source gives a positive value, so the divisions below never divide
    // by zero.
    float upem = 1000.0f;
    if (head && head->Units_Per_EM > 0)
        upem = float(head->Units_Per_EM);
    else if (ft->units_per_EM > 0)
        upem = float(ft->units_per_EM);
    FontMetrics metrics;
    auto const* os2 = static_cast<TT_OS2 const*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    auto const* hhea = static_cast<TT_HoriHeader const*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
    auto const* post = static_cast<TT_Postscript const*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST));
    // FreeType marks an absent OS/2 table with version 0xFFFF.
    bool const has_os2 = os2 && os2->version != 0xFFFF;
    bool const use_typo = has_os2 && (os2->fsSelection & (1u << 7));
    if (use_typo || (has_os2 && (!hhea || (hhea->Ascender == 0 && hhea->Descender == 0)))) {
        metrics.ascent = float(os2->sTypoAscender) / upem;
        // Descenders are negative below the baseline: -512 at 2048 units per em gives a descent of
        // 0.25.
        metrics.descent = -float(os2->sTypoDescender) / upem;
        metrics.line_gap = float(os2->sTypoLineGap) / upem;
    } else if (hhea) {
        metrics.ascent = float(hhea->Ascender) / upem;
        metrics.descent = -float(hhea->Descender) / upem;
        metrics.line_gap = float(hhea->Line_Gap) / upem;
    } else {
        // With neither OS/2 nor hhea, the line gap keeps its default of 0.
        metrics.ascent = float(ft->ascender) / upem;
        metrics.descent = -float(ft->descender) / upem;
    }
    metrics.line_gap = std::max(0.0f, metrics.line_gap);
    if (ft->units_per_EM == 0 && post) {
        // What FreeType would have made of post for a face with outlines: the position of the
        // underline's centre.
        metrics.underline_position = float(post->underlinePosition - post->underlineThickness / 2) / upem;
        metrics.underline_thickness = float(post->underlineThickness) / upem;
    } else {
        metrics.underline_position = float(ft->underline_position) / upem;
        metrics.underline_thickness = float(ft->underline_thickness) / upem;
    }
    // Must come before the strikeout, which may borrow this thickness.
    if (metrics.underline_thickness <= 0)
        metrics.underline_thickness = 0.05f;
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
        metrics.strikeout_position = float(os2->yStrikeoutPosition) / upem;
        metrics.strikeout_thickness = float(os2->yStrikeoutSize) / upem;
    } else {
        // sxHeight exists from OS/2 version 2 on. Without it, 0.5 puts the strikeout at 0.25 of
        // the font size.
        float const x_height = os2 && os2->version >= 2 && os2->sxHeight > 0 ? float(os2->sxHeight) / upem : 0.5f;
        metrics.strikeout_position = x_height / 2;
        metrics.strikeout_thickness = metrics.underline_thickness;
    }
    return metrics;
}

ShapingFont const& shaping_font(FaceHandle const& face)
{
    if (face.get() == t_last_face)
        return *t_last_font;
    auto& cache = t_cache;
    // A new face gets an empty pointer here, which the test below tells from a finished entry.
    auto& slot = cache.entries[face.get()];
    if (slot) {
        t_last_face = face.get();
        t_last_font = &slot->shaping;
        return slot->shaping;
    }
    slot = std::make_unique<Entry>();
    slot->face = face;
    slot->shaping.font = make_font(*face);
    slot->shaping.units_per_em = float(hb_face_get_upem(hb_font_get_face(slot->shaping.font)));
    slot->shaping.metrics = read_metrics(*face);
    for (char32_t c = 0; c < 128; ++c) {
        hb_codepoint_t glyph = 0;
        slot->shaping.ascii[c] = hb_font_get_nominal_glyph(slot->shaping.font, c, &glyph) && glyph != 0;
    }
    ShapingFont const& result = slot->shaping;
    t_last_face = face.get();
    t_last_font = &result;
    if (cache.entries.size() >= cache.sweep_at) {
        for (auto it = cache.entries.begin(); it != cache.entries.end();) {
            // A count of 1 is the entry's own handle. The entry just built survives, since the
            // caller's handle counts too, and `result` stays valid.
            if (it->second->face.use_count() == 1)
                it = cache.entries.erase(it);
            else
                ++it;
        }
        // If 50 entries remain the next sweep comes at 100; if 20 remain, at 64.
        cache.sweep_at = std::max<size_t>(64, 2 * cache.entries.size());
    }
    return result;
}

}
