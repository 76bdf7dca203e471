// The steps of CSS Flexbox §9.2–§9.4 in order, one function each, for the subset the slides use:
// one line (so §9.3 step 5 and the multi-line parts of steps 8, 9, 10 and 16 have nothing to do),
// flex-shrink 0 (a line whose items overflow keeps them at their hypothetical sizes), min sizes 0
// and no maximum sizes (so §9.7's clamping only keeps each border box around its padding and
// border), no margins (step 13), no stretching (step 11 keeps the hypothetical cross sizes).
// Sizes are border-box sizes throughout: with box-sizing border-box and no margins a flex base
// size, its content-box size plus padding and border, and its outer size coincide.
#include "render/layout/flex.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace render::layout {

namespace {

struct FlexItem {
    NodeId node = 0;
    float flex_grow = 0;
    float main_padding_and_border = 0;
    float cross_padding_and_border = 0;
    // The cross size the item's own width (column) or height (row) gives.
    std::optional<float> styled_cross_size;
    Definiteness base_definiteness = Definiteness::Indefinite;
    float flex_base_size = 0;
    float hypothetical_main_size = 0;
    float target_main_size = 0;
    bool frozen = false;
    std::optional<float> hypothetical_cross_size;
    float main_position = 0;
    float cross_position = 0;
};

struct FlexContainer {
    explicit FlexContainer(std::vector<FlexItem>& list)
        : items(list)
    {
    }
    std::vector<FlexItem>& items;
    NodeId node = 0;
    FlexDirection direction = FlexDirection::Row;
    AlignItems align_items = AlignItems::Start;
    JustifyContent justify_content = JustifyContent::Start;
    Insets insets;
    float main_gap = 0;
    // Border-box sizes as far as they are known.
    float width = 0;
    std::optional<float> height;
    Definiteness height_definiteness = Definiteness::Definite;
    // Content-box sizes: the main size once step 4 has run; the cross size where definite.
    float inner_main_size = 0;
    Definiteness main_definiteness = Definiteness::Indefinite;
    std::optional<float> definite_inner_cross_size;
    AvailableSpace available_main;
    AvailableSpace available_cross;
    float line_cross_size = 0;

    bool is_row() const { return direction == FlexDirection::Row; }
    float total_gaps() const { return items.size() > 1 ? main_gap * static_cast<float>(items.size() - 1) : 0; }
};

// §9.9.3 Flex item intrinsic size contributions, in a row: an item's width contribution, clamped
// by a definite flex basis, which bounds it from below (flex-shrink 0) and, for an item without a
// grow factor, from above as well. Like browsers, the engine applies the clamp only for a definite
// flex basis: with flex-basis auto the contribution is the item's own, so a row's min-content
// width stays the sum of its items' min-content widths.
float main_size_contribution(Sizer& sizer, Tree const& tree, NodeId child, AvailableSpace::Kind kind)
{
    Style const& style = tree.style(child);
    float const contribution = width_contribution(sizer, tree, child, kind);
    auto const flex_base_size = resolve_size(style.flex_basis.unit == Unit::Points ? style.flex_basis : k_auto,
        std::nullopt, padding_and_border(style).horizontal());
    if (!flex_base_size)
        return contribution;
    if (clamp_factor(style.flex_grow) == 0)
        return *flex_base_size;
    return std::max(contribution, *flex_base_size);
}

// §9.9.1 Flex container intrinsic main sizes and §9.9.2 intrinsic cross sizes: the min-content or
// max-content width of a flex container (border box). A row without wrapping is as wide as its
// items' contributions and gaps together; a column as its widest item.
float intrinsic_width(Sizer& sizer, Tree const& tree, NodeId node, AvailableSpace::Kind kind)
{
    Style const& style = tree.style(node);
    float total = 0;
    size_t in_flow = 0;
    for (NodeId const child : tree.children(node)) {
        if (tree.style(child).position == Position::Absolute)
            continue;
        if (style.flex_direction == FlexDirection::Row)
            total += main_size_contribution(sizer, tree, child, kind);
        else
            total = std::max(total, width_contribution(sizer, tree, child, kind));
        ++in_flow;
    }
    if (style.flex_direction == FlexDirection::Row && in_flow > 1)
        total += clamp_length(style.column_gap) * static_cast<float>(in_flow - 1);
    return total + padding_and_border(style).horizontal();
}

// §9.1 Initial setup, step 1 (generate anonymous flex items): every in-flow child is a flex item;
// absolute children are placed afterwards (§4.1) and take no part in the line.
void generate_flex_items(Tree const& tree, FlexContainer& container)
{
    for (NodeId const child : tree.children(container.node)) {
        Style const& style = tree.style(child);
        if (style.position == Position::Absolute)
            continue;
        Insets const insets = padding_and_border(style);
        FlexItem item;
        item.node = child;
        item.flex_grow = clamp_factor(style.flex_grow);
        item.main_padding_and_border = container.is_row() ? insets.horizontal() : insets.vertical();
        item.cross_padding_and_border = container.is_row() ? insets.vertical() : insets.horizontal();
        container.items.push_back(item);
    }
}

// §9.2 step 2: determine the available main and cross space for the flex items: the content box
// where it is definite, else the room the container was given less its padding and border.
void determine_available_space(FlexContainer& container, AvailableSize const& available)
{
    auto const inner_width = AvailableSpace::definite(std::max(0.0f, container.width - container.insets.horizontal()));
    AvailableSpace inner_height = shrink(available.height, container.insets.vertical());
    if (container.height)
        inner_height = AvailableSpace::definite(std::max(0.0f, *container.height - container.insets.vertical()));
    container.available_main = container.is_row() ? inner_width : inner_height;
    container.available_cross = container.is_row() ? inner_height : inner_width;

    float const inner = std::max(0.0f, container.width - container.insets.horizontal());
    if (container.is_row()) {
        container.inner_main_size = inner;
        container.main_definiteness = Definiteness::Definite;
        if (container.height && container.height_definiteness == Definiteness::Definite)
            container.definite_inner_cross_size = inner_height.value;
    } else {
        container.definite_inner_cross_size = inner;
        if (container.height) {
            container.inner_main_size = inner_height.value;
            container.main_definiteness = container.height_definiteness;
        }
    }
}

std::optional<float> definite_inner_main_size(FlexContainer const& container)
{
    if (container.main_definiteness == Definiteness::Definite)
        return container.inner_main_size;
    return std::nullopt;
}

// §9.2 step 3: determine the flex base size and hypothetical main size of each item. A definite
// flex basis (or, for flex-basis auto, a definite width or height) is used as it is; otherwise the
// item is sized to its max-content main size: for a column that is its height at its cross size,
// which is the item's own width or else fit-content in the container's width. With min size 0 and
// no maximum the hypothetical main size is the flex base size.
void determine_flex_base_size_and_hypothetical_main_size(Sizer& sizer, Tree const& tree, FlexContainer& container)
{
    std::optional<float> const inner_main = definite_inner_main_size(container);
    for (auto& item : container.items) {
        Style const& style = tree.style(item.node);
        Length const main_size_property = container.is_row() ? style.width : style.height;
        Length const cross_size_property = container.is_row() ? style.height : style.width;
        item.styled_cross_size
            = resolve_size(cross_size_property, container.definite_inner_cross_size, item.cross_padding_and_border);

        Length const basis = style.flex_basis.unit == Unit::Auto ? main_size_property : style.flex_basis;
        if (auto const definite = resolve_size(basis, inner_main, item.main_padding_and_border)) {
            item.flex_base_size = *definite;
            item.base_definiteness = Definiteness::Definite;
        } else if (container.is_row()) {
            Known known;
            known.height = item.styled_cross_size;
            AvailableSize const room { AvailableSpace::max_content(), container.available_cross };
            item.flex_base_size = sizer.layout(item.node, known, room, Mode::Width).width;
        } else {
            Known known;
            known.width = item.styled_cross_size;
            AvailableSize const room { container.available_cross, AvailableSpace::max_content() };
            Size const size = sizer.layout(item.node, known, room, Mode::Size);
            item.flex_base_size = size.height;
            item.hypothetical_cross_size = size.width;
        }
        item.hypothetical_main_size = std::max(item.flex_base_size, item.main_padding_and_border);
    }
}

// §9.2 step 4: determine the main size of the flex container. A row's width is always known by
// now; a column without a known height is as tall as its items' hypothetical main sizes and gaps.
void determine_main_size_of_flex_container(FlexContainer& container)
{
    if (container.is_row() || container.height)
        return;
    float total = container.total_gaps();
    for (auto const& item : container.items)
        total += item.hypothetical_main_size;
    container.inner_main_size = total;
}

// §9.7 Resolving flexible lengths (§9.3 step 6).
void resolve_flexible_lengths(FlexContainer& container)
{
    // 1. Determine the used flex factor: the grow factor when the items' hypothetical sizes leave
    // room in the line, else the shrink factor, which is 0 for every item.
    float hypothetical_total = container.total_gaps();
    for (auto const& item : container.items)
        hypothetical_total += item.hypothetical_main_size;
    bool const growing = hypothetical_total < container.inner_main_size;

    // 2. Size inflexible items: those with a flex factor of 0 (every item when shrinking).
    for (auto& item : container.items) {
        item.frozen = !growing || item.flex_grow == 0;
        item.target_main_size = item.hypothetical_main_size;
    }

    auto free_space = [&] {
        float space = container.inner_main_size - container.total_gaps();
        for (auto const& item : container.items)
            space -= item.frozen ? item.target_main_size : item.flex_base_size;
        return space;
    };
    // 3. Calculate initial free space.
    float const initial_free_space = free_space();

    // 4. Loop.
    while (true) {
        // a. Check for flexible items.
        float factor_sum = 0;
        for (auto const& item : container.items) {
            if (!item.frozen)
                factor_sum += item.flex_grow;
        }
        if (factor_sum == 0)
            break;
        // b. Calculate the remaining free space.
        float remaining = free_space();
        if (factor_sum < 1) {
            float const scaled = initial_free_space * factor_sum;
            if (std::abs(scaled) < std::abs(remaining))
                remaining = scaled;
        }
        // c. Distribute free space proportional to the flex factors.
        for (auto& item : container.items) {
            if (!item.frozen)
                item.target_main_size = item.flex_base_size + remaining * (item.flex_grow / factor_sum);
        }
        // d. Fix min/max violations: the only minimum is the item's padding and border.
        float total_violation = 0;
        for (auto& item : container.items) {
            if (item.frozen)
                continue;
            float const clamped = std::max(item.target_main_size, item.main_padding_and_border);
            total_violation += clamped - item.target_main_size;
            item.target_main_size = clamped;
        }
        // e. Freeze over-flexed items: with only minimum violations, a positive total freezes
        // the items that were raised, a zero total every item.
        for (auto& item : container.items) {
            if (item.frozen)
                continue;
            if (total_violation == 0 || item.target_main_size == item.main_padding_and_border)
                item.frozen = true;
        }
    }
}

// §9.4 step 7: determine the hypothetical cross size of each item, from its own width or height,
// else by laying it out at its used main size (fit-content in a column's width).
void determine_hypothetical_cross_size(Sizer& sizer, FlexContainer& container)
{
    for (auto& item : container.items) {
        if (item.styled_cross_size) {
            item.hypothetical_cross_size = item.styled_cross_size;
            continue;
        }
        if (item.hypothetical_cross_size)
            continue;
        Known known;
        if (container.is_row()) {
            known.width = item.target_main_size;
            AvailableSize const room { AvailableSpace::definite(item.target_main_size), container.available_cross };
            item.hypothetical_cross_size = sizer.layout(item.node, known, room, Mode::Size).height;
        } else {
            known.height = item.target_main_size;
            AvailableSize const room { container.available_cross, AvailableSpace::definite(item.target_main_size) };
            item.hypothetical_cross_size = sizer.layout(item.node, known, room, Mode::Width).width;
        }
    }
}

// §9.4 step 8: calculate the cross size of the flex line: the container's inner cross size when it
// is definite (the container is single-line), else the largest hypothetical cross size.
void calculate_cross_size_of_flex_line(FlexContainer& container)
{
    if (container.definite_inner_cross_size) {
        container.line_cross_size = *container.definite_inner_cross_size;
        return;
    }
    float largest = 0;
    for (auto const& item : container.items)
        largest = std::max(largest, *item.hypothetical_cross_size);
    container.line_cross_size = largest;
}

// §9.5 Main-axis alignment (§9.4 step 12): distribute the remaining free space by justify-content.
// With negative free space space-between and space-around act as start (their safe fallbacks).
void distribute_remaining_free_space(FlexContainer& container)
{
    float free_space = container.inner_main_size - container.total_gaps();
    for (auto const& item : container.items)
        free_space -= item.target_main_size;
    auto const [leading, between] = distribute(container.justify_content, free_space, container.items.size());
    float position = leading;
    for (auto& item : container.items) {
        item.main_position = position;
        position += item.target_main_size + container.main_gap + between;
    }
}

// §9.6 Cross-axis alignment (§9.4 step 14): align each item in the line by align-items; an item
// larger than the line overflows it on the side the alignment points away from.
void align_items_along_cross_axis(FlexContainer& container)
{
    for (auto& item : container.items) {
        float const free_space = container.line_cross_size - *item.hypothetical_cross_size;
        switch (container.align_items) {
        case AlignItems::Start:
            item.cross_position = 0;
            break;
        case AlignItems::Center:
            item.cross_position = free_space / 2;
            break;
        case AlignItems::End:
            item.cross_position = free_space;
            break;
        }
    }
}

// §9.4 step 15: determine the flex container's used cross size: the known one, else the line's.
float determine_used_cross_size_of_flex_container(FlexContainer const& container)
{
    if (container.is_row())
        return container.height ? *container.height : container.line_cross_size + container.insets.vertical();
    return container.width;
}

// Lays each item out at its final size and position (relative to the container's border box).
void place_items(Sizer& sizer, Tree& tree, FlexContainer const& container)
{
    for (auto const& item : container.items) {
        float const main = item.target_main_size;
        float const cross = *item.hypothetical_cross_size;
        Known known;
        known.width = container.is_row() ? main : cross;
        known.height = container.is_row() ? cross : main;
        if (container.is_row()) {
            known.height_definiteness = item.styled_cross_size ? Definiteness::Definite : Definiteness::Indefinite;
        } else {
            bool const definite = container.main_definiteness == Definiteness::Definite
                || (item.base_definiteness == Definiteness::Definite && main == item.hypothetical_main_size);
            known.height_definiteness = definite ? Definiteness::Definite : Definiteness::Indefinite;
        }
        AvailableSize const room { AvailableSpace::definite(*known.width), AvailableSpace::definite(*known.height) };
        Size const size = sizer.layout(item.node, known, room, Mode::Layout);
        float const x = container.is_row() ? item.main_position : item.cross_position;
        float const y = container.is_row() ? item.cross_position : item.main_position;
        tree.set_box(item.node, { container.insets.left + x, container.insets.top + y, size.width, size.height });
    }
}

}

Size layout_flex(Sizer& sizer, Tree& tree, NodeId node, Known const& known, AvailableSize const& available, Mode mode)
{
    Style const& style = tree.style(node);
    ScratchList<FlexItem> items;
    FlexContainer container(items.get());
    container.node = node;
    container.direction = style.flex_direction;
    container.align_items = style.align_items;
    container.justify_content = style.justify_content;
    container.insets = padding_and_border(style);
    container.main_gap = clamp_length(container.is_row() ? style.column_gap : style.row_gap);
    container.height = known.height;
    container.height_definiteness = known.height_definiteness;
    if (known.width) {
        container.width = *known.width;
    } else {
        container.width = content_size(
            available.width, [&](AvailableSpace::Kind kind) { return intrinsic_width(sizer, tree, node, kind); });
    }
    container.width = std::max(container.width, container.insets.horizontal());
    if (mode == Mode::Width)
        return { container.width, 0 };

    generate_flex_items(tree, container);
    determine_available_space(container, available);
    determine_flex_base_size_and_hypothetical_main_size(sizer, tree, container);
    determine_main_size_of_flex_container(container);
    resolve_flexible_lengths(container);
    determine_hypothetical_cross_size(sizer, container);
    calculate_cross_size_of_flex_line(container);
    distribute_remaining_free_space(container);
    align_items_along_cross_axis(container);
    float const cross = determine_used_cross_size_of_flex_container(container);

    Size size;
    if (container.is_row()) {
        size = { container.width, cross };
    } else {
        float const height
            = container.height ? *container.height : container.inner_main_size + container.insets.vertical();
        size = { container.width, height };
    }
    size.height = std::max(size.height, container.insets.vertical());
    if (mode == Mode::Layout) {
        place_items(sizer, tree, container);
        layout_absolute_children(sizer, tree, node, size);
    }
    return size;
}

}
