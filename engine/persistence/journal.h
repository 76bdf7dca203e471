// The recovery journal and the history objects: how an open document's whole session state
// survives an unexpected end of the process.
//
// After every change the store writes the session to a journal in the workspace's private state
// folder ".tessary" and keeps the texts of its undo and redo stacks beside it as content-addressed
// history objects. The journal names the objects by digest; an object never changes once written.
//
//   .tessary/                    private folder (mode 0700), like every folder below
//     .gitignore                 "*\n", written once
//     recovery/{id}.json         one journal per document, {id} = persistence::document_id
//     recovery/{id}.migrated     a journal taken over by another document name
//     history/{id}/{digest}.pen  history objects: the digest is the SHA-256 of the bytes
//     backups/  checkpoints/  samples/
// Every file is written through persistence::atomic_write with mode 0600. The crash-safety rules
// are written out at the top of journal.cpp.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "persistence/files.h"
#include "persistence/session.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace persistence {

// The format the writer gives its journals; the reader of Storage::open also takes format 1.
inline constexpr uint32_t JOURNAL_FORMAT = 2;
// The longest serialised journal.
inline constexpr uint64_t MAX_JOURNAL_BYTES = 201'326'592;
// The largest history object read back.
inline constexpr uint64_t MAX_HISTORY_OBJECT_BYTES = 33'554'432;

// One journal. Its compact JSON keeps this declared key order: "format", "path", "raw",
// "revision", "disk_hash", "undo", "redo", "undo_refs", "redo_refs", "undo_labels", "redo_labels",
// "receipts", "changes"; "undo" and "redo" are left out when empty (the store never fills them:
// it keeps history texts as objects and names them in the refs).
struct Journal {
    uint32_t format { JOURNAL_FORMAT };
    // The document's resolved path.
    std::string path;
    // The document's current source text.
    std::string raw;
    uint64_t revision { 0 };
    std::optional<std::string> disk_hash;
    // Inline history texts, used only when the matching refs are empty.
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    // Digests of the history objects, oldest first for undo, in stack order for redo.
    std::vector<std::string> undo_refs;
    std::vector<std::string> redo_refs;
    std::vector<json::Value> undo_labels;
    std::vector<json::Value> redo_labels;
    std::vector<Receipt> receipts;
    std::vector<json::Value> changes;

    bool operator==(Journal const&) const = default;
};

std::string write_journal(Journal const& journal);
// The journal with `raw` as its "raw" text (journal.raw is not read), written into `out` in place
// of what it held: a caller that writes journals again and again keeps one buffer.
// Returns where the quoted text's closing quote stands in `out`.
size_t write_journal(Journal const& journal, std::string_view raw, std::string& out);
// write_journal into `out` that holds a journal written with `previous` as its text, whose closing
// quote stands at `previous_end`: the text's escapes are those of `previous` wherever the two
// texts agree at their start and end, and only the part between is quoted anew. `previous` is
// UTF-8, and `raw` is refused unless it is too; only the part quoted anew is checked.
Result<size_t> rewrite_journal(
    Journal const& journal, std::string_view raw, std::string& out, std::string_view previous, size_t previous_end);
// The journal a persist writes for `session` whose undo and redo texts have the given digests:
// its path, text, revision, disk hash, labels, receipts and changes, empty inline histories.
Journal session_journal(
    Session const& session, std::vector<std::string> undo_refs, std::vector<std::string> redo_refs);
// Requires "format", "path", "raw", "revision" and "receipts"; "disk_hash" may be missing or
// null; the arrays default to empty; unknown keys are passed over, a key given twice is refused
// ("duplicate field `…`"), as is anything but white space after the object.
Result<Journal> read_journal(std::string_view text);

// Removes the "{}.pen" entries of `folder` whose stem is not in `referenced` (every one when
// `referenced` is empty); entries with another extension or a stem that is not UTF-8 stay. A
// folder that cannot be examined is left alone; the first listing or removal error is returned.
Result<void> prune_objects(std::filesystem::path const& folder, std::set<std::string> const& referenced);

// The journals and history objects of one private state folder. Storage holds one and answers
// the journal operations through it.
class StateFolder {
public:
    explicit StateFolder(std::filesystem::path folder);

    std::filesystem::path const& folder() const { return m_folder; }

    // Makes the state folder, then its "recovery" and "backups" folders, private (each created
    // when missing, refused when not private), then writes ".gitignore" when it cannot be examined.
    Result<void> ensure() const;
    // "recovery/{id}.json" for the document path.
    std::filesystem::path recovery_path(std::filesystem::path const& document) const;
    // "history/{id}" for the document path.
    std::filesystem::path history_dir(std::filesystem::path const& document) const;
    // Whether the document's journal exists (links followed).
    bool has_recovery(std::filesystem::path const& document) const;

    // Writes each text of the stack as a history object unless one of that name can already be
    // examined, and gives their digests in stack order (duplicates kept). The "history" folder
    // and the document's folder in it are made private first; the state folder must exist.
    Result<std::vector<std::string>> store_history(
        std::filesystem::path const& document, HistoryStack const& stack) const;
    // The same into the history folder `folder` (a folder of "history").
    Result<std::vector<std::string>> store_history_in(
        std::filesystem::path const& folder, HistoryStack const& stack) const;
    // The stack named by `refs`, every object checked against its name; the inline texts as they
    // are when `refs` is empty.
    Result<HistoryStack> read_history(std::filesystem::path const& document,
        std::vector<std::string> const& inline_texts, std::vector<std::string> const& refs) const;
    // The same with the objects read from `folder`: the history of a journal written under
    // another document name lies in that name's folder until the journal is taken over.
    Result<HistoryStack> read_history_in(std::filesystem::path const& folder,
        std::vector<std::string> const& inline_texts, std::vector<std::string> const& refs) const;

    // Writes the session's history objects and then its journal, replacing the previous journal
    // in one step, and prunes the objects the new journal does not name. On failure the previous
    // journal stays as it was (objects already written stay too, unnamed).
    Result<void> persist(Session const& session) const;
    // persist() into the given journal file and history folder instead of the session's own: a
    // rename first records the session under its new path in the old name's journal.
    Result<void> persist_at(
        Session const& session, std::filesystem::path const& journal, std::filesystem::path const& history) const;

private:
    // The digest of a shared history text, computed once per text while the text lives.
    std::string const& digest_of(HistoryText const& text) const;
    // Drops the digests of texts since freed.
    void forget_freed_texts() const;
    // The digests of the stack's texts, in stack order.
    std::vector<std::string> history_names(HistoryStack const& stack) const;
    // Writes each text of the stack as a history object under its name, unless one of that name
    // can already be examined; the history folders are made private first.
    Result<void> write_objects(
        std::filesystem::path const& folder, HistoryStack const& stack, std::vector<std::string> const& names) const;

    struct CachedDigest {
        std::weak_ptr<std::string const> text;
        std::string digest;
    };

    // What one journal file was last given: the journal's bytes, whose buffer serves the next
    // journal of that file (its pages mapped already); the document text it holds, when its
    // writing was finished, and where that text's closing quote stands, so that an edit's journal
    // quotes only what the edit changed.
    struct KeptJournal {
        std::string text;
        std::shared_ptr<std::string const> source;
        size_t source_end { 0 };
        uint64_t used { 0 };
    };
    // The most journal files whose last journal is kept: one per document being edited.
    static constexpr size_t k_kept_journals = 4;

    // The kept journal of the file, made when missing (taking the buffer of the least recently
    // written one when k_kept_journals are kept).
    KeptJournal& kept_journal(std::filesystem::path const& journal_file) const;

    std::filesystem::path m_folder;
    mutable std::unordered_map<std::string const*, CachedDigest> m_digests;
    mutable std::map<std::filesystem::path, KeptJournal> m_journals;
    mutable uint64_t m_persists { 0 };
    // The document last persisted: the next edit pushes its text as an undo step, whose digest
    // is then the document's own SHA-256, known without hashing the text again.
    mutable std::optional<Document> m_last_document;
};

}
