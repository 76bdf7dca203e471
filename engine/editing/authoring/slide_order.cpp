/*
 * Plans three changes to slides: moving one within a deck, lining a deck's slides up on the
 * canvas, and duplicating one. Each has a reader that parses its request and a planner that
 * returns a batch, leaving the document as it is. Moving rewrites the deck's list and leaves
 * canvas positions alone, while arranging updates positions and leaves the list alone. Duplicating
 * runs the slide creation planner for name, position and deck entry, then replaces its insert with
 * a copy.
 */
#include "editing/authoring/slide_order.h"

#include "document/canvas.h"
#include "document/collections.h"
#include "document/layers.h"
#include "editing/authoring/content.h"
#include "foundation/numbers.h"
#include "foundation/record.h"

#include <algorithm>
#include <fmt/format.h>

namespace authoring {

namespace {

constexpr std::string_view k_move_slide_keys[] = { "deckId", "target", "index" };
constexpr std::string_view k_arrange_deck_keys[] = { "deckId" };
constexpr std::string_view k_duplicate_slide_keys[] = { "target", "deckId", "name" };

// The deck is moved out of the collections read for this call, so the caller owns it and can edit
// it freely.
Result<collections::Deck> find_deck(Document const& document, std::string_view deck_id)
{
    auto collections = TRY(collections::read(document.value()));
    for (auto& deck : collections.decks)
        if (deck.id == deck_id)
            return std::move(deck);
    return Error("Deck not found");
}

// The stored ids of the top-level nodes, in order.
std::vector<std::string_view> root_ids(Document const& document)
{
    // A child without a string id still adds an empty entry, which keeps the positions in step
    // with the document's children. The views point into the document.
    std::vector<std::string_view> ids;
    auto const& children = document.value()["children"];
    if (children.is_array())
        for (auto const& child : children.as_array())
            ids.push_back(child["id"].get_string().value_or(std::string_view()));
    return ids;
}

}

Result<MoveSlide> read_move_slide(json::Value const& request)
{
    record::Fields fields(request, "struct MoveSlide", k_move_slide_keys, record::Unknown::Skip);
    MoveSlide move;
    move.deck_id = fields.required_string("deckId");
    move.target = fields.required_string("target");
    move.index = fields.required_u64("index");
    TRY(fields.finish());
    return move;
}

Result<ArrangeDeck> read_arrange_deck(json::Value const& request)
{
    record::Fields fields(request, "struct ArrangeDeck", k_arrange_deck_keys, record::Unknown::Skip);
    ArrangeDeck arrange;
    arrange.deck_id = fields.required_string("deckId");
    TRY(fields.finish());
    return arrange;
}

Result<DuplicateSlide> read_duplicate_slide(json::Value const& request)
{
    record::Fields fields(request, "struct DuplicateSlide", k_duplicate_slide_keys, record::Unknown::Skip);
    DuplicateSlide duplicate;
    duplicate.target = fields.required_string("target");
    duplicate.deck_id = fields.optional_string("deckId");
    duplicate.name = fields.optional_string("name");
    TRY(fields.finish());
    return duplicate;
}

Result<editing::Batch> move_slide(Document const& document, MoveSlide const& request)
{
    auto deck = TRY(find_deck(document, request.deck_id));
    auto& ids = deck.node_ids;
    auto const found = std::find(ids.begin(), ids.end(), request.target);
    if (found == ids.end())
        return Error("Slide is outside this deck");
    // The index counts from 0 and is the slide's position in the finished list, so the last
    // allowed value is size - 1.
    if (request.index >= ids.size())
        return Error("Slide index is outside this deck");
    // The id is moved out before erase destroys its element. Moving a to index 2 in a, b, c, d
    // leaves b, c, d after the erase and then gives b, c, a, d.
    auto target = std::move(*found);
    ids.erase(found);
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(request.index), std::move(target));
    editing::Batch batch;
    batch.push_back(editing::Operation { editing::Operation::SetDeck { std::move(deck) } });
    return batch;
}

Result<editing::Batch> arrange_deck(Document const& document, ArrangeDeck const& request)
{
    auto const deck = TRY(find_deck(document, request.deck_id));
    auto const bounds = TRY(root_bounds(document));
    auto const ids = root_ids(document);
    std::vector<Placed> placed;
    placed.reserve(bounds.size());
    // Id and box are matched by position, so root_bounds and root_ids have to list the top-level
    // nodes in the same order and number.
    for (size_t i = 0; i < bounds.size(); ++i)
        placed.push_back(Placed { ids[i], bounds[i] });
    auto const moves = arrangement(placed, deck.node_ids);
    if (moves.empty())
        return Error("The slides of this deck are already in order on the canvas");
    editing::Batch batch;
    for (auto const& move : moves) {
        // Only slides that have to move are checked, but a single locked one refuses the whole
        // arrangement.
        if (TRY(workflow::is_locked(document, move.id)))
            return Error("A slide that has to move is locked; unlock it before arranging the deck");
        batch.push_back(editing::Operation { editing::Operation::Update { move.id,
            json::Value::object({ { "x", numbers::number_value(move.x) }, { "y", numbers::number_value(move.y) } }),
            {} } });
    }
    return batch;
}

Result<editing::Batch> duplicate_slide(Document const& document, DuplicateSlide const& request)
{
    // An error in finding the target ends the call before its lock is looked at.
    auto const source = TRY(roots(document, request.target));
    if (TRY(workflow::is_locked(document, request.target)))
        return Error("Slide is locked; unlock it before duplicating");
    std::string name;
    if (request.name)
        name = *request.name;
    else
        name = fmt::format("{} copy", source.data["name"].get_string().value_or("Slide"));

    // With no size in the request, the planner takes the source's width and height, so the free
    // place it finds is measured for the copy.
    Create create;
    create.kind = Kind::Slide;
    create.after_id = request.target;
    create.deck_id = request.deck_id;
    create.name = name;
    // A slide never lays out a parent, so the planner needs no layout.
    auto batch = TRY(authoring::create(document, create, {}));
    // This relies on create putting the insert first. It is a reference into the batch, so the
    // patch has to be built before the front is overwritten below.
    auto const& inserted = std::get<editing::Operation::Insert>(batch.front().kind).node;
    // The copy brings the source's own values, so these four are replaced. Setting "reusable" to
    // false keeps the copy of a component definition from being a second definition.
    auto const patch = json::Value::object({
        { "name", inserted["name"] },
        { "reusable", json::Value(false) },
        { "x", inserted["x"] },
        { "y", inserted["y"] },
    });
    // The copy takes over the handle of the insert it replaces, so a deck entry "$content" planned
    // by create still names the new slide.
    batch.front() = editing::Operation { editing::Operation::Copy {
        request.target, "document", std::nullopt, std::string(CONTENT_HANDLE) } };
    // The order becomes copy, update, and then the deck change if there is one; the update needs
    // the copied node to exist.
    batch.insert(batch.begin() + 1,
        editing::Operation { editing::Operation::Update { "$" + std::string(CONTENT_HANDLE), patch, {} } });
    return batch;
}

}
