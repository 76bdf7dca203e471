// Where the selected elements are on the canvas. A selection tool works on the editor geometry
// of the roots (top-level nodes) that hold the selected elements: for every visible element of
// such a root, its transform into canvas coordinates, its size, its parent and whether it is
// freely positioned. The geometry comes in as data: the caller lays each root out (with the
// renderer) and hands over its editor geometry records (render/editor.h), so the tools here stay
// pure functions of the document and those records.
#pragma once

#include "document/document.h"
#include "editing/selection/request.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace selection {

// An axis-aligned box in canvas coordinates: [x0, y0, x1, y1].
using Box = std::array<double, 4>;

// One laid-out element.
struct Item {
    // The node path the editor geometry gives it.
    std::string path;
    // The "id" of the root that holds it.
    std::string root;
    // The parent's path; none for a root.
    std::optional<std::string> parent;
    // The element's expanded data.
    json::Value properties;
    // Own box to canvas: the geometry's matrix within the root, moved by the root's "x" and "y".
    Matrix matrix { k_identity };
    double width { 0 };
    double height { 0 };
    // Position among the parent's children.
    uint64_t index { 0 };
    // Placed freely rather than by its parent's layout.
    bool free { false };
};

// The smallest box holding the item's four corners mapped through its matrix; a NaN coordinate
// is passed over.
Box bounds(Item const& item);

// The union of the bounds of the items; +∞ minima and −∞ maxima for none.
Box union_of(std::span<Item const* const> items);

struct Geometry {
    // The selected paths to act on: request order, repeats dropped, and paths dropped that lie
    // inside another selected path.
    std::vector<std::string> ids;
    // Every element of every laid-out root, by path.
    std::unordered_map<std::string, Item> items;

    Item const& item(std::string_view path) const;
    Item const* find(std::string_view path) const;
};

// The editor geometry records of one laid-out root, by the root's id.
using Layout = std::function<Result<std::vector<json::Value>>(std::string_view root_id)>;

// The top-level node of the document value whose stored subtree holds the node named by the
// path's first segment; nullptr when none does.
json::Value const* root_of(json::Value const& document_root, std::string_view path);

// The geometry of 1–MAX_SELECTED selected paths. Fails with "Select 1–512 elements", "Selected
// element is missing" (no root holds the path's first segment), the layout's error, a malformed
// record's reader message, or "Selected element {path} is missing or hidden" (the laid-out roots
// do not show it). Each root is laid out once.
Result<Geometry> geometry(Document const& document, std::span<std::string const> paths, Layout const& layout);

}
