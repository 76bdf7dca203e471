/*
 * Tests how a session is saved and how a requested change is planned, checked and committed,
 * largely by making file operations fail one after another. The Pipeline fixture keeps one open
 * session; its helpers turn short JSON snippets into requests with a key and a revision, then run
 * them through workspace::mutate with a planner. Tests compare the session's trace and the files
 * on disk before and after, so a refused change must leave both alone. The remaining tests cover
 * pasted and library images and the choice of slides to check again. Within a test, edits build on
 * each other's revision unless open() starts the deck over.
 */
#include "editing/operation.h"
#include "editing/text.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "persistence/checkpoints.h"
#include "persistence/image_identity.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "support/documents.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/mutation.h"

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using test_documents::document_text;
using test_files::read_file;
using test_files::TempFolder;
using test_files::write_file;

// A disk that fills up before each write of a save in turn (the backup, the document, the
// history objects, the journal): a save either leaves the file and the session as they were and
// fails, or wrote the file and succeeds, with a warning when the journal could not follow.
TEST(WorkspaceSave, ASaveThatWroteItsFileSucceedsWhateverTheJournal)
{
    TempFolder const folder { "lumora-save" };
    persistence::testing::LockFolder const locks { folder.path() / "locks" };
    auto const root = folder.path();
    auto const document = root / "deck.lumo";
    persistence::Storage const storage(root);
    bool warned = false;
    // Has no upper bound: each round moves the failure one write later, and the loop ends at the
    // first round in which the save finishes before reaching that write.
    for (size_t nth = 1;; ++nth) {
        SCOPED_TRACE(fmt::format("disk full from call {}", nth));
        // Each round starts from the same state, so records written by the previous round cannot
        // affect this one.
        stdfs::remove_all(storage.state_dir());
        write_file(document, document_text("a"));
        auto opened = storage.open(document);
        ASSERT_THAT(opened, IsOk());
        auto session = opened.release_value();
        // Makes the session differ from its file: "a" is on disk and "b" is in memory, so the
        // checks below can tell which of the two was kept.
        session.document = session.document.reparse(document_text("b")).release_value();
        // A placeholder, because the real result is assigned inside the block and read after it.
        Result<json::Value> saved = Error("not saved");
        {
            // Persist keeps the disk full from the nth write on, so later writes of the same save
            // fail too. The block limits this to the save; the checks below and the next round's
            // setup need working writes.
            fs::testing::FailAt full(nth, ENOSPC, fs::Op::Write, fs::testing::Repeat::Persist);
            saved = workspace::save(storage, session);
            // No write was refused, so the save had to succeed. This is the only way out of the
            // loop other than a failed assertion.
            if (!full.fired()) {
                ASSERT_THAT(saved, IsOk());
                break;
            }
        }
        // A reported failure must mean that the old text is still on disk and that the session
        // still counts as unsaved.
        if (saved.is_error()) {
            EXPECT_EQ(read_file(document), document_text("a"));
            EXPECT_TRUE(session.dirty());
            continue;
        }
        EXPECT_EQ(read_file(document), document_text("b"));
        EXPECT_FALSE(session.dirty());
        auto const& warning = saved.value()["warning"];
        // A success without a warning is accepted too, so the text is checked only where there is
        // one.
        if (warning.is_string()) {
            warned = true;
            EXPECT_TRUE(warning.as_string().starts_with("File saved. Recovery record update failed: "))
                << warning.as_string();
        }
    }
    // At least one round must have written the document and then failed on its journal; otherwise
    // the warning would have gone untested.
    EXPECT_TRUE(warned);
}

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// Five slides, the first holding a text.
constexpr std::string_view k_deck = R"({"version": "2.8", "children": [
    {"id": "A", "type": "frame", "width": 100, "height": 100, "children": [
        {"id": "t", "type": "text", "content": "Hello"}, {"id": "i", "type": "icon", "icon": "wrench", "fill": "#000"}]},
    {"id": "S1", "type": "frame"}, {"id": "B", "type": "frame"}, {"id": "S2", "type": "frame"},
    {"id": "E", "type": "frame"}]})";

// `count` moves of slide A, to x = 1, 2, …
std::string moves(size_t count)
{
    std::string text = "[";
    // Doubled braces are literal ones for the formatter. moves(2) gives two updates of A, the
    // first setting x to 1 and the second to 2, with a comma only before the second.
    for (size_t n = 1; n <= count; ++n)
        text += fmt::format(R"({}{{"op": "update", "target": "A", "patch": {{"x": {}}}}})", n > 1 ? "," : "", n);
    return text + "]";
}

// Every file below `folder` with its bytes, without the checkpoints an edit may leave behind and
// without history objects that no journal names (a failed journal write leaves the ones it
// stored first; the next journal write prunes them).
std::map<std::string, std::string> files_below(stdfs::path const& folder)
{
    std::map<std::string, std::string> files;
    std::set<std::string> named;
    // A folder that does not exist gives an empty map, where the iterator below would throw.
    if (!stdfs::exists(folder))
        return files;
    for (auto const& entry : stdfs::recursive_directory_iterator(folder)) {
        auto const relative = stdfs::relative(entry.path(), folder).string();
        // Matches the checkpoint folder itself as well as what is in it.
        if (relative.starts_with(".tessary/checkpoints"))
            continue;
        // Folders get an entry too, so one that a failed change created or removed shows up in the
        // comparison.
        files[relative] = entry.is_regular_file() ? read_file(entry.path()) : "(folder)";
        if (relative.starts_with(".tessary/recovery/") && entry.path().extension() == ".json") {
            auto const journal = parse(files[relative]);
            // Collects the names that undo and redo steps in the journal refer to. They are copied
            // into strings, because the parsed journal is gone at the end of this step.
            for (auto const* refs : { "undo_refs", "redo_refs" }) {
                for (auto const& ref : journal[refs].as_array())
                    named.insert(std::string(ref.as_string()));
            }
        }
    }
    // Runs after the walk because directory order is not fixed: a history object may turn up
    // before the journal that names it. An object is matched by its file name without the
    // extension, so one with the stem "abc" stays only if a journal lists "abc". Entries without
    // an extension, such as subfolders, are kept.
    std::erase_if(files, [&](auto const& file) {
        auto const path = stdfs::path(file.first);
        return file.first.starts_with(".tessary/history/") && path.has_extension()
            && !named.contains(path.stem().string());
    });
    return files;
}

// What a failed change must leave as it was.
struct Trace {
    uint64_t revision;
    std::string source;
    size_t undo;
    size_t redo;
    size_t receipts;
    size_t changes;
    // Compares each field in turn, so a new field joins the comparison by itself once trace_of
    // fills it in.
    bool operator==(Trace const&) const = default;
};

Trace trace_of(persistence::Session const& session)
{
    // The document is taken as its full text, the lists by their length only.
    return { session.revision, session.document.source(), session.undo.size(), session.redo.size(),
        session.receipts.size(), session.changes.size() };
}

// One open document in a workspace of its own, changed through the pipeline.
class Pipeline : public testing::Test {
protected:
    void SetUp() override { open(k_deck); }

    // Tests also call this midway to return to revision 0 with another text. The old session has
    // to go before its state folder is deleted, and the file must be written before it is opened.
    // The key counter runs on, so keys made later remain distinct.
    void open(std::string_view text)
    {
        // A fresh start: no lock held, no journal to recover from.
        m_session.reset();
        stdfs::remove_all(m_storage.state_dir());
        write_file(m_root / "deck.pen", text);
        m_session.emplace(m_storage.open(m_storage.path(m_root / "deck.pen").release_value()).release_value());
    }

    // A request with these keys (and "idempotencyKey" and "expectedRevision" unless given).
    json::Value request(std::string_view keys)
    {
        // Parsed only to see which keys the caller gave; the text itself is extended below. At
        // least one key is needed, because each addition starts with a comma. In a new fixture,
        // "m": 1 becomes {"m": 1, "idempotencyKey": "k1", "expectedRevision": 0}.
        auto const given = parse("{" + std::string(keys) + "}");
        auto text = "{" + std::string(keys);
        if (!given.contains("idempotencyKey"))
            text += fmt::format(R"(, "idempotencyKey": "k{}")", ++m_keys);
        // Uses the session's revision at the time of the call, so a request that is built early
        // and sent late is stale.
        if (!given.contains("expectedRevision"))
            text += fmt::format(R"(, "expectedRevision": {})", m_session->revision);
        return parse(text + "}");
    }

    Result<json::Value> apply(json::Value const& request)
    {
        // The planner only reads the batch from the request and ignores the session it is given. A
        // batch that cannot be read comes back as an error through the same result.
        return workspace::mutate(
            m_storage, *m_session, request, "apply_operations", [&](auto const&) -> Result<workspace::Plan> {
                return workspace::batch_plan(TRY(editing::read_batch(request["operations"])));
            });
    }

    // Acts as an agent by default; tests pass "ui" to act as the editor, for whom some checks
    // differ.
    Result<json::Value> edit(std::string_view operations, std::string_view keys = R"("actor": "mcp")")
    {
        return apply(request(std::string(keys) + R"(, "operations": )" + std::string(operations)));
    }

    std::vector<json::Value> checkpoints() const
    {
        // The list is local, so the records are copied out into a vector before it goes.
        auto const listed = review::list(m_storage, *m_session).release_value();
        auto const records = listed["checkpoints"].as_array();
        return { records.begin(), records.end() };
    }

    // The order of these members matters: each path and the storage are built from the ones above,
    // and destruction runs the other way, so the session is gone before the storage and the
    // temporary folder.
    TempFolder const m_temp { "lumora-pipeline" };
    stdfs::path const m_root = m_temp.path();
    persistence::testing::LockFolder const m_locks { m_root / ".locks" };
    persistence::Storage const m_storage { m_root };
    std::optional<persistence::Session> m_session;
    size_t m_keys = 0;
};

// A failure at any step after planning (applying, the checkpoint, the receipt, the journal)
// leaves the session, its history, receipts and change list, and the files as they were; the
// same key then applies afresh.
TEST_F(Pipeline, AFailureAtAnyStepLeavesEverythingAsItWas)
{
    // Ten operations by an agent are enough to bring in the automatic checkpoint, so that step is
    // among those made to fail. The key is fixed because each round sends this same request again.
    auto const change = request(R"("actor": "mcp", "idempotencyKey": "same", "operations": )" + moves(10));
    ASSERT_THAT(workspace::persist(m_storage, *m_session), IsOk());
    // A full copy of the session at revision 0, which matches the revision held in the request;
    // each round is restored from it.
    auto const base = *m_session;
    bool warned = false;
    size_t failures = 0;
    for (size_t nth = 1;; ++nth) {
        SCOPED_TRACE(fmt::format("I/O error at call {}", nth));
        *m_session = base;
        // Undoes what an earlier round may have left on disk: its checkpoints are deleted here,
        // and the next line writes the journal of the base session again. The file snapshot is
        // taken only after both.
        stdfs::remove_all(m_storage.state_dir() / "checkpoints");
        ASSERT_THAT(workspace::persist(m_storage, base), IsOk());
        auto const files = files_below(m_root);
        Result<json::Value> result = Error("not run");
        {
            fs::testing::FailAt fail(nth, EIO);
            result = apply(change);
            // The change finished before reaching call nth, so each earlier call has had its turn
            // and the loop can stop.
            if (!fail.fired()) {
                ASSERT_THAT(result, IsOk());
                EXPECT_EQ(m_session->revision, 1u);
                break;
            }
        }
        // Some failures are tolerated, and then the edit must have been applied in full, at
        // revision 1.
        if (result.is_ok()) {
            // A failed call the pipeline does without (a stale temporary left unswept) or the
            // automatic checkpoint, which only warns.
            auto const& warning = result.value()["warning"];
            if (warning.is_string()) {
                EXPECT_TRUE(warning.as_string().starts_with("Edit applied; automatic checkpoint failed: "))
                    << warning.as_string();
                warned = true;
            }
            EXPECT_EQ(m_session->revision, 1u);
            continue;
        }
        ++failures;
        // The failed change is checked twice, in memory and on disk, as either could be left half
        // done without the other.
        EXPECT_EQ(trace_of(*m_session), trace_of(base));
        EXPECT_EQ(files_below(m_root), files);
    }
    // Both outcomes must have occurred, a tolerated checkpoint failure and a refused change, or
    // the loop would have proved less than it seems to.
    EXPECT_TRUE(warned);
    EXPECT_GT(failures, 0u);
    // The successful run kept its receipt: the same request now replays.
    auto const again = apply(change);
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again.value()["replayed"], json::Value(true));
}

TEST_F(Pipeline, AFailingCheckLeavesTheSessionAsItWas)
{
    auto const renderer = render::Renderer::create().release_value();
    render::FontRequest const missing { .family = "Nowhere Grotesk", .weight = 400, .italic = false };
    // Takes the expected text from the font validator itself, so the case checks that the pipeline
    // passes that error on unchanged.
    auto const unavailable = renderer.validate_font(missing).error().full_text();
    struct Case {
        std::string_view name;
        std::string operations;
        std::string error;
    };
    // An empty error marks the one case whose message holds a generated id and is put together in
    // the loop.
    Case const cases[] = {
        { "a font neither built in nor installed",
            R"([{"op": "update", "target": "t", "patch": {"fontFamily": "Nowhere Grotesk"}}])", unavailable },
        { "an icon boxed by an agent",
            R"([{"op": "update", "target": "i", "patch": {"fill": null, "stroke": "#000"}}])",
            "Icon i has a stroke but no fill, so it shows as an empty box. Set the icon's color with `fill`; "
            "`stroke` draws a border around the icon" },
        { "a slide that would no longer render",
            R"([{"op": "update", "target": "t", "patch": {"opacity": 5}}])",
            "This edit would stop A from rendering: Invalid opacity at t" },
        { "a new slide that does not render",
            R"([{"op": "insert", "parent": "document", "node": {"type": "frame", "opacity": -1}, "handle": "s"}])",
            "" },
        { "a batch that does not apply", "[]", "A batch needs 1–512 operations" },
    };
    // Taken once for all cases: each one must be refused, so the trace has to stay the same
    // throughout.
    auto const before = trace_of(*m_session);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = edit(c.operations);
        if (c.error.empty()) {
            // The new slide's id is the service's.
            ASSERT_TRUE(result.is_error());
            auto const text = result.error().full_text();
            // "This edit would stop " is 21 characters long, so the id starts at index 21 and ends
            // before the next space. For an id "n7" that space is at 23, which gives a length of
            // 2. The same id must appear again at the end of the message.
            auto const id = text.substr(21, text.find(' ', 21) - 21);
            EXPECT_EQ(text, "This edit would stop " + id + " from rendering: Invalid opacity at " + id);
        } else {
            EXPECT_THAT(result, FailsWith(c.error));
        }
        EXPECT_EQ(trace_of(*m_session), before);
    }
    // The editor's own edit may box an icon or stop a slide from rendering; the font check holds
    // for every actor.
    EXPECT_THAT(edit(cases[0].operations, R"("actor": "ui")"), FailsWith(unavailable));
    // The four edits from here on depend on their order. This one boxes icon i and the next stops
    // slide A from rendering, both as the editor. The agent's edits after them then meet a slide
    // that was already broken and an icon that was already boxed.
    EXPECT_THAT(edit(cases[1].operations, R"("actor": "ui")"), IsOk());
    EXPECT_THAT(edit(cases[2].operations, R"("actor": "ui")"), IsOk());
    // A slide that did not render before does not block an agent's edit of it.
    EXPECT_THAT(edit(R"([{"op": "update", "target": "A", "patch": {"x": 7}}])"), IsOk());
    // An icon boxed before stays accepted when it moves to another slide.
    EXPECT_THAT(edit(R"([{"op": "move", "target": "i", "parent": "S1"}])"), IsOk());
}

TEST_F(Pipeline, ATextEditMayNotBreakTheLayoutOfASlide)
{
    // The content is pasted into JSON text, so it has to be escaped for JSON already. The planner
    // reads the same request that mutate receives.
    auto const edit_text = [&](std::string_view content, std::string_view actor) {
        auto const change = request(fmt::format(
            R"("actor": "{}", "target": "t", "content": "{}", "inlineStyles": [])", actor, content));
        return workspace::mutate(m_storage, *m_session, change, "edit_text", [&](auto const& working) -> Result<workspace::Plan> {
            return workspace::batch_plan(TRY(text::edit(working.document, change)));
        });
    };
    // A character no face has.
    for (auto const* actor : { "ui", "mcp" }) {
        SCOPED_TRACE(actor);
        // The two escapes are a surrogate pair that JSON joins into the single character U+F0000.
        // Unlike the rendering check on a batch, this refusal holds for the editor as well as for
        // an agent.
        EXPECT_THAT(edit_text("\\uDB80\\uDC00", actor), FailsWith("Style prevents rendering A: Missing glyphs in t"));
        EXPECT_EQ(m_session->revision, 0u);
    }
    // Shows that the refusals came from the missing glyph and not from the form of the request.
    EXPECT_THAT(edit_text("Hello there", "mcp"), IsOk());
}

TEST_F(Pipeline, RepeatedKeysReplayTheFirstResult)
{
    // Kept in a variable so that the identical request, with its key and its expectedRevision of
    // 0, can be sent again later.
    auto const first = request(R"("operations": [{"op": "update", "target": "A", "patch": {"x": 5}}])");
    auto const applied = apply(first);
    ASSERT_THAT(applied, IsOk());
    ASSERT_THAT(edit(R"([{"op": "update", "target": "B", "patch": {"x": 1}}])"), IsOk());
    // Replayed after the document moved on: the first result, no revision conflict, no change.
    auto const source = m_session->document.source();
    auto const replayed = apply(first);
    ASSERT_THAT(replayed, IsOk());
    EXPECT_EQ(replayed.value()["replayed"], json::Value(true));
    // The session's present revision, 2 after both edits, is reported next to revision 1, which
    // belongs to the first result.
    EXPECT_EQ(replayed.value()["currentRevision"], json::Value(2));
    EXPECT_EQ(replayed.value()["revision"], json::Value(1));
    EXPECT_EQ(m_session->document.source(), source);
    // The same key with one more member is another request, so it is refused and not answered with
    // the stored result.
    EXPECT_THAT(apply(first.with("label", json::Value("Other"))),
        FailsWith("idempotencyKey was already used for a different request"));
}

TEST_F(Pipeline, AStaleUpdateOfUnchangedNodesIsRebased)
{
    // Slide A as k_deck has it but without its children, which the comparison leaves out: the
    // first case must rebase with just these members.
    auto const data = R"({"id": "A", "type": "frame", "width": 100, "height": 100})";
    // An expected node may also be given as a hash, the SHA-256 in hex of its data written as
    // compact JSON.
    auto const hash = crypto::sha256_hex(json::write_compact(parse(data)));
    struct Case {
        std::string_view name;
        std::string keys;
        bool rebases;
    };
    auto const update = std::string(R"("operations": [{"op": "update", "target": "A", "patch": {"y": 3}}])");
    // Only the first two cases may rebase: each operation has to be an update of an existing node
    // whose listed data, or its hash, still matches. The third case omits width and height, so it
    // no longer describes A. An empty batch does not rebase either, although it has no target that
    // could fail to match.
    Case const cases[] = {
        { "data as it is", update + R"(, "expectedNodes": {"A": )" + data + "}", true },
        { "hash of the data", update + R"(, "expectedNodes": {"A": ")" + hash + "\"}", true },
        { "data that changed", update + R"(, "expectedNodes": {"A": {"id": "A", "type": "frame"}})", false },
        { "target not listed", update + R"(, "expectedNodes": {"B": {}})", false },
        { "no expected nodes", update, false },
        { "an operation that is not an update",
            R"("operations": [{"op": "delete", "target": "A"}], "expectedNodes": {"A": )" + std::string(data) + "}",
            false },
        { "no operations", R"("operations": [], "expectedNodes": {})", false },
        { "a target that does not exist",
            R"("operations": [{"op": "update", "target": "Z", "patch": {"y": 3}}], "expectedNodes": {"Z": {}})",
            false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts over at revision 0, and the edit of B then takes the document to 1. A
        // request expecting 0 is therefore stale, though A itself has not changed.
        open(k_deck);
        ASSERT_THAT(edit(R"([{"op": "update", "target": "B", "patch": {"x": 1}}])"), IsOk());
        auto const revision = m_session->revision;
        // These keys include expectedRevision, so request() does not add the current one.
        auto const result = apply(request(c.keys + R"(, "expectedRevision": 0)"));
        if (c.rebases) {
            ASSERT_THAT(result, IsOk());
            EXPECT_EQ(result.value()["rebasedFrom"], json::Value(0));
            // A rebased edit commits on top of the current state: it expected 0, found 1 and
            // leaves 2.
            EXPECT_EQ(m_session->revision, revision + 1);
        } else {
            EXPECT_THAT(result,
                FailsWith(fmt::format(
                    "Revision conflict: expected 0, current {}; read get_document_state and rebase the edit",
                    revision)));
        }
    }
}

TEST_F(Pipeline, ALockedTargetIsNotRebased)
{
    // The lock on A is the only obstacle here. The expected data matches A and the operation is an
    // update, which would be rebased on an unlocked slide.
    open(R"({"version": "2.8", "metadata": {"tessary": {"version": 1, "layerLocks": {"A": true}}},
        "children": [{"id": "A", "type": "frame"}, {"id": "B", "type": "frame"}]})");
    ASSERT_THAT(edit(R"([{"op": "update", "target": "B", "patch": {"x": 1}}])"), IsOk());
    EXPECT_THAT(
        apply(request(R"("expectedRevision": 0, "operations": [{"op": "update", "target": "A", "patch": {"y": 3}}],
                    "expectedNodes": {"A": {"id": "A", "type": "frame"}})")),
        FailsWith("Revision conflict: expected 0, current 1; read get_document_state and rebase the edit"));
}

TEST_F(Pipeline, LargeAutomatedBatchesAreCheckpointedFirst)
{
    struct Case {
        std::string_view name;
        std::string operations;
        std::string_view actor;
        bool checkpointed;
    };
    // Nine and ten stand on either side of the limit, and the third case shows that the editor's
    // batches are not checkpointed even at ten.
    Case const cases[] = {
        { "ten operations by an agent", moves(10), "mcp", true },
        { "nine operations by an agent", moves(9), "mcp", false },
        { "ten operations by the editor", moves(10), "ui", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears earlier checkpoints so that the count below belongs to this case alone.
        stdfs::remove_all(m_storage.state_dir() / "checkpoints");
        // Back to x = 0, so that every batch changes the text.
        ASSERT_THAT(edit(R"([{"op": "update", "target": "A", "patch": {"x": 0}}])"), IsOk());
        // Read after the reset and before the batch, because the checkpoint has to record the
        // state that the batch starts from.
        auto const revision = m_session->revision;
        ASSERT_THAT(edit(c.operations, fmt::format(R"("actor": "{}")", c.actor)), IsOk());
        auto const made = checkpoints();
        ASSERT_EQ(made.size(), c.checkpointed ? 1u : 0u);
        if (c.checkpointed) {
            // The name comes from the method, with spaces for its underscores, and the revision
            // before the batch.
            EXPECT_EQ(made[0]["name"], json::Value(fmt::format("Before apply operations · r{}", revision)));
            EXPECT_EQ(made[0]["automatic"], json::Value(true));
            EXPECT_EQ(made[0]["revision"], json::Value(revision));
        }
    }
}

TEST_F(Pipeline, ABatchThatChangesNothingCommitsNothing)
{
    stdfs::remove_all(m_storage.state_dir() / "checkpoints");
    std::string same = "[";
    // Ten updates to the width that A already has. The number would call for a checkpoint, so
    // finding none shows that a batch without effect does not make one.
    for (int n = 0; n < 10; ++n)
        same += std::string(n ? "," : "") + R"({"op": "update", "target": "A", "patch": {"width": 100}})";
    auto const result = edit(same + "]");
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result.value()["committed"], json::Value(false));
    EXPECT_EQ(result.value()["revision"], json::Value(0));
    EXPECT_EQ(m_session->revision, 0u);
    EXPECT_TRUE(m_session->undo.empty());
    EXPECT_TRUE(m_session->changes.empty());
    // The receipt is kept although nothing was committed; history and the change list stay empty.
    EXPECT_EQ(m_session->receipts.size(), 1u);
    EXPECT_TRUE(checkpoints().empty());
}

TEST_F(Pipeline, SelectionHandlesNameTheCreatedNodes)
{
    auto const insert = editing::read_batch(
        parse(
            R"([{"op": "insert", "parent": "document", "node": {"type": "frame", "name": "New"}, "handle": "content"}])"))
                            .release_value();
    // Makes a planner that inserts the same node and asks for the given selection. The inner
    // function captures by copy because the selection is a parameter that is gone once plan_with
    // returns.
    auto const plan_with = [&](std::vector<std::string> selection) {
        return [=](persistence::Session&) -> Result<workspace::Plan> {
            auto plan = workspace::batch_plan(insert);
            plan.selection = selection;
            return plan;
        };
    };
    // "$content" refers to the handle of the inserted node and has to come back as its new id,
    // while "B" is an ordinary id and stays as it is.
    auto const created = workspace::mutate(
        m_storage, *m_session, request(R"("m": 1)"), "create_content", plan_with({ "$content", "B" }));
    ASSERT_THAT(created, IsOk());
    auto const id = created.value()["handles"]["content"];
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(created.value()["selectedNodeIds"], json::Value::array({ id, json::Value("B") }));
    EXPECT_EQ(created.value()["createdNodes"][0]["id"], id);

    // The insert itself is valid here; an unknown handle in the selection is enough to refuse the
    // whole change, so the revision must not move.
    auto const revision = m_session->revision;
    EXPECT_THAT(
        workspace::mutate(m_storage, *m_session, request(R"("m": 2)"), "create_content", plan_with({ "$other" })),
        FailsWith("Selection handle missing"));
    EXPECT_EQ(m_session->revision, revision);
}

// The pasted images an edit brings along: one file per content, inside the document's folder.
TEST_F(Pipeline, PastedImagesAreWrittenOnceByTheirContent)
{
    auto const document = m_root / "deck.pen";
    auto const pasted = m_root / ".tessary-assets" / "pasted";
    EXPECT_THAT(workspace::write_pasted_asset(m_root, document, ".tessary-assets/pasted/a.image", "one"), IsOk());
    // The same bytes under the same name are accepted again. The count below finds one entry, so
    // no second copy or temporary file remains.
    EXPECT_THAT(workspace::write_pasted_asset(m_root, document, ".tessary-assets/pasted/a.image", "one"), IsOk());
    EXPECT_EQ(read_file(pasted / "a.image"), "one");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(pasted), stdfs::directory_iterator()), 1);

    write_file(m_root / "outside.image", "two");
    // The link leads to the same bytes, "two", that its case passes in, so it must be refused for
    // being a link out of the folder and not for its content.
    stdfs::create_symlink(m_root / "outside.image", pasted / "link.image");
    stdfs::create_directories(m_root / "elsewhere");
    TempFolder const other { "lumora-other" };
    struct Case {
        std::string_view name;
        stdfs::path document;
        std::string_view relative;
        std::string_view bytes;
        std::string_view error;
    };
    // The names here have no folder in front, yet "a.image" still meets the file written above:
    // only the last part of the path is used, always below the document's own asset folder. The
    // bare path "deck.pen" has no parent, which gives the last error.
    Case const cases[] = {
        { "other bytes under the name", document, "a.image", "changed",
            "Existing clipboard asset does not match its content hash" },
        { "a link out of the folder", document, "link.image", "two",
            "Existing clipboard asset does not match its content hash" },
        { "a document outside the workspace", other.path() / "deck.pen", "b.image", "x",
            "Asset destination is outside the workspace" },
        { "no file name", document, "", "x", "Invalid clipboard asset name" },
        { "a document without a folder", "deck.pen", "b.image", "x", "Document folder missing" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(workspace::write_pasted_asset(m_root, c.document, c.relative, c.bytes), FailsWith(c.error));
    }
    // The refused writes must not have replaced the existing image or created an asset folder in
    // the other location.
    EXPECT_EQ(read_file(pasted / "a.image"), "one");
    EXPECT_FALSE(stdfs::exists(other.path() / ".tessary-assets"));
}

// A batch that brings a library's image into the document's own content copies the image beside
// the document, so that the document shows it where the library is not.
TEST_F(Pipeline, LibraryImagesABatchBringsInAreCopiedBesideTheDocument)
{
    stdfs::create_directories(m_root / "lib");
    write_file(m_root / "lib" / "logo.bmp", test_files::tiny_image(0x40));
    write_file(m_root / "lib" / "brand.lumo", R"({"version": "2.8", "children": [{"id": "card", "type": "frame",
        "reusable": true, "fill": {"type": "image", "url": "logo.bmp"}}]})");
    open(R"({"version": "2.8", "imports": {"brand": "lib/brand.lumo"}, "children": [
        {"id": "s", "type": "frame", "width": 100, "height": 100, "layout": "none"},
        {"id": "c", "type": "frame", "children": [{"id": "i", "type": "ref", "ref": "brand:card"}]}]})");
    // The document has a single image, the one its library card brings in, so the first address is
    // that one. It carries an internal name that has meaning only while the library is loaded.
    auto const url = *preflight::document_image_urls(m_session->document).begin();
    ASSERT_TRUE(url.starts_with("__tessary_library_"));

    auto const operations = R"([{"op": "insert", "parent": "s", "node": {"type": "rectangle", "width": 10,
        "height": 10, "fill": {"type": "image", "url": ")"
        + url + R"("}}}])";
    auto const inserted = edit(operations);
    ASSERT_THAT(inserted, IsOk());
    auto const name = ".tessary-assets/pasted/" + crypto::sha256_hex(test_files::tiny_image(0x40)) + ".image";
    // Slide "s" had no children before, so its first child is the rectangle just inserted. Its
    // address must now be the copied file, named by the hash of the image's bytes.
    auto const& box = m_session->document.value()["children"][0]["children"][0];
    EXPECT_EQ(box["fill"]["url"], json::Value(name));
    EXPECT_EQ(read_file(m_root / name), test_files::tiny_image(0x40));
    // The internal name may not reach the document's own text, where it would mean nothing to a
    // later reader.
    EXPECT_EQ(m_session->document.source().find("__tessary_library_"), std::string::npos);

    // Elsewhere, without the library, the slide still shows the image.
    TempFolder const elsewhere { "lumora-elsewhere" };
    stdfs::create_directories((elsewhere.path() / name).parent_path());
    // Only the image is taken along. The document still lists its import, but the library does not
    // exist under this folder.
    stdfs::copy_file(m_root / name, elsewhere.path() / name);
    auto const moved = Document::from_bytes(elsewhere.path() / "deck.pen", m_session->document.source());
    ASSERT_THAT(moved, IsOk());
    auto const renderer = render::Renderer::create().release_value();
    auto const page = renderer.layout(moved.value(), "s");
    ASSERT_THAT(page, IsOk());
    EXPECT_THAT(renderer.png(page.value(), 1), IsOk());
}

TEST(RootsToCheck, LeavesOutSlidesThatCannotHaveChanged)
{
    // Slide "c" holds the reusable component "k", whose change can reach any slide; "a" and "b"
    // are plain.
    auto const before = test_documents::document_of(R"([{"id": "a", "type": "frame"}, {"id": "b", "type": "frame"},
        {"id": "c", "type": "frame", "children": [{"id": "k", "type": "frame", "reusable": true}]}])");
    struct Case {
        std::string_view name;
        std::string_view children;
        std::string_view root;
        std::vector<std::string> ids;
    };
    // A change within one slide, or a new slide, asks for that slide alone. A change to component
    // "k" or to the variables asks for all three, although the text of "a" and "b" is the same as
    // before.
    Case const cases[] = {
        { "one slide changed", R"([{"id": "a", "type": "frame", "x": 1}, {"id": "b", "type": "frame"},
            {"id": "c", "type": "frame", "children": [{"id": "k", "type": "frame", "reusable": true}]}])",
            "", { "a" } },
        { "a slide added", R"([{"id": "a", "type": "frame"}, {"id": "b", "type": "frame"},
            {"id": "c", "type": "frame", "children": [{"id": "k", "type": "frame", "reusable": true}]},
            {"id": "d", "type": "frame"}])",
            "", { "d" } },
        { "a component changed", R"([{"id": "a", "type": "frame"}, {"id": "b", "type": "frame"},
            {"id": "c", "type": "frame", "children": [{"id": "k", "type": "frame", "reusable": true, "x": 2}]}])",
            "", { "a", "b", "c" } },
        { "the variables changed", R"([{"id": "a", "type": "frame"}, {"id": "b", "type": "frame"},
            {"id": "c", "type": "frame", "children": [{"id": "k", "type": "frame", "reusable": true}]}])",
            R"(, "variables": {"v": {"type": "number", "value": 1}})", { "a", "b", "c" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra root text goes between the metadata and the children, so it has to be empty or
        // begin with a comma.
        auto const after = Document::parse_scoped("/deck/deck.lumo",
            R"({"version": "2.8", "metadata": {"tessary": {"version": 1, "layerLocks": {}}})" + std::string(c.root)
                + R"(, "children": )" + std::string(c.children) + "}",
            "/")
                               .release_value();
        EXPECT_EQ(workspace::roots_to_check(before, after), c.ids);
    }
}

}
