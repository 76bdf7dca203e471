/*
 * Checks how an image URL in a document is resolved to a file on disk. The first tests give
 * manifest text straight to read_record; the others call image_path on a real folder. A web URL is
 * hashed to find its manifest, and the manifest's digest then names the file with the bytes. Other
 * URLs are taken as paths that must stay inside the document's folder. The failure cases compare
 * whole messages, so they also show which check refused the input.
 */
#include "document/remote_assets.h"
#include "foundation/crypto.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using remote_assets::ImageFile;
using remote_assets::Record;

// Expected messages take the system's wording through the same Error type, so the tests do not
// depend on how a platform words an errno.
std::string system_text(int code)
{
    return Error::from_errno(code).full_text();
}

void write_file(stdfs::path const& path, std::string_view bytes)
{
    // Parent folders are made first because an ofstream does not create them, and would fail
    // without a word here.
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(RemoteAssetRecords, ReadTheObjectAndTheArrayForm)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        Record record;
    };
    // Objects are read by key in whatever order, arrays by position with the URL first. A digest
    // as short as "ab" passes, since its shape is checked by image_path and not by read_record.
    Case const cases[] = {
        { "object", R"({"url": "https://a/b.png", "sha256": "ab"})", { "https://a/b.png", "ab" } },
        { "other keys are ignored", R"({"sha256": "ab", "size": 12, "url": "u"})", { "u", "ab" } },
        { "array", R"(["u", "ab"])", { "u", "ab" } },
        { "white space after the value", "{\"url\": \"u\", \"sha256\": \"ab\"}\n\t ", { "u", "ab" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const record = remote_assets::read_record(c.text);
        ASSERT_THAT(record, IsOk());
        EXPECT_EQ(*record, c.record);
    }
}

TEST(RemoteAssetRecords, RefuseWhatIsNotARecord)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    // Array errors give the length found, so three elements report 3. In the last case the closing
    // brace is character 28 and the stray x is character 30, which is the column reported, counted
    // from 1.
    Case const cases[] = {
        { "no url", R"({"sha256": "ab"})", "missing field `url`" },
        { "no digest", R"({"url": "u"})", "missing field `sha256`" },
        { "url twice", R"({"url": "u", "url": "v", "sha256": "ab"})", "duplicate field `url`" },
        { "a url that is not text", R"({"url": 1, "sha256": "ab"})", "invalid type: integer `1`, expected a string" },
        { "an array of one", R"(["u"])", "invalid length 1, expected struct Record with 2 elements" },
        { "an array of three", R"(["u", "ab", "c"])", "invalid length 3, expected struct Record with 2 elements" },
        { "an array of numbers", R"(["u", 2])", "invalid type: integer `2`, expected a string" },
        { "a string", R"("u")", "invalid type: string \"u\", expected struct Record" },
        { "text after the value", R"({"url": "u", "sha256": "ab"} x)",
            "unexpected text after the JSON value at line 1 column 30" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(remote_assets::read_record(c.text), FailsWith(c.error));
    }
}

// The document's folder lies one level below the temporary root, so tests can put files outside
// the folder but still within the temporary space.
class RemoteAssets : public testing::Test {
protected:
    void SetUp() override { stdfs::create_directory(m_folder); }

    stdfs::path manifest_path(std::string_view url) const
    {
        // The name is the digest of the URL's text, which turns slashes and other characters into
        // one flat file name.
        return m_folder / ".tessary-assets/remote" / (crypto::sha256_hex(url) + ".json");
    }
    stdfs::path object_path(std::string_view sha256) const
    {
        // The name depends on the digest alone; the extension is .image whatever the URL ends in.
        return m_folder / ".tessary-assets/objects" / (std::string(sha256) + ".image");
    }
    // Caches `url` with a manifest naming `sha256` and, when asked, its bytes.
    void cache(std::string_view url, std::string const& sha256, bool bytes = true)
    {
        // The URL goes into the JSON unescaped, so it must not hold quotes or backslashes.
        write_file(manifest_path(url), R"({"url": ")" + std::string(url) + R"(", "sha256": ")" + sha256 + R"("})");
        if (bytes)
            write_file(object_path(sha256), "image bytes");
    }

    // Members are initialised in the order they are declared, and each path is built from the
    // member above it, so this order must stay.
    test_files::TempFolder m_temp { "lumora-remote" };
    stdfs::path const m_root = m_temp.path();
    stdfs::path const m_folder = m_root / "deck";
};

TEST_F(RemoteAssets, WebImagesComeFromTheDocumentsCache)
{
    auto const url = "https://example.com/cat.png";
    // This is the digest of the very bytes that cache() writes.
    auto const sha = crypto::sha256_hex("image bytes");
    cache(url, sha);
    EXPECT_EQ(remote_assets::image_path(m_folder, url).value(), (ImageFile { object_path(sha), sha }));
}

TEST_F(RemoteAssets, WebImagesNeedAnIntactCacheEntry)
{
    auto const url = std::string("https://example.com/cat.png");
    // Sixty-four lower-case hex digits have the right form, so the cases that use this value fail
    // for the reason in their name.
    auto const sha = std::string(64, 'a');
    struct Case {
        std::string_view name;
        std::function<void()> make;
        std::string error;
    };
    // Each make lays out the files for one case and runs later, in the loop. Where the manifest is
    // at fault in size or URL, the object file is written too, so that missing bytes cannot be the
    // cause of the failure.
    Case const cases[] = {
        { "no manifest", [] {},
            "Image is not cached locally: https://example.com/cat.png. Cache a local copy before exporting: "
                + system_text(ENOENT) },
        { "a manifest outside the folder",
            [&] {
                // The link's target exists, so the refusal is about where the link leads and not
                // about a missing file.
                write_file(m_root / "elsewhere.json", "{}");
                stdfs::create_directories(manifest_path(url).parent_path());
                stdfs::create_symlink(m_root / "elsewhere.json", manifest_path(url));
            },
            "Image is not cached locally: https://example.com/cat.png. Cache a local copy before exporting: Image "
            "asset escapes the document directory" },
        { "a manifest of 8,193 bytes",
            [&] {
                auto text = R"({"url": ")" + url + R"(", "sha256": ")" + sha + R"("})";
                // Spaces after the value are valid in a record, so the size is all that is wrong:
                // 8,193 bytes against a limit of 8,192.
                text.resize(remote_assets::MAX_MANIFEST_BYTES + 1, ' ');
                write_file(manifest_path(url), text);
                write_file(object_path(sha), "");
            },
            "Invalid cached image manifest" },
        { "a manifest that is a folder", [&] { stdfs::create_directories(manifest_path(url)); },
            "Invalid cached image manifest" },
        { "a manifest that is not a record", [&] { write_file(manifest_path(url), R"({"url": ")" + url + R"("})"); },
            "missing field `sha256`" },
        { "a manifest of another URL",
            [&] {
                // The file sits under the digest of the cat's URL but names the dog's, so finding
                // a manifest by its name is not enough.
                write_file(manifest_path(url), R"({"url": "https://example.com/dog.png", "sha256": ")" + sha + R"("})");
                write_file(object_path(sha), "");
            },
            "Cached image URL mismatch" },
        { "a digest in capitals", [&] { cache(url, std::string(64, 'A')); }, "Invalid cached image hash" },
        { "a short digest", [&] { cache(url, std::string(63, 'a')); }, "Invalid cached image hash" },
        { "no bytes", [&] { cache(url, sha, false); }, "Missing cached image bytes: " + system_text(ENOENT) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a cache. Otherwise the link of an earlier case would remain,
        // and the next manifest would be written through it to elsewhere.json.
        stdfs::remove_all(m_folder / ".tessary-assets");
        c.make();
        EXPECT_THAT(remote_assets::image_path(m_folder, url), FailsWith(c.error));
    }
    // The largest manifest is accepted.
    stdfs::remove_all(m_folder / ".tessary-assets");
    auto text = R"({"url": ")" + url + R"(", "sha256": ")" + sha + R"("})";
    // Padded to exactly the limit, which shows that the bound is inclusive.
    text.resize(remote_assets::MAX_MANIFEST_BYTES, ' ');
    write_file(manifest_path(url), text);
    write_file(object_path(sha), "");
    EXPECT_EQ(remote_assets::image_path(m_folder, url).value(), (ImageFile { object_path(sha), sha }));
}

TEST_F(RemoteAssets, OtherUrlsArePathsInsideTheDocumentsFolder)
{
    write_file(m_folder / "photos/my cat.png", "");
    write_file(m_folder / "photos/both.png", "");
    // %2E decodes to a dot, so this name and the one above are both possible readings of
    // photos/both%2Epng.
    write_file(m_folder / "photos/both%2Epng", "");
    write_file(m_root / "outside.png", "");
    struct Case {
        std::string_view name;
        std::string url;
        std::optional<stdfs::path> path; // nothing: fails with `error`
        std::string error;
    };
    // Decoding comes second: my%20cat.png has no file of that name, so my cat.png is found. The
    // file outside does exist, so its error comes from the escape. HTTPS in capitals and file: are
    // not taken as web URLs; they are looked up as relative paths and not found. Messages quote
    // the URL as written, not decoded.
    Case const cases[] = {
        { "as written", "photos/my cat.png", m_folder / "photos/my cat.png", "" },
        { "percent-decoded", "photos/my%20cat.png", m_folder / "photos/my cat.png", "" },
        { "the literal name wins", "photos/both%2Epng", m_folder / "photos/both%2Epng", "" },
        { "absolute inside", (m_folder / "photos/my cat.png").string(), m_folder / "photos/my cat.png", "" },
        { "outside", "../outside.png", std::nullopt,
            "Missing image asset ../outside.png: Image asset escapes the document directory" },
        { "missing", "photos/dog%20.png", std::nullopt,
            "Missing image asset photos/dog%20.png: " + system_text(ENOENT) },
        { "a web scheme in capitals", "HTTPS://example.com/cat.png", std::nullopt,
            "Missing image asset HTTPS://example.com/cat.png: " + system_text(ENOENT) },
        { "another scheme", "file:///etc/passwd", std::nullopt,
            "Missing image asset file:///etc/passwd: " + system_text(ENOENT) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A file found by path comes back without a digest, unlike one from the cache.
        auto const found = remote_assets::image_path(m_folder, c.url);
        if (c.path)
            EXPECT_EQ(found.value(), (ImageFile { *c.path, std::nullopt }));
        else
            EXPECT_THAT(found, FailsWith(c.error));
    }
}

}
