/*
 * Checks how exports are named, written and later recognised as replaceable. Some tests call the
 * naming and receipt functions on a bare folder; others send requests through Workspace::handle
 * for a deck placed in a workspace. What joins them is the receipt: a report whose path is derived
 * from the output's name and the hash of its bytes, and which must name those same bytes before
 * the output may be replaced. Batches of decks go through the same rules, with names planned for
 * the whole batch before one PDF per deck is written.
 */
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "render/renderer.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/exports.h"
#include "workspace/workspace.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using test_files::read_file;
using test_files::TempFolder;
using test_files::write_file;
using test_json::compact;
using test_json::parse;

constexpr std::string_view k_not_verified
    = "The existing file is not a verified lumora export. Choose another filename or keep both files.";

// A report whose receipt names these bytes, as an earlier export left it.
std::string report_for(std::string_view bytes, std::string_view format = "lumora-export")
{
    // Holds just the two fields that previous_export needs in order to accept a file. The format
    // can be changed to build a receipt that comes from elsewhere.
    return R"({"receipt": {"format": ")" + std::string(format) + R"(", "outputHash": ")" + persistence::digest(bytes)
        + R"("}})";
}

// Drops the folder from each output path, so that a test can compare names without knowing the
// temporary folder.
std::vector<std::string> file_names(json::Value const& outputs)
{
    std::vector<std::string> names;
    for (auto const& output : outputs.as_array())
        names.push_back(stdfs::path(std::string(output["path"].as_string())).filename().string());
    return names;
}

// Needs no workspace: the functions under test take a folder and a name.
class ExportNames : public testing::Test {
protected:
    TempFolder m_temp { "lumora-export-names" };
    // Bound to the path of m_temp, so it must stay declared after it.
    stdfs::path const& m_folder = m_temp.path();
};

TEST_F(ExportNames, DecidesTheFinalNameUnderEachPolicy)
{
    // Deck.pdf and its version 2 are taken by outputs. Sidecar.pdf and its version 2 are taken
    // only by reports that lie next to where the output would be. Plain has no extension to put a
    // version number before.
    m_temp.write("Deck.pdf", "a");
    m_temp.write("Deck (2).pdf", "b");
    m_temp.write("Sidecar (2).pdf.json", "c");
    m_temp.write("Sidecar.pdf.json", "d");
    m_temp.write("Plain", "e");
    // Held in lower case while the cases ask for Q3.pdf, so a match shows that letter case is
    // ignored here, even where the file system tells the two names apart.
    workspace::ReservedNames const reserved { "q3.pdf" };

    // An empty error means the call must succeed and give the expected name. A policy of nullopt
    // stands for a request without one, and reserved is null where no batch is being planned.
    struct Case {
        std::string_view name;
        std::string_view requested;
        std::optional<std::string_view> policy;
        workspace::ReservedNames const* reserved;
        std::string_view expected;
        std::string_view error;
    };
    // Versions count from 2, so with Deck.pdf and Deck (2).pdf present the next is Deck (3).pdf.
    // The unknown policy is tried on a free name, to show that it is refused without a collision.
    // A reserved name is versioned even under error and replace, as the file it clashes with
    // belongs to the same batch. The nul case gives its length, 7, because a view made from the
    // bare literal would end at the first zero byte.
    Case const cases[] = {
        { "unknown policy", "New.pdf", "skip", nullptr, "", "Choose error, version, or replace for export collisions" },
        { "empty", "", std::nullopt, nullptr, "", "Use a plain export filename" },
        { "dot", ".", std::nullopt, nullptr, "", "Use a plain export filename" },
        { "dot dot", "..", std::nullopt, nullptr, "", "Use a plain export filename" },
        { "hidden", ".deck.pdf", std::nullopt, nullptr, "", "Use a plain export filename" },
        { "folder", "a/b.pdf", std::nullopt, nullptr, "", "Use a plain export filename" },
        { "backslash", "a\\b.pdf", std::nullopt, nullptr, "", "Use a plain export filename" },
        { "nul", std::string_view("a\0b.pdf", 7), std::nullopt, nullptr, "", "Use a plain export filename" },
        { "free", "New.pdf", std::nullopt, nullptr, "New.pdf", "" },
        { "taken", "Deck.pdf", std::nullopt, nullptr, "", "Output or report exists; choose a new filename" },
        { "taken, error", "Deck.pdf", "error", nullptr, "", "Output or report exists; choose a new filename" },
        { "versioned past a taken version", "Deck.pdf", "version", nullptr, "Deck (3).pdf", "" },
        { "a sidecar report takes a name", "Sidecar.pdf", std::nullopt, nullptr, "",
            "Output or report exists; choose a new filename" },
        { "a sidecar report takes a version", "Sidecar.pdf", "version", nullptr, "Sidecar (3).pdf", "" },
        { "no extension", "Plain", "version", nullptr, "", "Export needs an extension" },
        { "reserved in another case", "Q3.pdf", "error", &reserved, "Q3 (2).pdf", "" },
        { "reserved under replace", "Q3.pdf", "replace", &reserved, "Q3 (2).pdf", "" },
        { "replace with nothing there", "New.pdf", "replace", nullptr, "New.pdf", "" },
        { "replace an unverified file", "Deck.pdf", "replace", nullptr, "", k_not_verified },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const name = workspace::export_name(m_folder, c.requested, c.policy, c.reserved);
        if (c.error.empty()) {
            ASSERT_THAT(name, IsOk());
            EXPECT_EQ(name.value(), c.expected);
        } else {
            EXPECT_THAT(name, FailsWith(std::string(c.error)));
        }
    }
}

TEST_F(ExportNames, VersionsStopAt9999)
{
    m_temp.write("Deck.pdf", "");
    // Stops one short of the limit: versions 2 to 9998 are taken and 9999 is still free. The next
    // call must give that last number, and only once it is taken too does naming fail.
    for (unsigned k = 2; k < workspace::MAX_EXPORT_VERSION; ++k)
        m_temp.write("Deck (" + std::to_string(k) + ").pdf", "");
    EXPECT_EQ(workspace::export_name(m_folder, "Deck.pdf", "version", nullptr).value(), "Deck (9999).pdf");
    m_temp.write("Deck (9999).pdf", "");
    EXPECT_THAT(workspace::export_name(m_folder, "Deck.pdf", "version", nullptr),
        FailsWith("Too many exports with this name; choose another filename"));
}

TEST_F(ExportNames, AnEarlierExportIsVerifiedOnlyByAReceiptOfItsBytes)
{
    // There are three outcomes: no value when there is no such file, the hash when a receipt
    // vouches for the file, and an error when a file is there but may not be replaced.
    auto const verified = [&](std::string_view setup) -> Result<std::optional<std::string>> {
        return workspace::previous_export(m_folder, std::string(setup) + ".pdf");
    };
    auto const receipts = m_folder / ".lumora-receipts";
    stdfs::create_directory(receipts);
    stdfs::create_directory(m_folder / ".varnel-receipts");
    // Writes the output but not its receipt, and returns the path where the receipt belongs. Each
    // setup below then decides what to put there, if anything.
    auto const ours = [&](std::string const& name, std::string_view bytes) {
        m_temp.write(name, bytes);
        return workspace::export_receipt(m_folder, name, persistence::digest(bytes));
    };
    write_file(ours("current.pdf", "current"), report_for("current"));
    // The receipt keeps its file name but goes into the second receipts folder, with that folder's
    // own format name. This pair is accepted as well.
    auto const older = ours("older.pdf", "older");
    write_file(m_folder / ".varnel-receipts" / older.filename(), report_for("older", "varnel-export"));
    // The returned path is not used: this report lies beside the output, under the output's name
    // with .json added.
    ours("sidecar.pdf", "sidecar");
    m_temp.write("sidecar.pdf.json", report_for("sidecar"));
    // Filed under the path for the present bytes, while its content names other bytes. The path
    // alone must not be enough; the hash inside has to match too.
    write_file(ours("stale.pdf", "stale now"), report_for("stale before"));
    write_file(ours("foreign.pdf", "foreign"), report_for("foreign", "someone-else"));
    ours("bare.pdf", "bare");
    // A good receipt padded with spaces to one byte over the limit. Trailing spaces are valid JSON
    // and the hash is right, so size is the only reason to refuse it.
    auto const big = ours("big.pdf", "big");
    write_file(
        big, report_for("big") + std::string(workspace::MAX_RECEIPT_FILE_BYTES + 1 - report_for("big").size(), ' '));
    // A second hard link means that another name shares the same bytes, so the file is refused
    // whatever its receipt says. The symbolic link is refused as well, though it points to a file
    // that verifies.
    ours("linked.pdf", "linked");
    stdfs::create_hard_link(m_folder / "linked.pdf", m_folder / "second-name");
    stdfs::create_symlink("current.pdf", m_folder / "symlink.pdf");

    // With no error, a missing hash means that no file was found; with an error, the hash is not
    // looked at.
    struct Case {
        std::string_view name;
        std::optional<std::string> hash;
        std::string_view error;
    };
    Case const cases[] = {
        { "none", std::nullopt, "" },
        { "current", persistence::digest("current"), "" },
        { "older", persistence::digest("older"), "" },
        { "sidecar", persistence::digest("sidecar"), "" },
        { "stale", std::nullopt, k_not_verified },
        { "foreign", std::nullopt, k_not_verified },
        { "bare", std::nullopt, k_not_verified },
        { "big", std::nullopt, k_not_verified },
        { "linked", std::nullopt, "Choose a regular export file without links" },
        { "symlink", std::nullopt, "Choose a regular export file without links" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const found = verified(c.name);
        if (c.error.empty()) {
            ASSERT_THAT(found, IsOk());
            EXPECT_EQ(found.value(), c.hash);
        } else {
            EXPECT_THAT(found, FailsWith(std::string(c.error)));
        }
    }

    // A receipts folder that is a link to another folder is not looked in.
    stdfs::rename(receipts, m_folder / "elsewhere");
    // The target is relative and so resolves from the link's own folder, where the receipts now
    // lie. The genuine receipt can still be reached through the link, which shows that it is the
    // link itself that is refused.
    stdfs::create_directory_symlink("elsewhere", receipts);
    EXPECT_THAT(verified("current"), FailsWith(std::string(k_not_verified)));
}

TEST_F(ExportNames, TheReportFolderMustBeARealFolder)
{
    auto const receipts = m_folder / ".lumora-receipts";
    EXPECT_THAT(workspace::export_receipt_folder(m_folder), IsOk());
    // symlink_status does not follow links, so this holds for a real folder and not for a link to
    // one.
    EXPECT_TRUE(stdfs::is_directory(stdfs::symlink_status(receipts)));
    // The folder is there by now: calling again must accept it rather than fail because it exists.
    EXPECT_THAT(workspace::export_receipt_folder(m_folder), IsOk());

    stdfs::remove(receipts);
    stdfs::create_directory(m_folder / "elsewhere");
    stdfs::create_directory_symlink("elsewhere", receipts);
    EXPECT_THAT(workspace::export_receipt_folder(m_folder), FailsWith("Export report folder must be a directory"));
    // Removes the link and not the folder it points to, freeing the name for a plain file.
    stdfs::remove(receipts);
    m_temp.write(".lumora-receipts", "");
    EXPECT_THAT(workspace::export_receipt_folder(m_folder), FailsWith("Export report folder must be a directory"));
    // Only the last level is created. When the export folder itself is missing, the system's own
    // error comes through.
    EXPECT_THAT(workspace::export_receipt_folder(m_folder / "missing"), FailsWith(test_files::system_text(ENOENT)));
}

// Three slides, one of them disabled, in decks and saved exports, in a workspace whose export root
// lies inside it.
constexpr std::string_view k_deck = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1,
        "decks": [{"id": "main", "name": "Main", "nodeIds": ["s1", "off", "s2"]},
                  {"id": "hidden", "name": "Hidden", "nodeIds": ["off"]},
                  {"id": "partial", "name": "Partial", "nodeIds": ["s2", "gone"]}],
        "exportSelections": [
            {"id": "one", "name": "One", "nodeIds": ["s2"], "format": "png", "scale": 1},
            {"id": "letter", "name": "Letter", "deckId": "main", "format": "pdf", "paper": "letter"},
            {"id": "batch", "name": "Batch", "deckIds": ["main", "partial"], "format": "pdf"}]}},
    "children": [
        {"id": "s1", "type": "frame", "width": 200, "height": 100, "fill": "#ff0000",
            "children": [{"id": "t1", "type": "text", "content": "First"}]},
        {"id": "s2", "type": "frame", "width": 120, "height": 80, "fill": "#0000ff"},
        {"id": "off", "type": "frame", "width": 200, "height": 100, "enabled": false}]})";

// Runs requests against a real workspace in a temporary folder. The deck is placed in the
// workspace without an open_document request, so these tests do not depend on that method. Derived
// fixtures override SetUp to start from another deck.
class Exports : public testing::Test {
protected:
    void SetUp() override { m_id = open("deck.pen", k_deck); }

    // The id is computed from the path as storage resolves it, so resolving has to come first.
    // Each step is released without a check, as a failure here is a broken setup and not a case
    // under test.
    std::string open(std::string const& name, std::string_view text)
    {
        auto const path = m_temp.write(name, text);
        auto const resolved = m_workspace.storage().path(path).release_value();
        auto const id = persistence::document_id(resolved);
        m_workspace.insert(id, m_workspace.storage().open(resolved).release_value());
        return id;
    }

    // The keys must hold at least one member: a comma is put before them in any case, so an empty
    // string would give invalid JSON.
    Result<json::Value> call(std::string_view method, std::string_view keys)
    {
        return m_workspace.handle(parse(R"({"method": ")" + std::string(method) + R"(", "documentId": ")" + m_id
            + "\", " + std::string(keys) + "}"));
    }
    Result<json::Value> export_document(std::string_view keys) { return call("export_document", keys); }

    // Reads the report from disk at the path named in the reply, so it also shows that the path is
    // right.
    json::Value report_of(json::Value const& reply)
    {
        return parse(read_file(std::string(reply["reportPath"].as_string())));
    }

    // The export root and the workspace are built from this folder's path, so the order of these
    // members matters.
    TempFolder m_temp { "lumora-exports" };
    stdfs::path const m_exports = m_temp.path() / "exports";
    workspace::Workspace m_workspace = workspace::Workspace::create(m_temp.path(), m_exports).release_value();
    std::string m_id;
};

TEST_F(Exports, WritesTheOutputAndThenItsReport)
{
    auto const reply = export_document(R"("deckId": "main", "format": "pdf", "filename": "Main.pdf")");
    ASSERT_THAT(reply, IsOk());
    auto const& result = reply.value();
    auto const output = m_exports / "Main.pdf";
    auto const bytes = read_file(output);
    // The whole reply is compared, so a key added to it fails the test. The main deck names s1,
    // off and s2, and with off disabled the page count is 2. The report path can be worked out
    // only from the finished bytes, because their hash is part of what it is derived from.
    EXPECT_EQ(result,
        parse(compact(test_json::object({
            { "bytes", json::Value(uint64_t(bytes.size())) },
            { "dirty", json::Value(false) },
            { "missingNodeIds", parse("[]") },
            { "pageCount", json::Value(2) },
            { "path", json::Value(output.string()) },
            { "reportPath",
                json::Value(workspace::export_receipt(m_exports, "Main.pdf", persistence::digest(bytes)).string()) },
            { "revision", json::Value(0) },
        }))));
    EXPECT_TRUE(bytes.starts_with("%PDF-"));
    EXPECT_EQ(test_files::permissions(output), 0644u);

    // Checked as text before parsing, because indentation, the first key and the missing final
    // newline are lost once it is a value.
    auto const text = read_file(std::string(result["reportPath"].as_string()));
    EXPECT_TRUE(text.starts_with("{\n  \"deckId\": \"main\",")) << text.substr(0, 40);
    EXPECT_FALSE(text.ends_with("\n"));
    auto const report = parse(text);
    EXPECT_EQ(report["nodeIds"], parse(R"(["s1", "s2"])"));
    // A disabled slide is left out of the output but still named in the report, apart from the
    // slides that were drawn.
    EXPECT_EQ(report["hiddenNodeIds"], parse(R"(["off"])"));
    EXPECT_EQ(report["format"], json::Value("pdf"));
    // The request names neither paper nor scale, so this value and the scale of 2 are what an
    // export gets by default.
    EXPECT_EQ(report["paper"], json::Value("legacy"));
    EXPECT_EQ(report["scale"], json::Value(2.0));
    EXPECT_TRUE(report["selectionId"].is_null());
    EXPECT_EQ(report["pages"].size(), 2u);
    auto const& receipt = report["receipt"];
    EXPECT_EQ(receipt["format"], json::Value("lumora-export"));
    EXPECT_EQ(receipt["version"], json::Value(1));
    EXPECT_EQ(receipt["outputHash"], json::Value(persistence::digest(bytes)));
    EXPECT_EQ(receipt["nodeIds"], report["nodeIds"]);
    EXPECT_EQ(receipt["rendererProfile"], json::Value("lumora-1"));
    EXPECT_EQ(receipt["appVersion"], json::Value("0.29.0"));
    // The only text on these pages names no font family, and the list is then empty, not absent.
    EXPECT_EQ(receipt["installedFonts"], parse("[]"));
    EXPECT_TRUE(receipt["persistentDocumentId"].is_null());
    EXPECT_TRUE(receipt["contentHash"].is_string() && receipt["dependencyHash"].is_string());

    // The export itself now verifies, so it may be replaced; a second plain export may not.
    EXPECT_EQ(workspace::previous_export(m_exports, "Main.pdf").value(), persistence::digest(bytes));
    EXPECT_THAT(export_document(R"("deckId": "main", "format": "pdf", "filename": "Main.pdf")"),
        FailsWith("Output or report exists; choose a new filename"));
    // The same name is accepted with replace, since the receipt written by the first export still
    // matches the file. One slide in place of two makes the new bytes differ from the old.
    auto const replaced = export_document(
        R"("nodeIds": ["s2"], "format": "pdf", "filename": "Main.pdf", "collisionPolicy": "replace")");
    ASSERT_THAT(replaced, IsOk());
    EXPECT_EQ(replaced.value()["pageCount"], json::Value(1));
    EXPECT_NE(read_file(output), bytes);
}

TEST_F(Exports, ListsEachInstalledFaceOfThePagesOnce)
{
    // Created only to ask whether the machine has the font; without it the test is skipped, as its
    // result would say nothing about the list.
    auto const renderer = render::Renderer::create().release_value();
    if (!renderer.installed_face(render::FontRequest { "Amiri", 400, false }))
        GTEST_SKIP() << "Amiri is not installed";
    m_id = open("amiri.pen", R"({"version": "2.8", "children": [
        {"id": "a", "type": "frame", "width": 200, "height": 100,
            "children": [{"id": "t1", "type": "text", "content": "One", "fontFamily": "Amiri"}]},
        {"id": "b", "type": "frame", "width": 200, "height": 100,
            "children": [{"id": "t2", "type": "text", "content": "Two", "fontFamily": "Amiri"}]}]})");
    auto const reply = export_document(R"("nodeIds": ["a", "b"], "format": "pdf", "filename": "amiri.pdf")");
    ASSERT_THAT(reply, IsOk());
    auto const fonts = report_of(reply.value())["receipt"]["installedFonts"];
    // Both pages have text in the same face, so a list kept per page would hold two entries.
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0]["family"], json::Value("Amiri"));
}

// After a failing write at any point, a report in the folder names an output that is there with
// exactly its bytes, and no temporary file is left behind.
TEST_F(Exports, AFailedWriteNeverLeavesAReportWithoutItsOutput)
{
    // Each run gets a file name of its own, so an output left by an earlier run cannot cause a
    // name collision.
    auto const request = [&](std::string const& name) {
        return R"("nodeIds": ["s2"], "format": "png", "filename": ")" + name + R"(", "scale": 1)";
    };
    // Holds after a success or a failure alike. It works from reports to outputs: an output
    // without a report is accepted, a report without its output is not. Leftover temporary files
    // are recognised by their prefix in both folders.
    auto const folder_is_sound = [&] {
        for (auto const& entry : stdfs::directory_iterator(m_exports)) {
            auto const name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".tessary-")) << name;
        }
        // A failure before the first report may leave no receipts folder, and then there is
        // nothing further to compare.
        if (!stdfs::exists(m_exports / ".lumora-receipts"))
            return;
        for (auto const& entry : stdfs::directory_iterator(m_exports / ".lumora-receipts")) {
            auto const name = entry.path().filename().string();
            // Inside a lambda, ASSERT leaves just the lambda, which therefore has to return
            // nothing; the test itself goes on.
            ASSERT_FALSE(name.starts_with(".tessary-")) << name;
            // Whole: it reads as JSON.
            EXPECT_TRUE(parse(read_file(entry.path()))["receipt"].is_object()) << name;
            // A report's path cannot be turned back into a file name. So the search goes the other
            // way: it derives the receipt path for each output from its name and present bytes and
            // looks for one equal to this entry.
            bool found = false;
            for (auto const& file : stdfs::directory_iterator(m_exports)) {
                // Skips the receipts folder itself, which lies among the outputs and cannot be
                // read as a file.
                if (file.is_regular_file()
                    && workspace::export_receipt(
                           m_exports, file.path().filename().string(), persistence::digest(read_file(file.path())))
                        == entry.path())
                    found = true;
            }
            EXPECT_TRUE(found) << name;
        }
    };
    struct Case {
        char const* name;
        fs::Op op;
    };
    for (auto const& c : { Case { "write", fs::Op::Write }, Case { "fsync", fs::Op::Fsync },
             Case { "link", fs::Op::Link }, Case { "rename", fs::Op::Rename }, Case { "open", fs::Op::Open } }) {
        SCOPED_TRACE(c.name);
        // How many calls of this kind a successful export makes, and so how many places there are
        // to fail.
        size_t calls = 0;
        {
            // The inner block ends the counting before any failure is injected.
            fs::testing::CountCalls counted(c.op);
            ASSERT_THAT(export_document(request(std::string("count-") + c.name + ".png")), IsOk());
            calls = counted.count();
        }
        // Counts from 1, failing the first call in one export, the second in the next, and so on,
        // so that each step is interrupted once.
        for (size_t nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(nth);
            auto const name = std::string(c.name) + "-" + std::to_string(nth) + ".png";
            // Declared outside the inner block because it is read after the injected failure has
            // gone out of scope. The starting error is a placeholder.
            Result<json::Value> reply = Error("not run");
            {
                // Lives only as long as the export. The folder check opens and reads files too,
                // and must not meet the injected error itself.
                fs::testing::FailAt failing(nth, EIO, c.op);
                reply = export_document(request(name));
            }
            // An export may still succeed with one call failing. Such a run is not checked on its
            // own, but the check after the loops covers the files it left.
            if (reply.is_ok())
                continue;
            folder_is_sound();
        }
    }
    folder_is_sound();
}

TEST_F(Exports, TakesFormatScaleAndPaperFromTheRequestOrTheSavedExport)
{
    // The request gives only the saved export's id and a file name, so slides, format and scale
    // must come from the saved entry.
    auto const one = export_document(R"("selectionId": "one", "filename": "one.png")");
    ASSERT_THAT(one, IsOk());
    auto const png = read_file(m_exports / "one.png");
    // In a PNG, 8 bytes of signature, 4 of length and 4 of chunk type come before the width and
    // height, which are big-endian numbers of 4 bytes each. Hence 8 bytes from offset 16. The
    // length is given to the string because the literal holds zero bytes.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x78\0\0\0\x50", 8)); // 120 × 80 at scale 1
    auto const report = report_of(one.value());
    EXPECT_EQ(report["scale"], json::Value(1.0));
    EXPECT_EQ(report["paper"], json::Value("legacy"));
    EXPECT_EQ(report["selectionId"], json::Value("one"));

    auto const doubled = export_document(R"("nodeIds": ["s2"], "format": "png", "filename": "two.png")");
    ASSERT_THAT(doubled, IsOk());
    // Without a scale the export doubles the slide: 0xF0 is 240 and 0xA0 is 160, from 120 by 80.
    EXPECT_EQ(read_file(m_exports / "two.png").substr(16, 8), std::string("\0\0\0\xF0\0\0\0\xA0", 8));

    auto const letter = export_document(R"("selectionId": "letter", "filename": "letter.pdf")");
    ASSERT_THAT(letter, IsOk());
    EXPECT_EQ(report_of(letter.value())["paper"], json::Value("letter"));
}

TEST_F(Exports, RefusesWhatCannotBeExportedBeforeWritingAnything)
{
    // The name is only for the trace; the keys are pasted into the request after the document id.
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string error;
    };
    // Extensions and formats are compared with their case, so a.PNG, a.PDF and the format PDF are
    // all refused. A PNG with two roots and one with a wrong extension share a message. The hidden
    // deck fails because its one slide is disabled, not because the deck is unknown. The document
    // is at revision 0, so an expected revision of 4 is a conflict.
    Case const cases[] = {
        { "no scope", R"("format": "pdf", "filename": "a.pdf")", "Choose nodeIds, deckId, or selectionId" },
        { "a batch of decks", R"("selectionId": "batch", "filename": "a.pdf")",
            "Use export_decks for a saved batch of named decks" },
        { "only disabled slides", R"("deckId": "hidden", "format": "pdf", "filename": "a.pdf")",
            "No visible slides selected for export" },
        { "no format", R"("nodeIds": ["s1"], "filename": "a.pdf")", "Choose PNG or PDF" },
        { "no file name", R"("nodeIds": ["s1"], "format": "pdf")", "Missing string field filename" },
        { "file name of another type", R"("nodeIds": ["s1"], "format": "pdf", "filename": 3)",
            "Missing string field filename" },
        { "png of two roots", R"("nodeIds": ["s1", "s2"], "format": "png", "filename": "a.png")",
            "PNG requires one root and a .png filename" },
        { "png in capitals", R"("nodeIds": ["s1"], "format": "png", "filename": "a.PNG")",
            "PNG requires one root and a .png filename" },
        { "pdf in capitals", R"("nodeIds": ["s1"], "format": "pdf", "filename": "a.PDF")",
            "PDF filename must end in .pdf" },
        { "another format", R"("nodeIds": ["s1"], "format": "svg", "filename": "a.svg")",
            "Supported export formats: png, pdf" },
        { "a format in capitals", R"("nodeIds": ["s1"], "format": "PDF", "filename": "a.pdf")",
            "Supported export formats: png, pdf" },
        { "unknown paper", R"("nodeIds": ["s1"], "format": "pdf", "filename": "a.pdf", "paper": "a3")",
            "Paper must be legacy, letter, or a4" },
        { "stale revision", R"("nodeIds": ["s1"], "format": "pdf", "filename": "a.pdf", "expectedRevision": 4)",
            "Revision conflict: expected 4, current 0; read get_document_state and rebase the edit" },
        { "stale assets", R"("nodeIds": ["s1"], "format": "pdf", "filename": "a.pdf", "expectedAssetRevision": 1)",
            "Assets changed; run the export check again" },
        { "a bad policy", R"("nodeIds": ["s1"], "format": "pdf", "filename": "a.pdf", "collisionPolicy": "keep")",
            "Choose error, version, or replace for export collisions" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(export_document(c.keys), FailsWith(c.error));
    }
    // Values of the wrong type count as absent.
    EXPECT_THAT(
        export_document(
            R"("nodeIds": ["s2"], "format": "png", "filename": "ok.png", "expectedRevision": "4", "expectedAssetRevision": "1")"),
        IsOk());
    // The two entries are ok.png and the receipts folder from the one accepted export. Any file
    // left behind by a refused request would raise the count.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(m_exports), stdfs::directory_iterator()), 2);
}

TEST_F(Exports, ChoosesTheExportFolder)
{
    // One real folder inside another, a file, and a link to the outer folder, so that the cases
    // can tell a folder, a file and a link apart.
    stdfs::create_directories(m_temp.path() / "sub" / "inner");
    m_temp.write("sub/file.pdf", "");
    stdfs::create_directory_symlink("sub", m_temp.path() / "link");
    // Asks for the folder alone, without an export, so no document has to be named.
    auto const folder = [&](std::string_view keys) {
        return workspace::export_directory(m_workspace, parse("{" + std::string(keys) + "}"));
    };
    auto const root = m_temp.path().string();
    struct Case {
        std::string_view name;
        std::string keys;
        stdfs::path expected;
        std::string error;
    };
    // A destination that is not a string counts as absent and gives the export root. A relative
    // one starts at the workspace root, and a link gives the folder it leads to. When the
    // destination ends in the requested file name, its parent is taken, whether or not that file
    // exists. An existing folder of that name wins, though: sub/inner with the file name inner
    // stays sub/inner. A path to a file with no file name in the request is refused.
    Case const cases[] = {
        { "none", "", m_exports, "" },
        { "not a string", R"("destination": 4)", m_exports, "" },
        { "a folder", R"("destination": ")" + root + R"(/sub")", m_temp.path() / "sub", "" },
        { "relative", R"("destination": "sub/inner")", m_temp.path() / "sub" / "inner", "" },
        { "through a link", R"("destination": ")" + root + R"(/link")", m_temp.path() / "sub", "" },
        { "a full output path", R"("destination": ")" + root + R"(/sub/new.pdf", "filename": "new.pdf")",
            m_temp.path() / "sub", "" },
        { "a full output path that exists", R"("destination": ")" + root + R"(/sub/file.pdf", "filename": "file.pdf")",
            m_temp.path() / "sub", "" },
        { "a folder named like the file", R"("destination": ")" + root + R"(/sub/inner", "filename": "inner")",
            m_temp.path() / "sub" / "inner", "" },
        { "missing", R"("destination": ")" + root + R"(/none")", "",
            "destination must be an existing folder; " + root
                + "/none doesn't exist. Pass the folder as destination and the file name as filename: "
                + test_files::system_text(ENOENT) },
        { "a file", R"("destination": ")" + root + R"(/sub/file.pdf")", "",
            "destination must be a folder, not a file: " + root
                + "/sub/file.pdf. Pass the folder as destination and the file name as filename" },
        { "outside", R"("destination": "/")", "", "Choose a folder inside the workspace" },
        { "outside through dot dot", R"("destination": "..")", "", "Choose a folder inside the workspace" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const found = folder(c.keys);
        if (c.error.empty()) {
            ASSERT_THAT(found, IsOk());
            EXPECT_EQ(found.value(), c.expected);
        } else {
            EXPECT_THAT(found, FailsWith(c.error));
        }
    }
}

TEST(ExportRoot, OnlyTheExportRootItselfMayLieOutsideTheWorkspace)
{
    // The workspace is the folder ws, and the export root lies beside it, not inside it as in the
    // Exports fixture.
    TempFolder temp { "lumora-export-root" };
    stdfs::create_directory(temp.path() / "ws");
    auto const exports = temp.path() / "exports";
    auto workspace = workspace::Workspace::create(temp.path() / "ws", exports).release_value();
    // create_directory makes a single level and the test does not make exports itself, so this
    // relies on Workspace::create having made it.
    stdfs::create_directory(exports / "below");
    auto const destination = [&](stdfs::path const& path) {
        return workspace::export_directory(
            workspace, test_json::object({ { "destination", json::Value(path.string()) } }));
    };
    // The export root is accepted even when named outright, but the folder below it is not: being
    // under the root does not extend the exception, and that folder is outside the workspace.
    EXPECT_EQ(destination(exports).value(), exports);
    EXPECT_THAT(destination(exports / "below"), FailsWith("Choose a folder inside the workspace"));
}

TEST_F(Exports, ChecksTheFileOnDiskBeforeExporting)
{
    // A document with unsaved edits is not refreshed from its file, so a change on disk is seen.
    auto& session = m_workspace.sessions().at(m_id);
    // Stands in for a change on disk: the file is left alone, and the hash the session remembers
    // for it is replaced by that of other text.
    session.disk_hash = persistence::digest("what was saved before");
    auto const renderer = render::Renderer::create().release_value();
    auto const request = parse(R"({"method": "export_document", "documentId": ")" + m_id
        + R"(", "nodeIds": ["s1"], "format": "pdf", "filename": "a.pdf"})");
    // Called directly, not through handle, so nothing else acts on the session between the changed
    // hash and the check.
    EXPECT_THAT(workspace::render_with_fonts(m_workspace, request, renderer),
        FailsWith("File changed outside the app; reload it or save the working copy before exporting"));
    EXPECT_FALSE(stdfs::exists(m_exports / "a.pdf"));
}

TEST_F(Exports, InspectsAndPreviewsOneRoot)
{
    auto const inspected = call("inspect_page", R"("nodeId": "s2")");
    ASSERT_THAT(inspected, IsOk());
    EXPECT_EQ(inspected.value()["report"]["width"], json::Value(120.0));
    // Inspecting gives the same kind of report as a preview request works from, but no image data.
    EXPECT_FALSE(inspected.value().contains("data"));

    struct Case {
        std::string_view keys;
        std::string_view size;
    };
    // Without a scale a preview has the slide's own size, unlike an export, which doubles it. 0x78
    // by 0x50 is 120 by 80, and at scale 0.5 it becomes 0x3C by 0x28, or 60 by 40. The lengths are
    // given because the literals begin with a zero byte.
    for (auto const& c : { Case { R"("nodeId": "s2")", std::string_view("\0\0\0\x78\0\0\0\x50", 8) },
             Case { R"("nodeId": "s2", "scale": 0.5)", std::string_view("\0\0\0\x3C\0\0\0\x28", 8) } }) {
        SCOPED_TRACE(c.keys);
        auto const preview = call("render_preview", c.keys);
        ASSERT_THAT(preview, IsOk());
        EXPECT_EQ(preview.value()["mimeType"], json::Value("image/png"));
        auto const png = encoding::base64_decode(preview.value()["data"].as_string()).release_value();
        EXPECT_EQ(png.substr(16, 8), c.size);
    }
    EXPECT_THAT(call("render_preview", R"("scale": 1)"), FailsWith("Missing string field nodeId"));
    // A single disabled root is an error here, while a deck export leaves disabled slides out and
    // goes on.
    EXPECT_THAT(call("inspect_page", R"("nodeId": "off")"), FailsWith("Selected root is disabled"));
    EXPECT_THAT(call("inspect_page", R"("nodeId": "s1", "expectedRevision": 3)"),
        FailsWith("Revision conflict: expected 3, current 0; read get_document_state and rebase the edit"));
}

// Named decks, one PDF each.
constexpr std::string_view k_named = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1,
        "decks": [{"id": "d1", "name": "Q3", "nodeIds": ["s1"]},
                  {"id": "d2", "name": "q3", "nodeIds": ["s2", "gone"]},
                  {"id": "d3", "name": "Hidden", "nodeIds": ["off"]},
                  {"id": "d4", "name": "Broken", "nodeIds": ["bad1", "bad2"]}],
        "exportNames": {"d2": "stored.pdf"},
        "exportSelections": [{"id": "one", "name": "One", "nodeIds": ["s1"], "format": "pdf"},
                             {"id": "pair", "name": "Pair", "deckIds": ["d2", "d1"], "format": "pdf",
                              "paper": "a4"}]}},
    "children": [
        {"id": "s1", "type": "frame", "width": 200, "height": 100},
        {"id": "s2", "type": "frame", "width": 200, "height": 100},
        {"id": "off", "type": "frame", "width": 200, "height": 100, "enabled": false},
        {"id": "bad1", "type": "frame", "width": 200, "height": 100, "fill": "bad"},
        {"id": "bad2", "type": "frame", "width": 200, "height": 100, "fill": "nope"}]})";

// Does not call the SetUp of Exports, so named.pen is the only document opened.
class DeckExports : public Exports {
protected:
    void SetUp() override { m_id = open("named.pen", k_named); }

    // Always sends revision 0. That holds even for several calls in one test, because exporting
    // does not make a new revision. The comma is added only when there are further keys, so an
    // empty string is allowed here, unlike in call.
    Result<json::Value> decks(std::string_view keys)
    {
        return call(
            "export_decks", R"("expectedRevision": 0)" + std::string(keys.empty() ? "" : ", ") + std::string(keys));
    }
};

TEST_F(DeckExports, PlansEveryDeckInStoredOrderWithItsName)
{
    // The decks are asked for in the order d3, d2, d1, but planned in the order the document
    // stores them: d1, then d2, with d3 skipped for having no visible slide.
    auto const plan = decks(R"("deckIds": ["d3", "d2", "d1"], "planOnly": true, "includeChecks": true)");
    ASSERT_THAT(plan, IsOk());
    auto const& result = plan.value();
    std::vector<std::string> names;
    for (auto const& entry : result["plans"].as_array())
        names.emplace_back(entry["filename"].as_string());
    // d1 asks for q3.pdf from its name, d2 for its stored name.
    EXPECT_EQ(names, (std::vector<std::string> { "q3.pdf", "stored.pdf" }));
    // Each plan has the form of an export_document request, with the revision it was made for, so
    // a change in between can be noticed when it is sent.
    auto const& first = result["plans"][0];
    EXPECT_EQ(first["method"], json::Value("export_document"));
    EXPECT_EQ(first["deckName"], json::Value("Q3"));
    EXPECT_EQ(first["format"], json::Value("pdf"));
    EXPECT_EQ(first["paper"], json::Value("legacy"));
    EXPECT_EQ(first["pageCount"], json::Value(1));
    EXPECT_EQ(first["expectedRevision"], json::Value(0));
    EXPECT_TRUE(first["expectedAssetRevision"].is_unsigned());
    // A destination that was not given appears as null, whereas a collision policy that was not
    // given is left out altogether.
    EXPECT_TRUE(first["destination"].is_null());
    EXPECT_FALSE(first.contains("collisionPolicy"));
    EXPECT_EQ(
        result["skippedDecks"], parse(R"([{"deckId": "d3", "deckName": "Hidden", "reason": "noVisibleSlides"}])"));
    // A slide that no longer exists is reported, but does not keep its deck out of the plan.
    EXPECT_EQ(result["missingSlides"], parse(R"([{"deckId": "d2", "deckName": "q3", "nodeIds": ["gone"]}])"));
    EXPECT_EQ(result["check"]["ready"], json::Value(true));
    EXPECT_EQ(result["check"]["roots"].size(), 2u);
    EXPECT_FALSE(stdfs::exists(m_exports / "q3.pdf"));

    // The same names given by the request differ only in case: the second is versioned.
    auto const clash = decks(R"("deckIds": ["d1", "d2"], "filenames": {"d1": "Q3.pdf", "d2": "q3.pdf"},
        "collisionPolicy": "replace", "planOnly": true)");
    ASSERT_THAT(clash, IsOk());
    EXPECT_EQ(clash.value()["plans"][0]["filename"], json::Value("Q3.pdf"));
    EXPECT_EQ(clash.value()["plans"][0]["collisionPolicy"], json::Value("replace"));
    // Neither file exists on disk. The first plan has reserved Q3.pdf, and q3.pdf counts as the
    // same name, so the second deck gets version 2.
    EXPECT_EQ(clash.value()["plans"][1]["filename"], json::Value("q3 (2).pdf"));
    // The policy is dropped for a versioned name: that name was chosen because it is free, so
    // there is nothing to replace.
    EXPECT_FALSE(clash.value()["plans"][1].contains("collisionPolicy"));

    auto const saved = decks(R"("selectionId": "pair", "planOnly": true)");
    ASSERT_THAT(saved, IsOk());
    EXPECT_EQ(saved.value()["plans"].size(), 2u);
    // The saved export lists d2 before d1, yet d1 comes first: stored order applies to saved
    // batches as well. The paper in the next line comes from the saved entry.
    EXPECT_EQ(saved.value()["plans"][0]["deckId"], json::Value("d1"));
    EXPECT_EQ(saved.value()["plans"][0]["paper"], json::Value("a4"));
}

TEST_F(DeckExports, WritesOnePdfPerDeckWithItsReport)
{
    auto const written = decks(R"("deckIds": ["d1", "d2", "d3"])");
    ASSERT_THAT(written, IsOk());
    auto const& result = written.value();
    // A deck skipped for having only disabled slides does not make the batch incomplete, as long
    // as other decks were written.
    EXPECT_EQ(result["complete"], json::Value(true));
    EXPECT_EQ(file_names(result["outputs"]), (std::vector<std::string> { "q3.pdf", "stored.pdf" }));
    EXPECT_EQ(result["outputs"][1]["missingNodeIds"], parse(R"(["gone"])"));
    for (auto const& output : result["outputs"].as_array())
        EXPECT_TRUE(stdfs::exists(std::string(output["reportPath"].as_string())));
    EXPECT_FALSE(result.contains("error"));

    // Only disabled slides: nothing planned, nothing written.
    auto const hidden = decks(R"("deckIds": ["d3"])");
    ASSERT_THAT(hidden, IsOk());
    // Nothing to write is an ordinary reply with an error text inside it, not a failed call, so a
    // caller has to look at complete.
    EXPECT_EQ(hidden.value()["complete"], json::Value(false));
    EXPECT_EQ(hidden.value()["error"], json::Value("No selected decks have visible slides."));
    EXPECT_EQ(hidden.value()["outputs"], parse("[]"));
    // With planOnly the same request has no outputs to list and gives an empty list of plans.
    auto const hidden_plan = decks(R"("deckIds": ["d3"], "planOnly": true)");
    EXPECT_EQ(hidden_plan.value()["plans"], parse("[]"));

    // A failure while exporting is an ordinary reply with what was written before it.
    auto const failing = decks(R"("deckIds": ["d1"], "paper": "a3", "collisionPolicy": "version")");
    // The bad paper is found only when the deck is exported, after planning, so the call itself
    // succeeds and the reply carries the error.
    ASSERT_THAT(failing, IsOk());
    EXPECT_EQ(failing.value()["complete"], json::Value(false));
    EXPECT_EQ(failing.value()["error"], json::Value("Paper must be legacy, letter, or a4"));
    // The first export took q3.pdf, so under the version policy this one would have been named q3
    // (2).pdf. Its absence shows that nothing was written.
    EXPECT_FALSE(stdfs::exists(m_exports / "q3 (2).pdf"));
}

TEST_F(DeckExports, RefusesARequestItCannotPlan)
{
    // Builds the message for one slide. A deck with several bad slides joins these with a space,
    // so the two colours of d4 appear in one error.
    auto const bad_fill = [](std::string_view path, std::string_view colour) {
        return "Invalid fill at " + std::string(path) + ": Unsupported color \"" + std::string(colour)
            + "\". Use a hex color such as #0E2A33, rgb(), rgba(), white, black, or transparent";
    };
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string error;
    };
    // Unlike the bad paper in the test above, all of these fail the call as a whole. Several rows
    // name d1, which can be exported on its own, so the check at the end can tell that no file was
    // written. The deck with bad fills is refused under its name, with each slide's fault listed
    // in deck order.
    Case const cases[] = {
        { "both a selection and decks", R"("selectionId": "pair", "deckIds": ["d1"])",
            "Choose deckIds or a saved selection" },
        { "an unknown selection", R"("selectionId": "nope")", "Saved export not found" },
        { "a selection of slides", R"("selectionId": "one")", "Choose a saved batch of named decks" },
        { "an unknown deck", R"("deckIds": ["d1", "nope"])", "Unknown deck in export request" },
        { "a deck id of another type", R"("deckIds": [1])", "Unknown deck in export request" },
        { "no decks", R"("deckIds": [])", "No named decks selected" },
        { "a name without .pdf", R"("deckIds": ["d1"], "filenames": {"d1": "Deck"})",
            "Use .pdf as the filename extension" },
        { "a name with a folder", R"("deckIds": ["d1"], "filenames": {"d1": "a/b.pdf"})",
            "Use a plain export filename" },
        { "a deck that cannot be drawn", R"("deckIds": ["d4"])",
            "Cannot export Broken. " + bad_fill("bad1", "bad") + " " + bad_fill("bad2", "nope") },
        { "stale assets", R"("deckIds": ["d1"], "expectedAssetRevision": 2)",
            "Assets changed; run export preflight again" },
        { "outside the workspace", R"("deckIds": ["d1"], "destination": "/")", "Choose a folder inside the workspace" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(decks(c.keys), FailsWith(c.error));
    }
    // Uses call because decks would add the revision that this request has to lack.
    EXPECT_THAT(call("export_decks", R"("deckIds": ["d1"])"),
        FailsWith("expectedRevision is required for every mutation and save"));
    EXPECT_FALSE(stdfs::exists(m_exports / "q3.pdf"));
}

}
