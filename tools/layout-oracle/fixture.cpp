/*
 * Reads a JSON description of styled nodes into a layout tree, and after layout turns each node's
 * parent-relative box into one measured from the root's corner. Reading is recursive and records
 * node ids in visiting order; the second step depends on that order, both to find a parent's
 * position before its children need it and to order its output. The caller has to run the layout
 * computation between the two steps. Missing keys take defaults, while a wrong value stops the
 * read with an Error, which for a node names its path in the tree.
 */
#include "fixture.h"

#include <fmt/format.h>
#include <string>
#include <string_view>

namespace layout_fixture {

namespace layout = render::layout;

namespace {

// A missing key reads as null and means auto. A number is a length in points, and text must be
// "auto" or end in a percent sign: "50%" becomes percent(50), not percent(0.5).
Result<layout::Length> read_length(json::Value const& value, std::string_view key)
{
    if (value.is_null())
        return layout::k_auto;
    if (auto const number = value.get_number())
        return layout::points(static_cast<float>(*number));
    if (auto const text = value.get_string()) {
        if (*text == "auto")
            return layout::k_auto;
        if (text->ends_with('%')) {
            // stof throws when there is no number to read, as for "%" alone, or when it is out of
            // range. The empty catch lets control fall through to the Error below.
            try {
                return layout::percent(std::stof(std::string(text->substr(0, text->size() - 1))));
            } catch (...) {
            }
        }
    }
    return Error(fmt::format("Invalid {}", key));
}

// One number is used for all four sides, so 8 gives { 8, 8, 8, 8 }. An array must hold exactly
// four numbers, in the order of the Edges fields; [1, 2] is refused.
Result<layout::Edges> read_edges(json::Value const& value, std::string_view key)
{
    if (value.is_null())
        return layout::Edges {};
    if (auto const number = value.get_number()) {
        auto const v = static_cast<float>(*number);
        return layout::Edges { v, v, v, v };
    }
    if (value.is_array() && value.size() == 4) {
        float sides[4];
        for (size_t i = 0; i < 4; ++i) {
            auto const number = value[i].get_number();
            if (!number)
                return Error(fmt::format("Invalid {}", key));
            sides[i] = static_cast<float>(*number);
        }
        return layout::Edges { sides[0], sides[1], sides[2], sides[3] };
    }
    return Error(fmt::format("Invalid {}", key));
}

// Enum is deduced from fallback and N from the length of the braced list, so callers name neither.
// The match is exact: "Center" is an Error, and only a null value gives the fallback.
template<typename Enum, size_t N>
Result<Enum> read_choice(
    json::Value const& value, std::string_view key, Enum fallback, std::pair<std::string_view, Enum> const (&names)[N])
{
    if (value.is_null())
        return fallback;
    if (auto const text = value.get_string()) {
        for (auto const& [name, choice] : names) {
            if (*text == name)
                return choice;
        }
    }
    return Error(fmt::format("Invalid {}", key));
}

// Null counts as 0, but text is refused even when it holds digits, such as "10".
Result<float> read_number(json::Value const& value, std::string_view key)
{
    if (value.is_null())
        return 0.0f;
    if (auto const number = value.get_number())
        return static_cast<float>(*number);
    return Error(fmt::format("Invalid {}", key));
}

// Adds the node and everything below it to the fixture and returns its id. The style is read and
// checked in full before the tree is touched for this node.
Result<layout::NodeId> read_node(json::Value const& node, Fixture& fixture, std::string const& path)
{
    using namespace layout;
    if (!node.is_object())
        return Error(fmt::format("Node {} is not an object", path));
    // Adds this node's path to an error, so a fault in the second child of the first child is
    // reported under "Node root/0/1".
    auto const at = [&](Error error) { return std::move(error).with_context(fmt::format("Node {}", path)); };
    Style style;
    {
        auto display = read_choice(
            node["display"], "display", Display::Flex, { { "flex", Display::Flex }, { "grid", Display::Grid } });
        auto direction = read_choice(node["direction"], "direction", FlexDirection::Row,
            { { "row", FlexDirection::Row }, { "column", FlexDirection::Column } });
        auto align = read_choice(node["align"], "align", AlignItems::Start,
            { { "start", AlignItems::Start }, { "center", AlignItems::Center }, { "end", AlignItems::End } });
        auto justify = read_choice(node["justify"], "justify", JustifyContent::Start,
            { { "start", JustifyContent::Start }, { "center", JustifyContent::Center }, { "end", JustifyContent::End },
                { "space-between", JustifyContent::SpaceBetween }, { "space-around", JustifyContent::SpaceAround } });
        auto position = read_choice(node["position"], "position", Position::Relative,
            { { "relative", Position::Relative }, { "absolute", Position::Absolute } });
        auto width = read_length(node["width"], "width");
        auto height = read_length(node["height"], "height");
        auto basis = read_length(node["basis"], "basis");
        auto grow = read_number(node["grow"], "grow");
        auto gap = read_number(node["gap"], "gap");
        auto left = read_number(node["left"], "left");
        auto top = read_number(node["top"], "top");
        auto padding = read_edges(node["padding"], "padding");
        auto border = read_edges(node["border"], "border");
        // All the properties are read first, then the first error in list order is returned. Past
        // this loop each result holds a value, which the dereferences below rely on, so a new
        // property needs an entry here too.
        for (Error const* error :
            { display.is_error() ? &display.error() : nullptr, direction.is_error() ? &direction.error() : nullptr,
                align.is_error() ? &align.error() : nullptr, justify.is_error() ? &justify.error() : nullptr,
                position.is_error() ? &position.error() : nullptr, width.is_error() ? &width.error() : nullptr,
                height.is_error() ? &height.error() : nullptr, basis.is_error() ? &basis.error() : nullptr,
                grow.is_error() ? &grow.error() : nullptr, gap.is_error() ? &gap.error() : nullptr,
                left.is_error() ? &left.error() : nullptr, top.is_error() ? &top.error() : nullptr,
                padding.is_error() ? &padding.error() : nullptr, border.is_error() ? &border.error() : nullptr }) {
            if (error)
                return at(*error);
        }
        style.display = *display;
        style.flex_direction = *direction;
        style.align_items = *align;
        style.justify_content = *justify;
        style.position = *position;
        style.width = *width;
        style.height = *height;
        style.flex_basis = *basis;
        style.flex_grow = *grow;
        // One gap serves both axes.
        style.row_gap = *gap;
        style.column_gap = *gap;
        style.left = *left;
        style.top = *top;
        style.padding = *padding;
        style.border = *border;
    }
    if (auto const* columns = node.find("columns")) {
        if (!columns->is_array())
            return at(Error("Invalid columns"));
        for (auto const& column : columns->as_array()) {
            // name is an optional, and an empty one equals no text, so a column that is not a
            // string ends at the Error too.
            auto const name = column.get_string();
            if (name == "fr")
                style.grid_columns.push_back(GridColumn::Flexible);
            else if (name == "max")
                style.grid_columns.push_back(GridColumn::MaxContent);
            else
                return at(Error("Invalid columns"));
        }
    }

    // The id is the tree's size before the node is added, so the add below must come before any
    // child is read. A root with children A and B, where A has one child, gets 0 for the root, 1
    // for A, 2 for A's child and 3 for B.
    NodeId const id = static_cast<NodeId>(fixture.tree.size());
    fixture.order.push_back(id);
    // A node with content is a leaf: it returns here, and its "children" key is not read.
    if (auto const* content = node.find("content")) {
        if (!content->is_array() || content->size() != 2 || !(*content)[0].is_number() || !(*content)[1].is_number())
            return at(Error("Invalid content"));
        Size const size { static_cast<float>(*(*content)[0].get_number()),
            static_cast<float>(*(*content)[1].get_number()) };
        // The size is captured by value because the tree keeps the callback after this function
        // ends. It ignores its input, so the leaf measures the same whatever room it is offered.
        fixture.tree.add_leaf(std::move(style), [size](MeasureInput const&) { return size; });
        return id;
    }
    fixture.tree.add_node(std::move(style));
    std::vector<NodeId> children;
    if (auto const* list = node.find("children")) {
        if (!list->is_array())
            return at(Error("Invalid children"));
        for (size_t i = 0; i < list->size(); ++i) {
            auto child = read_node((*list)[i], fixture, fmt::format("{}/{}", path, i));
            // The error is passed up as it is, since the deeper call has already added its own,
            // longer path.
            if (child.is_error())
                return child.release_error();
            children.push_back(*child);
        }
    }
    // The children are attached last, once the recursion has given all their ids, and in the order
    // of the list.
    fixture.tree.set_children(id, std::move(children));
    return id;
}

// Null means max-content, and a number such as 800 means that definite size. Other text, "50%"
// included, is an Error.
Result<layout::AvailableSpace> read_available(json::Value const& value)
{
    if (value.is_null() || value.get_string() == "max-content")
        return layout::AvailableSpace::max_content();
    if (value.get_string() == "min-content")
        return layout::AvailableSpace::min_content();
    if (auto const number = value.get_number())
        return layout::AvailableSpace::definite(static_cast<float>(*number));
    return Error("Invalid available space");
}

}

Result<Fixture> read(json::Value const& value)
{
    Fixture fixture;
    auto width = read_available(value["available"]["width"]);
    if (width.is_error())
        return width.release_error();
    auto height = read_available(value["available"]["height"]);
    if (height.is_error())
        return height.release_error();
    fixture.available = { *width, *height };
    // The tree is still empty here, so the root gets id 0.
    auto root = read_node(value["root"], fixture, "root");
    if (root.is_error())
        return root.release_error();
    fixture.root = *root;
    return fixture;
}

std::vector<layout::Box> page_boxes(Fixture const& fixture)
{
    // page is indexed by node id, while the returned list follows fixture.order.
    std::vector<layout::Box> page(fixture.tree.size());
    page[fixture.root] = fixture.tree.box(fixture.root);
    // The root's own offset is dropped, which makes its corner the origin for all the other boxes.
    page[fixture.root].x = page[fixture.root].y = 0;
    // Pre-order puts every parent before its children, so its page position is known in time.
    std::vector<layout::Box> ordered;
    for (layout::NodeId const node : fixture.order) {
        // Each child's offset is added to its parent's finished position: a child at x 10 in the
        // root holding a box at x 5 puts that box at 15.
        for (layout::NodeId const child : fixture.tree.children(node)) {
            layout::Box box = fixture.tree.box(child);
            box.x += page[node].x;
            box.y += page[node].y;
            page[child] = box;
        }
        ordered.push_back(page[node]);
    }
    return ordered;
}

}
