/*
 * Tests a Workspace from three sides: its creation from a root and an output folder, the functions
 * that read fields of a JSON request, and the bookkeeping over open documents. The last group
 * writes real files to a temporary folder and inserts their sessions directly, so that each test
 * sets up which documents are dirty, stamped, previewed or shown in a window before it acts.
 * Failures are matched by message text, so rewording an error means changing it here too.
 */
#include "foundation/crypto.h"
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test_files::TempFolder;
using workspace::Workspace;

// Takes the value without checking for an error, so callers pass only valid strict JSON.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// A workspace over a fresh folder, with documents opened from files in it.
class OpenDocuments : public testing::Test {
protected:
    Workspace& workspace() { return m_workspace; }

    // Writes and opens "doc{n}.pen"; the answer is its documentId.
    std::string open(int n)
    {
        // Every file holds the same text; only the name differs from one n to the next.
        auto const path = m_temp.write("doc" + std::to_string(n) + ".pen", test_documents::document_text("f"));
        auto const resolved = m_workspace.storage().path(path).release_value();
        auto session = m_workspace.storage().open(resolved).release_value();
        // The id comes from the resolved path, so files with identical contents still get distinct
        // ids.
        auto id = persistence::document_id(resolved);
        m_workspace.insert(id, std::move(session));
        return id;
    }

    // The ids come back in opening order, which need not be their sorted order.
    std::vector<std::string> open_many(int count)
    {
        std::vector<std::string> ids;
        for (int n = 0; n < count; ++n)
            ids.push_back(open(n));
        return ids;
    }

    // A session without a disk hash counts as having unsaved edits, so make_room must not close
    // it.
    void make_dirty(std::string const& id) { m_workspace.sessions().at(id).disk_hash.reset(); }

    void show_in_window(std::string const& window, std::string const& id)
    {
        // Each window name holds one entry, so showing a second document in the same window
        // replaces the first.
        m_workspace.editors().insert_or_assign(window, json::Value::object({ { "documentId", json::Value(id) } }));
    }

    // Must stay declared before m_workspace: members are initialised in order, and the workspace
    // is created from this folder's path.
    TempFolder m_temp { "lumora-workspace" };
    Workspace m_workspace = Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
};

TEST(WorkspaceCreate, CanonicalisesRootsAndCreatesTheExportRoot)
{
    TempFolder temp;
    std::filesystem::create_directory(temp.path() / "ws");
    std::filesystem::create_directory_symlink(temp.path() / "ws", temp.path() / "link");
    // The root is given through a symlink with a trailing dot and must come out as the plain "ws"
    // path. Neither "exports" nor "deep" exists yet, so missing parents have to be created as
    // well.
    auto const created = Workspace::create(temp.path() / "link" / ".", temp.path() / "ws" / "exports" / "deep");
    ASSERT_THAT(created, IsOk());
    EXPECT_EQ(created->root(), temp.path() / "ws");
    EXPECT_EQ(created->output_root(), temp.path() / "ws" / "exports" / "deep");
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "ws" / "exports" / "deep"));
}

TEST(WorkspaceCreate, RefusesRootsThatAreNotFolders)
{
    TempFolder temp;
    auto const file = temp.write("file", "x");
    // A missing root is an error, whereas a missing output root is created.
    EXPECT_THAT(Workspace::create(temp.path() / "missing", temp.path() / "out"),
        FailsWith("Workspace root does not exist: No such file or directory"));
    EXPECT_THAT(Workspace::create(file, temp.path() / "out"), FailsWith("Workspace must be a directory"));
    EXPECT_THAT(Workspace::create(temp.path(), file), FailsWith("Output root must be a directory"));
    // A folder cannot be created beneath a regular file, so this fails with the system's own
    // message.
    EXPECT_THAT(Workspace::create(temp.path(), file / "below"), FailsWith("Not a directory"));
}

TEST(RequestFields, ReadTextAndRevision)
{
    auto const request = parse(R"({"name": "", "number": 3, "expectedRevision": 3, "zero": {"expectedRevision": 0}})");
    // An empty string is a present value, not a missing field.
    EXPECT_EQ(workspace::text(request, "name").value(), "");
    EXPECT_THAT(workspace::text(request, "number"), FailsWith("Missing string field number"));
    EXPECT_THAT(workspace::text(request, "absent"), FailsWith("Missing string field absent"));
    EXPECT_EQ(workspace::revision(request).value(), 3u);
    EXPECT_EQ(workspace::revision(request["zero"]).value(), 0u);

    // Only a non-negative integer will do: 3.0 is refused although it equals 3, and a null or
    // absent field gives the same message as a wrong type.
    for (auto const* text : { R"({"expectedRevision": 3.0})", R"({"expectedRevision": -1})",
             R"({"expectedRevision": "3"})", R"({"expectedRevision": null})", R"({})" }) {
        SCOPED_TRACE(text);
        EXPECT_THAT(
            workspace::revision(parse(text)), FailsWith("expectedRevision is required for every mutation and save"));
    }
}

TEST(RequestFields, FingerprintIsTheDigestOfTheCompactText)
{
    auto const one = parse(R"({"b": 1, "a": [1, 2]})");
    // Differs from the first text only in key order and whitespace, which must not affect the
    // fingerprint.
    auto const same = parse("{ \"a\" : [1,2],\n \"b\":1 }");
    auto const other = parse(R"({"b": 2, "a": [1, 2]})");
    EXPECT_EQ(workspace::fingerprint(one), workspace::fingerprint(same));
    EXPECT_NE(workspace::fingerprint(one), workspace::fingerprint(other));
    // Pins the exact hashed form: keys sorted, no spaces. Any change to the compact writer would
    // change every fingerprint.
    EXPECT_EQ(workspace::fingerprint(one), crypto::sha256_hex(R"({"a":[1,2],"b":1})"));
}

TEST_F(OpenDocuments, SessionLookupNamesWhatIsWrong)
{
    auto const id = open(0);
    EXPECT_THAT(workspace().session(parse(R"({"documentId": 7})")), FailsWith("Missing string field documentId"));
    EXPECT_THAT(workspace().session(parse(R"({"documentId": "nope"})")),
        FailsWith("Document not open; call open_document first"));
    auto const found = workspace().session(json::Value::object({ { "documentId", json::Value(id) } }));
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(persistence::document_id((*found)->document.path()), id);
}

TEST_F(OpenDocuments, HandleStampsOnlyStringDocumentIds)
{
    (void)workspace().handle(parse(R"({"method": "status", "documentId": 4})"));
    (void)workspace().handle(parse(R"({"method": "status", "documentId": null})"));
    // A documentId that is a number or null neither advances the clock nor leaves an entry.
    EXPECT_EQ(workspace().clock(), 0u);
    EXPECT_TRUE(workspace().last_used().empty());

    // A document that is not open is stamped all the same, and a failing request still counts.
    EXPECT_THAT(workspace().handle(parse(R"({"method": "get_layers", "documentId": "closed"})")),
        FailsWith("Document not open; call open_document first"));
    (void)workspace().handle(parse(R"({"method": "status", "documentId": "other"})"));
    // The clock advances once per stamped request and its new value is the stamp, so the first
    // document gets 1 and the second 2.
    EXPECT_EQ(workspace().clock(), 2u);
    EXPECT_EQ(workspace().last_used().at("closed"), 1u);
    EXPECT_EQ(workspace().last_used().at("other"), 2u);
}

TEST_F(OpenDocuments, MakeRoomBelowTheLimitClosesNothing)
{
    // One below the limit of 64, so there is already room for another document.
    open_many(63);
    ASSERT_THAT(workspace().make_room(), IsOk());
    EXPECT_EQ(workspace().sessions().size(), 63u);
}

TEST_F(OpenDocuments, MakeRoomClosesTheOldestCleanDocumentShownNowhere)
{
    auto ids = open_many(64);
    // Ties between documents without a stamp are broken by id, so the expected choice can be named
    // only once the ids are sorted.
    std::ranges::sort(ids);
    // Stamps: ids[0] and ids[1] are used late, ids[2] early; all others were never stamped.
    workspace().stamp(ids[2]);
    // The stamps become 1 for ids[2], 2 for ids[0] and 3 for ids[1], yet none of these is chosen,
    // because a document without a stamp counts as older than any stamped one.
    workspace().stamp(ids[0]);
    workspace().stamp(ids[1]);
    // Of the never-stamped ids, ids[3] is dirty and ids[4] is shown in a window: ids[5] sorts first.
    make_dirty(ids[3]);
    show_in_window("main", ids[4]);
    // A preview does not keep its document open, unlike a window; it is dropped along with the
    // document.
    workspace().previews().push_back(json::Value::object({ { "documentId", json::Value(ids[5]) } }));
    workspace().previews().push_back(json::Value::object({ { "documentId", json::Value(ids[6]) } }));
    // A preview that names no document must survive the closing.
    workspace().previews().push_back(json::Value::object({ { "previewId", json::Value("loose") } }));
    workspace().clipboard() = std::pair { std::string("clipboard_1"), json::Value::empty_object() };

    ASSERT_THAT(workspace().make_room(), IsOk());
    EXPECT_EQ(workspace().sessions().size(), 63u);
    EXPECT_FALSE(workspace().sessions().contains(ids[5]));
    // Of three previews only the one of ids[5] goes, leaving ids[6] and the loose one in their
    // order.
    EXPECT_EQ(workspace().previews().size(), 2u);
    EXPECT_EQ(workspace().previews()[0]["documentId"], json::Value(ids[6]));
    EXPECT_TRUE(workspace().clipboard().has_value());
    EXPECT_TRUE(workspace().editors().contains("main"));
}

TEST_F(OpenDocuments, MakeRoomTakesTheSmallestStampWhenEveryDocumentWasUsed)
{
    auto const ids = open_many(64);
    for (auto const& id : ids)
        workspace().stamp(id);
    // The loop gave stamps 1 to 64; this raises ids[0] from 1 to 65, so ids[1] with stamp 2 is now
    // the oldest.
    workspace().stamp(ids[0]);
    ASSERT_THAT(workspace().make_room(), IsOk());
    EXPECT_FALSE(workspace().sessions().contains(ids[1]));
    // Closing a document also forgets its stamp.
    EXPECT_FALSE(workspace().last_used().contains(ids[1]));
    EXPECT_TRUE(workspace().sessions().contains(ids[0]));
}

TEST_F(OpenDocuments, MakeRoomRefusesWhenEveryDocumentIsDirtyOrShown)
{
    auto const ids = open_many(64);
    for (size_t i = 0; i < ids.size(); ++i) {
        // Either condition alone protects a document: 32 are dirty but not shown, the other 32 are
        // clean but each in its own window.
        if (i % 2 == 0)
            make_dirty(ids[i]);
        else
            show_in_window("window-" + std::to_string(i), ids[i]);
    }
    EXPECT_THAT(workspace().make_room(),
        FailsWith("64 documents with unsaved edits or open windows are in use. Save some of them, then try again"));
    // A refusal leaves every session open.
    EXPECT_EQ(workspace().sessions().size(), 64u);
}

}
