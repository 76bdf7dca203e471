// Content creation: one request to add a slide, a text, a rectangle, an ellipse or a component
// instance, turned into the batch that adds it.
//
// Whatever the request leaves open (name, size, position, colours, fonts) is chosen from the
// document around the new node: a new element is centred in its parent and stepped off siblings
// that already stand there, a new slide goes after the slide it follows (or at the canvas origin)
// and is pushed right past every root it would overlap. The planner only reads the document; the
// service commits the batch like any other.
#pragma once

#include "document/canvas.h"
#include "document/document.h"
#include "editing/authoring/layouts.h"
#include "editing/operation.h"
#include "editing/selection/geometry.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace authoring {

enum class Kind : uint8_t { Slide, Text, Rectangle, Ellipse, Instance };
inline constexpr std::array<std::string_view, 5> KIND_NAMES = { "slide", "text", "rectangle", "ellipse", "instance" };

// The longest name of a new node, in UTF-8 bytes, and the longest text content.
inline constexpr size_t MAX_CONTENT_NAME_BYTES = 240;
inline constexpr size_t MAX_TEXT_CONTENT_BYTES = 100'000;
// The bounds of a new node's size and position.
inline constexpr double MIN_CONTENT_SIZE = 1;
inline constexpr double MAX_CONTENT_SIZE = 32768;
inline constexpr double MAX_CANVAS_POSITION = 100'000'000;

// The fill of new rectangles and ellipses, and of a new slide that follows none with a fill.
inline constexpr std::string_view SHAPE_FILL = "#dbe5de";
inline constexpr std::string_view SLIDE_FILL = "#ffffff";

// The handle under which the batch names the new node.
inline constexpr std::string_view CONTENT_HANDLE = "content";

// A request to create content. Absent (or null) keys are none.
struct Create {
    Kind kind { Kind::Slide };
    std::optional<Layout> layout;
    std::optional<std::string> component_id;
    std::optional<std::string> parent;
    std::optional<std::string> after_id;
    std::optional<std::string> deck_id;
    std::optional<std::string> name;
    std::optional<std::string> content;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> width;
    std::optional<double> height;
};

// Reads the request from a request object whose other keys are ignored. "kind" is required;
// "kind" and "layout" are names (or an object whose one key is the name, with null as value).
Result<Create> read_create(json::Value const& request);

// The operations that create the content: the `insert` of the new node under the handle
// "content", and for a slide with "deckId" the `set_deck` that lists it. `layout` lays out the
// parent's root for an element (never called for a slide).
Result<editing::Batch> create(Document const& document, Create const& request, selection::Layout const& layout);

// A position for a new element of size (width, height) in the parent `parent` of size
// (parent_width, parent_height), starting at (x, y) in the parent's coordinates: while a freely
// placed sibling stands on the spot (corner within one unit, or centre within a quarter step),
// the candidate steps down and right by 4% of the parent's smaller side (4–48), and stops where
// the next step would leave the parent.
std::array<double, 2> clear_place(selection::Geometry const& geometry, selection::Item const& parent, double x,
    double y, double width, double height, double parent_width, double parent_height);

}
