// One open document as the document service holds it: the parsed document, its undo and redo
// history as earlier source texts with a label per step, the revision every mutating request must
// name, the idempotency receipts that let a client repeat a request safely, the log of change
// summaries, the disk hash of the file as last read or written, and the document's lock.
//
// Session is plain data with the operations that keep its own invariants. Moving texts between
// the undo and redo stacks, adding one to the revision after a committed change and appending
// change summaries are its callers' business (the workspace, and Storage when it reloads a file);
// they rely on these invariants:
//   - `undo` holds at most MAX_HISTORY_ENTRIES texts of at most MAX_HISTORY_BYTES together
//     (persistence::trim_history), oldest first; `redo` likewise, the next to redo last;
//   - a label list is aligned with its stack from the end and never longer than it;
//   - `receipts` and `changes` grow at their end and lose entries at their start;
//   - `revision` only grows while the session lives.
//
// A caller that changes a session works on a copy and puts the copy in place only when every
// step succeeded. Copies are cheap: the document shares its text and index, the history texts
// and the lock are shared by reference count (thread-safe counts), and JSON values are immutable
// and shared. The lock is released when the last copy holding it is dropped.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "persistence/files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace persistence {

// The most receipts a session keeps, and the longest their compact JSON array may be.
inline constexpr size_t MAX_RECEIPTS = 64;
inline constexpr size_t MAX_RECEIPT_BYTES = 2'097'152;
// An idempotency key has 1 to this many bytes.
inline constexpr size_t MAX_IDEMPOTENCY_KEY_BYTES = 256;
// The most change summaries a session keeps, and the longest their compact JSON array may be
// after a request (a reload from disk applies only the count).
inline constexpr size_t MAX_CHANGES = 256;
inline constexpr size_t MAX_CHANGE_BYTES = 2'097'152;

// The stored result of one keyed request.
struct Receipt {
    // The request's idempotency key.
    std::string key;
    // The caller's fingerprint of the request, compared byte for byte.
    std::string fingerprint;
    // The result object returned for the request.
    json::Value result;

    bool operator==(Receipt const&) const = default;
};

// {"key":…,"fingerprint":…,"result":…} in that order, compact.
std::string write_receipt(Receipt const& receipt);
// The compact JSON array of the receipts' JSON forms.
std::string write_receipts(std::vector<Receipt> const& receipts);
// Reads a receipt's JSON form: all three keys are required, other keys are passed over.
Result<Receipt> read_receipt(json::Value const& value);

// The exclusive lock of one document file (Storage::acquire); released when the last holder
// drops its handle.
class DocumentLock;
using LockHandle = std::shared_ptr<DocumentLock const>;

enum class HistoryDirection : uint8_t { Undo, Redo };

// An entry of a bounded list (a receipt or a change summary) with its compact JSON form, written
// once when the entry joined the list: a list that grew by one entry measures only that entry, and
// the journal takes the kept texts as they are instead of writing every entry again.
template<typename T> struct Measured {
    T item;
    // write_receipt of a receipt, json::write_compact of a change summary.
    std::shared_ptr<std::string const> json;
    size_t bytes { 0 };
};

struct Session {
    explicit Session(Document opened)
        : document(std::move(opened))
    {
    }

    // The current parsed document.
    Document document;
    // Earlier source texts, oldest first; the last is the text before the most recent change.
    HistoryStack undo;
    // One {"actor", "label"} object per undo step, aligned with `undo` from the end.
    std::vector<json::Value> undo_labels;
    // Texts of undone states; the last is the next to redo.
    HistoryStack redo;
    std::vector<json::Value> redo_labels;
    // Results of keyed requests, oldest first.
    std::vector<Receipt> receipts;
    // Change summaries of recent changes, oldest first.
    std::vector<json::Value> changes;
    // The disk hash (persistence::current_hash) of the file as last read or written; absent when
    // the document has no saved state on disk.
    std::optional<std::string> disk_hash;
    // The full text of the last failed reload of this clean document after its file changed.
    std::optional<std::string> refresh_error;
    LockHandle lock;
    uint64_t revision { 0 };
    // The receipts and change summaries as last measured, oldest first: an entry still equal to
    // the one at its place (the same result or summary value, the same key and fingerprint) keeps
    // its length and its JSON text. Only receipt and append_change fill them; the journal reads
    // their texts (append_receipts_json, append_changes_json).
    std::vector<Measured<Receipt>> measured_receipts;
    std::vector<Measured<json::Value>> measured_changes;
    // Restored from a recovery journal.
    bool recovered { false };

    // Remembers `text` (normally the document text before a change) as the newest undo step,
    // labelled {"actor": actor, "label": label with every "_" replaced by a space}, trims the
    // history from its oldest end and clears the redo history. A text larger than
    // MAX_HISTORY_BYTES on its own leaves the undo history empty. A document's own text is shared
    // with it (Document::shared_source), not copied.
    void push_undo_as(HistoryText text, std::string_view actor, std::string_view label);
    void push_undo_as(std::string text, std::string_view actor, std::string_view label);

    // Undo or redo (named step because `undo` and `redo` are the histories): the newest text of one history becomes the
    // document (parsed again under its path), the current text goes on the other history with the step's {"actor",
    // "label"}, and the revision moves on. Labels pair with texts from the end, so the step's label is the newest one
    // ({"actor": "unknown", "label": "Edit"} when the history has none). The answer is that label. Fails with "Nothing
    // to undo" or "Nothing to redo", or with the parse error of the stored text; the session is unchanged on failure.
    Result<json::Value> step(HistoryDirection direction);

    // Fails with the revision-conflict message unless `expected` is the current revision.
    Result<void> check_revision(uint64_t expected) const;

    // True when the document has no saved state or differs from it.
    bool dirty() const;

    // The stored result for a repeated request: nothing when the key has no receipt (the caller
    // runs the request), else the stored result with "replayed" true and "currentRevision" the
    // current revision. Fails for a key of the wrong length and for a key stored with another
    // fingerprint. A stored result that is not an object is answered as an object holding just
    // those two keys.
    Result<std::optional<json::Value>> replay(std::string_view key, std::string_view fingerprint) const;

    // Stores the result of a keyed request, then drops the oldest receipts until at most
    // MAX_RECEIPTS remain and their JSON takes at most MAX_RECEIPT_BYTES; a result too large on
    // its own is dropped again at once.
    void receipt(std::string key, std::string fingerprint, json::Value result);

    // Appends a change summary after a request that moved the revision, then drops the oldest
    // until at most MAX_CHANGES remain and their JSON takes at most MAX_CHANGE_BYTES.
    void append_change(json::Value change);

    // Appends the compact JSON array of `receipts` (write_receipts) to `out`, and that of
    // `changes` (json::write_compact of the array): each entry's kept text where its measured
    // entry is still the one at its place, written afresh otherwise.
    void append_receipts_json(std::string& out) const;
    void append_changes_json(std::string& out) const;

    // document::summary of the document with "canRedo", "canUndo", "dirty", "diskRefreshError",
    // "documentId", "recovered", "redoAction", "revision", "savedSha256" and "undoAction" set.
    json::Value summary() const;
};

}
