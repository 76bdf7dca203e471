// Outlines: the renderer's own path, free of any drawing library. A path is a list of contours
// made of straight lines and quadratic and cubic Bézier curves, each contour opened by a move and possibly
// closed, with the fill rule that decides its inside. Shapes, strokes, icons and the clips of
// mesh gradients are all built as paths; the drawing bridge (output/cairo_shapes.h) hands them
// to the backend.
//
// Circular and elliptical arcs become cubic curves of at most a quarter turn each.
#pragma once

#include "render/paint/paint.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

enum class FillRule : uint8_t { NonZero, EvenOdd };

// Which way a closed outline runs on screen (y grows downwards).
enum class Direction : uint8_t { Clockwise, CounterClockwise };

// A rectangle in drawing coordinates; a box is not required to be sorted.
struct Box {
    float left { 0 };
    float top { 0 };
    float right { 0 };
    float bottom { 0 };

    float width() const { return right - left; }
    float height() const { return bottom - top; }
    bool operator==(Box const&) const = default;
};

// The horizontal and vertical radius of one rounded corner.
struct CornerRadii {
    float x { 0 };
    float y { 0 };
    bool operator==(CornerRadii const&) const = default;
};

// Corners in the order top-left, top-right, bottom-right, bottom-left.
using RoundedCorners = std::array<CornerRadii, 4>;

enum class Verb : uint8_t {
    Move, // one point
    Line, // one point
    Quad, // one control point, then the end point
    Cubic, // two control points, then the end point
    Close, // no point
};

class Path {
public:
    void move_to(Point p);
    // A line or curve with no open contour starts one at the current point (the origin at first,
    // the start of the last contour after a close).
    void line_to(Point p);
    void cubic_to(Point c1, Point c2, Point end);
    void quad_to(Point control, Point end);
    void close();

    // An arc of the ellipse inscribed in `oval`, from `start_degrees` sweeping `sweep_degrees`,
    // angles measured from the positive x axis turning clockwise on screen (a negative sweep
    // turns the other way). The arc's start is joined to the open contour by a line, or opens a
    // new contour (always for NewContour, and when no contour is open).
    enum class ArcStart : uint8_t { LineFromCurrent, NewContour };
    void arc_to(Box const& oval, float start_degrees, float sweep_degrees, ArcStart start);
    // The SVG arc from the current point to `end`: radii, the turn of the ellipse's x axis in
    // degrees, and the large-arc and sweep flags. Radii are raised until the ellipse reaches;
    // a zero radius gives a straight line and an arc to the current point nothing.
    void svg_arc_to(float rx, float ry, float x_axis_degrees, bool large_arc, bool sweep, Point end);

    // A closed ellipse inscribed in the box, starting at its right-hand end.
    void add_oval(Box const& oval, Direction direction);
    // A closed rectangle with rounded corners, starting on the left side just above the
    // bottom-left corner. The box is sorted first; radii that overflow a side are all scaled by
    // the one factor that makes them fit, and a corner with either radius at or below 0 is square.
    void add_rounded_rect(Box const& box, RoundedCorners const& radii, Direction direction);
    void add_rect(Box const& box, Direction direction) { add_rounded_rect(box, {}, direction); }

    // Every point moved through the map.
    void transform(Affine const& map);

    // The box of every point, control points included; an empty path gives the zero box.
    Box bounds() const;
    bool is_empty() const { return m_verbs.empty(); }
    // Whether every coordinate is a finite number.
    bool is_finite() const;

    FillRule fill_rule() const { return m_fill_rule; }
    void set_fill_rule(FillRule rule) { m_fill_rule = rule; }

    std::vector<Verb> const& verbs() const { return m_verbs; }
    std::vector<Point> const& points() const { return m_points; }

    // SVG path data with absolute commands (M, L, Q, C, Z), numbers in their shortest form.
    std::string to_svg() const;

    bool operator==(Path const&) const = default;

private:
    void ensure_contour();

    std::vector<Verb> m_verbs;
    std::vector<Point> m_points;
    FillRule m_fill_rule { FillRule::NonZero };
    // The current point, where the open (or last) contour started, and whether one is open.
    Point m_current;
    Point m_contour_start;
    bool m_open { false };
};

}
