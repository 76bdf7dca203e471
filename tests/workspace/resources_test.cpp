/*
 * Exercises how the images, fonts and imported libraries a document depends on are pinned,
 * checked, listed, hashed into a revision and carried through migration. Tests put real files in
 * the workspace folder, build a document from JSON text with the fixture's helpers and hand it to
 * the native or document functions. Pinning fails as a whole on an unusable resource, whereas the
 * dependency list still succeeds and marks that entry as missing. Files have to exist before the
 * call that reads them, and several tests change or remove them afterwards to show that an earlier
 * result no longer holds.
 */
#include "document/document.h"
#include "document/expansion.h"
#include "document/native.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "persistence/asset_store.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/resources.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
using test_files::write_file;
using test_json::compact;
using test_json::parse;
using testing::IsEmpty;

// The key of an image in the "images" section: the prefix and the first 16 characters of the
// digest of the URL, taken as a JSON string value. It depends on the URL alone, so changed image
// bytes keep the same key and show up only in "sha256".
std::string pin_id(std::string_view url)
{
    return "image-" + native::digest(json::Value(url)).substr(0, 16);
}

// The built-in files of a family, in catalog order.
std::vector<std::string> catalog_files(std::string_view family)
{
    std::vector<std::string> files;
    for (auto const& entry : render::font_catalog()) {
        if (entry.family == family)
            files.push_back(entry.file);
    }
    return files;
}

// Keeps the order in which the object yields its members, which the font pin test compares with a
// sorted list of file names.
std::vector<std::string> keys(json::Value const& object)
{
    std::vector<std::string> names;
    for (auto const& member : object.as_object())
        names.push_back(member.key.str());
    return names;
}

// One dependency entry per built-in file, in catalog order.
std::vector<json::Value> catalog_entries()
{
    std::vector<json::Value> entries;
    for (auto const& entry : render::font_catalog()) {
        entries.push_back(json::Value::object({
            { "file", json::Value(entry.file) },
            { "kind", json::Value("font") },
            { "sha256", json::Value(render::font_digest().at(entry.file)) },
        }));
    }
    return entries;
}

// A workspace folder with documents and images, and the per-user image cache in a folder of its
// own.
class Resources : public test_files::ImageWorkspace {
protected:
    // Writes the text to disk first and only then moves it into the parser, since the moved-from
    // string could no longer be written. A parse error is recorded with its full text before
    // VERIFY, which is given only a bool. A second call with the same name overwrites the earlier
    // file.
    Document parsed(std::string const& name, std::string text)
    {
        write_file(m_folder / name, text);
        auto document = Document::from_bytes(m_folder / name, std::move(text));
        if (document.is_error())
            ADD_FAILURE() << document.error().full_text();
        VERIFY(document.is_ok());
        return document.release_value();
    }

    // A compatibility document with these top-level nodes.
    Document compatibility(
        std::string_view children, std::string_view extra = {}, std::string const& name = "deck.lumo")
    {
        // The extra members are pasted directly before "children", so a non-empty value has to end
        // with a comma, as in "metadata": {"note": 1}, or the JSON is malformed.
        return parsed(
            name, R"({"version": "2.8", )" + std::string(extra) + R"("children": )" + std::string(children) + "}");
    }

    // A valid lumora document with these top-level nodes and this "resources" value.
    Document lumora(std::string_view children, json::Value resources = parse(R"({"fonts": {}, "images": {}})"))
    {
        // Features are declared last, when the children and resources are already in place, so the
        // declaration sees the final content. The document goes through text and parsed() again,
        // so tests get it the way a file would be loaded.
        auto root = native::empty().with("children", parse(children)).with("resources", std::move(resources));
        VERIFY(native::declare_features(root).is_ok());
        return parsed("native.lumo", json::write_pretty(root));
    }

    // Writes a document's asset index by hand, private as the cache keeps it.
    void write_index(stdfs::path const& document, std::string_view text)
    {
        // The modes are set explicitly because newly created folders and files follow the process
        // umask. An index readable by others is rejected, as the revision test shows with mode
        // 0644. The file name comes from the document's path, so callers must pass the path the
        // document itself carries.
        stdfs::create_directories(m_cache);
        VERIFY(::chmod(m_cache.c_str(), 0700) == 0);
        auto const path = m_cache / (asset_store::key(document) + ".json");
        write_file(path, text);
        VERIFY(::chmod(path.c_str(), 0600) == 0);
    }
};

// The text names no font family on purpose, so it falls back to the default one. Pinning a
// document with these nodes needs img/a.png in the folder, which the tests create first.
constexpr std::string_view k_text_and_image = R"([{"id": "s", "type": "frame", "children": [
    {"id": "t", "type": "text", "content": "Hello"},
    {"id": "i", "type": "image", "url": "img/a.png"}]}])";

TEST_F(Resources, PinsImagesAndTheBuiltInFilesOfUsedFamilies)
{
    image("img/a.png", "pixels");
    auto const doc = compatibility(k_text_and_image);
    auto const pins = native::pins(doc);
    ASSERT_THAT(pins, IsOk());

    EXPECT_EQ(pins.value()["images"],
        json::Value::object({ { pin_id("img/a.png"),
            json::Value::object({
                { "sha256", json::Value(crypto::sha256_hex("pixels")) },
                { "url", json::Value("img/a.png") },
            }) } }));
    // A text without "fontFamily" uses Sora: every Sora file is pinned, and nothing else.
    auto const sora = catalog_files("Sora");
    ASSERT_FALSE(sora.empty());
    auto const& fonts = pins.value()["fonts"];
    auto expected_files = sora;
    // The catalog has an order of its own, while the pins are keyed by file name and come out
    // sorted, so the expected list is sorted before comparing.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(keys(fonts), expected_files);
    EXPECT_EQ(fonts[sora.front()],
        json::Value::object({
            { "family", json::Value("Sora") },
            { "file", json::Value(sora.front()) },
            { "sha256", json::Value(render::font_digest().at(sora.front())) },
            { "source", json::Value("bundled") },
        }));
}

TEST_F(Resources, PinsWithoutImagesHaveAnEmptyImageSection)
{
    // A frame has no text and so needs no font. Both sections are still written, as empty objects
    // and not left out.
    auto const doc = compatibility(R"([{"id": "s", "type": "frame"}])");
    auto const pins = native::pins(doc);
    ASSERT_THAT(pins, IsOk());
    EXPECT_EQ(compact(pins.value()), R"({"fonts":{},"images":{}})");
}

TEST_F(Resources, UsedFontsCoverRunsChildrenAndDisabledNodes)
{
    // The inline style covers only the "a" of "ab", yet its family counts next to the node's own.
    // The disabled child names no family and still adds the default one, while the frame's
    // "fontFamily" is ignored because the node is not a text. That leaves three families out of
    // the four that appear here or are implied.
    auto const node_data = parse(R"({"type": "text", "content": "ab", "fontFamily": "Anton",
        "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 1, "style": {"fontFamily": "Caveat"}}]}}})");
    Node node { "t", node_data, {} };
    node.children.push_back({ "u", parse(R"({"type": "text", "content": "x", "enabled": false})"), {} });
    node.children.push_back({ "f", parse(R"({"type": "frame", "fontFamily": "Outfit"})"), {} });
    std::set<std::string> families;
    ASSERT_THAT(native::used_fonts::collect(node, families), IsOk());
    EXPECT_EQ(families, (std::set<std::string> { "Anton", "Caveat", "Sora" }));

    // The content is two characters long and the run ends at 9, so collecting fails instead of
    // cutting the range short.
    Node broken { "b", parse(R"({"type": "text", "content": "ab",
            "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 9, "style": {}}]}}})"),
        {} };
    EXPECT_THAT(native::used_fonts::collect(broken, families), FailsWith("Text range exceeds content"));
}

TEST_F(Resources, ImagesAtTheSizeLimit)
{
    // Creates an empty file and lets truncate extend it with zero bytes, so a file of the full
    // size exists without the test having to write its content.
    auto const sized = [&](std::string const& name, off_t size) {
        auto const path = image(name, "");
        VERIFY(::truncate(path.c_str(), size) == 0);
    };
    sized("img/limit.png", off_t(native::MAX_PINNED_IMAGE_BYTES));
    sized("img/over.png", off_t(native::MAX_PINNED_IMAGE_BYTES + 1));

    // The limit is inclusive: a file of exactly MAX_PINNED_IMAGE_BYTES is pinned and one byte more
    // is refused.
    auto const at_limit = compatibility(R"([{"id": "i", "type": "image", "url": "img/limit.png"}])");
    EXPECT_THAT(native::pins(at_limit), IsOk());

    auto const over = compatibility(R"([{"id": "i", "type": "image", "url": "img/over.png"}])");
    EXPECT_THAT(native::pins(over), FailsWith("Image exceeds 32 MiB"));
    // The same oversized image that makes pins() fail does not fail the list. Its entry carries
    // the error text under "missing" in place of a "sha256", and "ready" turns false.
    auto const listed = native::dependencies(over);
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(listed.value()["resources"][0],
        parse(R"({"kind": "image", "missing": "Image exceeds 32 MiB", "url": "img/over.png"})"));
    EXPECT_EQ(listed.value()["ready"], json::Value(false));
}

TEST_F(Resources, PinsFailForImagesThatCannotBeRead)
{
    // Sets up the local copy of a remote image: a record named after the hash of the URL states
    // the hash of the bytes, and the object file is named after that stated hash. The object's
    // content is deliberately something else, so reading it has to end in a mismatch.
    std::string const url = "https://example.com/logo.png";
    auto const recorded = crypto::sha256_hex("downloaded bytes");
    image(".tessary-assets/remote/" + crypto::sha256_hex(url) + ".json",
        R"({"url": ")" + url + R"(", "sha256": ")" + recorded + R"("})");
    image(".tessary-assets/objects/" + recorded + ".image", "bytes changed since the download");

    struct Case {
        std::string name;
        std::string url;
        std::string error;
    };
    // A FIFO in an image's place is refused at once, never read as an empty image.
    stdfs::create_directories(m_folder / "img");
    // No writer ever opens this FIFO, so a plain blocking open for reading would wait forever and
    // hang the test instead of failing it.
    VERIFY(::mkfifo((m_folder / "img" / "pipe.png").c_str(), 0600) == 0);
    std::vector<Case> const cases = {
        { "missing file", "img/none.png", "Missing image asset img/none.png: " + system_text(ENOENT) },
        { "a FIFO", "img/pipe.png", "Not a regular file" },
        { "cached bytes that differ from the record", url, "Cached image hash mismatch" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const doc = compatibility(R"([{"id": "i", "type": "image", "url": ")" + c.url + R"("}])");
        EXPECT_THAT(native::pins(doc), FailsWith(c.error));
    }
    // The dependency list names the FIFO as missing.
    auto const listed = native::dependencies(compatibility(R"([{"id": "i", "type": "image", "url": "img/pipe.png"}])"));
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(listed.value()["ready"], json::Value(false));
    EXPECT_EQ(listed.value()["resources"][0]["missing"], json::Value("Not a regular file"));
}

TEST_F(Resources, FontsThatNoFaceServesAreRefused)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    // The first case leaves out weight and style and is reported with the defaults, 400 and
    // regular. The second shows the word "bold" turned into the number 700 in the message.
    static constexpr Case cases[] = {
        { "regular", R"({"id": "t", "type": "text", "content": "x", "fontFamily": "Nowhere Sans"})",
            "Nowhere Sans (weight 400, regular) isn't bundled or installed on this Mac. Install it or choose another "
            "font." },
        { "bold italic",
            R"({"id": "t", "type": "text", "content": "x", "fontFamily": "Nowhere Sans", "fontWeight": "bold",
                "fontStyle": "italic"})",
            "Nowhere Sans (weight 700, italic) isn't bundled or installed on this Mac. Install it or choose another "
            "font." },
    };
    auto const renderer = render::Renderer::create();
    ASSERT_THAT(renderer, IsOk());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const children = "[" + std::string(c.text) + "]";
        auto const doc = compatibility(children);
        // The three calls have to agree on the message. The lumora document has empty resource
        // sections, so check_pins() finds the unusable family from the text nodes and not from a
        // pin.
        EXPECT_THAT(native::ensure_installed_fonts(*renderer, doc), FailsWith(c.error));
        EXPECT_THAT(native::pins(doc), FailsWith(c.error));
        EXPECT_THAT(native::check_pins(lumora(children)), FailsWith(c.error));
    }
    // Built-in faces need nothing installed.
    EXPECT_THAT(native::ensure_installed_fonts(*renderer, compatibility(k_text_and_image)), IsOk());
}

TEST_F(Resources, PinChecksCompareWithTheCurrentFiles)
{
    auto const path = image("img/a.png", "pixels");
    auto const pins = native::pins(compatibility(k_text_and_image));
    ASSERT_THAT(pins, IsOk());
    // Pins taken from the compatibility document fit the lumora one because both have the same
    // children and live in the same folder, so the image URL leads to the same file.
    EXPECT_THAT(native::check_resource_pins(lumora(k_text_and_image, *pins)), IsOk());
    EXPECT_THAT(native::check_pins(lumora(k_text_and_image, *pins)), IsOk());

    auto const sora = catalog_files("Sora").front();
    // Replaces the whole "fonts" section with a single pin and keeps the valid image pins, so the
    // font is the only thing that can fail the check.
    auto const font_pin = [&](std::string const& file, std::string const& sha256) {
        return pins.value().with("fonts",
            json::Value::object({ { file,
                json::Value::object({
                    { "family", json::Value("Sora") },
                    { "file", json::Value(file) },
                    { "sha256", json::Value(sha256) },
                    { "source", json::Value("bundled") },
                }) } }));
    };
    struct Case {
        std::string name;
        json::Value resources;
        std::string error;
    };
    // The first pin names a file that is not in the catalog, so there is nothing to compare its
    // hash with. The second names a real file with a hash that cannot match, and the message then
    // quotes the file name.
    std::vector<Case> const cases = {
        { "font file no longer built in", font_pin("Gone-Regular.ttf", std::string(64, 'a')),
            "Pinned font is not bundled" },
        { "font file changed", font_pin(sora, std::string(64, 'a')), "Pinned font changed: \"" + sora + "\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(native::check_resource_pins(lumora(k_text_and_image, c.resources)), FailsWith(c.error));
    }

    // The pins still hold the hash of "pixels", so new content is reported as a change. Removing
    // the file afterwards gives the read error instead, which tells a lost image from an altered
    // one.
    write_file(path, "other pixels");
    EXPECT_THAT(
        native::check_resource_pins(lumora(k_text_and_image, *pins)), FailsWith("Pinned image changed: \"img/a.png\""));
    stdfs::remove(path);
    EXPECT_THAT(native::check_resource_pins(lumora(k_text_and_image, *pins)),
        FailsWith("Missing image asset img/a.png: " + system_text(ENOENT)));
}

TEST_F(Resources, CompatibilityDocumentsAreNotChecked)
{
    // Both the font and the image are unusable, and pins() would fail on either. The checks pass
    // because the document is in the compatibility format. The same font in a lumora document
    // makes check_pins() fail.
    auto const doc = compatibility(R"([{"id": "t", "type": "text", "content": "x", "fontFamily": "Nowhere Sans"},
        {"id": "i", "type": "image", "url": "img/none.png"}])");
    EXPECT_THAT(native::check_resource_pins(doc), IsOk());
    EXPECT_THAT(native::check_pins(doc), IsOk());
}

TEST_F(Resources, DependenciesListEveryResource)
{
    image("img/a.png", "pixels");
    auto const doc = compatibility(R"([{"id": "s", "type": "frame", "children": [
        {"id": "t", "type": "text", "content": "x", "fontFamily": "Nowhere Sans"},
        {"id": "a", "type": "image", "url": "img/a.png"},
        {"id": "b", "type": "image", "url": "img/b.png"}]}])");
    auto const listed = native::dependencies(doc);
    ASSERT_THAT(listed, IsOk());

    // The expected order is images, then every built-in file, then the fonts that would have to be
    // installed. An image that can't be read has the error text under "missing", a font just true.
    std::vector<json::Value> expected {
        json::Value::object({
            { "kind", json::Value("image") },
            { "sha256", json::Value(crypto::sha256_hex("pixels")) },
            { "url", json::Value("img/a.png") },
        }),
        json::Value::object({
            { "kind", json::Value("image") },
            { "missing", json::Value("Missing image asset img/b.png: " + system_text(ENOENT)) },
            { "url", json::Value("img/b.png") },
        }),
    };
    for (auto const& entry : catalog_entries())
        expected.push_back(entry);
    expected.push_back(parse(
        R"({"family": "Nowhere Sans", "kind": "installedFont", "missing": true, "style": "regular", "weight": 400})"));
    // The hash is the digest of the finished "resources" array, so both the entries and their
    // order count towards it.
    auto const resources = json::Value::array(expected);
    EXPECT_EQ(listed.value(),
        json::Value::object({
            { "hash", json::Value(native::digest(resources)) },
            { "ready", json::Value(false) },
            { "resources", resources },
        }));

    // With the installed fonts an export used, in the order given.
    std::vector<render::InstalledFont> const fonts {
        { "Zeta", 500, "italic", std::nullopt, std::string(64, 'c') },
        { "Alpha", 400, "regular", "Alpha-Regular", std::string(64, 'd') },
    };
    // The fonts passed in are used as they are: "Zeta" stays ahead of "Alpha", so the list is not
    // sorted.
    auto const with_fonts = native::dependencies_with_installed_fonts(doc, fonts);
    ASSERT_THAT(with_fonts, IsOk());
    auto const& entries = with_fonts.value()["resources"];
    // Two images, the whole catalog and the two given fonts. There is no room in this count for
    // the "Nowhere Sans" entry of the plain list, as the given fonts take the place of the fonts
    // derived from the document.
    ASSERT_EQ(entries.size(), 2 + render::font_catalog().size() + 2);
    EXPECT_EQ(entries[entries.size() - 2],
        json::Value::object({ { "font", fonts[0].to_json() }, { "kind", "installedFont" } }));
    EXPECT_EQ(entries[entries.size() - 1],
        json::Value::object({ { "font", fonts[1].to_json() }, { "kind", "installedFont" } }));
}

TEST_F(Resources, DocumentsWithOnlyBuiltInFontsShareOneDependencyHash)
{
    // The two documents differ in format, in content and in the family they use. Their hashes
    // still agree because the list holds the whole catalog and not just the files in use, and
    // neither document adds an image or a library.
    auto const first = native::dependencies(compatibility(R"([{"id": "t", "type": "text", "content": "x"}])"));
    auto const second = native::dependencies(
        lumora(R"([{"id": "f", "type": "frame", "children": [{"id": "t", "type": "text", "content": "y",
            "fontFamily": "Anton"}]}])"));
    ASSERT_THAT(first, IsOk());
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ(first.value()["resources"], json::Value::array(catalog_entries()));
    EXPECT_EQ(first.value()["ready"], json::Value(true));
    EXPECT_EQ(first.value()["hash"], second.value()["hash"]);
}

TEST_F(Resources, DependenciesNameTheLibraries)
{
    // The library has to be on disk before the document is parsed, because the import is loaded
    // then. The fingerprint checked below already belongs to the parsed document.
    stdfs::create_directories(m_folder / "lib");
    write_file(m_folder / "lib" / "brand.lumo",
        R"({"version": "2.8", "children": [{"id": "b", "type": "frame", "reusable": true}]})");
    auto const doc = compatibility(R"([{"id": "s", "type": "frame"}])", R"("imports": {"brand": "lib/brand.lumo"}, )");
    ASSERT_FALSE(doc.libraries().fingerprint.empty());
    auto const listed = native::dependencies(doc);
    ASSERT_THAT(listed, IsOk());
    auto const& entries = listed.value()["resources"];
    // The libraries share one entry at the very end of the list, identified by the fingerprint of
    // the loaded set.
    EXPECT_EQ(entries[entries.size() - 1],
        json::Value::object({ { "fingerprint", json::Value(doc.libraries().fingerprint) }, { "kind", "libraries" } }));
}

TEST_F(Resources, ExpansionErrorsEndTheResourceLists)
{
    auto const doc = compatibility(R"([{"id": "r", "type": "ref", "ref": "nothing"}])");
    // The expected text is taken from the expansion itself, so this test doesn't depend on its
    // wording. It only requires that the functions below pass the error on unchanged.
    auto const expected = document::expand(doc, "r");
    ASSERT_TRUE(expected.is_error());
    auto const text = expected.error().full_text();
    EXPECT_THAT(native::resource_urls(doc), FailsWith(text));
    EXPECT_THAT(native::pins(doc), FailsWith(text));
    EXPECT_THAT(native::dependencies(doc), FailsWith(text));
    EXPECT_THAT(native::dependencies_with_installed_fonts(doc, {}), FailsWith(text));
}

TEST_F(Resources, AssetRevisionWithoutImagesFontsOrLibrariesIsTheIndexVersion)
{
    // This URL adds nothing to the revision, so what remains is the bare version from the
    // document's index: 0 while there is no index file, then 7 once one is written.
    auto const doc = compatibility(R"([{"id": "i", "type": "image", "url": "$unresolved"}])");
    EXPECT_EQ(document::asset_revision_with_fonts(doc, {}).value(), 0u);
    write_index(doc.path(), R"({"assets": {}, "version": 7})");
    EXPECT_EQ(document::asset_revision_with_fonts(doc, {}).value(), 7u);

    // A version that is not a non-negative integer counts as 0.
    write_index(doc.path(), R"({"assets": {}, "version": -3})");
    EXPECT_EQ(document::asset_revision_with_fonts(doc, {}).value(), 0u);

    // An index that is not private fails the revision.
    VERIFY(::chmod((m_cache / (asset_store::key(doc.path()) + ".json")).c_str(), 0644) == 0);
    EXPECT_THAT(document::asset_revision_with_fonts(doc, {}), FailsWith("Invalid private asset index"));
}

TEST_F(Resources, AssetRevisionFollowsImagesAndFonts)
{
    auto const path = image("img/a.png", "pixels");
    auto const doc = compatibility(R"([{"id": "a", "type": "image", "url": "img/a.png"},
        {"id": "b", "type": "image", "url": "img/b.png"}])");
    write_index(doc.path(), R"({"assets": {}, "version": 5})");

    // Rebuilds the hashed text by hand: a compact JSON array of URL and revision pairs in document
    // order. The second image doesn't exist and is entered as null, so a missing image neither
    // fails the revision nor drops out of it.
    auto const revision = preflight::image_revision(doc, "img/a.png");
    ASSERT_TRUE(revision.has_value());
    auto const text = R"([["img/a.png",)" + revision->to_compact_text() + R"(],["img/b.png",null]])";
    auto const digest = crypto::sha256(text);
    uint64_t number = 0;
    // Reads the first eight digest bytes as a big-endian number, so the bytes 01 23 45 67 89 ab cd
    // ef become 0x0123456789abcdef.
    for (size_t i = 0; i < 8; ++i)
        number = number << 8 | digest[i];
    auto const first = document::asset_revision_with_fonts(doc, {});
    ASSERT_THAT(first, IsOk());
    // The mask keeps the low 52 bits, which turns 0x0123456789abcdef into 0x3456789abcdef. The
    // index version, 5 here, is added after the masking and is not part of the hashed text.
    EXPECT_EQ(*first, (number & ((uint64_t(1) << 52) - 1)) + 5);

    std::vector<json::Value> const fonts { parse(R"({"font": {"family": "X"}, "kind": "installedFont"})") };
    auto const with_fonts = document::asset_revision_with_fonts(doc, fonts);
    ASSERT_THAT(with_fonts, IsOk());
    EXPECT_NE(*with_fonts, *first);

    // Changes only the file times, to 1000 s for access and 2000 s for modification, each with a
    // few nanoseconds. The bytes are still "pixels", so the new revision shows that it follows the
    // file's metadata and not just a hash of its content.
    struct timespec const times[2] = { { 1000, 1 }, { 2000, 2 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto const touched = document::asset_revision_with_fonts(doc, {});
    ASSERT_THAT(touched, IsOk());
    EXPECT_NE(*touched, *first);
}

TEST_F(Resources, AssetRevisionFollowsLibraryIndexes)
{
    stdfs::create_directories(m_folder / "lib");
    auto const library = m_folder / "lib" / "brand.lumo";
    write_file(library, R"({"version": "2.8", "children": [{"id": "b", "type": "frame", "reusable": true}]})");
    auto const doc = compatibility(R"([{"id": "s", "type": "frame"}])", R"("imports": {"brand": "lib/brand.lumo"}, )");
    ASSERT_EQ(doc.libraries().files.size(), 1u);
    // The path as the document stored it. Both the hashed text and the name of the library's index
    // file depend on it, so the test takes it from here and doesn't assume that it is spelled like
    // the path written above.
    auto const& loaded = doc.libraries().files.begin()->first;

    // Without images the hashed text is the fingerprint, the library's path, a colon and the
    // version from the library's index. The document has no index of its own, so nothing is added
    // after the masking.
    auto const expected = [&](std::string_view version) {
        auto const text = doc.libraries().fingerprint + loaded.string() + ":" + std::string(version);
        auto const digest = crypto::sha256(text);
        uint64_t number = 0;
        for (size_t i = 0; i < 8; ++i)
            number = number << 8 | digest[i];
        return number & ((uint64_t(1) << 52) - 1);
    };
    EXPECT_EQ(document::asset_revision_with_fonts(doc, {}).value(), expected("0"));
    write_index(loaded, R"({"assets": {}, "version": 3})");
    EXPECT_EQ(document::asset_revision_with_fonts(doc, {}).value(), expected("3"));
    write_index(loaded, R"({"assets": {}})");
    // An index without a "version" is entered as "null", while a missing index file is entered as
    // "0", so the two states give different revisions.
    EXPECT_EQ(document::asset_revision_with_fonts(doc, {}).value(), expected("null"));
}

TEST_F(Resources, MigrationMakesALumoraDocument)
{
    image("img/a.png", "pixels");
    auto const source = compatibility(R"([{"id": "s", "type": "frame", "semantic": {"role": "slide"}, "children": [
        {"id": "t", "type": "text", "content": "Hello"},
        {"id": "i", "type": "image", "url": "img/a.png"}]}])",
        R"("metadata": {"note": 1}, )");
    auto const migrated = native::migrate(source);
    ASSERT_THAT(migrated, IsOk());
    auto const& root = migrated.value();
    EXPECT_THAT(native::validate(root), IsOk());
    EXPECT_EQ(root["format"], json::Value("lumora"));
    EXPECT_EQ(root["version"], json::Value("1.0"));
    EXPECT_EQ(root["$schema"], json::Value(native::schema_url(native::Family::Lumora)));
    EXPECT_TRUE(root["documentId"].is_string());
    // The source has no "documentId", so the lineage records only the hash of its content and no
    // parent id.
    EXPECT_EQ(root["lineage"],
        json::Value::object({ { "parentContentHash", json::Value(native::content_hash(source.value()).value()) } }));
    EXPECT_EQ(root["resources"], native::pins(source).value());
    // "semantics" is listed because the frame has a "semantic" member. The migration test below
    // has none and gets only the other two.
    EXPECT_EQ(root["requires"], parse(R"(["resource-pins", "scene", "semantics"])"));
    EXPECT_EQ(root["children"], source.value()["children"]);
    EXPECT_EQ(root["metadata"], source.value()["metadata"]);

    // The source is unchanged, and a failing pin makes the whole migration fail.
    EXPECT_EQ(source.value()["format"], json::Value());
    stdfs::remove(m_folder / "img" / "a.png");
    EXPECT_THAT(native::migrate(source), FailsWith("Missing image asset img/a.png: " + system_text(ENOENT)));
}

TEST_F(Resources, MigrationOfAVarnelDocumentKeepsItsIdAsTheParent)
{
    auto root = native::empty();
    // Copied into a string of its own, because root is replaced in the next statement and the old
    // id is needed for the comparisons at the end.
    auto const old_id = std::string(root["documentId"].as_string());
    // Turns the empty document into one of the older family by replacing its format, schema and
    // rendering profile. The lineage is given a recognisable hash, so the test can tell whether
    // migration keeps it.
    root = root.with("format", json::Value("varnel"))
               .with("$schema", json::Value(native::schema_url(native::Family::Varnel)))
               .with("rendering", parse(R"({"colorSpace": "srgb", "profile": "varnel-1", "units": "px"})"))
               .with("children", parse(R"([{"id": "t", "type": "text", "content": "x"}])"))
               .with("lineage", parse(R"({"parentContentHash": "old"})"));
    auto const source = parsed("old.varn", json::write_pretty(root));
    auto const migrated = native::migrate(source);
    ASSERT_THAT(migrated, IsOk());
    EXPECT_EQ(migrated.value()["format"], json::Value("lumora"));
    EXPECT_EQ(migrated.value()["rendering"]["profile"], json::Value("lumora-1"));
    // Migration assigns a new id, and the old one survives only as "parentDocumentId".
    EXPECT_NE(migrated.value()["documentId"], json::Value(old_id));
    // The source's own lineage is replaced and not extended: "old" is gone, and the hash is that
    // of the source document itself.
    EXPECT_EQ(migrated.value()["lineage"],
        json::Value::object({
            { "parentContentHash", json::Value(native::content_hash(source.value()).value()) },
            { "parentDocumentId", json::Value(old_id) },
        }));
    EXPECT_EQ(migrated.value()["requires"], parse(R"(["resource-pins", "scene"])"));
}

}
