/*
 * Keeps the service's open documents and the records that hang on their ids: last-use stamps,
 * previews, editor windows and kept answers. Creation settles both folders before a Workspace
 * exists. After that, opening a document means calling make_room and then insert, and closing or
 * renaming one updates the related records along with the session. The free functions at the end
 * read common request fields and digest a request.
 */
#include "workspace/workspace.h"

#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <tuple>
#include <unordered_set>

namespace workspace {

namespace {

// Creates `folder` and its missing parents with the default permissions.
Result<void> create_folders(std::filesystem::path const& folder)
{
    // Grows one part at a time: for "/a/b" it tests "/", then "/a", then "/a/b". An entry that
    // exists is passed over whatever its kind; the caller checks afterwards that the final path is
    // a folder.
    std::filesystem::path partial;
    for (auto const& part : folder) {
        partial /= part;
        auto const existing = TRY(fs::stat_if_exists(partial.string()));
        if (existing)
            continue;
        auto made = fs::mkdir(partial.string(), 0777);
        // Another process may make the folder between the check and the mkdir.
        if (made.is_error() && !TRY(fs::stat_if_exists(partial.string())))
            return made.release_error();
    }
    return {};
}

Result<std::filesystem::path> canonical_folder(std::string const& path, std::string_view not_a_folder)
{
    auto const canonical = TRY(fs::realpath(path));
    auto const status = TRY(fs::stat(canonical));
    if (!S_ISDIR(status.st_mode))
        return Error(std::string(not_a_folder));
    return std::filesystem::path(canonical);
}

}

// The storage is built from m_root, not from the parameter, which has been moved from by then.
// This relies on m_root being declared before m_storage.
Workspace::Workspace(std::filesystem::path root, std::filesystem::path output_root)
    : m_root(std::move(root))
    , m_output_root(std::move(output_root))
    , m_storage(m_root)
{
}

Result<Workspace> Workspace::create(std::filesystem::path const& root, std::filesystem::path const& output_root)
{
    auto canonical_root = fs::realpath(root.string());
    if (canonical_root.is_error())
        return canonical_root.release_error().with_context("Workspace root does not exist");
    auto const root_status = TRY(fs::stat(canonical_root.value()));
    if (!S_ISDIR(root_status.st_mode))
        return Error("Workspace must be a directory");
    // Runs after the root checks, so a bad root leaves no new folders behind, and before
    // canonical_folder, because realpath needs an existing path.
    TRY(create_folders(output_root));
    auto const canonical_output = TRY(canonical_folder(output_root.string(), "Output root must be a directory"));
    return Workspace(canonical_root.release_value(), canonical_output);
}

Result<persistence::Session*> Workspace::session(json::Value const& request)
{
    auto const id = TRY(text(request, "documentId"));
    auto const found = m_sessions.find(std::string(id));
    if (found == m_sessions.end())
        return Error("Document not open; call open_document first");
    // Points into the map: it stays valid while other documents are inserted or closed, but not
    // once this one is closed or rekeyed.
    return &found->second;
}

Result<void> Workspace::make_room()
{
    if (m_sessions.size() < MAX_OPEN_DOCUMENTS)
        return {};
    // Holds views into the strings of m_editors, which must not change while the set is in use.
    std::unordered_set<std::string_view> shown;
    for (auto const& [window, state] : m_editors) {
        if (auto const id = state["documentId"].get_string())
            shown.insert(*id);
    }
    std::optional<std::pair<uint64_t, std::string const*>> oldest;
    for (auto const& [id, session] : m_sessions) {
        if (session.dirty() || shown.contains(id))
            continue;
        auto const stamp = m_last_used.find(id);
        std::pair<uint64_t, std::string const*> const candidate { stamp == m_last_used.end() ? 0 : stamp->second, &id };
        // Compares the ids by text, not by pointer. A document without a stamp counts as 0, so it
        // goes before one stamped 5; of two without stamps, "a" goes before "b".
        if (!oldest || std::tie(candidate.first, *candidate.second) < std::tie(oldest->first, *oldest->second))
            oldest = candidate;
    }
    if (!oldest)
        return Error("64 documents with unsaved edits or open windows are in use. Save some of them, then try again");
    // The id is copied because the pointer leads to the map's own key, which close erases before
    // it has finished using the id.
    close(std::string(*oldest->second));
    return {};
}

void Workspace::insert(std::string document_id, persistence::Session session)
{
    m_sessions.insert_or_assign(std::move(document_id), std::move(session));
}

void Workspace::forget_answers(std::string const& document_id)
{
    m_kept_texts.forget("status " + document_id);
    m_kept_texts.forget("state " + document_id);
}

// Editor windows that show the document keep their state. The id passed in must not be a reference
// to a key in these maps, since it is still read after the erasures.
void Workspace::close(std::string const& document_id)
{
    m_sessions.erase(document_id);
    m_last_used.erase(document_id);
    forget_answers(document_id);
    std::erase_if(m_previews, [&](json::Value const& preview) {
        return preview["documentId"].get_string() == std::optional<std::string_view>(document_id);
    });
}

void Workspace::rekey(std::string const& old_id, std::string const& new_id, persistence::Session session)
{
    m_sessions.erase(old_id);
    forget_answers(old_id);
    m_sessions.insert_or_assign(new_id, std::move(session));
    // A document without a stamp gives an empty node, and then nothing is moved.
    if (auto const used = m_last_used.extract(old_id))
        m_last_used.insert_or_assign(new_id, used.mapped());
    auto const follows = [&](json::Value& record) {
        if (record["documentId"].get_string() == std::optional<std::string_view>(old_id))
            record = record.with("documentId", json::Value(new_id));
    };
    for (auto& preview : m_previews)
        follows(preview);
    for (auto& [window, state] : m_editors)
        follows(state);
}

void Workspace::stamp(std::string const& document_id)
{
    // The clock is advanced first, so the first stamp is 1 and 0 stays free to mean never used.
    m_last_used.insert_or_assign(document_id, ++m_clock);
}

void Workspace::keep_replaced(std::string const& document_id)
{
    // With no open document under the id, whatever was kept before stays.
    if (auto const found = m_sessions.find(document_id); found != m_sessions.end())
        m_replaced = found->second.document;
}

void Workspace::release_replaced()
{
    m_replaced.reset();
}

Result<std::string_view> text(json::Value const& request, std::string_view key)
{
    // The view points into the request's own string, so it must not outlive the request.
    if (auto const value = request[key].get_string())
        return *value;
    return Error("Missing string field " + std::string(key));
}

Result<uint64_t> revision(json::Value const& request)
{
    auto const& value = request["expectedRevision"];
    if (!value.is_unsigned())
        return Error("expectedRevision is required for every mutation and save");
    return value.as_unsigned();
}

// The digest covers every member, so a changed "expectedRevision" gives another fingerprint, while
// {"b":1,"a":2} and {"a":2,"b":1} give the same one.
std::string fingerprint(json::Value const& request)
{
    return crypto::sha256_hex(json::write_compact(request));
}

}
