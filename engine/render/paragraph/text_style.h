// How a text node's properties become the style its text is laid out and drawn with.
//
// A style names its faces through a fixed family list: the node's own face (a built-in alias, or
// an installed face registered for this request), then the built-in fallback faces below, then the
// colour emoji face. Nothing else is ever tried, so a character none of them has stays unresolved
// and the paragraph is refused rather than drawn with empty boxes.
//
// The fill stays the node's JSON paint value here: its colour (or gradient) is read where the text
// is drawn.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "render/fonts/face.h"
#include "render/fonts/font_registry.h"
#include "render/fonts/fonts.h"
#include "render/paint/color.h"
#include "render/paint/paint.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace render {

// The fallback faces after the node's own, in order; the emoji face comes last.
inline constexpr std::array<std::string_view, 5> k_fallback_faces = {
    "Tessary-Inter|400|false",
    "Tessary-JetBrains Mono|400|false",
    "Tessary-Noto Sans Math|400|false",
    "Tessary-Noto Sans Symbols 2|400|false",
    "Tessary-Noto Sans Symbols|400|false",
};

// One face of a family list: its registered family name and the face.
struct StyleFace {
    std::string name;
    FaceHandle face;
};

// A family list, which never changes once made: styles that name the same face first share one
// list, so copying a style copies no face.
class FaceList {
public:
    FaceList() = default;
    explicit FaceList(std::vector<StyleFace> faces);

    size_t size() const { return m_faces ? m_faces->size() : 0; }
    bool empty() const { return size() == 0; }
    StyleFace const& operator[](size_t index) const { return (*m_faces)[index]; }
    StyleFace const& front() const { return m_faces->front(); }
    StyleFace const& back() const { return m_faces->back(); }
    StyleFace const* begin() const { return m_faces ? m_faces->data() : nullptr; }
    StyleFace const* end() const { return m_faces ? m_faces->data() + m_faces->size() : nullptr; }

private:
    std::shared_ptr<std::vector<StyleFace> const> m_faces;
};

// Whether the font's contextual alternates ("calt") apply.
enum class Contextual : uint8_t { Font, Off };

// What colours the text.
struct TextFill {
    enum class Kind : uint8_t {
        // No "fill" key: opaque black.
        Black,
        // A "fill" that yields no paint (null, an empty list, only disabled paints).
        Transparent,
        // One solid paint: `paint` is its JSON value.
        Solid,
        // One gradient paint over the box (0, 0)–(width, height): `paint` is its JSON value.
        Gradient,
    };
    Kind kind = Kind::Black;
    json::Value paint;
    float width = 0;
    float height = 0;
    // The text colour: the solid paint's colour, opaque black for Black and Gradient, fully
    // transparent for Transparent.
    Color color { 0xFF000000 };
    // For Gradient: the gradient made by fill_paint over (0, 0)–(width, height).
    std::optional<Paint> gradient;

    bool operator==(TextFill const&) const = default;
};

struct TextStyle {
    // The family list: the node's face first, then the fallback faces the renderer has; the
    // emoji face last.
    FaceList faces;
    FontRequest request;
    float font_size = 14;
    float letter_spacing = 0;
    // The height multiplier when the node has a "lineHeight" key: the line is that many times the
    // font size, the extra space split equally above and below the glyphs. Without it the
    // font's own ascent, descent and line gap apply.
    std::optional<float> line_height;
    Contextual contextual = Contextual::Font;
    TextFill fill;
    bool underline = false;
    bool line_through = false;
};

// A piece of a paragraph's text in one style: byte offsets and the style's index.
struct StyledRange {
    size_t start;
    size_t end;
    uint32_t style;

    bool operator==(StyledRange const&) const = default;
};

// Whether the height of the text's box is known.
enum class HeightKnown : uint8_t { No, Yes };

// The parts of a node's style that need no fonts: everything but the family list, the request and
// the fill. `line_height` is set exactly when the node has a "lineHeight" key.
TextStyle plain_text_style(json::Value const& data);

// The node's fill for its text, read as the text style reads it: a gradient must be the only
// enabled paint ("Text gradient requires one paint") and covers (0, 0)–(width, h), h being the
// height when it is known, else 1.2 times the font size; more than one solid paint fails with
// "Multiple text fills are not supported: {path}".
Result<TextFill> text_fill(Node const& node, HeightKnown height_known, float width, float height, float font_size);

// The fallback part of a family list: each face of k_fallback_faces the built-in registry has,
// then the emoji face when the machine has one. The list is this thread's, valid until the thread
// asks for another registry's.
std::vector<StyleFace> const& fallback_faces(FontRegistry const& bundled);

}
