// The mutation steps: how every change to an open document is made and recorded.
//
// A change runs on a copy of the session: the request is first checked against the receipts (a
// repeated idempotency key answers its first result) and the expected revision, then the
// planner makes the new document from the session as it is. The copy takes the old text as an
// undo step, the new document and the next revision, a change summary is appended and returned
// in the result, the result is kept as the request's receipt, and the recovery journal is
// written. Only when every step succeeded does the copy replace the session, so a failure at
// any step leaves the session and its journal as they were.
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
#include <string_view>
#include <vector>

namespace workspace {

// What a planner makes of the session: the new document and the result's own fields.
struct Change {
    Document document;
    std::vector<json::Member> fields;
};
using Planner = std::function<Result<Change>(persistence::Session const&)>;
using BatchPlanner = std::function<Result<editing::Batch>(persistence::Session const&)>;

enum class ListOperations : uint8_t { No, Yes };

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

// The end of every keyed change: `result` becomes the receipt of `key` and `fingerprint` on
// `copy`, then the copy's journal is written. The answer is the result to return; the caller
// puts the copy in place only after this succeeded.
Result<json::Value> record(persistence::Storage const& storage, persistence::Session& copy, std::string_view key,
    std::string_view fingerprint, json::Value result, JournalFailure on_failure = JournalFailure::Fails);

// The change summary of `copy` against `before`, made by `request` under `method`, appended to
// the copy's change log; the summary is returned too.
json::Value append_change(persistence::Session const& before, persistence::Session& copy, json::Value const& request,
    std::string_view method);

// One change made by `plan` for `request` under `method` (the request's "idempotencyKey",
// "expectedRevision", "actor" and "label" are read; the receipt is keyed by the request's
// fingerprint). The result holds the planner's fields, "change" (the change summary) and
// "revision"; the planner runs only when the request is not a replay. A change asked for by any
// actor but "ui", other than a text edit or a style update, may not leave an icon that shows as
// an empty box where there was none.
Result<json::Value> mutate(persistence::Storage const& storage, persistence::Session& session,
    json::Value const& request, std::string_view method, Planner const& plan);

// A batch of operations applied as one change, with ids seeded by the document id, the revision
// and the idempotency key. The result adds "createdNodes" and "handles", and "operations" when
// the caller asks for the batch it planned to be listed.
Result<json::Value> apply_batch(persistence::Storage const& storage, persistence::Session& session,
    json::Value const& request, std::string_view method, BatchPlanner const& plan,
    ListOperations list = ListOperations::No);

// Saves the document to its own file, or writes a copy to `target` (resolved already), and then
// writes the journal of a save in place. A save that wrote its file succeeds even when the
// journal cannot be written after it: the answer then carries "warning": "File saved. Recovery
// record update failed: {}" (a journal that is behind the file costs nothing but a recovery that
// finds nothing to recover). Only a save that left the file as it was fails, and then the session
// is unchanged.
Result<json::Value> save(persistence::Storage const& storage, persistence::Session& session,
    std::optional<std::filesystem::path> const& target = std::nullopt);

// Undo or redo as one change: the history step (Session::step), its change
// summary under the step's own actor and label, and the journal. The result is {"change",
// "revision"}.
Result<json::Value> step(
    persistence::Storage const& storage, persistence::Session& session, persistence::HistoryDirection direction);

}
