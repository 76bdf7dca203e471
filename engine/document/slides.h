// Keeping the slides on the canvas in step with the decks.
//
// keep_in_order() is the one writer of slide places: the edit engine calls it after a batch that
// deletes nodes or changes a deck, and it re-lays each deck that was in order before the batch
// so that it still is afterwards (the canvas geometry is document/canvas.h).
#pragma once

#include "document/canvas.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <string>
#include <unordered_set>

namespace authoring {

// After a batch: `before` is the document root as it was, `after` the edited root, `touched` the
// slides the batch placed itself (targets of "replace" and of "update"s that set "x" or "y").
// For every deck of `before` that was in order on the canvas and is still a deck afterwards,
// with slides removed from the canvas or a changed order: removed slides leave their places to
// the slides that follow, slides new to the deck go after the end of its last row, spaced like
// its last two slides. A deck is left alone when the batch placed one of its slides, or when a
// slide that would have to move is locked. Fails only when the decks of either root cannot be
// read (the decks' own message).
Result<void> keep_in_order(
    json::Value const& before, json::Value& after, std::unordered_set<std::string> const& touched);

}
