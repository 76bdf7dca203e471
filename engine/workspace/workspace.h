// The whole state of one running document service: the open documents with their histories, the
// editor-window states, the workspace clipboard, the stored batch previews, the scene thumbnails
// and the bookkeeping that decides which document to close when too many are open.
//
// The service's one worker thread builds the Workspace, owns it for the life of the service and
// passes it every request in turn, so nothing here takes a lock. Requests enter through
// Workspace::handle, which stamps the document the request names and hands it to the method
// table's dispatcher, Workspace::handle_edit_request. Both are defined with the table
// (workspace/methods.cpp), since every method body needs this record.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "foundation/kept_texts.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "workspace/thumbnails.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace workspace {

// The version this program's service reports in "status"; launchers reuse a running service only
// when it reports exactly this text.
inline constexpr std::string_view k_service_version = "0.29.0";

// At most this many documents are open at once; opening one more closes a clean one first.
inline constexpr size_t MAX_OPEN_DOCUMENTS = 64;

class Workspace {
public:
    // Canonicalises the workspace root (it must be a folder), creates the export root with its
    // missing parents and canonicalises it. Nothing else is created on disk.
    static Result<Workspace> create(std::filesystem::path const& root, std::filesystem::path const& output_root);

    Workspace(Workspace&&) = default;
    Workspace& operator=(Workspace&&) = default;

    // The per-request entry: a request whose "documentId" is a string stamps that document with
    // the next clock value (before the method runs, so a failing request still counts as use), then
    // the dispatcher answers it.
    Result<json::Value> handle(json::Value const& request);

    // The dispatcher: the pre-step over the open documents, then the method named by "method",
    // admitted by its flags (document, idempotency key, expected revision). `fingerprint` replaces
    // the request's own when given (a stored preview applied as another request).
    static Result<json::Value> handle_edit_request(
        Workspace& workspace, json::Value const& request, std::optional<std::string> const& fingerprint);

    // The open session the request's "documentId" names.
    Result<persistence::Session*> session(json::Value const& request);

    // Makes a place for one more open document: below the limit nothing happens; at it, the clean
    // document shown in no editor window with the smallest (stamp, documentId) is closed, and the
    // stored previews of that document go with it. Fails when no document can be closed.
    Result<void> make_room();

    // Puts a session under its documentId, replacing one with the same id. The caller has made
    // room first.
    void insert(std::string document_id, persistence::Session session);
    // Closes an open document: its session, stamp and stored previews go.
    void close(std::string const& document_id);

    // Moves an open document to a new documentId (after a rename): the session given replaces the
    // one under the old id, and its stamp, stored previews and editor windows follow it.
    void rekey(std::string const& old_id, std::string const& new_id, persistence::Session session);

    // Advances the clock and stamps `document_id` with it.
    void stamp(std::string const& document_id);
    // Keeps the open document `document_id` as it is now until release_replaced (Workspace::handle
    // does, for the document a request names), so that a request that replaces its revision (an
    // edit, a history step, a close) leaves the freeing of the old revision to release_replaced.
    void keep_replaced(std::string const& document_id);
    // Frees what keep_replaced kept. The service calls it once a request's reply line is written
    // (or handed to the thread that finishes writing it), so that the reply does not wait for
    // the old revision's values, node index, syntax tree and text to be freed; the next request
    // calls it too before it starts, so at most one revision is ever kept.
    void release_replaced();

    // "query_nodes": stored or expanded nodes of the open document the request names, bounded by
    // depth, count and size (defined with the node queries, workspace/node_queries.cpp).
    Result<json::Value> query(json::Value const& request);

    // "get_scene": the enabled top-level nodes of the open document the request names, with
    // their thumbnails drawn or taken from the thumbnail cache, the document's description and
    // revision, and with "overviewOnly" one image of the whole canvas (defined with the scene,
    // workspace/scene.cpp). Only the thumbnail cache changes.
    Result<json::Value> scene(json::Value const& request);

    std::filesystem::path const& root() const { return m_root; }
    std::filesystem::path const& output_root() const { return m_output_root; }
    persistence::Storage const& storage() const { return m_storage; }
    std::map<std::string, persistence::Session>& sessions() { return m_sessions; }
    std::map<std::string, persistence::Session> const& sessions() const { return m_sessions; }
    std::map<std::string, json::Value>& editors() { return m_editors; }
    std::deque<json::Value>& previews() { return m_previews; }
    std::optional<std::pair<std::string, json::Value>>& clipboard() { return m_clipboard; }
    ThumbnailCache& thumbnails() { return m_thumbnails; }
    // The next serial number of a published editor state.
    uint64_t next_serial() { return ++m_serial; }
    std::map<std::string, uint64_t> const& last_used() const { return m_last_used; }
    uint64_t clock() const { return m_clock; }
    // The answers kept with their text while they stay the same ("status" and
    // "get_document_state" between two changes), for the service's reply lines.
    json::KeptTexts& kept_texts() { return m_kept_texts; }

private:
    Workspace(std::filesystem::path root, std::filesystem::path output_root);
    // Drops the answers kept for a document that is no longer open under `document_id` (kept
    // under "status {id}" and "state {id}" by the two methods that keep them).
    void forget_answers(std::string const& document_id);

    std::filesystem::path m_root;
    std::filesystem::path m_output_root;
    persistence::Storage m_storage;
    // The open documents by documentId.
    std::map<std::string, persistence::Session> m_sessions;
    // The workspace clipboard: its id and payload.
    std::optional<std::pair<std::string, json::Value>> m_clipboard;
    // Editor-window states by window id; each carries the window's "documentId" and "serial".
    std::map<std::string, json::Value> m_editors;
    // Scene thumbnails by key, kept between scene requests.
    ThumbnailCache m_thumbnails;
    // Stored batch previews, oldest first.
    std::deque<json::Value> m_previews;
    // The clock value of the last request that named each documentId.
    std::map<std::string, uint64_t> m_last_used;
    uint64_t m_serial { 0 };
    uint64_t m_clock { 0 };
    json::KeptTexts m_kept_texts;
    // A copy of the document the current request names, from before the request (keep_replaced):
    // its shared parts only, no session state and no lock.
    std::optional<Document> m_replaced;
};

// The string under `key`: "Missing string field {key}" when it is absent or not a string. An
// empty string is accepted.
Result<std::string_view> text(json::Value const& request, std::string_view key);

// "expectedRevision" as a revision: a JSON integer that is not negative. Anything else (missing,
// a text, a negative number, a number written with a decimal point such as 3.0) is refused.
Result<uint64_t> revision(json::Value const& request);

// The request fingerprint the idempotency receipts compare: the SHA-256 of the request's compact
// JSON text (keys in ascending order), as 64 lowercase hex digits.
std::string fingerprint(json::Value const& request);

}
