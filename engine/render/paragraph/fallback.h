// Choosing a face for every grapheme cluster of a paragraph through its style's family list.
//
// A cluster takes the first face of the list that has a glyph for each of its characters
// (characters that are never drawn, such as ZWJ and variation selectors, need none). An emoji
// cluster (an emoji with its presentation selector, a ZWJ sequence, a skin-tone modifier, a flag,
// a keycap) goes to the emoji face first, whole. A cluster that no face covers is unresolved: it
// is set in the node's own face, which draws it as missing-glyph boxes, and counted.
#pragma once

#include "render/paragraph/itemize.h"
#include "render/paragraph/text_style.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace render {

struct FaceRun {
    size_t start;
    size_t end;
    uint32_t style;
    // The index of the face in the style's family list.
    uint32_t face;

    bool operator==(FaceRun const&) const = default;
};

struct FaceChoice {
    // Runs of one style and one face in text order, covering every character but those that
    // take no glyph.
    std::vector<FaceRun> runs;
    // How many clusters no face of their family list covers.
    size_t unresolved = 0;
};

// The faces of the text into `choice`, whose runs are refilled in the room they have.
void choose_faces(std::string_view text, TextAnalysis const& analysis, std::span<TextStyle const> styles,
    std::span<StyledRange const> runs, FaceChoice& choice);

// Whether a grapheme cluster is shown as an emoji picture.
bool is_emoji_cluster(std::string_view cluster);

}
