// Checkpoints: named, durable snapshots of a document's source text, kept in the workspace's
// private state folder independently of the undo history.
//
//   <root>/.tessary/checkpoints/<document id>/   private folder (mode 0700), like both above it
//     <id>.json          one record, compact JSON:
//                        {"automatic","created","id","name","path","revision","sha256"}
//     <sha256>.snapshot  the source text exactly as it was, shared by every record of that text
//
// A person names manual checkpoints (at most MAX_MANUAL_CHECKPOINTS per document); the workspace
// makes automatic ones before large changes that do not come from the user interface, named
// "Before {label} · r{revision}", and only the newest MAX_AUTOMATIC_CHECKPOINTS of those remain.
// The folder follows the document's path, so a document reached under another path has its own
// checkpoints. Every file is published through persistence::atomic_write, so a reader never sees
// half a record or half a snapshot; a snapshot outlives its records only until the next
// garbage collection, which runs after every creation and deletion.
//
// Older records carry the text inline under "raw" and have no "automatic"; listing rewrites them
// once into the current form, and loading still reads them.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "persistence/session.h"
#include "persistence/storage.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace review {

// The largest record file read, and the largest snapshot read back.
inline constexpr uint64_t MAX_CHECKPOINT_RECORD_BYTES = 100'663'296;
inline constexpr uint64_t MAX_CHECKPOINT_SNAPSHOT_BYTES = 33'554'432;
// A name has 1 to this many bytes once trimmed; the untrimmed name may not be longer either.
inline constexpr size_t MAX_CHECKPOINT_NAME_BYTES = 200;
// A manual creation is refused once this many manual checkpoints exist.
inline constexpr size_t MAX_MANUAL_CHECKPOINTS = 100;
// A document keeps at most this many automatic checkpoints after a creation.
inline constexpr size_t MAX_AUTOMATIC_CHECKPOINTS = 20;

enum class CheckpointKind : uint8_t { Manual, Automatic };

// The document's checkpoint folder under the workspace root; ".tessary", "checkpoints" and the
// document's folder are each created when missing and must be private folders.
Result<std::filesystem::path> folder(std::filesystem::path const& root, std::filesystem::path const& document);

// Reads one record file and checks that it is a regular file of at most
// MAX_CHECKPOINT_RECORD_BYTES whose "path" is the document's path.
Result<json::Value> metadata(std::filesystem::path const& file, std::filesystem::path const& document);

// Checkpoints the session's current document under `name` (trimmed of white space for the
// record; the id is taken of the untrimmed name) and returns the new record. A manual creation
// is refused when the document already has MAX_MANUAL_CHECKPOINTS manual checkpoints; after any
// creation only the newest automatic checkpoints are kept, and snapshots no record names are
// removed.
Result<json::Value> create_kind(persistence::Storage const& storage, persistence::Session const& session,
    std::string_view name, CheckpointKind kind);

// {"changes": the session's change log, "checkpoints": the records without "raw", newest first,
// "redoSteps": size of the redo history, "undoSteps": size of the undo history}. Creates the
// folder when missing and rewrites older records into the current form. One damaged or foreign
// record file fails the whole listing.
Result<json::Value> list(persistence::Storage const& storage, persistence::Session const& session);

// The document stored in a checkpoint, parsed under the current document's path, scope and
// libraries; the id must be 64 hex digits and the text must match the record's hash. The session
// is not changed and nothing on disk changes.
Result<Document> load(persistence::Storage const& storage, persistence::Session const& session, std::string_view id);

// The checkpoint deletion: verifies the checkpoint as load() does, removes its record and then
// the snapshots no record names any more. Returns {"deleted": id}. (Named remove because delete
// is taken by the language.)
Result<json::Value> remove(
    persistence::Storage const& storage, persistence::Session const& session, std::string_view id);

// Removes the snapshot files of `folder` that no record file names in its "sha256".
Result<void> checkpoint_gc(std::filesystem::path const& folder);

}
