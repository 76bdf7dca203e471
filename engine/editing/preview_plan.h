// The plain logic of a batch preview, apart from its rendering: which window of the affected
// roots a request asks for, which roots a batch changes and what they are called, which nodes the
// change summary says changed in their own content, where on a page those nodes are (the focus)
// and the close-up both sides of a root share, and the basis of a batch of updates: the values it
// overwrites, as they were, so that a stored preview can be applied after unrelated edits.
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "foundation/json.h"

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace batch_preview {

// The most roots one preview renders, and how many it renders when the request does not say.
inline constexpr size_t MAX_WINDOW_ROOTS = 8;
inline constexpr size_t DEFAULT_WINDOW_ROOTS = 4;
// Page units added around the changed nodes on every side of a focus box.
inline constexpr double FOCUS_MARGIN = 24;

// The window of affected roots a request asks for.
struct Window {
    size_t offset { 0 };
    size_t limit { DEFAULT_WINDOW_ROOTS };
};

// "rootOffset": a non-negative integer, else 0. "rootLimit": a non-negative integer, 0 counting
// as 1 and more than 8 as 8; anything else (absent, negative, 2.5, 2.0, a text) counts as 4.
Window window(json::Value const& request);

// Whether the batch changes the top-level root `id`: it expands in only one of the documents
// (added, removed, or starting or stopping to expand), or it expands in both with other data or
// another tree. A root that expands in neither is unchanged.
bool root_changed(Document const& before, Document const& after, std::string_view id);

// The ids of the top-level roots of either document that the batch changes, each once, in
// ascending byte order.
std::vector<std::string> affected_roots(Document const& before, Document const& after);

// The text a root is listed under: the "name" of the top-level child with its id in `after`, else
// in `before`, when that is text; otherwise the id.
std::string root_label(Document const& before, Document const& after, std::string_view id);

// The node ids of a change summary's "nodeChanges" whose own content changed: an entry whose
// "fields" array names only "children" or "descendants" (or nothing) is passed over; an entry
// without a "fields" array counts.
std::set<std::string, std::less<>> changed_nodes(json::Value const& summary);

// The focus box {"bottom", "right", "x", "y"} of a page of `width` × `height` units: the bounds of
// the four mapped corners of every editor geometry record whose "path" is a changed node (its
// "matrix" six numbers, else the record is passed over; "width" and "height" 0 when not numbers),
// widened by FOCUS_MARGIN, as fractions of the page clamped to 0–1. Null when no record counts.
json::Value focus_box(std::span<json::Value const> geometry, std::set<std::string, std::less<>> const& changed,
    double width, double height);

// The focus bounds {"height", "width", "x", "y"} of a root: the smallest box holding the focus
// boxes of both side objects. Null when neither side has a focus box or the box has no area.
json::Value merge_focus(json::Value const& before, json::Value const& after);

// For a batch made only of updates: {target path: {key: value before the batch}} over every key
// the updates set or unset, null for a key the node did not have, the first value recorded for a
// key kept. Nothing for any other batch, or when a target is not found.
std::optional<json::Value> basis(Document const& document, std::span<editing::Operation const> batch);

// Whether the document still shows the basis: every target found, every recorded value equal
// (JSON equality, so 1 and 1.0 differ), and no target or ancestor of it locked. A basis that is
// not an object never holds; an empty one always does.
bool basis_holds(Document const& document, json::Value const& basis);

}
