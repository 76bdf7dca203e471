// The display list: what drawing a page records, free of any drawing library. Node drawing
// (drawing/node_drawing.h) records plain commands through a Canvas; one player
// (output/player.h) plays a list onto a Cairo surface, an image for PNG and viewport images or a
// PDF page. A list has a text dump, one command a line, so most drawing tests compare text.
//
// Coordinates are the recording's user space: a command is drawn through every transform
// recorded before it and not yet restored. Save and BeginLayer open a level that Restore and
// EndLayer close, in the order opened; a level restores the transform and the clip it started
// with.
#pragma once

#include "render/fonts/face.h"
#include "render/images/fit.h"
#include "render/images/image_cache.h"
#include "render/paint/paint.h"
#include "render/shapes/mesh.h"
#include "render/shapes/path.h"
#include "render/shapes/stroke.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace render {

struct SaveCommand {
    bool operator==(SaveCommand const&) const = default;
};

struct RestoreCommand {
    bool operator==(RestoreCommand const&) const = default;
};

// The user space from here on is `matrix` followed by the current one.
struct TransformCommand {
    Affine matrix;
    bool operator==(TransformCommand const&) const = default;
};

// Intersects the clip with the inside of the path (its fill rule), anti-aliased.
struct ClipCommand {
    Path path;
    bool operator==(ClipCommand const&) const = default;
};

// Opens a layer without bounds: what is drawn until its EndLayer is composited into what lies
// below as one image, blurred first with a Gaussian of `blur_sigma` (in user space; 0 for none,
// transparent outside the drawing), then drawn with `alpha`.
struct BeginLayerCommand {
    float alpha { 1 };
    float blur_sigma { 0 };
    bool operator==(BeginLayerCommand const&) const = default;
};

struct EndLayerCommand {
    bool operator==(EndLayerCommand const&) const = default;
};

// Blurs what has been drawn below, inside the path, with a Gaussian of `sigma` in user space.
struct BackdropBlurCommand {
    Path shape;
    float sigma { 0 };
    bool operator==(BackdropBlurCommand const&) const = default;
};

// Fills the path with the paint (its blend mode included).
struct FillCommand {
    Path path;
    Paint paint;
    bool operator==(FillCommand const&) const = default;
};

// A stroke or icon outline with its own transform (shapes/stroke.h).
struct PathPaintCommand {
    PathPaint item;
    bool operator==(PathPaintCommand const&) const = default;
};

struct MeshCommand {
    Mesh mesh;
    bool operator==(MeshCommand const&) const = default;
};

enum class ShadowKind : uint8_t { Drop, Inner };

// A shadow of the shape in the colour, its mask blurred with a Gaussian of `sigma` in user space
// (0: sharp). Drop: the shape moved by the offset, filled. Inner: inside the shape only, the
// outside of the shape moved by the offset, filled.
struct ShadowCommand {
    ShadowKind kind { ShadowKind::Drop };
    Path shape;
    ColorF color;
    float sigma { 0 };
    Point offset;
    bool operator==(ShadowCommand const&) const = default;
};

// The `source` rectangle of the image (in its pixels) drawn into the `destination` rectangle,
// with linear filtering that never reads outside the source, at `alpha`.
struct ImageCommand {
    ImageHandle image;
    Rect source;
    Rect destination;
    float alpha { 1 };
    bool operator==(ImageCommand const&) const = default;
};

// One run of glyphs of one face: glyph ids at their positions (the pen on the baseline) and the
// text they draw, so that text extracts from a PDF.
struct GlyphsCommand {
    FaceHandle face;
    // The face's registered family name, for the dump.
    std::string face_name;
    float font_size { 0 };
    std::vector<uint32_t> glyphs;
    std::vector<Point> positions;
    // The run's UTF-8 text.
    std::string text;
    // Each glyph's cluster: the byte offset in `text` where its characters begin.
    std::vector<uint32_t> clusters;
    bool right_to_left { false };
    // A solid colour, or a gradient over the text's box.
    Paint paint;
    bool operator==(GlyphsCommand const&) const = default;
};

// A link annotation over a rectangle of user space (PDF pages; images ignore it).
struct LinkCommand {
    Rect rect;
    // The URL's normalised text.
    std::string url;
    bool operator==(LinkCommand const&) const = default;
};

using Command = std::variant<SaveCommand, RestoreCommand, TransformCommand, ClipCommand, BeginLayerCommand,
    EndLayerCommand, BackdropBlurCommand, FillCommand, PathPaintCommand, MeshCommand, ShadowCommand, ImageCommand,
    GlyphsCommand, LinkCommand>;

struct DisplayList {
    std::vector<Command> commands;

    // One line a command, indented two spaces for every level open before it; numbers in their
    // shortest form, paths as SVG path data, colours as "#rrggbbaa".
    std::string dump() const;
};

// The recording canvas: what node drawing draws on. Every call appends one command, and the
// canvas counts the levels it has open.
class Canvas {
public:
    void save();
    void restore();
    void transform(Affine const& matrix);
    void translate(float x, float y) { transform(Affine::translate(x, y)); }
    void scale(float x, float y) { transform(Affine::scale(x, y)); }
    // Turns by `degrees` clockwise on screen.
    void rotate(float degrees) { transform(Affine::rotate(degrees)); }
    void clip(Path path);
    void begin_layer(float alpha, float blur_sigma);
    void end_layer();
    void backdrop_blur(Path shape, float sigma);
    void fill(Path path, Paint paint);
    void draw(PathPaint item);
    void draw(Mesh mesh);
    void shadow(ShadowCommand shadow);
    void image(ImageCommand image);
    void glyphs(GlyphsCommand glyphs);
    void link(Rect rect, std::string url);

    // The levels (saves and layers) open now.
    size_t depth() const { return m_depth; }
    DisplayList const& list() const { return m_list; }
    DisplayList take() { return std::move(m_list); }

private:
    DisplayList m_list;
    size_t m_depth { 0 };
};

}
