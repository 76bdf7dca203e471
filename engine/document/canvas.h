// Slides on the canvas: where each root stands and the order in which the canvas reads.
//
// Slides and pages are the top-level nodes of a document (its roots). Each lies on one unbounded
// canvas at its own "x" and "y" with its own "width" and "height"; x grows to the right and y
// downwards. A deck is an ordered list of slides kept in the document's metadata. The canvas
// reads row by row, left to right: a deck is in order on the canvas when reading its slides that
// way gives the deck's order.
//
// The geometry here is pure computation over stored nodes. A root's box comes from its stored
// "x", "y", "width" and "height", any JSON number taken as a 64-bit float without clamping; a
// missing key or a value that is not a number counts as 0 for "x" and "y", 1920 for "width" and
// 1080 for "height". Whatever places a slide pushes it right until it overlaps no other root,
// leaving a gap of 160 canvas units.
//
// Keeping the slides in step with the decks after an edit is document/slides.h.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

class Document;
struct Node;

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace authoring {

// The space left between neighbouring roots wherever a root is pushed clear of others.
inline constexpr double CANVAS_GAP = 160;
// The box of a root that gives no usable size.
inline constexpr double DEFAULT_ROOT_WIDTH = 1920;
inline constexpr double DEFAULT_ROOT_HEIGHT = 1080;

// A box on the canvas.
struct Box {
    double x { 0 };
    double y { 0 };
    double width { DEFAULT_ROOT_WIDTH };
    double height { DEFAULT_ROOT_HEIGHT };

    bool operator==(Box const&) const = default;
};

// A root on the canvas: its id (a view of the string inside the document value, valid while
// that value lives) and its box.
struct Placed {
    std::string_view id;
    Box box;

    bool operator==(Placed const&) const = default;
};

// A slide that is to stand at a new place; its size never changes.
struct Move {
    std::string id;
    double x;
    double y;

    bool operator==(Move const&) const = default;
};

// A row of boxes on the canvas, left to right.
using Row = std::vector<Box>;

// Root id to its box.
using PlaceIndex = std::unordered_map<std::string_view, Box>;

// Two boxes overlap when they share more than an edge. A box whose corners are not all finite
// (a NaN or infinite coordinate, or a size that reaches past the largest number) overlaps
// nothing, so that placing a box beside it never yields a position that is not a number.
bool overlaps(Box const& a, Box const& b);

// The placed roots of the entries of a node's "children" (on the document root: its roots), in
// order; entries without a string "id" are left out. None when "children" is not an array.
std::vector<Placed> places(json::Value const& node);

// The box of every root of the document, in order, read from each root's expanded node so that
// instance properties, overrides and variables apply. The first root that cannot be expanded
// fails with its expansion's message.
Result<std::vector<Box>> root_bounds(Document const& document);

// The expanded top-level frame with this id. Fails with "Choose a root frame" for an id that
// names no top-level node or one that is not a frame, and with the expansion's message.
Result<Node> roots(Document const& document, std::string_view id);

// The stored top-level node whose subtree holds the node named by the path's first segment (a
// node inside a component instance is found through the instance); nullptr when none does.
json::Value const* root_of(Document const& document, std::string_view path);

// The lookup of placed roots by id (where an id is placed twice, its last box).
PlaceIndex index(std::span<Placed const> placed);

// For each id of the list, in order, the lookup's root with its box; ids it does not hold are
// skipped, and an id listed twice gives two members.
std::vector<Placed> members(std::span<std::string const> ids, PlaceIndex const& index);

// The boxes of the placed roots, in their order, that are none of the members.
std::vector<Box> outside(std::span<Placed const> placed, std::span<Placed const> members);

// The boxes of the placed roots, in order, and the set of their ids.
std::vector<Box> boxes_of(std::span<Placed const> placed);
std::unordered_set<std::string_view> ids_of(std::span<Placed const> placed);

// The x at which `box`, pushed right, overlaps none of `roots`: each pass jumps 160 past the
// furthest-reaching root the box overlaps. Never left of the box's own x; y and size are kept.
double free_x(std::span<Box const> roots, Box const& box);

// The boxes in reading order: sorted by y, then x; a box joins the last row while its top lies
// above the middle of that row's first box, else it opens a row; each row sorted by x.
std::vector<Row> rows(std::vector<Box> boxes);

// Deals the slots out to the slides: rows top to bottom, slots left to right, the k-th slide to
// the k-th slot. Each slide keeps its size, starts at its slot's x (or further right, past the
// slide placed before it in the row), is pushed clear of the obstacles with free_x() and then
// becomes an obstacle itself. A move for each slide that changes place, in slide order.
std::vector<Move> fill(std::vector<Box> slots, std::span<Placed const> slides, std::vector<Box> others);

// The moves that would make the deck's slides (`order`, ids of placed roots; others are skipped)
// read in deck order: the positions they take are dealt out again in reading order, around the
// roots that are not in the deck. None when they already do, and for fewer than two slides.
std::vector<Move> arrangement(std::span<Placed const> placed, std::span<std::string const> order);

}
