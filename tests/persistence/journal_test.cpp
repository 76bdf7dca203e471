/*
 * Exercises how an editing session is saved to a recovery journal and read back. Fixture tests go
 * through Storage on a real temporary folder: a persist stores the undo and redo texts as files
 * named by their digest, then replaces the journal, which refers to those digests. Injected file
 * system failures check that a broken persist leaves a whole journal behind, old or new. The
 * JournalRecord tests need no folder and work on the text alone, comparing an in-place rewrite
 * with a full write and fixing which journals the reader accepts.
 */
#include "document/document.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "persistence/journal.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "support/documents.h"
#include "support/files.h"
#include "support/history.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using persistence::HistoryStack;
using persistence::Journal;
using persistence::Session;
using persistence::Storage;
using test_documents::document_text;
using test_files::inode;
using test_files::permissions;
using test_files::read_file;
using test_files::system_text;
using test_files::TempFolder;
using test_files::write_file;
using test_history::label;
using test_history::stack_of;
using test_history::texts_of;
using test_json::parse;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// A workspace root in a fresh private folder with its store.
class JournalTest : public testing::Test {
protected:
    // No test creates deck.lumo itself; the path only identifies the document, and its text is
    // handed to Document in memory.
    void SetUp() override
    {
        // Constructing the store makes no folders. The state folder appears with ensure_state(),
        // which a persist also brings about, so a test that calls store_history() directly has to
        // call ensure_state() first.
        m_storage.emplace(m_root);
        m_document = m_root / "deck.lumo";
    }

    Storage const& storage() const { return *m_storage; }
    stdfs::path state() const { return m_root / ".tessary"; }

    // The id goes into the generated document text, so sessions with different ids have different
    // sources while sharing the path, and therefore the same journal.
    Session session(std::string_view id = "a") const
    {
        auto document = Document::from_bytes_scoped(m_document, document_text(id), m_root);
        // gtest's ASSERT macros return without a value, so they cannot be used in a function that
        // returns a Session; a throw ends the test instead.
        if (document.is_error())
            throw std::runtime_error("bad document in test: " + document.error().full_text());
        Session session(document.release_value());
        // With the hash of its own text as disk hash, the session starts out as one that matches
        // the file on disk.
        session.disk_hash = session.document.sha256();
        return session;
    }

    // Gives the raw bytes, not a parsed record, so that tests can compare key order and escaping
    // too.
    std::string journal() const { return read_file(storage().recovery_path(m_document)); }

    // Makes an edit as the store does: the text before it becomes an undo step, and the revision
    // goes one up.
    void edit(Session& s, std::string text) const
    {
        auto document = Document::from_bytes_scoped(m_document, std::move(text), m_root);
        // A failed ASSERT leaves only this helper; the calling test carries on with the session
        // unchanged.
        ASSERT_THAT(document, IsOk());
        // This has to come before the document is replaced, since the source pushed is that of the
        // text about to be left.
        s.push_undo_as(s.document.shared_source(), "mcp", "Edit");
        s.document = document.release_value();
        s.revision += 1;
    }

    // The names of the history objects of the document.
    std::vector<std::string> objects() const
    {
        std::vector<std::string> names;
        // The history folder does not exist until history is first stored, and a
        // directory_iterator on a missing folder throws.
        if (!stdfs::exists(storage().history_dir(m_document)))
            return names;
        for (auto const& entry : stdfs::directory_iterator(storage().history_dir(m_document)))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Temporary files of atomic writes anywhere under the state folder.
    std::vector<std::string> temporaries() const
    {
        // The state folder must exist when this is called, or the recursive iterator throws; the
        // callers have persisted at least once.
        std::vector<std::string> names;
        for (auto const& entry : stdfs::recursive_directory_iterator(state()))
            if (entry.path().filename().string().starts_with(".tessary-"))
                names.push_back(entry.path().string());
        return names;
    }

    // Declaration order matters: m_root is initialised from m_temp, and m_temp is destroyed last,
    // after the store that works inside its folder.
    TempFolder m_temp { "lumora-journal" };
    stdfs::path const m_root = m_temp.path();
    stdfs::path m_document;
    std::optional<Storage> m_storage;
};

// The recovery file and the history folder of a document share one id, derived from its path.
// Persisting one document must not make another in the same workspace look recoverable.
TEST_F(JournalTest, PathsAreKeyedByTheDocumentId)
{
    auto const id = persistence::document_id(m_document);
    EXPECT_EQ(storage().recovery_path(m_document), state() / "recovery" / (id + ".json"));
    EXPECT_EQ(storage().history_dir(m_document), state() / "history" / id);
    EXPECT_FALSE(storage().has_recovery(m_document));
    ASSERT_THAT(storage().persist(session()), IsOk());
    EXPECT_TRUE(storage().has_recovery(m_document));
    EXPECT_FALSE(storage().has_recovery(m_root / "other.lumo"));
}

// Compares the entire journal byte for byte, so a reordered, added or renamed key fails here. The
// undo and redo texts appear in it only as digests.
TEST_F(JournalTest, WritesTheSessionInDeclaredKeyOrder)
{
    auto s = session();
    s.revision = 3;
    s.push_undo_as("undo text", "ui", "Move");
    // The redo stack and its labels are parallel lists set by hand here, one label for the one
    // text; push_undo_as() keeps the undo pair in step by itself.
    s.redo = stack_of({ "redo text" });
    s.redo_labels = { label("mcp", "Resize") };
    s.receipt("k", "f", parse(R"({"ok": true})"));
    s.changes = { parse(R"({"revision": 3})") };
    s.disk_hash = persistence::digest("saved");

    ASSERT_THAT(storage().persist(s), IsOk());
    // Doubled braces are literal braces to fmt, and each single pair takes the next argument:
    // path, raw text, disk hash, undo digest, redo digest. Path and text go through json::quote
    // because they may need escapes; the digests are inserted as they are.
    EXPECT_EQ(journal(),
        fmt::format(
            R"({{"format":2,"path":{},"raw":{},"revision":3,"disk_hash":"{}","undo_refs":["{}"],)"
            R"("redo_refs":["{}"],"undo_labels":[{{"actor":"ui","label":"Move"}}],)"
            R"("redo_labels":[{{"actor":"mcp","label":"Resize"}}],)"
            R"("receipts":[{{"key":"k","fingerprint":"f","result":{{"ok":true}}}}],"changes":[{{"revision":3}}]}})",
            json::quote(m_document.string()), json::quote(document_text("a")), persistence::digest("saved"),
            persistence::digest("undo text"), persistence::digest("redo text")));
    EXPECT_THAT(objects(),
        UnorderedElementsAre(persistence::digest("undo text") + ".pen", persistence::digest("redo text") + ".pen"));
}

// The second persist refers to no objects, so the one left from the first is pruned. A file that
// is not named like an object must survive in the same folder.
TEST_F(JournalTest, EmptyStacksWriteEmptyRefsAndEmptyTheHistoryFolder)
{
    auto s = session();
    s.push_undo_as("old", "ui", "Edit");
    ASSERT_THAT(storage().persist(s), IsOk());
    ASSERT_THAT(objects(), ElementsAre(persistence::digest("old") + ".pen"));
    write_file(storage().history_dir(m_document) / "notes.txt", "kept");

    // Texts and labels are cleared together, because label i describes text i.
    s.undo.clear();
    s.undo_labels.clear();
    s.disk_hash.reset();
    ASSERT_THAT(storage().persist(s), IsOk());
    auto const text = journal();
    // An absent disk hash is written as null and empty ref lists as [], whereas the inline "undo"
    // and "redo" lists are left out altogether when empty.
    EXPECT_THAT(text, testing::HasSubstr(R"("disk_hash":null,"undo_refs":[],"redo_refs":[],)"));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(R"("undo":)")));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(R"("redo":)")));
    EXPECT_THAT(objects(), ElementsAre("notes.txt"));
}

// Four stack entries hold two distinct texts, so two files are stored. The refs still list every
// entry in order, repeats included, which is what lets the stacks be rebuilt exactly.
TEST_F(JournalTest, EqualTextsShareOneObject)
{
    auto s = session();
    s.undo = stack_of({ "same", "other", "same" });
    s.redo = stack_of({ "same" });
    ASSERT_THAT(storage().persist(s), IsOk());
    auto const same = persistence::digest("same");
    auto const other = persistence::digest("other");
    EXPECT_THAT(journal(),
        testing::HasSubstr(fmt::format(R"("undo_refs":["{0}","{1}","{0}"],"redo_refs":["{0}"])", same, other)));
    EXPECT_THAT(objects(), UnorderedElementsAre(same + ".pen", other + ".pen"));
    EXPECT_EQ(read_file(storage().history_dir(m_document) / (same + ".pen")), "same");
}

TEST_F(JournalTest, HistoryObjectsAreNamedByTheirOwnTextAfterAPersist)
{
    // The text of the document last persisted, pushed as an undo step, and a text of the same
    // length that differs from it: each object is named by the digest of its own text.
    auto s = session("a");
    ASSERT_THAT(storage().persist(s), IsOk());
    std::string const before = s.document.source();
    std::string lookalike = before;
    // Replaces the last byte with a space, or with a line break if it already is a space, so the
    // copy differs from the original whatever the original ends in.
    lookalike.back() = lookalike.back() == ' ' ? '\n' : ' ';
    // This text has the length of the one just persisted, so reusing the known digest on the
    // strength of the length alone would store it under the wrong name.
    s.push_undo_as(lookalike, "ui", "Edit");
    s.push_undo_as(before, "ui", "Edit");
    s.document = session("b").document;
    ASSERT_THAT(storage().persist(s), IsOk());
    auto const dir = storage().history_dir(m_document);
    EXPECT_EQ(read_file(dir / (persistence::digest(before) + ".pen")), before);
    EXPECT_EQ(read_file(dir / (persistence::digest(lookalike) + ".pen")), lookalike);
    EXPECT_THAT(journal(),
        testing::HasSubstr(
            fmt::format(R"("undo_refs":["{}","{}"])", persistence::digest(lookalike), persistence::digest(before))));
}

// An unchanged session still gets a freshly written journal, with the same bytes, but its history
// objects are neither rewritten nor linked again.
TEST_F(JournalTest, PersistingAgainRewritesOnlyTheJournal)
{
    auto s = session();
    s.undo = stack_of({ "one", "two" });
    ASSERT_THAT(storage().persist(s), IsOk());
    auto const before = journal();
    auto const journal_inode = inode(storage().recovery_path(m_document));
    auto const object_inode = inode(storage().history_dir(m_document) / (persistence::digest("one") + ".pen"));

    // New history objects are put in place with a link, so a count of zero shows that none was
    // published by this persist.
    fs::testing::CountCalls links(fs::Op::Link);
    ASSERT_THAT(storage().persist(s), IsOk());
    EXPECT_EQ(links.count(), 0u);
    EXPECT_EQ(journal(), before);
    // The new journal is written beside the old one and renamed over it. Both files exist for a
    // moment, so their inode numbers cannot coincide.
    EXPECT_NE(inode(storage().recovery_path(m_document)), journal_inode);
    EXPECT_EQ(inode(storage().history_dir(m_document) / (persistence::digest("one") + ".pen")), object_inode);
}

TEST_F(JournalTest, EachEditsJournalHoldsItsText)
{
    // The journal after an edit quotes only what the edit changed into the last journal's text.
    auto s = session();
    ASSERT_THAT(storage().persist(s), IsOk());
    auto const text = s.document.source();
    // Position of the "children" key, in front of which a "name" member can be inserted and leave
    // the document valid.
    auto const at = text.find("\"children\"");
    ASSERT_NE(at, std::string::npos);
    // Each text is built from the original, not from the edit before it. The second therefore
    // swaps one name for another, and the third takes the name out again, so the journal text
    // grows, changes and shrinks.
    std::string const edits[] = {
        std::string(text).insert(at, "\"name\": \"Q\\\"1\", "),
        std::string(text).insert(at, "\"name\": \"Q2\\n\", "),
        std::string(text),
    };
    for (auto const& edited : edits) {
        edit(s, edited);
        ASSERT_THAT(storage().persist(s), IsOk());
        auto const read = persistence::read_journal(journal());
        ASSERT_THAT(read, IsOk());
        // Reading the journal back undoes the escaping, so a wrongly placed splice shows up as a
        // raw text that differs from the edit.
        EXPECT_EQ(read->raw, edited);
        EXPECT_EQ(read->revision, s.revision);
    }
}

// A persist writes the receipts and change summaries the session kept as text and quotes only what
// an edit changed into the journal it kept: over a run of session changes, documents written in
// turn among them, each journal has the bytes of the journal written the whole way.
TEST_F(JournalTest, EachJournalHasTheBytesOfTheWholeWrite)
{
    auto s = session();
    auto const text = s.document.source();
    auto const at = text.find("\"children\"");
    ASSERT_NE(at, std::string::npos);
    // The name is escaped once as JSON inside the document, and the raw line break and tab after
    // it are document whitespace. The journal has to escape all of this a second time when it
    // quotes the document.
    auto const named = [&](std::string const& name) {
        return std::string(text).insert(at, "\"name\": " + json::quote(name) + ",\r\n\t");
    };
    auto const result = [](std::string_view note) {
        return json::Value::object({ { "note", json::Value(note) }, { "ok", json::Value(true) } });
    };
    // Other documents of the workspace, each journalled between the steps of this one.
    std::vector<Session> others;
    // These sessions have no history and no disk hash, which is why their expected journals
    // further down are built with empty ref lists.
    for (char const* name : { "b.lumo", "c.lumo", "d.lumo", "e.lumo", "f.lumo" }) {
        auto other = Document::from_bytes_scoped(m_root / name, document_text(name), m_root);
        ASSERT_THAT(other, IsOk());
        others.emplace_back(other.release_value());
    }
    int keys = 0;
    // The counter gives each receipt its own key and fingerprint: the first call makes key-1 and
    // print-1, the next key-2 and print-2.
    auto const receipt = [&](std::string_view note) {
        ++keys;
        s.receipt(fmt::format("key-{}", keys), fmt::format("print-{}", keys), result(note));
    };

    // One change to the session, followed by the number of other documents to journal before this
    // one, which may be zero.
    struct Step {
        std::string_view name;
        std::function<void()> change;
        size_t others { 0 }; // documents journalled before this one's journal
    };
    // The steps build on each other and must keep their order: undo and redo need the edits before
    // them, and replacing receipts[1] needs at least two receipts. A step moved or removed can
    // leave a later one with nothing to act on.
    Step const steps[] = {
        { "as opened", [] {} },
        { "a receipt", [&] { receipt("first"); } },
        { "an edit with non-ASCII and control characters",
            [&] {
                // Mixes two-, three- and four-byte characters, control characters, quotes and a
                // backslash, so that multi-byte text and the various kinds of escape all occur in
                // the stretch being quoted anew.
                edit(s, named("caf\u00e9 \U0001F600 \x01\x1f\t\n \"q\" \\ \u2028"));
                receipt("\x02\u00e9\n");
                // In a raw string these are JSON escapes, which parse() decodes, so the change
                // summary holds the real characters and the journal has to encode them itself.
                s.append_change(parse(R"({"revision": 1, "what": "name \u00e9\u0001"})"));
            } },
        { "another document between", [&] { receipt("after b"); }, 1 },
        { "a label with control characters and non-ASCII",
            [&] {
                // Spelled out instead of calling edit(), which always uses the same actor and
                // label. The underscore after \x01 also ends the hex escape, which would otherwise
                // take in any hex digit that followed.
                s.push_undo_as(s.document.shared_source(), "ui", "Move_\x01_\u00e9");
                s.document = Document::from_bytes_scoped(m_document, named("moved"), m_root).release_value();
                s.revision += 1;
                s.append_change(parse(R"({"revision": 2})"));
            } },
        { "undo", [&] { ASSERT_THAT(s.step(persistence::HistoryDirection::Undo), IsOk()); } },
        { "redo", [&] { ASSERT_THAT(s.step(persistence::HistoryDirection::Redo), IsOk()); } },
        { "undo again and a redo history", [&] { ASSERT_THAT(s.step(persistence::HistoryDirection::Undo), IsOk()); } },
        { "a receipt's result replaced in place", [&] { s.receipts[0].result = result("replaced"); } },
        { "a receipt's key replaced in place", [&] { s.receipts[1].key = "changed"; } },
        { "the oldest receipt dropped", [&] { s.receipts.erase(s.receipts.begin()); } },
        { "a change summary replaced in place", [&] { s.changes.back() = parse(R"({"revision": 9})"); } },
        { "receipts past their count", [&] { for (int i = 0; i < 70; ++i) receipt("many"); } },
        { "receipts never measured", [&] {
             // With the kept measurements emptied, the persist has nothing to reuse for receipts
             // and changes and must still arrive at the same bytes.
             s.measured_receipts.clear();
             s.measured_changes.clear();
         } },
        { "every other document between", [&] { receipt("after all"); }, others.size() },
        { "the disk hash cleared and the text the same", [&] { s.disk_hash.reset(); } },
        { "a text of the first edit again",
            [&] {
                // The same text as in the earlier edit comes back after other texts have been
                // journalled in between.
                edit(s, named("caf\u00e9 \U0001F600 \x01\x1f\t\n \"q\" \\ \u2028"));
                receipt("again");
            } },
        { "all new text", [&] { edit(s, document_text("z")); } },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Journalling other documents first means the last journal the store wrote is not this
        // document's. Each gets a new revision, so its own journal changes as well.
        for (size_t i = 0; i < step.others; ++i) {
            others[i].revision += 1;
            ASSERT_THAT(storage().persist(others[i]), IsOk());
        }
        ASSERT_THAT(storage().persist(s), IsOk());
        std::vector<std::string> undo_refs;
        // The digests are computed afresh from the stacks, so the expected journal does not depend
        // on anything the store remembers.
        for (auto const& text : s.undo)
            undo_refs.push_back(persistence::digest(*text));
        std::vector<std::string> redo_refs;
        for (auto const& text : s.redo)
            redo_refs.push_back(persistence::digest(*text));
        // The right-hand side builds the record from the session and serialises it from the start;
        // the persisted file must match it byte for byte after every step.
        EXPECT_EQ(journal(), persistence::write_journal(persistence::session_journal(s, undo_refs, redo_refs)));
        // The other documents' files are checked after this one was persisted, so text leaking
        // from one journal into another would be seen.
        for (size_t i = 0; i < step.others; ++i)
            EXPECT_EQ(read_file(storage().recovery_path(others[i].document.path())),
                persistence::write_journal(persistence::session_journal(others[i], {}, {})));
    }
}

// A text of a megabyte or more: its journal comes out whole after a failed persist and after an
// edit.
TEST_F(JournalTest, ALargeTextsJournalStaysWholeAfterAFailedPersist)
{
    auto s = session();
    auto const text = s.document.source();
    auto const at = text.find("\"children\"");
    ASSERT_NE(at, std::string::npos);
    auto const with_name
        = [&](std::string const& name) { return std::string(text).insert(at, "\"name\": \"" + name + "\", "); };
    // The name alone is 1 MiB (1024 * 1024 bytes), which puts the whole document above that size.
    std::string const long_name(1024 * 1024, 'n');
    // A lambda that returns a string cannot use ASSERT, so a failed read is reported by EXPECT and
    // yields an empty string, which then fails the comparison as well.
    auto const journalled = [&] {
        auto const read = persistence::read_journal(journal());
        EXPECT_THAT(read, IsOk());
        return read.is_ok() ? read->raw : std::string();
    };

    edit(s, with_name(long_name));
    ASSERT_THAT(storage().persist(s), IsOk());
    EXPECT_EQ(journalled(), s.document.source());

    // A history object that cannot be written fails the persist and keeps the previous journal.
    auto const before = journal();
    // This pushes the previous large text as an undo step, so the next persist has a new history
    // object to write before it gets to the journal.
    edit(s, with_name(long_name + "\\\"quoted\\\""));
    {
        // The failure covers the first write only, which is the history object's. The inner scope
        // removes it again before the retry.
        fs::testing::FailAt fail(1, ENOSPC, fs::Op::Write);
        EXPECT_THAT(storage().persist(s), FailsWith(system_text(ENOSPC)));
    }
    EXPECT_EQ(journal(), before);
    // The same session is persisted again with no further change. Whatever the store kept from the
    // failed attempt must not end up in this journal.
    ASSERT_THAT(storage().persist(s), IsOk());
    EXPECT_EQ(journalled(), s.document.source());

    edit(s, with_name("m" + long_name));
    ASSERT_THAT(storage().persist(s), IsOk());
    EXPECT_EQ(journalled(), s.document.source());
    // Three edits pushed three different earlier texts: the original, the one with the long name
    // and the one with the quoted ending.
    EXPECT_EQ(objects().size(), 3u);
}

// A file already bearing the digest's name counts as stored, and its contents are left alone.
// Wrong contents come to light in read_history(), which hashes what it reads.
TEST_F(JournalTest, AnExistingObjectIsUsedWithoutReadingIt)
{
    ASSERT_THAT(storage().ensure_state(), IsOk());
    auto const name = persistence::digest("text");
    // Storing an empty stack still creates the history folder, which the file written next needs.
    ASSERT_THAT(storage().store_history(m_document, {}), IsOk());
    write_file(storage().history_dir(m_document) / (name + ".pen"), "not the text");

    auto const digests = storage().store_history(m_document, stack_of({ "text" }));
    ASSERT_THAT(digests, IsOk());
    EXPECT_THAT(digests.value(), ElementsAre(name));
    EXPECT_EQ(read_file(storage().history_dir(m_document) / (name + ".pen")), "not the text");
}

// store_history() creates the document's history folder but not the state folder above it, so
// without ensure_state() it fails with ENOENT.
TEST_F(JournalTest, StoringNeedsTheStateFolder)
{
    EXPECT_THAT(storage().store_history(m_document, stack_of({ "text" })), FailsWith(system_text(ENOENT)));
}

TEST_F(JournalTest, EnsureStateMakesPrivateFoldersAndTheIgnoreFile)
{
    ASSERT_THAT(storage().ensure_state(), IsOk());
    // The empty name stands for the state folder itself, as appending "" to a path still leads to
    // the same folder.
    for (auto const* folder : { "", "recovery", "backups" }) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(stdfs::is_directory(state() / folder));
        EXPECT_EQ(permissions(state() / folder), 0700u);
    }
    // The history folder is left to store_history(), so a workspace without stored history has
    // none.
    EXPECT_FALSE(stdfs::exists(state() / "history"));
    // The pattern * makes git ignore everything in the folder, the ignore file included.
    EXPECT_EQ(read_file(state() / ".gitignore"), "*\n");
    EXPECT_EQ(permissions(state() / ".gitignore"), 0600u);

    // An ignore file of the user's own is left as it is.
    write_file(state() / ".gitignore", "recovery/\n");
    ASSERT_THAT(storage().ensure_state(), IsOk());
    EXPECT_EQ(read_file(state() / ".gitignore"), "recovery/\n");
}

TEST_F(JournalTest, RefusesFoldersThatAreNotPrivate)
{
    struct Case {
        std::string name;
        std::string folder;
    };
    Case const cases[] = {
        { "state folder", "" },
        { "recovery folder", "recovery" },
        { "backups folder", "backups" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new state folder, so the wrong mode set by the case before
        // cannot cause the failure.
        stdfs::remove_all(state());
        ASSERT_THAT(storage().ensure_state(), IsOk());
        // The state folder is taken as it is for the empty name, because appending "" would add a
        // trailing slash and the expected message would no longer match.
        auto const folder = c.folder.empty() ? state() : state() / c.folder;
        stdfs::permissions(folder, stdfs::perms(0755));
        auto const message = fmt::format("{} must be a user-owned directory with mode 0700", folder.string());
        EXPECT_THAT(storage().ensure_state(), FailsWith(message));
        // persist() makes the same check before it writes, so the refusal leaves no journal
        // behind.
        EXPECT_THAT(storage().persist(session()), FailsWith(message));
        EXPECT_FALSE(stdfs::exists(storage().recovery_path(m_document)));
    }

    // A link to a private folder is no private folder.
    stdfs::remove_all(state());
    stdfs::create_directory(m_root / "elsewhere");
    // Owner and mode of the target are in order, which leaves the link itself as the only reason
    // to refuse.
    stdfs::permissions(m_root / "elsewhere", stdfs::perms(0700));
    stdfs::create_directory_symlink(m_root / "elsewhere", state());
    EXPECT_THAT(storage().ensure_state(),
        FailsWith(fmt::format("{} must be a user-owned directory with mode 0700", state().string())));
}

TEST_F(JournalTest, RefusesAJournalPastItsSizeLimit)
{
    auto s = session();
    s.push_undo_as("undo text", "ui", "Edit");
    ASSERT_THAT(storage().persist(s), IsOk());
    auto const previous = journal();
    // With its object gone, the next persist has to write it again. Finding it afterwards shows
    // that history is stored before the journal's size is refused.
    stdfs::remove(storage().history_dir(m_document) / (persistence::digest("undo text") + ".pen"));

    // Change summaries sharing one string of 1 MiB, and one more string that brings the journal
    // to one byte past the limit (each change adds its string, two quotes and a comma).
    constexpr size_t k_mib = 1'048'576;
    // Three bytes short of 1 MiB, so that two quotes and a comma bring each entry to exactly
    // 1,048,576 bytes in the journal.
    json::Value const mebibyte(std::string(k_mib - 3, 'x'));
    s.changes.assign(persistence::MAX_JOURNAL_BYTES / k_mib - 1, mebibyte);
    // The first entry has no comma before it, hence the minus one: two entries would add 2 *
    // 1,048,576 - 1 = 2,097,151 bytes.
    auto const filled = previous.size() + s.changes.size() * k_mib - 1;
    // The last entry costs its length plus 3, so a length of MAX - filled + 1 - 3 adds MAX -
    // filled + 1 bytes and the total is MAX + 1.
    s.changes.push_back(json::Value(std::string(persistence::MAX_JOURNAL_BYTES - filled + 1 - 3, 'y')));
    EXPECT_THAT(storage().persist(s), FailsWith("Recovery journal exceeds its size limit"));
    EXPECT_EQ(journal(), previous);
    // The history objects written before the journal stay.
    EXPECT_THAT(objects(), ElementsAre(persistence::digest("undo text") + ".pen"));
}

// Replaces one known journal with another while a chosen file system call fails. First come named
// failures at particular steps, then a failure at every call in turn.
TEST_F(JournalTest, FailedStepsLeaveThePreviousJournal)
{
    auto const previous_session = [&] {
        auto s = session("a");
        s.undo = stack_of({ "first" });
        return s;
    }();
    // Shares "first" with the previous session, so this persist finds one object in place and has
    // to create two, for "second" and "third".
    auto next = session("b");
    next.undo = stack_of({ "first", "second" });
    next.redo = stack_of({ "third" });
    next.revision = 1;

    // Starting from an empty state folder each time keeps the sequence of calls the same, so a
    // number counted in one run points at the same call in the next.
    auto const reset = [&] {
        stdfs::remove_all(state());
        VERIFY(storage().persist(previous_session).is_ok());
    };
    reset();
    auto const previous = journal();
    ASSERT_THAT(storage().persist(next), IsOk());
    auto const expected = journal();

    // How many calls of each kind one persist makes, to aim at the first or the last of them.
    auto const count = [&](std::optional<fs::Op> op) {
        reset();
        fs::testing::CountCalls calls(op);
        VERIFY(storage().persist(next).is_ok());
        return calls.count();
    };

    // Positions are relative because history objects come first and the journal last: the first
    // write belongs to an object and the last to the journal. The last flush is the recovery
    // folder's, and the one before it is the journal file's.
    enum class Which { First, Last, BeforeLast };
    struct Case {
        std::string name;
        fs::Op op;
        Which which;
        int error;
        std::string message;
        bool published; // the failure comes after the journal took its name
    };
    Case const cases[] = {
        { "a history object's file cannot be created", fs::Op::Open, Which::First, EACCES, system_text(EACCES), false },
        { "a history object's data cannot be written", fs::Op::Write, Which::First, ENOSPC, system_text(ENOSPC),
            false },
        { "a history object cannot be linked into place", fs::Op::Link, Which::First, EIO,
            "Destination exists or could not be published: " + system_text(EIO), false },
        { "the journal's data cannot be written", fs::Op::Write, Which::Last, ENOSPC, system_text(ENOSPC), false },
        { "the journal's data cannot be flushed", fs::Op::Fsync, Which::BeforeLast, EIO, system_text(EIO), false },
        { "the journal cannot be renamed into place", fs::Op::Rename, Which::First, EIO, system_text(EIO), false },
        { "the recovery folder cannot be flushed", fs::Op::Fsync, Which::Last, EIO, system_text(EIO), true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const calls = count(c.op);
        // Calls are numbered from 1. With 6 flushes, for example, Last aims at call 6 and
        // BeforeLast at call 5.
        auto const nth = c.which == Which::First ? 1 : c.which == Which::Last ? calls : calls - 1;
        reset();
        {
            // The failure is in force only inside this block, so the checks below read the files
            // undisturbed.
            fs::testing::FailAt fail(nth, c.error, c.op);
            EXPECT_THAT(storage().persist(next), FailsWith(c.message));
            // Shows that the aimed call really took place; otherwise the case would prove nothing.
            EXPECT_TRUE(fail.fired());
        }
        // After the rename the new journal is already in place, so a failed folder flush is
        // reported as an error even though the new text can be read.
        EXPECT_EQ(journal(), c.published ? expected : previous);
        EXPECT_THAT(temporaries(), IsEmpty());
    }

    // Every call through the seam in turn: the journal is always the previous one or the new one
    // whole, it is the new one whenever the persist succeeded, and no temporary file is left.
    auto const total = count(std::nullopt);
    for (size_t nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE(fmt::format("call {} of {}", nth, total));
        reset();
        Result<void> result;
        {
            fs::testing::FailAt fail(nth, EIO);
            result = storage().persist(next);
            EXPECT_TRUE(fail.fired());
        }
        auto const now = journal();
        // A call may fail without failing the persist, so success is accepted here, but only
        // together with the new journal.
        if (result.is_ok()) {
            EXPECT_EQ(now, expected);
        } else {
            // An error alone does not tell which journal is there, as it may come before or after
            // the rename. A mixture of the two is what must not occur.
            EXPECT_TRUE(now == previous || now == expected);
            // An examination that fails reads as "nothing there"; the write then finds the file.
            EXPECT_THAT(result.error().full_text(),
                testing::AnyOf(system_text(EIO), "Destination exists or could not be published: " + system_text(EIO),
                    "Destination already exists", system_text(EEXIST), "Preserve file metadata: " + system_text(EIO)));
        }
        EXPECT_THAT(temporaries(), IsEmpty());
        // The history objects present are whole.
        for (auto const& name : objects()) {
            // Hashing each object and comparing with its file name exposes one that was cut short
            // under its final name.
            auto const bytes = read_file(storage().history_dir(m_document) / name);
            EXPECT_EQ(persistence::digest(bytes) + ".pen", name);
        }
    }
}

// Refs take precedence: when there are any, the inline texts play no part. The repeated ref gives
// the repeated text again, in its original position.
TEST_F(JournalTest, ReadsHistoryBackFromObjects)
{
    ASSERT_THAT(storage().ensure_state(), IsOk());
    auto const refs = storage().store_history(m_document, stack_of({ "one", "two", "one" }));
    ASSERT_THAT(refs, IsOk());

    auto const stack = storage().read_history(m_document, { "inline" }, refs.value());
    ASSERT_THAT(stack, IsOk());
    EXPECT_THAT(texts_of(stack.value()), ElementsAre("one", "two", "one"));

    // Without refs the inline texts are the stack, as they are.
    auto const inline_stack = storage().read_history(m_document, { "inline", "texts" }, {});
    ASSERT_THAT(inline_stack, IsOk());
    EXPECT_THAT(texts_of(inline_stack.value()), ElementsAre("inline", "texts"));
}

TEST_F(JournalTest, RefusesDamagedHistory)
{
    ASSERT_THAT(storage().ensure_state(), IsOk());
    ASSERT_THAT(storage().store_history(m_document, stack_of({ "text" })), IsOk());
    auto const folder = storage().history_dir(m_document);
    auto const good = persistence::digest("text");
    auto const object = [&](std::string const& name) { return folder / (name + ".pen"); };

    struct Case {
        std::string name;
        std::string reference;
        std::function<void()> prepare;
        std::string error;
    };
    // The digests of unrelated words serve as well-formed names for objects that each case then
    // spoils in its own way.
    auto const edited = persistence::digest("edited");
    auto const large = persistence::digest("large");
    auto const folder_object = persistence::digest("folder");
    auto const linked = persistence::digest("linked");
    // Stored under its own digest, so it passes the hash check and fails only because it is not
    // UTF-8.
    auto const binary = std::string("\xff\xfe");
    // The non-hex and path cases replace as many characters as they add, so their length is that
    // of a real digest and only the characters give them away.
    Case const cases[] = {
        { "a short reference", good.substr(1), [] {}, "Invalid history reference" },
        { "a reference with a non-hex digit", "g" + good.substr(1), [] {}, "Invalid history reference" },
        { "a reference with a path in it", "../" + good.substr(3), [] {}, "Invalid history reference" },
        { "an upper-case reference",
            [&] {
                // Upper-case hex digits pass as a well-formed reference, but no file has that
                // name, so the outcome is ENOENT and not an invalid reference. The cast to
                // unsigned char is needed because toupper() is undefined for negative values.
                std::string upper = good;
                for (auto& c : upper)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return upper;
            }(),
            [] {}, system_text(ENOENT) },
        { "a missing object", persistence::digest("missing"), [] {}, system_text(ENOENT) },
        { "an edited object", edited, [&] { write_file(object(edited), "not edited"); },
            "History object hash mismatch" },
        { "an object past 32 MiB", large,
            [&] {
                // The file is grown without writing its data, to one byte past the limit. Its
                // contents would not match its name either, so the error shows that the size is
                // refused before any hash is compared.
                write_file(object(large), "");
                stdfs::resize_file(object(large), persistence::MAX_HISTORY_OBJECT_BYTES + 1);
            },
            "Invalid history object" },
        { "a folder", folder_object, [&] { stdfs::create_directory(object(folder_object)); },
            "Invalid history object" },
        { "a link to an object", linked, [&] { stdfs::create_symlink(object(good), object(linked)); },
            "Invalid history object" },
        { "bytes that are not UTF-8", persistence::digest(binary),
            [&] { write_file(object(persistence::digest(binary)), binary); }, "invalid UTF-8 at byte 0" },
    };
    // Files made by one case stay for the next ones, which works because each case uses a name of
    // its own.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // The first failure fails the whole read, whatever follows; the inline texts are ignored.
        EXPECT_THAT(storage().read_history(m_document, { "inline" }, { good, c.reference, good }), FailsWith(c.error));
    }
}

// The counterpart of the case one byte over the limit: an object of exactly the maximum size still
// reads.
TEST_F(JournalTest, AnObjectOf32MiBIsRead)
{
    ASSERT_THAT(storage().ensure_state(), IsOk());
    std::string const text(persistence::MAX_HISTORY_OBJECT_BYTES, 'x');
    auto const refs = storage().store_history(m_document, stack_of({ text }));
    ASSERT_THAT(refs, IsOk());
    auto const stack = storage().read_history(m_document, {}, refs.value());
    ASSERT_THAT(stack, IsOk());
    EXPECT_EQ(*stack.value()[0], text);
}

TEST_F(JournalTest, PruningRemovesUnnamedObjectsOnly)
{
    auto const folder = m_root / "objects";
    auto const make = [&](std::vector<std::string> const& names) {
        stdfs::remove_all(folder);
        stdfs::create_directory(folder);
        for (auto const& name : names)
            write_file(folder / name, "x");
    };
    auto const listing = [&] {
        std::vector<std::string> names;
        for (auto const& entry : stdfs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order. Strings compare by unsigned bytes, so the
        // name starting with \xff sorts last.
        std::sort(names.begin(), names.end());
        return names;
    };
    auto const a = persistence::digest("a"), b = persistence::digest("b");
    // Ends like an object but has a stem that is not valid UTF-8; pruning has to pass over it
    // without failing.
    std::string const binary_stem = "\xff.pen";

    make({ a + ".pen", b + ".pen", "notes.txt", ".tessary-1-2-3.tmp", "a.PEN", binary_stem });
    // Of the six entries only b's object goes: a is named in the set, and the other four do not
    // have the form of an object name.
    ASSERT_THAT(persistence::prune_objects(folder, { a }), IsOk());
    EXPECT_THAT(listing(), ElementsAre(".tessary-1-2-3.tmp", "a.PEN", a + ".pen", "notes.txt", binary_stem));

    // An empty set names nothing: every object goes.
    make({ a + ".pen", b + ".pen", "notes.txt" });
    ASSERT_THAT(persistence::prune_objects(folder, {}), IsOk());
    EXPECT_THAT(listing(), ElementsAre("notes.txt"));

    // A missing folder is nothing to prune.
    EXPECT_THAT(persistence::prune_objects(m_root / "missing", {}), IsOk());

    // Entries are not examined: a folder named like an object cannot be removed.
    make({});
    // Its name has the form of an object and is not in the set, so pruning tries to remove it as a
    // file, which Linux refuses for a folder with EISDIR.
    stdfs::create_directory(folder / (b + ".pen"));
    EXPECT_THAT(persistence::prune_objects(folder, { a }), FailsWith(system_text(EISDIR)));
}

// Fills the record's fields with values that are easy to lose on the way, writes it, reads it back
// and compares the whole.
TEST(JournalRecord, ReadsWhatItWrites)
{
    Journal journal;
    journal.path = "/w/deck.lumo";
    journal.raw = "{\"children\": []}\n\t\"“quoted”\"";
    // The largest 64-bit unsigned value, 2^64 - 1, which neither a signed integer nor a double can
    // hold exactly.
    journal.revision = 18'446'744'073'709'551'615u;
    // The disk hash is read back as any string, whether or not it has the form of a digest.
    journal.disk_hash = "oversize:40000000:1700000000";
    journal.undo = { "inline undo" };
    journal.redo = { "inline redo" };
    journal.undo_refs = { persistence::digest("u") };
    journal.redo_refs = { persistence::digest("r") };
    journal.undo_labels = { label("ui", "Move") };
    journal.redo_labels = { label("disk", "Reload from disk") };
    journal.receipts = { persistence::Receipt { "k", "f", parse(R"({"a": [1, -2, 3.5]})") } };
    journal.changes = { parse(R"({"revision": 7})"), json::Value("any value") };

    auto const text = persistence::write_journal(journal);
    EXPECT_TRUE(text.starts_with(R"({"format":2,"path":"/w/deck.lumo","raw":)"));
    // The text ends in a quote, so the journal shows an escaped quote directly followed by the
    // closing one.
    EXPECT_THAT(text, testing::HasSubstr(R"(\"","revision":18446744073709551615,"disk_hash":)"));
    EXPECT_TRUE(text.ends_with(R"("changes":[{"revision":7},"any value"]})"));
    EXPECT_THAT(text, testing::HasSubstr(R"("undo":["inline undo"],"redo":["inline redo"],"undo_refs":)"));
    auto const back = persistence::read_journal(text);
    ASSERT_THAT(back, IsOk());
    EXPECT_TRUE(back.value() == journal);

    // The text given apart from the journal is written in its place, over what the buffer held.
    Journal without_text = journal;
    without_text.raw = "not this";
    // The buffer starts with a complete journal and more behind it, so appending, or leaving the
    // old tail in place, would make the result differ.
    std::string buffer = persistence::write_journal(without_text) + "left over";
    persistence::write_journal(without_text, journal.raw, buffer);
    EXPECT_EQ(buffer, text);
}

// Runs a chain of rewrites in one buffer. Each needs the buffer, the text it was written from and
// the end position of the last write, and must give the bytes of a full write.
TEST(JournalRecord, RewritesOnlyTheChangedTextAsAWholeWriteWould)
{
    Journal journal;
    journal.path = "/w/deck.lumo";
    journal.receipts = {};
    // A long stretch common to most of the texts, so that there is an unchanged part for a rewrite
    // to keep.
    std::string const body(3000, 'b');
    std::string previous = "{\"children\": [\"" + body + "\"]}";
    std::string buffer;
    // The returned position is that of the quote closing the raw text in the buffer; the next
    // rewrite needs it to find where the old text stops.
    size_t end = persistence::write_journal(journal, previous, buffer);
    EXPECT_EQ(buffer, [&] {
        Journal whole = journal;
        whole.raw = previous;
        return persistence::write_journal(whole);
    }());
    EXPECT_EQ(buffer[end], '"');

    struct Step {
        std::string_view name;
        std::string text;
        std::string_view path;
    };
    // Each text is compared with the one before it, so the order matters. The path step also moves
    // the raw text, since /w/other.lumo is one byte longer than /w/deck.lumo.
    Step const steps[] = {
        { "a number changed", "{\"children\": [\"" + body + "\"], \"x\": 1}", "/w/deck.lumo" },
        { "quotes added in the middle", "{\"children\": [\"" + body + "\\\"q\\\"\"], \"x\": 1}", "/w/deck.lumo" },
        { "a line break at the end", "{\"children\": [\"" + body + "\\\"q\\\"\"], \"x\": 1}\n", "/w/deck.lumo" },
        { "the same text", "{\"children\": [\"" + body + "\\\"q\\\"\"], \"x\": 1}\n", "/w/deck.lumo" },
        { "another path", "{\"children\": [\"" + body + "\\\"q\\\"\"], \"x\": 2}\n", "/w/other.lumo" },
        { "all new text", "[]", "/w/other.lumo" },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        journal.path = std::string(step.path);
        // The revision comes after the raw text in the journal, so what follows the text changes
        // at every step, even when the text stays the same.
        journal.revision += 1;
        auto const rewritten = persistence::rewrite_journal(journal, step.text, buffer, previous, end);
        ASSERT_THAT(rewritten, IsOk());
        // Position and previous text are carried forward together; a stale value of either would
        // no longer describe the buffer.
        end = rewritten.value();
        Journal whole = journal;
        whole.raw = step.text;
        EXPECT_EQ(buffer, persistence::write_journal(whole));
        EXPECT_EQ(buffer[end], '"');
        previous = step.text;
    }
}

// A rewrite checks only the bytes it quotes anew, widened to whole characters: a change that
// keeps one end of a character and changes the other is refused like a text checked whole.
TEST(JournalRecord, RewritesOnlyUtf8Text)
{
    // The padding is the same on both sides of the change, so the differing part starts at byte
    // 200 or soon after. Reported positions count from the start of the whole text.
    std::string const pad(200, 'p');
    struct Case {
        std::string_view name;
        std::string previous;
        std::string text;
        std::string_view error; // empty: written
    };
    // Changing only the second byte of the character after "caf" is reported at byte 203, where
    // that character starts. Changing only its first byte leaves a stray continuation byte behind
    // the new A, at 200 + 2 = 202.
    Case const cases[] = {
        { "a character for another", pad + "\xC3\xA9" + pad, pad + "\xC3\xA8" + pad, "" },
        { "a character for ASCII", pad + "caf\xC3\xA9!" + pad, pad + "cafe!" + pad, "" },
        { "the end of a character changed", pad + "caf\xC3\xA9" + pad, pad + "caf\xC3\x41" + pad,
            "invalid UTF-8 at byte 203" },
        { "the start of a character changed", pad + "x\xC3\xA9" + pad, pad + "xA\xA9" + pad,
            "invalid UTF-8 at byte 202" },
        { "a character cut short", pad + "\xE2\x82\xAC" + pad, pad + "\xE2\x82" + pad, "invalid UTF-8 at byte 200" },
        { "a bad byte between", pad + "ab" + pad, pad + "a\xFF" + "b" + pad, "invalid UTF-8 at byte 201" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        journal.path = "/w/deck.lumo";
        std::string buffer;
        size_t const end = persistence::write_journal(journal, c.previous, buffer);
        auto const rewritten = persistence::rewrite_journal(journal, c.text, buffer, c.previous, end);
        // After a refusal only the error is checked; nothing is asserted about what the buffer
        // then holds.
        if (c.error.empty()) {
            ASSERT_THAT(rewritten, IsOk());
            Journal whole = journal;
            whole.raw = c.text;
            EXPECT_EQ(buffer, persistence::write_journal(whole));
        } else {
            EXPECT_THAT(rewritten, FailsWith(c.error));
        }
    }
}

TEST(JournalRecord, ReadsTheJournalRules)
{
    // The five required members without the enclosing braces, so that further members can be added
    // behind them.
    constexpr std::string_view k_minimal = R"("format":2,"path":"/w/a.lumo","raw":"{}","revision":1,"receipts":[])";
    // The doubled braces in the format string become the object's own braces; the extra text has
    // to bring its leading comma.
    auto const minimal = [&](std::string_view extra) { return fmt::format("{{{}{}}}", k_minimal, extra); };

    // What reads.
    auto const plain = persistence::read_journal(minimal(""));
    ASSERT_THAT(plain, IsOk());
    EXPECT_EQ(plain.value().format, 2u);
    EXPECT_EQ(plain.value().revision, 1u);
    EXPECT_FALSE(plain.value().disk_hash.has_value());
    EXPECT_THAT(plain.value().undo_refs, IsEmpty());
    EXPECT_THAT(plain.value().changes, IsEmpty());
    // A null disk hash reads the same as a missing one. The lists have no such rule: null labels
    // are among the refusals below.
    auto const null_hash = persistence::read_journal(minimal(R"(,"disk_hash":null)"));
    ASSERT_THAT(null_hash, IsOk());
    EXPECT_FALSE(null_hash.value().disk_hash.has_value());
    // Unknown keys are skipped, so a journal with additional members still reads.
    auto const extra = persistence::read_journal(minimal(R"(,"written_by":"a later version","disk_hash":"h")"));
    ASSERT_THAT(extra, IsOk());
    EXPECT_EQ(extra.value().disk_hash, "h");
    EXPECT_THAT(persistence::read_journal(" " + minimal("") + "\n\t "), IsOk());

    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // Missing and repeated keys are refused in the nested receipts as well as at the top level.
    // The format must fit 32 bits, and 4294967296 is 2^32, the first value that does not.
    Case const cases[] = {
        { "no format", R"({"path":"/w/a.lumo","raw":"{}","revision":1,"receipts":[]})", "missing field `format`" },
        { "no path", R"({"format":2,"raw":"{}","revision":1,"receipts":[]})", "missing field `path`" },
        { "no raw", R"({"format":2,"path":"/w/a.lumo","revision":1,"receipts":[]})", "missing field `raw`" },
        { "no revision", R"({"format":2,"path":"/w/a.lumo","raw":"{}","receipts":[]})", "missing field `revision`" },
        { "no receipts", R"({"format":2,"path":"/w/a.lumo","raw":"{}","revision":1})", "missing field `receipts`" },
        { "a key twice", minimal(R"(,"revision":2)"), "duplicate field `revision`" },
        { "a receipt key twice",
            R"({"format":2,"path":"/w/a.lumo","raw":"{}","revision":1,)"
            R"("receipts":[{"key":"k","key":"k","fingerprint":"f","result":{}}]})",
            "duplicate field `key`" },
        { "a receipt without its result",
            R"({"format":2,"path":"/w/a.lumo","raw":"{}","revision":1,)"
            R"("receipts":[{"key":"k","fingerprint":"f"}]})",
            "missing field `result`" },
        { "a revision of another type", R"({"format":2,"path":"/w/a.lumo","raw":"{}","revision":"1","receipts":[]})",
            R"(invalid type: string "1", expected u64)" },
        { "a format past 32 bits", R"({"format":4294967296,"path":"/w/a.lumo","raw":"{}","revision":1,"receipts":[]})",
            "invalid value: integer `4294967296`, expected u32" },
        { "labels of another type", minimal(R"(,"undo_labels":null)"), "invalid type: null, expected a sequence" },
        { "refs of another type", minimal(R"(,"undo_refs":[1])"), "invalid type: integer `1`, expected a string" },
        { "not an object", "[]", "invalid type: sequence, expected struct Journal" },
        { "text after the object", minimal("") + "x", "" },
        { "a second object", minimal("") + minimal(""), "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const read = persistence::read_journal(c.text);
        if (c.error.empty()) {
            // The reader's own message for trailing text; it must fail and be the strict reader's.
            ASSERT_TRUE(read.is_error());
            // Comparing with the strict reader's own error avoids fixing its wording here; that
            // reader must therefore refuse the same text.
            EXPECT_EQ(read.error().full_text(), json::read_strict(c.text).error().full_text());
        } else {
            EXPECT_THAT(read, FailsWith(c.error));
        }
    }
}

}
