/*
 * Turns a mesh paint into patches ready for drawing. mesh() checks the grid's size and list
 * lengths first, since the index arithmetic after that relies on them, then builds the clip and
 * walks the cells. For each cell it asks Grid for twelve boundary points, written or computed, and
 * corner_color() for four colours. The first failing read ends the whole mesh with its error.
 */
#include "render/shapes/mesh.h"

#include "render/shapes/shapes.h"

#include <optional>

namespace render::graphics {

namespace {

constexpr uint64_t k_smallest_grid = 2;
constexpr uint64_t k_largest_grid = 32;

enum class Side : uint8_t { Left, Right, Top, Bottom };

// Reads control points from the paint's JSON on demand and scales them to the box. It keeps a
// reference to the JSON, which must outlive it, and expects indices below columns × rows.
class Grid {
public:
    Grid(json::Value const& points, size_t columns, size_t rows, Size box)
        : m_points(points)
        , m_columns(columns)
        , m_rows(rows)
        , m_box(box)
    {
    }

    // In a 200 × 100 box, [0.5, 0.25] becomes (100, 25). Fractions outside 0 to 1 are accepted, so
    // a point may lie beyond the box.
    Result<Point> point(size_t index) const
    {
        auto const& element = m_points[index];
        auto const* position = &element;
        if (!element.is_array())
            position = &element["position"];
        if (!position->is_array() || position->size() != 2)
            return Error("Invalid mesh point");
        auto const x = (*position)[0].get_number();
        auto const y = (*position)[1].get_number();
        if (!x || !y)
            return Error("Invalid mesh point");
        return Point { float(*x) * m_box.width, float(*y) * m_box.height };
    }

    // Gives the handle's absolute position, not its offset. Left and top handles step back from
    // the point, right and bottom ones forward.
    Result<Point> handle(size_t index, Side side) const
    {
        auto const p = TRY(point(index));
        static constexpr std::string_view k_keys[] = { "leftHandle", "rightHandle", "topHandle", "bottomHandle" };
        auto const& written = m_points[index][k_keys[size_t(side)]];
        if (written.is_array()) {
            auto const dx = written[0].get_number();
            auto const dy = written[1].get_number();
            if (written.size() != 2 || !dx || !dy)
                return Error("Invalid mesh handle");
            return Point { p.x + float(*dx) * m_box.width, p.y + float(*dy) * m_box.height };
        }
        // With 4 columns, index 6 is column 2 of row 1: its row neighbours are 5 and 7, its column
        // neighbours 2 and 10.
        bool const along_row = side == Side::Left || side == Side::Right;
        auto const step = along_row ? 1 : m_columns;
        auto const place = along_row ? index % m_columns : index / m_columns;
        auto const count = along_row ? m_columns : m_rows;
        auto const previous = place > 0 ? TRY(point(index - step)) : p;
        auto const next = place + 1 < count ? TRY(point(index + step)) : p;
        // At an edge the absent neighbour is the point itself, so the difference spans one gap,
        // not two. For x at 0, 30 and 90, the middle handles are 15 away ((90 − 0) / 6) and the
        // first point's is 10 away (30 / 3).
        float const factor = place > 0 && place + 1 < count ? 1.0f / 6 : 1.0f / 3;
        Point const m { (next.x - previous.x) * factor, (next.y - previous.y) * factor };
        if (side == Side::Left || side == Side::Top)
            return Point { p.x - m.x, p.y - m.y };
        return Point { p.x + m.x, p.y + m.y };
    }

private:
    json::Value const& m_points;
    size_t m_columns;
    size_t m_rows;
    Size m_box;
};

Result<ColorF> corner_color(json::Value const& value)
{
    auto const color = parse_color(value.get_string().value_or("invalid"));
    if (color.is_error())
        return Error(color.error().message());
    return ColorF::from(*color);
}

}

Result<Mesh> mesh(json::Value const& paint, json::Value const& node, Size box)
{
    // A side that does not read as an unsigned integer counts as 2.
    auto const side = [&](std::string_view key) { return paint[key].get_u64().value_or(k_smallest_grid); };
    auto const columns = side("columns");
    auto const rows = side("rows");
    // Checked before any arithmetic: the product below stays at 1,024 or less, and columns − 1 and
    // rows − 1 cannot wrap.
    if (columns < k_smallest_grid || columns > k_largest_grid || rows < k_smallest_grid || rows > k_largest_grid)
        return Error("Mesh grid must be 2–32 rows and columns");
    auto const& colors = paint["colors"];
    if (!colors.is_array())
        return Error("Mesh needs colors");
    auto const& points = paint["points"];
    if (!points.is_array())
        return Error("Mesh needs points");
    if (colors.size() != columns * rows || points.size() != colors.size())
        return Error("Mesh grid size does not match points and colors");

    Mesh out;
    out.clip = TRY(shape(node, { 0, 0, box.width, box.height }, 0));
    out.alpha = float(paint["opacity"].get_number().value_or(1));
    out.blend = TRY(blend(paint["blendMode"].get_string().value_or("normal")));

    Grid const grid(points, columns, rows, box);
    out.patches.reserve((columns - 1) * (rows - 1));
    for (size_t r = 0; r + 1 < rows; ++r) {
        // Here c is the cell's right column. With 3 columns, r = 1 and c = 2 give corners 4, 5, 8
        // and 7, clockwise from the top left.
        for (size_t c = 1; c < columns; ++c) {
            auto const tl = r * columns + c - 1;
            auto const tr = r * columns + c;
            auto const bl = (r + 1) * columns + c - 1;
            auto const br = (r + 1) * columns + c;
            struct Read {
                size_t index;
                std::optional<Side> handle;
            };
            // The order must match MeshPatch's points. Neighbouring cells read the same points and
            // handles along their common side, only in reverse, so their edges coincide.
            Read const reads[] = { { tl, {} }, { tl, Side::Right }, { tr, Side::Left }, { tr, {} },
                { tr, Side::Bottom }, { br, Side::Top }, { br, {} }, { br, Side::Left }, { bl, Side::Right },
                { bl, {} }, { bl, Side::Top }, { tl, Side::Bottom } };
            MeshPatch patch;
            for (size_t i = 0; i < patch.points.size(); ++i) {
                auto const& read = reads[i];
                patch.points[i]
                    = read.handle ? TRY(grid.handle(read.index, *read.handle)) : TRY(grid.point(read.index));
            }
            size_t const corners[] = { tl, tr, br, bl };
            for (size_t i = 0; i < patch.colors.size(); ++i)
                patch.colors[i] = TRY(corner_color(colors[corners[i]]));
            out.patches.push_back(patch);
        }
    }
    return out;
}

}
