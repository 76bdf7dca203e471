// The style tools: copy the look of one element (copy_style) and apply a look to many
// (update_styles), over one vocabulary of 21 style properties. Text properties reach only text
// nodes; five properties hold a number within a range or a variable reference. remap_images
// points the image fills of a style at other files (the images a pasted style brought along).
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace productivity {

// The style properties, in their order.
inline constexpr std::array<std::string_view, 21> STYLE_PROPERTIES
    = { "fontFamily", "fontSize", "fontWeight", "fontStyle", "lineHeight", "letterSpacing", "textAlign",
          "textAlignVertical", "fill", "stroke", "strokeWidth", "strokeAlignment", "strokeLinejoin", "strokeLinecap",
          "cornerRadius", "opacity", "effect", "gap", "padding", "alignItems", "justifyContent" };

// The most elements one style update reaches.
inline constexpr size_t MAX_STYLED = 512;

// {"kind": the node's "type" (empty when it has none), "style": each style property its expanded
// data holds}. Fails as the expansion of the node does ("Node not found").
Result<json::Value> copy_style(Document const& document, std::string_view path);

// One update per element of the request's "nodeIds" that some key of its "patch" applies to, in
// order. A stroke's "strokeWidth" and "strokeAlignment" are written into the element's stored
// "stroke" object (its "thickness" and "align"), so the stroke's other members, variable
// references among them, stay as they are. Fails with "Select elements", "Select 1–512
// elements", "Provide a style patch", "Style patch contains unsupported properties", "Invalid
// {key}: enter a number from {min} to {max}", "Invalid node ID", "Element {path} is locked",
// "No selected elements support these properties", or the lock check's or expansion's message;
// a failure at any element gives no operations.
Result<editing::Batch> update_styles(Document const& document, json::Value const& request);

// The value with the "url" of every object of "type" "image" that the map names replaced, at any
// depth.
void remap_images(json::Value& value, std::unordered_map<std::string, std::string> const& map);

}
