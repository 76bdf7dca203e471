/*
 * Carries out the calls that treat a document as a whole: opening, creating, saving, reloading,
 * renaming, migrating, caching its assets and handling its checkpoints. Open sessions are kept in
 * the workspace under an id derived from the resolved path, so a rename has to move the session to
 * a new id. Saving, reloading and migrating work on a copy of the session, record the answer under
 * the call's idempotency key and then move the copy into place. An error on the way therefore
 * leaves the open session as it was, even where a file has already been written.
 */
#include "workspace/lifecycle.h"

#include "document/collections.h"
#include "document/native.h"
#include "editing/apply.h"
#include "editing/authoring/content.h"
#include "editing/change_summary.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"
#include "foundation/uuid.h"
#include "persistence/asset_store.h"
#include "persistence/checkpoints.h"
#include "persistence/files.h"
#include "workspace/document_state.h"
#include "workspace/history_labels.h"
#include "workspace/mutation.h"
#include "workspace/resources.h"
#include "workspace/workspace.h"

#include <cmath>
#include <fmt/format.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace workspace {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view k_default_deck_name = "Slides";
constexpr std::string_view k_compatibility_version = "2.21";

// The longest start of valid UTF-8 text with at most `characters` characters and `bytes` bytes.
std::string_view first_characters(std::string_view text, size_t characters, size_t bytes)
{
    size_t seen = 0;
    size_t end = 0;
    // Runs one step past the last byte so that the whole text can be returned. For "aéb", four
    // bytes, a limit of 2 characters stops at the end with `end` at 3 and gives "aé"; a limit of 2
    // bytes stops at "b" and gives "a", as "é" would need a third byte.
    for (size_t i = 0; i <= text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so no cut is made in front of them.
        if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // `i` starts a character (or is the end): the text before it is a whole prefix.
        if (i > bytes || seen > characters)
            break;
        end = i;
        ++seen;
    }
    return text.substr(0, end);
}

// The starter deck's name: the starter's "deckName" trimmed when that leaves text, else "Slides".
std::string starter_deck_name(json::Value const& starter)
{
    auto const given = starter["deckName"].get_string();
    auto const trimmed = given ? utf::trim_white_space(*given) : std::string_view();
    if (trimmed.empty())
        return std::string(k_default_deck_name);
    // A deck name is also bounded in bytes; a name of wide characters is cut further rather than
    // refused by the deck it names.
    return std::string(first_characters(trimmed, MAX_STARTER_DECK_NAME_CHARACTERS, collections::MAX_NAME_BYTES));
}

// The first slide, made as content creation makes a title slide named "Slide 1", and a deck
// that lists it.
Result<editing::Batch> starter_batch(Document const& document, json::Value const& starter)
{
    authoring::Create slide;
    slide.kind = authoring::Kind::Slide;
    slide.layout = authoring::Layout::Title;
    slide.name = "Slide 1";
    // A slide lays out no parent, so the planner needs no layout.
    auto batch = TRY(authoring::create(document, slide, {}));
    // The slide has no known id yet, so the deck names it as "$content". The deck operation must
    // therefore follow the operations that make the slide.
    collections::Deck deck {
        .id = "deck-" + uuid::v4(), .name = starter_deck_name(starter), .node_ids = { "$content" }
    };
    batch.push_back(editing::Operation { editing::Operation::SetDeck { std::move(deck) } });
    return batch;
}

// `extension` must be given in lower case and without its dot; the path may use either case, so
// "a.PEN" matches "pen". The extra one in the length test is the dot.
bool has_extension(stdfs::path const& path, std::string_view extension)
{
    auto const text = path.extension().native();
    if (text.size() != extension.size() + 1)
        return false;
    for (size_t i = 0; i < extension.size(); ++i) {
        if (utf::ascii_lower(text[i + 1]) != extension[i])
            return false;
    }
    return true;
}

// The root of a new document at `path`: a compatibility document for ".pen", else the native
// skeleton.
Result<json::Value> initial_value(stdfs::path const& path, json::Value const& version)
{
    if (has_extension(path, "pen")) {
        // Any version text is taken as given for this format, while the native one below accepts
        // "1.0" alone. In both, a version that is not a string counts as not given.
        auto const given = version.get_string();
        return json::Value::object({
            { "children", json::Value::empty_array() },
            { "version", json::Value(given ? *given : k_compatibility_version) },
        });
    }
    if (auto const given = version.get_string(); given && *given != "1.0")
        return Error("New lumora documents use format version 1.0");
    return native::empty();
}

// Whether anything (a file, a folder, a link) stands at `path`.
Result<bool> something_at(stdfs::path const& path)
{
    // `lstat` does not follow links, so a link whose target is gone still counts as something.
    return TRY(fs::lstat_if_exists(path.string())).has_value();
}

bool shown_in_window(Workspace& workspace, std::string_view document_id)
{
    for (auto const& [window, state] : workspace.editors()) {
        if (state["documentId"].get_string() == std::optional<std::string_view>(document_id))
            return true;
    }
    return false;
}

// The persistent id of a migrated document: a version 4 UUID made from the digest of the source
// text, the request and the destination, so that the same migration always names the same id.
std::string migration_id(std::string_view source_sha256, std::string_view fingerprint, stdfs::path const& destination)
{
    auto const digest
        = persistence::digest(std::string(source_sha256) + ":" + std::string(fingerprint) + ":" + destination.string());
    uuid::Bytes bytes {};
    // Each pair of hex digits gives one byte, so just the start of the digest is used.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::stoi(digest.substr(2 * i, 2), nullptr, 16));
    // Sets the version and variant bits of a version 4 UUID: byte 6 gets 4 as its high half, so
    // 0xAB becomes 0x4B, and byte 8 gets 10 as its top two bits, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuid::format(bytes);
}

}

Result<std::string_view> path_text(json::Value const& request, std::string_view key)
{
    auto const value = TRY(text(request, key));
    // System calls read a path up to its first NUL, so a text with one inside would name a
    // different file from the one it shows. Document names and checkpoint ids are read through
    // this check too.
    if (value.find('\0') != std::string_view::npos)
        return Error(std::string(key) + " must not contain a NUL byte");
    return value;
}

// Searches depth first and stops at the first match. The type and the url must stand in the same
// object, and the url must match exactly: "./a.png" does not find "a.png".
bool references_image(json::Value const& value, std::string_view url)
{
    if (value.is_array()) {
        for (auto const& item : value.as_array()) {
            if (references_image(item, url))
                return true;
        }
        return false;
    }
    if (!value.is_object())
        return false;
    if (value["type"].get_string() == std::optional<std::string_view>("image")
        && value["url"].get_string() == std::optional<std::string_view>(url))
        return true;
    for (auto const& member : value.as_object()) {
        if (references_image(member.value, url))
            return true;
    }
    return false;
}

Result<json::Value> open_document(Workspace& workspace, Call const& call)
{
    auto const requested = TRY(path_text(call.request, "path"));
    auto const path = TRY(workspace.storage().path(stdfs::path(std::string(requested))));
    // The id is made from the resolved path, so two spellings that resolve alike share one
    // session.
    auto const id = persistence::document_id(path);
    // A document that is already open is not read again; the answer describes the session in
    // memory, with any unsaved changes. The time stamp below is renewed in both cases.
    if (!workspace.sessions().contains(id)) {
        TRY(workspace.make_room());
        workspace.insert(id, TRY(workspace.storage().open(path)));
    }
    workspace.stamp(id);
    return describe(workspace.storage(), workspace.sessions().at(id));
}

Result<json::Value> create_document(Workspace& workspace, Call const& call)
{
    auto const& request = call.request;
    auto const& storage = workspace.storage();
    auto const requested = TRY(path_text(request, "path"));
    auto const path = TRY(storage.path(stdfs::path(std::string(requested))));
    auto const id = persistence::document_id(path);

    // A creation repeated after a restart finds its receipt in the recovery journal. The journal
    // makes an open document like any other, so it needs a free place too.
    if (!workspace.sessions().contains(id) && storage.has_recovery(path)) {
        TRY(workspace.make_room());
        workspace.insert(id, TRY(storage.open(path)));
    }
    if (auto const open = workspace.sessions().find(id); open != workspace.sessions().end()) {
        // Must come before the refusals below: a repeated creation finds its own document at the
        // path and has to get the first answer, not "already open".
        if (auto replayed = TRY(open->second.replay(call.idempotency_key, call.fingerprint)))
            return *replayed;
        // The path is taken by an open document; it is given up only when its file was deleted
        // after a save and no window shows it.
        if (shown_in_window(workspace, id) || !open->second.disk_hash || TRY(something_at(path)))
            return Error("A document at this path is already open");
        // Giving up the path closes the session, which would lose changes that exist nowhere in
        // the missing file.
        if (open->second.dirty())
            return Error("The file at this path was deleted, and its document has unsaved changes. Open the "
                         "document to keep them, or choose another name");
        workspace.close(id);
    }
    // Also guards the case where no session was open and a file simply stands there.
    if (TRY(something_at(path)))
        return Error("A document already exists at this path");
    TRY(workspace.make_room());
    // Taken before the content is built and handed to the session below, so the path stays locked
    // for as long as the session keeps it. If a step in between fails, the local lock is destroyed
    // on return.
    auto lock = TRY(persistence::Storage::acquire(path));

    auto const value = TRY(initial_value(path, request["version"]));
    // The new document is made by parsing written text, the same way `reload_document` makes one
    // from a file.
    auto document = TRY(Document::from_bytes_scoped(path, json::write_pretty(value) + "\n", storage.root()));
    // Any starter that is not null counts: an empty object still adds the slide and a deck named
    // "Slides".
    if (auto const& starter = request["starter"]; !starter.is_null())
        document = TRY(editing::apply(document, TRY(starter_batch(document, starter)), id + ":starter")).document;

    persistence::Session session(std::move(document));
    session.lock = std::move(lock);
    (void)TRY(session.replay(call.idempotency_key, call.fingerprint));
    // Recorded before the session is inserted, so a failure here leaves no half-created document
    // open.
    auto result = TRY(record(storage, session, call.idempotency_key, call.fingerprint,
        session.summary().with("created", json::Value(true))));
    workspace.insert(id, std::move(session));
    return result;
}

Result<json::Value> save_document(Workspace& workspace, Call const& call)
{
    auto const& storage = workspace.storage();
    auto copy = *call.session;
    // Stays empty when the request has no string "path".
    std::optional<stdfs::path> target;
    if (call.request["path"].is_string())
        target = TRY(storage.path(stdfs::path(std::string(TRY(path_text(call.request, "path"))))));
    // The file may already hold the current text (an earlier save wrote it but failed after).
    auto const current = TRY(persistence::current_hash(copy.document.path()));
    // Adopts the hash on disk just when it equals that of the document; a file with other content
    // leaves `disk_hash` as it was.
    if (current && *current == copy.document.sha256())
        copy.disk_hash = current;
    auto const saved = TRY(storage.save(copy, target)).with("documentId", call.request["documentId"]);
    // The file is already written at this point, which is why this call alone passes `Warns` for a
    // journal failure.
    auto result = TRY(record(storage, copy, call.idempotency_key, call.fingerprint, saved, JournalFailure::Warns));
    *call.session = std::move(copy);
    return result;
}

Result<json::Value> reload_document(Workspace& workspace, Call const& call)
{
    auto const& request = call.request;
    auto const& storage = workspace.storage();
    auto const& session = *call.session;
    // Just the JSON value true lets unsaved changes go; a text "true" or the number 1 does not.
    if (session.dirty() && request["discardUnsaved"] != json::Value(true))
        return Error("Unsaved changes exist; save a copy first or explicitly set discardUnsaved:true");
    auto const& path = session.document.path();
    if (!utf::is_valid(path.native()))
        return Error("Invalid document path");
    // Resolves the path anew, so that a folder since replaced by a link to another place is
    // noticed before reading.
    if (TRY(storage.path(path)) != path)
        return Error("Source path changed");
    if (!TRY(something_at(path)))
        return Error("File was removed outside the app; save a copy or restore it");
    auto bytes = TRY(document::read_source(path).with_context(fmt::format("Couldn't read {}", path.string())));
    // Reading and parsing come before the session is copied, so a file that cannot be parsed ends
    // the reload with the open document untouched.
    auto parsed = TRY(Document::from_bytes_scoped(path, bytes, storage.root()));

    auto copy = session;
    // When the file holds the same bytes, no undo step is added and the revision stays; just the
    // disk hash is refreshed below.
    if (bytes != session.document.source()) {
        TRY(utf::validate(session.document.source()));
        auto const actor = request["actor"].get_string().value_or("mcp");
        auto const label = request["label"].get_string().value_or(method_label(request));
        // Puts the text from before the reload on the undo stack, so undo can bring back what the
        // file replaced, discarded edits included.
        copy.push_undo_as(session.document.shared_source(), actor, label);
        copy.document = std::move(parsed);
        copy.revision += 1;
    }
    // Applies in both cases: document and file now hold the same bytes.
    copy.disk_hash = copy.document.sha256();
    auto const summary = copy.summary();
    // Both sessions are needed for the change entry, so it is added while `session` still holds
    // the old document. An unchanged reload adds none.
    if (copy.revision != session.revision)
        append_change(session, copy, request, call.method);
    auto result = TRY(record(storage, copy, call.idempotency_key, call.fingerprint, summary));
    *call.session = std::move(copy);
    return result;
}

Result<json::Value> rename_document(Workspace& workspace, Call const& call)
{
    auto const& storage = workspace.storage();
    auto const old_id = std::string(TRY(text(call.request, "documentId")));
    auto const& session = *call.session;
    auto const name = TRY(path_text(call.request, "name"));

    auto const& path = session.document.path();
    auto const current_extension = path.extension().native();
    // The current extension is kept, so a rename cannot change the format; a file without a usable
    // one gets "lumo".
    std::string const extension = current_extension.size() > 1 && utf::is_valid(current_extension)
        ? current_extension.substr(1)
        : std::string("lumo");
    auto base = utf::trim_white_space(name);
    // Drops an extension typed along with the name, so "Plan .lumo" gives "Plan" after the second
    // trim. The match is exact: for a "lumo" file, "Plan.pen" becomes "Plan.pen.lumo".
    if (base.ends_with("." + extension))
        base = utf::trim_white_space(base.substr(0, base.size() - extension.size() - 1));
    // A slash would move the file to another folder, and a leading dot would hide it. The length
    // is that of the base, without the extension.
    if (base.empty() || base.starts_with('.') || base.find_first_of("/:") != std::string_view::npos
        || base.size() > MAX_DOCUMENT_NAME_BYTES)
        return Error("Enter a name of up to 200 characters, without a slash or colon");

    auto const renamed_path = path.parent_path() / (std::string(base) + "." + extension);
    // Keeping the same name succeeds without touching the disk.
    if (renamed_path == path)
        return describe(storage, session);
    if (!utf::is_valid(renamed_path.native()))
        return Error("Non-UTF8 document path");
    auto const resolved = TRY(storage.path(renamed_path));

    // Checkpoints follow the renamed file. Once the file has its new name a failure to finish
    // their move is not the rename's: the next access to them finishes it.
    auto const checkpoints = TRY(review::Move::prepare(storage.root(), path, resolved));
    auto copy = session;
    // The result is held and checked later, not passed to `TRY`, so that the checkpoint move is
    // finished whether or not the rename worked.
    auto renamed = storage.rename(copy, resolved);
    (void)checkpoints.finish();
    if (renamed.is_error())
        return renamed.release_error();
    auto const new_id = persistence::document_id(copy.document.path());
    // The id follows the path, so the session has to change its key. The answer is then read
    // through the new id and names the old one, which clients still hold.
    workspace.rekey(old_id, new_id, std::move(copy));
    auto const described = TRY(describe(storage, workspace.sessions().at(new_id)));
    return described.with("renamedFrom", json::Value(old_id));
}

Result<json::Value> migrate_document(Workspace& workspace, Call const& call)
{
    auto const& storage = workspace.storage();
    auto const& session = *call.session;
    auto const& document = session.document;
    auto const requested = TRY(path_text(call.request, "path"));
    auto const destination = TRY(storage.path(stdfs::path(std::string(requested))));
    if (!utf::is_valid(destination.native()) || !has_extension(destination, "lumo"))
        return Error("Choose a new .lumo migration path");
    // Paths compare component by component.
    if (destination.parent_path() != document.path().parent_path())
        return Error("Migrate beside the source file; use Portable copy to move it with its assets");
    // Held until the call returns, so it covers both the check of the destination and the write.
    auto const lock = TRY(persistence::Storage::acquire(destination));

    auto const migrated = TRY(native::migrate(document));
    auto const persistent_id = migration_id(document.sha256(), call.fingerprint, destination);
    // The id given to the document depends just on the source hash, the request and the
    // destination, so a repeated migration does not differ by a random id.
    auto const text = TRY(editing::reconcile(
        document.source(), document.value(), migrated.with("documentId", json::Value(persistent_id))));
    (void)TRY(Document::from_bytes_scoped(destination, text, storage.root()));
    // Copied ahead of the document, so the new file does not appear before its asset index. The
    // parse above has by then shown that the text can be opened.
    TRY(asset_store::copy_index(document.path(), destination));
    auto const sha256 = persistence::digest(text);
    // A file with the same hash counts as the result of an earlier run and the call succeeds
    // again; different content is left alone and refused.
    if (auto const existing = TRY(persistence::current_hash(destination))) {
        if (*existing != sha256)
            return Error("Migration destination already exists with different content");
    } else {
        TRY(persistence::atomic_write(destination, text, persistence::Replace::No));
    }

    auto const result = json::Value::object({
        { "path", json::Value(destination.string()) },
        { "persistentDocumentId", json::Value(persistent_id) },
        { "revision", json::Value(session.revision) },
        { "sha256", json::Value(sha256) },
        { "sourceUnchanged", json::Value(true) },
    });
    // The copy serves just to hold the recorded answer. The source document, its revision and its
    // unsaved state are not edited, and the new file is not opened here.
    auto copy = session;
    auto answer = TRY(record(storage, copy, call.idempotency_key, call.fingerprint, result));
    *call.session = std::move(copy);
    return answer;
}

Result<json::Value> cache_asset(Workspace& workspace, Call const& call)
{
    auto const& session = *call.session;
    auto const url = TRY(text(call.request, "url"));
    if (!references_image(session.document.value(), url))
        return Error("Image URL is not referenced by this document");
    auto const requested = stdfs::path(std::string(TRY(path_text(call.request, "sourcePath"))));
    // A relative source is taken from the workspace root, never from the service's own folder.
    auto const joined = requested.is_absolute() ? requested : workspace.root() / requested;
    // Links are resolved before the test below, so a link inside the workspace that points outside
    // is judged by its target.
    auto const source = stdfs::path(
        TRY(fs::realpath(joined.string()).with_context(fmt::format("Couldn't find {}", joined.string()))));
    auto const status = TRY(fs::stat(source.string()));
    // Folders and devices are refused with the same message as a file outside the workspace.
    if (!fs::is_inside(source, workspace.root()) || !S_ISREG(status.st_mode))
        return Error("Asset source must be inside the workspace");
    auto const replace
        = call.request["replace"] == json::Value(true) ? asset_store::Replace::Yes : asset_store::Replace::No;
    auto const imported = TRY(asset_store::import(session.document.path(), url, source, replace));
    // Caching does not edit the document, so the answer gives the session's revision unchanged.
    return imported.with("documentId", call.request["documentId"]).with("revision", json::Value(session.revision));
}

Result<json::Value> create_checkpoint(Workspace& workspace, Call const& call)
{
    // Just the JSON value true makes the checkpoint automatic; an absent or other value makes it
    // manual.
    auto const kind = call.request["automatic"] == json::Value(true) ? review::CheckpointKind::Automatic
                                                                     : review::CheckpointKind::Manual;
    auto const name = TRY(path_text(call.request, "name"));
    return review::create_kind(workspace.storage(), *call.session, name, kind);
}

Result<json::Value> delete_checkpoint(Workspace& workspace, Call const& call)
{
    auto const id = TRY(path_text(call.request, "checkpointId"));
    return review::remove(workspace.storage(), *call.session, id);
}

Result<json::Value> compare_checkpoint(Workspace& workspace, Call const& call)
{
    auto const id = TRY(path_text(call.request, "checkpointId"));
    auto const checkpoint = TRY(review::load(workspace.storage(), *call.session, id));
    // The checkpoint is compared with the document in memory, so unsaved edits are part of the
    // difference.
    return review::change(checkpoint, call.session->document, call.request, call.session->revision);
}

}
