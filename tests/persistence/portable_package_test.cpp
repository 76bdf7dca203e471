/*
 * Tests the packaging of a document into a self-contained copy: a new file plus a sibling folder
 * with its images, with imported components and variables resolved into plain nodes. The fixture
 * writes a deck into a temporary workspace, opens it and packages it to a path under decks, after
 * which the tests read the result back from disk. Successful runs are checked for content, names
 * and modes; refused or failed runs are checked through folder listings. The last test calls the
 * URL rewriting step directly on a JSON value.
 */
#include "document/native.h"
#include "document/portable_value.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "persistence/portable_package.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cerrno>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using test_files::read_file;
using test_files::TempFolder;
using test_files::write_file;

// Meant for text known to be valid JSON, since the value is released without looking at the error
// case.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

constexpr std::string_view k_refused = "Choose a new .lumo, .varn or .pen path inside the workspace";

// Every file and folder below a folder, relative to it.
std::set<std::string> listing(stdfs::path const& folder)
{
    // A link to nothing is listed under its own name, because relative() resolves just the part of
    // a path that exists; the failed-write test relies on this.
    std::set<std::string> names;
    for (auto const& entry : stdfs::recursive_directory_iterator(folder))
        names.insert(stdfs::relative(entry.path(), folder).string());
    return names;
}

class PortablePackage : public testing::Test {
protected:
    // The destination's parent has to exist beforehand: packaging into a missing folder fails, as
    // the case nowhere/copy.lumo shows.
    void SetUp() override { stdfs::create_directories(m_root / "decks"); }

    // A native document at deck.lumo whose slide shows these image URLs.
    Document native_document(std::vector<std::string> const& urls)
    {
        std::vector<json::Value> children;
        for (auto const& url : urls) {
            // The id is built from the size before the push, so the rectangles are r0, r1, r2 in
            // URL order.
            children.push_back(json::Value::object({
                { "fill", json::Value::object({ { "type", json::Value("image") }, { "url", json::Value(url) } }) },
                { "height", json::Value(10) },
                { "id", json::Value("r" + std::to_string(children.size())) },
                { "type", json::Value("rectangle") },
                { "width", json::Value(10) },
            }));
        }
        auto slide = json::Value::object(
            { { "children", json::Value::array(std::move(children)) }, { "height", json::Value(300) },
                { "id", json::Value("s1") }, { "type", json::Value("frame") }, { "width", json::Value(400) } });
        auto const root = native::empty().with("children", json::Value::array({ slide }));
        return open(json::write_pretty(root));
    }

    Document open(std::string text)
    {
        // The same text goes to disk and then, moved, into the document, so the open document
        // matches its file.
        auto const path = m_temp.write("deck.lumo", text);
        return Document::parse_scoped(path, std::move(text), m_root).release_value();
    }

    Result<json::Value> package(Document const& document, std::string_view path = "decks/copy.lumo")
    {
        return preflight::package(document, path, m_root);
    }

    TempFolder m_temp { "lumora-package" };
    // Initialised from m_temp, so it has to be declared after it.
    stdfs::path const m_root = m_temp.path();
};

TEST_F(PortablePackage, WritesACopyWithItsOwnAssets)
{
    m_temp.write("a.bmp", test_files::tiny_image(1));
    // Same bytes as a.bmp under another name, so the three URLs below come to two assets.
    m_temp.write("same.bmp", test_files::tiny_image(1));
    m_temp.write("b.bmp", test_files::tiny_image(2));
    auto const document = native_document({ "a.bmp", "same.bmp", "b.bmp" });
    auto const source = read_file(m_root / "deck.lumo");

    auto const result = package(document);
    ASSERT_THAT(result, IsOk());
    auto const sha_a = crypto::sha256_hex(test_files::tiny_image(1));
    auto const sha_b = crypto::sha256_hex(test_files::tiny_image(2));
    EXPECT_EQ(result.value(),
        json::Value::object({
            { "assetDirectory", json::Value((m_root / "decks/copy.assets").string()) },
            { "assets", json::Value(2) },
            { "flattenedLibraries", json::Value(0) },
            { "originalUnchanged", json::Value(true) },
            { "path", json::Value((m_root / "decks/copy.lumo").string()) },
        }));
    EXPECT_EQ(listing(m_root / "decks"),
        (std::set<std::string> {
            "copy.lumo", "copy.assets", "copy.assets/" + sha_a + ".image", "copy.assets/" + sha_b + ".image" }));
    for (auto const& sha : { sha_a, sha_b }) {
        auto const file = m_root / "decks/copy.assets" / (sha + ".image");
        // Assets are named by the hash of their bytes, so the name can be checked against the
        // content.
        EXPECT_EQ(crypto::sha256_hex(read_file(file)), sha);
        EXPECT_EQ(test_files::lstat_of(file).st_mode & 0777, 0600u);
    }
    EXPECT_EQ(test_files::lstat_of(m_root / "decks/copy.lumo").st_mode & 0777, 0600u);

    auto const copy = parse(read_file(m_root / "decks/copy.lumo"));
    auto const& shapes = copy["children"][0]["children"];
    EXPECT_EQ(shapes[0]["fill"]["url"], json::Value("copy.assets/" + sha_a + ".image"));
    EXPECT_EQ(shapes[1]["fill"]["url"], json::Value("copy.assets/" + sha_a + ".image"));
    EXPECT_EQ(shapes[2]["fill"]["url"], json::Value("copy.assets/" + sha_b + ".image"));
    // The copy is a document of its own with a new id; its lineage points back to the source by id
    // and by content hash.
    EXPECT_NE(copy["documentId"], document.value()["documentId"]);
    EXPECT_EQ(copy["lineage"]["parentDocumentId"], document.value()["documentId"]);
    EXPECT_EQ(copy["lineage"]["parentContentHash"], json::Value(native::content_hash(document.value()).value()));
    EXPECT_EQ(read_file(m_root / "deck.lumo"), source);
}

TEST_F(PortablePackage, RefusesDestinationsAndLeavesNothing)
{
    // With no images, what is refused below is the destination and not an asset.
    auto const document = native_document({});
    m_temp.write("decks/taken.lumo", "x");
    // The asset folder's name comes from the destination's stem, so this one blocks
    // decks/left.lumo although no such file exists.
    stdfs::create_directories(m_root / "decks/left.assets");
    TempFolder outside { "lumora-outside" };
    struct Case {
        std::string_view name;
        std::string path;
        std::string_view error;
    };
    Case const cases[] = {
        { "the document's own path", "deck.lumo", k_refused },
        { "an existing file", "decks/taken.lumo", k_refused },
        { "outside the workspace", (outside.path() / "copy.lumo").string(), k_refused },
        { "another extension", "decks/copy.json", k_refused },
        { "a leftover asset folder", "decks/left.lumo", "The asset folder already exists; choose another filename" },
        { "a folder that does not exist", "nowhere/copy.lumo", "No such file or directory" },
    };
    // Taken after the obstacles are in place, so that they count as expected content and a refused
    // call may add nothing to it.
    auto const before = listing(m_root);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(package(document, c.path), FailsWith(c.error));
        EXPECT_EQ(listing(m_root), before);
    }
    EXPECT_TRUE(stdfs::is_empty(outside.path()));
}

TEST_F(PortablePackage, HoldsImagesToTheirLimits)
{
    // The fill byte gives each large file its own content; equal files would share one asset name.
    auto const big
        = [&](std::string const& name, size_t size, char fill) { write_file(m_root / name, std::string(size, fill)); };
    big("exact.bin", preflight::MAX_PACKAGE_ASSET_BYTES, 'e');
    big("over.bin", preflight::MAX_PACKAGE_ASSET_BYTES + 1, 'o');
    // Five files, a.bin to e.bin, each under the 32 MiB limit for one asset: together 150 MiB,
    // above 128 MiB, where four would make 120 MiB.
    for (char c = 'a'; c < 'f'; ++c)
        big(std::string(1, c) + ".bin", 30 * 1024 * 1024, c);
    struct Case {
        std::string_view name;
        std::vector<std::string> urls;
        std::optional<std::string_view> error;
    };
    // The case that succeeds stands last, because it leaves decks/copy.lumo and its asset folder
    // behind, and a later case with the same destination would be refused for that.
    Case const cases[] = {
        { "one byte too many", { "over.bin" }, "Asset exceeds 32 MiB" },
        { "five of 30 MiB", { "a.bin", "b.bin", "c.bin", "d.bin", "e.bin" }, "Portable assets exceed 128 MiB" },
        { "a missing image", { "gone.bin" }, "Missing image asset gone.bin: No such file or directory" },
        { "exactly 32 MiB", { "exact.bin" }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const before = listing(m_root / "decks");
        auto const result = package(native_document(c.urls));
        if (c.error) {
            EXPECT_THAT(result, FailsWith(*c.error));
            EXPECT_EQ(listing(m_root / "decks"), before);
        } else {
            EXPECT_THAT(result, IsOk());
        }
    }
}

TEST_F(PortablePackage, AFailedWriteRemovesTheAssetFolderAndLeavesWhatAppeared)
{
    m_temp.write("a.bmp", test_files::tiny_image(1));
    auto const document = native_document({ "a.bmp" });
    // A name that the destination check does not see (a link to nothing) but that the final
    // write meets, as a file created meanwhile by another program would be.
    stdfs::create_symlink("nothing-here", m_root / "decks/copy.lumo");
    // The asset folder is written before the document, so this late refusal has to take the folder
    // away again while the link stays.
    EXPECT_THAT(package(document), FailsWith("Refusing to replace a symlink or non-file"));
    EXPECT_EQ(listing(m_root / "decks"), (std::set<std::string> { "copy.lumo" }));
    EXPECT_EQ(stdfs::read_symlink(m_root / "decks/copy.lumo"), "nothing-here");

    stdfs::remove(m_root / "decks/copy.lumo");
    {
        // The inner block limits the simulated full disk to one call; the first write fails, and
        // afterwards decks must hold neither document nor asset folder.
        fs::testing::FailAt const failing(1, ENOSPC, fs::Op::Write);
        auto const result = package(document);
        ASSERT_TRUE(result.is_error());
        EXPECT_THAT(result.error().full_text(), testing::HasSubstr(test_files::system_text(ENOSPC)));
    }
    EXPECT_TRUE(stdfs::is_empty(m_root / "decks"));
}

TEST_F(PortablePackage, FlattensImportedComponentsUnderFreshIds)
{
    m_temp.write("brand.lumo", R"({"version": "2.8",
        "variables": {"greeting": {"type": "string", "value": "Hello"}}, "children": [{"id": "card", "type": "frame", "reusable": true,
        "width": 100, "height": 50, "children": [{"id": "title", "type": "text", "content": "$greeting"}]}]})");
    // The deck names a node inside the instance by the path inst/title, and the comment targets
    // inst itself; both names must follow the nodes to their new ids.
    std::string text = R"({"version": "2.8", "imports": {"brand": "brand.lumo"},
        "variables": {"accent": {"type": "color", "value": "#ff0000"}},
        "metadata": {"tessary": {"version": 1, "layerLocks": {"inst/title": true},
            "comments": [{"id": "c1", "target": "inst", "root": "s1", "text": "Look"}]}},
        "children": [{"id": "s1", "type": "frame", "width": 400, "height": 300, "fill": "$accent", "children": [
            {"id": "inst", "type": "ref", "ref": "brand:card"}]}]})";
    auto const path = m_temp.write("deck.lumo", text);
    auto const document = Document::from_bytes(path, std::move(text)).release_value();
    ASSERT_EQ(document.libraries().components.size(), 1u);

    auto const result = package(document);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result.value()["flattenedLibraries"], json::Value(1));
    auto const copy = parse(read_file(m_root / "decks/copy.lumo"));
    // Imported components and variable values are written into the nodes, so the copy needs
    // neither table.
    EXPECT_FALSE(copy.contains("imports"));
    EXPECT_FALSE(copy.contains("variables"));
    auto const& slide = copy["children"][0];
    EXPECT_EQ(slide["id"], json::Value("s1"));
    EXPECT_EQ(slide["fill"], json::Value("#ff0000"));
    auto const& card = slide["children"][0];
    auto const& title = card["children"][0];
    EXPECT_FALSE(card.contains("ref"));
    EXPECT_EQ(title["content"], json::Value("Hello"));
    std::set<std::string> const ids = { std::string(card["id"].as_string()), std::string(title["id"].as_string()) };
    EXPECT_EQ(ids.size(), 2u);
    for (auto const& id : ids)
        EXPECT_TRUE(id.starts_with("ts_")) << id;
    // The copy's nodes are the document's portable value, fresh ids included.
    EXPECT_EQ(copy["children"], component_imports::portable_value(document).value()["children"]);
    auto const& settings = copy["metadata"]["tessary"];
    // The lock of inst/title is now keyed by the title's new id, while s1, a node of the deck
    // itself, keeps its id in the comment's root.
    EXPECT_EQ(settings["layerLocks"], json::Value::object({ { title["id"].as_string(), json::Value(true) } }));
    EXPECT_EQ(settings["comments"][0]["target"], card["id"]);
    EXPECT_EQ(settings["comments"][0]["root"], json::Value("s1"));
}

TEST_F(PortablePackage, RewritesImageUrlsOutsideClipboardPayloads)
{
    // Three situations in one value: a nested image, whose URL must be found inside another image;
    // a clipboard payload, which stays as it is although a.png is in the map; and c.png, which has
    // no entry and is kept.
    auto const value
        = parse(R"({"children": [{"type": "image", "url": "a.png", "more": [{"type": "image", "url": "b.png"}]},
        {"format": "tessary-clipboard", "version": 1, "assets": {}, "nodes": [{"type": "image", "url": "a.png"}]},
        {"type": "image", "url": "c.png"}]})");
    preflight::UrlMap const map = { { "a.png", "x/1.image" }, { "b.png", "x/2.image" } };
    EXPECT_EQ(preflight::rewrite(value, map),
        parse(R"({"children": [{"type": "image", "url": "x/1.image", "more": [{"type": "image", "url": "x/2.image"}]},
        {"format": "tessary-clipboard", "version": 1, "assets": {}, "nodes": [{"type": "image", "url": "a.png"}]},
        {"type": "image", "url": "c.png"}]})"));
}

}
