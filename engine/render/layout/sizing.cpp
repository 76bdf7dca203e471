/*
 * Turns raw style values into finite numbers and answers the sizing questions the flex and grid
 * algorithms share. Values are clamped, then resolved to border-box sizes; an empty result means
 * the size must come from content, and it travels in Known to the sizer, which sizes the child.
 * The tree is written only when absolute children are placed, which needs the container's final
 * size.
 */
#include "render/layout/sizing.h"

#include <algorithm>
#include <cmath>

namespace render::layout {

float clamp_length(float value)
{
    // The negated test also catches NaN, which `value <= 0` would let through.
    if (!(value > 0))
        return 0;
    return std::min(value, k_max_length);
}

float clamp_offset(float value)
{
    // std::clamp would hand NaN back, as it compares neither below nor above the bounds.
    if (std::isnan(value))
        return 0;
    return std::clamp(value, -k_max_length, k_max_length);
}

float clamp_factor(float value)
{
    if (!(value > 0))
        return 0;
    return std::min(value, k_max_length);
}

Insets border(Style const& style)
{
    auto const& b = style.border;
    return { clamp_length(b.top), clamp_length(b.right), clamp_length(b.bottom), clamp_length(b.left) };
}

Insets padding_and_border(Style const& style)
{
    auto const& p = style.padding;
    // Each side is clamped before adding, so a negative padding cannot eat into the border.
    Insets insets = border(style);
    insets.top += clamp_length(p.top);
    insets.right += clamp_length(p.right);
    insets.bottom += clamp_length(p.bottom);
    insets.left += clamp_length(p.left);
    return insets;
}

std::optional<float> resolve_size(Length length, std::optional<float> basis, float padding_and_border)
{
    float size = 0;
    switch (length.unit) {
    case Unit::Auto:
        return std::nullopt;
    case Unit::Points:
        size = clamp_length(length.value);
        break;
    case Unit::Percent:
        if (!basis)
            return std::nullopt;
        // 50 percent of 300 gives 150. The outer clamp caps a huge product and turns a negative
        // basis into 0.
        size = clamp_length(clamp_length(length.value) / 100.0f * *basis);
        break;
    }
    return std::max(size, padding_and_border);
}

float fit_content(AvailableSpace available, float min_content, float max_content)
{
    switch (available.kind) {
    case AvailableSpace::Kind::MinContent:
        return min_content;
    case AvailableSpace::Kind::MaxContent:
        return max_content;
    case AvailableSpace::Kind::Definite:
        break;
    }
    // With min 80 and max 200, room of 50 gives 80, 120 gives 120 and 300 gives 200. If
    // min_content exceeds max_content, max_content wins.
    return std::min(max_content, std::max(min_content, available.value));
}

AvailableSpace shrink(AvailableSpace available, float by)
{
    if (!available.is_definite())
        return available;
    return AvailableSpace::definite(std::max(0.0f, available.value - by));
}

float width_contribution(Sizer& sizer, Tree const& tree, NodeId child, AvailableSpace::Kind kind)
{
    Style const& style = tree.style(child);
    Insets const insets = padding_and_border(style);
    if (style.width.unit == Unit::Points)
        return *resolve_size(style.width, std::nullopt, insets.horizontal());
    Known known;
    // Only a height in points is passed on; a percentage has no basis here, so it stays unknown
    // like auto.
    known.height
        = resolve_size(style.height.unit == Unit::Points ? style.height : k_auto, std::nullopt, insets.vertical());
    AvailableSpace const room { kind, 0 };
    return sizer.layout(child, known, { room, AvailableSpace::max_content() }, Mode::Width).width;
}

void layout_absolute_children(Sizer& sizer, Tree& tree, NodeId node, Size container)
{
    Insets const edges = border(tree.style(node));
    float const padding_box_width = std::max(0.0f, container.width - edges.horizontal());
    float const padding_box_height = std::max(0.0f, container.height - edges.vertical());
    for (NodeId const child : tree.children(node)) {
        Style const& style = tree.style(child);
        if (style.position != Position::Absolute)
            continue;
        Insets const insets = padding_and_border(style);
        float const left = clamp_offset(style.left);
        float const top = clamp_offset(style.top);
        Known known;
        known.width = resolve_size(style.width, padding_box_width, insets.horizontal());
        known.height = resolve_size(style.height, padding_box_height, insets.vertical());
        // A negative offset widens the room: left -20 in a padding box 300 wide leaves 320. An
        // offset past the far edge leaves 0.
        AvailableSize const room { AvailableSpace::definite(std::max(0.0f, padding_box_width - left)),
            AvailableSpace::definite(std::max(0.0f, padding_box_height - top)) };
        Size const size = sizer.layout(child, known, room, Mode::Layout);
        tree.set_box(child, { edges.left + left, edges.top + top, size.width, size.height });
    }
}

Distribution distribute(JustifyContent justify, float free_space, size_t count)
{
    auto const items = static_cast<float>(count);
    switch (justify) {
    case JustifyContent::Start:
        return {};
    case JustifyContent::End:
        return { free_space, 0 };
    case JustifyContent::Center:
        return { free_space / 2, 0 };
    case JustifyContent::SpaceBetween:
        // A count above 1 keeps the divisor from being 0; 90 left over among 4 items puts 30
        // between neighbours.
        if (free_space > 0 && count > 1)
            return { 0, free_space / (items - 1) };
        return {};
    case JustifyContent::SpaceAround:
        // 90 left over among 3 items gives 30 between neighbours and half that, 15, before the
        // first.
        if (free_space > 0)
            return { free_space / items / 2, free_space / items };
        return {};
    }
    return {};
}

}
