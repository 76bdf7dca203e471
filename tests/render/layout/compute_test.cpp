/*
 * Tests the layout engine through trees small enough to work out by hand. A fake text leaf answers
 * size questions by wrapping ten-unit words and keeps a record of them, so the tests can check the
 * questions as well as the final boxes. A tree is built from its leaves up, computed from its root
 * in a given room, and then read back box by box. The last test feeds in extreme numbers and asks
 * only for usable results.
 */
#include "render/layout/compute.h"
#include "support/layout.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace render::layout {
namespace {

constexpr AvailableSize k_max_content { AvailableSpace::max_content(), AvailableSpace::max_content() };

// A leaf that wraps like text: `words` words of 10 × 10 with no spacing, as many per line as the
// width allows; it records every question.
struct TextLeaf {
    explicit TextLeaf(float count)
        : words(count)
    {
    }
    // A float because it goes straight into the width and line arithmetic; the tests use whole
    // numbers.
    float words = 0;
    std::vector<MeasureInput> questions;

    // The function holds a pointer to this leaf, so the leaf must stay alive and in place for as
    // long as the tree may call it.
    MeasureFunction function()
    {
        return [this](MeasureInput const& input) {
            questions.push_back(input);
            // The unwrapped width, which stands when the room is max-content. A known width
            // overrides the room; min-content gives one word; definite room is rounded down to
            // whole words, but never below one. Twelve words in 65 give min(120, 60) = 60.
            float width = words * 10;
            if (input.known_width)
                width = *input.known_width;
            else if (input.available_width.kind == AvailableSpace::Kind::MinContent)
                width = 10;
            else if (input.available_width.is_definite())
                width = std::min(width, std::max(10.0f, std::floor(input.available_width.value / 10) * 10));
            // At least one word goes on a line, even when the width is under 10, which also avoids
            // dividing by zero below.
            float const per_line = std::max(1.0f, std::floor(width / 10));
            return Size { width, std::ceil(words / per_line) * 10 };
        };
    }
};

TEST(ComputeMeasure, ALeafIsAskedWithItsKnownSizesAndItsRoomLessPadding)
{
    TextLeaf text { 12 };
    Tree tree;
    Style padded;
    // The second and fourth values are the horizontal sides, so the content has 70 - 10 = 60 left.
    padded.padding = { 0, 5, 0, 5 };
    NodeId const leaf = tree.add_leaf(padded, text.function());
    Style stack;
    stack.flex_direction = FlexDirection::Column;
    stack.width = points(70);
    NodeId const root = tree.add_node(stack, { leaf });
    compute(tree, root, k_max_content);
    // Fit-content in the stack's 70: the content wraps at 60, six words a line, two lines.
    EXPECT_THAT(tree.box(leaf), BoxIs(0, 0, 70, 20));
    // Without a question the loop below would check nothing and pass.
    ASSERT_FALSE(text.questions.empty());
    for (auto const& question : text.questions) {
        EXPECT_EQ(question.available_width, AvailableSpace::definite(60));
        // In a column the leaf's height follows from its content, so it must not be given as
        // known.
        EXPECT_FALSE(question.known_height);
    }
}

TEST(ComputeMeasure, ContentSizingAsksForMinAndMaxContent)
{
    TextLeaf text { 5 };
    Tree tree;
    NodeId const leaf = tree.add_leaf({}, text.function());
    Style stack;
    stack.flex_direction = FlexDirection::Column;
    NodeId const root = tree.add_node(stack, { leaf });
    compute(tree, root, { AvailableSpace::min_content(), AvailableSpace::max_content() });
    // At min-content a line holds one word, so five words make five lines: 10 × 50.
    EXPECT_THAT(tree.box(leaf), BoxIs(0, 0, 10, 50));
    // The same tree is computed again in different room, so the result must not be left over from
    // the first run.
    compute(tree, root, k_max_content);
    EXPECT_THAT(tree.box(leaf), BoxIs(0, 0, 50, 10));
}

TEST(ComputeMeasure, EachQuestionIsAskedOncePerCompute)
{
    TextLeaf text { 3 };
    Tree tree;
    NodeId const leaf = tree.add_leaf({}, text.function());
    // A grid in a stack in a row asks its items' sizes over and over while sizing its ancestors.
    Style grid;
    grid.display = Display::Grid;
    grid.grid_columns = { GridColumn::Flexible };
    NodeId const inner = tree.add_node(grid, { leaf });
    Style stack;
    stack.flex_direction = FlexDirection::Column;
    NodeId const middle = tree.add_node(stack, { inner });
    NodeId const root = tree.add_node({}, { middle });
    compute(tree, root, k_max_content);
    // A copy, because the second compute appends to the same list.
    auto const first = text.questions;
    ASSERT_FALSE(first.empty());
    // Compares each pair of questions once; an equal pair means that an answer was not reused
    // within one compute.
    for (size_t i = 0; i < first.size(); ++i) {
        for (size_t j = i + 1; j < first.size(); ++j)
            EXPECT_FALSE(first[i] == first[j]) << "question " << i << " asked again as " << j;
    }
    compute(tree, root, k_max_content);
    // Twice the count shows that answers are kept for one compute only. If they were kept longer,
    // a leaf whose content had changed could get an old size.
    EXPECT_EQ(text.questions.size(), 2 * first.size()) << "a new compute asks afresh";
}

TEST(ComputeMeasure, OnlyLeavesAreMeasured)
{
    TextLeaf text { 3 };
    Tree tree;
    NodeId const node = tree.add_leaf({}, text.function());
    NodeId const child = fixed_leaf(tree, 7, 9);
    // Gaining a child turns the leaf into a container. Its measure function stays unused, and its
    // size comes from the 7 × 9 child.
    tree.set_children(node, { child });
    compute(tree, node, k_max_content);
    EXPECT_TRUE(text.questions.empty());
    EXPECT_THAT(tree.box(node), BoxIs(0, 0, 7, 9));
}

TEST(ComputeRoot, TheRootIsSizedInTheRoomGiven)
{
    struct Case {
        std::string_view name;
        Length width;
        AvailableSpace room;
        float expected_width;
    };
    // The content is a stack holding text 130 wide unwrapped and 10 wide at its narrowest.
    Case const cases[] = {
        { "its own width", points(90), AvailableSpace::max_content(), 90 },
        { "a percentage of definite room", percent(50), AvailableSpace::definite(800), 400 },
        { "a percentage of content room is auto", percent(50), AvailableSpace::max_content(), 130 },
        { "auto fits definite room", k_auto, AvailableSpace::definite(100), 100 },
        { "auto fits no less than its min-content", k_auto, AvailableSpace::definite(5), 10 },
        { "auto with max-content room", k_auto, AvailableSpace::max_content(), 130 },
        { "auto with min-content room", k_auto, AvailableSpace::min_content(), 10 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new leaf and tree for each case, so nothing is carried over from the one before.
        TextLeaf text { 13 };
        Tree tree;
        NodeId const leaf = tree.add_leaf({}, text.function());
        Style style;
        style.flex_direction = FlexDirection::Column;
        style.width = c.width;
        NodeId const root = tree.add_node(style, { leaf });
        compute(tree, root, { c.room, AvailableSpace::max_content() });
        EXPECT_FLOAT_EQ(tree.box(root).width, c.expected_width);
        EXPECT_EQ(tree.box(root).x, 0);
    }
}

TEST(ComputeRoot, ResultsStayFiniteAndNonNegative)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Already the largest finite float, so adding it to itself gives infinity, and subtracting
    // infinities then gives NaN.
    float const huge = std::numeric_limits<float>::max();
    Tree tree;
    Style odd;
    odd.width = points(nan);
    odd.padding = { -5, huge, nan, -huge };
    odd.flex_grow = huge;
    odd.flex_basis = points(-10);
    NodeId const a = tree.add_node(odd);
    Style big;
    big.width = percent(huge);
    big.height = points(huge);
    big.left = nan;
    big.position = Position::Absolute;
    // Measure functions are outside the engine's control, so their answers need the same care as
    // styles: this one returns an infinite width and a negative height.
    NodeId const b = tree.add_leaf(big, [](MeasureInput const&) {
        return Size { std::numeric_limits<float>::infinity(), -3 };
    });
    NodeId const c = tree.add_leaf({}, [](MeasureInput const&) {
        return Size { std::numeric_limits<float>::quiet_NaN(), 1e30f };
    });
    Style root_style;
    root_style.column_gap = huge;
    root_style.width = points(huge);
    NodeId const root = tree.add_node(root_style, { a, b, c });
    // The room itself is infinite one way and not a number the other, so the root cannot rely on
    // it either.
    compute(tree, root,
        { AvailableSpace::definite(std::numeric_limits<float>::infinity()), AvailableSpace::definite(nan) });
    // The root is checked along with its children, since a bad child size could spread upwards to
    // it.
    for (NodeId const node : { root, a, b, c }) {
        Box const box = tree.box(node);
        for (float const value : { box.x, box.y, box.width, box.height })
            EXPECT_TRUE(std::isfinite(value)) << "node " << node;
        EXPECT_GE(box.width, 0) << "node " << node;
        EXPECT_GE(box.height, 0) << "node " << node;
    }
}

}
}
