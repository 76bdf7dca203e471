#include "render/output/player.h"

#include "render/output/blur.h"
#include "render/output/cairo_paint.h"
#include "render/output/cairo_shapes.h"

#include <algorithm>
#include <cairo-ft.h>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace render {

namespace {

// A blur carries no further than this many device pixels around what it covers: the room kept
// around blur layers, backdrops and shadow masks, which bounds their memory whatever the sigma.
constexpr int k_max_blur_reach = 1024;
// The largest surface, in pixels, a blur layer, backdrop or shadow mask may take.
constexpr int64_t k_max_scratch_pixels = 64'000'000;
// Device coordinates are held within this, far beyond any surface drawn on.
constexpr double k_max_device_coordinate = 1 << 24;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Whole device pixels from (x0, y0) up to, not including, (x1, y1).
struct DeviceRect {
    int x0 { 0 };
    int y0 { 0 };
    int x1 { 0 };
    int y1 { 0 };

    bool is_empty() const { return x1 <= x0 || y1 <= y0; }
    int64_t pixels() const { return is_empty() ? 0 : int64_t(x1 - x0) * (y1 - y0); }
    DeviceRect expanded(int by) const { return { x0 - by, y0 - by, x1 + by, y1 + by }; }
    DeviceRect intersected(DeviceRect const& other) const
    {
        return { std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1) };
    }
};

int device_coordinate(double value)
{
    if (std::isnan(value))
        return 0;
    return int(std::clamp(value, -k_max_device_coordinate, k_max_device_coordinate));
}

// The device pixels that a rectangle of user space touches.
DeviceRect device_bounds(cairo_t* context, double x0, double y0, double x1, double y1)
{
    double xs[4] = { x0, x1, x1, x0 };
    double ys[4] = { y0, y0, y1, y1 };
    for (size_t k = 0; k < 4; ++k)
        cairo_user_to_device(context, &xs[k], &ys[k]);
    auto const [left, right] = std::minmax({ xs[0], xs[1], xs[2], xs[3] });
    auto const [top, bottom] = std::minmax({ ys[0], ys[1], ys[2], ys[3] });
    return { device_coordinate(std::floor(left)), device_coordinate(std::floor(top)),
        device_coordinate(std::ceil(right)), device_coordinate(std::ceil(bottom)) };
}

DeviceRect clip_device_extents(cairo_t* context)
{
    double x0, y0, x1, y1;
    cairo_clip_extents(context, &x0, &y0, &x1, &y1);
    return device_bounds(context, x0, y0, x1, y1);
}

// The device pixels the current path covers when filled (none for an empty path).
DeviceRect fill_device_extents(cairo_t* context)
{
    double x0, y0, x1, y1;
    cairo_fill_extents(context, &x0, &y0, &x1, &y1);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return device_bounds(context, x0, y0, x1, y1);
}

// How much the user-to-device matrix enlarges areas, as one scale.
double current_scale(cairo_t* context)
{
    cairo_matrix_t matrix;
    cairo_get_matrix(context, &matrix);
    return std::sqrt(std::abs(matrix.xx * matrix.yy - matrix.xy * matrix.yx));
}

// A sigma of user space in device pixels; 0 for none.
double device_sigma(cairo_t* context, float sigma)
{
    if (!(sigma > 0) || !std::isfinite(sigma))
        return 0;
    auto const scaled = double(sigma) * current_scale(context);
    return std::isfinite(scaled) ? scaled : 0;
}

// An image surface covering the device rectangle (its pixel (0, 0) at the rectangle's corner),
// transparent; nothing when the rectangle is empty, too large or cannot be allocated.
CairoSurface scratch_surface(cairo_format_t format, DeviceRect const& rect)
{
    if (rect.is_empty() || rect.pixels() > k_max_scratch_pixels)
        return {};
    CairoSurface surface(cairo_image_surface_create(format, rect.x1 - rect.x0, rect.y1 - rect.y0));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    cairo_surface_set_device_offset(surface.get(), -rect.x0, -rect.y0);
    return surface;
}

// A context on a scratch surface drawing in the same user space as `like`.
CairoContext context_like(cairo_surface_t* surface, cairo_t* like)
{
    auto context = create_context(surface);
    cairo_matrix_t matrix;
    cairo_get_matrix(like, &matrix);
    cairo_set_matrix(context.get(), &matrix);
    return context;
}

// Paints a scratch surface at its own place in device space, with an alpha.
void paint_scratch(cairo_t* context, cairo_surface_t* surface, double alpha)
{
    cairo_save(context);
    cairo_identity_matrix(context);
    cairo_set_source_surface(context, surface, 0, 0);
    cairo_paint_with_alpha(context, alpha);
    cairo_restore(context);
}

bool is_image_target(cairo_t* context)
{
    return cairo_surface_get_type(cairo_get_group_target(context)) == CAIRO_SURFACE_TYPE_IMAGE;
}

// Linear burn is composited by our own loop, which needs an ARGB32 image as the target. PDF
// output rasterises a linear-burn node with its backdrop itself; should one reach another
// target here, it is drawn as a normal paint rather than stop the program.
bool can_burn(cairo_t* context)
{
    auto* target = cairo_get_group_target(context);
    return cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE
        && cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32;
}

template<typename T> T const& burnable(cairo_t* context, T const& value, BlendMode blend, std::optional<T>& normal)
{
    if (blend != BlendMode::LinearBurn || can_burn(context))
        return value;
    normal = value;
    return *normal;
}

void set_color(cairo_t* context, ColorF const& color)
{
    cairo_set_source_rgba(context, color.r, color.g, color.b, color.a);
}

// The text clusters of a run: one per group of consecutive glyphs that share a cluster value,
// covering the whole text, in glyph order (from the end of the text for a right-to-left run).
// Nothing when the values do not run in the text's order or cut a character, which Cairo would
// refuse by putting the context in an error state.
std::optional<std::vector<cairo_text_cluster_t>> text_clusters(
    std::string const& text, std::vector<uint32_t> const& clusters, size_t glyphs, bool right_to_left)
{
    if (clusters.size() != glyphs || glyphs == 0 || text.empty() || text.size() > size_t(INT32_MAX))
        return {};
    auto const length = uint32_t(text.size());
    struct Group {
        uint32_t start;
        int glyphs;
    };
    std::vector<Group> groups;
    for (auto const value : clusters) {
        if (!groups.empty() && groups.back().start == value) {
            ++groups.back().glyphs;
            continue;
        }
        if (value >= length || (uint8_t(text[value]) & 0xC0) == 0x80)
            return {};
        if (!groups.empty() && (right_to_left ? value > groups.back().start : value < groups.back().start))
            return {};
        groups.push_back({ value, 1 });
    }
    std::vector<cairo_text_cluster_t> out(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        bool const first = i == 0;
        bool const last = i + 1 == groups.size();
        // Text before the first cluster in text order joins it.
        uint32_t begin, end;
        if (right_to_left) {
            begin = last ? 0 : groups[i].start;
            end = first ? length : groups[i - 1].start;
        } else {
            begin = first ? 0 : groups[i].start;
            end = last ? length : groups[i + 1].start;
        }
        out[i] = { int(end - begin), groups[i].glyphs };
    }
    return out;
}

// Keys of the user data that keeps our faces and images alive while Cairo holds them.
cairo_user_data_key_t const k_face_key {};
cairo_user_data_key_t const k_image_key {};

enum class LevelKind : uint8_t { Save, Layer, Skipped };

// One open Save or layer.
struct Level {
    LevelKind kind { LevelKind::Save };
    // Whether drawing was being skipped when the level opened; restored when it closes.
    bool collapsed_before { false };
    double alpha { 1 };
    // A layer's blur in device pixels (0 for none), from the scale at its opening.
    double sigma { 0 };
};

class Player {
public:
    explicit Player(cairo_t* root)
        : m_root(root)
    {
        m_font_options = cairo_font_options_create();
        cairo_font_options_set_hint_style(m_font_options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(m_font_options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(m_font_options, CAIRO_ANTIALIAS_GRAY);
    }

    ~Player()
    {
        for (auto const& [face, cairo_face] : m_faces)
            cairo_font_face_destroy(cairo_face);
        cairo_font_options_destroy(m_font_options);
    }

    Player(Player const&) = delete;
    Player& operator=(Player const&) = delete;

    cairo_status_t run(DisplayList const& list)
    {
        cairo_save(m_root);
        for (auto const& command : list.commands)
            std::visit([this](auto const& c) { play(c); }, command);
        while (!m_levels.empty())
            close_level();
        cairo_restore(m_root);
        return cairo_status(m_root);
    }

private:
    // Layers are Cairo groups of the one context.
    cairo_t* current() const { return m_root; }

    void open_level(LevelKind kind, double alpha = 1, double sigma = 0)
    {
        m_levels.push_back({ kind, m_collapsed, alpha, sigma });
    }

    void close_level()
    {
        auto level = std::move(m_levels.back());
        m_levels.pop_back();
        m_collapsed = level.collapsed_before;
        auto* context = current();
        switch (level.kind) {
        case LevelKind::Save:
            cairo_restore(context);
            return;
        case LevelKind::Layer: {
            auto* group = cairo_pop_group(context);
            cairo_surface_t* pixels = nullptr;
            // A PDF group has no pixels to blur: how PDF output draws a blurred layer is its own
            // decision, and here it is drawn unblurred.
            if (level.sigma > 0 && cairo_pattern_get_surface(group, &pixels) == CAIRO_STATUS_SUCCESS)
                blur(pixels, level.sigma);
            cairo_save(context);
            cairo_set_source(context, group);
            cairo_paint_with_alpha(context, level.alpha);
            cairo_restore(context);
            cairo_pattern_destroy(group);
            return;
        }
        case LevelKind::Skipped:
            return;
        }
    }

    void play(SaveCommand const&)
    {
        if (m_collapsed) {
            open_level(LevelKind::Skipped);
            return;
        }
        cairo_save(current());
        open_level(LevelKind::Save);
    }

    void play(RestoreCommand const&)
    {
        if (!m_levels.empty())
            close_level();
    }

    void play(TransformCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        auto const& m = command.matrix;
        cairo_matrix_t const matrix { m.xx, m.yx, m.xy, m.yy, m.x0, m.y0 };
        cairo_matrix_t ctm, product;
        cairo_get_matrix(context, &ctm);
        cairo_matrix_multiply(&product, &matrix, &ctm);
        auto const determinant = product.xx * product.yy - product.xy * product.yx;
        bool const finite = std::isfinite(product.x0) && std::isfinite(product.y0) && std::isfinite(determinant);
        if (!finite || determinant == 0) {
            // Everything drawn through it collapses onto a line or a point, or nowhere.
            m_collapsed = true;
            return;
        }
        cairo_set_matrix(context, &product);
    }

    void play(ClipCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        cairo_new_path(context);
        append_path(context, command.path);
        cairo_clip(context);
    }

    void play(BeginLayerCommand const& command)
    {
        double const alpha = std::isfinite(command.alpha) ? std::clamp(double(command.alpha), 0.0, 1.0) : 1.0;
        if (m_collapsed) {
            open_level(LevelKind::Skipped);
            return;
        }
        // The group covers the clip's extents and draws through the clip, so what the clip hides
        // takes no part in the blur, and outside the target counts as transparent.
        auto* context = current();
        cairo_push_group(context);
        open_level(LevelKind::Layer, alpha, device_sigma(context, command.blur_sigma));
    }

    void play(EndLayerCommand const&)
    {
        if (!m_levels.empty())
            close_level();
    }

    void play(BackdropBlurCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        auto const sigma = device_sigma(context, command.sigma);
        // A PDF page cannot be read back: what PDF output draws for a backdrop blur is its own
        // decision, and here it draws nothing.
        if (sigma <= 0 || !is_image_target(context))
            return;
        cairo_new_path(context);
        append_path(context, command.shape);
        auto const painted = fill_device_extents(context).intersected(clip_device_extents(context));
        cairo_new_path(context);
        auto const reach = std::min(blur_reach(sigma), k_max_blur_reach);
        auto backdrop = scratch_surface(CAIRO_FORMAT_ARGB32, painted.expanded(reach));
        if (!backdrop)
            return;
        {
            auto const copy = create_context(backdrop.get());
            cairo_set_source_surface(copy.get(), cairo_get_group_target(context), 0, 0);
            cairo_set_operator(copy.get(), CAIRO_OPERATOR_SOURCE);
            cairo_paint(copy.get());
        }
        blur(backdrop.get(), sigma);
        cairo_save(context);
        append_path(context, command.shape);
        cairo_clip(context);
        paint_scratch(context, backdrop.get(), 1);
        cairo_restore(context);
    }

    void play(FillCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        std::optional<Paint> normal;
        auto const& paint = burnable(context, command.paint, command.paint.blend, normal);
        if (normal)
            normal->blend = BlendMode::Normal;
        cairo_new_path(context);
        append_path(context, command.path);
        fill(context, paint);
    }

    void play(PathPaintCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        std::optional<PathPaint> normal;
        auto const& item = burnable(context, command.item, command.item.paint.blend, normal);
        if (normal)
            normal->paint.blend = BlendMode::Normal;
        draw(context, item);
    }

    void play(MeshCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        std::optional<Mesh> normal;
        auto const& mesh = burnable(context, command.mesh, command.mesh.blend, normal);
        if (normal)
            normal->blend = BlendMode::Normal;
        draw(context, mesh);
    }

    void play(ShadowCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        auto const sigma = device_sigma(context, command.sigma);
        auto const offset_x = std::isfinite(command.offset.x) ? double(command.offset.x) : 0.0;
        auto const offset_y = std::isfinite(command.offset.y) ? double(command.offset.y) : 0.0;
        if (command.kind == ShadowKind::Drop && sigma <= 0) {
            // A sharp drop shadow stays a vector fill.
            cairo_save(context);
            cairo_translate(context, offset_x, offset_y);
            cairo_new_path(context);
            append_path(context, command.shape);
            set_color(context, command.color);
            cairo_fill(context);
            cairo_restore(context);
            return;
        }
        auto const reach = std::min(blur_reach(sigma), k_max_blur_reach);
        // The pixels the shadow can reach: around the moved shape for a drop shadow, the shape
        // itself for an inner one; either within the clip.
        cairo_save(context);
        if (command.kind == ShadowKind::Drop)
            cairo_translate(context, offset_x, offset_y);
        cairo_new_path(context);
        append_path(context, command.shape);
        auto const covered = fill_device_extents(context).expanded(reach);
        cairo_new_path(context);
        cairo_restore(context);
        auto const visible = covered.intersected(clip_device_extents(context));
        auto mask = scratch_surface(CAIRO_FORMAT_A8, visible.expanded(reach));
        if (!mask)
            return;
        {
            auto const drawing = context_like(mask.get(), context);
            cairo_set_source_rgba(drawing.get(), 0, 0, 0, 1);
            if (command.kind == ShadowKind::Inner) {
                cairo_paint(drawing.get());
                cairo_set_operator(drawing.get(), CAIRO_OPERATOR_CLEAR);
            }
            cairo_translate(drawing.get(), offset_x, offset_y);
            append_path(drawing.get(), command.shape);
            cairo_fill(drawing.get());
        }
        blur(mask.get(), sigma);
        cairo_save(context);
        if (command.kind == ShadowKind::Inner) {
            cairo_new_path(context);
            append_path(context, command.shape);
            cairo_clip(context);
        }
        cairo_identity_matrix(context);
        set_color(context, command.color);
        cairo_mask_surface(context, mask.get(), 0, 0);
        cairo_restore(context);
    }

    void play(ImageCommand const& command)
    {
        if (m_collapsed || !command.image)
            return;
        auto const& image = *command.image;
        auto const& source = command.source;
        auto const& destination = command.destination;
        auto const finite = [](Rect const& r) {
            return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
        };
        if (!finite(source) || !finite(destination) || !(source.width > 0) || !(source.height > 0)
            || !(destination.width > 0) || !(destination.height > 0) || !std::isfinite(command.alpha)
            || image.width == 0 || image.height == 0 || image.pixels.size() < size_t(image.width) * image.height * 4)
            return;
        // The source rectangle rounded out to whole pixels, within the image.
        auto const left = std::clamp(int64_t(std::floor(source.x)), int64_t(0), int64_t(image.width));
        auto const top = std::clamp(int64_t(std::floor(source.y)), int64_t(0), int64_t(image.height));
        auto const right = std::clamp(int64_t(std::ceil(double(source.x) + source.width)), left, int64_t(image.width));
        auto const bottom
            = std::clamp(int64_t(std::ceil(double(source.y) + source.height)), top, int64_t(image.height));
        if (right <= left || bottom <= top)
            return;
        auto const stride = size_t(image.width) * 4;
        // Cairo only reads the pixels; the surface keeps the image alive for as long as it is
        // used (a PDF page may embed it only when the page ends).
        CairoSurface surface(cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(image.pixels.data()) + size_t(top) * stride + size_t(left) * 4, CAIRO_FORMAT_ARGB32,
            int(right - left), int(bottom - top), int(stride)));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return;
        cairo_surface_set_user_data(surface.get(), &k_image_key, new ImageHandle(command.image),
            [](void* handle) { delete static_cast<ImageHandle*>(handle); });
        CairoPattern pattern(cairo_pattern_create_for_surface(surface.get()));
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_BILINEAR);
        // Destination to pattern space: the destination's corner to the source's, its size to
        // the source's.
        auto const sx = double(source.width) / destination.width;
        auto const sy = double(source.height) / destination.height;
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, sx, 0, 0, sy, double(source.x) - double(left) - destination.x * sx,
            double(source.y) - double(top) - destination.y * sy);
        cairo_pattern_set_matrix(pattern.get(), &matrix);
        auto* context = current();
        cairo_save(context);
        cairo_new_path(context);
        cairo_rectangle(context, destination.x, destination.y, destination.width, destination.height);
        cairo_clip(context);
        cairo_set_source(context, pattern.get());
        cairo_paint_with_alpha(context, std::clamp(double(command.alpha), 0.0, 1.0));
        cairo_restore(context);
    }

    // The run's face for Cairo, made once per face in one play. The Cairo face holds a reference
    // to our face, so the FreeType face outlives every use Cairo makes of it.
    cairo_font_face_t* cairo_face(FaceHandle const& face)
    {
        if (auto const found = m_faces.find(face.get()); found != m_faces.end())
            return found->second;
        auto* made = cairo_ft_font_face_create_for_ft_face(face->ft_face(), 0);
        if (cairo_font_face_status(made) == CAIRO_STATUS_SUCCESS) {
            auto* holder = new FaceHandle(face);
            if (cairo_font_face_set_user_data(
                    made, &k_face_key, holder, [](void* handle) { delete static_cast<FaceHandle*>(handle); })
                != CAIRO_STATUS_SUCCESS)
                delete holder;
        }
        m_faces.emplace(face.get(), made);
        return made;
    }

    void play(GlyphsCommand const& command)
    {
        if (m_collapsed || !command.face || !(command.font_size > 0) || !std::isfinite(command.font_size))
            return;
        auto const count = std::min(command.glyphs.size(), command.positions.size());
        if (count == 0)
            return;
        std::vector<cairo_glyph_t> glyphs(count);
        for (size_t k = 0; k < count; ++k) {
            auto const& at = command.positions[k];
            if (!std::isfinite(at.x) || !std::isfinite(at.y))
                return;
            glyphs[k] = { command.glyphs[k], at.x, at.y };
        }
        auto* context = current();
        auto* face = cairo_face(command.face);
        if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS)
            return;
        cairo_save(context);
        cairo_set_font_face(context, face);
        cairo_set_font_size(context, command.font_size);
        cairo_set_font_options(context, m_font_options);
        CairoPattern pattern;
        if (auto const* color = std::get_if<ColorF>(&command.paint.source)) {
            set_color(context, *color);
        } else {
            pattern = cairo_pattern(command.paint);
            cairo_set_source(context, pattern.get());
        }
        // Text takes its paint's blend mode where Cairo has it; linear burn draws as normal.
        if (auto const op = cairo_operator(command.paint.blend))
            cairo_set_operator(context, *op);
        auto const clusters = text_clusters(command.text, command.clusters, count, command.right_to_left);
        if (clusters)
            cairo_show_text_glyphs(context, command.text.data(), int(command.text.size()), glyphs.data(), int(count),
                clusters->data(), int(clusters->size()),
                command.right_to_left ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0));
        else
            cairo_show_glyphs(context, glyphs.data(), int(count));
        cairo_restore(context);
    }

    void play(LinkCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        if (cairo_surface_get_type(cairo_get_group_target(context)) != CAIRO_SURFACE_TYPE_PDF)
            return;
        auto const& r = command.rect;
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
            return;
        // The link's area in device space, the page's own units.
        auto const area = device_bounds(context, r.x, r.y, double(r.x) + r.width, double(r.y) + r.height);
        if (area.is_empty())
            return;
        std::string uri;
        for (auto const c : command.url) {
            if (c == '\'' || c == '\\')
                uri.push_back('\\');
            uri.push_back(c);
        }
        auto const attributes
            = fmt::format("rect=[{} {} {} {}] uri='{}'", area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0, uri);
        cairo_save(context);
        cairo_identity_matrix(context);
        cairo_tag_begin(context, CAIRO_TAG_LINK, attributes.c_str());
        cairo_tag_end(context, CAIRO_TAG_LINK);
        cairo_restore(context);
    }

    cairo_t* m_root;
    std::vector<Level> m_levels;
    // Whether a transform that cannot be inverted hides what is drawn until its level closes.
    bool m_collapsed { false };
    cairo_font_options_t* m_font_options { nullptr };
    std::unordered_map<Face const*, cairo_font_face_t*> m_faces;
};

}

Result<void> play(DisplayList const& list, cairo_t* context)
{
    Player player(context);
    if (auto const status = player.run(list); status != CAIRO_STATUS_SUCCESS)
        return Error(cairo_status_to_string(status)).with_context("Draw display list");
    return {};
}

}
