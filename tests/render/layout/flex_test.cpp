/*
 * Builds small node trees, runs the flex layout on them and compares the computed boxes with sums
 * worked out by hand. Leaves are added first because a container takes its children's ids when it
 * is added; compute then runs on the outermost node, and only after that are boxes read back from
 * the tree. The tables vary one or two inputs around a shared tree shape, and a fresh tree per
 * case keeps results from leaking between cases. The later tests cover percentages, minimum sizes
 * and absolutely positioned children.
 */
#include "render/layout/compute.h"
#include "render/layout/flex.h"
#include "support/layout.h"

#include <gtest/gtest.h>
#include <optional>
#include <string_view>
#include <vector>

namespace render::layout {
namespace {

// Neither axis gives the root a limit, so a root without a size of its own is as large as its
// content, and one with a width or height in its style uses that.
constexpr AvailableSize k_max_content { AvailableSpace::max_content(), AvailableSpace::max_content() };

// A missing height becomes auto, which the tests use for stacks that have no definite room to
// share; the width is always definite.
Style column(float width, std::optional<float> height, float gap = 0)
{
    Style style;
    style.flex_direction = FlexDirection::Column;
    style.width = points(width);
    style.height = height ? points(*height) : k_auto;
    // Both gaps get the same value, but in a stack with a single line of items only the row gap
    // shows, between one item and the next below it.
    style.row_gap = style.column_gap = gap;
    return style;
}

// With a basis of 0 the item brings none of its content size into the sharing, so fillers with
// equal factors end up equally large, apart from padding and border.
Style filler()
{
    Style style;
    style.flex_grow = 1;
    style.flex_basis = points(0);
    return style;
}

TEST(FlexStack, FillersShareWhatTheStackHasLeft)
{
    struct Case {
        std::string_view name;
        std::optional<float> height;
        float gap;
        std::vector<std::optional<float>> children; // a height, or none for a filler
        // One box per child, in the same order. Both x and width are 0 because the stack and its
        // leaves are 0 wide; only y and height carry information.
        std::vector<Box> expected;
    };
    // With gaps, 300 less the fixed 60 and two gaps of 10 leaves 220, so each filler is 110 high.
    // The first starts at 60 + 10 = 70 and the second at 70 + 110 + 10 = 190.
    Case const cases[] = {
        { "one filler takes the rest", 300, 0, { 100, std::nullopt }, { { 0, 0, 0, 100 }, { 0, 100, 0, 200 } } },
        { "two fillers split the remainder", 300, 0, { 60, std::nullopt, std::nullopt },
            { { 0, 0, 0, 60 }, { 0, 60, 0, 120 }, { 0, 180, 0, 120 } } },
        { "gaps are kept before sharing", 300, 10, { 60, std::nullopt, std::nullopt },
            { { 0, 0, 0, 60 }, { 0, 70, 0, 110 }, { 0, 190, 0, 110 } } },
        { "a stack without a height leaves nothing to share", std::nullopt, 0, { 60, std::nullopt },
            { { 0, 0, 0, 60 }, { 0, 60, 0, 0 } } },
        { "a full stack leaves its filler empty", 50, 0, { 60, std::nullopt }, { { 0, 0, 0, 60 }, { 0, 60, 0, 0 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        std::vector<NodeId> children;
        for (auto const& height : c.children) {
            Style style = height ? Style {} : filler();
            if (height)
                style.height = points(*height);
            // Fillers also have content 25 high. The cases with nothing left still expect a height
            // of 0, so this content must act neither as a basis nor as a minimum.
            children.push_back(fixed_leaf(tree, 0, 25, style));
        }
        NodeId const stack = tree.add_node(column(0, c.height, c.gap), children);
        compute(tree, stack, k_max_content);
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_THAT(tree.box(children[i]), BoxIs(c.expected[i].x, c.expected[i].y, 0, c.expected[i].height));
    }
}

// The three items take 120 of 300, leaving 180. Center starts at 90; space-between puts 90 into
// each of two gaps, giving 0, 130 and 280; space-around gives each item 60, half on either side,
// so the first starts at 30 and the second at 30 + 40 + 60 = 130. Two items of 140 in 100 leave
// -40: center starts at -20 and end at -40, while the two spacing modes fall back to 0.
TEST(FlexRow, JustifyContentPlacesTheItems)
{
    struct Case {
        std::string_view name;
        JustifyContent justify;
        float width;
        std::vector<float> expected_x;
    };
    // Items 40, 60 and 20 wide; the 80 + 60 pair overflows a 100 wide row (no item shrinks).
    Case const cases[] = {
        { "start", JustifyContent::Start, 300, { 0, 40, 100 } },
        { "center", JustifyContent::Center, 300, { 90, 130, 190 } },
        { "end", JustifyContent::End, 300, { 180, 220, 280 } },
        { "space-between", JustifyContent::SpaceBetween, 300, { 0, 130, 280 } },
        { "space-around", JustifyContent::SpaceAround, 300, { 30, 130, 250 } },
        { "overflow centred on both sides", JustifyContent::Center, 100, { -20, 60 } },
        { "overflow past the start", JustifyContent::End, 100, { -40, 40 } },
        { "overflow with space-between starts", JustifyContent::SpaceBetween, 100, { 0, 80 } },
        { "overflow with space-around starts", JustifyContent::SpaceAround, 100, { 0, 80 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        // The row's width also picks the items, so a new case with a width of 100 gets the two
        // overflowing items and needs two expected positions; other widths need three.
        std::vector<float> const widths
            = c.width == 100 ? std::vector<float> { 80, 60 } : std::vector<float> { 40, 60, 20 };
        std::vector<NodeId> children;
        for (float const width : widths)
            children.push_back(fixed_leaf(tree, width, 10));
        Style style;
        style.width = points(c.width);
        style.justify_content = c.justify;
        NodeId const row = tree.add_node(style, children);
        compute(tree, row, k_max_content);
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_THAT(tree.box(children[i]), BoxIs(c.expected_x[i], 0, widths[i], 10));
    }
}

// The item is 30 high. In a line of 100, center gives (100 - 30) / 2 = 35 and end gives 70. In a
// line of 10 the free room is -20, which is not clamped: center gives -10 and end gives -20.
TEST(FlexRow, AlignItemsPlacesTheItemsInTheLine)
{
    struct Case {
        std::string_view name;
        AlignItems align;
        std::optional<float> height;
        float expected_y;
    };
    Case const cases[] = {
        { "start", AlignItems::Start, 100, 0 },
        { "center", AlignItems::Center, 100, 35 },
        { "end", AlignItems::End, 100, 70 },
        { "center in a line as tall as the tallest item", AlignItems::Center, std::nullopt, 20 },
        { "center overflows both sides", AlignItems::Center, 10, -10 },
        { "end overflows the start", AlignItems::End, 10, -20 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        NodeId const item = fixed_leaf(tree, 20, 30);
        std::vector<NodeId> children { item };
        // Without a fixed height the line is as tall as its tallest item. The second leaf makes
        // that 70, so centring gives (70 - 30) / 2 = 20; alone, the item would fill its line and
        // every alignment would give 0.
        if (!c.height)
            children.push_back(fixed_leaf(tree, 20, 70));
        Style style;
        style.align_items = c.align;
        style.height = c.height ? points(*c.height) : k_auto;
        NodeId const row = tree.add_node(style, children);
        compute(tree, row, k_max_content);
        EXPECT_THAT(tree.box(item), BoxIs(0, c.expected_y, 20, 30));
    }
}

// With basis 0 the whole 300 is shared by factor: 150 each, or 200 and 100 for factors 2 and 1.
// With basis auto the contents of 80 and 20 are set aside first, and the remaining 200 adds 100 to
// each: 180 and 120.
TEST(FlexRow, GrowingAddsToTheFlexBasis)
{
    struct Case {
        std::string_view name;
        Length basis;
        float first_grow;
        std::vector<float> expected_widths;
    };
    // A 300 wide row with items whose content is 80 and 20 wide.
    Case const cases[] = {
        { "basis 0 shares all the room", points(0), 1, { 150, 150 } },
        { "basis auto shares what the content leaves", k_auto, 1, { 180, 120 } },
        { "factors weigh the shares", points(0), 2, { 200, 100 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        Style first;
        first.flex_grow = c.first_grow;
        first.flex_basis = c.basis;
        // Copied so that both items have the basis under test; only the factor may differ between
        // them.
        Style second = first;
        second.flex_grow = 1;
        NodeId const a = fixed_leaf(tree, 80, 10, first);
        NodeId const b = fixed_leaf(tree, 20, 10, second);
        Style style;
        style.width = points(300);
        NodeId const row = tree.add_node(style, { a, b });
        compute(tree, row, k_max_content);
        EXPECT_FLOAT_EQ(tree.box(a).width, c.expected_widths[0]);
        EXPECT_FLOAT_EQ(tree.box(b).width, c.expected_widths[1]);
        // There is no gap, so the second item has to start exactly where the first ends.
        EXPECT_FLOAT_EQ(tree.box(b).x, c.expected_widths[0]);
    }
}

TEST(FlexRow, BasisZeroKeepsTheItemsPaddingAndBorder)
{
    Tree tree;
    Style padded = filler();
    // The second and fourth values are the horizontal sides. Together with the border they make 30
    // + 30 + 5 + 5 = 70, and the expected height of 0 confirms that nothing falls on the vertical
    // sides.
    padded.padding = { 0, 30, 0, 30 };
    padded.border = { 0, 5, 0, 5 };
    NodeId const a = tree.add_node(padded);
    NodeId const b = tree.add_node(filler());
    Style style;
    style.width = points(200);
    NodeId const row = tree.add_node(style, { a, b });
    compute(tree, row, k_max_content);
    // 200 less the 70 of padding and border is shared: 65 each.
    EXPECT_THAT(tree.box(a), BoxIs(0, 0, 135, 0));
    EXPECT_THAT(tree.box(b), BoxIs(135, 0, 65, 0));
}

TEST(FlexRow, ContentWidthCountsADefiniteBasisOfItemsThatDoNotGrow)
{
    // Sized by content, a row adds up its items' widths, but an item with flex-basis 0 that does not
    // grow counts as its basis, and one that grows as at least its basis.
    Tree tree;
    Style still;
    still.flex_basis = points(0);
    still.width = points(40);
    // Differs from the other item only in its grow factor, so the two show that growing alone
    // decides whether the width of 40 counts towards the row.
    Style growing = still;
    growing.flex_grow = 1;
    NodeId const a = tree.add_node(growing);
    NodeId const b = tree.add_node(still);
    NodeId const c = fixed_leaf(tree, 30, 10);
    NodeId const row = tree.add_node({}, { a, b, c });
    compute(tree, row, k_max_content);
    // The row is 40 + 0 + 30 = 70 wide. Laying out in that width, both zero bases and the leaf's
    // 30 leave 40, which goes to the one item that grows. The other stays 0 wide in spite of its
    // own width of 40.
    EXPECT_THAT(tree.box(row), BoxIs(0, 0, 70, 10));
    EXPECT_THAT(tree.box(a), BoxIs(0, 0, 40, 0));
    EXPECT_THAT(tree.box(b), BoxIs(40, 0, 0, 0));
}

// In the padded parent the content box is 220 - 20 = 200 by 120 - 20 = 100, so 50 % and 25 % give
// 100 and 25. In the parent with auto height the width still resolves, to 110, but the height
// falls back to the leaf's content height of 8.
TEST(FlexSizing, PercentagesResolveAgainstDefiniteInnerSizesOnly)
{
    struct Case {
        std::string_view name;
        Style parent;
        Length width;
        Length height;
        Box expected;
    };
    Style definite;
    definite.width = points(220);
    definite.height = points(120);
    definite.padding = { 10, 10, 10, 10 };
    Style auto_height;
    auto_height.width = points(220);
    Case const cases[] = {
        { "of the content box", definite, percent(50), percent(25), { 10, 10, 100, 25 } },
        { "height against an auto height is auto", auto_height, percent(50), percent(50), { 0, 0, 110, 8 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        Style style;
        style.width = c.width;
        style.height = c.height;
        NodeId const child = fixed_leaf(tree, 4, 8, style);
        NodeId const parent = tree.add_node(c.parent, { child });
        compute(tree, parent, k_max_content);
        EXPECT_THAT(tree.box(child), BoxIs(c.expected.x, c.expected.y, c.expected.width, c.expected.height));
    }
}

TEST(FlexSizing, AFlexedStackItemIsDefiniteInADefiniteStackOrWithADefiniteBasis)
{
    // §9.8: the height a filler gets in a stack of definite height is definite for its children;
    // in an auto stack only a definite flex basis makes it so.
    struct Case {
        std::string_view name;
        std::optional<float> stack_height;
        Length basis;
        float expected_height;
    };
    // The fixed item takes 100. A stack of 300 leaves the filler 200, so the grandchild's 50 % is
    // 100. In an auto stack, basis 0 makes the filler a definite 0 high and the half of it 0; with
    // basis auto the percentage has nothing to resolve against and the content height of 8 is
    // used.
    Case const cases[] = {
        { "definite stack", 300, points(0), 100 },
        { "auto stack, basis 0", std::nullopt, points(0), 0 },
        { "auto stack, basis auto", std::nullopt, k_auto, 8 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        Style half;
        half.height = percent(50);
        NodeId const grandchild = fixed_leaf(tree, 4, 8, half);
        Style fill = filler();
        // Replaces the zero basis set by the helper, since the basis is what these cases vary; the
        // grow factor of 1 stays.
        fill.flex_basis = c.basis;
        fill.flex_direction = FlexDirection::Column;
        NodeId const fill_node = tree.add_node(fill, { grandchild });
        Style top;
        top.height = points(100);
        NodeId const fixed = tree.add_node(top);
        NodeId const stack = tree.add_node(column(50, c.stack_height), { fixed, fill_node });
        compute(tree, stack, k_max_content);
        EXPECT_FLOAT_EQ(tree.box(grandchild).height, c.expected_height);
    }
}

// Padding and border add up to 12 + 12 + 1 + 1 = 26 on either axis, more than the styled 10 and 4,
// so both sizes are raised to 26. They are raised, not added to: the styled width would otherwise
// make the box 36 wide.
TEST(FlexSizing, ABorderBoxIsNeverSmallerThanItsPaddingAndBorder)
{
    Tree tree;
    Style small;
    small.width = points(10);
    small.height = points(4);
    small.padding = { 12, 12, 12, 12 };
    small.border = { 1, 1, 1, 1 };
    NodeId const child = fixed_leaf(tree, 5, 5, small);
    NodeId const row = tree.add_node({}, { child });
    compute(tree, row, k_max_content);
    EXPECT_THAT(tree.box(child), BoxIs(0, 0, 26, 26));
}

TEST(FlexAbsolute, AbsoluteChildrenArePlacedFromThePaddingEdgeAndTakeNoRoom)
{
    Tree tree;
    NodeId const first = fixed_leaf(tree, 50, 20);
    Style absolute;
    absolute.position = Position::Absolute;
    absolute.left = 15;
    absolute.top = 25;
    NodeId const placed = fixed_leaf(tree, 30, 30, absolute);
    Style at_corner;
    at_corner.position = Position::Absolute;
    NodeId const cornered = fixed_leaf(tree, 30, 30, at_corner);
    NodeId const second = fixed_leaf(tree, 40, 20);
    Style style = column(200, 100, 10);
    style.padding = { 10, 10, 10, 10 };
    style.border = { 3, 3, 3, 3 };
    style.justify_content = JustifyContent::Center;
    // The absolute children stand between the two others in the list, so if either took room or a
    // gap, the second item would move down from 55.
    NodeId const stack = tree.add_node(style, { first, placed, cornered, second });
    compute(tree, stack, k_max_content);
    // Offsets count from inside the 3 wide border and ignore the padding: 3 + 15 = 18 and 3 + 25 =
    // 28. Without offsets the child sits at that same edge, at (3, 3).
    EXPECT_THAT(tree.box(placed), BoxIs(18, 28, 30, 30));
    EXPECT_THAT(tree.box(cornered), BoxIs(3, 3, 30, 30));
    // The stack centres 20 + 10 + 20 in its 74 high content box: the absolute children add nothing.
    EXPECT_THAT(tree.box(first), BoxIs(13, 25, 50, 20));
    EXPECT_THAT(tree.box(second), BoxIs(13, 55, 40, 20));
}

TEST(FlexAbsolute, AGroupWithoutASizeIsEmptyAndStillPlacesItsChildren)
{
    Tree tree;
    Style absolute;
    absolute.position = Position::Absolute;
    absolute.left = 10;
    absolute.top = 20;
    NodeId const a = fixed_leaf(tree, 30, 30, absolute);
    // The style is reused after the first leaf was added. That leaf is still expected at (10, 20),
    // so it must not see these new offsets.
    absolute.left = 50;
    absolute.top = 0;
    NodeId const b = fixed_leaf(tree, 10, 60, absolute);
    NodeId const group = tree.add_node({}, { a, b });
    NodeId const after = fixed_leaf(tree, 5, 5);
    NodeId const row = tree.add_node({}, { group, after });
    compute(tree, row, k_max_content);
    // Absolute children give the group no size, so the item after it also starts at 0. They keep
    // their own sizes and offsets although the group they lie in is empty.
    EXPECT_THAT(tree.box(group), BoxIs(0, 0, 0, 0));
    EXPECT_THAT(tree.box(a), BoxIs(10, 20, 30, 30));
    EXPECT_THAT(tree.box(b), BoxIs(50, 0, 10, 60));
    EXPECT_THAT(tree.box(after), BoxIs(0, 0, 5, 5));
}

// Inside the border of 5 the parent offers 90 by 30. The offset of 20 leaves 70 for the auto
// width, more than the content needs, so the stack is 30 wide and starts at 5 + 20 = 25. The
// percentages resolve against the same area: half of 90 is 45, and the full height is 30.
TEST(FlexAbsolute, AnAutoWidthShrinksToFitTheRoomRightOfItsOffset)
{
    Tree tree;
    NodeId const a = fixed_leaf(tree, 30, 10);
    NodeId const b = fixed_leaf(tree, 30, 10);
    Style inner;
    inner.flex_direction = FlexDirection::Column;
    inner.position = Position::Absolute;
    inner.left = 20;
    Style percentages;
    percentages.position = Position::Absolute;
    percentages.width = percent(50);
    percentages.height = percent(100);
    NodeId const stack = tree.add_node(inner, { a, b });
    NodeId const sized = tree.add_node(percentages);
    Style parent;
    parent.width = points(100);
    parent.height = points(40);
    parent.border = { 5, 5, 5, 5 };
    NodeId const root = tree.add_node(parent, { stack, sized });
    compute(tree, root, k_max_content);
    EXPECT_THAT(tree.box(stack), BoxIs(25, 5, 30, 20));
    EXPECT_THAT(tree.box(sized), BoxIs(5, 5, 45, 30));
}

}
}
