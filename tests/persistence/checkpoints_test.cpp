/*
 * Tests checkpoint creation, listing, loading, deletion, retention, conversion and moves against
 * real files in a temporary folder. A checkpoint is a JSON record named after its id, plus a
 * snapshot named after the hash of its text, which records of the same text share. Tests either go
 * through the review calls or plant files by hand, then compare both the answer and what is left
 * on disk. The fixture's helpers throw when a step that should succeed fails, so tests of refusals
 * call the review functions directly. The move and failure tests put the folder into a
 * half-finished state, or make one numbered file-system call fail, and then check that the next
 * access finds whole checkpoints.
 */
#include "document/document.h"
#include "foundation/clock.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/checkpoints.h"
#include "persistence/files.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "support/documents.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using persistence::Session;
using persistence::Storage;
using review::CheckpointKind;
using test_documents::document_text;
using test_files::permissions;
using test_files::read_file;
using test_files::system_text;
using test_files::TempFolder;
using test_files::write_file;
using test_json::parse;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// A workspace root in a fresh private folder, its store and one document in it.
class CheckpointsTest : public testing::Test {
protected:
    // Sets only a path for the document and writes no file there. Sessions are built from bytes in
    // memory, so only the tests that move the document have to create the file themselves.
    void SetUp() override
    {
        m_storage.emplace(m_root);
        m_document = m_root / "deck.lumo";
    }

    Storage const& storage() const { return *m_storage; }

    // Builds a session from generated text without reading the disk. Different nodes give
    // different texts and hashes, while the same path gives the same checkpoint folder, so
    // session("a") and session("b") are two states of one document. It throws because the ASSERT
    // macros work only in functions that return void.
    Session session(std::string_view node = "a", std::optional<stdfs::path> path = std::nullopt) const
    {
        auto document = Document::from_bytes_scoped(path.value_or(m_document), document_text(node), m_root);
        if (document.is_error())
            throw std::runtime_error("bad document in test: " + document.error().full_text());
        Session session(document.release_value());
        // The hash is read from the session's document because the value in the local result was
        // released on the line above.
        session.disk_hash = session.document.sha256();
        return session;
    }

    // Works out where the folder should be without creating it, so a test can also check that it
    // is absent. The name depends on the path alone, not on the text.
    stdfs::path folder(std::optional<stdfs::path> document = std::nullopt) const
    {
        return m_root / ".tessary" / "checkpoints" / persistence::document_id(document.value_or(m_document));
    }

    // The names in the document's checkpoint folder.
    std::vector<std::string> files() const
    {
        // The directory iterator gives names in no particular order, so they are sorted to let two
        // calls be compared directly. It throws if the folder does not exist yet.
        std::vector<std::string> names;
        for (auto const& entry : stdfs::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes a record file straight into the folder, named after its id.
    void put_record(json::Value const& record) const
    {
        // Directories made here get their mode from the umask, but the code under test demands
        // 0700 at these levels. Without the three permission calls a later listing could be
        // refused for the folder instead of for the record being tested.
        stdfs::create_directories(folder());
        stdfs::permissions(m_root / ".tessary", stdfs::perms::owner_all);
        stdfs::permissions(m_root / ".tessary" / "checkpoints", stdfs::perms::owner_all);
        stdfs::permissions(folder(), stdfs::perms::owner_all);
        // A record with an id already in use replaces the earlier file, which some tests rely on
        // to swap one record for another.
        write_file(folder() / fmt::format("{}.json", record["id"].as_string()), json::write_compact(record));
    }

    // A current record of the document's text with a chosen time, its id derived from the time.
    json::Value record_at(uint64_t created, json::Value automatic, std::string_view text = {}) const
    {
        // Empty text stands for the default session's text, so the record's hash matches that
        // session. The id comes from the time alone: two records with the same time get the same
        // id whatever their other fields. No snapshot is written, so such a record can be listed
        // but not loaded until a test adds one.
        auto const source = text.empty() ? document_text("a") : std::string(text);
        return json::Value::object({
            { "automatic", automatic },
            { "created", json::Value(created) },
            { "id", json::Value(persistence::digest(fmt::format("record {}", created))) },
            { "name", json::Value(fmt::format("Record {}", created)) },
            { "path", json::Value(m_document.string()) },
            { "revision", json::Value(0) },
            { "sha256", json::Value(persistence::digest(source)) },
        });
    }

    // Runs the real listing with the default session, so it has the listing's effects on disk as
    // well, such as creating the folder and converting older records.
    json::Value listed() const
    {
        auto answer = review::list(storage(), session());
        if (answer.is_error())
            throw std::runtime_error("listing failed in test: " + answer.error().full_text());
        return answer.value()["checkpoints"];
    }

    // Returns the ids in the order of the listing, so the front one is the newest.
    std::vector<std::string> listed_ids() const
    {
        std::vector<std::string> ids;
        // The records need a named variable: looping over the array of a temporary value would
        // leave the loop with a dangling reference.
        auto const records = listed();
        for (auto const& record : records.as_array())
            ids.emplace_back(record["id"].as_string());
        return ids;
    }

    // Returns the stored record, whose id and hash tests use to find the files it made.
    json::Value create(Session const& s, std::string_view name, CheckpointKind kind = CheckpointKind::Manual) const
    {
        auto record = review::create_kind(storage(), s, name, kind);
        if (record.is_error())
            throw std::runtime_error("creation failed in test: " + record.error().full_text());
        return record.release_value();
    }

    // Declaration order matters here. The root is initialised from the temporary folder, and
    // members are destroyed in reverse, so the storage goes before the folder it works in.
    TempFolder m_temp { "lumora-checkpoints" };
    stdfs::path const m_root = m_temp.path();
    stdfs::path m_document;
    std::optional<Storage> m_storage;
};

// Checks that a first listing needs no preparation: it makes the three folder levels itself and
// takes the undo and redo counts and the changes from the session.
TEST_F(CheckpointsTest, ListingWithoutCheckpointsCreatesThePrivateFolder)
{
    auto s = session();
    s.push_undo_as(document_text("old"), "ui", "Move");
    s.push_undo_as(document_text("older"), "ui", "Move");
    s.redo = { std::make_shared<std::string const>("redo") };
    s.changes = { parse(R"({"revision":1})") };

    auto const answer = review::list(storage(), s);
    ASSERT_THAT(answer, IsOk());
    // Two pushes onto undo and one redo entry give the counts 2 and 1. Comparing the compact text
    // also fixes the exact keys, so an added field would fail here.
    EXPECT_EQ(json::write_compact(answer.value()),
        R"({"changes":[{"revision":1}],"checkpoints":[],"redoSteps":1,"undoSteps":2})");
    for (auto const& level : { m_root / ".tessary", m_root / ".tessary" / "checkpoints", folder() })
        EXPECT_EQ(permissions(level), 0700u) << level;
    EXPECT_THAT(files(), IsEmpty());
}

// Only the middle level is loose, 0740 instead of 0700. The message has to name that level, and
// the document's own folder must not be created beneath it.
TEST_F(CheckpointsTest, FolderRefusesALooseLevel)
{
    stdfs::create_directories(m_root / ".tessary" / "checkpoints");
    stdfs::permissions(m_root / ".tessary", stdfs::perms::owner_all);
    stdfs::permissions(m_root / ".tessary" / "checkpoints", stdfs::perms::owner_all | stdfs::perms::group_read);
    auto const checkpoints = m_root / ".tessary" / "checkpoints";
    EXPECT_THAT(review::folder(m_root, m_document),
        FailsWith(checkpoints.string() + " must be a user-owned directory with mode 0700"));
    EXPECT_FALSE(stdfs::exists(folder()));
}

TEST_F(CheckpointsTest, CreatesARecordAndItsSnapshot)
{
    auto s = session();
    s.revision = 7;
    // The creation time comes from the clock inside the call, so it can only be bounded by
    // readings on either side. The exact value is then taken from the record to work out the
    // expected id.
    auto const before = clock_time::now();
    auto const record = create(s, "First draft");
    auto const after = clock_time::now();

    auto const created = record["created"].as_unsigned();
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    // The id is the digest of the text's hash, the time and the name, joined by colons. Changing
    // this recipe changes the file names of new records.
    auto const id = persistence::digest(fmt::format("{}:{}:First draft", s.document.sha256(), created));
    EXPECT_EQ(json::write_compact(record),
        fmt::format(R"({{"automatic":false,"created":{},"id":"{}","name":"First draft","path":{},"revision":7,)"
                    R"("sha256":"{}"}})",
            created, id, json::quote(m_document.string()), s.document.sha256()));
    EXPECT_THAT(files(), UnorderedElementsAre(id + ".json", s.document.sha256() + ".snapshot"));
    // The file must hold byte for byte what the caller was given, and the snapshot must hold the
    // document's source unchanged.
    EXPECT_EQ(read_file(folder() / (id + ".json")), json::write_compact(record));
    EXPECT_EQ(read_file(folder() / (s.document.sha256() + ".snapshot")), s.document.source());
    EXPECT_EQ(permissions(folder() / (id + ".json")), 0600u);

    // The text is the same but the name differs, so the id differs even if both records carry the
    // same time. The order is left open below for that same reason.
    auto const automatic = create(s, "Before Move · r7", CheckpointKind::Automatic);
    EXPECT_EQ(automatic["automatic"], json::Value(true));
    EXPECT_THAT(listed_ids(), UnorderedElementsAre(id, automatic["id"].as_string()));
}

// Checks that the length limit applies to the name as given while the stored name is the trimmed
// one.
TEST_F(CheckpointsTest, NamesAreTrimmedAndBounded)
{
    struct Case {
        std::string name;
        std::string given;
        std::string stored; // empty when refused
        std::string error;
    };
    std::string const refused = "Enter a checkpoint name up to 200 bytes";
    // In the first case 2 + 196 + 2 gives exactly 200 bytes and is accepted. In the second 1 + 199
    // + 1 gives 201 and is refused, although 199 would remain after trimming. In the last, "Plan "
    // fills bytes 0 to 4, so the bad byte is number 5.
    Case const cases[] = {
        { "200 bytes with surrounding spaces", "  " + std::string(196, 'x') + "  ", std::string(196, 'x'), "" },
        { "201 bytes that trim to fewer", " " + std::string(199, 'y') + " ", "", refused },
        { "spaces only", "   ", "", refused },
        { "empty", "", "", refused },
        { "wide white space only", "\xe3\x80\x80\t\xc2\xa0", "", refused },
        { "wide white space around", "\xe3\x80\x80Plan\xc2\xa0", "Plan", "" },
        { "not UTF-8", "Plan \xff", "", "invalid UTF-8 at byte 5" },
    };
    auto const s = session();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const record = review::create_kind(storage(), s, c.given, CheckpointKind::Manual);
        if (c.stored.empty()) {
            EXPECT_THAT(record, FailsWith(c.error));
            continue;
        }
        ASSERT_THAT(record, IsOk());
        EXPECT_EQ(record.value()["name"], json::Value(c.stored));
        // The id is taken of the name as given.
        EXPECT_EQ(record.value()["id"],
            json::Value(persistence::digest(
                fmt::format("{}:{}:{}", s.document.sha256(), record.value()["created"].as_unsigned(), c.given))));
    }
    // Two of the cases are accepted, so a larger number would mean that a refused name had left a
    // record behind.
    EXPECT_EQ(listed().size(), 2u);
}

TEST_F(CheckpointsTest, AHundredManualCheckpointsRefuseAnotherButNotAnAutomaticOne)
{
    // Anything but the boolean true counts as manual.
    for (uint64_t created = 1; created <= 100; ++created) {
        // Record 1 has the string "true", record 2 loses the field altogether below, and the other
        // 98 have false. The limit is reached only if the first two count as manual as well.
        auto const automatic = created == 1 ? json::Value("true") : created == 2 ? json::Value() : json::Value(false);
        auto record = record_at(created, automatic);
        put_record(created == 2 ? record.without("automatic") : record);
    }
    // Taken before the refused creation, to show that it adds nothing, not even a snapshot of the
    // current text.
    auto const before = files();

    auto const s = session();
    EXPECT_THAT(review::create_kind(storage(), s, "One more", CheckpointKind::Manual),
        FailsWith("Keep at most 100 manual checkpoints per document"));
    EXPECT_EQ(files(), before);
    EXPECT_THAT(review::create_kind(storage(), s, "Before Move · r1", CheckpointKind::Automatic), IsOk());
    // The limit of 100 applies to manual checkpoints only, so the automatic one makes 101.
    EXPECT_EQ(listed().size(), 101u);
}

// Checks retention through real creations, where several records may carry the same time. The
// latest one must survive even then, and the manual one is never counted or dropped.
TEST_F(CheckpointsTest, TwentyFiveAutomaticCreationsLeaveTheNewestTwenty)
{
    auto const s = session();
    auto const manual = create(s, "Keep me");
    std::string newest;
    // Each round overwrites the id, so after the loop it is that of revision 25. The revision in
    // the name also keeps the ids apart when the clock has not advanced.
    for (int revision = 1; revision <= 25; ++revision)
        newest = std::string(
            create(s, fmt::format("Before Edit · r{}", revision), CheckpointKind::Automatic)["id"].as_string());

    size_t automatic = 0;
    auto const records = listed();
    for (auto const& record : records.as_array())
        automatic += record["automatic"] == json::Value(true);
    EXPECT_EQ(automatic, 20u);
    EXPECT_THAT(listed_ids(), testing::Contains(std::string(manual["id"].as_string())));
    EXPECT_THAT(listed_ids(), testing::Contains(newest));
    // Every remaining record still has its shared snapshot.
    EXPECT_EQ(files().size(), 22u);
}

TEST_F(CheckpointsTest, RetentionDropsTheOldestAutomaticCheckpoints)
{
    // Plants automatic records with the times 1 to 22, two more than retention allows, so it is
    // known in advance which ones must go. Planting does not trigger retention; only a creation
    // does.
    for (uint64_t created = 1; created <= 22; ++created)
        put_record(record_at(created, json::Value(true)));
    // This manual record is older than any of the automatic ones planted above, so its survival
    // shows that age alone does not get a record dropped.
    put_record(record_at(0, json::Value(false)));
    // An automatic record whose id cannot name a file is passed over.
    auto const odd = record_at(0, json::Value(true)).with("id", json::Value("odd"));
    // Its own id keeps this record from overwriting the manual one, which also has time 0. It is
    // the oldest automatic record and yet must stay, since its id is not a digest.
    put_record(odd);
    auto const id_at = [&](uint64_t created) { return std::string(record_at(created, true)["id"].as_string()); };

    // Listing is newest first; a manual creation keeps twenty automatic ones.
    EXPECT_EQ(listed_ids().front(), id_at(22));
    create(session(), "Manual");
    auto ids = listed_ids();
    // Times 1 and 2 are dropped, leaving 3 to 22, which is twenty. With the manual record of time
    // 0, the odd one and the new manual one that makes 23. The odd record takes none of the twenty
    // places.
    EXPECT_EQ(ids.size(), 23u);
    for (uint64_t dropped : { 1, 2 })
        EXPECT_THAT(ids, testing::Not(testing::Contains(id_at(dropped))));
    EXPECT_THAT(ids, testing::Contains(id_at(3)));
    EXPECT_THAT(ids, testing::Contains(id_at(0)));
    EXPECT_THAT(ids, testing::Contains("odd"));

    // An automatic creation takes one of the twenty places itself.
    create(session(), "Before Move · r2", CheckpointKind::Automatic);
    ids = listed_ids();
    // Time 3 is dropped, so 4 to 22 and the new record make twenty automatic ones. The two manual
    // records and the odd one bring the total to 23 again.
    EXPECT_EQ(ids.size(), 23u);
    EXPECT_THAT(ids, testing::Not(testing::Contains(id_at(3))));
    EXPECT_THAT(ids, testing::Contains(id_at(4)));
    EXPECT_TRUE(stdfs::exists(folder() / "odd.json"));
}

// Checks that deletion removes a snapshot only once no remaining record names its hash, and leaves
// the snapshot of another text alone.
TEST_F(CheckpointsTest, ASnapshotIsSharedUntilItsLastCheckpointIsDeleted)
{
    auto const s = session();
    auto const first = create(s, "First");
    auto const second = create(s, "Second");
    // Another text under the same path goes into the same folder but gets a snapshot of its own.
    auto const other = create(session("b"), "Other");
    auto const snapshot = s.document.sha256() + ".snapshot";
    auto const other_snapshot = std::string(other["sha256"].as_string()) + ".snapshot";
    // Three records and two snapshots, as the first two records share one.
    EXPECT_EQ(files().size(), 5u);

    auto const deleted = review::remove(storage(), s, first["id"].as_string());
    ASSERT_THAT(deleted, IsOk());
    EXPECT_EQ(deleted.value(), json::Value::object({ { "deleted", first["id"] } }));
    // The second record still names this hash, so the snapshot has to outlive the first.
    EXPECT_THAT(files(), testing::Contains(snapshot));

    ASSERT_THAT(review::remove(storage(), s, second["id"].as_string()), IsOk());
    EXPECT_THAT(files(), UnorderedElementsAre(std::string(other["id"].as_string()) + ".json", other_snapshot));
}

// One record with a foreign path fails the whole listing instead of being skipped, and creation
// refuses too, because it also looks at the records already there.
TEST_F(CheckpointsTest, ARecordOfAnotherDocumentFailsListingAndCreation)
{
    auto const elsewhere = m_root / "other.lumo";
    auto const foreign = create(session("a", elsewhere), "Elsewhere");
    auto const name = std::string(foreign["id"].as_string()) + ".json";
    auto const s = session();
    // This listing is needed to create the document's folder with the right mode; the copy below
    // would otherwise have no place to go.
    ASSERT_THAT(review::list(storage(), s), IsOk());
    stdfs::copy_file(folder(elsewhere) / name, folder() / name);

    EXPECT_THAT(review::list(storage(), s), FailsWith("Checkpoint belongs to another document"));
    EXPECT_THAT(review::create_kind(storage(), s, "Mine", CheckpointKind::Manual),
        FailsWith("Checkpoint belongs to another document"));
    EXPECT_THAT(
        review::load(storage(), s, foreign["id"].as_string()), FailsWith("Checkpoint belongs to another document"));
    // The refused creation must leave neither a record nor a snapshot, so the copied file is still
    // alone.
    EXPECT_THAT(files(), ElementsAre(name));
}

TEST_F(CheckpointsTest, OlderRecordsWithInlineTextAreConverted)
{
    auto const text = document_text("old");
    // Builds a record in the older form: the text sits inline under "raw" and there is no
    // "automatic" field. The given id is hashed so that it has the form of a real one.
    auto const older = [&](std::string_view id, std::string_view name) {
        return json::Value::object({
            { "created", json::Value(5) },
            { "id", json::Value(persistence::digest(id)) },
            { "name", json::Value(name) },
            { "path", json::Value(m_document.string()) },
            { "raw", json::Value(text) },
            { "revision", json::Value(3) },
            { "sha256", json::Value(persistence::digest(text)) },
        });
    };
    // Conversion has to derive the missing flag from the name. "Before Move · r3" has the form of
    // an automatic name, while "Before lunch" starts with the same word but must come out as
    // manual.
    auto const automatic = older("automatic", "Before Move · r3");
    auto const manual = older("manual", "Before lunch");
    put_record(automatic);
    put_record(manual);

    auto const records = listed();
    ASSERT_EQ(records.size(), 2u);
    for (auto const& [original, flag] : { std::pair(automatic, true), std::pair(manual, false) }) {
        SCOPED_TRACE(std::string(original["name"].as_string()));
        // The converted record differs from the original in just two ways: the inline text is gone
        // and the flag is set. The same value is expected in the answer and in the rewritten file.
        auto const converted = original.without("raw").with("automatic", json::Value(flag));
        EXPECT_THAT(records.as_array(), testing::Contains(converted));
        EXPECT_EQ(
            read_file(folder() / fmt::format("{}.json", original["id"].as_string())), json::write_compact(converted));
    }
    // Both records held the same text, so one snapshot serves the two of them.
    EXPECT_EQ(read_file(folder() / (persistence::digest(text) + ".snapshot")), text);

    // The converted record loads from its snapshot.
    auto const loaded = review::load(storage(), session(), automatic["id"].as_string());
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded.value().source(), text);
}

// Checks that a record whose text cannot be matched to its hash stops the listing and stays on
// disk as it was, so the inline text is not lost.
TEST_F(CheckpointsTest, OlderRecordsThatCannotBeConvertedFailTheListing)
{
    auto const text = document_text("old");
    auto const base = json::Value::object({
        { "created", json::Value(5) },
        { "id", json::Value(persistence::digest("older")) },
        { "name", json::Value("Draft") },
        { "path", json::Value(m_document.string()) },
        { "raw", json::Value(text) },
    });
    struct Case {
        std::string name;
        json::Value record;
        std::string error;
    };
    // The cases share one id, so each record replaces the one before. With separate ids the first
    // bad record would still be there and could fail the later cases with its own message.
    Case const cases[] = {
        { "no hash", base, "Missing checkpoint hash" },
        { "a hash that is not a string", base.with("sha256", json::Value(5)), "Missing checkpoint hash" },
        { "a hash of other text", base.with("sha256", json::Value(persistence::digest("other"))),
            "Checkpoint hash mismatch" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        put_record(c.record);
        EXPECT_THAT(review::list(storage(), session()), FailsWith(c.error));
        EXPECT_EQ(
            read_file(folder() / fmt::format("{}.json", c.record["id"].as_string())), json::write_compact(c.record));
    }

    // A "raw" that is not a string stays in the file but not in the answer.
    auto const odd = base.with("raw", json::Value(5)).with("sha256", json::Value(persistence::digest(text)));
    put_record(odd);
    // Nothing but "raw" is taken out of the answer: no flag is added, as this record is not
    // converted. It has also replaced the last failing record, so the listing succeeds.
    EXPECT_THAT(listed().as_array(), ElementsAre(odd.without("raw")));
    EXPECT_EQ(read_file(folder() / fmt::format("{}.json", odd["id"].as_string())), json::write_compact(odd));
}

// Loading returns a new document with the checkpoint's text and the session's path. The session
// itself keeps its current text, so restoring is left to the caller.
TEST_F(CheckpointsTest, LoadsTheCheckpointedTextUnderTheCurrentPath)
{
    auto const record = create(session("a"), "Start");
    auto const current = session("b");
    auto const loaded = review::load(storage(), current, record["id"].as_string());
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded.value().source(), document_text("a"));
    EXPECT_EQ(loaded.value().path(), m_document);
    EXPECT_EQ(current.document.source(), document_text("b"));

    // Either case of hex digits names the record file.
    std::string upper(record["id"].as_string());
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
    // The error is a missing file and not an invalid id: upper-case digits pass the check, but the
    // id is used as given for the file name, and the record's name is in lower case. This relies
    // on a file system that tells case apart.
    EXPECT_THAT(review::load(storage(), current, upper),
        FailsWith("Couldn't read checkpoint " + upper + ": " + system_text(ENOENT)));
}

TEST_F(CheckpointsTest, LoadRefusesBadIdsRecordsAndSnapshots)
{
    auto const text = document_text("a");
    // The record carries the right hash for the default text, but no snapshot is written with it.
    // Each case changes one thing from here, so that the expected message can come only from that
    // change.
    auto const good = record_at(9, json::Value(false));
    auto const id = std::string(good["id"].as_string());
    auto const snapshot = folder() / (persistence::digest(text) + ".snapshot");
    struct Case {
        std::string name;
        std::string id;
        std::function<void()> prepare;
        std::string error;
    };
    // The inner function runs later, from the loop, so it holds its own copy of the record; a
    // reference to the parameter would be dangling by then.
    auto const record_with = [&](json::Value record) { return [this, record] { put_record(record); }; };
    // The cases follow the stages of a load: the id, the record file, its hash, then the snapshot
    // or inline text. The hash "../../secret" shows why it must be checked as hex, since it
    // becomes part of a path. The lone "{" fails at column 2, just after its only character.
    Case const cases[] = {
        { "an id of 63 characters", id.substr(1), [] {}, "Invalid checkpoint ID" },
        { "an id with a letter after f", "g" + id.substr(1), [] {}, "Invalid checkpoint ID" },
        { "no record", id, [] {}, "Couldn't read checkpoint " + id + ": " + system_text(ENOENT) },
        { "a record that is a folder", id, [&] { stdfs::create_directory(folder() / (id + ".json")); },
            "Invalid checkpoint file" },
        { "a record that is not JSON", id, [&] { write_file(folder() / (id + ".json"), "{"); },
            "unexpected end of JSON input at line 1 column 2" },
        { "no hash", id, record_with(good.without("sha256")), "Missing checkpoint hash" },
        { "a hash that is not hex", id, record_with(good.with("sha256", json::Value("../../secret"))),
            "Invalid checkpoint hash" },
        { "an upper-case hash", id,
            [&] {
                // The upper-case hash passes as hex and its snapshot exists with the right text.
                // It fails only because the computed digest is in lower case and the two are
                // compared exactly.
                std::string upper = persistence::digest(text);
                std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
                put_record(good.with("sha256", json::Value(upper)));
                write_file(folder() / (upper + ".snapshot"), text);
            },
            "Checkpoint hash mismatch" },
        { "a missing snapshot", id, record_with(good),
            "Couldn't read the snapshot of checkpoint " + id + ": " + system_text(ENOENT) },
        { "an edited snapshot", id,
            [&] {
                put_record(good);
                write_file(snapshot, document_text("edited"));
            },
            "Checkpoint hash mismatch" },
        { "a snapshot that is a link", id,
            [&] {
                // The link leads to the correct text, so the hash would match. What is refused is
                // the link itself.
                put_record(good);
                write_file(folder() / "elsewhere", text);
                stdfs::create_symlink(folder() / "elsewhere", snapshot);
            },
            "Invalid checkpoint snapshot" },
        { "a snapshot that is not UTF-8", id,
            [&] {
                // The hash is that of the bad byte, so the hash check passes and the load gets as
                // far as the UTF-8 check.
                auto const bytes = std::string("\xff");
                put_record(good.with("sha256", json::Value(persistence::digest(bytes))));
                write_file(folder() / (persistence::digest(bytes) + ".snapshot"), bytes);
            },
            "invalid UTF-8 at byte 0" },
        { "inline text that is not a string", id, record_with(good.with("raw", json::Value(1))),
            "Checkpoint content missing" },
        { "inline text of another hash", id, record_with(good.with("raw", json::Value("other"))),
            "Checkpoint hash mismatch" },
        { "a snapshot that is not a document", id,
            [&] {
                // This text also matches its hash and is valid JSON, so the failure has to come
                // from reading it as a document.
                put_record(good.with("sha256", json::Value(persistence::digest("[]"))));
                write_file(folder() / (persistence::digest("[]") + ".snapshot"), "[]");
            },
            "Missing legacy schema version" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, then lets the real code make the folder again, so
        // that it has the required mode before the case writes into it.
        stdfs::remove_all(folder());
        ASSERT_THAT(review::folder(m_root, m_document), IsOk());
        c.prepare();
        EXPECT_THAT(review::load(storage(), session(), c.id), FailsWith(c.error));
    }
}

// A rename moves the checkpoints in steps; a crash can cut it short after any of them. The next
// access under either name finishes the move by where the file is, and the checkpoints are
// then under exactly one name, each with its snapshot.
TEST_F(CheckpointsTest, AMoveCutShortIsFinishedByWhereTheFileIs)
{
    auto const other = m_root / "other.lumo";
    auto const checkpoints = m_root / ".tessary" / "checkpoints";
    // The staging folder and the record of the move are both named after the document's new path,
    // not the old one.
    auto const incoming = checkpoints / (persistence::document_id(other) + ".incoming");
    auto const record = checkpoints / (persistence::document_id(other) + ".move");
    auto const rename_file = [&] { stdfs::rename(m_document, other); };
    enum class Name { Old, New };
    // After the crash function has shaped the folder, the first listing goes through the accessed
    // name. The checkpoints must then be under the kept name, whichever name was used for that
    // access.
    struct Case {
        std::string name;
        std::function<void()> crash;
        Name accessed;
        Name kept;
    };
    Case const cases[] = {
        { "staging cut short",
            [&] {
                // Takes away the marker of a complete staging and the staged snapshots, which
                // leaves what a crash in the middle of copying would.
                stdfs::remove(incoming / "staged");
                for (auto const& entry : stdfs::directory_iterator(incoming)) {
                    if (entry.path().extension() == ".snapshot")
                        stdfs::remove(entry.path());
                }
            },
            Name::New, Name::Old },
        { "staged, the file not renamed", [] {}, Name::Old, Name::Old },
        { "staged, the file not renamed, seen from the new name", [] {}, Name::New, Name::Old },
        { "staging cut short, the file renamed since",
            [&] {
                // Without the marker the staging does not count as complete, so the checkpoints
                // stay under the old name even though the file is already at the new one.
                stdfs::remove(incoming / "staged");
                rename_file();
            },
            Name::New, Name::Old },
        { "the file renamed", rename_file, Name::New, Name::New },
        { "the file renamed, seen from the old name", rename_file, Name::Old, Name::New },
        { "the staging put in place",
            [&] {
                // Here the staged folder is already in its final place, so the access has only to
                // clear away what remains of the move.
                rename_file();
                stdfs::rename(incoming, checkpoints / persistence::document_id(other));
            },
            Name::New, Name::New },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left the file under the new name. Since the outcome depends on
        // where the file is, both names and the store are reset each time.
        stdfs::remove_all(m_root / ".tessary");
        stdfs::remove(other);
        write_file(m_document, document_text("a"));
        auto const first = create(session("a"), "First");
        auto const second = create(session("b"), "Second");
        ASSERT_THAT(review::Move::prepare(m_root, m_document, other), IsOk());
        c.crash();

        auto const at = [&](Name name) { return name == Name::Old ? m_document : other; };
        // This access is the one that finishes the move, so it has to come before the listing
        // under the kept name, which only looks at the result.
        auto const seen = review::list(storage(), session("a", at(c.accessed)));
        ASSERT_THAT(seen, IsOk());
        auto const kept = review::list(storage(), session("a", at(c.kept)));
        ASSERT_THAT(kept, IsOk());
        auto const& records = kept.value()["checkpoints"];
        ASSERT_EQ(records.size(), 2u);
        for (auto const& r : records.as_array()) {
            // The path inside each record must match the name it ended up under; a record still
            // holding the other path would be refused as belonging to another document.
            EXPECT_EQ(r["path"], json::Value(at(c.kept).string()));
            EXPECT_THAT(review::load(storage(), session("a", at(c.kept)), r["id"].as_string()), IsOk());
        }
        // Both moved; the two were made within a millisecond or so, so their order in the list
        // is the folder's and not part of what a move keeps.
        EXPECT_THAT((std::vector { records[0]["id"], records[1]["id"] }),
            UnorderedElementsAre(second["id"], first["id"]));
        // The other name has none (a listing under it has made its empty folder).
        auto const gone = checkpoints / persistence::document_id(c.kept == Name::Old ? other : m_document);
        EXPECT_TRUE(!stdfs::exists(gone) || stdfs::is_empty(gone));
        EXPECT_FALSE(stdfs::exists(incoming));
        EXPECT_FALSE(stdfs::exists(record));
    }
}

// A failure at any file-system call while an interrupted move is finished fails that access
// only: the next one finishes the move, and the checkpoints arrive whole.
TEST_F(CheckpointsTest, AMoveFinishedAfterAFailureAtAnyCallArrivesWhole)
{
    auto const other = m_root / "other.lumo";
    // The loop has no fixed end, as the number of calls is not known in advance. It stops at the
    // first n that is beyond the last call, where nothing fails, and that round checks the
    // undisturbed case too.
    for (size_t n = 1;; ++n) {
        SCOPED_TRACE(fmt::format("call {}", n));
        stdfs::remove_all(m_root / ".tessary");
        stdfs::remove(other);
        write_file(m_document, document_text("a"));
        auto const first = create(session("a"), "First");
        auto const second = create(session("b"), "Second");
        ASSERT_THAT(review::Move::prepare(m_root, m_document, other), IsOk());
        stdfs::rename(m_document, other);
        // Some failures are passed over (tidying, a look before a mkdir); the access may succeed.
        bool fired = false;
        {
            // The failure is active only within this block, so the listing after it runs
            // undisturbed. The first result is ignored because either outcome is allowed.
            fs::testing::FailAt const fail(n, EIO);
            (void)review::list(storage(), session("a", other));
            fired = fail.fired();
        }
        auto const listing = review::list(storage(), session("a", other));
        ASSERT_THAT(listing, IsOk());
        auto const& records = listing.value()["checkpoints"];
        ASSERT_EQ(records.size(), 2u);
        for (auto const& r : records.as_array())
            EXPECT_THAT(review::load(storage(), session("a", other), r["id"].as_string()), IsOk());
        // The old name's folder must be gone as well, or the checkpoints would exist under two
        // names.
        EXPECT_FALSE(stdfs::exists(folder()));
        if (!fired)
            break;
    }
}

// The reproduction of a crash right after a rename's file move: a checkpoint deleted under the
// new name stays deleted when the document is renamed back.
TEST_F(CheckpointsTest, ACheckpointDeletedAfterACutShortMoveStaysDeleted)
{
    auto const other = m_root / "other.lumo";
    write_file(m_document, document_text("a"));
    auto const kept = create(session("a"), "Kept");
    auto const deleted = create(session("b"), "Deleted");
    // The move is prepared but not finished, and only the file is renamed after it, as if the
    // program had stopped there.
    ASSERT_THAT(review::Move::prepare(m_root, m_document, other), IsOk());
    stdfs::rename(m_document, other);

    // The removal has to finish the move before it deletes. If a copy were left under the old
    // name, the deleted checkpoint would return when the document is renamed back.
    ASSERT_THAT(review::remove(storage(), session("a", other), deleted["id"].as_string()), IsOk());
    // The way back runs in the full order: prepare, rename the file, then finish.
    auto const back = review::Move::prepare(m_root, other, m_document);
    ASSERT_THAT(back, IsOk());
    stdfs::rename(other, m_document);
    ASSERT_THAT(back.value().finish(), IsOk());
    EXPECT_THAT(listed_ids(), ElementsAre(std::string(kept["id"].as_string())));
}

// Deletion first checks the checkpoint against its snapshot, so one whose snapshot is missing
// cannot be deleted, and its record stays.
TEST_F(CheckpointsTest, DeletingAVerifiedCheckpointOnly)
{
    auto const s = session();
    auto const record = create(s, "Start");
    auto const id = std::string(record["id"].as_string());
    stdfs::remove(folder() / (s.document.sha256() + ".snapshot"));

    EXPECT_THAT(review::remove(storage(), s, id),
        FailsWith("Couldn't read the snapshot of checkpoint " + id + ": " + system_text(ENOENT)));
    EXPECT_THAT(files(), ElementsAre(id + ".json"));
    // Swapping the last digit for a "z" keeps the length at 64, so it is the character that gets
    // the id refused.
    EXPECT_THAT(review::remove(storage(), s, id.substr(0, 63) + "z"), FailsWith("Invalid checkpoint ID"));
    EXPECT_THAT(files(), ElementsAre(id + ".json"));
}

// Collection goes by the hashes that records name. This older record has no id, path or time, and
// its hash alone must be enough to keep the snapshot.
TEST_F(CheckpointsTest, GarbageCollectionKeepsWhatRecordsName)
{
    auto const s = session();
    create(s, "Current");
    auto const inline_text = document_text("inline");
    // An older record still holding its text keeps the snapshot of its hash.
    write_file(folder() / "older.json",
        json::write_compact(json::Value::object(
            { { "raw", json::Value(inline_text) }, { "sha256", json::Value(persistence::digest(inline_text)) } })));
    // The contents do not match the names, which shows that collection compares names only.
    // "notes.snapshot" is not named after a hash but goes too, while "notes.txt" stays because it
    // has another extension.
    for (auto const& name : { persistence::digest(inline_text), persistence::digest("stray"), std::string("notes") })
        write_file(folder() / (name + ".snapshot"), "x");
    write_file(folder() / "notes.txt", "kept");

    ASSERT_THAT(review::checkpoint_gc(folder()), IsOk());
    EXPECT_THAT(files(), testing::Contains(s.document.sha256() + ".snapshot"));
    EXPECT_THAT(files(), testing::Contains(persistence::digest(inline_text) + ".snapshot"));
    EXPECT_THAT(files(), testing::Contains("notes.txt"));
    EXPECT_THAT(files(), testing::Not(testing::Contains(persistence::digest("stray") + ".snapshot")));
    EXPECT_THAT(files(), testing::Not(testing::Contains("notes.snapshot")));

    write_file(folder() / "broken.json", "[");
    // A record that cannot be parsed may name a snapshot still in use, so collection reports an
    // error instead of passing over it.
    EXPECT_THAT(review::checkpoint_gc(folder()), FailsWith("unexpected end of JSON input at line 1 column 2"));
}

TEST_F(CheckpointsTest, AFailingCallLeavesWholeFilesAndNoTemporaries)
{
    // Twenty automatic checkpoints, so that the creation also drops the oldest of them.
    auto const s = session();
    // Restores the same starting state before each run, so that the nth call is the same step
    // every time. The snapshot is written after the records because they create the folder, and it
    // makes the planted records loadable.
    auto const reset = [&] {
        stdfs::remove_all(m_root / ".tessary");
        for (uint64_t created = 1; created <= 20; ++created)
            put_record(record_at(created, json::Value(true)));
        write_file(folder() / (s.document.sha256() + ".snapshot"), s.document.source());
    };
    auto const create_next
        = [&] { return review::create_kind(storage(), s, "Before Edit · r1", CheckpointKind::Automatic); };
    reset();
    // Counts the calls of one undisturbed creation, which gives the range of positions at which a
    // failure can be placed.
    auto const total = [&] {
        fs::testing::CountCalls calls;
        VERIFY(create_next().is_ok());
        return calls.count();
    }();
    for (size_t nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE(fmt::format("call {} of {}", nth, total));
        reset();
        // Only a placeholder, so that the result can be assigned inside the block and checked
        // after the failure is no longer active.
        Result<json::Value> result = Error("not run");
        {
            fs::testing::FailAt fail(nth, EIO);
            result = create_next();
            EXPECT_TRUE(fail.fired());
        }
        // Whatever is there is whole: records that list and load, snapshots that match their names.
        for (auto const& name : files()) {
            // Names with this prefix are temporary files, which must be gone even when the call
            // that failed was part of writing one.
            EXPECT_FALSE(name.starts_with(".tessary-")) << name;
            if (name.ends_with(".snapshot")) {
                EXPECT_EQ(persistence::digest(read_file(folder() / name)) + ".snapshot", name);
            }
        }
        auto const ids = listed_ids();
        // A creation may succeed although one call failed. It must then be complete: the oldest
        // record is dropped, and nineteen planted ones with the new one make twenty. After an
        // error the number is left open.
        if (result.is_ok()) {
            EXPECT_THAT(ids, testing::Contains(std::string(result.value()["id"].as_string())));
            EXPECT_EQ(ids.size(), 20u);
        }
        // Whatever the result was, a listed record must load, so none may appear before its
        // snapshot or outlive it.
        for (auto const& id : ids)
            EXPECT_THAT(review::load(storage(), s, id), IsOk());
    }
}

}
