// The rich-text side of an update of a text element: its structured blocks and its plain
// "content" kept in step (document/rich_text.h has the blocks and their projection).
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

namespace rich_text {

// Keeps "richText" and "content" in step in the patch of an update of a text element (`element`
// is the target's expanded data). A new "richText" sets "content" to its projection; a
// "content" given with it must already equal that projection. A new "content" for an element
// with rich text becomes blocks again, one per line: a line that reads exactly as an existing
// block keeps that block whole (id, kind, number, runs and all), and a changed line becomes a
// "paragraph" block whose runs carry the styles of the characters that stayed, with the id of
// the block that stood at its position when no other line kept it, else a fresh
// "paragraph-edit-N". Any other patch is left as it is, and so is every patch on failure.
Result<void> patch(json::Value const& element, json::Value& patch);

}
