// The file-system floor of the document store: the one routine through which every file that
// must never be seen half-written is published, the private folders the store keeps its state
// in, the digests that name what it keeps, the disk hash that conflict checks compare, and the
// size rule of the undo and redo stacks. The crash-safety rules are written out at the top of
// files.cpp.
#pragma once

#include "foundation/error.h"
#include "foundation/fs.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace persistence {

// Files up to this size are hashed by content; larger ones by size and modification time.
inline constexpr uint64_t MAX_HASHED_BYTES = 33'554'432;
// The most texts an undo or redo stack keeps, and the most bytes of text in all of them.
inline constexpr size_t MAX_HISTORY_ENTRIES = 96;
inline constexpr uint64_t MAX_HISTORY_BYTES = 33'554'432;

// Numbers the temporary files of atomic writes; incremented once per write in the process.
extern std::atomic<uint64_t> TEMP_COUNTER;

// Whether an atomic write may replace an existing regular file at its destination.
enum class Replace { No, Yes };

// Publishes `bytes` at `path` so that a reader, or the file after a crash, shows either the old
// state or the new bytes in full, never a mixture. The bytes go to a new private temporary file
// in the destination's folder, are flushed to the device and only then take the destination's
// name: by rename when replacing, by a hard link (which fails if the destination appeared in the
// meantime) otherwise. A replaced file's extended attributes and access-control list carry over.
// The new file has mode 0600, or `mode` when given. A link, folder or device at the destination
// is never replaced.
Result<void> atomic_write(std::filesystem::path const& path, std::string_view bytes, Replace replace,
    std::optional<uint32_t> mode = std::nullopt);

// Removes the temporary files of atomic writes (".tessary-{pid}-{nanoseconds}-{counter}.tmp")
// that processes which no longer run left in `folder` when they were killed mid-write. A
// temporary file of a running process, this one included, is left alone. A folder that cannot be
// listed and a removal that fails are passed over: tidying never fails an operation.
void remove_stale_temporaries(std::filesystem::path const& folder);

// Flushes a folder to the device, so that a name added to it or removed from it (by a rename,
// a link or an unlink) survives a crash.
Result<void> sync_folder(std::filesystem::path const& folder);

// Copies the user extended attributes and the access-control list of the file at `old_path`
// onto the open file `new_file`. The access-control list is copied only when it grants nothing
// beyond `new_file`'s permission bits; security and trusted attributes that cannot be set are
// passed over. Data, ownership and mode are not copied.
Result<void> preserve_metadata(std::filesystem::path const& old_path, fs::Fd const& new_file);

// Creates the folder (not its parents) with mode 0700 when it does not exist, then checks it.
Result<void> private_dir(std::filesystem::path const& path);
// Passes only for a real folder (not a link to one) owned by the owner of the home folder and
// without any group or other permission; a folder that fails is never repaired.
Result<void> check_private(std::filesystem::path const& path);

// 64 lowercase hex digits of the SHA-256 of the bytes.
std::string digest(std::string_view bytes);
// The key of everything the store keeps per document: the digest of its physical path's bytes.
std::string document_id(std::filesystem::path const& path);

// What a document file is on disk: nothing when no file exists at the path, the digest of its
// bytes for a file of at most 32 MiB, and "oversize:{size}:{modification second}" for a larger
// one, which never equals a digest. A link or any other non-file at the path is an error.
Result<std::optional<std::string>> current_hash(std::filesystem::path const& path);

// current_hash for a holder that asks again and again about the same files (every state request
// of an open document): the digest of a file is kept with the facts of the file it was taken from
// (device, inode, size, modification and change times), and a file whose facts are the same is
// not read again. Any write moves the change time, which no caller can set back, and a rename or
// a copy over the file moves the inode; a digest is kept only when it was taken a second or more
// after the file's last change, so that two writes within one tick of the file system's clock
// are never mistaken for one. Thread-safe; the copies of a holder share what it keeps.
class DiskHashes {
public:
    DiskHashes();
    Result<std::optional<std::string>> current(std::filesystem::path const& path) const;

private:
    struct Kept;
    std::shared_ptr<Kept> m_kept;
};

// An undo or redo stack: shared, immutable document texts, oldest first.
using HistoryText = std::shared_ptr<std::string const>;
using HistoryStack = std::vector<HistoryText>;

// Drops the oldest texts until at most 96 remain and they hold at most 32 MiB together; a stack
// whose newest text alone is larger ends up empty.
void trim_history(HistoryStack& stack);

namespace testing {

// While it lives, atomic writes and DiskHashes read this time (seconds and nanoseconds since the
// Unix epoch) instead of the system clock. Process-wide and not thread-safe: tests only.
class FixedClock {
public:
    FixedClock(int64_t seconds, int64_t nanoseconds);
    ~FixedClock();
    FixedClock(FixedClock const&) = delete;
    FixedClock& operator=(FixedClock const&) = delete;
};

}

}
