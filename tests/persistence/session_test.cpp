/*
 * Exercises the state a Session keeps around one open document: undo and redo history, revision
 * check, saved hash, idempotency receipts, change log, JSON summary and copying. Nearly every test
 * builds a session through session_of, sets its public fields directly to reach an unusual state,
 * calls one or two methods, and compares the fields or the returned JSON. Most cases sit on a
 * limit or one step past it, so the tables pin exact counts, byte sizes and error texts. Texts and
 * labels live in parallel lists that may differ in length, and many expectations settle how the
 * two stay matched.
 */
#include "document/document.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "support/history.h"
#include "support/json.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using persistence::Receipt;
using persistence::Session;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view k_document_path = "/work/deck.lumo";
constexpr std::string_view k_text = R"({"version": "2.8", "children": [{"id": "a", "type": "frame"}]})";

using test_history::label;
using test_history::texts_of;
using test_json::parse;

// Starts a session in the saved state: the saved hash is taken from the document just parsed, so
// dirty() is false until a test changes one side. Tests that need an unsaved session reset
// disk_hash themselves.
Session session_of(std::string_view text = k_text)
{
    auto document = Document::from_bytes_scoped(std::string(k_document_path), std::string(text), "/work");
    // The ASSERT macros return void and can't be used in a function that returns a Session.
    // Throwing makes the calling test fail with the parse error instead.
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    Session session(document.release_value());
    session.disk_hash = session.document.sha256();
    return session;
}

TEST(SessionUndo, PushStoresTheTextWithItsLabelAndClearsRedo)
{
    auto session = session_of();
    // Redo gets both a text and a label, so the two empty checks below prove that a push clears
    // both lists and not just the texts.
    session.redo.push_back(std::make_shared<std::string const>("undone"));
    session.redo_labels.push_back(label("ui", "Move"));

    session.push_undo_as("before", "mcp", "set_layer_state");

    EXPECT_THAT(texts_of(session.undo), ElementsAre("before"));
    // The label list holds the action in readable form: underscores of the tool name become
    // spaces, so "set_layer_state" is stored as "set layer state".
    EXPECT_THAT(session.undo_labels, ElementsAre(label("mcp", "set layer state")));
    EXPECT_THAT(session.redo, IsEmpty());
    EXPECT_THAT(session.redo_labels, IsEmpty());
}

TEST(SessionUndo, TrimsTheOldestSteps)
{
    constexpr size_t k_mib = 1'048'576;
    struct Case {
        std::string name;
        std::vector<size_t> sizes; // texts pushed, oldest first; text i is filled with letter 'a' + i % 26
        size_t first_kept; // index of the oldest text left
        size_t kept;
    };
    // Two limits apply together, 96 steps and 32 MiB of text, and both are inclusive. With 16 MiB
    // + 16 MiB + 1 byte the total is 33,554,433, one over, so the first text goes and 16 MiB + 1
    // byte stays. The last case shows that trimming doesn't spare the newest text: a single text
    // over the limit leaves the history empty, and first_kept equals the number of pushes.
    Case const cases[] = {
        { "96 steps are kept", std::vector<size_t>(96, 1), 0, 96 },
        { "the 97th push drops the oldest", std::vector<size_t>(97, 1), 1, 96 },
        { "exactly 32 MiB are kept", { 16 * k_mib, 16 * k_mib }, 0, 2 },
        { "one byte past 32 MiB drops the oldest", { 16 * k_mib, 16 * k_mib, 1 }, 1, 2 },
        { "one text of 32 MiB is kept", { 32 * k_mib }, 0, 1 },
        { "one text past 32 MiB leaves nothing", { 1, 32 * k_mib + 1 }, 2, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = session_of();
        // Letters repeat after 26 pushes, so in the long cases it is the step number in the label
        // that identifies an entry beyond doubt.
        for (size_t i = 0; i < c.sizes.size(); ++i)
            session.push_undo_as(std::string(c.sizes[i], char('a' + i % 26)), "ui", "Step " + std::to_string(i));
        // Both sizes are asserted, not just expected, because the loop below indexes the two lists
        // up to c.kept.
        ASSERT_EQ(session.undo.size(), c.kept);
        ASSERT_EQ(session.undo_labels.size(), c.kept);
        for (size_t i = 0; i < c.kept; ++i) {
            // Maps a place in the trimmed list back to its push. After 97 pushes with first_kept
            // 1, place 0 is push 1 (letter 'b', "Step 1") and place 95 is push 96 (96 % 26 = 18,
            // letter 's').
            auto const pushed = c.first_kept + i;
            EXPECT_EQ(*session.undo[i], std::string(c.sizes[pushed], char('a' + pushed % 26)));
            EXPECT_EQ(session.undo_labels[i], label("ui", "Step " + std::to_string(pushed)));
        }
    }
}

TEST(SessionUndo, LabelsNeverOutnumberTexts)
{
    // A journal written without labels: texts but no labels; a push adds exactly one.
    auto unlabelled = session_of();
    unlabelled.undo = { std::make_shared<std::string const>("one"), std::make_shared<std::string const>("two") };
    // The two older texts get no filler labels, so three texts stand beside one label. That is
    // valid as long as the label belongs to the newest text.
    unlabelled.push_undo_as("three", "ui", "Edit text");
    EXPECT_EQ(unlabelled.undo.size(), 3u);
    EXPECT_THAT(unlabelled.undo_labels, ElementsAre(label("ui", "Edit text")));

    // More labels than texts (an edited journal): the oldest labels go.
    auto overlabelled = session_of();
    // There are no texts at all here, so after the push one text exists and just one label may
    // stay. A, B and C are dropped from the front and D, the label of that text, survives.
    overlabelled.undo_labels = { label("ui", "A"), label("ui", "B"), label("ui", "C") };
    overlabelled.push_undo_as("text", "ui", "D");
    EXPECT_THAT(overlabelled.undo_labels, ElementsAre(label("ui", "D")));
}

// Labels pair with texts from the end: the newest label belongs to the newest text, so a history
// with fewer labels than texts (an older journal) undoes its newest step under its newest label.
TEST(SessionUndo, StepsPairLabelsFromTheEnd)
{
    // Builds a whole document that differs only in its id, since these texts are stepped to and
    // not merely stored. The doubled braces are fmt's escape for literal ones.
    auto const text = [](std::string_view id) {
        return std::make_shared<std::string const>(
            fmt::format(R"({{"version": "2.8", "children": [{{"id": "{}", "type": "frame"}}]}})", id));
    };
    struct Case {
        std::string name;
        std::vector<json::Value> labels;
        json::Value step;
        std::vector<json::Value> left;
    };
    // With texts x and y and the single label "Newest", undoing y takes that label and leaves none
    // for x. Without labels the step reports the generic label "Edit" from "unknown" instead of
    // failing.
    Case const cases[] = {
        { "a label per text", { label("ui", "First"), label("ui", "Second") }, label("ui", "Second"),
            { label("ui", "First") } },
        { "fewer labels than texts", { label("ui", "Newest") }, label("ui", "Newest"), {} },
        { "no labels", {}, label("unknown", "Edit"), {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = session_of();
        session.undo = { text("x"), text("y") };
        session.undo_labels = c.labels;
        auto const step = session.step(persistence::HistoryDirection::Undo);
        ASSERT_THAT(step, IsOk());
        EXPECT_EQ(step.value(), c.step);
        EXPECT_EQ(session.undo_labels, c.left);
        // The label that was reported moves to the redo side, the generic one included. The redo
        // that follows therefore names the same action as the undo, even when the history began
        // without labels.
        EXPECT_THAT(session.redo_labels, ElementsAre(c.step));
        auto const redone = session.step(persistence::HistoryDirection::Redo);
        ASSERT_THAT(redone, IsOk());
        EXPECT_EQ(redone.value(), c.step);
    }
}

TEST(SessionRevision, RefusesAnyOtherRevision)
{
    struct Case {
        std::string name;
        uint64_t revision;
        uint64_t expected;
        std::optional<std::string> error;
    };
    // The match must be exact, so an expected revision ahead of the session is refused just like
    // one behind it. The largest value checks that the number is printed as unsigned 64-bit: a
    // signed conversion would show -1.
    Case const cases[] = {
        { "behind", 5, 4, "Revision conflict: expected 4, current 5; read get_document_state and rebase the edit" },
        { "ahead", 5, 6, "Revision conflict: expected 6, current 5; read get_document_state and rebase the edit" },
        { "largest", UINT64_MAX, 0,
            "Revision conflict: expected 0, current 18446744073709551615; read get_document_state and rebase the "
            "edit" },
        { "equal", 5, 5, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = session_of();
        session.revision = c.revision;
        if (c.error)
            EXPECT_THAT(session.check_revision(c.expected), FailsWith(*c.error));
        else
            EXPECT_THAT(session.check_revision(c.expected), IsOk());
    }
}

TEST(SessionDirty, ComparesTheSavedHashWithTheDocument)
{
    auto session = session_of();
    EXPECT_FALSE(session.dirty());
    // The document isn't touched; only the saved hash moves. This shows that dirty() is a
    // comparison made on demand and not a flag set by edits.
    session.disk_hash = persistence::digest("other text");
    EXPECT_TRUE(session.dirty());
    // A recovered document never saved: dirty although the text never changed.
    session.disk_hash.reset();
    EXPECT_TRUE(session.dirty());
}

// GoogleTest constructs a new fixture for each test, so receipts stored in m_session never carry
// over from one test to the next. Tests that need a fresh session per case build their own.
class SessionReceipts : public testing::Test {
protected:
    Session m_session = session_of();
};

TEST_F(SessionReceipts, ReplayChecksTheKeyFirst)
{
    struct Case {
        std::string name;
        std::string key;
    };
    // The key length is measured in bytes: 86 characters of three bytes make 258, which is over
    // 256 although the character count is far below it.
    Case const cases[] = {
        { "empty key", "" },
        { "257 bytes", std::string(257, 'k') },
        { "86 three-byte characters are 258 bytes",
            [] {
                std::string key;
                for (int i = 0; i < 86; ++i)
                    key += "€";
                return key;
            }() },
    };
    // One session holds a receipt and the other none, and both must give the same error. The key
    // is thus checked before any lookup, whether or not there is something to find.
    m_session.receipt("k", "fp", json::Value::empty_object());
    Session empty = session_of();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(empty.replay(c.key, "fp"), FailsWith("idempotencyKey needs 1–256 characters"));
        EXPECT_THAT(m_session.replay(c.key, "fp"), FailsWith("idempotencyKey needs 1–256 characters"));
    }
    // The upper bound is inclusive. A valid key that was never stored succeeds with an empty
    // optional, which callers must tell apart from an error.
    auto const longest = empty.replay(std::string(256, 'k'), "fp");
    ASSERT_THAT(longest, IsOk());
    EXPECT_FALSE(longest.value().has_value());
}

TEST_F(SessionReceipts, ReplaysTheStoredResultAtTheCurrentRevision)
{
    m_session.revision = 3;
    m_session.receipt("save-1", "fp-1", parse(R"({"ok": true, "replayed": false, "currentRevision": 3})"));
    // The revision moves on after the receipt is stored, so the answer must take currentRevision
    // from the session (7) and not from the stored result (3). The replayed flag is overwritten in
    // the same way.
    m_session.revision = 7;

    auto const replayed = m_session.replay("save-1", "fp-1");
    ASSERT_THAT(replayed, IsOk());
    ASSERT_TRUE(replayed.value().has_value());
    EXPECT_EQ(*replayed.value(), parse(R"({"ok": true, "replayed": true, "currentRevision": 7})"));
    // The stored receipt itself is unchanged.
    EXPECT_EQ(m_session.receipts[0].result, parse(R"({"ok": true, "replayed": false, "currentRevision": 3})"));

    // The fingerprint matches a stored receipt but the key doesn't, and nothing is found: lookup
    // goes by key, and the fingerprint merely confirms a hit.
    auto const unknown = m_session.replay("save-2", "fp-1");
    ASSERT_THAT(unknown, IsOk());
    EXPECT_FALSE(unknown.value().has_value());
}

TEST_F(SessionReceipts, RefusesAKeyReusedForAnotherRequest)
{
    m_session.receipt("k", "fp-1", parse(R"({"first": true})"));
    // Storing under a key already in use appends a second receipt and doesn't replace the first.
    // The lookup stops at the first, so a replay with "fp-2" is compared with "fp-1" and refused.
    m_session.receipt("k", "fp-2", parse(R"({"second": true})"));
    // The oldest receipt with the key decides.
    EXPECT_THAT(m_session.replay("k", "fp-2"), FailsWith("idempotencyKey was already used for a different request"));
    auto const first = m_session.replay("k", "fp-1");
    ASSERT_THAT(first, IsOk());
    // The stored object had neither currentRevision nor replayed; both are added on replay. The
    // revision is 0 because the fixture's session was never advanced.
    EXPECT_EQ(*first.value(), parse(R"({"currentRevision": 0, "first": true, "replayed": true})"));
}

TEST_F(SessionReceipts, AnswersAStoredResultThatIsNoObject)
{
    // The two replay fields need an object to go into, so any other stored value is replaced in
    // the answer by an object holding just those two.
    for (auto const* stored : { "null", "[1, 2]", "\"text\"", "4" }) {
        SCOPED_TRACE(stored);
        Session session = session_of();
        session.revision = 2;
        session.receipt("k", "fp", parse(stored));
        auto const replayed = session.replay("k", "fp");
        ASSERT_THAT(replayed, IsOk());
        EXPECT_EQ(*replayed.value(), parse(R"({"currentRevision": 2, "replayed": true})"));
    }
}

TEST_F(SessionReceipts, KeepsAtMost64)
{
    // One receipt more than the limit of 64 is stored, so exactly key-1, the oldest, is pushed
    // out.
    for (int i = 1; i <= 65; ++i)
        m_session.receipt("key-" + std::to_string(i), "fp", json::Value::empty_object());
    ASSERT_EQ(m_session.receipts.size(), 64u);
    EXPECT_EQ(m_session.receipts.front().key, "key-2");
    EXPECT_EQ(m_session.receipts.back().key, "key-65");
}

TEST_F(SessionReceipts, KeepsAtMost2MiBOfJson)
{
    // A receipt whose JSON array alone takes `bytes` bytes: [{"key":"k","fingerprint":"f","result":"…"}].
    auto const sized = [](size_t bytes) {
        // Measures the receipt with an empty result, 43 bytes here, and fills the rest. Each 'x'
        // needs no escaping and adds one byte, so 2,097,152 requested bytes take 2,097,109
        // letters. A request smaller than the empty receipt would wrap around in the unsigned
        // subtraction.
        auto const empty = persistence::write_receipts({ Receipt { "k", "f", json::Value("") } }).size();
        return json::Value(std::string(bytes - empty, 'x'));
    };
    struct Case {
        std::string name;
        size_t bytes;
        size_t kept;
    };
    // The limit covers the brackets of the array too, and is inclusive. A receipt that exceeds it
    // alone isn't kept even as the newest, so a later replay of its key finds nothing.
    Case const cases[] = {
        { "exactly 2 MiB", persistence::MAX_RECEIPT_BYTES, 1 },
        { "one byte more", persistence::MAX_RECEIPT_BYTES + 1, 0 },
        { "3 MiB", 3 * 1'048'576, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = session_of();
        session.receipt("k", "f", sized(c.bytes));
        EXPECT_EQ(session.receipts.size(), c.kept);
    }

    // Two receipts of 1 MiB each pass 2 MiB together, so the older goes.
    Session session = session_of();
    // The two strings alone add up to exactly 2 MiB; the keys, quotes and brackets around them tip
    // the total over.
    session.receipt("old", "f", json::Value(std::string(1'048'576, 'x')));
    session.receipt("new", "f", json::Value(std::string(1'048'576, 'x')));
    ASSERT_EQ(session.receipts.size(), 1u);
    EXPECT_EQ(session.receipts[0].key, "new");
}

// Entries put in place from outside (a journal's receipts and changes on a restore) are measured
// afresh, whatever was measured at their place before.
TEST_F(SessionReceipts, MeasuresEntriesReplacedFromOutside)
{
    auto const mebibyte = json::Value(std::string(1'048'576, 'x'));
    m_session.receipt("k", "f", json::Value::empty_object());
    m_session.receipt("j", "f", json::Value::empty_object());
    // Swaps a result in place behind the session's back. 1,500,000 + 1,048,576 bytes exceed
    // 2,097,152, so the next call must drop "k". Had the earlier tiny size still counted, all
    // three receipts would seem to fit. "j" stays because dropping "k" is enough.
    m_session.receipts[0].result = json::Value(std::string(1'500'000, 'x'));
    m_session.receipt("new", "f", mebibyte);
    ASSERT_EQ(m_session.receipts.size(), 2u);
    EXPECT_EQ(m_session.receipts[0].key, "j");

    auto session = session_of();
    session.append_change(json::Value::empty_object());
    session.append_change(json::Value::empty_object());
    // The replacement list has the same length as the old one, so comparing lengths would not
    // reveal that the entries changed.
    session.changes = { json::Value(std::string(1'500'000, 'x')), json::Value::empty_object() };
    session.append_change(mebibyte);
    ASSERT_EQ(session.changes.size(), 2u);
    EXPECT_EQ(session.changes[0], json::Value::empty_object());
}

TEST(SessionReceiptJson, WritesKeysInDeclaredOrderAndReadsThemBack)
{
    Receipt const receipt { "k", "0123", parse(R"({"z": 1, "a": [true]})") };
    auto const text = persistence::write_receipt(receipt);
    // The receipt's own fields keep a fixed order, with key before fingerprint, while the keys
    // inside result come out sorted: z was given first but a is written first.
    EXPECT_EQ(text, R"({"key":"k","fingerprint":"0123","result":{"a":[true],"z":1}})");
    auto const back = persistence::read_receipt(parse(text));
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(back.value(), receipt);
    EXPECT_EQ(persistence::write_receipts({ receipt, receipt }), "[" + text + "," + text + "]");
    EXPECT_EQ(persistence::write_receipts({}), "[]");
}

TEST(SessionReceiptJson, ReadsOnlyWholeReceipts)
{
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> error;
    };
    // A null result counts as present, so the last case passes; just a result field that is absent
    // is an error. Fields beyond the three are ignored.
    Case const cases[] = {
        { "missing key", R"({"fingerprint": "f", "result": {}})", "missing field `key`" },
        { "missing fingerprint", R"({"key": "k", "result": {}})", "missing field `fingerprint`" },
        { "missing result", R"({"key": "k", "fingerprint": "f"})", "missing field `result`" },
        { "key of another type", R"({"key": 1, "fingerprint": "f", "result": {}})",
            "invalid type: integer `1`, expected a string" },
        { "not an object", R"([])", "invalid type: sequence, expected struct Receipt" },
        { "another key is passed over", R"({"key": "k", "fingerprint": "f", "result": null, "at": 5})", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const receipt = persistence::read_receipt(parse(c.text));
        if (c.error)
            EXPECT_THAT(receipt, FailsWith(*c.error));
        else
            EXPECT_THAT(receipt, IsOk());
    }
}

TEST(SessionChanges, KeepsAtMost256AndAtMost2MiB)
{
    auto session = session_of();
    // Revisions 0 to 256 make 257 changes, one over the limit, so revision 0 goes and the front
    // becomes 1.
    for (int i = 0; i < 257; ++i)
        session.append_change(json::Value::object({ { "revision", json::Value(i) } }));
    ASSERT_EQ(session.changes.size(), 256u);
    EXPECT_EQ(session.changes.front()["revision"], json::Value(1));

    // [ "…" ] with a string of 2 MiB - 4 bytes is exactly 2 MiB; the next change drops it.
    auto large = session_of();
    large.append_change(json::Value(std::string(persistence::MAX_CHANGE_BYTES - 4, 'x')));
    EXPECT_EQ(large.changes.size(), 1u);
    // The comma and the empty object add three bytes to a log that is already full, so the large
    // entry goes and the small one stays.
    large.append_change(json::Value::empty_object());
    ASSERT_EQ(large.changes.size(), 1u);
    EXPECT_EQ(large.changes[0], json::Value::empty_object());
}

TEST(SessionSummary, AddsTheSessionStateToTheDocumentSummary)
{
    auto session = session_of();
    session.revision = 4;
    session.recovered = true;
    session.refresh_error = "File was removed outside the app; save a copy or restore it";
    session.push_undo_as("older", "ui", "Move");
    session.push_undo_as("old", "mcp", "set_text");
    // Redo must be filled after the pushes above, because push_undo_as clears it.
    session.redo_labels.push_back(label("ui", "Resize"));
    session.redo.push_back(std::make_shared<std::string const>("newer"));

    auto const summary = session.summary();
    EXPECT_EQ(summary["documentId"], json::Value(persistence::document_id(std::string(k_document_path))));
    EXPECT_EQ(summary["revision"], json::Value(4));
    // Neither the recovered flag nor the pushed history makes the session dirty: the saved hash
    // still equals the document's, as the savedSha256 and sha256 checks below also show.
    EXPECT_EQ(summary["dirty"], json::Value(false));
    EXPECT_EQ(summary["recovered"], json::Value(true));
    EXPECT_EQ(summary["savedSha256"], json::Value(session.document.sha256()));
    EXPECT_EQ(summary["canUndo"], json::Value(true));
    EXPECT_EQ(summary["canRedo"], json::Value(true));
    EXPECT_EQ(summary["undoAction"], label("mcp", "set text"));
    EXPECT_EQ(summary["redoAction"], label("ui", "Resize"));
    EXPECT_EQ(summary["diskRefreshError"], json::Value("File was removed outside the app; save a copy or restore it"));
    // The document summary underneath.
    EXPECT_EQ(summary["sha256"], json::Value(session.document.sha256()));
    EXPECT_EQ(summary["pages"].size(), 1u);
}

TEST(SessionSummary, NamesAGenericActionWithoutLabels)
{
    auto const generic = label("unknown", "Edit");
    struct Case {
        std::string name;
        std::function<void(Session&)> prepare;
        json::Value undo_action;
        json::Value redo_action;
    };
    // The generic label appears even when there is nothing to undo or redo, so an action's name
    // doesn't tell whether the step is possible; canUndo and canRedo do.
    Case const cases[] = {
        { "nothing to undo or redo", [](Session&) {}, generic, generic },
        { "texts without labels",
            [](Session& s) {
                s.undo = { std::make_shared<std::string const>("a") };
                s.redo = { std::make_shared<std::string const>("b") };
            },
            generic, generic },
        { "fewer labels than texts",
            [](Session& s) {
                s.undo = { std::make_shared<std::string const>("a"), std::make_shared<std::string const>("b") };
                s.undo_labels = { label("ui", "Last") };
            },
            label("ui", "Last"), generic },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = session_of();
        // Without a saved hash, savedSha256 is an empty value and dirty is true in all the cases,
        // whatever their history.
        session.disk_hash.reset();
        c.prepare(session);
        auto const summary = session.summary();
        EXPECT_EQ(summary["undoAction"], c.undo_action);
        EXPECT_EQ(summary["redoAction"], c.redo_action);
        // canUndo follows the texts and not the labels: it is true for the case that has a text
        // but no label.
        EXPECT_EQ(summary["canUndo"], json::Value(!session.undo.empty()));
        EXPECT_EQ(summary["savedSha256"], json::Value());
        EXPECT_EQ(summary["dirty"], json::Value(true));
        EXPECT_EQ(summary["diskRefreshError"], json::Value());
        EXPECT_EQ(summary["recovered"], json::Value(false));
    }
}

TEST(SessionCopy, SharesHistoryTextsAndTheLock)
{
    auto session = session_of();
    session.push_undo_as(std::string(1'000'000, 'u'), "ui", "Edit");
    session.redo.push_back(std::make_shared<std::string const>("r"));
    session.lock = std::make_shared<persistence::DocumentLock const>("/locks/deck.lock", fs::Fd());
    session.receipt("k", "fp", json::Value::empty_object());
    session.revision = 9;

    Session copy = session;
    // Comparing addresses proves that the copy points to the same strings, so copying a session
    // doesn't duplicate its history texts, here a megabyte-sized one. They are const, which keeps
    // the sharing invisible to either side.
    EXPECT_EQ(copy.undo[0].get(), session.undo[0].get());
    EXPECT_EQ(copy.redo[0].get(), session.redo[0].get());
    EXPECT_EQ(session.undo[0].use_count(), 2);
    EXPECT_EQ(copy.lock.get(), session.lock.get());
    // A count of two means the original and the copy are the sole owners, so the lock object lives
    // until both have let go of it.
    EXPECT_EQ(session.lock.use_count(), 2);
    EXPECT_EQ(copy.revision, 9u);

    // What the copy changes stays in the copy.
    copy.receipt("k2", "fp", json::Value::empty_object());
    // This push also clears the copy's redo list. The original still has its redo entry below
    // because the lists themselves are separate and just the texts in them are shared.
    copy.push_undo_as("later", "ui", "Edit");
    copy.revision = 10;
    EXPECT_EQ(session.receipts.size(), 1u);
    EXPECT_EQ(session.undo.size(), 1u);
    EXPECT_EQ(session.redo.size(), 1u);
    EXPECT_EQ(session.revision, 9u);
}

}
