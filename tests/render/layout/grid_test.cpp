/*
 * Checks how the grid shares its width among flexible and max-content columns, and where items
 * land in their columns and in the row. As in a real layout run, leaves are added first, then the
 * grid node that lists them, and boxes are read once compute has run on the grid. Column tests
 * vary widths, gaps and minimums; item tests vary stretching, alignment and absolute placement.
 * The grids here have a single row, and children take its columns in order.
 */
#include "render/layout/compute.h"
#include "render/layout/grid.h"
#include "support/layout.h"

#include <gtest/gtest.h>
#include <optional>
#include <string_view>
#include <vector>

namespace render::layout {
namespace {

constexpr AvailableSize k_max_content { AvailableSpace::max_content(), AvailableSpace::max_content() };

// Without a width the grid is sized by its columns. The gap is set on both axes, but with one row
// only the column gap has an effect.
Style grid(std::optional<float> width, std::vector<GridColumn> columns, float gap = 0)
{
    Style style;
    style.display = Display::Grid;
    style.width = width ? points(*width) : k_auto;
    style.grid_columns = std::move(columns);
    style.row_gap = style.column_gap = gap;
    return style;
}

// Short names that keep the column lists in the tables readable. Here max is a kind of column, not
// the function of the standard library.
constexpr GridColumn fr = GridColumn::Flexible;
constexpr GridColumn max = GridColumn::MaxContent;

// A child for the table: the width of its content and, if given, the width its style asks for. The
// constructor's defaults let the tables write {} for an empty child of auto width.
struct Item {
    float content_width = 0;
    Length width = k_auto;
    Item(float content = 0, Length own_width = k_auto)
        : content_width(content)
        , width(own_width)
    {
    }
};

TEST(GridColumns, FillersShareTheWidthLeftAfterTheOtherColumns)
{
    struct Case {
        std::string_view name;
        std::optional<float> width;
        float gap;
        std::vector<GridColumn> columns;
        std::vector<Item> items;
        std::vector<float> expected_x;
        std::vector<float> expected_widths;
    };
    // In the first case 500 less 100 and two gaps of 10 leaves 380, or 190 per filler. With a
    // minimum of 220, an equal split of 290 would give only 145, so that column takes 220 and the
    // other gets the remaining 70. Sized by content, both fillers become 120 wide, the widest
    // filler's content, which puts the third column at 120 + 4 + 120 + 4 = 248.
    Case const cases[] = {
        { "a fixed item and two fillers", 500, 10, { max, fr, fr }, { { 0, points(100) }, {}, {} }, { 0, 110, 310 },
            { 100, 190, 190 } },
        { "content of a filler does not count", 300, 0, { fr, fr }, { { 200 }, { 20 } }, { 0, 150 }, { 150, 150 } },
        { "a filler's own width is its minimum", 300, 10, { fr, fr }, { { 0, points(220) }, { 10 } }, { 0, 230 },
            { 220, 70 } },
        { "an empty filler column takes its share", 300, 0, { fr, fr, fr }, { { 10 } }, { 0 }, { 100 } },
        { "by content, fillers are as wide as the widest filler", std::nullopt, 4, { fr, fr, max },
            { { 50 }, { 120 }, { 30 } }, { 0, 124, 248 }, { 120, 120, 30 } },
        { "fixed columns wider than the grid leave fillers empty", 100, 0, { max, fr }, { { 150 }, { 10 } }, { 0, 150 },
            { 150, 0 } },
        { "children past the listed columns get max-content columns", 300, 0, { fr }, { { 10 }, { 40 } }, { 0, 260 },
            { 260, 40 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        std::vector<NodeId> children;
        for (auto const& item : c.items) {
            Style style;
            style.width = item.width;
            children.push_back(fixed_leaf(tree, item.content_width, 10, style));
        }
        NodeId const node = tree.add_node(grid(c.width, c.columns, c.gap), children);
        compute(tree, node, k_max_content);
        // Runs over the children rather than the columns: a column without a child has no box to
        // look at, and shows only through the share it takes from the others.
        for (size_t i = 0; i < children.size(); ++i) {
            EXPECT_FLOAT_EQ(tree.box(children[i]).x, c.expected_x[i]) << "item " << i;
            EXPECT_FLOAT_EQ(tree.box(children[i]).width, c.expected_widths[i]) << "item " << i;
        }
    }
}

// Only 10 of the 100 is left for the filler, less than its padding of 25 + 25, so it is 50 wide
// and reaches past the grid's edge. Its content of 40 is not added; that would make it 90.
TEST(GridColumns, AFillersMinimumIsItsPaddingAndBorder)
{
    Tree tree;
    NodeId const wide = fixed_leaf(tree, 90, 10);
    Style padded;
    padded.padding = { 0, 25, 0, 25 };
    NodeId const fill = fixed_leaf(tree, 40, 10, padded);
    NodeId const node = tree.add_node(grid(100, { max, fr }), { wide, fill });
    compute(tree, node, k_max_content);
    EXPECT_THAT(tree.box(fill), BoxIs(90, 0, 50, 10));
}

TEST(GridColumns, AMinContentGridGivesFillersOnlyTheirMinimum)
{
    Tree tree;
    NodeId const fill = fixed_leaf(tree, 100, 10);
    NodeId const other = fixed_leaf(tree, 30, 10);
    NodeId const node = tree.add_node(grid(std::nullopt, { fr, max }), { fill, other });
    // Only the width is measured at min-content. The filler has no padding or width, so its column
    // is 0 wide and the grid is just the other column's 30, while the filler's content height of
    // 10 still counts for the row.
    compute(tree, node, { AvailableSpace::min_content(), AvailableSpace::max_content() });
    EXPECT_THAT(tree.box(node), BoxIs(0, 0, 30, 10));
    EXPECT_THAT(tree.box(fill), BoxIs(0, 0, 0, 10));
}

// An item without a width fills its column, one with a width keeps it and starts at the column's
// left edge. The percentage is taken of the column, so 50 % is 50 here and not half of the grid's
// 350.
TEST(GridItems, ItemsStretchInTheirColumnUnlessTheyHaveAWidth)
{
    Tree tree;
    NodeId const stretched = fixed_leaf(tree, 20, 10);
    Style padded;
    padded.padding = { 5, 5, 5, 5 };
    NodeId const padded_item = fixed_leaf(tree, 40, 10, padded);
    Style fixed;
    fixed.width = points(30);
    NodeId const fixed_item = fixed_leaf(tree, 10, 10, fixed);
    Style half;
    half.width = percent(50);
    NodeId const half_item = fixed_leaf(tree, 10, 10, half);
    NodeId const node
        = tree.add_node(grid(350, { fr, max, fr, fr }), { stretched, padded_item, fixed_item, half_item });
    compute(tree, node, k_max_content);
    // 350 less the 50 wide max-content column leaves 100 for each filler.
    EXPECT_THAT(tree.box(stretched), BoxIs(0, 0, 100, 10));
    EXPECT_THAT(tree.box(padded_item), BoxIs(100, 0, 50, 20));
    EXPECT_THAT(tree.box(fixed_item), BoxIs(150, 0, 30, 10));
    EXPECT_THAT(tree.box(half_item), BoxIs(250, 0, 50, 10));
}

TEST(GridRow, TheRowStretchesToAFixedHeightAndAlignsItsItems)
{
    struct Case {
        std::string_view name;
        AlignItems align;
        std::optional<float> height;
        float expected_row;
        float expected_y;
    };
    // The item is 10 high. In a row of 120, center gives (120 - 10) / 2 = 55 and end gives 110.
    // With auto height the 60 high leaf sets the row, and end gives 60 - 10 = 50.
    Case const cases[] = {
        { "start", AlignItems::Start, 120, 120, 0 },
        { "center", AlignItems::Center, 120, 120, 55 },
        { "end", AlignItems::End, 120, 120, 110 },
        { "end in a row as tall as its tallest item", AlignItems::End, std::nullopt, 60, 50 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        NodeId const item = fixed_leaf(tree, 20, 10);
        NodeId const tall = fixed_leaf(tree, 20, 60);
        Style full;
        full.height = percent(100);
        // A childless node with a height of 100 % reports the row's height. It has to work in the
        // auto case too, where the row is known to be 60 only once the items have been measured.
        NodeId const filling = tree.add_node(full);
        Style style = grid(300, { fr, max, fr });
        style.align_items = c.align;
        style.height = c.height ? points(*c.height) : k_auto;
        NodeId const node = tree.add_node(style, { item, tall, filling });
        compute(tree, node, k_max_content);
        EXPECT_FLOAT_EQ(tree.box(item).y, c.expected_y);
        EXPECT_FLOAT_EQ(tree.box(filling).height, c.expected_row);
        EXPECT_FLOAT_EQ(tree.box(node).height, c.expected_row);
    }
}

// The columns leave 300 - 110 = 190. Center puts 95 in front, and space-around gives 95 to each
// column, half on either side: 47.5, then 47.5 + 50 + 95 = 192.5. Both columns are max-content
// because a flexible one would take up the free room and leave nothing to distribute.
TEST(GridColumns, JustifyContentPlacesMaxContentColumns)
{
    struct Case {
        std::string_view name;
        JustifyContent justify;
        std::vector<float> expected_x;
    };
    // Columns 50 and 60 wide in 300.
    Case const cases[] = {
        { "start", JustifyContent::Start, { 0, 50 } },
        { "center", JustifyContent::Center, { 95, 145 } },
        { "end", JustifyContent::End, { 190, 240 } },
        { "space-between", JustifyContent::SpaceBetween, { 0, 240 } },
        { "space-around", JustifyContent::SpaceAround, { 47.5, 192.5 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        NodeId const a = fixed_leaf(tree, 50, 10);
        NodeId const b = fixed_leaf(tree, 60, 10);
        Style style = grid(300, { max, max });
        style.justify_content = c.justify;
        NodeId const node = tree.add_node(style, { a, b });
        compute(tree, node, k_max_content);
        EXPECT_FLOAT_EQ(tree.box(a).x, c.expected_x[0]);
        EXPECT_FLOAT_EQ(tree.box(b).x, c.expected_x[1]);
    }
}

// The absolute child is second in the list but takes no column, so the next child gets the
// flexible one: it starts at 10 + 40 + 10 = 60 and is 280 - 50 = 230 wide. The offsets ignore the
// padding, hence (100, 5), and the grid is 30 + 20 = 50 high.
TEST(GridItems, AnAbsoluteChildTakesNoColumn)
{
    Tree tree;
    NodeId const first = fixed_leaf(tree, 40, 10);
    Style absolute;
    absolute.position = Position::Absolute;
    absolute.left = 100;
    absolute.top = 5;
    NodeId const placed = fixed_leaf(tree, 20, 20, absolute);
    NodeId const second = fixed_leaf(tree, 10, 30);
    Style style = grid(300, { max, fr }, 10);
    style.padding = { 10, 10, 10, 10 };
    NodeId const node = tree.add_node(style, { first, placed, second });
    compute(tree, node, k_max_content);
    EXPECT_THAT(tree.box(placed), BoxIs(100, 5, 20, 20));
    EXPECT_THAT(tree.box(second), BoxIs(60, 10, 230, 30));
    EXPECT_THAT(tree.box(node), BoxIs(0, 0, 300, 50));
}

}
}
