// Reordering sibling layers: bring forward, send backward, bring to front, send to back, or move
// to a given position among the siblings.
//
// A client asks with a Request naming layers that share one parent; plan() turns it into a batch
// of "move" operations that the edit engine applies like any other batch, so a reorder gets the
// revision, undo and integrity handling of every edit. Everything here reads the document's
// stored tree (node objects with their "id" and "children"), never expanded instances. The
// children order is the order of the parent's "children": position 0 is the back, the end of the
// list the front.
#pragma once

#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Document;

namespace layer_order {

// The most layers one request moves.
inline constexpr size_t MAX_LAYERS = 512;
// The parent id of the document's top-level nodes.
inline constexpr std::string_view DOCUMENT_PARENT = "document";

enum class Placement { Forward, Backward, Front, Back, Index };

// The names of the placements, in the order of Placement.
inline constexpr std::string_view PLACEMENT_NAMES[] = { "forward", "backward", "front", "back", "index" };

struct Request {
    // The layers to move.
    std::vector<std::string> node_ids;
    Placement placement { Placement::Front };
    // The position of the moved block among the layers that are not moved ("index" only).
    std::optional<uint64_t> index;

    bool operator==(Request const&) const = default;
};

// A placement is a string naming it, or an object whose only member is named after it and holds
// null. Failures use the typed-record messages ("unknown variant `up`, expected one of …").
Result<Placement> read_placement(json::Value const& value);

// A request is an object with "nodeIds" (strings) and "placement" required and "index" (a
// non-negative integer, null for none) optional; other keys are passed over. It may also be an
// array of exactly those three values in that order, the index possibly null.
Result<Request> read_request(json::Value const& value);
// A request from JSON text: strict JSON, a key given twice in one object refused.
Result<Request> parse_request(std::string_view text);

// The children list that holds a node, and the id of the node that owns the list.
struct Siblings {
    std::string parent_id;
    // The "children" array itself.
    json::Value children;
};

// Searches `node`'s "children" for an element whose "id" is `id` (the list then belongs to
// `parent_id`), then the subtree of each element with a string id in order, that element's id
// being the parent id below it. Component instances are searched like any node. Nothing when no
// list holds the id.
std::optional<Siblings> siblings(json::Value const& node, std::string_view id, std::string_view parent_id);

// The "move" operations that put the requested layers in their new order: every requested layer
// gets one, in the order the edit engine must apply them, each with the parent's id and the
// position at which the layer goes in once it has been taken out of the list. A request that
// changes nothing gives one move of its first layer to where it is. The document is not changed.
Result<editing::Batch> plan(Document const& document, Request const& request);

}
