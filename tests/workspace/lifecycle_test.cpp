/*
 * Drives a Workspace through the JSON requests that open, create, save, reload, rename, migrate
 * and checkpoint documents, and checks the answers together with the files left on disk. The
 * fixture's helpers build request text and hand back document ids, which later requests use to
 * reach the same session. Where a state is awkward to reach by requests, a test sets it directly
 * in the workspace's sessions, previews or editors; changing a session's disk_hash, for example,
 * makes it count as unsaved. Requests that change a document also carry an idempotency key or the
 * revision they expect, so the order of calls within a test matters. The last test calls
 * references_image without a workspace.
 */
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/lifecycle.h"
#include "workspace/workspace.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

using test_files::ScopedEnv;
using test_files::TempFolder;

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// Binary mode keeps the bytes as they are on disk, which the digest comparisons rely on. A file
// that cannot be opened reads as an empty string.
std::string read(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream out;
    out << file.rdbuf();
    return out.str();
}

// Repeats the whole text, not one byte: "é" 210 times is 420 bytes in UTF-8. A count of zero gives
// an empty string.
std::string repeat(std::string_view text, int count)
{
    std::string out;
    for (int n = 0; n < count; ++n)
        out += text;
    return out;
}

// A workspace over a fresh folder, with its own image cache, spoken to through Workspace::handle.
class Lifecycle : public testing::Test {
protected:
    Result<json::Value> call(std::string_view text) { return m_workspace.handle(parse(text)); }

    // A request of `method` on the document `id` with further keys.
    Result<json::Value> on(std::string const& id, std::string_view method, std::string_view keys = "")
    {
        // The keys are spliced in as JSON members without a leading comma, which is added here
        // when there are some; a comma before the closing brace would not be valid JSON. Values
        // are not escaped, so the caller must pass them ready for JSON.
        return call(R"({"method": ")" + std::string(method) + R"(", "documentId": ")" + id + "\""
            + (keys.empty() ? "" : ", ") + std::string(keys) + "}");
    }

    // Unlike the keys of on(), `more` must bring its own leading comma. A failed creation is
    // reported by EXPECT, since ASSERT cannot be used in a function that returns a value, and the
    // caller then gets an empty id.
    std::string create(std::string_view path, std::string_view key, std::string_view more = "")
    {
        auto const created = call(R"({"method": "create_document", "path": ")" + std::string(path)
            + R"(", "idempotencyKey": ")" + std::string(key) + "\"" + std::string(more) + "}");
        EXPECT_THAT(created, IsOk());
        return created.is_ok() ? std::string(created.value()["documentId"].as_string()) : "";
    }

    // Writes the text to the folder first, so the session starts out equal to its file. On failure
    // it returns an empty id, as create() does.
    std::string open(std::string_view name, std::string_view text)
    {
        m_temp.write(name, text);
        auto const opened = call(R"({"method": "open_document", "path": ")" + std::string(name) + "\"}");
        EXPECT_THAT(opened, IsOk());
        return opened.is_ok() ? std::string(opened.value()["documentId"].as_string()) : "";
    }

    // Declaration order matters: the folder has to exist before its path is used, and the cache
    // variable has to be set before the workspace is created. Destruction runs the other way, so
    // the workspace goes first.
    TempFolder m_temp { "lumora-lifecycle" };
    ScopedEnv m_cache { "TESSARY_ASSET_CACHE", (m_temp.path() / ".cache").string() };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
};

TEST_F(Lifecycle, RefusesNulBytesInPathsBeforeTouchingTheDisk)
{
    auto const id = open("deck.pen", test_documents::document_text("f"));
    struct Case {
        std::string_view name;
        std::string request;
        std::string_view error;
    };
    Case const cases[] = {
        { "open", R"({"method": "open_document", "path": "a\u0000.pen"})", "path must not contain a NUL byte" },
        { "create", R"({"method": "create_document", "path": "a\u0000.pen", "idempotencyKey": "k"})",
            "path must not contain a NUL byte" },
        { "rename", R"({"method": "rename_document", "documentId": ")" + id + R"(", "name": "b\u0000c"})",
            "name must not contain a NUL byte" },
        { "save copy",
            R"({"method": "save_document", "documentId": ")" + id
                + R"(", "idempotencyKey": "s", "expectedRevision": 0, "path": "x\u0000.pen"})",
            "path must not contain a NUL byte" },
        { "cache asset",
            R"({"method": "cache_asset", "documentId": ")" + id
                + R"(", "expectedRevision": 0, "url": "u", "sourcePath": "a\u0000"})",
            "Image URL is not referenced by this document" },
        { "checkpoint",
            R"({"method": "create_checkpoint", "documentId": ")" + id
                + R"(", "expectedRevision": 0, "name": "a\u0000"})",
            "name must not contain a NUL byte" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(call(c.request), FailsWith(c.error));
    }
    // The refused checkpoint must not leave even its folder behind.
    EXPECT_FALSE(std::filesystem::exists(m_temp.path() / ".tessary" / "checkpoints"));
}

TEST_F(Lifecycle, CreatesTheInitialDocumentByExtensionAndVersion)
{
    struct Case {
        std::string_view name;
        std::string_view path;
        std::string_view version;
        std::string_view format_version;
        std::string_view error;
    };
    // An empty error marks a case that should succeed. The version fragment brings its own comma.
    // A version that is not text counts as absent, so the number 2 still gives 1.0, and the
    // upper-case extension .PEN is recognised like .pen.
    static constexpr Case cases[] = {
        { "native without version", "a.lumo", "", "1.0", "" },
        { "native 1.0", "b.varn", R"(, "version": "1.0")", "1.0", "" },
        { "native with a version that is no text", "c.lumo", R"(, "version": 2)", "1.0", "" },
        { "native 2.0", "d.lumo", R"(, "version": "2.0")", "", "New lumora documents use format version 1.0" },
        { "compatibility default", "e.PEN", "", "2.21", "" },
        { "compatibility version", "f.pen", R"(, "version": "2.8")", "2.8", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the key "k" without a clash, because each creates a document at a
        // different path.
        auto const created = call(R"({"method": "create_document", "path": ")" + std::string(c.path)
            + R"(", "idempotencyKey": "k")" + std::string(c.version) + "}");
        if (!c.error.empty()) {
            EXPECT_THAT(created, FailsWith(c.error));
            continue;
        }
        ASSERT_THAT(created, IsOk());
        EXPECT_EQ(created.value()["created"], json::Value(true));
        EXPECT_EQ(created.value()["dirty"], json::Value(true));
        EXPECT_EQ(created.value()["version"], json::Value(c.format_version));
        // A new document lives in its session until it is saved, which is why it is dirty and no
        // file exists at its path yet.
        EXPECT_FALSE(std::filesystem::exists(m_temp.path() / c.path));
    }
}

TEST_F(Lifecycle, StarterDecksAreNamedFromTheTrimmedDeckName)
{
    struct Case {
        std::string_view name;
        std::string starter;
        std::string deck;
    };
    // Two limits apply in turn, 200 characters and then 240 bytes. The 250 one-byte letters are
    // cut to 200 by the first. The 70 emoji pass it, but take 280 bytes and are cut to 240 / 4 =
    // 60.
    Case const cases[] = {
        { "blank", R"({"deckName": "   "})", "Slides" },
        { "not an object", "true", "Slides" },
        { "trimmed", R"({"deckName": " Q3 "})", "Q3" },
        { "250 characters", R"({"deckName": ")" + std::string(250, 'n') + "\"}", std::string(200, 'n') },
        // A deck name may hold 240 bytes: 200 characters of two bytes are cut further, on a
        // character boundary.
        { "characters of two bytes", R"({"deckName": ")" + repeat("é", 210) + "\"}", repeat("é", 120) },
        { "characters of four bytes", R"({"deckName": ")" + repeat("😀", 70) + "\"}", repeat("😀", 60) },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own path, s0.lumo, s1.lumo and so on, so that no case
        // meets a document that is already open.
        auto const created = call(R"({"method": "create_document", "path": "s)" + std::to_string(n++)
            + R"(.lumo", "idempotencyKey": "k", "starter": )" + c.starter + "}");
        ASSERT_THAT(created, IsOk());
        auto const& decks = created.value()["collections"]["decks"];
        ASSERT_EQ(decks.size(), 1u);
        EXPECT_EQ(decks[0]["name"], json::Value(c.deck));
        EXPECT_EQ(decks[0]["nodeIds"].size(), 1u);
        EXPECT_TRUE(decks[0]["id"].as_string().starts_with("deck-"));
    }
    // A null starter counts as no starter, unlike the value true above, which still produced a
    // deck with the default name.
    auto const plain
        = call(R"({"method": "create_document", "path": "plain.lumo", "idempotencyKey": "k", "starter": null})");
    EXPECT_EQ(plain.value()["collections"]["decks"], json::Value::empty_array());
}

TEST_F(Lifecycle, CreateReplaysItsReceiptAndKeepsAnOpenPath)
{
    auto const request = R"({"method": "create_document", "path": "talk.lumo", "idempotencyKey": "c1"})";
    auto const first = call(request).release_value();
    // The repeated request is answered from its receipt. It differs from the first answer by the
    // added "replayed" and "currentRevision", so those are removed before comparing.
    auto const again = call(request);
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again.value()["replayed"], json::Value(true));
    EXPECT_EQ(again.value().without("replayed").without("currentRevision"), first);
    // Version 1.0 is what the first request got by default, yet spelling it out makes this a
    // different request: the requests are compared, not their results.
    EXPECT_THAT(call(R"({"method": "create_document", "path": "talk.lumo", "idempotencyKey": "c1", "version": "1.0"})"),
        FailsWith("idempotencyKey was already used for a different request"));
    // A new key asks for a new creation. The document has not been saved, so it is the open
    // session that blocks the path, not a file.
    EXPECT_THAT(call(R"({"method": "create_document", "path": "talk.lumo", "idempotencyKey": "c2"})"),
        FailsWith("A document at this path is already open"));
    // Here the opposite holds: a file is on disk and no session has it open.
    m_temp.write("taken.lumo", "{}");
    EXPECT_THAT(call(R"({"method": "create_document", "path": "taken.lumo", "idempotencyKey": "c3"})"),
        FailsWith("A document already exists at this path"));
}

TEST_F(Lifecycle, CreateGivesUpAnOpenDocumentWhoseFileWasDeletedOnlyWhenClean)
{
    auto const clean = open("clean.pen", test_documents::document_text("f"));
    auto const dirty = open("dirty.pen", test_documents::document_text("f"));
    // No text has this hash, so the session counts as having unsaved changes without an edit being
    // made.
    m_workspace.sessions().at(dirty).disk_hash = "0000";
    // The preview belongs to the clean document and must disappear when its session is given up,
    // as the last check confirms.
    m_workspace.previews().push_back(parse(R"({"documentId": ")" + clean + R"(", "previewId": "p"})"));
    std::filesystem::remove(m_temp.path() / "clean.pen");
    std::filesystem::remove(m_temp.path() / "dirty.pen");

    EXPECT_THAT(call(R"({"method": "create_document", "path": "dirty.pen", "idempotencyKey": "k"})"),
        FailsWith("The file at this path was deleted, and its document has unsaved changes. Open the document to "
                  "keep them, or choose another name"));
    // The clean session held nothing beyond the deleted file's last text, so it may give way to a
    // new document at the same path.
    auto const created = call(R"({"method": "create_document", "path": "clean.pen", "idempotencyKey": "k"})");
    ASSERT_THAT(created, IsOk());
    EXPECT_EQ(created.value()["version"], json::Value("2.21"));
    EXPECT_TRUE(m_workspace.previews().empty());
}

TEST_F(Lifecycle, EveryWayIntoTheTableMakesRoomFirst)
{
    // Creating and then closing leaves a recovery journal without an open session, which the last
    // request of this test tries to bring back.
    auto const recovered = create("again.lumo", "c1");
    m_workspace.close(recovered);
    for (int n = 0; n < 64; ++n) {
        auto const id = open("doc" + std::to_string(n) + ".pen", test_documents::document_text("f"));
        // Without a disk hash the session counts as unsaved and cannot be closed to make room.
        // After 64 rounds the table is full of such documents.
        m_workspace.sessions().at(id).disk_hash.reset();
    }
    auto const full = "64 documents with unsaved edits or open windows are in use. Save some of them, then try again";
    // Written directly rather than through open(), which would report the expected refusal as a
    // test failure.
    m_temp.write("extra.pen", test_documents::document_text("f"));
    EXPECT_THAT(call(R"({"method": "open_document", "path": "extra.pen"})"), FailsWith(full));
    EXPECT_THAT(call(R"({"method": "create_document", "path": "new.lumo", "idempotencyKey": "k"})"), FailsWith(full));
    // A creation repeated after a restart reopens its recovery journal: that is one more document too.
    EXPECT_THAT(
        call(R"({"method": "create_document", "path": "again.lumo", "idempotencyKey": "c1"})"), FailsWith(full));
    // The three refused requests neither added a session nor pushed one out.
    EXPECT_EQ(m_workspace.sessions().size(), 64u);
}

TEST_F(Lifecycle, SaveWritesTheTextAndReloadBringsTheFileBack)
{
    auto const id = create("talk.lumo", "c1");
    // A created document is at revision 0, and saving does not advance it: the copy and the first
    // reload below still expect 0.
    auto const saved = on(id, "save_document", R"("idempotencyKey": "s1", "expectedRevision": 0)");
    ASSERT_THAT(saved, IsOk());
    auto const text = read(m_temp.path() / "talk.lumo");
    EXPECT_EQ(saved.value()["sha256"], json::Value(persistence::digest(text)));
    EXPECT_EQ(saved.value()["documentId"], json::Value(id));

    // Saving to another path writes a copy, and the session stays with the original path and id.
    auto const copied
        = on(id, "save_document", R"("idempotencyKey": "s2", "expectedRevision": 0, "path": "copy.lumo")");
    ASSERT_THAT(copied, IsOk());
    EXPECT_EQ(copied.value()["savedCopy"], json::Value(true));
    EXPECT_TRUE(m_workspace.sessions().contains(id));

    // Clean and unchanged: nothing to take back.
    auto const same = on(id, "reload_document", R"("idempotencyKey": "r1", "expectedRevision": 0)");
    ASSERT_THAT(same, IsOk());
    EXPECT_EQ(same.value()["revision"], json::Value(0));

    // Dirty: refused unless the request gives the unsaved text up; the file's text comes back as
    // an undoable step.
    auto& session = m_workspace.sessions().at(id);
    // The document is replaced behind the session's back, so neither the revision nor the history
    // moves. With the disk hash set to that of the saved file, the difference counts as an unsaved
    // edit and not as an outside change to the file.
    session.document = session.document.reparse(R"({"version": "2.8", "children": []})").release_value();
    session.disk_hash = persistence::digest(text);
    EXPECT_THAT(on(id, "reload_document", R"("idempotencyKey": "r2", "expectedRevision": 0)"),
        FailsWith("Unsaved changes exist; save a copy first or explicitly set discardUnsaved:true"));
    auto const reloaded
        = on(id, "reload_document", R"("idempotencyKey": "r3", "expectedRevision": 0, "discardUnsaved": true)");
    ASSERT_THAT(reloaded, IsOk());
    EXPECT_EQ(reloaded.value()["revision"], json::Value(1));
    EXPECT_EQ(reloaded.value()["dirty"], json::Value(false));
    // The reference taken before the requests is still used here, so the reload has to change the
    // session in place rather than put a new one in the table.
    EXPECT_EQ(session.document.source(), text);
    EXPECT_EQ(session.changes.size(), 1u);
    // The discarded text is not lost, since one undo brings it back. The undo is a further
    // revision, from 1 to 2, hence the 2 in the last request.
    ASSERT_THAT(session.step(persistence::HistoryDirection::Undo), IsOk());
    EXPECT_EQ(session.document.source(), R"({"version": "2.8", "children": []})");

    // With the file gone there is nothing to reload, so even discardUnsaved does not let the
    // request through.
    std::filesystem::remove(m_temp.path() / "talk.lumo");
    EXPECT_THAT(on(id, "reload_document", R"("idempotencyKey": "r4", "expectedRevision": 2, "discardUnsaved": true)"),
        FailsWith("File was removed outside the app; save a copy or restore it"));
}

TEST_F(Lifecycle, RenameKeepsOneExtensionAndMovesTheSession)
{
    auto const id = open("talk.lumo", R"({"version": "2.8", "children": []})");
    struct Case {
        std::string_view name;
        std::string_view error;
    };
    // The name " .lumo " has nothing in front of its extension once the spaces are trimmed, so it
    // is refused like the empty name.
    static constexpr Case refused[] = {
        { "", "Enter a name of up to 200 characters, without a slash or colon" },
        { " .lumo ", "Enter a name of up to 200 characters, without a slash or colon" },
        { ".hidden", "Enter a name of up to 200 characters, without a slash or colon" },
        { "a/b", "Enter a name of up to 200 characters, without a slash or colon" },
        { "a:b", "Enter a name of up to 200 characters, without a slash or colon" },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(on(id, "rename_document", R"("name": ")" + std::string(c.name) + "\""), FailsWith(c.error));
    }
    EXPECT_THAT(on(id, "rename_document", R"("name": ")" + std::string(201, 'n') + "\""),
        FailsWith("Enter a name of up to 200 characters, without a slash or colon"));
    // The name is given without an extension and still collides, because the document's own .lumo
    // is added before looking for a file.
    m_temp.write("taken.lumo", "{}");
    EXPECT_THAT(on(id, "rename_document", R"("name": "taken")"), FailsWith("A document with that name already exists"));

    // Trimmed and with its extension taken off, this is the name the document already has. The
    // request succeeds without a move, so "renamedFrom" is absent.
    auto const unchanged = on(id, "rename_document", R"("name": " talk.lumo ")");
    ASSERT_THAT(unchanged, IsOk());
    EXPECT_FALSE(unchanged.value().contains("renamedFrom"));

    // The checkpoint, the editor window and the usage stamp are all tied to the old id before the
    // rename, and the checks below follow them to the new one.
    auto const point = on(id, "create_checkpoint", R"("expectedRevision": 0, "name": "Before")").release_value();
    m_workspace.editors().insert_or_assign("w", parse(R"({"documentId": ")" + id + R"(", "windowId": "w"})"));
    auto const stamp = m_workspace.last_used().at(id);
    auto const renamed = on(id, "rename_document", R"("name": "Deck.lumo")");
    ASSERT_THAT(renamed, IsOk());
    auto const new_id = std::string(renamed.value()["documentId"].as_string());
    EXPECT_EQ(renamed.value()["renamedFrom"], json::Value(id));
    EXPECT_EQ(renamed.value()["path"], json::Value((m_temp.path() / "Deck.lumo").string()));
    EXPECT_FALSE(m_workspace.sessions().contains(id));
    // The stamps count uses: the rename is exactly one use after the checkpoint, which left the
    // stamp read above.
    EXPECT_EQ(m_workspace.last_used().at(new_id), stamp + 1);
    EXPECT_EQ(m_workspace.editors().at("w")["documentId"], json::Value(new_id));
    auto const listed = on(new_id, "get_review").release_value();
    ASSERT_EQ(listed["checkpoints"].size(), 1u);
    EXPECT_EQ(listed["checkpoints"][0]["id"], point["id"]);
    // Listing needs the checkpoint's record; comparing it also needs the snapshot, so this shows
    // that both were moved.
    EXPECT_THAT(
        on(new_id, "compare_checkpoint", R"("checkpointId": ")" + std::string(point["id"].as_string()) + "\""), IsOk());
    EXPECT_FALSE(std::filesystem::exists(m_temp.path() / ".tessary" / "checkpoints" / id));
}

// What a crash in an earlier rename could leave under the name a document is renamed to: a copy
// of a checkpoint deleted since, a record whose snapshot never arrived, automatic checkpoints of
// their own. None of it joins the renamed document's checkpoints.
TEST_F(Lifecycle, RenameGivesTheNewNameExactlyTheDocumentsCheckpoints)
{
    namespace stdfs = std::filesystem;
    auto const checkpoints = m_temp.path() / ".tessary" / "checkpoints";
    auto const deck = m_temp.path() / "Deck.lumo";
    // The id follows from the path, so the folder the rename will use can be worked out, and
    // filled, before Deck.lumo exists.
    auto const left_over = checkpoints / persistence::document_id(deck);
    // A record under the new name, as an earlier rename would have copied it.
    auto const put = [&](json::Value const& record) {
        stdfs::create_directories(left_over);
        // The path is rewritten to the new file so that the record looks as if it belonged there.
        // The stream is a temporary, closed at the end of the statement, so the record is on disk
        // before the rename.
        std::ofstream(left_over / (std::string(record["id"].as_string()) + ".json"))
            << json::write_compact(record.with("path", json::Value(deck.string())));
    };
    struct Case {
        std::string_view name;
        std::function<void(std::string const& id, json::Value const& deleted)> leave;
    };
    Case const cases[] = {
        { "a deleted checkpoint", [&](std::string const&, json::Value const& deleted) { put(deleted); } },
        { "a record without its snapshot",
            [&](std::string const&, json::Value const& deleted) {
                // This hash matches no snapshot in the folder, so the record points to a text that
                // cannot be found.
                put(deleted.with("sha256", json::Value(persistence::digest("gone"))));
            } },
        { "automatic checkpoints",
            [&](std::string const&, json::Value const& deleted) {
                // Eight records with ids of their own share one text, since the hash is left as it
                // was. The single snapshot written after the loop therefore completes them all,
                // and they cannot be dropped for lack of one.
                for (int n = 0; n < 8; ++n) {
                    put(deleted.with("automatic", json::Value(true))
                            .with("id", json::Value(persistence::digest(std::to_string(n))))
                            .with("name", json::Value("Before edit · r" + std::to_string(n))));
                }
                std::ofstream(left_over / (std::string(deleted["sha256"].as_string()) + ".snapshot"))
                    << read(m_temp.path() / "talk.lumo");
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without checkpoints and without Deck.lumo, which would otherwise block
        // the rename as a name already taken.
        stdfs::remove_all(m_temp.path() / ".tessary");
        std::filesystem::remove(deck);
        auto const id = open("talk.lumo", R"({"version": "2.8", "children": []})");
        auto const kept = on(id, "create_checkpoint", R"("expectedRevision": 0, "name": "Kept")").release_value();
        // Both checkpoints are taken of the same text and so share a hash. A left-over record of
        // "Gone" could thus find the snapshot that "Kept" brings along, and a missing snapshot
        // would not be enough to rule it out.
        auto const deleted = on(id, "create_checkpoint", R"("expectedRevision": 0, "name": "Gone")").release_value();
        ASSERT_THAT(on(id, "delete_checkpoint",
                        R"("expectedRevision": 0, "checkpointId": ")" + std::string(deleted["id"].as_string()) + "\""),
            IsOk());
        // The left-overs go in after the deletion and before the rename, the state an interrupted
        // earlier rename would leave.
        c.leave(id, deleted);

        auto const renamed = on(id, "rename_document", R"("name": "Deck")");
        ASSERT_THAT(renamed, IsOk());
        auto const new_id = std::string(renamed.value()["documentId"].as_string());
        auto const listed = on(new_id, "get_review").release_value();
        ASSERT_EQ(listed["checkpoints"].size(), 1u);
        EXPECT_EQ(listed["checkpoints"][0]["id"], kept["id"]);
        // Back to the old name: still only the one.
        auto const back = on(new_id, "rename_document", R"("name": "talk")");
        ASSERT_THAT(back, IsOk());
        // Returning to the old path restores the old id, so it can be used again. The single entry
        // shows that nothing was picked up under either name.
        auto const again = on(id, "get_review").release_value();
        ASSERT_EQ(again["checkpoints"].size(), 1u);
        EXPECT_EQ(again["checkpoints"][0]["id"], kept["id"]);
        // The next case opens the same path again, and closing here makes it start with a new
        // session instead of this one.
        m_workspace.close(id);
    }
}

TEST_F(Lifecycle, MigrationNamesTheSameDocumentForTheSameRequest)
{
    auto const id = open("old.pen", R"({"version": "2.8", "children": [{"id": "a", "type": "frame"}]})");
    auto const migrate = R"("idempotencyKey": "m1", "expectedRevision": 0, "path": "new.lumo")";
    auto const first = on(id, "migrate_document", migrate).release_value();
    EXPECT_EQ(first["sha256"], json::Value(persistence::digest(read(m_temp.path() / "new.lumo"))));
    EXPECT_EQ(first["sourceUnchanged"], json::Value(true));
    // The receipt lost: the same request derives the same text, finds it there and succeeds.
    m_workspace.sessions().at(id).receipts.clear();
    EXPECT_EQ(on(id, "migrate_document", migrate).value(), first);
    // A new key leads to a different text for the same source, so the file written for m1 no
    // longer matches and is not overwritten.
    EXPECT_THAT(on(id, "migrate_document", R"("idempotencyKey": "m2", "expectedRevision": 0, "path": "new.lumo")"),
        FailsWith("Migration destination already exists with different content"));
    // The folder must exist, so that the second case is refused for leaving the source's folder
    // and not because the destination is missing.
    std::filesystem::create_directory(m_temp.path() / "sub");
    struct Case {
        std::string_view path;
        std::string_view error;
    };
    static constexpr Case refused[] = {
        { "new.varn", "Choose a new .lumo migration path" },
        { "sub/new.lumo", "Migrate beside the source file; use Portable copy to move it with its assets" },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_THAT(on(id, "migrate_document",
                        R"("idempotencyKey": "m3", "expectedRevision": 0, "path": ")" + std::string(c.path) + "\""),
            FailsWith(c.error));
    }
    // Migration writes a separate file, so the source session is still at its first revision after
    // the successes and refusals alike.
    EXPECT_EQ(m_workspace.sessions().at(id).revision, 0u);
}

TEST_F(Lifecycle, CacheAssetPinsOnlyReferencedImagesFromTheWorkspace)
{
    auto const id = open("deck.pen",
        R"({"version": "2.8", "children": [{"id": "f", "type": "frame", "children": [{"id": "i", "type": "image", "url": "img/a.bmp"}]}]})");
    std::filesystem::create_directory(m_temp.path() / "img");
    m_temp.write("img/a.bmp", test_files::tiny_image(3));
    TempFolder outside { "lumora-outside" };
    // This is a real image in a second temporary folder, so its location is the one thing wrong
    // with it.
    auto const elsewhere = outside.write("b.bmp", test_files::tiny_image(4));
    struct Case {
        std::string_view name;
        std::string keys;
        std::string error;
    };
    // Each case spoils one thing. The first has a valid source but a URL the document does not
    // use; the others have the right URL. A folder inside the workspace gets the same error as a
    // file outside it.
    Case const cases[] = {
        { "URL not used", R"("url": "img/b.bmp", "sourcePath": "img/a.bmp")",
            "Image URL is not referenced by this document" },
        { "outside", R"("url": "img/a.bmp", "sourcePath": ")" + elsewhere.string() + "\"",
            "Asset source must be inside the workspace" },
        { "a folder", R"("url": "img/a.bmp", "sourcePath": "img")", "Asset source must be inside the workspace" },
        { "missing", R"("url": "img/a.bmp", "sourcePath": "img/none.bmp")",
            "Couldn't find " + (m_temp.path() / "img/none.bmp").string() + ": No such file or directory" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(on(id, "cache_asset", R"("expectedRevision": 0, )" + c.keys), FailsWith(c.error));
    }
    auto const pinned
        = on(id, "cache_asset", R"("expectedRevision": 0, "url": "img/a.bmp", "sourcePath": "img/a.bmp")");
    ASSERT_THAT(pinned, IsOk());
    EXPECT_EQ(pinned.value()["documentId"], json::Value(id));
    // Pinning stores the image without editing the document, so the revision does not move.
    EXPECT_EQ(pinned.value()["revision"], json::Value(0));
    EXPECT_EQ(pinned.value()["sha256"], json::Value(persistence::digest(test_files::tiny_image(3))));
}

TEST(ImageReferences, AreImageObjectsAtAnyDepth)
{
    // An object counts when it has both the type "image" and the URL, under whatever key it sits.
    // The root's own "url" has no such type beside it, and the type "img" is not accepted.
    auto const root = parse(R"({"children": [{"fills": [{"type": "image", "url": "deep.png"}]}],
        "other": {"type": "image", "url": "meta.png"}, "url": "top.png", "x": {"type": "img", "url": "no.png"}})");
    EXPECT_TRUE(workspace::references_image(root, "deep.png"));
    EXPECT_TRUE(workspace::references_image(root, "meta.png"));
    EXPECT_FALSE(workspace::references_image(root, "top.png"));
    EXPECT_FALSE(workspace::references_image(root, "no.png"));
}

}
