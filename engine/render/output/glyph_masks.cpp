#include "render/output/glyph_masks.h"

#include <cmath>
#include <ft2build.h>
#include <memory>
#include <unordered_map>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

namespace render {

namespace {

// How many masks, and how many bytes of coverage, a thread keeps before it drops them all.
constexpr size_t k_max_masks = 8192;
constexpr size_t k_max_mask_bytes = 32 * 1024 * 1024;

struct Key {
    uint32_t glyph;
    int quarter;
    double pixels_per_em;
    bool operator==(Key const&) const = default;
};

struct KeyHash {
    size_t operator()(Key const& key) const
    {
        auto const size = std::hash<double> {}(key.pixels_per_em);
        return size ^ (size_t(key.glyph) << 2 | size_t(key.quarter)) * 0x9E3779B97F4A7C15ull;
    }
};

struct FaceMasks {
    // Held so that the face outlives its masks and its address is not reused while they exist.
    FaceHandle face;
    // Null for a glyph without outline.
    std::unordered_map<Key, std::unique_ptr<GlyphMask>, KeyHash> masks;
};

struct Store {
    std::unordered_map<Face const*, FaceMasks> faces;
    size_t count = 0;
    size_t bytes = 0;
};

size_t bytes_of(FaceMasks const& masks)
{
    size_t bytes = 0;
    for (auto const& [key, mask] : masks.masks)
        bytes += mask ? mask->coverage.size() : 0;
    return bytes;
}

thread_local Store t_store;

float units_per_em(FT_Face face)
{
    // The header's value: FreeType fills its own only for faces with outlines.
    auto const* head = static_cast<TT_Header const*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    if (head && head->Units_Per_EM > 0)
        return float(head->Units_Per_EM);
    return face->units_per_EM > 0 ? float(face->units_per_EM) : 1000.0f;
}

std::unique_ptr<GlyphMask> render_mask(Face const& face, uint32_t glyph, double pixels_per_em, int quarter)
{
    auto* ft = face.ft_face();
    // Outlines in font units, with the instance's variations applied: the face's size and
    // transform, which Cairo sets for its own use of the face, are left alone.
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM)
        != 0)
        return nullptr;
    if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return nullptr;
    auto* outline = &ft->glyph->outline;
    // Font units to 26.6 device pixels.
    auto const scale = FT_Fixed(std::llround(pixels_per_em / units_per_em(ft) * 64.0 * 65536.0));
    FT_Matrix const matrix { scale, 0, 0, scale };
    FT_Outline_Transform(outline, &matrix);
    FT_Outline_Translate(outline, quarter * 16, 0);
    auto mask = std::make_unique<GlyphMask>();
    if (outline->n_points == 0)
        return mask;
    // FreeType's own renderer, as Cairo draws a glyph: it takes care of contours that overlap.
    if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return nullptr;
    auto const& bitmap = ft->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0)
        return mask;
    mask->left = ft->glyph->bitmap_left;
    mask->top = ft->glyph->bitmap_top;
    mask->width = int(bitmap.width);
    mask->height = int(bitmap.rows);
    mask->coverage.resize(size_t(mask->width) * size_t(mask->height));
    for (int row = 0; row < mask->height; ++row) {
        auto const* source = bitmap.pitch >= 0 ? bitmap.buffer + ptrdiff_t(row) * bitmap.pitch
                                               : bitmap.buffer + ptrdiff_t(mask->height - 1 - row) * -bitmap.pitch;
        std::copy(source, source + mask->width, mask->coverage.begin() + ptrdiff_t(row) * mask->width);
    }
    return mask;
}

}

QuarterPosition quarter_position(double x)
{
    auto const quarters = int64_t(std::floor(x * 4 + 0.5));
    return { quarters >> 2, int(quarters & 3) };
}

GlyphMask const* glyph_mask(FaceHandle const& face, uint32_t glyph, double pixels_per_em, int quarter)
{
    if (!face || !(pixels_per_em > 0) || pixels_per_em > MAX_MASK_PIXELS_PER_EM || quarter < 0 || quarter > 3)
        return nullptr;
    auto& store = t_store;
    if (store.count >= k_max_masks || store.bytes >= k_max_mask_bytes) {
        store.faces.clear();
        store.count = 0;
        store.bytes = 0;
    }
    auto slot = store.faces.find(face.get());
    if (slot == store.faces.end()) {
        // Faces that only this store still holds are done with.
        for (auto it = store.faces.begin(); it != store.faces.end();) {
            if (it->second.face.use_count() == 1) {
                store.count -= it->second.masks.size();
                store.bytes -= bytes_of(it->second);
                it = store.faces.erase(it);
            } else {
                ++it;
            }
        }
        slot = store.faces.emplace(face.get(), FaceMasks { face, {} }).first;
    }
    auto& entry = slot->second;
    Key const key { glyph, quarter, pixels_per_em };
    auto found = entry.masks.find(key);
    if (found == entry.masks.end()) {
        found = entry.masks.emplace(key, render_mask(*face, glyph, pixels_per_em, quarter)).first;
        ++store.count;
        store.bytes += found->second ? found->second->coverage.size() : 0;
    }
    return found->second.get();
}

}
