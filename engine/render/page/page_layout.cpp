#include "render/page/page_layout.h"

#include "render/layout/compute.h"
#include "render/page/outline_checks.h"
#include "render/page/resource_pins.h"
#include "render/page/validation.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <string_view>
#include <utility>
#include <vector>

namespace render {

namespace {

// How wide a text is laid out when nothing bounds it: only its own line breaks break it.
constexpr float k_unwrapped_width = 100000;
// Engine nodes a layout tree has room for at first.
constexpr size_t k_initial_tree_nodes = 16;

enum class Growth : uint8_t { Auto, FixedWidth, Fixed };

// What a text's paragraph measured at one layout width.
struct LaidText {
    float width;
    float max_intrinsic_width;
    float height;
};

// "textGrowth": missing or not a string counts as "auto"; any text other than "auto" and
// "fixed-width" fixes both sides.
Growth growth_of(json::Value const& data)
{
    auto const growth = data["textGrowth"].get_string().value_or("auto");
    if (growth == "auto")
        return Growth::Auto;
    if (growth == "fixed-width")
        return Growth::FixedWidth;
    return Growth::Fixed;
}

bool is_text(json::Value const& data)
{
    return data["type"].get_string() == "text";
}

bool is_absolute(json::Value const& data)
{
    return data["layoutPosition"].get_string() == "absolute";
}

ParentKind kind_of(json::Value const& data)
{
    auto const layout = data["layout"].get_string();
    if (data["type"].get_string() == "group" || layout == "none")
        return ParentKind::FreePlacement;
    if (layout == "vertical")
        return ParentKind::Vertical;
    return ParentKind::Row;
}

// A number is points, a text that begins with "fill_container" the parent's inner size, anything
// else the content's size.
layout::Length length_of(json::Value const& value)
{
    if (auto const number = value.get_number())
        return layout::points(static_cast<float>(*number));
    if (auto const text = value.get_string(); text && text->starts_with("fill_container"))
        return layout::percent(100);
    return layout::k_auto;
}

bool is_exactly_fill(json::Value const& value)
{
    return value.get_string() == "fill_container";
}

// A child that shares the room of a horizontal row: "width" exactly "fill_container", unless it is
// a freely growing text, which keeps its text's width.
bool fills_row(json::Value const& data)
{
    return is_exactly_fill(data["width"]) && !(is_text(data) && growth_of(data) == Growth::Auto);
}

layout::AlignItems align_items_of(json::Value const& data)
{
    auto const value = data["alignItems"].get_string();
    if (value == "end")
        return layout::AlignItems::End;
    if (value == "center")
        return layout::AlignItems::Center;
    return layout::AlignItems::Start;
}

layout::JustifyContent justify_of(json::Value const& data)
{
    auto const value = data["justifyContent"].get_string();
    if (value == "end")
        return layout::JustifyContent::End;
    if (value == "center")
        return layout::JustifyContent::Center;
    if (value == "space_between")
        return layout::JustifyContent::SpaceBetween;
    if (value == "space_around")
        return layout::JustifyContent::SpaceAround;
    return layout::JustifyContent::Start;
}

void set_size(layout::Style& style, json::Value const& data)
{
    auto const width = length_of(data["width"]);
    auto const height = length_of(data["height"]);
    if (!is_text(data)) {
        style.width = width;
        style.height = height;
        return;
    }
    switch (growth_of(data)) {
    case Growth::Auto:
        break;
    case Growth::FixedWidth:
        style.width = width;
        break;
    case Growth::Fixed:
        style.width = width;
        style.height = height;
        break;
    }
}

float number_or_zero(json::Value const& value)
{
    return static_cast<float>(value.get_number().value_or(0));
}

// What a text's engine node measures with: the text (its data shared, without children), the
// run's failure slot, and the paragraphs already laid out for it. The engine asks a text many
// questions while it sizes the text's ancestors, and most of them lay the text out at the same
// width (every question to a freely growing text does); a paragraph is the same at the same
// width, so each width is laid out once per layout run.
struct TextMeasure {
    Renderer const* renderer;
    Node text;
    std::shared_ptr<MeasureFailure> failure;
    std::vector<LaidText> laid;
};

float text_layout_width(json::Value const& data, layout::MeasureInput const& input)
{
    if (growth_of(data) != Growth::Auto) {
        if (input.known_width)
            return *input.known_width;
        if (input.available_width.is_definite())
            return input.available_width.value;
    }
    return k_unwrapped_width;
}

std::optional<LaidText> lay_out_text(Renderer const& renderer, Node const& text, float width, MeasureFailure& failure)
{
    auto const paragraph = renderer.shared_paragraph_with_height(text, HeightKnown::No, nullptr, width, 0);
    if (paragraph.is_error()) {
        failure.error = paragraph.error();
        return std::nullopt;
    }
    auto const& laid_out = *paragraph.value();
    return LaidText { width, laid_out.max_intrinsic_width, laid_out.height };
}

layout::Size text_size(std::optional<LaidText> const& laid, layout::MeasureInput const& input)
{
    if (!laid)
        return {};
    return {
        input.known_width.value_or(std::ceil(std::max(0.0f, laid->max_intrinsic_width))),
        input.known_height.value_or(std::ceil(laid->height)),
    };
}

}

Result<layout::Edges> padding(json::Value const& data)
{
    auto const& value = data["padding"];
    if (value.is_null())
        return layout::Edges {};
    if (auto const number = value.get_number()) {
        auto const side = static_cast<float>(*number);
        return layout::Edges { side, side, side, side };
    }
    if (!value.is_array())
        return Error("Invalid padding");
    auto const items = value.as_array();
    if (items.size() != 2 && items.size() != 4)
        return Error("Padding needs a number, 2 values, or 4 values");
    std::vector<float> sides;
    for (auto const& item : items) {
        auto const number = item.get_number();
        if (!number)
            return Error("Invalid padding number");
        sides.push_back(static_cast<float>(*number));
    }
    if (sides.size() == 2)
        return layout::Edges { sides[0], sides[1], sides[0], sides[1] };
    return layout::Edges { sides[0], sides[1], sides[2], sides[3] };
}

Result<layout::NodeId> build_layout_node(LayoutBuild& build, Node const& node, ParentKind parent, NodeRole role)
{
    auto const& data = node.data;
    auto const kind = kind_of(data);
    bool const text = is_text(data);

    // A text is a leaf: its children (a text has none it draws) take no part in the layout.
    std::vector<layout::NodeId> children;
    bool has_filling_child = false;
    if (!text) {
        for (auto const& child : node.children) {
            if (is_disabled(child.data))
                continue;
            children.push_back(TRY(build_layout_node(build, child, kind, NodeRole::Child)));
            if (!is_absolute(child.data) && fills_row(child.data))
                has_filling_child = true;
        }
    }

    layout::Style style;
    style.align_items = align_items_of(data);
    style.justify_content = justify_of(data);
    style.flex_direction = kind == ParentKind::Vertical ? layout::FlexDirection::Column : layout::FlexDirection::Row;
    set_size(style, data);

    // The root's "x", "y" and "layoutPosition" take no part: its box is the page.
    if (role == NodeRole::Child) {
        if (parent == ParentKind::FreePlacement || is_absolute(data)) {
            style.position = layout::Position::Absolute;
            style.left = number_or_zero(data["x"]);
            style.top = number_or_zero(data["y"]);
        } else if (parent == ParentKind::Vertical && is_exactly_fill(data["height"])) {
            style.flex_grow = 1;
            style.flex_basis = layout::points(0);
            style.height = layout::k_auto;
        } else if (parent == ParentKind::Row && fills_row(data)) {
            style.flex_grow = 1;
            style.flex_basis = layout::points(0);
            style.width = layout::k_auto;
        }
    }

    style.padding = TRY(padding(data));
    float const gap = number_or_zero(data["gap"]);
    style.row_gap = gap;
    style.column_gap = gap;

    if (kind == ParentKind::Row && has_filling_child) {
        style.display = layout::Display::Grid;
        for (auto const& child : node.children) {
            if (is_disabled(child.data) || is_absolute(child.data))
                continue;
            style.grid_columns.push_back(
                fills_row(child.data) ? layout::GridColumn::Flexible : layout::GridColumn::MaxContent);
        }
    }

    if (data["layoutIncludeStroke"].get_bool() == true)
        style.border = TRY(stroke_widths(data));

    layout::NodeId id;
    if (text) {
        auto measure = std::make_shared<TextMeasure>(
            TextMeasure { &build.renderer, { node.path, node.data, {} }, build.failure, {} });
        id = build.tree.add_leaf(std::move(style), [measure](layout::MeasureInput const& input) {
            float const width = text_layout_width(measure->text.data, input);
            auto const known = std::find_if(
                measure->laid.begin(), measure->laid.end(), [&](LaidText const& laid) { return laid.width == width; });
            if (known != measure->laid.end())
                return text_size(*known, input);
            auto laid = lay_out_text(*measure->renderer, measure->text, width, *measure->failure);
            if (laid)
                measure->laid.push_back(*laid);
            return text_size(laid, input);
        });
    } else {
        id = build.tree.add_node(std::move(style), std::move(children));
    }
    build.nodes.insert_or_assign(node.path, id);
    return id;
}

Result<Page> Renderer::layout(Document const& document, std::string_view root_id) const
{
    TRY(native::check_resource_pins(document));
    auto root = TRY(checked_root(document, root_id));
    if (is_disabled(root.data))
        return Error("Selected root is disabled");

    Page page;
    TRY(collect_images(root, document, page.images, image_cache()));

    page.tree.reserve(k_initial_tree_nodes);
    auto failure = std::make_shared<MeasureFailure>();
    LayoutBuild build { *this, page.tree, page.nodes, failure };
    page.root_node = TRY(build_layout_node(build, root, ParentKind::Row, NodeRole::Root));
    layout::compute(
        page.tree, page.root_node, { layout::AvailableSpace::max_content(), layout::AvailableSpace::max_content() });
    if (failure->error)
        return std::move(*failure->error);

    auto const& box = page.tree.box(page.root_node);
    auto const fits = [](float side) { return side > 0 && side <= k_max_page_side; };
    if (!fits(box.width) || !fits(box.height))
        return Error(fmt::format("Invalid or excessive page size {} × {}", box.width, box.height));

    auto& report = page.report;
    report.source_sha256 = document.sha256();
    report.schema = std::string(document.value()["version"].get_string().value_or(""));
    report.width = box.width;
    report.height = box.height;
    page.root = std::move(root);
    TRY(collect_bounds(page.root, page.tree, page.nodes, report, 0, 0));
    return page;
}

}
