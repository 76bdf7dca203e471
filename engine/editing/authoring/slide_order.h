// Slide order and decks: a slide's place in a deck's order, a deck's slides laid out on the
// canvas in that order, and a slide copied beside itself and into a deck.
//
// Each planner reads its request from the whole request object (other keys ignored) and answers
// the batch that makes the change; only the service commits it. Slides that read in deck order
// stay so after a deck change: the edit engine re-lays them (document/slides.h).
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace authoring {

struct MoveSlide {
    std::string deck_id;
    std::string target;
    uint64_t index { 0 };
};

struct ArrangeDeck {
    std::string deck_id;
};

struct DuplicateSlide {
    std::string target;
    std::optional<std::string> deck_id;
    std::optional<std::string> name;
};

Result<MoveSlide> read_move_slide(json::Value const& request);
Result<ArrangeDeck> read_arrange_deck(json::Value const& request);
Result<DuplicateSlide> read_duplicate_slide(json::Value const& request);

// The deck with the target at `index` of its order: one `set_deck`, even when nothing moves.
Result<editing::Batch> move_slide(Document const& document, MoveSlide const& request);

// One `update` of "x" and "y" per deck slide that has to move for the deck to read in order.
Result<editing::Batch> arrange_deck(Document const& document, ArrangeDeck const& request);

// A `copy` of the slide under the handle "content", the `update` that places and names it where
// a new slide after the source would stand, and the deck insertion when "deckId" is given.
Result<editing::Batch> duplicate_slide(Document const& document, DuplicateSlide const& request);

}
