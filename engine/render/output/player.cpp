#include "render/output/player.h"

#include "render/output/blur.h"
#include "render/output/cairo_paint.h"
#include "render/output/cairo_shapes.h"
#include "render/output/glyph_masks.h"
#include "render/output/jpeg.h"
#include "render/output/shadow_masks.h"

#include <algorithm>
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <ft2build.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include FT_FREETYPE_H

namespace render {

namespace {

// A blur carries no further than this many device pixels around what it covers: the room kept
// around blur layers, backdrops and shadow masks, which bounds their memory whatever the sigma.
constexpr int k_max_blur_reach = 1024;
// The largest surface, in pixels, a blur layer, backdrop or shadow mask may take.
constexpr int64_t k_max_scratch_pixels = 64'000'000;
// Device coordinates are held within this, far beyond any surface drawn on.
constexpr double k_max_device_coordinate = 1 << 24;
// What a PDF page holds as images is rasterised at twice the page's resolution at least, finer
// where the drawing is scaled down onto the page (one image pixel per unit of the drawing), and
// never above this many image pixels per point.
constexpr double k_min_pdf_raster_scale = 2;
constexpr double k_max_pdf_raster_scale = 8;
// The JPEG quality of opaque images on PDF pages.
constexpr int k_pdf_jpeg_quality = 95;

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

// The text clusters of a run whose glyphs are in the text's order: one per group of consecutive
// glyphs that share a cluster value, covering the whole text. Nothing when the values do not run
// in the text's order or cut a character, which Cairo would refuse by putting the context in an
// error state.
std::optional<std::vector<cairo_text_cluster_t>> text_clusters(
    std::string const& text, std::vector<uint32_t> const& clusters, size_t glyphs)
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
        if (!groups.empty() && value < groups.back().start)
            return {};
        groups.push_back({ value, 1 });
    }
    std::vector<cairo_text_cluster_t> out(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        // Text before the first cluster joins it.
        uint32_t const begin = i == 0 ? 0 : groups[i].start;
        uint32_t const end = i + 1 == groups.size() ? length : groups[i + 1].start;
        out[i] = { int(end - begin), groups[i].glyphs };
    }
    return out;
}

// Whether a paint's blend mode needs what lies beneath it in pixels: linear burn, which no
// backend names, and linear dodge, which Cairo's PDF surface would draw as a fallback image
// that breaks the isolation of every group on its page.
bool reads_backdrop_pixels(BlendMode mode)
{
    return mode == BlendMode::LinearBurn || mode == BlendMode::Plus;
}

// Turns `target` (what the drawing gives over the backdrop `backdrop`, both premultiplied ARGB32
// of one size) into the image that, drawn over the backdrop, gives `target`: the target itself
// where the backdrop is opaque; elsewhere the alpha the backdrop lacks and the colour left over,
// held within what a premultiplied pixel can be.
void over_difference(cairo_surface_t* backdrop, cairo_surface_t* target)
{
    cairo_surface_flush(backdrop);
    cairo_surface_flush(target);
    auto const width = cairo_image_surface_get_width(target);
    auto const height = cairo_image_surface_get_height(target);
    auto const* b_data = cairo_image_surface_get_data(backdrop);
    auto* t_data = cairo_image_surface_get_data(target);
    auto const b_stride = cairo_image_surface_get_stride(backdrop);
    auto const t_stride = cairo_image_surface_get_stride(target);
    for (int y = 0; y < height; ++y) {
        auto const* b_row = reinterpret_cast<uint32_t const*>(b_data + ptrdiff_t(y) * b_stride);
        auto* t_row = reinterpret_cast<uint32_t*>(t_data + ptrdiff_t(y) * t_stride);
        for (int x = 0; x < width; ++x) {
            uint32_t const b = b_row[x];
            uint32_t const t = t_row[x];
            auto const ba = double(b >> 24) / 255;
            if (ba >= 1 || b == t)
                continue;
            auto const ta = double(t >> 24) / 255;
            auto const xa = std::clamp((ta - ba) / (1 - ba), 0.0, 1.0);
            auto const channel = [&](int shift) {
                auto const tc = double((t >> shift) & 0xFF) / 255;
                auto const bc = double((b >> shift) & 0xFF) / 255;
                return uint32_t(std::lround(std::clamp(tc - (1 - xa) * bc, 0.0, xa) * 255));
            };
            t_row[x] = uint32_t(std::lround(xa * 255)) << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
        }
    }
    cairo_surface_mark_dirty(target);
}

// Whether every pixel of a rectangle of the image is opaque.
bool is_opaque(DecodedImage const& image, int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    for (auto y = top; y < bottom; ++y) {
        auto const* row = reinterpret_cast<uint32_t const*>(image.pixels.data() + size_t(y) * image.width * 4);
        for (auto x = left; x < right; ++x)
            if ((row[x] >> 24) != 0xFF)
                return false;
    }
    return true;
}

// A face whose glyphs are colour bitmaps only (a colour emoji face).
bool is_bitmap_colour_face(Face const& face)
{
    auto* ft = face.ft_face();
    return FT_HAS_COLOR(ft) && !FT_IS_SCALABLE(ft) && ft->num_fixed_sizes > 0;
}

// One glyph of a colour bitmap face at its largest strike: its premultiplied pixels, the offset
// of its top-left corner from the pen in strike pixels and the strike's size in pixels per em.
struct StrikeGlyph {
    CairoSurface pixels;
    double left { 0 };
    double top { 0 };
    double pixels_per_em { 0 };
};

std::optional<StrikeGlyph> strike_glyph(Face const& face, uint32_t glyph)
{
    auto* ft = face.ft_face();
    int strike = 0;
    for (int k = 1; k < ft->num_fixed_sizes; ++k)
        if (ft->available_sizes[k].y_ppem > ft->available_sizes[strike].y_ppem)
            strike = k;
    if (FT_Select_Size(ft, strike) != 0 || FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0)
        return {};
    auto const& bitmap = ft->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0 || bitmap.pitch <= 0)
        return {};
    CairoSurface pixels(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(bitmap.width), int(bitmap.rows)));
    if (cairo_surface_status(pixels.get()) != CAIRO_STATUS_SUCCESS)
        return {};
    cairo_surface_flush(pixels.get());
    // FreeType's BGRA is premultiplied, as Cairo's ARGB32 is on a little-endian machine.
    auto* data = cairo_image_surface_get_data(pixels.get());
    auto const stride = cairo_image_surface_get_stride(pixels.get());
    for (unsigned row = 0; row < bitmap.rows; ++row)
        std::memcpy(data + ptrdiff_t(row) * stride, bitmap.buffer + ptrdiff_t(row) * bitmap.pitch, bitmap.width * 4);
    cairo_surface_mark_dirty(pixels.get());
    auto const ppem = double(ft->size->metrics.y_ppem);
    if (!(ppem > 0))
        return {};
    return StrikeGlyph { std::move(pixels), double(ft->glyph->bitmap_left), double(ft->glyph->bitmap_top), ppem };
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
    // The index of the command that opened it.
    size_t opened_at { 0 };
};

bool opens_level(Command const& command)
{
    return std::holds_alternative<SaveCommand>(command) || std::holds_alternative<BeginLayerCommand>(command);
}

bool closes_level(Command const& command)
{
    return std::holds_alternative<RestoreCommand>(command) || std::holds_alternative<EndLayerCommand>(command);
}

// Commands that only change the transform, the clip or the levels.
bool is_state(Command const& command)
{
    return opens_level(command) || closes_level(command) || std::holds_alternative<TransformCommand>(command)
        || std::holds_alternative<ClipCommand>(command);
}

class Player {
public:
    Player(cairo_t* root, std::vector<PageLink>* links)
        : m_root(root)
        , m_links(links)
        , m_pdf(cairo_surface_get_type(cairo_get_target(root)) == CAIRO_SURFACE_TYPE_PDF)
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

    // Plays the commands before `end`; those before `first_drawn` only for the transform and clip
    // they leave (their layers open as plain saves and nothing of theirs is drawn).
    cairo_status_t run(DisplayList const& list, size_t first_drawn, size_t end)
    {
        m_list = &list;
        cairo_save(m_root);
        cairo_get_matrix(m_root, &m_base);
        end = std::min(end, list.commands.size());
        for (m_index = 0; m_index < end; ++m_index) {
            auto const& command = list.commands[m_index];
            if (m_index < first_drawn) {
                if (std::holds_alternative<BeginLayerCommand>(command))
                    draw(SaveCommand {});
                else if (is_state(command))
                    std::visit([this](auto const& c) { draw(c); }, command);
                continue;
            }
            std::visit([this](auto const& c) { play(c); }, command);
        }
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
        m_levels.push_back({ kind, m_collapsed, alpha, sigma, m_index });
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
            // A PDF page rasterises its blurred layers whole; a group here without pixels (a
            // bounds-finding recording) is drawn unblurred.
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

    // PDF pages: what a page cannot hold as vectors becomes an image.
    //
    // The image's pixels per device unit: see k_min_pdf_raster_scale.
    double raster_scale() const
    {
        auto const drawing = current_scale(current());
        auto const fine = drawing > 0 ? 1 / drawing : k_min_pdf_raster_scale;
        return std::clamp(fine, k_min_pdf_raster_scale, k_max_pdf_raster_scale);
    }

    // The index just past the command that closes the level opened at `at` (the list's end when
    // nothing closes it).
    size_t level_end(size_t at) const
    {
        size_t depth = 0;
        for (auto k = at; k < m_list->commands.size(); ++k) {
            auto const& command = m_list->commands[k];
            if (opens_level(command))
                ++depth;
            else if (closes_level(command) && --depth == 0)
                return k + 1;
        }
        return m_list->commands.size();
    }

    // Where the innermost open layer's drawing begins (its group's first command), or the list's
    // start when no layer is open: what a command composites with.
    size_t group_start() const
    {
        for (auto level = m_levels.rbegin(); level != m_levels.rend(); ++level)
            if (level->kind == LevelKind::Layer)
                return level->opened_at + 1;
        return 0;
    }

    // The device pixels of this page that the commands [first, end) mark within the clip, found
    // by playing them onto a recording surface of the clip's extents.
    DeviceRect ink_bounds(size_t first, size_t end) const
    {
        auto const clip = clip_device_extents(current());
        if (clip.is_empty())
            return {};
        cairo_rectangle_t const extents { double(clip.x0), double(clip.y0), double(clip.x1 - clip.x0),
            double(clip.y1 - clip.y0) };
        CairoSurface recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
        {
            auto const context = create_context(recording.get());
            cairo_set_matrix(context.get(), &m_base);
            Player bounds(context.get(), nullptr);
            bounds.run(*m_list, first, end);
        }
        double x = 0, y = 0, width = 0, height = 0;
        cairo_recording_surface_ink_extents(recording.get(), &x, &y, &width, &height);
        if (!(width > 0) || !(height > 0))
            return {};
        return { device_coordinate(std::floor(x)), device_coordinate(std::floor(y)),
            device_coordinate(std::ceil(x + width)), device_coordinate(std::ceil(y + height)) };
    }

    // The commands [first, end) (those before `first` only for their transform and clip) drawn
    // onto a transparent image of the device rectangle at `scale` image pixels per device unit.
    CairoSurface rasterise(size_t first, size_t end, DeviceRect const& rect, double scale) const
    {
        auto const width = int64_t(std::ceil((rect.x1 - rect.x0) * scale));
        auto const height = int64_t(std::ceil((rect.y1 - rect.y0) * scale));
        if (width <= 0 || height <= 0 || width * height > k_max_scratch_pixels)
            return {};
        CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)));
        if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
            return {};
        auto const context = create_context(image.get());
        cairo_matrix_t shift, enlarge, moved, matrix;
        cairo_matrix_init_translate(&shift, -rect.x0, -rect.y0);
        cairo_matrix_init_scale(&enlarge, scale, scale);
        cairo_matrix_multiply(&moved, &m_base, &shift);
        cairo_matrix_multiply(&matrix, &moved, &enlarge);
        cairo_set_matrix(context.get(), &matrix);
        Player raster(context.get(), nullptr);
        if (raster.run(*m_list, first, end) != CAIRO_STATUS_SUCCESS)
            return {};
        cairo_surface_flush(image.get());
        return image;
    }

    // The largest scale at most `scale` at which the rectangle fits the scratch budget.
    static double fitted_scale(DeviceRect const& rect, double scale)
    {
        auto const pixels = double(rect.pixels()) * scale * scale;
        if (pixels <= double(k_max_scratch_pixels))
            return scale;
        return scale * std::sqrt(double(k_max_scratch_pixels) / pixels) * 0.999;
    }

    // Draws the part `placed` of an image rasterised over `rect` at `scale` in its place on the
    // page, over what is there.
    void place(cairo_surface_t* image, DeviceRect const& rect, DeviceRect const& placed, double scale)
    {
        auto* context = current();
        cairo_save(context);
        cairo_set_matrix(context, &m_base);
        cairo_new_path(context);
        cairo_rectangle(context, placed.x0, placed.y0, placed.x1 - placed.x0, placed.y1 - placed.y0);
        cairo_translate(context, rect.x0, rect.y0);
        cairo_scale(context, 1 / scale, 1 / scale);
        cairo_set_source_surface(context, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
        cairo_fill(context);
        cairo_restore(context);
    }

    // The commands [m_index, end), drawn as an image of their own over the page (a blurred
    // layer), within `area`.
    void draw_as_image(size_t end, DeviceRect area)
    {
        area = area.intersected(clip_device_extents(current()));
        if (area.is_empty())
            return;
        auto const scale = fitted_scale(area, raster_scale());
        if (auto const image = rasterise(m_index, end, area, scale))
            place(image.get(), area, area, scale);
    }

    // The command at m_index drawn as an image of itself with what it composites with (what its
    // group holds so far), within `area`, which reads `reach` device pixels around it.
    void draw_with_backdrop(DeviceRect area, int reach)
    {
        area = area.intersected(clip_device_extents(current()));
        if (area.is_empty())
            return;
        auto const rect = area.expanded(reach);
        auto const scale = fitted_scale(rect, raster_scale());
        auto const start = group_start();
        auto const backdrop = rasterise(start, m_index, rect, scale);
        auto const drawn = rasterise(start, m_index + 1, rect, scale);
        if (!backdrop || !drawn)
            return;
        over_difference(backdrop.get(), drawn.get());
        place(drawn.get(), rect, area, scale);
    }

    // Whether a PDF page draws the current command as an image (and has done so).
    bool drew_as_image(Command const& command)
    {
        if (!m_pdf || m_collapsed)
            return false;
        if (auto const* layer = std::get_if<BeginLayerCommand>(&command)) {
            auto const sigma = device_sigma(current(), layer->blur_sigma);
            if (sigma <= 0)
                return false;
            auto const end = level_end(m_index);
            auto const reach = std::min(blur_reach(sigma), k_max_blur_reach);
            draw_as_image(end, ink_bounds(m_index + 1, end).expanded(reach));
            // The layer's commands are drawn: go on after its end.
            m_index = end - 1;
            return true;
        }
        if (auto const* backdrop = std::get_if<BackdropBlurCommand>(&command)) {
            auto const sigma = device_sigma(current(), backdrop->sigma);
            if (sigma > 0) {
                auto* context = current();
                cairo_new_path(context);
                append_path(context, backdrop->shape);
                auto const area = fill_device_extents(context);
                cairo_new_path(context);
                draw_with_backdrop(area, std::min(blur_reach(sigma), k_max_blur_reach));
            }
            return true;
        }
        BlendMode blend = BlendMode::Normal;
        if (auto const* fill = std::get_if<FillCommand>(&command))
            blend = fill->paint.blend;
        else if (auto const* item = std::get_if<PathPaintCommand>(&command))
            blend = item->item.paint.blend;
        else if (auto const* mesh = std::get_if<MeshCommand>(&command))
            blend = mesh->mesh.blend;
        else if (auto const* glyphs = std::get_if<GlyphsCommand>(&command))
            blend = glyphs->paint.blend;
        if (!reads_backdrop_pixels(blend))
            return false;
        draw_with_backdrop(ink_bounds(m_index, m_index + 1), 0);
        return true;
    }

    template<typename T> void play(T const& command)
    {
        if (drew_as_image(m_list->commands[m_index]))
            return;
        draw(command);
    }

    void draw(SaveCommand const&)
    {
        if (m_collapsed) {
            open_level(LevelKind::Skipped);
            return;
        }
        cairo_save(current());
        open_level(LevelKind::Save);
    }

    void draw(RestoreCommand const&)
    {
        if (!m_levels.empty())
            close_level();
    }

    void draw(TransformCommand const& command)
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

    void draw(ClipCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        cairo_new_path(context);
        append_path(context, command.path);
        cairo_clip(context);
    }

    void draw(BeginLayerCommand const& command)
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

    void draw(EndLayerCommand const&)
    {
        if (!m_levels.empty())
            close_level();
    }

    void draw(BackdropBlurCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        auto const sigma = device_sigma(context, command.sigma);
        // Only an image can be read back (a PDF page rasterises its backdrop blurs whole, with
        // their backdrop).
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

    void draw(FillCommand const& command)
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

    void draw(PathPaintCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        std::optional<PathPaint> normal;
        auto const& item = burnable(context, command.item, command.item.paint.blend, normal);
        if (normal)
            normal->paint.blend = BlendMode::Normal;
        render::draw(context, item);
    }

    void draw(MeshCommand const& command)
    {
        if (m_collapsed)
            return;
        auto* context = current();
        std::optional<Mesh> normal;
        auto const& mesh = burnable(context, command.mesh, command.mesh.blend, normal);
        if (normal)
            normal->blend = BlendMode::Normal;
        render::draw(context, mesh);
    }

    void draw(ShadowCommand const& command)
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
        // A PDF page takes the mask as an image at its raster scale; an image target at its own
        // pixels.
        auto scale = m_pdf ? raster_scale() : 1.0;
        auto const reach_of = [](double pixels_sigma, double at) {
            return int(std::ceil(std::min(blur_reach(pixels_sigma), k_max_blur_reach) / at));
        };
        auto reach = reach_of(sigma * scale, scale);
        // The device pixels the shadow can reach: around the moved shape for a drop shadow, the
        // shape itself for an inner one; either within the clip.
        cairo_save(context);
        if (command.kind == ShadowKind::Drop)
            cairo_translate(context, offset_x, offset_y);
        cairo_new_path(context);
        append_path(context, command.shape);
        auto const shape = fill_device_extents(context);
        cairo_new_path(context);
        cairo_restore(context);
        auto const visible = shape.expanded(reach).intersected(clip_device_extents(context));
        if (m_pdf) {
            scale = fitted_scale(visible.expanded(reach), scale);
            reach = reach_of(sigma * scale, scale);
        }
        auto const rect = visible.expanded(reach);
        if (rect.is_empty())
            return;
        CairoSurface mask(cairo_image_surface_create(
            CAIRO_FORMAT_A8, int(std::ceil((rect.x1 - rect.x0) * scale)), int(std::ceil((rect.y1 - rect.y0) * scale))));
        if (rect.pixels() * scale * scale > double(k_max_scratch_pixels)
            || cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS)
            return;
        {
            auto const drawing = create_context(mask.get());
            cairo_matrix_t ctm, shift, enlarge, moved, matrix;
            cairo_get_matrix(context, &ctm);
            cairo_matrix_init_translate(&shift, -rect.x0, -rect.y0);
            cairo_matrix_init_scale(&enlarge, scale, scale);
            cairo_matrix_multiply(&moved, &ctm, &shift);
            cairo_matrix_multiply(&matrix, &moved, &enlarge);
            cairo_set_matrix(drawing.get(), &matrix);
            cairo_set_source_rgba(drawing.get(), 0, 0, 0, 1);
            if (command.kind == ShadowKind::Inner) {
                cairo_paint(drawing.get());
                cairo_set_operator(drawing.get(), CAIRO_OPERATOR_CLEAR);
            }
            cairo_translate(drawing.get(), offset_x, offset_y);
            append_path(drawing.get(), command.shape);
            cairo_fill(drawing.get());
        }
        // A PDF page draws a mask it blurred for an earlier shadow again, so that the file holds it
        // once; an image takes the mask the thread blurred from the same pixels before.
        if (m_pdf)
            mask = blurred_mask(cairo_get_target(m_root), std::move(mask), sigma * scale);
        else
            mask = blurred_image_mask(std::move(mask), sigma * scale);
        cairo_save(context);
        if (command.kind == ShadowKind::Inner) {
            cairo_new_path(context);
            append_path(context, command.shape);
            cairo_clip(context);
        }
        cairo_identity_matrix(context);
        cairo_translate(context, rect.x0, rect.y0);
        cairo_scale(context, 1 / scale, 1 / scale);
        set_color(context, command.color);
        cairo_mask_surface(context, mask.get(), 0, 0);
        cairo_restore(context);
    }

    void draw(ImageCommand const& command)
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
        auto const surface = image_surface(command.image, left, top, right, bottom);
        if (!surface)
            return;
        CairoPattern pattern(cairo_pattern_create_for_surface(surface.get()));
        // A PDF image is drawn only within its own rectangle; padding would make Cairo embed a
        // padded copy in place of the image.
        cairo_pattern_set_extend(pattern.get(), m_pdf ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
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

    // The pixels of a rectangle of an image, in place. On a PDF page an opaque rectangle carries
    // its JPEG, which the page embeds in place of the pixels, and every rectangle an identity,
    // so that an image drawn again on another page of the document is embedded once.
    CairoSurface image_surface(ImageHandle const& image, int64_t left, int64_t top, int64_t right, int64_t bottom)
    {
        auto const stride = size_t(image->width) * 4;
        // Cairo only reads the pixels; the surface keeps the image alive for as long as it is
        // used (a PDF page may embed it only when the page ends).
        CairoSurface surface(cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(image->pixels.data()) + size_t(top) * stride + size_t(left) * 4, CAIRO_FORMAT_ARGB32,
            int(right - left), int(bottom - top), int(stride)));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return {};
        cairo_surface_set_user_data(surface.get(), &k_image_key, new ImageHandle(image),
            [](void* handle) { delete static_cast<ImageHandle*>(handle); });
        if (!m_pdf)
            return surface;
        // Cairo 1.16 names an image in a page's resources once for each time the page draws it,
        // under one key: the uses on one page are told apart, so that it names each once.
        auto identity = fmt::format(
            "lumora-image-{}-{}-{}-{}-{}", reinterpret_cast<uintptr_t>(image.get()), left, top, right, bottom);
        identity += fmt::format("-{}", m_image_uses[identity]++);
        auto* const identity_bytes = new std::string(identity);
        if (cairo_surface_set_mime_data(
                surface.get(), CAIRO_MIME_TYPE_UNIQUE_ID,
                reinterpret_cast<unsigned char const*>(identity_bytes->data()), identity_bytes->size(),
                [](void* bytes) { delete static_cast<std::string*>(bytes); }, identity_bytes)
            != CAIRO_STATUS_SUCCESS)
            delete identity_bytes;
        if (!is_opaque(*image, left, top, right, bottom))
            return surface;
        auto jpeg = encode_jpeg({ image->pixels.data() + size_t(top) * stride + size_t(left) * 4,
                                    uint32_t(right - left), uint32_t(bottom - top), stride },
            k_pdf_jpeg_quality);
        if (jpeg.is_error())
            return surface;
        auto* const bytes = new std::string(jpeg.release_value());
        if (cairo_surface_set_mime_data(
                surface.get(), CAIRO_MIME_TYPE_JPEG, reinterpret_cast<unsigned char const*>(bytes->data()),
                bytes->size(), [](void* data) { delete static_cast<std::string*>(data); }, bytes)
            != CAIRO_STATUS_SUCCESS)
            delete bytes;
        return surface;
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

    void draw(GlyphsCommand const& command)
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
        if (m_pdf && is_bitmap_colour_face(*command.face)) {
            draw_strike_glyphs(command, glyphs);
            return;
        }
        auto* context = current();
        if (!m_pdf && draw_quarter_pixel_glyphs(command, glyphs))
            return;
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
        // A right-to-left run is handed over in the text's order: every glyph has its own
        // position, so the order draws nothing differently, and Cairo 1.16 checks backward
        // clusters against the text read from its start, which refuses a run whose characters
        // differ in length (Arabic letters and a space).
        auto cluster_values = command.clusters;
        if (command.right_to_left && cluster_values.size() >= count) {
            cluster_values.resize(count);
            std::reverse(glyphs.begin(), glyphs.end());
            std::reverse(cluster_values.begin(), cluster_values.end());
        }
        auto const clusters = text_clusters(command.text, cluster_values, count);
        if (clusters)
            cairo_show_text_glyphs(context, command.text.data(), int(command.text.size()), glyphs.data(), int(count),
                clusters->data(), int(clusters->size()), cairo_text_cluster_flags_t(0));
        else
            cairo_show_glyphs(context, glyphs.data(), int(count));
        cairo_restore(context);
    }

    // Outline glyphs on an image, each origin at its quarter pixel across and its whole pixel
    // down (output/glyph_masks.h): the run's coverage is laid into one mask, through which its
    // paint is drawn. Only where user space is device space moved and scaled alike on both axes,
    // for a face with outlines at a size the masks serve; false leaves the run to Cairo.
    bool draw_quarter_pixel_glyphs(GlyphsCommand const& command, std::vector<cairo_glyph_t> const& glyphs)
    {
        auto* context = current();
        if (cairo_surface_get_type(cairo_get_group_target(context)) != CAIRO_SURFACE_TYPE_IMAGE)
            return false;
        if (!FT_IS_SCALABLE(command.face->ft_face()) || is_bitmap_colour_face(*command.face))
            return false;
        cairo_matrix_t matrix;
        cairo_get_matrix(context, &matrix);
        if (matrix.xy != 0 || matrix.yx != 0 || matrix.xx != matrix.yy || !(matrix.xx > 0))
            return false;
        double const pixels_per_em = double(command.font_size) * matrix.xx;
        if (pixels_per_em > MAX_MASK_PIXELS_PER_EM)
            return false;

        struct Placed {
            GlyphMask const* mask;
            int64_t x;
            int64_t y;
        };
        std::vector<Placed> placed;
        placed.reserve(glyphs.size());
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        for (auto const& glyph : glyphs) {
            double const x = matrix.xx * glyph.x + matrix.x0;
            double const y = matrix.yy * glyph.y + matrix.y0;
            if (std::abs(x) > 1e9 || std::abs(y) > 1e9)
                return false;
            auto const at = quarter_position(x);
            auto const* mask = glyph_mask(command.face, uint32_t(glyph.index), pixels_per_em, at.quarter);
            if (!mask || mask->width == 0)
                continue;
            Placed const one { mask, at.pixel + mask->left, std::llround(y) - mask->top };
            left = std::min(left, one.x);
            top = std::min(top, one.y);
            right = std::max(right, one.x + mask->width);
            bottom = std::max(bottom, one.y + mask->height);
            placed.push_back(one);
        }
        if (placed.empty())
            return true;
        // Only the part of the run inside the clip is composed.
        auto const clip = clip_device_extents(context);
        auto const x0 = std::max<int64_t>(left, clip.x0);
        auto const y0 = std::max<int64_t>(top, clip.y0);
        auto const x1 = std::min<int64_t>(right, clip.x1);
        auto const y1 = std::min<int64_t>(bottom, clip.y1);
        if (x1 <= x0 || y1 <= y0)
            return true;
        CairoSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, int(x1 - x0), int(y1 - y0)));
        if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS)
            return false;
        cairo_surface_flush(mask.get());
        auto* data = cairo_image_surface_get_data(mask.get());
        auto const stride = cairo_image_surface_get_stride(mask.get());
        for (auto const& one : placed) {
            auto const from_x = std::max(x0, one.x);
            auto const to_x = std::min(x1, one.x + one.mask->width);
            auto const from_y = std::max(y0, one.y);
            auto const to_y = std::min(y1, one.y + one.mask->height);
            for (auto row = from_y; row < to_y; ++row) {
                auto const* source = one.mask->coverage.data() + size_t(row - one.y) * size_t(one.mask->width)
                    + size_t(from_x - one.x);
                auto* target = data + size_t(row - y0) * size_t(stride) + size_t(from_x - x0);
                // Overlapping glyphs add up, as Cairo composes a run's glyphs.
                for (auto column = from_x; column < to_x; ++column, ++source, ++target)
                    *target = uint8_t(std::min(255, int(*target) + int(*source)));
            }
        }
        cairo_surface_mark_dirty(mask.get());

        cairo_save(context);
        CairoPattern pattern;
        if (auto const* color = std::get_if<ColorF>(&command.paint.source)) {
            set_color(context, *color);
        } else {
            pattern = cairo_pattern(command.paint);
            cairo_set_source(context, pattern.get());
        }
        if (auto const op = cairo_operator(command.paint.blend))
            cairo_set_operator(context, *op);
        cairo_identity_matrix(context);
        cairo_mask_surface(context, mask.get(), double(x0), double(y0));
        cairo_restore(context);
        return true;
    }

    // Colour bitmap glyphs on a PDF page: each glyph's strike bitmap painted at its own
    // resolution, scaled to the font size (Cairo would embed each at the font size's points as
    // pixels). A PDF keeps no text for them.
    void draw_strike_glyphs(GlyphsCommand const& command, std::vector<cairo_glyph_t> const& glyphs)
    {
        auto* context = current();
        auto const alpha = std::holds_alternative<ColorF>(command.paint.source)
            ? std::clamp(double(std::get<ColorF>(command.paint.source).a), 0.0, 1.0)
            : double(command.paint.alpha);
        for (auto const& glyph : glyphs) {
            auto const key = std::pair { command.face.get(), uint32_t(glyph.index) };
            auto found = m_strikes.find(key);
            if (found == m_strikes.end())
                found = m_strikes.emplace(key, strike_glyph(*command.face, uint32_t(glyph.index))).first;
            auto const& strike = found->second;
            if (!strike)
                continue;
            auto const scale = double(command.font_size) / strike->pixels_per_em;
            auto const width = cairo_image_surface_get_width(strike->pixels.get());
            auto const height = cairo_image_surface_get_height(strike->pixels.get());
            cairo_save(context);
            cairo_translate(context, glyph.x + strike->left * scale, glyph.y - strike->top * scale);
            cairo_scale(context, scale, scale);
            cairo_new_path(context);
            cairo_rectangle(context, 0, 0, width, height);
            cairo_set_source_surface(context, strike->pixels.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
            if (alpha >= 1) {
                cairo_fill(context);
            } else {
                cairo_clip(context);
                cairo_paint_with_alpha(context, alpha);
            }
            cairo_restore(context);
        }
    }

    void draw(LinkCommand const& command)
    {
        if (m_collapsed || !m_links)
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
        m_links->push_back({ double(area.x0), double(area.y0), double(area.x1), double(area.y1), command.url });
    }

    cairo_t* m_root;
    // Where the links of a PDF page go; none when the caller takes no links.
    std::vector<PageLink>* m_links { nullptr };
    std::vector<Level> m_levels;
    // Whether a transform that cannot be inverted hides what is drawn until its level closes.
    bool m_collapsed { false };
    cairo_font_options_t* m_font_options { nullptr };
    std::unordered_map<Face const*, cairo_font_face_t*> m_faces;
    std::map<std::pair<Face const*, uint32_t>, std::optional<StrikeGlyph>> m_strikes;
    // How often this play has drawn each image rectangle onto a PDF page.
    std::map<std::string, size_t> m_image_uses;
    // Whether the context draws onto a PDF page.
    bool m_pdf { false };
    DisplayList const* m_list { nullptr };
    // The command being played.
    size_t m_index { 0 };
    // The context's matrix when the play began: the page's device space on a PDF page.
    cairo_matrix_t m_base {};
};

}

Result<void> play(DisplayList const& list, cairo_t* context, std::vector<PageLink>* links)
{
    Player player(context, links);
    if (auto const status = player.run(list, 0, list.commands.size()); status != CAIRO_STATUS_SUCCESS)
        return Error(cairo_status_to_string(status)).with_context("Draw display list");
    return {};
}

}
