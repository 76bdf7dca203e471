// The records a selection tool is asked with: one action of the editor over the selected
// elements (Request) and the snapping settings a move carries (Snap), read strictly: keys a
// record does not declare are refused, and so are values of the wrong type, with the messages of
// foundation/record.h. The reader checks shape and type only; the planner checks the values
// (the offset's bounds, the names of alignments and axes, the snap ranges).
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selection {

// The most elements one selection action takes.
inline constexpr size_t MAX_SELECTED = 512;

// The nine actions, in their declared order.
enum class Action : uint8_t { Move, Align, Distribute, Duplicate, Delete, Group, Component, Ungroup, Cut };

std::string_view action_name(Action action);

// Snapping settings: snap to other objects and studio guides, grid spacing (0 for none) and the
// largest distance that still snaps. Valid ranges are checked by snapping.
struct Snap {
    bool objects { false };
    double grid { 0 };
    double tolerance { 6 };
    bool operator==(Snap const&) const = default;
};

// One selection action. Absent strings are none; "dx" and "dy" default to 0.
struct Request {
    Action action { Action::Move };
    std::vector<std::string> node_ids;
    double dx { 0 };
    double dy { 0 };
    std::optional<std::string> alignment;
    std::optional<std::string> axis;
    std::optional<std::string> reference;
    std::optional<Snap> snap;
    std::optional<std::string> name;
};

// A six-number transform [a, b, c, d, e, f]: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
using Matrix = std::array<double, 6>;

inline constexpr Matrix k_identity = { 1, 0, 0, 1, 0, 0 };

// A Request from an object with the keys "action" (required), "nodeIds", "dx", "dy",
// "alignment", "axis", "reference", "snap" and "name". Null stands for absent in the last five
// and is refused for "dx" and "dy".
Result<Request> read_request(json::Value const& value);

// A Snap from an object {"objects", "grid", "tolerance"} (each optional, none null), or from an
// array of up to three of those values in that order.
Result<Snap> read_snap(json::Value const& value);

// {"grid", "objects", "tolerance"}, all three always written.
json::Value to_json(Snap const& snap);

// A transform from an array of exactly six numbers.
Result<Matrix> read_matrix(json::Value const& value);
json::Value to_json(Matrix const& matrix);

}
