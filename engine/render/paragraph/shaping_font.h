// The HarfBuzz font and the line metrics of a face, made once per face and thread.
//
// Shaping runs on HarfBuzz's own OpenType functions over the face's bytes, at the face's design
// coordinates and at a scale of one unit per font unit, so one font serves every size: advances
// are scaled to points afterwards and never rounded to pixels. Line metrics are read from the font
// tables through FreeType, which has applied the instance's metric variations.
//
// A thread keeps its fonts by face, holding the face; fonts of faces that nobody else holds any
// more are released as the cache grows.
#pragma once

#include "render/fonts/face.h"

#include <bitset>
#include <cstdint>

struct hb_font_t;

namespace render {

// Vertical metrics as fractions of the font size. Ascent, descent and the line gap are distances
// (positive); positions are above the baseline when positive.
struct FontMetrics {
    float ascent = 0;
    float descent = 0;
    float line_gap = 0;
    float underline_position = 0;
    float underline_thickness = 0;
    float strikeout_position = 0;
    float strikeout_thickness = 0;
};

struct ShapingFont {
    hb_font_t* font = nullptr;
    float units_per_em = 1000;
    FontMetrics metrics;
    // Which ASCII characters the face has, looked up once.
    std::bitset<128> ascii;

    bool has_glyph(char32_t code_point) const
    {
        return code_point < 128 ? ascii[code_point] : has_glyph_beyond_ascii(code_point);
    }

private:
    bool has_glyph_beyond_ascii(char32_t code_point) const;
};

// This thread's font for a face. The reference stays valid while the caller holds the face.
ShapingFont const& shaping_font(FaceHandle const& face);

// The metrics of a face: ascent, descent and line gap from OS/2's typographic values when the
// font asks for them (USE_TYPO_METRICS) or its hhea has none, else from hhea (both with the
// instance's metric variations applied);
// the underline from post; the strikeout from OS/2, or half the x-height and the underline's
// thickness when the font has none.
FontMetrics read_metrics(Face const& face);

}
