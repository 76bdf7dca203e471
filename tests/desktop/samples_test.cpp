/*
 * Exercises the code that copies a bundled sample into a documents folder under a cleaned title.
 * The fixture builds a throwaway samples folder, and its copy() helper sends a name and a title
 * through desktop::open_sample, so a test checks the returned path or error and then the state of
 * the disk. The documents folder is not made by the fixture: tests that need earlier files in it
 * create it first, and one test relies on its absence. The last test uses the shipped samples
 * instead of the fixture's.
 */
#include "desktop/samples.h"
#include "foundation/fs.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_files::TempFolder;

std::string contents(std::filesystem::path const& path)
{
    // Binary mode and rdbuf() keep the bytes as they are, so comparing two results compares whole
    // files.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SampleTitles, KeepLettersDigitsSpacesAndDashesOnly)
{
    struct Case {
        std::string_view title;
        std::string_view cleaned;
    };
    // The cases hold only string views, so these two strings are named locals that outlive the
    // table; views into temporaries would dangle.
    std::string const hundred(100, 'a');
    std::string const space_at_80 = std::string(79, 'b') + " tail";
    Case const cases[] = {
        { "  Q3: plan/budget  ", "Q3 planbudget" },
        { "Quarterly review", "Quarterly review" },
        { "Café über Ελλάδα 東京", "Café über Ελλάδα 東京" },
        { "٣ rd_draft-2", "٣ rd_draft-2" },
        { "!!!", "" },
        { "    ", "" },
        { "a\tb\nc", "abc" },
        { "bad \xff byte", "bad  byte" },
        { hundred, std::string_view(hundred).substr(0, 80) },
        // The cut comes before the trim: the 80th kept character is a space and goes.
        { space_at_80, std::string_view(space_at_80).substr(0, 79) },
    };
    for (auto const& [title, cleaned] : cases) {
        SCOPED_TRACE(title);
        EXPECT_EQ(desktop::clean_title(title), cleaned);
    }
}

class Samples : public ::testing::Test {
protected:
    // under_score.lumo really exists, so the test that refuses "under_score" shows that the name
    // itself is rejected and not that the file is missing.
    Samples()
    {
        std::filesystem::create_directory(m_folder.path() / "samples");
        m_folder.write("samples/intro.lumo", m_sample);
        m_folder.write("samples/under_score.lumo", m_sample);
    }

    Result<std::filesystem::path> copy(std::string_view name, std::string_view title)
    {
        return desktop::open_sample(m_folder.path() / "samples", documents(), name, title);
    }
    std::filesystem::path documents() const { return m_folder.path() / "Documents" / "lumora"; }

    TempFolder m_folder;
    std::string const m_sample = R"({"id":"sample-1","pages":[]})";
};

TEST_F(Samples, CopiesTheSampleUnderItsCleanedTitle)
{
    auto made = copy("intro", "  Q3: plan/budget  ");
    ASSERT_THAT(made, IsOk());
    EXPECT_EQ(*made, documents() / "Q3 planbudget.lumo");
    EXPECT_EQ(contents(*made), m_sample);
    struct ::stat status { };
    ASSERT_EQ(::stat(made->c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // all others may only read. The exact match depends on the umask not interfering with the
    // result.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    // Nothing but the copy lands in the folder: no temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(documents()), {}), 1);
}

TEST_F(Samples, TakesTheFirstFreeNumberAndCountsDanglingLinksAsTaken)
{
    // An ofstream does not create folders, so the folder has to exist before the blocking files
    // are written.
    std::filesystem::create_directories(documents());
    std::ofstream(documents() / "Intro.lumo") << "mine";
    std::ofstream(documents() / "Intro 2.lumo") << "mine too";
    auto made = copy("intro", "Intro");
    ASSERT_THAT(made, IsOk());
    EXPECT_EQ(made->filename(), "Intro 3.lumo");
    EXPECT_EQ(contents(documents() / "Intro.lumo"), "mine");
    EXPECT_EQ(contents(documents() / "Intro 2.lumo"), "mine too");

    // A gap is reused.
    std::filesystem::remove(documents() / "Intro 2.lumo");
    EXPECT_EQ(copy("intro", "Intro")->filename(), "Intro 2.lumo");

    // The link's target does not exist, and std::filesystem::exists follows links, so such a check
    // would call "Deck.lumo" free. The copy must go to "Deck 2.lumo", and the check below shows
    // that nothing was written through the link.
    std::filesystem::create_symlink(m_folder.path() / "nowhere", documents() / "Deck.lumo");
    EXPECT_EQ(copy("intro", "Deck")->filename(), "Deck 2.lumo");
    EXPECT_FALSE(std::filesystem::exists(m_folder.path() / "nowhere"));
}

TEST_F(Samples, GivesUpWhenEveryNameIsTaken)
{
    std::filesystem::create_directories(documents());
    std::ofstream(documents() / "Full.lumo");
    // With the unnumbered "Full.lumo" this takes 999 names: the plain one and the numbers 2 to
    // 999.
    for (int n = 2; n <= 999; ++n)
        std::ofstream(documents() / ("Full " + std::to_string(n) + ".lumo"));
    EXPECT_THAT(copy("intro", "Full"), FailsWith("Cannot name the copy. Remove older sample copies and try again."));
}

TEST_F(Samples, RefusesBadNamesUnknownSamplesAndEmptyTitles)
{
    struct Case {
        std::string_view name;
        std::string_view title;
    };
    // The first eight rows have a usable title and fail on the name. The last two name a real
    // sample but have titles that clean to nothing. Both kinds share one error message.
    Case const cases[] = {
        { "../x", "Deck" },
        { "", "Deck" },
        { "under_score", "Deck" },
        { "intro.lumo", "Deck" },
        { "samples/intro", "Deck" },
        { "intro ", "Deck" },
        { "íntro", "Deck" },
        { "missing", "Deck" },
        { "intro", "!!!" },
        { "intro", "   " },
    };
    for (auto const& [name, title] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THAT(copy(name, title), FailsWith("Sample not found"));
    }
    // Not even the documents folder was made.
    EXPECT_FALSE(std::filesystem::exists(documents()));
    EXPECT_THAT(desktop::open_sample(std::nullopt, documents(), "intro", "Deck"), FailsWith("Samples are unavailable"));
}

TEST_F(Samples, AFailedCopyGivesTheSystemsErrorAndLeavesNoFile)
{
    struct Case {
        fs::Op op;
        size_t nth;
        int error;
        std::string_view message;
    };
    // The first open reads the sample; the second makes the copy.
    Case const cases[] = {
        { fs::Op::Open, 2, EACCES, "Permission denied" },
        { fs::Op::Write, 1, ENOSPC, "No space left on device" },
        { fs::Op::Fsync, 1, EIO, "Input/output error" },
    };
    for (auto const& [op, nth, error, message] : cases) {
        SCOPED_TRACE(message);
        {
            // The inner block ends the fault's lifetime before the folder is listed below.
            fs::testing::FailAt fault(nth, error, op);
            EXPECT_THAT(copy("intro", "Deck"), FailsWith(std::string(message)));
            // Guards against a case that fails for another reason: the chosen call must really
            // have been reached.
            EXPECT_TRUE(fault.fired());
        }
        // directory_iterator throws on a missing folder, so this also needs the failed copy to
        // have made the documents folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(documents()), {}), 0);
    }
}

TEST_F(Samples, AReadOnlyFolderGivesTheSystemsErrorAndNoFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    std::filesystem::create_directories(documents());
    // Read and execute still let the folder be listed and entered, but without write permission no
    // entry can be created in it.
    std::filesystem::permissions(documents(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THAT(copy("intro", "Deck"), FailsWith("Permission denied"));
    // The check above is an EXPECT, not an ASSERT, so a failure there still reaches this line and
    // the folder becomes writable again.
    std::filesystem::permissions(documents(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(documents()), {}), 0);
}

}

// The home screen offers these samples by name: each is shipped in the samples folder, copies
// under its title, and opens as a lumora document.
TEST(ShippedSamples, EveryOfferedSampleCopiesAndParses)
{
    struct Case {
        std::string_view name;
        std::string_view title;
    };
    Case const cases[] = { { "invoice", "Invoice" }, { "three-decks", "Presentation decks" }, { "welcome", "Welcome" } };
    TempFolder folder;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = desktop::open_sample(std::filesystem::path(LUMORA_SAMPLES_DIR), folder.path(), c.name, c.title);
        ASSERT_THAT(made, IsOk());
        EXPECT_EQ(made->filename(), std::string(c.title) + ".lumo");
        auto const text = contents(*made);
        EXPECT_EQ(text, contents(std::filesystem::path(LUMORA_SAMPLES_DIR) / (std::string(c.name) + ".lumo")));
        // This searches the raw text, so a sample written without the space after the colon would
        // fail even though its JSON means the same.
        EXPECT_NE(text.find("\"format\": \"lumora\""), std::string::npos);
    }
}
