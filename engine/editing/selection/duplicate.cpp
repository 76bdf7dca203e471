/*
 * Plans copies and removals of a selection by appending operations to the caller's Plan; the
 * document itself is only read. A duplicate first settles one offset, then walks the selection
 * once, sorting each element into an import entry or a slide copy. The import, the slide
 * operations and the deck updates are appended in that order, because a deck names a copy by the
 * reference its copy operation introduces. Both actions also replace the plan's selection.
 */
#include "editing/selection/duplicate.h"

#include "document/canvas.h"
#include "document/collections.h"
#include "document/syntax.h"
#include "editing/selection/snapping.h"
#include "foundation/numbers.h"

#include <cmath>
#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

namespace selection {

namespace {

// A path of several segments reaches into a component instance: "card/title" is inherited, "card"
// is not.
bool inherited(std::string_view path)
{
    return path.find('/') != std::string_view::npos;
}

// A root frame that is not a component: the only element whose copy is placed on the canvas.
bool is_slide(Item const& item, json::Value const& stored)
{
    // Only a literal true in "reusable" rules a frame out; a missing key or another value leaves
    // it a slide.
    return !item.parent && stored["type"] == json::Value("frame") && !(stored["reusable"] == json::Value(true));
}

double number_or_zero(json::Value const& value)
{
    return value.get_number().value_or(0.0);
}

std::string copy_name(json::Value const& stored)
{
    // "Intro" becomes "Intro copy", and a slide without a string name becomes "Slide copy".
    auto const name = stored["name"].get_string();
    return fmt::format("{} copy", name ? std::string_view(*name) : std::string_view("Slide"));
}

// A slide copied in this plan: the path it was copied from and the reference of its copy.
struct CopiedSlide {
    std::string path;
    std::string reference;
};

// A set_deck for each deck that holds a copied slide, with each copy listed after its slide.
Result<void> add_to_decks(Document const& document, std::span<CopiedSlide const> copied, Plan& plan)
{
    auto const collections = TRY(collections::read(document.value()));
    for (auto const& deck : collections.decks) {
        std::vector<std::string> ids;
        ids.reserve(deck.node_ids.size());
        // With "a" copied as "$copy0", the list a, b becomes a, $copy0, b. A slide the deck lists
        // twice gets its copy after both places.
        for (auto const& id : deck.node_ids) {
            ids.push_back(id);
            for (auto const& slide : copied) {
                if (slide.path == id) {
                    ids.push_back(slide.reference);
                    break;
                }
            }
        }
        // The list only ever grows here, so an equal length means the deck holds no copied slide
        // and needs no operation.
        if (ids.size() == deck.node_ids.size())
            continue;
        plan.operations.push_back(editing::Operation {
            editing::Operation::SetDeck { collections::Deck { deck.id, deck.name, std::move(ids) } } });
    }
    return {};
}

}

Result<void> duplicate(Document const& document, Request const& request, Geometry const& geometry,
    std::span<Item const* const> selected, Plan& plan)
{
    // Checked for the whole selection before the plan is touched.
    for (auto const* item : selected) {
        if (inherited(item->path))
            return Error("Copy inherited component layers to the clipboard before pasting an independent copy");
    }
    // A request without movement takes the default offset and leaves it unsnapped.
    bool const unmoved = request.dx == 0 && request.dy == 0;
    double ox = DUPLICATE_OFFSET;
    double oy = DUPLICATE_OFFSET;
    if (!unmoved) {
        ox = request.dx;
        oy = request.dy;
        if (request.snap) {
            auto const snapped = TRY(snap_delta(document, geometry, { request.dx, request.dy }, *request.snap));
            ox = snapped.offset[0];
            oy = snapped.offset[1];
        }
    }
    // The axis lock comes after snapping, so it also zeroes a snapped or default component: an
    // unmoved horizontal request ends at 20, 0.
    if (request.axis) {
        if (*request.axis == "horizontal")
            oy = 0;
        else if (*request.axis == "vertical")
            ox = 0;
        else
            return Error("Choose horizontal or vertical movement");
    }
    plan.delta = { ox, oy };
    if (request.snap)
        plan.guides = TRY(snap_delta(document, geometry, { request.dx, request.dy }, *request.snap)).guides;

    // Grows with each slide placed below, so that a later slide's search for free space also sees
    // the copies made before it.
    auto roots = TRY(authoring::root_bounds(document));
    plan.selected.clear();

    std::vector<editing::ImportEntry> entries;
    editing::Batch slides;
    std::vector<CopiedSlide> copied;
    for (size_t i = 0; i < selected.size(); ++i) {
        auto const& item = *selected[i];
        auto const* stored = document.raw_node(item.path);
        if (!stored)
            return Error("Selected node missing");
        auto node = *stored;
        // Numbered by place in the whole selection, so imports and slides share one sequence: for
        // a shape, a slide and a shape, the import carries copy0 and copy2 and the slide takes
        // copy1.
        auto handle = fmt::format("copy{}", i);
        auto reference = fmt::format("${}", handle);

        if (is_slide(item, node)) {
            double const x = number_or_zero(node["x"]);
            double const y = number_or_zero(node["y"]);
            double new_x = x + ox;
            double new_y = y + oy;
            // Without movement the offset plays no part for a slide: the search starts one gap to
            // the right of the original and y is kept. With movement the copy lands exactly at the
            // offset, even over another root.
            if (unmoved) {
                new_x
                    = authoring::free_x(roots, { x + item.width + authoring::CANVAS_GAP, y, item.width, item.height });
                new_y = y;
            }
            // A slide so far out that its copy would stand at no finite place is refused.
            if (!std::isfinite(new_x) || !std::isfinite(new_y))
                return Error("Invalid movement");
            roots.push_back({ new_x, new_y, item.width, item.height });
            // The copy must precede its update, which addresses the new slide through the handle
            // given here.
            slides.push_back(editing::Operation { editing::Operation::Copy { item.path, "document", {}, handle } });
            slides.push_back(update(reference,
                json::Value::object({
                    { "name", json::Value(copy_name(node)) },
                    { "x", numbers::number_value(new_x) },
                    { "y", numbers::number_value(new_y) },
                })));
            copied.push_back({ item.path, reference });
        } else {
            // Only a freely placed element takes the offset; one placed by its parent's layout
            // keeps its stored x and y. std::get relies on translate returning an Update and
            // throws for any other kind.
            if (item.free) {
                auto const moved = TRY(translate(item, geometry.items, ox, oy));
                auto const& patch = std::get<editing::Operation::Update>(moved.kind).patch;
                node = node.with("x", patch["x"]).with("y", patch["y"]);
            }
            auto source = TRY(syntax::node_source(document.source(), item.path));
            // A copy goes under the same parent as its original; a root that is not a slide, such
            // as a reusable component, goes under "document".
            entries.push_back(
                { item.parent.value_or("document"), std::move(node), std::move(source), std::nullopt, handle });
        }
        plan.selected.push_back(std::move(reference));
    }

    if (!entries.empty())
        plan.operations.push_back(editing::Operation { editing::Operation::Import { std::move(entries) } });
    for (auto& operation : slides)
        plan.operations.push_back(std::move(operation));
    if (!copied.empty())
        TRY(add_to_decks(document, copied, plan));
    return {};
}

Result<void> remove(std::span<Item const* const> selected, Plan& plan)
{
    for (auto const* item : selected) {
        // Setting "enabled" to false on "card/title" leaves the component and its other instances
        // as they are.
        if (inherited(item->path))
            plan.operations.push_back(update(item->path, json::Value::object({ { "enabled", json::Value(false) } })));
        else
            plan.operations.push_back(editing::Operation { editing::Operation::Delete { item->path } });
    }
    plan.selected.clear();
    return {};
}

}
