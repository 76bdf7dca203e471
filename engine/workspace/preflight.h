// The export check: before anything is exported, every root of the chosen scope is laid out and
// encoded as a small PNG, every image URL of the stored document is resolved, and one report says
// what is ready, what failed and which asset revision the report belongs to. The image lookups it
// rests on (asset_path, urls_walk) are persistence/image_identity.h.
//
// Report, keys in ascending byte order:
//   {"assetRevision", "assets": [{"url", "status": "local"|"cached"|"missing", "error"?,
//    "candidatePath"?}] by URL, "missingNodeIds", "ready", "roots": [root entry] in scope order}
// Root entry: {"id", "issues": [{"message", "path"}], "name", "pngBytes", "ready": true,
// "warnings"}, or {"error", "id", "name", "ready": false} when the root could not be laid out
// or encoded.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "render/renderer.h"

#include <filesystem>

namespace preflight {

// The side, in pixels, that the preview PNG of a root fits in.
inline constexpr float k_preview_side = 512;

// The scope of `request` ("nodeIds", "deckId" or "selectionId"; every top-level node without
// one), each enabled root laid out with `renderer` and encoded at a scale that fits it in
// 512 × 512 (never enlarged), and every image URL of the stored document resolved. A missing
// image's "candidatePath" is the file the URL names beside the document's own file, when that
// lies inside `workspace_root` (canonical). Fails with the scope's errors, "Preflight root is
// missing" for a scope id without a stored node, and the asset revision's error.
Result<json::Value> check_with_renderer(Document const& document, json::Value const& request,
    std::filesystem::path const& workspace_root, render::Renderer const& renderer);

// The same with a renderer made for this check alone.
Result<json::Value> check(
    Document const& document, json::Value const& request, std::filesystem::path const& workspace_root);

}
