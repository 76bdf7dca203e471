// PDF output (Renderer::pdf_named in renderer.h): laid-out roots drawn through the display list
// onto the pages of one PDF that Cairo's PDF surface writes into memory, one page per root, then
// handed to the text-map repair (render/pdf/pdf_text.h) with the characters the roots' text uses.
//
// What a PDF page cannot hold as vectors the display-list player draws as images
// (output/player.h). The document carries the title, "lumora" as its creator and Cairo's own
// producer; its creation date is fixed, since Cairo writes the current time when none is given,
// so that the same pages always give the same bytes.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "render/pdf/pdf_text.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace render {

// The sheet a root is drawn on: its own size ("legacy"), or US Letter and ISO A4, on which the
// root is fitted and centred.
enum class Paper : uint8_t { Legacy, Letter, A4 };

// The paper of its exact name ("legacy", "letter", "a4"); any other text fails with "Paper must
// be legacy, letter, or a4".
Result<Paper> paper_named(std::string_view name);

// Where a root of a size lies on its sheet: the sheet's size in points, and the root's scale and
// the position of its top-left corner on it, all computed in 32-bit floats.
struct SheetPlacement {
    float sheet_width { 0 };
    float sheet_height { 0 };
    float scale { 1 };
    float x { 0 };
    float y { 0 };
};
SheetPlacement sheet_placement(Paper paper, float width, float height);

// The first 240 characters (Unicode scalar values) of a title; bytes that are not UTF-8 become
// U+FFFD first.
std::string pdf_title(std::string_view title);

// Adds the characters of the "content" of every enabled text node of the subtree to the set, and
// sets the flag when such a node's "fontFamily" is a text other than "Inter" and "JetBrains
// Mono". A disabled node is skipped with its subtree.
void source_text(Node const& node, std::set<char32_t>& characters, pdf_text::OtherFamilies& other_families);

}
