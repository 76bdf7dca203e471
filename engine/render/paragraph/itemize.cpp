#include "render/paragraph/itemize.h"

#include "foundation/error.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace render {

namespace {

uint32_t tag(char const (&four)[5])
{
    return (uint32_t(uint8_t(four[0])) << 24) | (uint32_t(uint8_t(four[1])) << 16) | (uint32_t(uint8_t(four[2])) << 8)
        | uint32_t(uint8_t(four[3]));
}

// The OpenType tag of an ICU script: its four-letter ISO 15924 code, which is how HarfBuzz names
// scripts too.
uint32_t script_tag(UScriptCode code)
{
    // Looking a name up walks ICU's property tables; each thread keeps the tags it has seen.
    thread_local std::array<uint32_t, USCRIPT_CODE_LIMIT> t_tags {};
    if (code >= 0 && code < USCRIPT_CODE_LIMIT && t_tags[size_t(code)] != 0)
        return t_tags[size_t(code)];
    char const* name = uscript_getShortName(code);
    if (!name || std::char_traits<char>::length(name) != 4)
        return tag("Zyyy");
    uint32_t const packed = (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16)
        | (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
    if (code >= 0 && code < USCRIPT_CODE_LIMIT)
        t_tags[size_t(code)] = packed;
    return packed;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// Opening an ICU break iterator loads its rules; each thread keeps one and points it at each text.
UBreakIterator* character_iterator()
{
    thread_local BreakIterator t_iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        BreakIterator iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        VERIFY(U_SUCCESS(status));
        return iterator;
    }();
    return t_iterator.get();
}

// Whether a character can take a level above a left-to-right paragraph's: a right-to-left
// letter, an Arabic number or an explicit embedding, override or isolate. Without one, every
// other character resolves to the paragraph's own level (bullets, dashes and quotes included).
bool raises_level(UChar32 c)
{
    switch (u_charDirection(c)) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
        return true;
    default:
        return false;
    }
}

void bidi_runs(std::string_view text, Utf16Text const& utf16, std::vector<BidiRun>& runs)
{
    size_t const n = text.size();
    runs.clear();
    // Without a character that raises a level (none lies below U+0590), every level is the
    // paragraph's.
    bool any_rtl = false;
    for (size_t i = 0; i < utf16.units.size() && !any_rtl;) {
        if (utf16.units[i] < 0x0590) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U16_NEXT(utf16.units.data(), i, utf16.units.size(), c);
        any_rtl = raises_level(c);
    }
    if (!any_rtl || n == 0) {
        runs.push_back({ 0, n, 0 });
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), ubidi_close);
    ubidi_setPara(bidi.get(), utf16.units.data(), static_cast<int32_t>(utf16.units.size()), 0, nullptr, &status);
    UBiDiLevel const* levels = U_SUCCESS(status) ? ubidi_getLevels(bidi.get(), &status) : nullptr;
    if (!U_SUCCESS(status) || !levels) {
        runs.push_back({ 0, n, 0 });
        return;
    }
    for (size_t i = 0; i < utf16.units.size(); ++i) {
        size_t const byte = utf16.byte_of[i];
        uint8_t const level = levels[i];
        if (!runs.empty() && runs.back().level == level)
            continue;
        if (!runs.empty())
            runs.back().end = byte;
        runs.push_back({ byte, n, level });
    }
}

void script_runs(std::string_view text, std::vector<ScriptRun>& runs)
{
    size_t const n = text.size();
    runs.clear();
    // Characters of no script wait for the next script to begin; until a script appears they
    // belong to the first one.
    size_t pending_start = 0;
    bool have_script = false;
    for (size_t offset = 0; offset < n;) {
        size_t const start = offset;
        char32_t const c = next_code_point(text, offset);
        UErrorCode status = U_ZERO_ERROR;
        auto const code = c < 0x80 ? (((c | 0x20) >= U'a' && (c | 0x20) <= U'z') ? USCRIPT_LATIN : USCRIPT_COMMON)
                                   : uscript_getScript(static_cast<UChar32>(c), &status);
        if (!U_SUCCESS(status) || code == USCRIPT_COMMON || code == USCRIPT_INHERITED || code == USCRIPT_UNKNOWN)
            continue;
        uint32_t const script = script_tag(code);
        if (!have_script) {
            runs.push_back({ pending_start, n, script });
            have_script = true;
        } else if (runs.back().script != script) {
            runs.back().end = start;
            runs.push_back({ start, n, script });
        }
    }
    if (runs.empty())
        runs.push_back({ 0, n, tag("Zyyy") });
}

// Whether a character is a grapheme cluster of its own whatever stands around it, but for CR
// before LF: Latin letters without combining marks, the Latin-1 signs and the general punctuation
// (dashes, quotes, bullets, ellipsis), short of the joiners, the bidirectional controls and the
// line and paragraph separators.
bool stands_alone(char16_t unit)
{
    return unit < 0x0300 || (unit >= 0x2010 && unit <= 0x2027) || (unit >= 0x2030 && unit <= 0x205E);
}

// The clusters of a text made only of characters that stand alone: one per character, CR LF
// one. False for any other text, leaving `boundaries` to be filled again.
bool plain_grapheme_boundaries(Utf16Text const& utf16, size_t n, std::vector<size_t>& boundaries)
{
    boundaries.clear();
    boundaries.push_back(0);
    size_t const length = utf16.units.size();
    for (size_t i = 0; i < length; ++i) {
        char16_t const unit = utf16.units[i];
        if (!stands_alone(unit))
            return false;
        if (unit == u'\r' && i + 1 < length && utf16.units[i + 1] == u'\n')
            continue;
        boundaries.push_back(utf16.byte_of[i + 1]);
    }
    if (boundaries.back() != n)
        boundaries.push_back(n);
    return true;
}

}

// The clusters ICU's rules find, whatever the text.
std::vector<size_t> grapheme_boundaries_by_rules(Utf16Text const& utf16, size_t n)
{
    std::vector<size_t> boundaries;
    grapheme_boundaries_by_rules(utf16, n, boundaries);
    return boundaries;
}

void grapheme_boundaries_by_rules(Utf16Text const& utf16, size_t n, std::vector<size_t>& boundaries)
{
    boundaries.clear();
    boundaries.push_back(0);
    auto* iterator = character_iterator();
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator, utf16.units.data(), static_cast<int32_t>(utf16.units.size()), &status);
    VERIFY(U_SUCCESS(status));
    for (int32_t at = ubrk_next(iterator); at != UBRK_DONE; at = ubrk_next(iterator))
        boundaries.push_back(utf16.byte_of[static_cast<size_t>(at)]);
    // Detach the iterator from this text, which it must not outlive.
    ubrk_setText(iterator, nullptr, 0, &status);
    if (boundaries.back() != n)
        boundaries.push_back(n);
}

std::vector<size_t> grapheme_boundaries(Utf16Text const& utf16, size_t n)
{
    std::vector<size_t> boundaries;
    grapheme_boundaries(utf16, n, boundaries);
    return boundaries;
}

void grapheme_boundaries(Utf16Text const& utf16, size_t n, std::vector<size_t>& boundaries)
{
    boundaries.clear();
    boundaries.push_back(0);
    if (utf16.units.empty())
        return;
    // ASCII text: every character is a cluster, but CR LF is one.
    if (utf16.units.size() == n) {
        for (size_t i = 1; i <= n; ++i) {
            if (!(i < n && utf16.units[i - 1] == u'\r' && utf16.units[i] == u'\n'))
                boundaries.push_back(i);
        }
        return;
    }
    if (plain_grapheme_boundaries(utf16, n, boundaries)) {
#ifndef NDEBUG
        VERIFY(boundaries == grapheme_boundaries_by_rules(utf16, n));
#endif
        return;
    }
    grapheme_boundaries_by_rules(utf16, n, boundaries);
}

Utf16Text Utf16Text::from(std::string_view text)
{
    Utf16Text result;
    result.assign(text);
    return result;
}

void Utf16Text::assign(std::string_view text)
{
    auto& result = *this;
    result.units.clear();
    result.byte_of.clear();
    // An ASCII text is its own UTF-16 text, one unit a byte; most texts are.
    size_t offset = 0;
    while (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x80)
        ++offset;
    if (offset == text.size()) {
        result.units.resize(text.size());
        result.byte_of.resize(text.size() + 1);
        for (size_t i = 0; i < text.size(); ++i) {
            result.units[i] = static_cast<char16_t>(text[i]);
            result.byte_of[i] = static_cast<uint32_t>(i);
        }
        result.byte_of[text.size()] = static_cast<uint32_t>(text.size());
        return;
    }
    result.units.reserve(text.size());
    result.byte_of.reserve(text.size() + 1);
    for (offset = 0; offset < text.size();) {
        auto const start = static_cast<uint32_t>(offset);
        auto const byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            result.units.push_back(static_cast<char16_t>(byte));
            result.byte_of.push_back(start);
            ++offset;
            continue;
        }
        char32_t const c = next_code_point_decoded(text, offset);
        if (c <= 0xFFFF) {
            result.units.push_back(static_cast<char16_t>(c));
            result.byte_of.push_back(start);
        } else {
            result.units.push_back(static_cast<char16_t>(U16_LEAD(c)));
            result.units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
            result.byte_of.push_back(start);
            result.byte_of.push_back(start);
        }
    }
    result.byte_of.push_back(static_cast<uint32_t>(text.size()));
}

char32_t next_code_point_decoded(std::string_view text, size_t& offset)
{
    UChar32 c = 0;
    auto i = static_cast<int32_t>(offset);
    U8_NEXT(reinterpret_cast<uint8_t const*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    offset = static_cast<size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t previous_code_point_decoded(std::string_view text, size_t& offset)
{
    UChar32 c = 0;
    auto i = static_cast<int32_t>(offset);
    U8_PREV(reinterpret_cast<uint8_t const*>(text.data()), 0, i, c);
    offset = static_cast<size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_control(char32_t code_point)
{
    if (code_point < 0x80)
        return (code_point < 0x20 && code_point != U'\t') || code_point == 0x7F;
    if (code_point == 0x2028 || code_point == 0x2029)
        return true;
    return u_charType(static_cast<UChar32>(code_point)) == U_CONTROL_CHAR;
}

bool is_hanging_space(char32_t code_point)
{
    if (code_point == U' ' || code_point == U'\t')
        return true;
    if (code_point < 0x80)
        return is_control(code_point);
    if (code_point == 0x00A0 || code_point == 0x2007 || code_point == 0x202F)
        return false;
    return is_control(code_point) || u_charType(static_cast<UChar32>(code_point)) == U_SPACE_SEPARATOR;
}

bool is_cursive(uint32_t script)
{
    static constexpr char const k_cursive[][5] = {
        "Arab",
        "Syrc",
        "Nkoo",
        "Mong",
        "Mand",
        "Mani",
        "Phlp",
        "Adlm",
        "Rohg",
        "Sogd",
        "Ougr",
        "Phag",
    };
    for (auto const& name : k_cursive) {
        if (tag(name) == script)
            return true;
    }
    return false;
}

void analyse(std::string_view text, TextAnalysis& analysis)
{
    size_t const n = text.size();
    analysis.utf16.assign(text);
    grapheme_boundaries(analysis.utf16, n, analysis.graphemes);
    analysis.controls.clear();
    if (analysis.utf16.units.size() == n) {
        // ASCII text, as most is: no character raises a level, the letters are Latin and
        // everything else is common to all scripts, and each control is one byte.
        analysis.bidi.assign(1, { 0, n, 0 });
        bool const letter
            = std::any_of(text.begin(), text.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
        analysis.scripts.assign(1, { 0, n, letter ? tag("Latn") : tag("Zyyy") });
        for (size_t i = 0; i < n; ++i) {
            if (is_control(static_cast<unsigned char>(text[i])))
                analysis.controls.push_back({ i, i + 1 });
        }
#ifndef NDEBUG
        std::vector<BidiRun> bidi;
        bidi_runs(text, analysis.utf16, bidi);
        VERIFY(bidi == analysis.bidi);
        std::vector<ScriptRun> scripts;
        script_runs(text, scripts);
        VERIFY(scripts == analysis.scripts);
#endif
        return;
    }
    bidi_runs(text, analysis.utf16, analysis.bidi);
    script_runs(text, analysis.scripts);
    for (size_t offset = 0; offset < n;) {
        size_t const start = offset;
        if (is_control(next_code_point(text, offset)))
            analysis.controls.push_back({ start, offset });
    }
}

}
