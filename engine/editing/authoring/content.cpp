/*
 * Turns one create request into the batch of operations that adds the content, without changing
 * the document. read_create parses the JSON, and create settles the name and hands over to
 * create_slide or create_element. Both check the request against the document, fill open values
 * from the surroundings, range-check size and position, and build the node. The first failed check
 * ends the work with its error, so no partial batch comes back. The insert stands first in the
 * batch under CONTENT_HANDLE, and later operations refer to the new node through that handle.
 */
#include "editing/authoring/content.h"

#include "document/collections.h"
#include "document/expansion.h"
#include "document/layers.h"
#include "foundation/numbers.h"
#include "foundation/record.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cmath>

namespace authoring {

namespace {

// read_create asks for each of these keys, so a new request field needs an entry here as well as a
// read there.
constexpr std::string_view k_create_keys[] = { "kind", "layout", "componentId", "parent", "afterId", "deckId", "name",
    "content", "x", "y", "width", "height" };

// The spacing of the cascade of new elements, and the gap that keeps new slides apart.
constexpr double k_min_spacing = 4;
constexpr double k_max_spacing = 48;

// Accepts the name as a plain string or as an object with that one key and a null value, so "text"
// and {"text": null} both give 1 with KIND_NAMES. The result is an index into `names`.
template<size_t N> Result<size_t> read_name(json::Value const& value, std::array<std::string_view, N> const& names)
{
    std::string_view name;
    if (value.is_object() && value.size() == 1 && value.as_object()[0].value.is_null())
        name = value.as_object()[0].key.view();
    else if (value.is_string())
        name = value.as_string();
    else
        return record::invalid_type(value, "a string");
    auto const found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return record::unknown_variant(name, names);
    return static_cast<size_t>(found - names.begin());
}

// The cast turns the index into the enumerator, which holds as long as KIND_NAMES lists the names
// in the order of Kind.
Result<Kind> read_kind(json::Value const& value)
{
    return static_cast<Kind>(TRY(read_name(value, KIND_NAMES)));
}

// LAYOUT_NAMES has to keep the order of Layout for the same reason.
Result<Layout> read_layout(json::Value const& value)
{
    return static_cast<Layout>(TRY(read_name(value, LAYOUT_NAMES)));
}

// A NaN fails both comparisons and comes back unchanged, so this does not replace check_size or
// check_position.
double clamp(double value, double low, double high)
{
    return value < low ? low : value > high ? high : value;
}

double number_or(json::Value const& node, std::string_view key, double fallback)
{
    return node[key].get_number().value_or(fallback);
}

// For an instance this name merely has to pass check_name; create_element stores a name there only
// if the request gave one.
std::string_view default_name(Kind kind)
{
    switch (kind) {
    case Kind::Slide:
        return "Slide";
    case Kind::Text:
        return "Text";
    case Kind::Rectangle:
        return "Rectangle";
    case Kind::Ellipse:
        return "Ellipse";
    case Kind::Instance:
        return "Instance";
    }
    return "Slide";
}

// Slides and instances are stored under other names than their kind: "frame" and "ref".
// create_slide writes "frame" itself and does not come through here.
std::string_view node_type(Kind kind)
{
    switch (kind) {
    case Kind::Slide:
        return "frame";
    case Kind::Text:
        return "text";
    case Kind::Rectangle:
        return "rectangle";
    case Kind::Ellipse:
        return "ellipse";
    case Kind::Instance:
        return "ref";
    }
    return "frame";
}

// The parent's size along one axis: the first laid-out size greater than 0 from the parent
// upwards, else the expanded node's own number, else the default.
double parent_extent(selection::Geometry const& geometry, std::string_view path, double selection::Item::*extent,
    json::Value const& expanded, std::string_view key, double fallback)
{
    auto const* item = geometry.find(path);
    while (item) {
        // A size of 0 sends the walk on to the next ancestor. It ends at an item without a parent
        // or at a path the geometry does not hold, and then the expanded node's number decides.
        if (item->*extent > 0)
            return item->*extent;
        if (!item->parent)
            break;
        item = geometry.find(*item->parent);
    }
    return number_or(expanded, key, fallback);
}

Result<void> check_size(double value)
{
    // Both bounds are allowed values. The isfinite test is needed because a NaN would pass both
    // comparisons.
    if (!std::isfinite(value) || value < MIN_CONTENT_SIZE || value > MAX_CONTENT_SIZE)
        return Error("Use dimensions from 1 to 32,768");
    return {};
}

Result<void> check_position(double value)
{
    // Negative positions are allowed down to the same distance as positive ones; a NaN has to be
    // caught by isfinite.
    if (!std::isfinite(value) || std::abs(value) > MAX_CANVAS_POSITION)
        return Error("Position is outside the canvas range");
    return {};
}

Result<void> check_name(std::string_view name)
{
    // The length is counted in bytes before trimming. Trimming serves just the test for a blank
    // name, so surrounding white space is kept in the stored name.
    if (name.size() > MAX_CONTENT_NAME_BYTES || utf::trim_white_space(name).empty())
        return Error("Enter a name of 1–240 characters");
    return {};
}

// The deck `deck_id` with the new slide's handle inserted after `after_id`, or at its end.
Result<editing::Operation> deck_insertion(
    Document const& document, std::string_view deck_id, std::optional<std::string> const& after_id)
{
    auto const collections = TRY(collections::read(document.value()));
    auto const deck = std::find_if(collections.decks.begin(), collections.decks.end(),
        [&](collections::Deck const& candidate) { return candidate.id == deck_id; });
    if (deck == collections.decks.end())
        return Error("Deck not found");
    // SetDeck carries a whole deck, so the change is made on a full copy.
    auto changed = *deck;
    // The new slide has no id while the batch is planned, so the deck lists "$content", which
    // stands for the node inserted under that handle.
    auto const reference = "$" + std::string(CONTENT_HANDLE);
    if (after_id) {
        auto const found = std::find(changed.node_ids.begin(), changed.node_ids.end(), *after_id);
        if (found == changed.node_ids.end())
            return Error("The selected slide is outside this deck");
        // With slides a, b, c and `after_id` a, the deck becomes a, $content, b, c.
        changed.node_ids.insert(found + 1, reference);
    } else {
        changed.node_ids.push_back(reference);
    }
    return editing::Operation { editing::Operation::SetDeck { std::move(changed) } };
}

editing::Operation insertion(std::string parent, json::Value node)
{
    return editing::Operation { editing::Operation::Insert {
        std::move(parent), std::move(node), std::nullopt, std::string(CONTENT_HANDLE) } };
}

// Plans a top-level frame. The slide named by `after_id` supplies the default size, the starting
// position, the fill and the text styles; without it the constants apply and the start is 0, 0.
Result<editing::Batch> create_slide(Document const& document, Create const& request, std::string const& name)
{
    if (request.parent)
        return Error("Slides are inserted at the document root");
    std::optional<Node> after;
    if (request.after_id)
        after = TRY(roots(document, *request.after_id));
    TRY(check_name(name));

    // These are the size of the slide being followed, not of the new one. They serve as the
    // default size, and `pw` also marks where that slide ends.
    double const pw = after ? number_or(after->data, "width", DEFAULT_ROOT_WIDTH) : DEFAULT_ROOT_WIDTH;
    double const ph = after ? number_or(after->data, "height", DEFAULT_ROOT_HEIGHT) : DEFAULT_ROOT_HEIGHT;
    double const width = request.width.value_or(pw);
    TRY(check_size(width));
    double const height = request.height.value_or(ph);
    TRY(check_size(height));

    // One gap past the right edge of the followed slide: at x 100 with width 1920 the start is
    // 2020 + CANVAS_GAP.
    double const x0 = after ? number_or(after->data, "x", 0) + pw + CANVAS_GAP : 0;
    double const y = request.y.value_or(after ? number_or(after->data, "y", 0) : 0);
    double x = x0;
    // A requested x is used as given, even if the slide then overlaps another root. A requested y
    // alone still leaves x to be pushed clear at that height.
    if (request.x) {
        x = *request.x;
    } else {
        auto const bounds = TRY(root_bounds(document));
        // A box that is not finite cannot be pushed clear; the position check refuses it below.
        if (std::isfinite(x0) && std::isfinite(y))
            x = free_x(bounds, Box { x0, y, width, height });
    }
    TRY(check_position(x));
    TRY(check_position(y));

    // Fill and text styles come from the stored node, which is what the layout functions read,
    // while size and position above come from `after`.
    json::Value const* stored_after = request.after_id ? root_of(document, *request.after_id) : nullptr;
    std::string fill(SLIDE_FILL);
    // A fill that is not a string is not taken over; the new slide then keeps SLIDE_FILL.
    if (stored_after)
        if (auto const given = (*stored_after)["fill"].get_string())
            fill = *given;
    auto children = placeholders(document, request.layout.value_or(Layout::Blank), stored_after, fill, width, height);
    auto node = json::Value::object({
        { "children", json::Value::array(std::move(children)) },
        { "fill", json::Value(fill) },
        { "height", numbers::number_value(height) },
        { "layout", json::Value("none") },
        { "name", json::Value(name) },
        { "type", json::Value("frame") },
        { "width", numbers::number_value(width) },
        { "x", numbers::number_value(x) },
        { "y", numbers::number_value(y) },
    });
    editing::Batch batch;
    // The insert has to stay first: the deck entry refers to its handle, and duplicate_slide reads
    // the planned node from the front of the batch.
    batch.push_back(insertion("document", std::move(node)));
    if (request.deck_id)
        batch.push_back(TRY(deck_insertion(document, *request.deck_id, request.after_id)));
    return batch;
}

// Plans a node inside an existing parent. Options meant for slides are refused first, then the
// parent is checked, and its laid-out size drives the default size, font size and position.
Result<editing::Batch> create_element(
    Document const& document, Create const& request, std::string const& name, selection::Layout const& layout)
{
    if (request.after_id || request.deck_id)
        return Error("Deck and afterId apply to slides");
    if (request.layout)
        return Error("Layouts apply to new slides");
    if (!request.parent)
        return Error("Choose a slide before inserting text or a shape");
    auto const& parent = *request.parent;
    if (TRY(workflow::is_locked(document, parent)))
        return Error("Slide is locked; unlock it before inserting elements");
    // The type is taken from the expanded node, so a component instance is accepted if it expands
    // to a frame or group.
    auto const expanded = TRY(document::expanded_node(document, parent));
    auto const parent_type = expanded.data["type"].get_string();
    if (parent_type != "frame" && parent_type != "group")
        return Error("Choose a frame, group, or component instance");
    TRY(check_name(name));

    std::string const paths[] = { parent };
    auto const geometry = TRY(selection::geometry(document, paths, layout));
    double const pw
        = parent_extent(geometry, parent, &selection::Item::width, expanded.data, "width", DEFAULT_ROOT_WIDTH);
    double const ph
        = parent_extent(geometry, parent, &selection::Item::height, expanded.data, "height", DEFAULT_ROOT_HEIGHT);
    // 4.5% of the parent's smaller side, rounded to an even number and kept within 12 to 96. For
    // 1920 × 1080 that is 48.6, halved to 24.3, rounded to 24 and doubled to 48.
    double const font_size
        = std::min(std::max(2 * numbers::round_half_away(0.5 * (0.045 * std::min(pw, ph))), 12.0), 96.0);

    // A parent 1920 wide gives 576, capped at 400.
    double default_width = clamp(0.3 * pw, 40, 400);
    if (request.kind == Kind::Text) {
        // "ref" can be seen only on the stored node, since the expanded type has already been
        // found to be "frame" or "group".
        auto const* stored = document.raw_node(parent);
        bool const inside_group = parent.find('/') != std::string::npos
            || (stored && (*stored)["type"].get_string() == "ref") || parent_type == "group";
        // In a group or instance the text may not be wider than its parent, unless that is
        // narrower than 40: a parent of 100 gives 100, one of 20 gives 40. On an ordinary frame
        // 1920 wide the text gets 960.
        default_width
            = inside_group ? std::min(clamp(0.7 * pw, 120, 400), std::max(pw, 40.0)) : clamp(0.5 * pw, 40, 1200);
    }
    double const width = request.width.value_or(default_width);
    TRY(check_size(width));
    // For text this is an estimate of one line, 62 at font size 48. It serves the placing and is
    // not stored.
    double const default_height
        = request.kind == Kind::Text ? numbers::round_half_away(1.3 * font_size) : clamp(0.2 * ph, 30, 200);
    double const height = request.height.value_or(default_height);
    TRY(check_size(height));

    // An element larger than its parent would get a negative offset, so it starts at 0 instead.
    double x = request.x.value_or(std::max((pw - width) / 2, 0.0));
    double y = request.y.value_or(std::max((ph - height) / 2, 0.0));
    // One requested coordinate is enough to switch the stepping off; the other then stays centred.
    if (!request.x && !request.y) {
        auto const placed = clear_place(geometry, geometry.item(parent), x, y, width, height, pw, ph);
        x = placed[0];
        y = placed[1];
    }
    TRY(check_position(x));
    TRY(check_position(y));

    std::vector<json::Member> members = {
        { "layoutPosition", json::Value("absolute") },
        { "type", json::Value(node_type(request.kind)) },
        { "x", numbers::number_value(x) },
        { "y", numbers::number_value(y) },
    };
    switch (request.kind) {
    case Kind::Instance: {
        if (!request.component_id)
            return Error("Choose a component");
        auto const* component = document.raw_node(*request.component_id);
        if (!component)
            return Error("Component not found");
        // The value has to be the boolean true; a missing key or any other value is refused.
        if ((*component)["reusable"] != json::Value(true))
            return Error("Choose a reusable component definition");
        members.emplace_back("ref", json::Value(*request.component_id));
        // Name and size are written only if requested. The defaults worked out above serve the
        // checks and the placing, and are not stored on the instance.
        if (request.name)
            members.emplace_back("name", json::Value(name));
        if (request.width)
            members.emplace_back("width", numbers::number_value(width));
        if (request.height)
            members.emplace_back("height", numbers::number_value(height));
        break;
    }
    case Kind::Text: {
        std::string const content = request.content.value_or("Text");
        if (content.size() > MAX_TEXT_CONTENT_BYTES)
            return Error("Text exceeds 100,000 bytes");
        // Style is looked up on the top-level node that holds the parent, so text in a nested
        // group follows its whole slide.
        auto const style = text_style(document, root_of(document, parent));
        members.emplace_back("content", json::Value(content));
        members.emplace_back("fill", json::Value(style.fill));
        members.emplace_back("fontFamily", json::Value(style.font_family));
        members.emplace_back("fontSize", numbers::number_value(font_size));
        members.emplace_back("name", json::Value(name));
        // A requested height fixes both dimensions and is stored below. Without one the node
        // carries no height at all.
        members.emplace_back("textGrowth", json::Value(request.height ? "fixed-width-height" : "fixed-width"));
        members.emplace_back("width", numbers::number_value(width));
        if (request.height)
            members.emplace_back("height", numbers::number_value(height));
        break;
    }
    case Kind::Rectangle:
    case Kind::Ellipse:
        members.emplace_back("fill", json::Value(SHAPE_FILL));
        members.emplace_back("height", numbers::number_value(height));
        members.emplace_back("name", json::Value(name));
        members.emplace_back("width", numbers::number_value(width));
        break;
    // create sends slides to create_slide, so this case just completes the switch.
    case Kind::Slide:
        break;
    }
    editing::Batch batch;
    batch.push_back(insertion(parent, json::Value::object(std::move(members))));
    return batch;
}

}

// The reads below carry no TRY of their own; finish() reports what went wrong, so `create` must
// not be used before it succeeds.
Result<Create> read_create(json::Value const& request)
{
    record::Fields fields(request, "struct Create", k_create_keys, record::Unknown::Skip);
    Create create;
    create.kind = fields.required("kind", read_kind);
    create.layout = fields.optional("layout", read_layout);
    create.component_id = fields.optional_string("componentId");
    create.parent = fields.optional_string("parent");
    create.after_id = fields.optional_string("afterId");
    create.deck_id = fields.optional_string("deckId");
    create.name = fields.optional_string("name");
    create.content = fields.optional_string("content");
    create.x = fields.optional_f64("x");
    create.y = fields.optional_f64("y");
    create.width = fields.optional_f64("width");
    create.height = fields.optional_f64("height");
    TRY(fields.finish());
    return create;
}

Result<editing::Batch> create(Document const& document, Create const& request, selection::Layout const& layout)
{
    // The default is settled before the split, so check_name sees the final name on both paths.
    std::string const name = request.name.value_or(std::string(default_name(request.kind)));
    if (request.kind == Kind::Slide)
        return create_slide(document, request, name);
    return create_element(document, request, name, layout);
}

// For a parent of 1920 × 1080 the step is 4% of 1080, rounded to 43. A start of (480, 509) that is
// taken leads to (523, 552), and so on.
std::array<double, 2> clear_place(selection::Geometry const& geometry, selection::Item const& parent, double x,
    double y, double width, double height, double parent_width, double parent_height)
{
    double const spacing
        = clamp(numbers::round_half_away(0.04 * std::min(parent_width, parent_height)), k_min_spacing, k_max_spacing);
    if (geometry.items.empty())
        return { x, y };
    std::vector<selection::Item const*> siblings;
    // Only free items directly under this parent count; deeper descendants and items that are not
    // free do not block a spot.
    for (auto const& [path, item] : geometry.items)
        if (item.free && item.parent == parent.path)
            siblings.push_back(&item);
    // Applies a six-number affine matrix: with 1, 0, 0, 1, 100, 50 the point (10, 20) becomes
    // (110, 70). Candidate and siblings are compared after their own matrices, so rotated or
    // scaled items are measured in the same space.
    auto const map = [](selection::Matrix const& m, double u, double v) {
        return std::array<double, 2> { m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5] };
    };
    while (true) {
        auto const corner = map(parent.matrix, x, y);
        auto const centre = map(parent.matrix, x + width / 2, y + height / 2);
        bool const taken = std::any_of(siblings.begin(), siblings.end(), [&](selection::Item const* sibling) {
            auto const own_corner = map(sibling->matrix, 0, 0);
            auto const own_centre = map(sibling->matrix, sibling->width / 2, sibling->height / 2);
            // With a step of 43 the centres have to be less than 10.75 apart on both axes to
            // clash.
            return (std::abs(own_corner[0] - corner[0]) < 1 && std::abs(own_corner[1] - corner[1]) < 1)
                || (std::abs(own_centre[0] - centre[0]) < spacing / 4
                    && std::abs(own_centre[1] - centre[1]) < spacing / 4);
        });
        if (!taken)
            return { x, y };
        // The spot returned here may still be taken; staying inside the parent goes first. The
        // test is negated so that a NaN also ends the loop, and otherwise each pass moves on by at
        // least 4, so the limit is reached.
        if (!(x + spacing + width <= parent_width && y + spacing + height <= parent_height))
            return { x, y };
        x += spacing;
        y += spacing;
    }
}

}
