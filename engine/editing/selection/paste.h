// Pasting a clipboard payload (clipboard.h) into an open document. The paste checks the payload,
// takes each element in the form that fits the target (the stored node when the payload was
// copied from this very document, the resolved node otherwise), turns the embedded images into
// image files beside the document, places the elements (at a requested point, 20 right and 20
// down of the copied ones, or clear of the existing slides), expresses each position in the new
// parent's coordinates and names every new element by a batch handle "paste{i}". The answer is
// one plan: an import of the elements and, when slides are pasted, the deck lists that keep the
// decks in step, with the image files the caller writes before the batch shows them. A paste
// writes nothing itself.
#pragma once

#include "document/document.h"
#include "editing/selection/clipboard.h"
#include "editing/selection/geometry.h"
#include "editing/selection/plan.h"
#include "foundation/error.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selection {

// The parent that stands for the top level of the document.
inline constexpr std::string_view PASTE_DOCUMENT = "document";
// How far right and down of the copied elements a paste into their own parent lands.
inline constexpr double PASTE_OFFSET = 20;
// How far right and down of the target's origin elements from several parents land.
inline constexpr double PASTE_MIXED_OFFSET = 40;
// The largest absolute coordinate of a requested paste position.
inline constexpr double MAX_PASTE_COORDINATE = 1e9;

// The deck that pasted slides go into, after the slide `after` when it is given.
struct PasteDeck {
    std::string id;
    std::optional<std::string> after;
};

// An image file the paste brings along: ".tessary-assets/pasted/{sha256}.image", relative to
// the document's folder, and its bytes.
struct PastedImage {
    std::string path;
    std::string bytes;
};

struct Pasted {
    Plan plan;
    // In the order the payload's images were decoded; equal bytes give equal paths.
    std::vector<PastedImage> images;
};

// The text of the relative path a pasted image of these bytes is stored under.
std::string pasted_image_path(std::string_view bytes);

// The paste of `clipboard` into `parent` (PASTE_DOCUMENT, or the path of a frame, group or
// component instance, laid out by `layout`) of the document known as `document_id`, with the
// top-left corner of the elements' common box at `position` when one is given. Fails with
// "Clipboard does not contain lumora elements", "Invalid paste position", the geometry's
// messages, "Paste into a frame, group, component instance, or document", "Cannot edit a
// collapsed transform", the Base64 messages ("Invalid symbol {}, offset {}.", "Invalid input
// length: {}", "Invalid last symbol {}, offset {}.", "Invalid padding"), "Clipboard images exceed
// 5 MiB", "Invalid clipboard geometry" (also when a place would not be a finite number),
// "Clipboard element must be an object", "Deck not found" and the messages of the decks and of
// the root boxes.
Result<Pasted> paste(Document const& document, std::string_view document_id, Clipboard const& clipboard,
    std::string_view parent, std::optional<std::array<double, 2>> position, std::optional<PasteDeck> const& deck,
    Layout const& layout);

}
