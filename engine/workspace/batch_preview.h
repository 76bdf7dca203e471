// Batch previews: a dry run of a batch of operations on an open document. The batch is applied to
// a working copy with exactly the id seed it will get when it is applied for real
// ("{documentId}:{revision}:{idempotencyKey}"), so the preview shows the same new node ids; the
// roots it changes are found, a window of at most 8 of them is drawn before and after with a
// close-up of what changed, and a stored preview is made from which the service can apply the
// very same batch later. The open document, its file, history and revision are never changed.
//
// Stored preview, keys in ascending byte order: {"actor", "assetFingerprint", "basis",
// "documentId", "expectedRevision", "idempotencyKey", "label", "operations", "previewId",
// "slides"}. It reads as an "apply_operations" request once "method" is set.
//
// Preview result: {"affectedRoots", "assetRevision", "changed", "changes", "documentId",
// "handles", "idempotencyKey", "images": [root entry], "label", "nextRootOffset",
// "operationCount", "previewId", "revision", "rootOffset", "sourceUnchanged": true}.
// Root entry: {"after", "before", "focusBounds", "rootId"}, each side {"missing": true},
// {"error": message} or {"data", "focus", "focusData"?, "mimeType", "report"}.
//
// The asset fingerprint [digest before, digest after] names everything outside the text that the
// rendering of each document depends on: the bytes of every image (or the error of reading it),
// the component libraries and the installed fonts. The preview id is the digest of the source
// text's digest, the key, the batch and the fingerprint, so paging through a preview keeps its id
// while a changed image gives another.
#pragma once

#include "document/document.h"
#include "editing/preview_plan.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "persistence/session.h"
#include "render/renderer.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace batch_preview {

// The longest compact JSON text of a preview result.
inline constexpr size_t MAX_RESULT_BYTES = 25'165'824;
// The box a root's image fits in, in pixels; a page is never enlarged.
inline constexpr float k_image_width = 960;
inline constexpr float k_image_height = 640;

struct Preview {
    std::string id;
    json::Value stored;
    json::Value result;
};

// The dry run of the request's batch ("idempotencyKey", "operations", "documentId",
// "rootOffset", "rootLimit", "assetFingerprint", "label", "actor") on the session's document.
// Fails with "Provide the idempotency key used to apply this preview", "Invalid idempotency
// key", the operation reader's error, "Document ID required", the batch's error, the renderer's,
// "Cached image hash mismatch", "Assets changed; create another preview" (when the request
// carries "assetFingerprint", null included, and it differs), the asset revision's error and
// "Preview too large; request fewer roots".
Result<Preview> preview(persistence::Session const& session, json::Value const& request);

// The asset fingerprint the request's batch would have now, applied at the present revision.
// Only "operations", "documentId" and "idempotencyKey" are read.
Result<json::Value> plan_assets(persistence::Session const& session, json::Value const& request);

// The asset digest of one document (64 lowercase hex digits). An image that resolves to no file
// or cannot be read enters with its error text; a cached image whose bytes no longer have the
// recorded SHA-256 fails with "Cached image hash mismatch".
Result<std::string> assets_with_fonts(Document const& document, render::Renderer const& renderer);

// Whether a stored preview still applies: the document is at its "expectedRevision", or its
// basis holds (batch_preview::basis_holds).
bool holds(persistence::Session const& session, json::Value const& stored);

// One side of a root entry: the root drawn to fit 960 × 640 with its focus box. Never fails: a
// root the document lacks is {"missing": true}, one that cannot be laid out, drawn or measured
// {"error": message}.
json::Value render_root(render::Renderer const& renderer, std::set<std::string, std::less<>> const& changed,
    Document const& document, std::string_view root_id);

}
