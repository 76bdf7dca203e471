// Older property forms, rewritten into the forms the renderer reads before a root is checked,
// laid out or edited:
// - an "icon_font" node (a Lucide glyph named by "iconFontFamily" and "iconFontName") becomes an
//   "icon" of library "lucide" whose "icon" is the old name; the old keys stay;
// - a "prompt" node becomes a free-placement frame with a pale yellow fill and a thin gold stroke;
// - a "width" or "height" of the form "fill_container(N)" or "fit_content(N)" carries a size to
//   use where the keyword cannot be honoured: the node asked for becomes N points wide (numeric
//   fallbacks on), its descendants keep the bare keyword.
#pragma once

#include "document/document.h"
#include "foundation/error.h"

#include <cstdint>

namespace render::compat {

enum class NumericFallbacks : uint8_t { Off, On };

// Rewrites the node and its descendants in place, the node before its children, and stops at the
// first failure: "Unsupported icon font family at {path}" for an icon font of a family other than
// Lucide (in any ASCII case), and "Invalid legacy dimension fallback" for a fallback that is not a
// decimal number (with the number reader's error as its cause), not finite, below 0 or above
// 32768. Only the node asked for can turn a fallback into a number; its descendants are always
// rewritten with numeric fallbacks off.
Result<void> normalize(Node& node, NumericFallbacks fallbacks);

}
