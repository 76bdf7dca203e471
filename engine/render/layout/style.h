// The layout style of one engine node: the subset of CSS Flexbox and CSS Grid that slides use.
//
// Data only. Every value not listed here has the CSS value the slides need fixed: box-sizing
// border-box (width, height and flex-basis include padding and border), min-width and min-height 0,
// flex-shrink 0, no margins, no maximum sizes, no wrapping, visible overflow. Where CSS has an
// initial value the slides never use (align-items stretch), the engine starts from the value they
// do use (start).
#pragma once

#include <cstdint>
#include <vector>

namespace render::layout {

enum class Display : uint8_t {
    Flex,
    Grid, // one row, minmax(auto, auto); the columns of Style::grid_columns
};

enum class FlexDirection : uint8_t { Row, Column };

// align-items; in a grid it aligns the items in their row.
enum class AlignItems : uint8_t { Start, Center, End };

// justify-content; in a grid it aligns the columns in the container.
enum class JustifyContent : uint8_t { Start, Center, End, SpaceBetween, SpaceAround };

enum class Position : uint8_t {
    Relative, // in flow
    Absolute, // at left/top from the parent's padding edge; takes no room and does not size the parent
};

enum class Unit : uint8_t { Auto, Points, Percent };

// A width, height or flex-basis. A percentage is of the parent's inner (content-box) size in that
// axis, of the grid area for a grid item and of the padding box for an absolute child; against an
// indefinite size it behaves as auto.
struct Length {
    Unit unit = Unit::Auto;
    float value = 0;
    bool operator==(Length const&) const = default;
};

inline constexpr Length k_auto {};
constexpr Length points(float value)
{
    return { Unit::Points, value };
}
constexpr Length percent(float value)
{
    return { Unit::Percent, value };
}

struct Edges {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    bool operator==(Edges const&) const = default;
};

// The sizing function of one grid column.
enum class GridColumn : uint8_t {
    Flexible, // minmax(auto, 1fr): shares the free space, never below its items' minimum contributions
    MaxContent, // minmax(max-content, max-content): as wide as its widest item
};

struct Style {
    Display display = Display::Flex;
    Position position = Position::Relative;
    FlexDirection flex_direction = FlexDirection::Row;
    AlignItems align_items = AlignItems::Start;
    JustifyContent justify_content = JustifyContent::Start;

    Length width;
    Length height;
    float flex_grow = 0;
    Length flex_basis; // auto or a length in points (0 for the fillers of a stack)

    Edges padding;
    Edges border;
    float row_gap = 0;
    float column_gap = 0;

    // The offsets of an absolute child from its parent's padding edge; right and bottom are auto.
    float left = 0;
    float top = 0;

    // Grid only: the in-flow children go one per column, in order. A child past the last listed
    // column gets a column of its own sized minmax(max-content, max-content); a listed column
    // without a child stays empty.
    std::vector<GridColumn> grid_columns;
};

}
