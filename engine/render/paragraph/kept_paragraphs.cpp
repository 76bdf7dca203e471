/*
 * Compares, hashes and sizes laid-out paragraphs and the keys they are kept under, and builds a
 * cache of recently used ones on top. A lookup goes through ParagraphKeyHash and
 * ParagraphKey::operator==, which both walk the JSON data, so what counts as equal in same_data
 * must hash alike in hash_into. An insertion first estimates its cost with paragraph_bytes, then
 * hands key, paragraph and cost to the cache. Apart from that path, same_paragraph checks two
 * finished layouts field by field. The cache and the fresh flag are separate per-thread states.
 */
#include "render/paragraph/kept_paragraphs.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

namespace render {

namespace {

thread_local bool t_fresh = false;

// Every comparison from here to same_paragraph names its fields by hand and allows no tolerance. A
// field added to one of these structs has to be added here too, or a difference in it goes
// unnoticed.
bool same_style(TextStyle const& a, TextStyle const& b)
{
    auto const same_face = [](StyleFace const& x, StyleFace const& y) { return x.name == y.name && x.face == y.face; };
    // Given both ends, std::equal also fails on lists of different length, so a family list never
    // matches a longer one that begins with it.
    return std::equal(a.faces.begin(), a.faces.end(), b.faces.begin(), b.faces.end(), same_face)
        && a.request == b.request && a.font_size == b.font_size && a.letter_spacing == b.letter_spacing
        && a.line_height == b.line_height && a.contextual == b.contextual && a.fill == b.fill
        && a.underline == b.underline && a.line_through == b.line_through;
}

bool same_line(LineMetrics const& a, LineMetrics const& b)
{
    return a.start == b.start && a.end == b.end && a.content_end == b.content_end && a.hard_break == b.hard_break
        && a.top == b.top && a.baseline == b.baseline && a.ascent == b.ascent && a.descent == b.descent
        && a.height == b.height && a.left == b.left && a.width == b.width;
}

bool same_font_run(FontRun const& a, FontRun const& b)
{
    return a.start == b.start && a.end == b.end && a.face_name == b.face_name && a.face == b.face;
}

bool same_decoration(std::optional<DecorationLine> const& a, std::optional<DecorationLine> const& b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Both sides agree on having a value by now, so an empty a means both are empty.
    return !a || (a->y == b->y && a->thickness == b->thickness);
}

bool same_glyph_run(GlyphRun const& a, GlyphRun const& b)
{
    return a.line == b.line && a.style == b.style && a.face_name == b.face_name && a.face == b.face
        && a.font_size == b.font_size && a.right_to_left == b.right_to_left && a.start == b.start && a.end == b.end
        && a.glyphs == b.glyphs && a.x == b.x && a.y == b.y && a.pen_x == b.pen_x && a.advances == b.advances
        && a.clusters == b.clusters && a.baseline == b.baseline && a.left == b.left && a.width == b.width
        && a.ascent == b.ascent && a.descent == b.descent && same_decoration(a.underline, b.underline)
        && same_decoration(a.line_through, b.line_through);
}

template<typename T, typename Same> bool same_all(std::vector<T> const& a, std::vector<T> const& b, Same same)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// The hash so far feeds into each step, so the order in which values are mixed matters.
void mix_into(size_t& hash, uint64_t value)
{
    hash ^= std::hash<uint64_t> {}(value) + 0x9e3779b97f4a7c15 + (hash << 6) + (hash >> 2);
}

void hash_into(size_t& hash, json::Value const& value)
{
    // The kind goes in first because same_data tells kinds apart: the integer 1 and the float 1.0
    // are different keys.
    mix_into(hash, uint64_t(value.kind()));
    switch (value.kind()) {
    case json::Kind::Null:
        break;
    case json::Kind::Bool:
        mix_into(hash, value.as_bool());
        break;
    case json::Kind::Unsigned:
        mix_into(hash, value.as_unsigned());
        break;
    case json::Kind::Signed:
        mix_into(hash, uint64_t(value.as_signed()));
        break;
    case json::Kind::Float:
        mix_into(hash, std::bit_cast<uint64_t>(value.as_float()));
        break;
    case json::Kind::String:
        mix_into(hash, std::hash<std::string_view> {}(value.as_string()));
        break;
    case json::Kind::Array:
        // The size marks where a container ends. Without it, [[1], 2] and [[1, 2]] would mix the
        // same sequence of kinds and numbers.
        mix_into(hash, value.size());
        for (auto const& element : value.as_array())
            hash_into(hash, element);
        break;
    case json::Kind::Object:
        mix_into(hash, value.size());
        for (auto const& member : value.as_object()) {
            mix_into(hash, std::hash<std::string_view> {}(member.key.view()));
            hash_into(hash, member.value);
        }
        break;
    }
}

}

bool same_data(json::Value const& a, json::Value const& b)
{
    // The recursion repeats this test at every nested value, so two trees that share most of their
    // parts are walked only where they part.
    if (a.same_as(b))
        return true;
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case json::Kind::Float:
        // Comparing bits also lets a NaN match itself, which == would refuse, leaving a key that
        // could never be found again.
        return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
    case json::Kind::Array: {
        auto const x = a.as_array();
        auto const y = b.as_array();
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), same_data);
    }
    case json::Kind::Object: {
        auto const x = a.as_object();
        auto const y = b.as_object();
        // Members are paired in the order as_object gives them, the same order hash_into mixes
        // them in.
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
            [](json::Member const& m, json::Member const& n) { return m.key == n.key && same_data(m.value, n.value); });
    }
    default:
        return a == b;
    }
}

size_t data_hash(json::Value const& value)
{
    size_t hash = 0;
    hash_into(hash, value);
    return hash;
}

// Each nested value adds its own sizeof to its content: ["ab", 3] counts three values and 2 bytes.
// Data shared with other holders is counted in full.
size_t data_bytes(json::Value const& value)
{
    size_t bytes = sizeof(json::Value);
    switch (value.kind()) {
    case json::Kind::String:
        return bytes + value.as_string().size();
    case json::Kind::Array:
        for (auto const& element : value.as_array())
            bytes += data_bytes(element);
        return bytes;
    case json::Kind::Object:
        for (auto const& member : value.as_object())
            bytes += member.key.view().size() + data_bytes(member.value);
        return bytes;
    default:
        return bytes;
    }
}

bool ParagraphKey::operator==(ParagraphKey const& other) const
{
    // The cheap fields come first, so the data is walked only when all of them match.
    return bundled == other.bundled && height_known == other.height_known && width_bits == other.width_bits
        && height_bits == other.height_bits && same_data(data, other.data);
}

size_t ParagraphKeyHash::operator()(ParagraphKey const& key) const
{
    auto hash = data_hash(key.data);
    auto const mix = [&](uint64_t value) { mix_into(hash, value); };
    // The registry counts by its address, as in operator==, not by the faces it holds.
    mix(reinterpret_cast<uintptr_t>(key.bundled));
    mix(uint64_t(key.height_known));
    mix(key.width_bits);
    mix(key.height_bits);
    return hash;
}

ParagraphCache::ParagraphCache(size_t max_entries, size_t max_bytes)
    : m_kept(max_entries, max_bytes)
{
}

// The handle shares ownership, so a paragraph the caller still holds outlives its eviction.
ParagraphHandle ParagraphCache::get(ParagraphKey const& key)
{
    return m_kept.get(key);
}

void ParagraphCache::insert(ParagraphKey key, ParagraphHandle paragraph)
{
    // The size is taken before the moves below, which give up both the key and the paragraph. The
    // paragraph must not be null.
    auto const bytes = paragraph_bytes(*paragraph, data_bytes(key.data));
    m_kept.insert(std::move(key), std::move(paragraph), bytes);
}

size_t paragraph_bytes(Paragraph const& paragraph, size_t key_bytes)
{
    // The key is held twice, in the entry and in the map, both sharing its data.
    size_t bytes = sizeof(Paragraph) + 2 * sizeof(ParagraphKey) + key_bytes + paragraph.text.size();
    for (auto const& style : paragraph.styles)
        bytes += sizeof(TextStyle) + style.faces.size() * sizeof(StyleFace) + style.request.family.size();
    bytes += paragraph.lines.size() * sizeof(LineMetrics);
    for (auto const& run : paragraph.font_runs)
        bytes += sizeof(FontRun) + run.face_name.size();
    for (auto const& run : paragraph.glyph_runs) {
        bytes += sizeof(GlyphRun) + run.face_name.size();
        // With four-byte floats this is 28 bytes a glyph, so a run of 100 glyphs adds 2800.
        bytes += run.glyphs.size() * (sizeof(uint32_t) * 2 + sizeof(float) * 5);
    }
    return bytes;
}

bool same_paragraph(Paragraph const& a, Paragraph const& b)
{
    return a.text == b.text && a.align == b.align && a.width == b.width && a.height == b.height
        && a.min_intrinsic_width == b.min_intrinsic_width && a.max_intrinsic_width == b.max_intrinsic_width
        && a.unresolved == b.unresolved && same_all(a.styles, b.styles, same_style)
        && same_all(a.lines, b.lines, same_line) && same_all(a.font_runs, b.font_runs, same_font_run)
        && same_all(a.glyph_runs, b.glyph_runs, same_glyph_run);
}

ParagraphCache& thread_paragraphs()
{
    // Built at the thread's first call and destroyed when the thread ends, so the reference must
    // not outlive the thread.
    thread_local ParagraphCache cache;
    return cache;
}

FreshParagraphs::FreshParagraphs()
    : m_was_active(t_fresh)
{
    t_fresh = true;
}

FreshParagraphs::~FreshParagraphs()
{
    // Restoring the earlier value lets scopes nest: an inner one saved true and leaves the flag
    // set, and the outer one, which saved false, clears it. They must end in reverse order, on the
    // thread that began them.
    t_fresh = m_was_active;
}

bool FreshParagraphs::active()
{
    // Neither get nor insert reads this flag, so whoever uses the cache has to ask here first.
    return t_fresh;
}

}
