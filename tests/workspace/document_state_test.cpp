/*
 * Checks the description that storage gives of an open session: the session's own summary plus the
 * asset revision, the state of the file on disk and parts of the document. The fixture writes a
 * text to disk, parses the same text into a session and marks the two as matching. Tests then
 * alter the file, the stored hash or the stored reload error, ask for the description again and
 * compare its keys. The last test ties this to workspace::describe, which works out the asset
 * revision itself instead of being handed one.
 */
#include "document/document.h"
#include "editing/studio.h"
#include "persistence/files.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "render/renderer.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/document_state.h"
#include "workspace/resources.h"

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using persistence::Session;
using persistence::Storage;
using test_files::TempFolder;
using test_files::write_file;

// The extra text lands directly before "children", so when it is not empty it must hold whole
// members and end with a comma.
std::string document_text(std::string_view id, std::string_view extra = "")
{
    return fmt::format(
        R"({{"version": "2.8", {}"children": [{{"id": "{}", "type": "frame", "name": "Slide"}}]}})", extra, id);
}

// A workspace holding "deck.lumo"; sessions are built straight from a document, without locks.
class DescribeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Storage is built here, once the temporary folder exists, which is why the member is
        // optional.
        m_storage.emplace(m_root);
        m_document = m_root / "deck.lumo";
    }

    // A session of `text` whose file holds it, as an open from the file leaves it.
    Session saved(std::string const& text) const
    {
        // The bytes on disk and the bytes parsed must be the same text, because the hash taken
        // from the document below stands for the file's content.
        write_file(m_document, text);
        auto document = Document::from_bytes_scoped(m_document, text, m_root);
        if (document.is_error())
            throw std::runtime_error("parse failed in test: " + document.error().full_text());
        Session session(document.release_value());
        // This hash is what the file is later compared with. Without it the session counts as
        // never saved, and a file at its path is reported as changed.
        session.disk_hash = session.document.sha256();
        return session;
    }

    // Unwraps the answer and throws on an error, so a test that expects a failure calls the
    // storage directly. The default revision of 7 is arbitrary; it only has to come back
    // unchanged.
    json::Value describe(Session const& session, uint64_t asset_revision = 7) const
    {
        auto answer = m_storage->describe_with_asset_revision(session, asset_revision);
        if (answer.is_error())
            throw std::runtime_error("describe failed in test: " + answer.error().full_text());
        return answer.release_value();
    }

    // The folder is declared first because the root path is read from it during construction, and
    // because it is then destroyed last, after the storage that works in it.
    TempFolder m_temp { "lumora-describe" };
    stdfs::path const m_root = m_temp.path();
    std::optional<Storage> m_storage;
    stdfs::path m_document;
};

TEST_F(DescribeTest, AddsTheDocumentStateToTheSessionSummary)
{
    auto session = saved(document_text("a"));
    // A revision and an error that a new session would not be expected to have, so that the
    // comparison with the summary below covers values set on purpose.
    session.revision = 4;
    session.refresh_error = "Document is not JSON";
    auto const answer = describe(session);

    EXPECT_EQ(answer["assetRevision"], json::Value(7u));
    EXPECT_EQ(answer["diskChanged"], json::Value(false));
    // The reload error is stale: the file is what the session last saw.
    EXPECT_EQ(answer["diskRefreshError"], json::Value());
    EXPECT_EQ(answer["studio"], studio::view(session.document.value()));
    // This document has no metadata, variables or themes, and the answer holds empty objects for
    // them, not null.
    EXPECT_EQ(answer["exportNames"], json::Value::empty_object());
    EXPECT_EQ(answer["variables"], json::Value::empty_object());
    EXPECT_EQ(answer["themes"], json::Value::empty_object());

    // Taking the seven added keys away must leave exactly the summary, so a key that is added or
    // lost without notice fails here. The summary's own diskRefreshError is dropped as well, since
    // the description replaces it.
    auto rest = answer;
    for (auto const* key :
        { "assetRevision", "diskChanged", "diskRefreshError", "studio", "exportNames", "variables", "themes" })
        rest = rest.without(key);
    EXPECT_EQ(rest, session.summary().without("diskRefreshError"));
    // The stale error is left out of the answer only; the session still holds it.
    EXPECT_EQ(session.refresh_error, "Document is not JSON");
}

TEST_F(DescribeTest, ReportsWhetherTheFileChangedOnDisk)
{
    struct Case {
        std::string name;
        // False clears the session's disk hash, as if the document had never been written.
        bool saved;
        std::optional<std::string> file_after; // nothing: no file
        bool changed;
    };
    // In the last row the file's text equals the session's document, yet it counts as changed:
    // with no stored hash, the mere presence of a file is a change. A missing file is a change
    // only when there was a hash.
    Case const cases[] = {
        { "unchanged", true, document_text("a"), false },
        { "rewritten outside", true, document_text("outside"), true },
        { "deleted after a save", true, std::nullopt, true },
        { "never saved, no file", false, std::nullopt, false },
        { "never saved, a file appeared", false, document_text("a"), true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = saved(document_text("a"));
        if (!c.saved)
            session.disk_hash.reset();
        // Set in every case, so that the check below shows the error being passed on when the file
        // differs and replaced by null when it does not.
        session.refresh_error = "File was removed outside the app; save a copy or restore it";
        // The fixture has already written the file, so a case without one has to remove it.
        if (c.file_after)
            write_file(m_document, *c.file_after);
        else
            stdfs::remove(m_document);

        auto const answer = describe(session);
        EXPECT_EQ(answer["diskChanged"], json::Value(c.changed));
        EXPECT_EQ(answer["diskRefreshError"],
            c.changed ? json::Value("File was removed outside the app; save a copy or restore it") : json::Value());
    }
}

TEST_F(DescribeTest, CopiesExportNamesVariablesAndThemes)
{
    struct Case {
        std::string name;
        std::string extra;
        json::Value export_names;
        json::Value variables;
        json::Value themes;
    };
    auto const colors = json::Value::object({ { "brand",
        json::Value::object({ { "type", json::Value("color") }, { "value", json::Value("#ff0000") } }) } });
    auto const modes = json::Value::object({ { "mode", json::Value::array({ json::Value("light") }) } });
    auto const names = json::Value::object({ { "deck", json::Value("Quarterly") } });
    // The last two rows show that export names of the wrong shape, or metadata without a tessary
    // object, read as empty and do not fail the description.
    Case const cases[] = {
        { "all present",
            R"("variables": {"brand": {"type": "color", "value": "#ff0000"}}, "themes": {"mode": ["light"]},
               "metadata": {"tessary": {"exportNames": {"deck": "Quarterly"}}},)",
            names, colors, modes },
        { "export names not an object", R"("metadata": {"tessary": {"exportNames": ["deck"]}},)",
            json::Value::empty_object(), json::Value::empty_object(), json::Value::empty_object() },
        { "no tessary metadata", R"("metadata": {"other": 1},)", json::Value::empty_object(),
            json::Value::empty_object(), json::Value::empty_object() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const answer = describe(saved(document_text("a", c.extra)));
        EXPECT_EQ(answer["exportNames"], c.export_names);
        EXPECT_EQ(answer["variables"], c.variables);
        EXPECT_EQ(answer["themes"], c.themes);
    }
}

TEST_F(DescribeTest, FailsWhenTheFileCannotBeHashed)
{
    auto const session = saved(document_text("a"));
    // A folder takes the file's place under the same name, so the path exists but cannot be
    // hashed. That is an error, unlike a missing file, which is reported as a change.
    stdfs::remove(m_document);
    stdfs::create_directory(m_document);
    EXPECT_THAT(
        m_storage->describe_with_asset_revision(session, 0), FailsWith("Source path became a symlink or non-file"));
}

TEST_F(DescribeTest, DescribeComputesTheAssetRevisionWithTheDocumentsFonts)
{
    auto const session = saved(document_text("a"));
    auto const renderer = render::Renderer::create();
    ASSERT_THAT(renderer, IsOk());
    // The fonts depend on the machine running the test, so the expected revision is computed here
    // and not written as a constant.
    auto const fonts = renderer.value().installed_font_dependencies(session.document);
    auto const revision = document::asset_revision_with_fonts(session.document, fonts);
    ASSERT_THAT(revision, IsOk());

    auto const answer = workspace::describe(*m_storage, session);
    ASSERT_THAT(answer, IsOk());
    // The whole answers are compared, so workspace::describe may differ from the storage's
    // description in nothing but where the revision comes from.
    EXPECT_EQ(answer.value(), describe(session, revision.value()));
}

}
