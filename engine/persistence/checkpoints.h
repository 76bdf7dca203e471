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

// Moves a document's checkpoints along with a rename of its file, so that after a crash at any
// point they are found under exactly one of the two names, complete, and never merged with what
// lay under the other name. Before the file is renamed, prepare() builds the checkpoints of the
// new name in a staging folder beside the others ("{new id}.incoming": every record rewritten to
// the new path, every snapshot linked), flushes it and only then writes the move record
// "{new id}.move" ({"from", "to"}). After the rename, finish() looks where the file is: when it
// has the new name and the old one is free, the staged folder replaces the new name's folder
// whole and the old name's folder goes; otherwise the staging goes and everything stays under
// the old name. The move record is removed last. A crash anywhere leaves either a staging folder
// without a record (an unfinished preparation, removed) or a record, which the next access to the
// checkpoints of either name finishes the same way (folder() does it).
class Move {
public:
    // Nothing to move when neither name has checkpoints, or when a file already stands at `to`
    // (the rename is refused then).
    static Result<Move> prepare(
        std::filesystem::path const& root, std::filesystem::path const& from, std::filesystem::path const& to);

    // Finishes the move by where the file is now. A failure leaves the move record, so the next
    // access finishes it; the file's rename stands either way.
    Result<void> finish() const;

private:
    std::filesystem::path m_checkpoints;
    std::filesystem::path m_from;
    std::filesystem::path m_to;
};

}
