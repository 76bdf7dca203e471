#include "foundation/fs.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "support/documents.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/mutation.h"

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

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
    for (size_t nth = 1;; ++nth) {
        SCOPED_TRACE(fmt::format("disk full from call {}", nth));
        stdfs::remove_all(storage.state_dir());
        write_file(document, document_text("a"));
        auto opened = storage.open(document);
        ASSERT_THAT(opened, IsOk());
        auto session = opened.release_value();
        session.document = session.document.reparse(document_text("b")).release_value();
        Result<json::Value> saved = Error("not saved");
        {
            fs::testing::FailAt full(nth, ENOSPC, fs::Op::Write, fs::testing::Repeat::Persist);
            saved = workspace::save(storage, session);
            if (!full.fired()) {
                ASSERT_THAT(saved, IsOk());
                break;
            }
        }
        if (saved.is_error()) {
            EXPECT_EQ(read_file(document), document_text("a"));
            EXPECT_TRUE(session.dirty());
            continue;
        }
        EXPECT_EQ(read_file(document), document_text("b"));
        EXPECT_FALSE(session.dirty());
        auto const& warning = saved.value()["warning"];
        if (warning.is_string()) {
            warned = true;
            EXPECT_TRUE(warning.as_string().starts_with("File saved. Recovery record update failed: "))
                << warning.as_string();
        }
    }
    EXPECT_TRUE(warned);
}

}
