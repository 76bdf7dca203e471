// The mutation pipeline: the one path by which a request changes an open document.
//
// A changing request is first admitted: its idempotency key answers the stored result of an
// earlier identical request at once, and its "expectedRevision" must be the document's revision
// (an "apply_operations" request of plain updates may instead prove, with "expectedNodes", that
// the nodes it updates are as it saw them, and is then applied on the present revision). The
// method's planner then works on a working copy of the session: it hands back a batch of
// operations, or moves the working copy itself (undo, redo, a restored checkpoint). The batch is
// applied with ids seeded by the document id, the revision and the key; the edit must bring in
// no font that is not available and must keep every slide rendering; an automated edit of ten or
// more operations first takes an automatic checkpoint; the old text becomes an undo step. The
// result is stored as the key's receipt, the edit's image files are written beside the document,
// a change record is appended and the recovery journal is written. Only when every one of these
// steps has succeeded does the working copy replace the session, so a failing request leaves the
// session, its history, its receipts, its change list and its journal as they were; what may
// remain of it are image files and an automatic checkpoint, which are harmless on their own.
//
// The service advances the change cursor after a successful change, before it answers; nothing
// here knows about watchers.
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "persistence/session.h"
#include "persistence/storage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace workspace {

// A batch of at least this many operations from any actor but "ui" takes an automatic
// checkpoint of the document as it was before.
inline constexpr size_t MIN_CHECKPOINTED_OPERATIONS = 10;

// An image file an edit brings along, written beside the document: its path relative to the
// document's folder (".tessary-assets/pasted/{sha256}.image") and its bytes.
struct PendingAsset {
    std::string path;
    std::string bytes;
};

// The workspace clipboard a cut leaves: its id and payload.
using Clipboard = std::pair<std::string, json::Value>;

// What a method's planning hands the pipeline.
struct Plan {
    // The operations to apply. None when the planner has moved the working copy itself (its
    // document, history and revision), as undo, redo and a restored checkpoint do.
    std::optional<editing::Batch> batch;
    // The node ids to report as "selectedNodeIds"; an entry "$name" is the node created under
    // the batch handle "name".
    std::optional<std::vector<std::string>> selection;
    std::vector<PendingAsset> assets;
    // The new workspace clipboard, stored only when the whole request succeeds.
    std::optional<Clipboard> clipboard;
};

// A method's planner: reads its request against the working copy. A planner error ends the
// request unchanged.
using Planner = std::function<Result<Plan>(persistence::Session& working)>;

// A change that went through: the result to answer and the clipboard to store.
struct Committed {
    json::Value result;
    std::optional<Clipboard> clipboard;
};

// What the admission of a changing request found.
struct Admitted {
    // The stored result of an identical earlier request, which is the whole answer.
    std::optional<json::Value> replayed;
    // The request's "expectedRevision".
    uint64_t expected { 0 };
};

// The admission of a changing request before its planning: the replay of a stored receipt (before
// anything else is read, so a repeated request is answered whatever the document's revision is
// now), else "expectedRevision" read and checked with the rebase rule.
Result<Admitted> admit(persistence::Session const& session, json::Value const& request, std::string_view method,
    std::string_view key, std::string_view fingerprint);

// Nothing when a request made against `expected` may change the session at its present revision:
// it is the present revision, or the request is an "apply_operations" whose operations are all
// updates of nodes that "expectedNodes" shows as they are now and that are not locked. Otherwise
// the revision conflict.
Result<void> check_revision(
    persistence::Session const& session, json::Value const& request, std::string_view method, uint64_t expected);

// The pipeline after admission, for the request (whose "actor" and "label" are read) of
// `method`, with the receipt stored under `key` and `fingerprint`: planning on a working copy of
// `session`, application, checks, checkpoint, history, receipt, images, change record and
// journal; then the working copy replaces `session`. The caller stores the returned clipboard.
Result<Committed> commit(persistence::Storage const& storage, persistence::Session& session, json::Value const& request,
    std::string_view method, std::string_view key, std::string_view fingerprint, uint64_t expected,
    Planner const& plan);

// admit, then commit: the whole pipeline for a request whose "idempotencyKey" and
// "expectedRevision" are read here, fingerprinted by `fingerprint` or else by the request itself.
Result<json::Value> mutate(persistence::Storage const& storage, persistence::Session& session,
    json::Value const& request, std::string_view method, Planner const& plan,
    std::optional<std::string> const& fingerprint = std::nullopt);

// A plan of just this batch.
Plan batch_plan(editing::Batch batch);

// The steps of the pipeline that keep a document renderable, between `before` and the edited
// `after`, run by every method that applies a batch, each check with a fresh renderer:
//   - fonts: when the batch may change what fonts the document asks for, every font request the
//     edit brings in must be built in or installed;
//   - the text and style methods, for every actor: a slide that laid out before must still lay
//     out, else "Style prevents rendering {id}" with the layout's error as cause;
//   - every other method, for every actor but "ui": a slide that passed the render check before,
//     and every new slide, must pass it after, else "This edit would stop {id} from rendering"
//     with the check's error as cause; then an icon the edit turns into an empty box (a stroke
//     and no fill) is refused, while one that was so before is accepted.
// Only the slides roots_to_check names are laid out or checked: the others cannot have changed.
Result<void> check_rendering(Document const& before, Document const& after, editing::Batch const& batch,
    json::Value const& request, std::string_view method);

// Whether a batch may change the fonts a document asks for: it imports, inserts, copies or
// replaces nodes, sets themes or variables, or updates or unsets any key that decides a text's
// font ("ref", "type", "theme", "content", "richText", "metadata", "fontStyle", "fontFamily",
// "fontWeight", "descendants").
bool changes_font_sources(editing::Batch const& batch);

// The top-level ids of `after` whose rendering may differ from `before`: the new and changed
// slides, or every slide when something that any slide may use changed (a reusable component at
// the top level, the variables, the themes, the imported libraries). A slide whose stored subtree
// is the same value in both documents and uses nothing that changed lays out as it did.
std::vector<std::string> roots_to_check(Document const& before, Document const& after);

// Writes one image an edit brings along into ".tessary-assets/pasted" of the folder of
// `document` (only the last component of `relative` names the file). The document's folder must
// lie inside `root`; a file already there must hold the same bytes, and then nothing is written.
Result<void> write_pasted_asset(std::filesystem::path const& root, std::filesystem::path const& document,
    std::string_view relative, std::string_view bytes);

// Writes the session's recovery journal, making the workspace's state folder when missing.
Result<void> persist(persistence::Storage const& storage, persistence::Session const& session);

// What a failed journal write does to a keyed request whose work is already done.
enum class JournalFailure : uint8_t {
    // The request fails; nothing of it is kept.
    Fails,
    // The request succeeds with "warning": "File saved. Recovery record update failed: {}" in
    // its result (a save has written the file already); the receipt keeps the result without it.
    Warns,
};

// The end of every keyed request that is not a change of content (save, reload, migrate):
// `result` becomes the receipt of `key` and `fingerprint` on `copy`, then the copy's journal is
// written. The answer is the result to return; the caller puts the copy in place only after this
// succeeded.
Result<json::Value> record(persistence::Storage const& storage, persistence::Session& copy, std::string_view key,
    std::string_view fingerprint, json::Value result, JournalFailure on_failure = JournalFailure::Fails);

// The change record of `copy` against `before`, made by `request` under `method`, appended to
// the copy's change list (trimmed to its bounds); the record is returned too.
json::Value append_change(persistence::Session const& before, persistence::Session& copy, json::Value const& request,
    std::string_view method);

// Saves the document to its own file, or writes a copy to `target` (resolved already), and then
// writes the journal of a save in place. A save that wrote its file succeeds even when the
// journal cannot be written after it: the answer then carries "warning": "File saved. Recovery
// record update failed: {}" (a journal that is behind the file costs nothing but a recovery that
// finds nothing to recover). Only a save that left the file as it was fails, and then the session
// is unchanged.
Result<json::Value> save(persistence::Storage const& storage, persistence::Session& session,
    std::optional<std::filesystem::path> const& target = std::nullopt);

// Moves the working copy one step back ("undo") or forward ("redo") in its history: the newest
// text of that history becomes the document, the present text goes onto the other history with
// the step's {"actor", "label"}, and the revision moves on. Fails with "No history available for
// this action" when that history is empty.
Result<void> step_history(persistence::Session& working, persistence::HistoryDirection direction);

}
