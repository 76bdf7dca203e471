/*
 * Checks a per-document cache of images through its public calls, on real files in a temporary
 * folder. An import judges a source image, stores its bytes under their SHA-256 and pins the URL
 * to that digest in the document's JSON index; lookup resolves a pin, and copy_index carries pins
 * to another document. The fixture points TESSARY_ASSET_CACHE at a private folder and works out
 * the index, lock and object paths itself, so tests can spoil those files and see what the store
 * refuses. After refused or faulted calls, tests check that the old index survives and the lock is
 * free. The fault tests fail one file-system call after another until a run gets through
 * untouched.
 */
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/asset_store.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using asset_store::Replace;
using test_files::inode;
using test_files::permissions;
using test_files::read_file;
using test_files::ScopedEnv;
using test_files::system_text;
using test_files::TempFolder;
using test_files::tiny_image;
using test_json::compact;
using test_json::parse;
using testing::IsEmpty;

// The stream is a temporary that is closed at the end of its statement, so the bytes are in the
// file before the mode changes. The mode is set by chmod, not at creation, so the umask has no say
// in it. Through a symbolic link, both steps reach the file it points to.
void write_file(stdfs::path const& path, std::string_view bytes, mode_t mode = 0600)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    VERIFY(::chmod(path.c_str(), mode) == 0);
}

// Giving a file to another user needs root's rights, so the ownership cases join their tables only
// when this is true. The effective id counts, as that is what the kernel checks.
bool running_as_root()
{
    return ::geteuid() == 0;
}

// A WBMP of the given size; all black.
std::string wbmp(uint32_t width, uint32_t height, bool with_pixels)
{
    // A row takes one bit per pixel, rounded up to whole bytes: 8000 columns need 1000 bytes, 8001
    // need 1001. At 8000 rows, the first makes 8,000,000 bytes of pixels. Without pixels only the
    // header is returned, which is enough for a test of the declared size.
    auto out = test_files::wbmp_header(width, height);
    if (with_pixels)
        out.append(size_t((width + 7) / 8) * height, '\0');
    return out;
}

// The expected name of a stored object and, applied to a path's text, the expected key of a
// document.
std::string digest(std::string_view bytes)
{
    return crypto::sha256_hex(bytes);
}

// Each test gets a temporary folder of its own, with the source images directly in it and the
// cache under home/cache. Helpers that write below the cache make its folders first, since an
// absent cache is itself a state that tests look at.
class AssetStore : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = m_temp.path();
        m_parent = m_folder / "home";
        stdfs::create_directory(m_parent);
        // The store refuses a cache whose parent is open to others, and create_directory leaves
        // the mode to the umask, so 0700 is set by hand.
        VERIFY(::chmod(m_parent.c_str(), 0700) == 0);
        // Only the path is set here; the folder is not made. Tests can thus see the store create
        // it, or see that a refused import left nothing behind.
        m_cache = m_parent / "cache";
        ::setenv("TESSARY_ASSET_CACHE", m_cache.c_str(), 1);
    }

    // Sources lie outside the cache and are readable by others: the private mode is asked of the
    // cache, not of what is imported. A second call with the same name overwrites the file.
    stdfs::path source(std::string const& name, std::string_view bytes)
    {
        auto const path = m_folder / name;
        write_file(path, bytes, 0644);
        return path;
    }

    // The name comes from the path's text alone, so the document itself need not exist.
    stdfs::path index_file(stdfs::path const& document) const
    {
        return m_cache / (asset_store::key(document) + ".json");
    }
    // The lock is a file beside the index, not the index itself. An index replaced by rename
    // becomes a different file, and a lock held on the old one would no longer keep out a process
    // that opens the new one.
    stdfs::path lock_file(stdfs::path const& document) const
    {
        return m_cache / (asset_store::key(document) + ".lock");
    }
    // Objects are named by content, with no document or URL in the name, so equal images share one
    // file across pins.
    stdfs::path object_file(std::string const& sha256) const { return m_cache / "objects" / (sha256 + ".image"); }

    // Imports `bytes` (as a new source file) and expects success.
    json::Value import(
        stdfs::path const& document, std::string const& url, std::string const& bytes, Replace replace = Replace::No)
    {
        // The name is taken from the first eight digits of the digest, so the same bytes give the
        // same source path on each call. The index records that path as sourcePath, and a repeated
        // import therefore differs in nothing from the first.
        auto const file = source("source-" + digest(bytes).substr(0, 8), bytes);
        auto result = asset_store::import(document, url, file, replace);
        EXPECT_THAT(result, IsOk());
        // A failed import is recorded by the expectation above but does not stop the test, so an
        // empty value goes back in place of the missing result.
        return result.is_ok() ? result.release_value() : json::Value();
    }

    // Writes an index by hand, private as the store writes it.
    void write_index(stdfs::path const& document, std::string_view text)
    {
        // Makes the cache folder and its objects folder in one go. Both are then set to 0700,
        // since under a common umask they would be open to others and the store would refuse the
        // folders before it ever looked at the index.
        stdfs::create_directories(m_cache / "objects");
        VERIFY(::chmod(m_cache.c_str(), 0700) == 0);
        VERIFY(::chmod((m_cache / "objects").c_str(), 0700) == 0);
        write_file(index_file(document), text);
    }

    // True when nobody holds the document's index lock (checked through a descriptor of its own).
    bool lock_is_free(stdfs::path const& document) const
    {
        // No lock file means that no one can hold the lock. Otherwise the file is opened anew,
        // because flock locks belong to the open file: a second open conflicts with a lock still
        // held in this same process, where a shared descriptor would not.
        auto const path = lock_file(document);
        if (!stdfs::exists(path))
            return true;
        auto descriptor = fs::open(path.string(), O_RDONLY);
        VERIFY(descriptor.is_ok());
        auto locked = fs::try_flock(*descriptor);
        VERIFY(locked.is_ok());
        return *locked;
    }

    // Temporary files left in the cache folder or its objects folder.
    std::vector<std::string> temporaries() const
    {
        // Looks directly in the two folders and does not descend further. A folder that does not
        // exist is skipped, since iterating over it would throw, so the check also works before
        // the first import.
        std::vector<std::string> names;
        for (auto const& folder : { m_cache, m_cache / "objects" }) {
            if (!stdfs::is_directory(folder))
                continue;
            for (auto const& entry : stdfs::directory_iterator(folder)) {
                auto const name = entry.path().filename().string();
                if (name.ends_with(".tmp"))
                    names.push_back(name);
            }
        }
        return names;
    }

    TempFolder m_temp { "lumora-assets" };
    // Members are built before SetUp runs, so both variables are captured before any test changes
    // them.
    ScopedEnv m_saved_cache { "TESSARY_ASSET_CACHE" };
    ScopedEnv m_saved_home { "HOME" };
    stdfs::path m_folder;
    stdfs::path m_parent;
    stdfs::path m_cache;
    // These two paths serve only as names to derive keys from. Nothing is created there, and the
    // tests pass on a machine without such a folder.
    stdfs::path const m_document { "/work/docs/deck.lumo" };
    stdfs::path const m_other { "/work/docs/copy.lumo" };
};

// The variable wins over HOME, and HOME is consulted only when the variable is unset. The steps
// build on each other: each removes or replaces what the one before relied on.
TEST_F(AssetStore, RootIsTheVariableOrAFolderUnderHome)
{
    EXPECT_EQ(asset_store::root().value(), m_cache);
    ::setenv("TESSARY_ASSET_CACHE", "relative/cache/", 1);
    // Paths compare element by element, and a trailing slash adds an empty last element. The check
    // would therefore fail if the store dropped the slash or made the path absolute.
    EXPECT_EQ(asset_store::root().value(), stdfs::path("relative/cache/"));
    ::unsetenv("TESSARY_ASSET_CACHE");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(asset_store::root().value(), stdfs::path("/home/someone/.tessary/asset-cache"));
    ::unsetenv("HOME");
    EXPECT_THAT(asset_store::root(), FailsWith("HOME unavailable"));
    // Without a cache there are no pins, and nothing can be stored.
    EXPECT_EQ(compact(asset_store::index(m_document).value()), R"({"assets":{},"version":0})");
    // Reading without a root gives the empty answer, not an error, so a document without a cache
    // can still be opened; only storing has to fail.
    EXPECT_EQ(asset_store::lookup(m_document, "a.png").value(), std::nullopt);
    EXPECT_THAT(asset_store::import(m_document, "a.png", source("a.bmp", tiny_image(1)), Replace::No),
        FailsWith("HOME unavailable"));
    // With no root there are no pins to carry over, so the copy has nothing to do and succeeds.
    EXPECT_THAT(asset_store::copy_index(m_document, m_other), IsOk());
}

// A path may hold any bytes, so the text hashed is the path with each invalid piece of UTF-8
// turned into U+FFFD, the bytes EF BF BD. How many replacements a broken sequence yields changes
// the digest, and with it the file names of index and lock.
TEST_F(AssetStore, KeyIsTheDigestOfThePathTextWithInvalidBytesReplaced)
{
    struct Case {
        std::string_view name;
        std::string path;
        std::string text;
    };
    // E2 82 is a correct start of a three-byte character and counts as one piece. In ED A0 80 the
    // second byte may not follow ED, so each of the three bytes falls alone; C0 can never start a
    // character, so C0 AF gives two. The literals are split before "b" because b is a hexadecimal
    // digit and would be read into the escape.
    Case const cases[] = {
        { "plain", "/docs/deck.lumo", "/docs/deck.lumo" },
        { "UTF-8 kept", "/docs/d\xC3\xA9j\xC3\xA0.lumo", "/docs/d\xC3\xA9j\xC3\xA0.lumo" },
        { "stray bytes, one each",
            "/a\xFF\xFE"
            "b",
            "/a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b" },
        { "a cut sequence is one",
            "/a\xE2\x82"
            "b",
            "/a\xEF\xBF\xBD"
            "b" },
        { "a cut four-byte sequence is one", "/a\xF0\x9F\x98", "/a\xEF\xBF\xBD" },
        { "a surrogate is three", "/a\xED\xA0\x80", "/a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "an overlong form is two", "/a\xC0\xAF", "/a\xEF\xBF\xBD\xEF\xBF\xBD" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asset_store::key(c.path), digest(c.text));
    }
}

TEST_F(AssetStore, ImportStoresTheImageAndPinsIt)
{
    auto const bytes = tiny_image(7);
    auto const file = source("photo.bmp", bytes);
    auto const result = asset_store::import(m_document, "https://example.com/photo.bmp", file, Replace::No);
    ASSERT_THAT(result, IsOk());
    auto const sha = digest(bytes);
    // A first import gives revision 1, and 58 is the length of the source image. The answer has no
    // "replayed" member, which is how a caller tells new work from a repeat.
    EXPECT_EQ(compact(*result), R"({"assetRevision":1,"bytes":58,"sha256":")" + sha + R"("})");

    EXPECT_EQ(read_file(object_file(sha)), bytes);
    // Compares the whole text, so the two-space indent, the order of the members and the missing
    // final newline are all part of what is checked.
    EXPECT_EQ(read_file(index_file(m_document)),
        "{\n"
        "  \"assets\": {\n"
        "    \"https://example.com/photo.bmp\": {\n"
        "      \"sha256\": \""
            + sha
            + "\",\n"
              "      \"sourcePath\": \""
            + file.string()
            + "\"\n"
              "    }\n"
              "  },\n"
              "  \"version\": 1\n"
              "}");
    // The index call must hand back what is on disk; both sides are made compact so that only the
    // content counts.
    EXPECT_EQ(compact(asset_store::index(m_document).value()), compact(parse(read_file(index_file(m_document)))));
    EXPECT_EQ(permissions(m_cache), 0700u);
    EXPECT_EQ(permissions(m_cache / "objects"), 0700u);
    EXPECT_EQ(permissions(object_file(sha)), 0600u);
    EXPECT_EQ(permissions(index_file(m_document)), 0600u);
    // The lock file outlives the import, empty and private. Only the lock on it is released.
    EXPECT_EQ(permissions(lock_file(m_document)), 0600u);
    EXPECT_EQ(read_file(lock_file(m_document)), "");
    EXPECT_TRUE(lock_is_free(m_document));
    EXPECT_THAT(temporaries(), IsEmpty());
}

TEST_F(AssetStore, ImportingTheSameFileAgainIsAReplayThatWritesNothing)
{
    auto const bytes = tiny_image(7);
    import(m_document, "a.png", bytes);
    // The inode tells a rewritten index from an untouched one: a new file renamed into place would
    // have another inode even if its text were the same.
    auto const index_inode = inode(index_file(m_document));
    auto const index_text = read_file(index_file(m_document));

    // Counting starts after the first import, so only the repeat is measured. The helper does
    // write the source file again, but through std::ofstream and not through fs, which leaves
    // these counters at zero.
    fs::testing::CountCalls writes(fs::Op::Write);
    fs::testing::CountCalls renames(fs::Op::Rename);
    auto const again = import(m_document, "a.png", bytes);
    // The repeat answers with the revision already reached, does not raise it, and leaves out
    // "bytes".
    EXPECT_EQ(compact(again), R"({"assetRevision":1,"replayed":true,"sha256":")" + digest(bytes) + R"("})");
    EXPECT_EQ(writes.count(), 0u);
    EXPECT_EQ(renames.count(), 0u);
    EXPECT_EQ(inode(index_file(m_document)), index_inode);
    EXPECT_EQ(read_file(index_file(m_document)), index_text);
    EXPECT_TRUE(lock_is_free(m_document));
}

TEST_F(AssetStore, ImportsGivePrivateModesWhateverTheUmask)
{
    struct Case {
        char const* name;
        mode_t umask;
    };
    static constexpr Case cases[] = { { "umask 000", 0000 }, { "umask 077", 0077 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is removed for each case so that its folders and files are created again under
        // that case's umask.
        stdfs::remove_all(m_cache);
        // The umask belongs to the whole process, so the old one is put back before the
        // expectations run. The source file is written under it too, but write_file sets that mode
        // itself.
        auto const previous = ::umask(c.umask);
        auto const bytes = tiny_image(9);
        auto const result = import(m_document, "umask.bmp", bytes);
        ::umask(previous);
        EXPECT_EQ(result["assetRevision"], json::Value(1));
        EXPECT_EQ(permissions(m_cache), 0700u);
        EXPECT_EQ(permissions(m_cache / "objects"), 0700u);
        EXPECT_EQ(permissions(object_file(digest(bytes))), 0600u);
        EXPECT_EQ(permissions(index_file(m_document)), 0600u);
        EXPECT_EQ(permissions(lock_file(m_document)), 0600u);
    }
}

TEST_F(AssetStore, TemporariesLeftByAKilledProcessNeverBlockAnImport)
{
    // The names a killed importer leaves behind, with its process id and with ours (ids are
    // reused), for the object and for the index; some are not even writable.
    auto const bytes = tiny_image(11);
    auto const sha = digest(bytes);
    auto const key = asset_store::key(m_document);
    auto const pid = std::to_string(::getpid());
    // Written first because it also makes the two private folders in which the stale files are
    // placed.
    write_index(m_document, R"({"assets":{},"version":0})");
    std::vector<stdfs::path> const stale {
        m_cache / "objects" / ("." + sha + "-" + pid + ".tmp"),
        m_cache / "objects" / ("." + sha + "-999999.tmp"),
        m_cache / "objects" / ("." + sha + "-" + pid + "-0000000000000000.tmp"),
        m_cache / ("." + key + "-" + pid + ".tmp"),
        m_cache / ("." + key + "-999999-0000000000000000.tmp"),
    };
    for (size_t i = 0; i < stale.size(); ++i)
        write_file(stale[i], "half an image", i % 2 == 0 ? 0600 : 0400);

    // If the store used a fixed or guessable temporary name and insisted on creating it, one of
    // the files above would be in its way and this import would fail.
    auto const result = import(m_document, "after-crash.bmp", bytes);
    EXPECT_EQ(result["assetRevision"], json::Value(1));
    EXPECT_EQ(read_file(object_file(sha)), bytes);
    EXPECT_EQ(
        compact(asset_store::index(m_document).value()["assets"]["after-crash.bmp"]["sha256"]), "\"" + sha + "\"");
    EXPECT_TRUE(lock_is_free(m_document));
    // The stale files themselves are not ours to judge: they stay as they were.
    for (auto const& path : stale)
        EXPECT_EQ(read_file(path), "half an image") << path;
}

// Each import reads the index, adds a pin and writes it back. Without a lock held across all three
// steps, two processes could start from the same version and the later write would drop the
// other's pin.
TEST_F(AssetStore, TwoProcessesImportingIntoOneIndexLoseNoChange)
{
    constexpr int k_imports = 50;
    std::vector<stdfs::path> files;
    for (int process = 0; process < 2; ++process) {
        for (int n = 0; n < k_imports; ++n) {
            // The seeds run from 0 to 99 (1 * 50 + 49), so they fit in a uint8_t and give each
            // import its own file name. The files are made before the fork, which leaves only
            // imports to the children.
            auto const seed = uint8_t(process * k_imports + n);
            files.push_back(source("concurrent-" + std::to_string(seed) + ".bmp", tiny_image(seed)));
        }
    }
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        auto const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child is a copy of the test process, and failures recorded in its memory would
            // never reach the parent. It counts them, prints the errors and reports through its
            // exit status; _exit then ends it without running the fixture's cleanup, which is the
            // parent's to do.
            int failures = 0;
            for (int n = 0; n < k_imports; ++n) {
                auto const& file = files[size_t(process * k_imports + n)];
                auto const url = "https://example.com/" + file.filename().string();
                auto const imported = asset_store::import(m_document, url, file, Replace::No);
                if (imported.is_error()) {
                    std::fprintf(stderr, "%s: %s\n", url.c_str(), imported.error().full_text().c_str());
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (auto const child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto const index = asset_store::index(m_document);
    ASSERT_THAT(index, IsOk());
    // Each new pin raises the version by one, so 2 * 50 imports end at exactly 100. A lost update
    // would show as a lower version and a missing pin.
    EXPECT_EQ((*index)["version"], json::Value(2 * k_imports));
    EXPECT_EQ((*index)["assets"].size(), size_t(2 * k_imports));
    for (auto const& file : files) {
        auto const pinned = asset_store::lookup(m_document, "https://example.com/" + file.filename().string());
        ASSERT_THAT(pinned, IsOk());
        ASSERT_TRUE(pinned->has_value()) << file;
        // The stored object is compared with the source itself, so a pin that leads to another
        // import's image is caught as well.
        EXPECT_EQ(read_file((*pinned)->object), read_file(file));
    }
    EXPECT_THAT(temporaries(), IsEmpty());
    EXPECT_TRUE(lock_is_free(m_document));
}

TEST_F(AssetStore, APinnedUrlMovesToAnotherImageOnlyWithReplace)
{
    auto const first = tiny_image(1), second = tiny_image(2);
    import(m_document, "a.png", first);
    auto const before = read_file(index_file(m_document));

    // The URL is the same but the image differs, so the store asks for an explicit replace. A
    // refusal leaves the index as it was, byte for byte, and gives up the lock.
    auto const refused = asset_store::import(m_document, "a.png", source("second.bmp", second), Replace::No);
    EXPECT_THAT(refused, FailsWith("An asset is already pinned for this URL; use replace to relink it"));
    EXPECT_EQ(read_file(index_file(m_document)), before);
    EXPECT_TRUE(lock_is_free(m_document));

    // Relinking is a change like any other and takes the revision from 1 to 2.
    auto const relinked = import(m_document, "a.png", second, Replace::Yes);
    EXPECT_EQ(relinked["assetRevision"], json::Value(2));
    auto const pins = asset_store::index(m_document).value()["assets"];
    EXPECT_EQ(pins["a.png"]["sha256"], json::Value(digest(second)));
    // The old object stays: objects are never deleted.
    EXPECT_EQ(read_file(object_file(digest(first))), first);
}

TEST_F(AssetStore, OneImageUnderTwoUrlsIsStoredOnce)
{
    auto const bytes = tiny_image(3);
    EXPECT_EQ(import(m_document, "a.png", bytes)["assetRevision"], json::Value(1));
    // The second URL is a new pin and raises the revision, although its object is already stored.
    EXPECT_EQ(import(m_document, "b.png", bytes)["assetRevision"], json::Value(2));
    // The distance between the two iterators is the number of entries in the folder: one object
    // for two pins.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(m_cache / "objects"), stdfs::directory_iterator()), 1);
    auto const pins = asset_store::index(m_document).value()["assets"];
    EXPECT_EQ(pins["a.png"]["sha256"], pins["b.png"]["sha256"]);
}

// A repeat counts as a replay only while the stored object still holds the right bytes. Otherwise
// the object is written again and the version rises, though URL and digest stay the same.
TEST_F(AssetStore, AMissingOrAlteredObjectIsRewrittenByTheNextImport)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> object; // nothing: removed
    };
    Case const cases[] = { { "removed", std::nullopt }, { "altered", "not the image" } };
    auto const bytes = tiny_image(9);
    auto version = 1;
    import(m_document, "a.png", bytes);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.object)
            write_file(object_file(digest(bytes)), *c.object);
        else
            stdfs::remove(object_file(digest(bytes)));
        auto const result = import(m_document, "a.png", bytes);
        // The first import made version 1, so the removed object leads to 2 and the altered one to
        // 3.
        EXPECT_EQ(result["assetRevision"], json::Value(++version));
        EXPECT_FALSE(result.contains("replayed"));
        EXPECT_EQ(read_file(object_file(digest(bytes))), bytes);
    }
}

// Both limits include their own value: an image exactly at the limit is taken.
TEST_F(AssetStore, AcceptsImagesUpToTheLimits)
{
    // 32 MiB exactly: a small image with padding after its pixels, which decoders pass over.
    auto padded = tiny_image(4);
    padded.resize(asset_store::MAX_IMAGE_BYTES, '\0');
    // The reported size is that of the whole file, padding included, not of the part a decoder
    // uses.
    EXPECT_EQ(import(m_document, "large.bmp", padded)["bytes"], json::Value(asset_store::MAX_IMAGE_BYTES));
    // 8000 × 8000 is 64 megapixels exactly.
    EXPECT_EQ(import(m_document, "wide.wbmp", wbmp(8000, 8000, true))["assetRevision"], json::Value(2));
}

TEST_F(AssetStore, RefusesFilesThatAreNotImagesWithinTheLimits)
{
    auto one_byte_over = tiny_image(4);
    one_byte_over.resize(asset_store::MAX_IMAGE_BYTES + 1, '\0');
    auto truncated = tiny_image(4);
    // The cut leaves the header whole but takes the end of the pixel data, so the file is known as
    // a BMP and fails only when decoded.
    truncated.resize(56);
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string error;
    };
    // 8001 * 8000 is 64,008,000 pixels, just over 64,000,000. That case has a header and no
    // pixels, so its error also shows that the declared size is judged before the pixel data is
    // missed.
    Case const cases[] = {
        { "one byte over 32 MiB", one_byte_over, "Image exceeds 32 MiB" },
        { "one column over 64 megapixels", wbmp(8001, 8000, false), "Image exceeds 64 megapixels" },
        { "not an image", "plain text", "Choose a supported image" },
        { "damaged", truncated, "Decode image: Damaged BMP image: the pixel data ends early" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(asset_store::import(m_document, "a.png", source("file", c.bytes), Replace::No), FailsWith(c.error));
        // Refused before the cache is touched.
        EXPECT_FALSE(stdfs::exists(m_cache));
    }
    // A source that cannot be opened reports the system's own message, not one about images.
    EXPECT_THAT(
        asset_store::import(m_document, "a.png", m_folder / "absent.png", Replace::No), FailsWith(system_text(ENOENT)));
}

TEST_F(AssetStore, ReadsIndexesThatFollowTheRules)
{
    // Pads with spaces, which JSON allows after the value, so a text can reach an exact size
    // without changing its meaning.
    auto const spaced = [](std::string text, size_t size) {
        text.resize(size, ' ');
        return text;
    };
    struct Case {
        std::string_view name;
        std::optional<std::string> text; // nothing: no index
        std::string_view expected; // compact JSON, or the error
        // Tells how to read the expected text: as the compact index when true, as the error
        // message when false.
        bool valid;
    };
    // The size limit excludes its own value: 1,999,999 bytes are read and 2,000,000 are refused.
    // In the last case the error points at column 2, one past the only character.
    Case const cases[] = {
        { "missing", std::nullopt, R"({"assets":{},"version":0})", true },
        { "largest", spaced(R"({"assets":{},"version":4})", 1'999'999), R"({"assets":{},"version":4})", true },
        { "one byte too large", spaced(R"({"assets":{},"version":4})", 2'000'000), "Invalid private asset index",
            false },
        { "not JSON", "{", "unexpected end of JSON input at line 1 column 2", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(m_cache);
        if (c.text)
            write_index(m_document, *c.text);
        auto const index = asset_store::index(m_document);
        if (c.valid)
            EXPECT_EQ(compact(index.value()), c.expected);
        else
            EXPECT_THAT(index, FailsWith(c.expected));
    }
}

// Read, lookup and import must all refuse such an index with the same message, since pins from a
// file that others can change say nothing about what the user chose.
TEST_F(AssetStore, RefusesIndexesThatAreNotPrivateFiles)
{
    struct Case {
        std::string_view name;
        std::function<void(stdfs::path const&)> make;
    };
    std::vector<Case> cases = {
        { "readable by others", [](stdfs::path const& path) { write_file(path, "{}", 0644); } },
        { "a link to a private file",
            [&](stdfs::path const& path) {
                // The target has the private default mode, so the link is the only thing wrong
                // with this case.
                write_file(m_folder / "elsewhere.json", "{}");
                stdfs::create_symlink(m_folder / "elsewhere.json", path);
            } },
        { "a folder", [](stdfs::path const& path) { stdfs::create_directory(path); } },
    };
    if (running_as_root()) {
        cases.push_back({ "owned by another user", [](stdfs::path const& path) {
                             // The file is written first and given away afterwards, with its mode
                             // still 0600, so that only the owner is wrong. The id 65534 merely
                             // has to differ from root's.
                             write_file(path, "{}");
                             VERIFY(::chown(path.c_str(), 65534, 65534) == 0);
                         } });
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(m_cache);
        // Called for the private folders it makes. The valid index is then removed so that the
        // case can put its own entry at that path.
        write_index(m_document, "{}");
        stdfs::remove(index_file(m_document));
        c.make(index_file(m_document));
        EXPECT_THAT(asset_store::index(m_document), FailsWith("Invalid private asset index"));
        EXPECT_THAT(asset_store::lookup(m_document, "a.png"), FailsWith("Invalid private asset index"));
        EXPECT_THAT(asset_store::import(m_document, "a.png", source("a.bmp", tiny_image(1)), Replace::No),
            FailsWith("Invalid private asset index"));
        EXPECT_TRUE(lock_is_free(m_document));
    }
    // A link to nothing cannot be examined, and reads as no index.
    stdfs::remove_all(m_cache);
    write_index(m_document, "{}");
    stdfs::remove(index_file(m_document));
    // The link's target is never created. Compare the link to a private file above, which is
    // refused.
    stdfs::create_symlink(m_folder / "nothing.json", index_file(m_document));
    EXPECT_EQ(compact(asset_store::index(m_document).value()), R"({"assets":{},"version":0})");
}

// A store that only knows part of an index must not lose the rest, so members it does not know are
// kept. A form in which it cannot place a pin is refused.
TEST_F(AssetStore, ImportUpdatesOnlyIndexesOfAShapeItKnows)
{
    struct Case {
        std::string_view name;
        std::string index;
        std::string result; // the new index, compact, or the error
    };
    auto const sha = digest(tiny_image(1));
    // The exact compact form of the pin that the import below writes, with sourcePath set to the
    // file that source("a.bmp", ...) creates.
    auto const pin = R"({"sha256":")" + sha + R"(","sourcePath":")" + (m_folder / "a.bmp").string() + R"("})";
    // A null index is treated as an empty one and becomes version 1. A valid version goes up by
    // one, from 4 to 5, while -3 is no count and is taken as 0, so the next is 1.
    Case const cases[] = {
        { "null", "null", R"({"assets":{"a.png":)" + pin + R"(},"version":1})" },
        { "without assets", R"({"other":true,"version":4})",
            R"({"assets":{"a.png":)" + pin + R"(},"other":true,"version":5})" },
        { "a version that is not a count", R"({"assets":{},"version":-3})",
            R"({"assets":{"a.png":)" + pin + R"(},"version":1})" },
        { "an array", "[]", "Invalid private asset index" },
        { "assets that are not an object", R"({"assets":[],"version":1})", "Invalid private asset index" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(m_cache);
        write_index(m_document, c.index);
        auto const result = asset_store::import(m_document, "a.png", source("a.bmp", tiny_image(1)), Replace::No);
        // An expected index starts with a brace and none of the error messages does, so the first
        // character tells which of the two is meant.
        if (c.result.starts_with("{")) {
            ASSERT_THAT(result, IsOk());
            EXPECT_EQ(compact(parse(read_file(index_file(m_document)))), c.result);
        } else {
            EXPECT_THAT(result, FailsWith(c.result));
            EXPECT_EQ(read_file(index_file(m_document)), c.index);
        }
    }
}

// The cache folder, its parent and the objects folder must each be a real folder, owned by the
// user and closed to everyone else. An open parent would let others swap the cache folder,
// whatever the cache's own mode.
TEST_F(AssetStore, CacheFoldersMustBeThePrivateFoldersOfTheUser)
{
    struct Case {
        std::string_view name;
        std::function<void()> make;
        std::string error;
    };
    // The target of the link is given mode 0700 so that it would pass as a cache folder itself;
    // only the link makes it wrong.
    auto const private_elsewhere = m_folder / "elsewhere";
    std::vector<Case> cases = {
        { "a cache folder that is a link",
            [&] {
                stdfs::create_directory(private_elsewhere);
                VERIFY(::chmod(private_elsewhere.c_str(), 0700) == 0);
                stdfs::create_directory_symlink(private_elsewhere, m_cache);
            },
            "Asset cache must be a private owned directory" },
        { "a parent open to the group", [&] { VERIFY(::chmod(m_parent.c_str(), 0750) == 0); },
            "Asset cache must be a private owned directory" },
        { "a cache folder open to others",
            [&] {
                stdfs::create_directory(m_cache);
                // Mode 0701 grants others no more than passing through the folder, and even that
                // one bit is refused.
                VERIFY(::chmod(m_cache.c_str(), 0701) == 0);
            },
            "Asset cache must be a private owned directory" },
        { "an objects file",
            [&] {
                stdfs::create_directory(m_cache);
                VERIFY(::chmod(m_cache.c_str(), 0700) == 0);
                // The file has mode 0600 and the right owner, so what is refused here is its being
                // a file where a folder belongs.
                write_file(m_cache / "objects", "");
            },
            "Asset cache must be a private owned directory" },
        { "a parent that cannot be made",
            [&] { ::setenv("TESSARY_ASSET_CACHE", (m_parent / "absent/deeper/cache").c_str(), 1); },
            system_text(ENOENT) },
        { "the file-system root", [&] { ::setenv("TESSARY_ASSET_CACHE", "/", 1); }, "Asset cache needs a parent" },
    };
    if (running_as_root()) {
        cases.push_back({ "a parent of another user", [&] { VERIFY(::chown(m_parent.c_str(), 65534, 65534) == 0); },
            "Asset cache must be a private owned directory" });
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_THAT(
            asset_store::import(m_document, "a.png", source("a.bmp", tiny_image(1)), Replace::No), FailsWith(c.error));
        // Undo for the next case.
        ::setenv("TESSARY_ASSET_CACHE", m_cache.c_str(), 1);
        // Undoes the ownership and the mode for every case, including those that changed neither;
        // giving a folder to its present owner is allowed without root.
        VERIFY(::chown(m_parent.c_str(), ::geteuid(), ::getegid()) == 0);
        VERIFY(::chmod(m_parent.c_str(), 0700) == 0);
        // remove_all deletes a symbolic link and not what it points to, so the folder behind the
        // link is removed on its own.
        stdfs::remove_all(m_cache);
        stdfs::remove_all(private_elsewhere);
    }
}

// A lock file that others can open is a lock that others can hold, so its owner, mode and kind are
// checked as strictly as those of the index.
TEST_F(AssetStore, LockFilesMustBePrivateFilesOfTheUser)
{
    struct Case {
        std::string_view name;
        std::function<void(stdfs::path const&)> make;
        std::string import_error;
        // Kept apart from the import's error because the two calls differ for a folder: the import
        // reports the system's EISDIR, the copy its own message.
        std::string copy_error;
    };
    Case const cases[] = {
        { "readable by others", [](stdfs::path const& path) { write_file(path, "", 0640); },
            "Invalid private asset lock", "Invalid private asset lock" },
        { "a link",
            [&](stdfs::path const& path) {
                write_file(m_folder / "elsewhere.lock", "");
                stdfs::create_symlink(m_folder / "elsewhere.lock", path);
            },
            "Invalid private asset lock", "Invalid private asset lock" },
        { "a folder", [](stdfs::path const& path) { stdfs::create_directory(path); }, system_text(EISDIR),
            "Invalid private asset lock" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(m_cache);
        // Both documents get valid indexes, so the lock is the only thing that can stop the calls.
        // Both locks are then spoiled, and the copy fails whichever of them it takes.
        write_index(m_document, R"({"assets":{},"version":1})");
        write_index(m_other, R"({"assets":{},"version":1})");
        c.make(lock_file(m_document));
        c.make(lock_file(m_other));
        EXPECT_THAT(asset_store::import(m_document, "a.png", source("a.bmp", tiny_image(1)), Replace::No),
            FailsWith(c.import_error));
        EXPECT_THAT(asset_store::copy_index(m_document, m_other), FailsWith(c.copy_error));
        EXPECT_EQ(read_file(index_file(m_other)), R"({"assets":{},"version":1})");
    }
}

// An object already at the expected path is reused or rewritten only if it is a plain file of the
// user's. Otherwise the import stops before the index changes.
TEST_F(AssetStore, RefusesStoredObjectsThatAreNotTheUsersFiles)
{
    auto const bytes = tiny_image(6);
    struct Case {
        std::string_view name;
        std::function<void(stdfs::path const&)> make;
    };
    std::vector<Case> cases = {
        { "a link to the same bytes",
            [&](stdfs::path const& object) {
                // The bytes behind the link are the right ones, so a check of the digest alone
                // would let this case pass.
                write_file(m_folder / "copy.image", bytes);
                stdfs::create_symlink(m_folder / "copy.image", object);
            } },
        { "a folder", [](stdfs::path const& object) { stdfs::create_directory(object); } },
        { "over 32 MiB",
            [](stdfs::path const& object) {
                write_file(object, "");
                // Growing the empty file sets its size without writing the content, which keeps a
                // case of more than 32 MiB quick.
                stdfs::resize_file(object, asset_store::MAX_IMAGE_BYTES + 1);
            } },
    };
    if (running_as_root()) {
        cases.push_back({ "owned by another user", [&](stdfs::path const& object) {
                             write_file(object, bytes);
                             VERIFY(::chown(object.c_str(), 65534, 65534) == 0);
                         } });
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(m_cache);
        write_index(m_document, R"({"assets":{},"version":1})");
        // Placed under the digest of the very bytes imported next, so the import is certain to
        // meet it.
        c.make(object_file(digest(bytes)));
        EXPECT_THAT(asset_store::import(m_document, "a.png", source("a.bmp", bytes), Replace::No),
            FailsWith("Invalid private asset object"));
        EXPECT_EQ(read_file(index_file(m_document)), R"({"assets":{},"version":1})");
        EXPECT_TRUE(lock_is_free(m_document));
    }
}

TEST_F(AssetStore, InjectedFaultsDuringAnImportLeaveTheCacheIntact)
{
    auto const first = tiny_image(1), second = tiny_image(2);
    // Made once and outside the cache, so it survives the removal of the cache in every round.
    auto const file = source("second.bmp", second);
    struct Case {
        std::string_view name;
        int error;
        // With no operation given, calls of every kind are counted; with one given, only calls of
        // that kind.
        std::optional<fs::Op> op;
        fs::testing::Repeat repeat;
    };
    Case const cases[] = {
        { "an I/O error at any call", EIO, std::nullopt, fs::testing::Repeat::Once },
        { "a disk that stays full", ENOSPC, fs::Op::Write, fs::testing::Repeat::Persist },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        size_t failures = 0;
        // Round n makes the n-th call fail, starting from a fresh cache. The loop has no fixed
        // end: once n is greater than the number of calls an import makes, the fault no longer
        // fires and all of them have been tried.
        for (size_t nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            stdfs::remove_all(m_cache);
            import(m_document, "first.png", first);
            auto const before = read_file(index_file(m_document));
            Result<json::Value> result = Error("not run");
            bool fired = false;
            {
                // Lives only as long as the block, so the imports and checks around it are not
                // hit. Whether it fired must be read before it goes.
                fs::testing::FailAt fail(nth, c.error, c.op, c.repeat);
                result = asset_store::import(m_document, "second.png", file, Replace::No);
                fired = fail.fired();
            }
            if (!fired)
                break;
            EXPECT_TRUE(lock_is_free(m_document));
            EXPECT_THAT(temporaries(), IsEmpty());
            // No fault ever drops the pin that was there before.
            auto const after = asset_store::index(m_document).value();
            // The pin is compared as compact JSON text, which includes the quotes; json::quote
            // puts them around the expected digest.
            EXPECT_EQ(compact(after["assets"]["first.png"]["sha256"]), json::quote(digest(first)));
            if (result.is_error()) {
                ++failures;
                // The system's message, after the context of the step that met it, if any.
                EXPECT_THAT(result.error().full_text(), ::testing::EndsWith(system_text(c.error)));
                // Only the flush of the folder comes after the new index is in place.
                if (read_file(index_file(m_document)) != before) {
                    EXPECT_EQ(compact(after["assets"]["second.png"]["sha256"]), json::quote(digest(second)));
                }
            } else {
                // A fault can fire and the import still succeed, when it hits a call the store can
                // do without. The new pin must then be there in full.
                EXPECT_EQ(compact(after["assets"]["second.png"]["sha256"]), json::quote(digest(second)));
            }
        }
        // Without this, a table entry whose faults never led to an error would pass unnoticed.
        EXPECT_GT(failures, 0u);
    }
}

TEST_F(AssetStore, LookupResolvesPinsWithoutReadingTheObjects)
{
    auto const bytes = tiny_image(5);
    import(m_document, "a.png", bytes);
    auto const sha = digest(bytes);
    EXPECT_EQ(asset_store::lookup(m_document, "absent.png").value(), std::nullopt);
    // The path comes back in canonical form, so the expected one is resolved too; the temporary
    // folder may itself be reached through a link.
    EXPECT_EQ(asset_store::lookup(m_document, "a.png").value(),
        (asset_store::Pinned { stdfs::canonical(object_file(sha)), sha }));

    // An empty file under a name of 64 letters A cannot have that digest. Lookup still resolves to
    // it, which shows that it does not read or hash the object, and that it keeps the case of the
    // digits.
    auto const upper = std::string(64, 'A');
    write_file(object_file(upper), "");
    write_file(m_folder / "outside.image", "");
    // The name is a well-formed digest inside the objects folder, but resolving the link leads out
    // of the cache. Only a check on the resolved path can notice that.
    stdfs::create_symlink(m_folder / "outside.image", object_file(std::string(64, 'b')));
    struct Case {
        std::string_view name;
        std::string pin;
        std::string error; // empty: resolves to the upper-case object
    };
    // The text ending in g has the right length of 64, so its last character alone is at fault,
    // while the 63 digits are wrong in length alone. A missing digest and one of the wrong type
    // give the same error.
    Case const cases[] = {
        { "upper-case digits", R"({"sha256":")" + upper + R"("})", "" },
        { "63 digits", R"({"sha256":")" + std::string(63, 'a') + R"("})", "Invalid asset hash" },
        { "not hexadecimal", R"({"sha256":")" + std::string(63, 'a') + R"(g"})", "Invalid asset hash" },
        { "a number", R"({"sha256":7})", "Asset hash missing" },
        { "no digest", R"({"sourcePath":"a.bmp"})", "Asset hash missing" },
        { "a pin that is not an object", R"("a.bmp")", "Asset hash missing" },
        { "no object", R"({"sha256":")" + std::string(64, 'c') + R"("})", system_text(ENOENT) },
        { "an object outside the cache", R"({"sha256":")" + std::string(64, 'b') + R"("})",
            "Asset object escapes cache" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the index is rewritten for each case. The objects prepared above stay in place and
        // serve the whole table.
        write_index(m_document, R"({"assets":{"a.png":)" + c.pin + R"(},"version":1})");
        auto const found = asset_store::lookup(m_document, "a.png");
        if (c.error.empty())
            EXPECT_EQ(found.value(), (asset_store::Pinned { stdfs::canonical(object_file(upper)), upper }));
        else
            EXPECT_THAT(found, FailsWith(c.error));
    }
}

TEST_F(AssetStore, CopyWithoutPinsBeforeTheCacheExistsWritesNothing)
{
    EXPECT_THAT(asset_store::copy_index(m_document, m_other), IsOk());
    EXPECT_FALSE(stdfs::exists(m_cache));
    // Once the cache exists, the copy is written even without pins, so that the version rises.
    stdfs::create_directory(m_cache);
    VERIFY(::chmod(m_cache.c_str(), 0700) == 0);
    // Both documents lack an index and count as version 0, so the copy is written as version 1.
    EXPECT_THAT(asset_store::copy_index(m_document, m_other), IsOk());
    EXPECT_EQ(compact(asset_store::index(m_other).value()), R"({"assets":{},"version":1})");
}

// The new version is one more than the higher of the two, so a reader that remembers either
// document's version sees the target as changed.
TEST_F(AssetStore, CopyCarriesThePinsOverAndRaisesTheVersionAboveBoth)
{
    struct Case {
        std::string_view name;
        size_t from_imports;
        std::optional<std::string> to_index;
        // Each import adds one to the source's version. Two imports into no index give max(2, 0) +
        // 1 = 3, over version 9 they give max(2, 9) + 1 = 10, and a version written as a string
        // counts as 0, so three imports give 4.
        uint64_t version;
    };
    Case const cases[] = {
        { "into a new index", 2, std::nullopt, 3 },
        { "over a newer index, whose pins go", 2, R"({"assets":{"old.png":{"sha256":"x"}},"version":9})", 10 },
        { "over an index whose version is not a count", 3, R"({"version":"9"})", 4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(m_cache);
        for (size_t i = 0; i < c.from_imports; ++i)
            import(m_document, "image-" + std::to_string(i) + ".png", tiny_image(uint8_t(i)));
        if (c.to_index)
            write_index(m_other, *c.to_index);
        ASSERT_THAT(asset_store::copy_index(m_document, m_other), IsOk());
        auto const from = asset_store::index(m_document).value();
        auto const to = asset_store::index(m_other).value();
        // The target's pins are replaced, not merged: old.png is gone. Its malformed digest "x"
        // does not matter, since the pins to be dropped are not checked.
        EXPECT_EQ(to["assets"], from["assets"]);
        EXPECT_EQ(to["version"], json::Value(c.version));
        EXPECT_EQ(read_file(index_file(m_other)), json::write_pretty(to));
        EXPECT_EQ(permissions(index_file(m_other)), 0600u);
        EXPECT_TRUE(lock_is_free(m_other));
    }
}

// The copy reads and hashes the objects, unlike a lookup, before it touches the target. A document
// thus never gets pins whose images are already lost.
TEST_F(AssetStore, CopyChecksEveryPinnedObjectFirst)
{
    struct Case {
        std::string_view name;
        std::function<void(stdfs::path const& object)> spoil;
        std::string error;
    };
    Case const cases[] = {
        { "an altered object", [](stdfs::path const& object) { write_file(object, "altered"); },
            "Cached asset hash mismatch" },
        { "a missing object", [](stdfs::path const& object) { stdfs::remove(object); }, system_text(ENOENT) },
        { "an object over 32 MiB",
            [](stdfs::path const& object) { stdfs::resize_file(object, asset_store::MAX_IMAGE_BYTES + 1); },
            "Cached image exceeds 32 MiB" },
    };
    auto const to_before = R"({"assets":{},"version":1})";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(m_cache);
        import(m_document, "a.png", tiny_image(1));
        import(m_document, "b.png", tiny_image(2));
        write_index(m_other, to_before);
        // Only the object behind b.png is spoiled and a.png stays sound, so checking a single pin
        // would not be enough.
        c.spoil(object_file(digest(tiny_image(2))));
        EXPECT_THAT(asset_store::copy_index(m_document, m_other), FailsWith(c.error));
        EXPECT_EQ(read_file(index_file(m_other)), to_before);
        EXPECT_TRUE(lock_is_free(m_other));
    }
    // A pin that names no object in the right form stops the copy as the lookup does.
    stdfs::remove_all(m_cache);
    write_index(m_document, R"({"assets":{"a.png":{"sha256":"abc"}},"version":1})");
    EXPECT_THAT(asset_store::copy_index(m_document, m_other), FailsWith("Invalid asset hash"));
    // The target had no index before, and the failed copy must not leave even an empty one.
    EXPECT_FALSE(stdfs::exists(index_file(m_other)));
}

TEST_F(AssetStore, CopyNeedsPrivateCacheFolders)
{
    import(m_document, "a.png", tiny_image(1));
    // The copy names the folder and the mode it wants, where an import gives a general message for
    // the same condition.
    VERIFY(::chmod(m_parent.c_str(), 0750) == 0);
    EXPECT_THAT(asset_store::copy_index(m_document, m_other),
        FailsWith(m_parent.string() + " must be a user-owned directory with mode 0700"));
    EXPECT_FALSE(stdfs::exists(index_file(m_other)));
    // Restored first, so that the failure below comes from the root path and not from the open
    // parent.
    VERIFY(::chmod(m_parent.c_str(), 0700) == 0);
    ::setenv("TESSARY_ASSET_CACHE", "/", 1);
    EXPECT_THAT(asset_store::copy_index(m_document, m_other), FailsWith("Asset cache needs a parent"));
}

// Works like the fault test for imports: each round fails one later call of the copy, until a
// round passes with the fault unused.
TEST_F(AssetStore, InjectedFaultsDuringACopyLeaveTheTargetIntact)
{
    size_t failures = 0;
    for (size_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        stdfs::remove_all(m_cache);
        import(m_document, "a.png", tiny_image(1));
        // The source is at version 1 after its one import, so a normal copy gives max(1, 4) + 1 =
        // 5. If the fault makes the target read as missing, it counts as 0 and the result is 1 + 1
        // = 2, the lowest a successful copy may show.
        write_index(m_other, R"({"assets":{},"version":4})");
        auto const before = read_file(index_file(m_other));
        Result<void> result;
        bool fired = false;
        {
            fs::testing::FailAt fail(nth, EIO);
            result = asset_store::copy_index(m_document, m_other);
            fired = fail.fired();
        }
        if (!fired)
            break;
        EXPECT_TRUE(lock_is_free(m_other));
        EXPECT_THAT(temporaries(), IsEmpty());
        // temporaries() finds only names that end in .tmp, so other leftovers, known by their
        // prefix, are looked for here.
        for (auto const& entry : stdfs::directory_iterator(m_cache))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tessary-")) << entry.path();
        auto const after = read_file(index_file(m_other));
        if (result.is_error()) {
            ++failures;
            // A failure once the new index is in place (flushing its folder) reports the error
            // over the new state; every earlier one leaves the old index.
            if (after != before) {
                EXPECT_EQ(parse(after)["version"], json::Value(5));
            }
        } else {
            // The fault hit a look the copy may do without (an index then reads as missing);
            // the copy is still whole and newer.
            EXPECT_GE(parse(after)["version"].as_unsigned(), 2u);
        }
    }
    // At least one fault has to surface as an error, or the rounds above would have proved nothing
    // about failed copies.
    EXPECT_GT(failures, 0u);
}

}
