/*
 * Turns paths into Cairo's current path and meshes into mesh patterns, then leaves the painting to
 * fill() or to a stroke. Both draw() functions keep one order: they test the geometry before
 * touching the context, save, build the path, paint, clear the path and restore. The helpers rely
 * on that frame. append_path() neither clears an earlier path nor puts back the fill rule, and
 * stroke() leaves the line settings, source and operator changed for the restore to undo.
 */
#include "render/output/cairo_shapes.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added cap; a value outside the enum ends in VERIFY_NOT_REACHED.
cairo_line_cap_t cairo_cap(LineCap cap)
{
    switch (cap) {
    case LineCap::Butt:
        return CAIRO_LINE_CAP_BUTT;
    case LineCap::Round:
        return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square:
        return CAIRO_LINE_CAP_SQUARE;
    }
    VERIFY_NOT_REACHED();
}

cairo_line_join_t cairo_join(LineJoin join)
{
    switch (join) {
    case LineJoin::Miter:
        return CAIRO_LINE_JOIN_MITER;
    case LineJoin::Round:
        return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
        return CAIRO_LINE_JOIN_BEVEL;
    }
    VERIFY_NOT_REACHED();
}

bool finite(Point p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

void stroke(cairo_t* context, Paint const& paint, StrokeStyle const& style)
{
    cairo_set_line_width(context, style.width);
    cairo_set_line_cap(context, cairo_cap(style.cap));
    cairo_set_line_join(context, cairo_join(style.join));
    auto const pattern = cairo_pattern(paint);
    if (auto const op = cairo_operator(paint.blend)) {
        cairo_set_operator(context, *op);
        cairo_set_source(context, pattern.get());
        cairo_stroke(context);
        return;
    }
    // A blend no operator names: the stroke is drawn into a group, which is then filled over
    // what it covers with the blend.
    cairo_push_group_with_content(context, CAIRO_CONTENT_COLOR_ALPHA);
    // The group inherits the context's operator, so OVER is set to lay the stroke plainly into the
    // empty group; the blend then acts once, in the fill below. Popping the group brings the
    // former operator and source back.
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);
    cairo_set_source(context, pattern.get());
    cairo_stroke(context);
    CairoPattern group(cairo_pop_group(context));
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The stroke inside the group consumed the path, so this rectangle is the whole path to fill.
    // The clip's extents come in user space and bound everything the group can hold, even when the
    // transform rotates.
    cairo_clip_extents(context, &x1, &y1, &x2, &y2);
    cairo_rectangle(context, x1, y1, x2 - x1, y2 - y1);
    fill(context, group.get(), paint.blend);
}

}

void append_path(cairo_t* context, Path const& path)
{
    cairo_set_fill_rule(
        context, path.fill_rule() == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    auto const& points = path.points();
    // Index of the first point not yet used. Move and Line take one point, Quad two, Cubic three
    // and Close none, so Move, Quad, Close uses three; the points must match the verbs, as nothing
    // here checks the count.
    size_t next = 0;
    for (auto verb : path.verbs()) {
        switch (verb) {
        case Verb::Move:
            cairo_move_to(context, points[next].x, points[next].y);
            next += 1;
            break;
        case Verb::Line:
            cairo_line_to(context, points[next].x, points[next].y);
            next += 1;
            break;
        case Verb::Quad: {
            // The cubic the quadratic curve equals: controls two thirds of the way to its control.
            double x0 = 0, y0 = 0;
            // The start point is not among the verb's own points, so it is read before the curve
            // moves it. On one axis, start 0, control 3 and end 6 give cubic controls 2 and 4.
            cairo_get_current_point(context, &x0, &y0);
            auto const& c = points[next];
            auto const& end = points[next + 1];
            cairo_curve_to(context, x0 + (c.x - x0) * 2 / 3, y0 + (c.y - y0) * 2 / 3, end.x + (c.x - end.x) * 2.0 / 3,
                end.y + (c.y - end.y) * 2.0 / 3, end.x, end.y);
            next += 2;
            break;
        }
        case Verb::Cubic:
            cairo_curve_to(context, points[next].x, points[next].y, points[next + 1].x, points[next + 1].y,
                points[next + 2].x, points[next + 2].y);
            next += 3;
            break;
        case Verb::Close:
            cairo_close_path(context);
            break;
        }
    }
}

void draw(cairo_t* context, PathPaint const& item)
{
    auto const& m = item.transform;
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, m.xx, m.yx, m.xy, m.yy, m.x0, m.y0);
    // Inverted only to learn whether it can be; the result is not used. The test comes before
    // cairo_save(), so the early return leaves no save unmatched.
    auto inverse = matrix;
    if (!item.path.is_finite() || cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_save(context);
    cairo_transform(context, &matrix);
    // cairo_save() does not cover the current path. Without this call, segments left by earlier
    // drawing would be painted along with the outline.
    cairo_new_path(context);
    append_path(context, item.path);
    if (item.stroke)
        stroke(context, item.paint, *item.stroke);
    else
        fill(context, item.paint);
    cairo_new_path(context);
    cairo_restore(context);
}

// Makes no check for finite coordinates; draw() does that before calling. The pattern's
// coordinates are those of the user space in force when it is set as a source.
CairoPattern mesh_pattern(Mesh const& mesh)
{
    CairoPattern pattern(cairo_pattern_create_mesh());
    for (auto const& patch : mesh.patches) {
        auto const& p = patch.points;
        cairo_mesh_pattern_begin_patch(pattern.get());
        cairo_mesh_pattern_move_to(pattern.get(), p[0].x, p[0].y);
        for (size_t side = 0; side < 4; ++side) {
            auto const& c1 = p[side * 3 + 1];
            auto const& c2 = p[side * 3 + 2];
            // The twelve points run around the patch with a corner at every third one. The last
            // side takes points 10 and 11 and ends at 12 % 12 = 0, back at the start.
            auto const& end = p[(side * 3 + 3) % 12];
            cairo_mesh_pattern_curve_to(pattern.get(), c1.x, c1.y, c2.x, c2.y, end.x, end.y);
        }
        for (unsigned corner = 0; corner < 4; ++corner) {
            // Cairo numbers corners in the order the sides reach them, so colour k belongs to
            // point 3k: colour 2 sits at point 6.
            auto const& c = patch.colors[corner];
            cairo_mesh_pattern_set_corner_color_rgba(pattern.get(), corner, c.r, c.g, c.b, c.a * mesh.alpha);
        }
        cairo_mesh_pattern_end_patch(pattern.get());
    }
    return pattern;
}

void draw(cairo_t* context, Mesh const& mesh)
{
    auto const patches_finite = std::all_of(mesh.patches.begin(), mesh.patches.end(),
        [](MeshPatch const& patch) { return std::all_of(patch.points.begin(), patch.points.end(), finite); });
    if (!mesh.clip.is_finite() || !patches_finite)
        return;
    auto const pattern = mesh_pattern(mesh);
    cairo_save(context);
    cairo_new_path(context);
    append_path(context, mesh.clip);
    fill(context, pattern.get(), mesh.blend);
    cairo_new_path(context);
    cairo_restore(context);
}

}
