/*
 * Decides which font face draws each stretch of styled text. choose_faces walks each run cluster
 * by cluster, asks choose for the first face in the style's list that has the needed glyphs, and
 * joins neighbours with the same answer. Emoji clusters try the emoji face first when it ends the
 * list. Characters that draw nothing follow the face before them, and controls get no face.
 * Clusters that no face covers fall to face 0 and are counted.
 */
#include "render/paragraph/fallback.h"

#include "render/fonts/bundled_fonts.h"
#include "render/paragraph/shaping_font.h"

#include <algorithm>
#include <unicode/uchar.h>

namespace render {

namespace {

bool needs_no_glyph(char32_t c)
{
    // ASCII has no default-ignorable characters, so the property lookup can be skipped for it.
    if (c < 0x80)
        return is_control(c);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || is_control(c);
}

// One font must supply the whole cluster: a letter followed by a combining accent is covered only
// if the font has both. Joiners and variation selectors are default-ignorable and do not count
// against it.
bool covers(ShapingFont const& font, std::string_view cluster)
{
    for (size_t offset = 0; offset < cluster.size();) {
        char32_t const c = next_code_point(cluster, offset);
        if (c == U'\t')
            continue; // shaped as a space
        if (!needs_no_glyph(c) && !font.has_glyph(c))
            return false;
    }
    return true;
}

bool only_unseen(std::string_view cluster)
{
    for (size_t offset = 0; offset < cluster.size();) {
        if (!needs_no_glyph(next_code_point(cluster, offset)))
            return false;
    }
    return true;
}

bool all_controls(std::string_view cluster)
{
    for (size_t offset = 0; offset < cluster.size();) {
        if (!is_control(next_code_point(cluster, offset)))
            return false;
    }
    return true;
}

// Stands for "no face yet", since 0 is a real index.
constexpr uint32_t k_no_face = UINT32_MAX;

enum class Choice : uint8_t { Resolved, Unresolved };

struct Chosen {
    uint32_t face;
    Choice choice;
};

// An unresolved answer still carries face 0, so the text gets a run and is drawn with the style's
// first face.
Chosen choose(TextStyle const& style, std::string_view cluster)
{
    auto const& faces = style.faces;
    // A printable ASCII character is never an emoji and always needs its glyph.
    if (cluster.size() == 1 && cluster[0] >= 0x20 && cluster[0] < 0x7F) {
        for (size_t i = 0; i < faces.size(); ++i) {
            if (shaping_font(faces[i].face).has_glyph(char32_t(cluster[0])))
                return { static_cast<uint32_t>(i), Choice::Resolved };
        }
        return { 0, Choice::Unresolved };
    }
    // An emoji cluster goes to the emoji face even when an earlier face covers it. If the emoji
    // face lacks a character, the normal order below applies.
    if (!faces.empty() && faces.back().name == k_emoji_name && is_emoji_cluster(cluster)
        && covers(shaping_font(faces.back().face), cluster))
        return { static_cast<uint32_t>(faces.size() - 1), Choice::Resolved };
    for (size_t i = 0; i < faces.size(); ++i) {
        if (covers(shaping_font(faces[i].face), cluster))
            return { static_cast<uint32_t>(i), Choice::Resolved };
    }
    return { 0, Choice::Unresolved };
}

}

bool is_emoji_cluster(std::string_view cluster)
{
    size_t offset = 0;
    if (cluster.empty())
        return false;
    char32_t const first = next_code_point(cluster, offset);
    bool text_presentation = false;
    // True for characters shown as emoji by default. Others, such as the heart U+2764, need one of
    // the signs looked for in the loop below, like the selector U+FE0F.
    bool emoji_presentation = u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI_PRESENTATION);
    bool const pictographic = u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EXTENDED_PICTOGRAPHIC);
    if (first >= 0x1F1E6 && first <= 0x1F1FF)
        return true; // a regional indicator: half of a flag, or a whole one
    while (offset < cluster.size()) {
        char32_t const c = next_code_point(cluster, offset);
        if (c == 0xFE0E)
            text_presentation = true;
        else if (c == 0xFE0F || c == 0x20E3)
            emoji_presentation = true;
        else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER))
            emoji_presentation = true;
        else if (c == 0x200D && pictographic)
            emoji_presentation = true;
    }
    // A text selector (U+FE0E) wins wherever it stands in the cluster, even over a modifier or a
    // joiner.
    return emoji_presentation && !text_presentation;
}

void choose_faces(std::string_view text, TextAnalysis const& analysis, std::span<TextStyle const> styles,
    std::span<StyledRange const> runs, FaceChoice& result)
{
    // The caller's object is overwritten, not added to, so it can be reused from one text to the
    // next.
    result.runs.clear();
    result.unresolved = 0;
    auto const& graphemes = analysis.graphemes;
    // Extends the last stretch when the new one touches it and shares its style and face. A
    // skipped control breaks the contact and so starts a new stretch.
    auto add = [&](size_t start, size_t end, uint32_t style, uint32_t face) {
        auto& out = result.runs;
        if (!out.empty() && out.back().end == start && out.back().style == style && out.back().face == face)
            out.back().end = end;
        else
            out.push_back({ start, end, style, face });
    };
    for (auto const& run : runs) {
        auto const& style = styles[run.style];
        // Clusters cut at the run's ends: a cluster that straddles a style change is chosen for
        // in each style.
        auto boundary = std::upper_bound(graphemes.begin(), graphemes.end(), run.start);
        size_t start = run.start;
        // The face of the cluster before, for clusters that need none; none after a control.
        uint32_t previous = k_no_face;
        while (start < run.end) {
            // With boundaries at 1, 4 and 6, a run over 0–3 gives the clusters 0–1 and 1–3; a run
            // starting at 3 then takes 3–4. The boundaries must be in ascending order for the
            // searches here to work.
            size_t end = boundary != graphemes.end() ? std::min(*boundary, run.end) : run.end;
            // A boundary beyond the run's end is not consumed, because the cluster was cut short
            // of it.
            if (boundary != graphemes.end() && *boundary <= run.end)
                ++boundary;
            auto const cluster = text.substr(start, end - start);
            bool const printable_ascii = cluster.size() == 1 && cluster[0] >= 0x20 && cluster[0] < 0x7F;
            if (printable_ascii) {
                auto const chosen = choose(style, cluster);
                if (chosen.choice == Choice::Unresolved)
                    ++result.unresolved;
                // The printable ASCII characters that follow, each a cluster of its own (no
                // non-ASCII byte after it could join it), go to the same face when it has them.
                size_t stretch_end = end;
                if (chosen.choice == Choice::Resolved) {
                    auto const& font = shaping_font(style.faces[chosen.face].face);
                    while (stretch_end < run.end) {
                        auto const byte = static_cast<unsigned char>(text[stretch_end]);
                        if (byte < 0x20 || byte >= 0x7F || !font.has_glyph(byte))
                            break;
                        // An ASCII character before a non-ASCII byte is left for the cluster path,
                        // since a combining mark may belong to it. The test looks past the run's
                        // end on purpose of the whole text, and stopping early only costs another
                        // lookup.
                        if (stretch_end + 1 < text.size() && static_cast<unsigned char>(text[stretch_end + 1]) >= 0x80)
                            break;
                        // The faces before the chosen one lack the character too.
                        bool earlier = false;
                        for (uint32_t i = 0; i < chosen.face && !earlier; ++i)
                            earlier = shaping_font(style.faces[i].face).has_glyph(byte);
                        // Without this test the shortcut could pick a later face than choose would
                        // for the same character.
                        if (earlier)
                            break;
                        ++stretch_end;
                    }
                }
                add(start, stretch_end, run.style, chosen.face);
                previous = chosen.face;
                if (stretch_end > end) {
                    end = stretch_end;
                    // The stretch may have passed many boundaries. If `boundary` stayed behind,
                    // the next cluster would end at or before its own start.
                    boundary = std::upper_bound(boundary, graphemes.end(), end);
                }
            } else if (all_controls(cluster)) {
                // No stretch is recorded for controls, so the result has a gap there, and an
                // unseen cluster right after one takes face 0.
                previous = k_no_face;
            } else if (only_unseen(cluster)) {
                // Staying with the previous face lets add extend its stretch instead of splitting
                // it around an invisible character. These clusters never count as unresolved.
                add(start, end, run.style, previous == k_no_face ? 0 : previous);
            } else {
                auto const chosen = choose(style, cluster);
                if (chosen.choice == Choice::Unresolved)
                    ++result.unresolved;
                add(start, end, run.style, chosen.face);
                previous = chosen.face;
            }
            start = end;
        }
    }
}

}
