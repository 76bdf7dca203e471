/*
 * Checks how image URLs in a document are collected, turned into files on disk and described by a
 * revision that changes with the file. Tests of files build a workspace with a document and
 * images, then ask preflight for a path, a revision or a set of URLs; the others work on parsed
 * values alone. Lookups read the disk when they are called, so images may be added or removed
 * after the document was parsed. The last test edits documents back and forth and compares their
 * URLs with those of a freshly parsed copy.
 */
#include "document/document.h"
#include "document/expansion.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "persistence/asset_store.h"
#include "persistence/image_identity.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using test_files::system_text;
using test_files::tiny_image;
using test_files::write_file;
using test_json::parse;
using testing::ElementsAre;
using testing::IsEmpty;

// Keeps the set's own order, which is sorted: the tests expect a.png before b.png even where the
// document mentions b.png first.
std::vector<std::string> listed(preflight::UrlSet const& set)
{
    return { set.begin(), set.end() };
}

// A workspace folder holding a document and its images, with the per-user image cache in a
// folder of its own.
class ImageIdentity : public test_files::ImageWorkspace {
protected:
    // A compatibility document in the deck folder, parsed with its libraries.
    Document document(std::string_view children, std::string_view extra = {}, std::string const& name = "deck.lumo")
    {
        // The extra members are placed directly before "children", so a non-empty value must end
        // with a comma. The text is written to disk before it is moved into the parser, because it
        // is gone from the variable afterwards.
        auto text = R"({"version": "2.8", )" + std::string(extra) + R"("children": )" + std::string(children) + "}";
        write_file(m_folder / name, text);
        auto parsed = Document::from_bytes(m_folder / name, std::move(text));
        VERIFY(parsed.is_ok());
        return parsed.release_value();
    }
};

TEST_F(ImageIdentity, ResolvesUrlsAgainstTheDocumentFolder)
{
    auto const plain = image("img/a.png");
    auto const spaced = image("img/a b.png");
    // This file really exists one level above the document, so the error expected for it comes
    // from the check on leaving the folder and not from a missing file.
    image("../outside.png");
    auto const doc = document("[]");

    struct Case {
        std::string name;
        std::string url;
        std::optional<stdfs::path> path;
        std::string error {};
    };
    std::vector<Case> const cases = {
        { "relative path", "img/a.png", plain },
        { "absolute path inside the folder", plain.string(), plain },
        { "percent-encoded path", "img/a%20b.png", spaced },
        { "missing file", "img/none.png", {}, "Missing image asset img/none.png: " + system_text(ENOENT) },
        { "path leaving the folder", "../outside.png", {},
            "Missing image asset ../outside.png: Image asset escapes the document directory" },
        { "web image never downloaded", "https://example.com/a.png", {},
            "Image is not cached locally: https://example.com/a.png. Cache a local copy before exporting: "
                + system_text(ENOENT) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const resolved = preflight::asset_path(doc, c.url);
        if (c.path) {
            ASSERT_THAT(resolved, IsOk());
            // A file found beside the document has no recorded digest, hence the nullopt. The
            // cache tests expect a digest in its place.
            EXPECT_EQ(*resolved, (preflight::AssetPath { *c.path, std::nullopt }));
        } else {
            EXPECT_THAT(resolved, FailsWith(c.error));
        }
    }
}

TEST_F(ImageIdentity, PrefersThePerUserCacheAndServesCachedWebImages)
{
    auto const doc = document("[]");
    // A pinned URL stands for the cached copy even where a file of that name lies beside the
    // document.
    image("img/a.png", "the file beside the document");
    auto const source = image("source.bmp", tiny_image(0x20));
    // The import ties the URL to the bytes of another file. From then on the lookup must return
    // the object named after the digest of those bytes, in the per-user cache and not in the
    // document folder.
    ASSERT_THAT(asset_store::import(doc.path(), "img/a.png", source, asset_store::Replace::No), IsOk());
    auto const digest = crypto::sha256_hex(tiny_image(0x20));
    auto const cached = preflight::asset_path(doc, "img/a.png");
    ASSERT_THAT(cached, IsOk());
    EXPECT_EQ(cached->path, m_root / "cache" / "objects" / (digest + ".image"));
    EXPECT_EQ(cached->sha256, digest);

    // A downloaded web image comes from the document folder's cache with its recorded digest.
    std::string const url = "https://example.com/logo.png";
    std::string const bytes = "downloaded bytes";
    auto const web_digest = crypto::sha256_hex(bytes);
    // The cache is built by hand in two parts. The record is named after the digest of the URL and
    // holds the digest of the bytes; the object is named after the latter. A lookup goes from URL
    // to record to object, so both names must agree with their contents.
    image(".tessary-assets/remote/" + crypto::sha256_hex(url) + ".json",
        R"({"url": ")" + url + R"(", "sha256": ")" + web_digest + R"("})");
    auto const object = image(".tessary-assets/objects/" + web_digest + ".image", bytes);
    EXPECT_EQ(preflight::asset_path(doc, url).value(), (preflight::AssetPath { object, web_digest }));
}

TEST_F(ImageIdentity, ResolvesLibraryImagesAgainstTheLibraryFolder)
{
    stdfs::create_directories(m_folder / "lib");
    auto const logo = m_folder / "lib" / "logo.png";
    write_file(logo, "library logo");
    // The document's folder has a file of the same name, which must not be used.
    image("logo.png");
    write_file(m_folder / "lib" / "brand.lumo",
        R"({"version": "2.8", "children": [{"id": "card", "type": "frame", "reusable": true,
            "fill": {"type": "image", "url": "logo.png"}}]})");
    auto const doc = document(R"([{"id": "s", "type": "frame", "children": [
        {"id": "i", "type": "ref", "ref": "brand:card"}]}])",
        R"("imports": {"brand": "lib/brand.lumo"}, )");
    // Checked first, because a library that failed to load would leave the instance without its
    // image and make the later failures hard to read.
    ASSERT_THAT(doc.libraries().errors, IsEmpty());

    // The image fill of the expanded instance carries a library-scoped URL.
    auto const urls = preflight::document_image_urls(doc);
    // Exactly one URL is expected, so the plain "logo.png" must not appear beside the scoped one;
    // it would lead to the file next to the document.
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_TRUE(urls.begin()->starts_with("__tessary_library_"));
    EXPECT_EQ(preflight::asset_path(doc, *urls.begin()).value(), (preflight::AssetPath { logo, std::nullopt }));
}

TEST(ImageRevisions, WriteBothForms)
{
    // The change time shows that moments before the epoch survive: -1 second plus 999999999
    // nanoseconds is one nanosecond before it.
    preflight::ImageRevision const revision {
        .device = 2049, .inode = 77, .size = 1234, .modified = { 1700000000, 5 }, .changed = { -1, 999999999 }
    };
    // The two texts hold the same values but are not interchangeable. The JSON value is written
    // with sorted keys, while the compact text keeps the order device, inode, size, modified,
    // changed.
    EXPECT_EQ(json::write_compact(revision.to_json()),
        R"({"changed":[-1,999999999],"device":2049,"inode":77,"modified":[1700000000,5],"size":1234})");
    EXPECT_EQ(revision.to_compact_text(),
        R"({"device":2049,"inode":77,"size":1234,"modified":[1700000000,5],"changed":[-1,999999999]})");
}

TEST_F(ImageIdentity, RevisionIsTheResolvedFileStatus)
{
    auto const path = image("img/a.png", "12345");
    stdfs::create_directories(m_folder / "img" / "folder.png");
    image("img/gone.png");
    auto const doc = document("[]");
    // Removed after the document was parsed, so the revision has to come from the disk as it is
    // now. Like the folder and the name that never existed, it yields nullopt and not an error.
    stdfs::remove(m_folder / "img" / "gone.png");

    auto const revision = preflight::image_revision(doc, "img/a.png");
    ASSERT_TRUE(revision.has_value());
    struct stat status { };
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(*revision,
        (preflight::ImageRevision { uint64_t(status.st_dev), uint64_t(status.st_ino), 5,
            { status.st_mtim.tv_sec, status.st_mtim.tv_nsec }, { status.st_ctim.tv_sec, status.st_ctim.tv_nsec } }));

    // Touching the file gives another revision.
    struct timespec const times[2] = { { 1000, 1 }, { 2000, 2 } };
    // The second entry is the modification time, which is why 2000 and 2 are expected below. The
    // contents and size stay the same, so the times alone make the revision differ.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto const touched = preflight::image_revision(doc, "img/a.png");
    ASSERT_TRUE(touched.has_value());
    EXPECT_NE(*touched, *revision);
    EXPECT_EQ(touched->modified, (std::pair<int64_t, int64_t> { 2000, 2 }));

    for (std::string_view url : { "img/folder.png", "img/gone.png", "img/never.png" }) {
        SCOPED_TRACE(url);
        EXPECT_EQ(preflight::image_revision(doc, url), std::nullopt);
    }
}

TEST(ImageUrls, CollectsTheUrlsOfImageObjects)
{
    struct Case {
        std::string_view name;
        std::string_view value;
        std::vector<std::string> urls;
    };
    // The walk enters objects and arrays, including the inside of an image object. It skips a
    // clipboard payload only if the format matches, the version is the integer 1 and the assets
    // are an object. If one of these fails, as with version 1.0 or an array of assets, the payload
    // is walked like ordinary data.
    static Case const cases[] = {
        { "nested images in key and array order",
            R"({"children": [{"type": "image", "url": "b.png"}, {"fill": {"type": "image", "url": "a.png"}}]})",
            { "a.png", "b.png" } },
        { "each URL once", R"([{"type": "image", "url": "a.png"}, {"type": "image", "url": "a.png"}])", { "a.png" } },
        { "an empty URL counts", R"({"type": "image", "url": ""})", { "" } },
        { "a variable reference counts here", R"({"type": "image", "url": "$logo"})", { "$logo" } },
        { "inside an image object", R"({"type": "image", "url": "a.png", "mask": {"type": "image", "url": "m.png"}})",
            { "a.png", "m.png" } },
        { "URL that is not text", R"({"type": "image", "url": 5})", {} },
        { "type that is not image", R"({"type": "Image", "url": "a.png"})", {} },
        { "clipboard payload", R"([{"format": "tessary-clipboard", "version": 1, "assets": {},
            "nodes": [{"type": "image", "url": "in.png"}]}, {"type": "image", "url": "out.png"}])",
            { "out.png" } },
        { "clipboard payload of another version",
            R"({"format": "tessary-clipboard", "version": 2, "assets": {}, "n": {"type": "image", "url": "a.png"}})",
            { "a.png" } },
        { "clipboard version as a float",
            R"({"format": "tessary-clipboard", "version": 1.0, "assets": {}, "n": {"type": "image", "url": "a.png"}})",
            { "a.png" } },
        { "clipboard payload without assets",
            R"({"format": "tessary-clipboard", "version": 1, "assets": [], "n": {"type": "image", "url": "a.png"}})",
            { "a.png" } },
        { "scalar", R"("a.png")", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed(preflight::urls(parse(c.value))), c.urls);
    }

    // The walk adds to what the set already holds.
    preflight::UrlSet set { "z.png" };
    preflight::urls_walk(parse(R"({"type": "image", "url": "a.png"})"), set);
    EXPECT_EQ(listed(set), (std::vector<std::string> { "a.png", "z.png" }));
}

TEST(ImageUrls, NodeUrlsLeaveOutUnresolvedVariables)
{
    // Builds s with children a and b, and c below b. Unlike the plain walk over a value, this one
    // drops URLs that start with a dollar sign, even a lone "$", but keeps an empty URL. Finding
    // b.png two levels down shows that the walk goes below the root.
    Node node { "s", parse(R"({"type": "frame", "fill": {"type": "image", "url": "$logo"}})"), {} };
    node.children.push_back({ "a", parse(R"({"type": "image", "url": ""})"), {} });
    node.children.push_back({ "b", parse(R"({"type": "image", "url": "b.png"})"), {} });
    node.children[1].children.push_back({ "c", parse(R"({"type": "image", "url": "$"})"), {} });
    preflight::UrlSet set;
    preflight::node_image_urls(node, set);
    EXPECT_EQ(listed(set), (std::vector<std::string> { "", "b.png" }));
}

TEST_F(ImageIdentity, DocumentUrlsJoinTheStoredAndExpandedTrees)
{
    // The reference "$logo" contributes only through the expanded tree, as img/logo.png. The image
    // in the metadata lies outside the children and comes from the stored tree, and img/c.png,
    // found in both, is listed once.
    auto const doc = document(R"([
        {"id": "s", "type": "frame", "children": [
            {"id": "a", "type": "image", "url": "$logo"},
            {"id": "b", "type": "image", "url": "$ not a name"},
            {"id": "c", "type": "image", "url": "img/c.png"}]},
        {"id": "broken", "type": "image", "url": "$undefined"}])",
        R"("variables": {"logo": {"value": "img/logo.png"}},
        "metadata": {"stash": {"type": "image", "url": "meta.png"}}, )");
    // Variables resolved, references left as written passed over, the stored metadata included,
    // and the root whose variable is undefined (it fails to expand) passed over.
    EXPECT_EQ(listed(preflight::document_image_urls(doc)),
        (std::vector<std::string> { "img/c.png", "img/logo.png", "meta.png" }));

    EXPECT_THAT(preflight::document_image_urls(document(R"([{"id": "s", "type": "frame"}])")), IsEmpty());
}


TEST_F(ImageIdentity, AnEditedDocumentsUrlsAreThoseOfItsOwnTree)
{
    auto const original = document(R"([
        {"id": "a", "type": "frame", "children": [{"id": "ai", "type": "image", "url": "img/a.png"}]},
        {"id": "b", "type": "frame", "children": [{"id": "bi", "type": "image", "url": "img/b.png"}]},
        {"id": "c", "type": "frame", "children": [{"id": "ci", "type": "image", "url": "$logo"}]}])",
        R"("variables": {"logo": {"value": "img/logo.png"}},
        "metadata": {"stash": {"type": "image", "url": "meta.png"}}, )");
    auto const slide = [&](size_t i) { return original.value()["children"][i]; };
    // Returns a changed value and leaves the original as it is, so each case starts from the same
    // three slides.
    auto const with_slides = [&](std::vector<json::Value> items) {
        return original.value().with("children", json::Value::array(std::move(items)));
    };
    // The doubled braces are literal ones for fmt. The image's id is the slide's id followed by i,
    // so slide b gets the image bi, as in the original document.
    auto const pictured = [&](std::string_view id, std::string_view url) {
        return parse(fmt::format(R"({{"id": "{}", "type": "frame", "children": [
            {{"id": "{}i", "type": "image", "url": "{}"}}]}})", id, id, url));
    };
    struct Case {
        std::string_view name;
        json::Value value;
    };
    // The cases cover what URLs carried over from the original could get wrong. When slide b takes
    // the image of slide a, img/b.png must go and img/a.png stay; when the variable changes, slide
    // c has a new URL although its own text is the same.
    std::vector<Case> const cases = {
        { "a slide's image changed", with_slides({ slide(0), pictured("b", "img/other.png"), slide(2) }) },
        { "a slide's image changed to another slide's",
            with_slides({ slide(0), pictured("b", "img/a.png"), slide(2) }) },
        { "a slide with an image added", with_slides({ slide(0), slide(1), slide(2), pictured("d", "img/d.png") }) },
        { "a slide removed", with_slides({ slide(1), slide(2) }) },
        { "the slides reordered", with_slides({ slide(2), slide(1), slide(0) }) },
        { "a slide replaced by another of its id", with_slides({ pictured("a", "img/new.png"), slide(1), slide(2) }) },
        { "the variable an image reads changed",
            original.value().with("variables", parse(R"({"logo": {"value": "img/logo2.png"}})")) },
        { "an image outside the slides changed",
            original.value().with("metadata", parse(R"({"stash": {"type": "image", "url": "meta2.png"}})")) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The original's URLs are found first, so that the edit has URLs to take.
        (void)preflight::document_image_urls(original);
        auto const edited = Document::check_edited(original, c.value);
        ASSERT_TRUE(edited.is_ok()) << edited.error().full_text();
        auto const text = json::write_compact(c.value);
        auto const written = edited.value().with_source(text);
        ASSERT_TRUE(written.is_ok()) << written.error().full_text();
        // Parsed from the very text given to the edited document but without any earlier document
        // behind it, so it serves as the reference for the URLs.
        auto const fresh = Document::from_bytes(m_folder / "fresh.lumo", text);
        ASSERT_TRUE(fresh.is_ok()) << fresh.error().full_text();
        EXPECT_EQ(listed(preflight::document_image_urls(written.value())),
            listed(preflight::document_image_urls(fresh.value())));
        // Edited back, the document takes from the edited one in turn.
        auto const again = Document::check_edited(written.value(), original.value());
        ASSERT_TRUE(again.is_ok()) << again.error().full_text();
        EXPECT_EQ(
            listed(preflight::document_image_urls(again.value())), listed(preflight::document_image_urls(original)));
    }
}
}
