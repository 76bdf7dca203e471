#include "render/output/cairo_paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace render {

namespace {

// A sector's chord strays from the angle by at most this much colour, in channel steps.
constexpr double k_sector_tolerance = 0.5;
constexpr double k_max_sector_radians = 10 * std::numbers::pi / 180;

struct RampStop {
    double position;
    ColorF color;
};

ColorF mix(ColorF a, ColorF b, float u)
{
    return { a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u, a.a + (b.a - a.a) * u };
}

float largest_channel_change(ColorF a, ColorF b)
{
    return std::max({ std::abs(b.r - a.r), std::abs(b.g - a.g), std::abs(b.b - a.b) });
}

// The stops with the paint's alpha applied. Cairo's image backend (pixman) and PDF shadings both
// interpolate stops unpremultiplied, as the renderer means them, so the stops go in as they are.
std::vector<RampStop> ramp(std::vector<GradientStop> const& stops, float alpha)
{
    std::vector<RampStop> out;
    out.reserve(stops.size());
    for (auto const& stop : stops) {
        auto color = stop.color;
        color.a *= alpha;
        out.push_back({ stop.position, color });
    }
    return out;
}

void add_stops(cairo_pattern_t* pattern, std::vector<RampStop> const& stops)
{
    for (auto const& stop : stops)
        cairo_pattern_add_color_stop_rgba(
            pattern, stop.position, stop.color.r, stop.color.g, stop.color.b, stop.color.a);
}

cairo_matrix_t to_cairo(Affine const& m)
{
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, m.xx, m.yx, m.xy, m.yy, m.x0, m.y0);
    return matrix;
}

CairoPattern transparent()
{
    return CairoPattern(cairo_pattern_create_rgba(0, 0, 0, 0));
}

// Sets the map from user space to the pattern's own space, the inverse of `placement`; false
// when it has no inverse.
bool place(cairo_pattern_t* pattern, Affine const& placement)
{
    auto matrix = to_cairo(placement);
    if (cairo_matrix_invert(&matrix) != CAIRO_STATUS_SUCCESS)
        return false;
    cairo_pattern_set_matrix(pattern, &matrix);
    return true;
}

void add_sector(cairo_pattern_t* mesh, double radius, double from, double to, ColorF from_color, ColorF to_color)
{
    auto const corner
        = [&](unsigned index, ColorF c) { cairo_mesh_pattern_set_corner_color_rgba(mesh, index, c.r, c.g, c.b, c.a); };
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, 0, 0);
    cairo_mesh_pattern_line_to(mesh, radius * std::cos(from), radius * std::sin(from));
    cairo_mesh_pattern_line_to(mesh, radius * std::cos(to), radius * std::sin(to));
    cairo_mesh_pattern_line_to(mesh, 0, 0);
    corner(0, from_color);
    corner(1, from_color);
    corner(2, to_color);
    corner(3, to_color);
    cairo_mesh_pattern_end_patch(mesh);
}

// The sweep as sectors around the origin of the gradient's plane, out to `reach` and beyond.
CairoPattern angular(Gradient const& gradient, float alpha, double reach)
{
    auto const stops = ramp(gradient.stops, alpha);
    // Key angles in turns: the whole turn, held at the end colours outside the stops.
    std::vector<RampStop> keys;
    keys.push_back({ 0.0, stops.front().color });
    for (auto const& stop : stops)
        keys.push_back({ std::clamp(stop.position, 0.0, 1.0), stop.color });
    keys.push_back({ 1.0, stops.back().color });

    // The widest sector leaves the chord's midpoint at cos(5°) of the radius: go far enough out
    // that even the midpoints pass the reach.
    auto const radius = (2 * reach + 1024) / std::cos(k_max_sector_radians / 2);
    CairoPattern mesh(cairo_pattern_create_mesh());
    for (size_t i = 1; i < keys.size(); ++i) {
        auto const& a = keys[i - 1];
        auto const& b = keys[i];
        auto const span = (b.position - a.position) * 2 * std::numbers::pi;
        if (span <= 0)
            continue;
        // Along a chord of half-angle φ, the colour strays from the angle's by about
        // 0.128·φ³·(change per radian).
        auto const change = (largest_channel_change(a.color, b.color) + std::abs(b.color.a - a.color.a)) * 255.0;
        auto widest = k_max_sector_radians;
        if (change > 0)
            widest = std::min(widest, 2 * std::cbrt(k_sector_tolerance / (0.128 * change / span)));
        auto const parts = std::max(1, int(std::ceil(span / widest)));
        for (int k = 0; k < parts; ++k) {
            auto const u0 = float(k) / float(parts);
            auto const u1 = float(k + 1) / float(parts);
            auto const angle
                = [&](float u) { return (a.position + (b.position - a.position) * u) * 2 * std::numbers::pi; };
            add_sector(mesh.get(), radius, angle(u0), angle(u1), mix(a.color, b.color, u0), mix(a.color, b.color, u1));
        }
    }
    return mesh;
}

CairoPattern gradient_pattern(Gradient const& gradient, float alpha)
{
    switch (gradient.kind) {
    case GradientKind::Linear: {
        if (gradient.start == gradient.end) {
            auto color = gradient.stops.back().color;
            return CairoPattern(cairo_pattern_create_rgba(color.r, color.g, color.b, color.a * alpha));
        }
        CairoPattern pattern(
            cairo_pattern_create_linear(gradient.start.x, gradient.start.y, gradient.end.x, gradient.end.y));
        add_stops(pattern.get(), ramp(gradient.stops, alpha));
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        return pattern;
    }
    case GradientKind::Radial: {
        CairoPattern pattern(cairo_pattern_create_radial(0, 0, 0, 0, 0, 1));
        if (!place(pattern.get(), gradient.placement))
            return transparent();
        add_stops(pattern.get(), ramp(gradient.stops, alpha));
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        return pattern;
    }
    case GradientKind::Angular: {
        // The box lies within the distance from the centre to the box's farthest corner; the
        // gradient's plane is the box's turned about the centre, so distances are the same.
        auto const centre = gradient.placement.apply({ 0, 0 });
        auto const reach = std::hypot(std::max(std::abs(centre.x), std::abs(gradient.box.width - centre.x)),
            std::max(std::abs(centre.y), std::abs(gradient.box.height - centre.y)));
        auto pattern = angular(gradient, alpha, reach);
        if (!place(pattern.get(), gradient.placement))
            return transparent();
        return pattern;
    }
    }
    VERIFY_NOT_REACHED();
}

// Linear burn onto an image target: the paint is filled into a group (clipped, with its
// coverage in the alpha), then the group's pixels are burnt into the target's.
void fill_linear_burn(cairo_t* context, cairo_pattern_t* pattern)
{
    auto* target = cairo_get_group_target(context);
    VERIFY(cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE
        && cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32);
    cairo_push_group_with_content(context, CAIRO_CONTENT_COLOR_ALPHA);
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);
    cairo_set_source(context, pattern);
    cairo_fill(context);
    CairoPattern group(cairo_pop_group(context));
    cairo_surface_t* source = nullptr;
    VERIFY(cairo_pattern_get_surface(group.get(), &source) == CAIRO_STATUS_SUCCESS);
    VERIFY(cairo_surface_get_type(source) == CAIRO_SURFACE_TYPE_IMAGE
        && cairo_image_surface_get_format(source) == CAIRO_FORMAT_ARGB32);
    cairo_surface_flush(source);
    cairo_surface_flush(target);

    // A device-space point p is pixel p + offset of each surface.
    double sx = 0, sy = 0, tx = 0, ty = 0;
    cairo_surface_get_device_offset(source, &sx, &sy);
    cairo_surface_get_device_offset(target, &tx, &ty);
    long const shift_x = std::lround(tx - sx);
    long const shift_y = std::lround(ty - sy);
    long const source_width = cairo_image_surface_get_width(source);
    long const source_height = cairo_image_surface_get_height(source);
    long const target_width = cairo_image_surface_get_width(target);
    long const target_height = cairo_image_surface_get_height(target);
    // The source pixels that land on target pixels.
    long const x0 = std::max(0l, -shift_x);
    long const y0 = std::max(0l, -shift_y);
    long const x1 = std::min(source_width, target_width - shift_x);
    long const y1 = std::min(source_height, target_height - shift_y);
    if (x1 > x0 && y1 > y0) {
        auto const source_stride = size_t(cairo_image_surface_get_stride(source));
        auto const target_stride = size_t(cairo_image_surface_get_stride(target));
        PixelPlane const from { cairo_image_surface_get_data(source) + size_t(y0) * source_stride + size_t(x0) * 4,
            size_t(x1 - x0), size_t(y1 - y0), source_stride };
        PixelPlane const onto { cairo_image_surface_get_data(target) + size_t(y0 + shift_y) * target_stride
                + size_t(x0 + shift_x) * 4,
            size_t(x1 - x0), size_t(y1 - y0), target_stride };
        linear_burn(from, onto);
    }
    cairo_surface_mark_dirty(target);
}

}

CairoContext create_context(cairo_surface_t* surface)
{
    CairoContext context(cairo_create(surface));
    cairo_set_miter_limit(context.get(), k_miter_limit);
    return context;
}

CairoPattern cairo_pattern(Paint const& paint)
{
    if (auto const* color = std::get_if<ColorF>(&paint.source))
        return CairoPattern(cairo_pattern_create_rgba(color->r, color->g, color->b, color->a * paint.alpha));
    return gradient_pattern(std::get<Gradient>(paint.source), paint.alpha);
}

std::optional<cairo_operator_t> cairo_operator(BlendMode mode)
{
    switch (mode) {
    case BlendMode::Normal:
        return CAIRO_OPERATOR_OVER;
    case BlendMode::Darken:
        return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Multiply:
        return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::ColorBurn:
        return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::LinearBurn:
        return std::nullopt;
    case BlendMode::Lighten:
        return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::Screen:
        return CAIRO_OPERATOR_SCREEN;
    case BlendMode::ColorDodge:
        return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::Plus:
        return CAIRO_OPERATOR_ADD;
    case BlendMode::Overlay:
        return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::SoftLight:
        return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::HardLight:
        return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::Difference:
        return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Exclusion:
        return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::Hue:
        return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::Saturation:
        return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::Color:
        return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::Luminosity:
        return CAIRO_OPERATOR_HSL_LUMINOSITY;
    }
    VERIFY_NOT_REACHED();
}

void fill(cairo_t* context, Paint const& paint)
{
    auto const pattern = cairo_pattern(paint);
    fill(context, pattern.get(), paint.blend);
}

void fill(cairo_t* context, cairo_pattern_t* pattern, BlendMode blend)
{
    auto const op = cairo_operator(blend);
    if (!op) {
        fill_linear_burn(context, pattern);
        return;
    }
    auto const previous = cairo_get_operator(context);
    cairo_set_operator(context, *op);
    cairo_set_source(context, pattern);
    cairo_fill(context);
    cairo_set_operator(context, previous);
}

}
