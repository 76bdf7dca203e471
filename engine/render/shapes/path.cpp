/*
 * Builds outlines as two lists, verbs and the points they use up, so a verb must be pushed
 * together with exactly its own number of points. Lines and curves first go through
 * ensure_contour(), which opens a contour at the current point when none is open. Both arc methods
 * work out an ellipse and leave the curves to unit_arc(); ovals and rounded rectangles are put
 * together from the simpler calls. The current point, the contour start and the open flag carry
 * over from call to call and have to stay in step with the lists.
 */
#include "render/shapes/path.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace render {

namespace {

// The distance of a quarter circle's control points from its ends, for a unit radius.
constexpr double k_quarter = 0.5522847498307936;

constexpr double k_degrees = std::numbers::pi / 180;

Point lerp_toward(Point from, Point to, double t)
{
    return { float(from.x + (to.x - from.x) * t), float(from.y + (to.y - from.y) * t) };
}

// The cubic curves of a unit-circle arc from `start` sweeping `sweep` (radians, signed), each
// mapped to drawing coordinates by `map` and appended to the path.
template<typename Map> void unit_arc(Path& path, double start, double sweep, Map const& map)
{
    // The small subtraction keeps rounding from adding a piece to an exact quarter turn. A sweep
    // of 100° gives two pieces of 50°, and a zero sweep still gives one.
    auto const parts = std::max(1, int(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    auto const step = sweep / parts;
    // The control distance along the tangent for this step: about 0.5523 for a quarter turn. A
    // negative step makes it negative, which points the tangents the other way without a separate
    // case.
    auto const k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < parts; ++i) {
        auto const a0 = start + step * i;
        auto const a1 = a0 + step;
        auto const c0 = std::cos(a0), s0 = std::sin(a0);
        auto const c1 = std::cos(a1), s1 = std::sin(a1);
        path.cubic_to(map(c0 - k * s0, s0 + k * c0), map(c1 + k * s1, s1 - k * c1), map(c1, s1));
    }
}

}

// After close() this writes a new Move at the old contour's start, so a following line does not
// extend the closed contour.
void Path::ensure_contour()
{
    if (m_open)
        return;
    move_to(m_current);
}

void Path::move_to(Point p)
{
    m_verbs.push_back(Verb::Move);
    m_points.push_back(p);
    m_current = p;
    m_contour_start = p;
    m_open = true;
}

void Path::line_to(Point p)
{
    ensure_contour();
    m_verbs.push_back(Verb::Line);
    m_points.push_back(p);
    m_current = p;
}

void Path::cubic_to(Point c1, Point c2, Point end)
{
    ensure_contour();
    m_verbs.push_back(Verb::Cubic);
    m_points.push_back(c1);
    m_points.push_back(c2);
    m_points.push_back(end);
    m_current = end;
}

void Path::quad_to(Point control, Point end)
{
    ensure_contour();
    m_verbs.push_back(Verb::Quad);
    m_points.push_back(control);
    m_points.push_back(end);
    m_current = end;
}

// Closing twice, or before anything is drawn, adds nothing.
void Path::close()
{
    if (!m_open)
        return;
    m_verbs.push_back(Verb::Close);
    m_current = m_contour_start;
    m_open = false;
}

// For the oval (0, 0) to (10, 10), 0° is (10, 5) and 90° is (5, 10), the bottom, because y grows
// downwards.
void Path::arc_to(Box const& oval, float start_degrees, float sweep_degrees, ArcStart start)
{
    double const cx = (double(oval.left) + oval.right) / 2;
    double const cy = (double(oval.top) + oval.bottom) / 2;
    double const rx = (double(oval.right) - oval.left) / 2;
    double const ry = (double(oval.bottom) - oval.top) / 2;
    auto const map = [&](double x, double y) { return Point { float(cx + rx * x), float(cy + ry * y) }; };
    auto const a0 = start_degrees * k_degrees;
    auto const first = map(std::cos(a0), std::sin(a0));
    // The comparison is exact: a start equal to the current point adds no zero-length line, while
    // one that differs by rounding does.
    if (start == ArcStart::NewContour || !m_open)
        move_to(first);
    else if (!(m_current == first))
        line_to(first);
    // unit_arc() would append a curve even for a zero sweep, so the arc stops here with just its
    // start joined or opened.
    if (sweep_degrees == 0)
        return;
    unit_arc(*this, a0, sweep_degrees * k_degrees, map);
}

// The contour is opened before the early exits, so even an arc that draws nothing leaves an open
// contour behind. The arithmetic runs in double and narrows to float when points are stored.
void Path::svg_arc_to(float rx_in, float ry_in, float x_axis_degrees, bool large_arc, bool sweep, Point end)
{
    ensure_contour();
    auto const from = m_current;
    if (from == end)
        return;
    double rx = std::abs(double(rx_in));
    double ry = std::abs(double(ry_in));
    if (rx == 0 || ry == 0) {
        line_to(end);
        return;
    }
    // The centre parametrisation of the SVG arc: the ends in the ellipse's own axes, radii raised
    // until they reach, then the centre and the angles of both ends.
    auto const phi = std::fmod(double(x_axis_degrees), 360.0) * k_degrees;
    auto const cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    auto const dx = (double(from.x) - end.x) / 2;
    auto const dy = (double(from.y) - end.y) / 2;
    // Half the chord, from its midpoint to the start, turned into the ellipse's own axes. The end
    // is then simply (−x1, −y1).
    auto const x1 = cos_phi * dx + sin_phi * dy;
    auto const y1 = -sin_phi * dx + cos_phi * dy;
    // Above 1 the ellipse is too small to span the chord. Radii of 5 with ends 20 apart give x1 =
    // 10 and a reach of 4, so both radii double to 10, just enough.
    auto const reach = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (reach > 1) {
        rx *= std::sqrt(reach);
        ry *= std::sqrt(reach);
    }
    auto const numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    auto const denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After radii are raised the quotient should be 0 but can round below it, and the root would
    // then be NaN.
    auto factor = denominator > 0 ? std::sqrt(std::max(0.0, numerator / denominator)) : 0.0;
    // Two ellipses pass through both ends, and the flags choose the centre. From (10, 0) to (0,
    // 10) with radius 10, differing flags give centre (0, 0) and equal flags give (10, 10).
    if (large_arc == sweep)
        factor = -factor;
    auto const cx1 = factor * rx * y1 / ry;
    auto const cy1 = -factor * ry * x1 / rx;
    auto const cx = cos_phi * cx1 - sin_phi * cy1 + (double(from.x) + end.x) / 2;
    auto const cy = sin_phi * cx1 + cos_phi * cy1 + (double(from.y) + end.y) / 2;
    auto const angle = [](double ux, double uy) { return std::atan2(uy, ux); };
    auto const start = angle((x1 - cx1) / rx, (y1 - cy1) / ry);
    auto span = angle((-x1 - cx1) / rx, (-y1 - cy1) / ry) - start;
    // Both angles lie within ±180°, so one full turn is enough to give the span the sign the flag
    // asks for. From 170° to −170° the difference is −340°, which becomes 20° for a positive
    // sweep.
    if (sweep && span < 0)
        span += 2 * std::numbers::pi;
    else if (!sweep && span > 0)
        span -= 2 * std::numbers::pi;
    // Radii far apart in size can overflow on the way: such an arc is drawn as its chord.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(start)
        || !std::isfinite(span)) {
        line_to(end);
        return;
    }
    auto const map = [&](double x, double y) {
        return Point { float(cx + cos_phi * rx * x - sin_phi * ry * y),
            float(cy + sin_phi * rx * x + cos_phi * ry * y) };
    };
    unit_arc(*this, start, span, map);
    // The last point lands on the end exactly, whatever the rounding on the way.
    m_points.back() = end;
    m_current = end;
}

// A full turn makes four cubic curves in a contour of their own, whatever was open before.
void Path::add_oval(Box const& oval, Direction direction)
{
    arc_to(oval, 0, direction == Direction::Clockwise ? 360 : -360, ArcStart::NewContour);
    close();
}

void Path::add_rounded_rect(Box const& box_in, RoundedCorners const& radii_in, Direction direction)
{
    Box const box { std::min(box_in.left, box_in.right), std::min(box_in.top, box_in.bottom),
        std::max(box_in.left, box_in.right), std::max(box_in.top, box_in.bottom) };
    auto radii = radii_in;
    for (auto& corner : radii) {
        // Written as a negated test so that NaN also fails it and gives a square corner.
        if (!(corner.x > 0 && corner.y > 0 && std::isfinite(corner.x) && std::isfinite(corner.y)))
            corner = {};
    }
    if (!(box.width() > 0 && box.height() > 0))
        radii = {};
    // One factor for every radius, so that the corners on each side fit it.
    double scale = 1;
    // On a side of 100, radii 80 and 40 ask for 120, so the scale becomes 100 / 120 and they
    // shrink to about 66.7 and 33.3. The smallest scale of the four sides wins, and both radii of
    // every corner take it, which keeps each corner's proportions.
    auto const fit = [&](double side, double first, double second) {
        if (first + second > side)
            scale = std::min(scale, side / (first + second));
    };
    fit(box.width(), radii[0].x, radii[1].x);
    fit(box.height(), radii[1].y, radii[2].y);
    fit(box.width(), radii[2].x, radii[3].x);
    fit(box.height(), radii[3].y, radii[0].y);
    if (scale < 1) {
        for (auto& corner : radii)
            corner = { float(corner.x * scale), float(corner.y * scale) };
    }

    auto const [tl, tr, br, bl] = radii;
    Point const top_left { box.left, box.top };
    Point const top_right { box.right, box.top };
    Point const bottom_right { box.right, box.bottom };
    Point const bottom_left { box.left, box.bottom };
    // The eight points where the sides meet the corners, clockwise from the left side's bottom
    // end, and the rectangle's corner each arc turns about.
    Point const left_low { box.left, box.bottom - bl.y };
    Point const left_high { box.left, box.top + tl.y };
    Point const top_first { box.left + tl.x, box.top };
    Point const top_last { box.right - tr.x, box.top };
    Point const right_high { box.right, box.top + tr.y };
    Point const right_low { box.right, box.bottom - br.y };
    Point const bottom_first { box.right - br.x, box.bottom };
    Point const bottom_last { box.left + bl.x, box.bottom };

    // Where two corners use up a whole side its ends can meet, and no zero-length line is added.
    auto const side = [&](Point to) {
        if (!(m_current == to))
            line_to(to);
    };
    // A square corner has both ends on the pivot, so it adds no curve and the sides meet there
    // directly.
    auto const corner = [&](Point pivot, Point to) {
        auto const from = m_current;
        if (from == to)
            return;
        cubic_to(lerp_toward(from, pivot, k_quarter), lerp_toward(to, pivot, k_quarter), to);
    };
    // The two orders visit the same eight points in reverse. Each starts at one end of the left
    // side and finishes with the corner that leads back to it, so the contour ends where it began.
    if (direction == Direction::Clockwise) {
        move_to(left_low);
        side(left_high);
        corner(top_left, top_first);
        side(top_last);
        corner(top_right, right_high);
        side(right_low);
        corner(bottom_right, bottom_first);
        side(bottom_last);
        corner(bottom_left, left_low);
    } else {
        move_to(left_high);
        side(left_low);
        corner(bottom_left, bottom_last);
        side(bottom_first);
        corner(bottom_right, right_low);
        side(right_high);
        corner(top_right, top_last);
        side(top_first);
        corner(top_left, left_high);
    }
    // Closing draws the last side when it is straight.
    if (m_verbs.back() == Verb::Line && m_points.back() == m_contour_start) {
        // The verb and its point go together to keep the lists in step. A plain rectangle ends up
        // as one move, three lines and a close, with four points.
        m_verbs.pop_back();
        m_points.pop_back();
    }
    close();
}

// The current point and contour start move too, so segments added later continue from the
// transformed outline.
void Path::transform(Affine const& map)
{
    for (auto& point : m_points)
        point = map.apply(point);
    m_current = map.apply(m_current);
    m_contour_start = map.apply(m_contour_start);
}

Box Path::bounds() const
{
    if (m_points.empty())
        return {};
    // Starts from the first point, since a zero box would pull the origin into the result.
    Box box { m_points[0].x, m_points[0].y, m_points[0].x, m_points[0].y };
    for (auto const& p : m_points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}

bool Path::is_finite() const
{
    return std::all_of(
        m_points.begin(), m_points.end(), [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Each verb takes its points from the front of the remaining list, so the cases must use the same
// counts as the methods that push them. One line, closed, reads "M 0 0 L 10 0 Z".
std::string Path::to_svg() const
{
    std::string out;
    size_t next = 0;
    auto const point = [&] {
        auto const p = m_points[next++];
        out += fmt::format(" {} {}", p.x, p.y);
    };
    for (auto verb : m_verbs) {
        if (!out.empty())
            out += ' ';
        switch (verb) {
        case Verb::Move:
            out += 'M';
            point();
            break;
        case Verb::Line:
            out += 'L';
            point();
            break;
        case Verb::Quad:
            out += 'Q';
            point();
            point();
            break;
        case Verb::Cubic:
            out += 'C';
            point();
            point();
            point();
            break;
        case Verb::Close:
            out += 'Z';
            break;
        }
    }
    return out;
}

}
