/*
 * Checks how selected elements are copied into a clipboard payload, how that payload is written
 * and read back, and how image links and component instances are turned into plain data. The Copy
 * fixture sets up a document, image files on disk and a hand-made layout, and its copy method
 * passes them to selection::copy together with a function that finds images. The tests after the
 * fixture need no document and call the reader, the image functions and the materialize functions
 * directly. Error texts are compared in full, so changing a message means changing its case here.
 */
#include "editing/selection/clipboard.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/json_reader.h"
#include "support/matchers.h"
#include "support/selection.h"
#include "support/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using test_selection::record;

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// A slide at (100, 50) holding a group with an image box, a second box showing the same image,
// a box with an image of its own and an instance of a card component.
constexpr std::string_view k_document = R"({"version": "2.8", "children": [
    {"id": "s1", "type": "frame", "x": 100, "y": 50, "width": 400, "height": 300, "children": [
        {"id": "g", "type": "group", "children": [
            {"id": "p1", "type": "rectangle", "fill": {"type": "image", "url": "shared.png"}}]},
        {"id": "p2", "type": "rectangle", "fill": [{"type": "image", "url": "shared.png"}]},
        {"id": "big", "type": "rectangle", "fill": {"type": "image", "url": "big.png"}},
        {"id": "inst", "type": "ref", "ref": "card", "descendants": {"title": {"content": "Hello"}}}]},
    {"id": "card", "type": "frame", "reusable": true, "children": [{"id": "title", "type": "text", "content": "Hi"}]}]})";

class Copy : public testing::Test {
protected:
    // The document is read from the bytes of the constant, and the file on disk gives the folder
    // the images lie in.
    void SetUp() override
    {
        auto const path = m_folder.write("deck.lumo", k_document);
        auto document = Document::from_bytes(path, std::string(k_document));
        ASSERT_THAT(document, IsOk());
        m_document = std::make_unique<Document>(document.release_value());
        m_folder.write("shared.png", "shared image");
        // This image fills the limit to the last byte, so it can be copied alone but not with
        // another image.
        m_folder.write("big.png", std::string(selection::MAX_CLIPBOARD_IMAGE_BYTES, 'b'));
        // Positions count from the slide and not from the parent: g and p1 both stand at 10, 20
        // although p1 lies inside g. The slide's own place of 100, 50 is not part of them and
        // shows up only in the matrices of the copy.
        m_layouts.add("s1",
            { record("s1", "", 0, 0, 400, 300), record("g", "s1", 10, 20, 50, 50), record("p1", "g", 10, 20, 5, 5),
                record("p2", "s1", 200, 0, 10, 10), record("big", "s1", 0, 100, 10, 10),
                record("inst", "s1", 0, 200, 50, 20), record("inst/title", "inst", 0, 200, 50, 20) });
    }

    // Each test chooses just the paths. The document id "doc" and revision 7 are fixed and come
    // back in the payload.
    Result<selection::Clipboard> copy(std::vector<std::string> const& paths)
    {
        auto const images = [&](std::string_view url) -> Result<selection::ImageFile> {
            // An image gets an expected hash only if the test has put one into m_hashes. The map
            // is read on each call, so a test can change it between two copies.
            return selection::ImageFile { m_folder.path() / url,
                m_hashes.contains(std::string(url)) ? std::optional<std::string>(m_hashes.at(std::string(url)))
                                                    : std::nullopt };
        };
        return selection::copy(*m_document, "doc", 7, paths, m_layouts.layout(), images);
    }

    test_files::TempFolder m_folder { "lumora-clipboard" };
    std::unique_ptr<Document> m_document;
    test_selection::Layouts m_layouts;
    // Expected hashes by image url, empty at the start of each test.
    std::map<std::string, std::string> m_hashes;
};

TEST_F(Copy, CarriesEachElementStoredWrittenAndResolvedWithItsPlace)
{
    auto const clipboard = copy({ "g", "p1" });
    ASSERT_THAT(clipboard, IsOk());
    EXPECT_EQ(clipboard->source_document_id, "doc");
    EXPECT_EQ(clipboard->source_revision, 7u);
    // The child lies inside the selected group: one entry.
    ASSERT_EQ(clipboard->nodes.size(), 1u);
    auto const& entry = clipboard->nodes[0];
    // The same element is carried three ways: as stored, as its source text, which must parse to
    // the stored value, and resolved.
    EXPECT_EQ(entry.raw, *m_document->raw_node("g"));
    ASSERT_TRUE(entry.source);
    EXPECT_EQ(parse(*entry.source), entry.raw);
    EXPECT_EQ(entry.resolved, parse(R"({"id": "g", "type": "group", "children": [
        {"id": "p1", "type": "rectangle", "fill": {"type": "image", "url": "shared.png"}}]})"));
    // The slide's place and the group's place add up: 100 + 10 and 50 + 20 give 110 and 70. The
    // parent matrix holds the slide's place alone.
    EXPECT_EQ(entry.matrix, (selection::Matrix { 1, 0, 0, 1, 110, 70 }));
    EXPECT_EQ(entry.parent, "s1");
    EXPECT_EQ(entry.parent_matrix, (selection::Matrix { 1, 0, 0, 1, 100, 50 }));
    EXPECT_EQ(entry.width, 50.0);
    EXPECT_EQ(clipboard->assets,
        (std::map<std::string, std::string> { { "shared.png", encoding::base64(std::string_view("shared image")) } }));
}

TEST_F(Copy, ATopLevelSlideHasNoParentAndItsPlaceInItsMatrix)
{
    // The slide contains both images, and big.png at its full size together with shared.png would
    // go over the limit.
    m_folder.write("big.png", "small now");
    auto const clipboard = copy({ "s1" });
    ASSERT_THAT(clipboard, IsOk());
    auto const& entry = clipboard->nodes.at(0);
    EXPECT_EQ(entry.parent, std::nullopt);
    EXPECT_EQ(entry.parent_matrix, selection::k_identity);
    EXPECT_EQ(entry.matrix[4], 100.0);
    EXPECT_EQ(entry.matrix[5], 50.0);
    // Three boxes show images but two of them share one file, so there are two assets.
    EXPECT_EQ(clipboard->assets.size(), 2u);
}

TEST_F(Copy, ResolvesInstancesIntoPlainTrees)
{
    auto const whole = copy({ "inst" });
    ASSERT_THAT(whole, IsOk());
    // The resolved tree has to stand without the component, so the members that tie it to one are
    // gone. The child gets its full path as id, and its text is "Hello" from the instance and not
    // "Hi" from the card.
    auto const& resolved = whole->nodes.at(0).resolved;
    EXPECT_EQ(resolved["id"], json::Value("inst"));
    EXPECT_FALSE(resolved.contains("ref"));
    EXPECT_FALSE(resolved.contains("descendants"));
    EXPECT_FALSE(resolved.contains("reusable"));
    EXPECT_EQ(resolved["children"][0]["id"], json::Value("inst/title"));
    EXPECT_EQ(resolved["children"][0]["content"], json::Value("Hello"));

    // The title exists in the document only as part of the card, so the path inst/title has no
    // stored value and no source text.
    auto const inherited = copy({ "inst/title" });
    ASSERT_THAT(inherited, IsOk());
    auto const& entry = inherited->nodes.at(0);
    EXPECT_TRUE(entry.raw.is_null());
    EXPECT_EQ(entry.source, std::nullopt);
    EXPECT_EQ(entry.resolved["id"], json::Value("inst/title"));
    // The closing quote matters, because "sourceDocumentId" and "sourceRevision" are in the text
    // and start the same way.
    EXPECT_EQ(inherited->compact_text().find("\"source\""), std::string::npos);
}

TEST_F(Copy, EmbedsEachImageOnceWithinTheBounds)
{
    // One box has a single fill and the other a list of fills, and both must lead to the same
    // asset.
    auto const shared = copy({ "p1", "p2" });
    ASSERT_THAT(shared, IsOk());
    EXPECT_EQ(shared->nodes.size(), 2u);
    EXPECT_EQ(shared->assets.size(), 1u);

    // Exactly 5 MiB passes alone; with any other image the copy holds too much.
    EXPECT_THAT(copy({ "big" }), IsOk());
    EXPECT_THAT(copy({ "big", "p2" }), FailsWith("Clipboard images exceed 5 MiB; copy fewer elements"));
    // One byte more makes the image too large by itself, which gives a different message from a
    // total that is too large.
    m_folder.write("big.png", std::string(selection::MAX_CLIPBOARD_IMAGE_BYTES + 1, 'b'));
    EXPECT_THAT(copy({ "big" }), FailsWith("Clipboard images are limited to 5 MiB"));
    // A directory in place of the image is refused with the size message. The file has to go
    // first, since the directory takes its name.
    std::filesystem::remove(m_folder.path() / "big.png");
    std::filesystem::create_directory(m_folder.path() / "big.png");
    EXPECT_THAT(copy({ "big" }), FailsWith("Clipboard images are limited to 5 MiB"));

    m_hashes["shared.png"] = crypto::sha256_hex("shared image");
    EXPECT_THAT(copy({ "p2" }), IsOk());
    // The wrong hash has the proper length of 64 digits, so it is the comparison that fails and
    // not the form.
    m_hashes["shared.png"] = std::string(64, '0');
    EXPECT_THAT(copy({ "p2" }), FailsWith("Cached image hash does not match"));
}

TEST_F(Copy, FailsWithTheGeometrysMessages)
{
    EXPECT_THAT(copy({}), FailsWith("Select 1–512 elements"));
    EXPECT_THAT(copy({ "inst/nope" }), FailsWith("Selected element inst/nope is missing or hidden"));
}

TEST_F(Copy, NamesThePayloadByTheDigestOfItsDeclaredOrderText)
{
    auto const clipboard = copy({ "p2" });
    ASSERT_THAT(clipboard, IsOk());
    auto const text = clipboard->compact_text();
    // The order of the keys and the way numbers are written, such as 300.0, are part of the
    // contract. The id is a digest of this text, so another order or number format would give the
    // same payload a different id.
    EXPECT_TRUE(text.starts_with(
        R"({"format":"tessary-clipboard","version":1,"sourceDocumentId":"doc","sourceRevision":7,"nodes":[{"raw":{)"));
    EXPECT_NE(text.find(R"("matrix":[1.0,0.0,0.0,1.0,300.0,50.0],"parentMatrix":[1.0,0.0,0.0,1.0,100.0,50.0],)"
                        R"("parent":"s1","width":10.0,"height":10.0}],"assets":{"shared.png":)"),
        std::string::npos);
    // The id uses the first 24 of the 64 hex digits.
    EXPECT_EQ(selection::clipboard_id(*clipboard), "clipboard_" + crypto::sha256_hex(text).substr(0, 24));
    // The text reads back to the same payload, and so does the value form.
    EXPECT_EQ(*selection::read_clipboard(parse(text)), *clipboard);
    EXPECT_EQ(*selection::read_clipboard(clipboard->to_json()), *clipboard);
}

TEST(ClipboardReader, RefusesPayloadsOfAnotherShape)
{
    // The entry leaves out raw, source and parent, which the reader accepts, and raw then reads as
    // null.
    constexpr std::string_view entry
        = R"({"resolved": {}, "matrix": [1, 0, 0, 1, 0, 0], "parentMatrix": [1, 0, 0, 1, 0, 0], "width": 1, "height": 2})";
    // The second argument lands after the nodes and inside the outer object, so a case can add a
    // key of its own.
    auto const payload = [&](std::string_view nodes, std::string_view more = "") {
        return std::string(R"({"format": "tessary-clipboard", "version": 1, "sourceDocumentId": "d", )")
            + R"("sourceRevision": 0, "assets": {}, "nodes": )" + std::string(nodes) + std::string(more) + "}";
    };
    auto const read = selection::read_clipboard(parse(payload("[" + std::string(entry) + "]")));
    ASSERT_THAT(read, IsOk());
    EXPECT_TRUE(read->nodes.at(0).raw.is_null());
    EXPECT_EQ(read->nodes.at(0).height, 2.0);

    struct Case {
        std::string name;
        std::string payload;
        std::string_view error;
    };
    // The messages name the first problem found: with only a format given, the missing key is
    // "version". In the version case the first "1," in the text is the version, and 4294967296 is
    // one more than a u32 can hold.
    Case const cases[] = {
        { "not a record", "5", "invalid type: integer `5`, expected struct Clipboard" },
        { "unknown key", payload("[]", R"(, "extra": 1)"),
            "unknown field `extra`, expected one of `format`, `version`, `sourceDocumentId`, `sourceRevision`, "
            "`nodes`, `assets`" },
        { "missing key", R"({"format": "tessary-clipboard"})", "missing field `version`" },
        { "version too large", payload("[]").replace(payload("[]").find("1,"), 1, "4294967296"),
            "invalid value: integer `4294967296`, expected u32" },
        { "entry without resolved", payload(R"([{"matrix": [1, 0, 0, 1, 0, 0], "parentMatrix": [1, 0, 0, 1, 0, 0],
            "width": 1, "height": 1}])"),
            "missing field `resolved`" },
        { "short matrix", payload(R"([{"resolved": {}, "matrix": [1], "parentMatrix": [1, 0, 0, 1, 0, 0],
            "width": 1, "height": 1}])"),
            "invalid length 1, expected an array of length 6" },
        { "asset not text", R"({"format": "f", "version": 1, "sourceDocumentId": "d", "sourceRevision": 0,
            "nodes": [], "assets": {"a.png": 1}})",
            "invalid type: integer `1`, expected a string" },
        { "short array", R"(["tessary-clipboard", 1])", "invalid length 2, expected struct Clipboard with 6 elements" },
        { "short entry array", payload(R"([[null, null, {}]])"),
            "invalid length 3, expected struct ClipboardEntry with 8 elements" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(selection::read_clipboard(parse(c.payload)), FailsWith(c.error));
    }
    // A payload may also be written as arrays, with the members in declared order and none left
    // out. The two nulls at the start of the entry are raw and source, and the one after the
    // matrices is parent.
    auto const as_arrays = selection::read_clipboard(parse(
        R"(["tessary-clipboard", 1, "d", 3, [[null, null, {"id": "x"}, [1, 0, 0, 1, 0, 0], [1, 0, 0, 1, 0, 0], null, 1, 1]], {}])"));
    ASSERT_THAT(as_arrays, IsOk());
    EXPECT_EQ(as_arrays->source_revision, 3u);
    EXPECT_EQ(as_arrays->nodes.at(0).resolved, parse(R"({"id": "x"})"));
}

TEST(ClipboardImages, FindAndReplaceImageUrlsAtAnyDepth)
{
    // The value mixes what must be found with what must not: an image nested in the mask of
    // another image and one under "children" count, but a solid fill with a url and an image whose
    // url is a number do not.
    auto const value = parse(R"({"fill": [{"type": "image", "url": "a.png", "mask": {"type": "image", "url": "b.png"}},
        {"type": "solid", "url": "not-an-image"}, {"type": "image", "url": 5}], "children": [{"type": "image", "url": "a.png"}]})");
    std::set<std::string> urls;
    selection::image_urls(value, urls);
    EXPECT_EQ(urls, (std::set<std::string> { "a.png", "b.png" }));
    auto const replaced = selection::replace_images(value, { { "a.png", "A" }, { "b.png", "B" } });
    EXPECT_EQ(replaced["fill"][0]["url"], json::Value("A"));
    EXPECT_EQ(replaced["fill"][0]["mask"]["url"], json::Value("B"));
    EXPECT_EQ(replaced["fill"][1]["url"], json::Value("not-an-image"));
    EXPECT_EQ(replaced["children"][0]["url"], json::Value("A"));
}

TEST(Materialize, PointsReferencesAtExpandedPathsAndDropsComponentMembers)
{
    Node title { "inst/title", parse(R"({"id": "title", "type": "text"})"), {} };
    Node body { "inst/body", parse(R"({"id": "body", "type": "text"})"), {} };
    // The stored id is "card" while the path is "inst", so the result shows that ids are taken
    // from the path.
    Node instance { "inst", parse(R"({"id": "card", "type": "frame", "ref": "card", "reusable": true, "descendants": {},
            "semantic": {"readingOrder": ["body", "title", "elsewhere", 4]}})"),
        { title, body } };
    selection::materialize::Paths paths;
    // The paths have to be collected before build runs, because build looks up the entries of the
    // reading order in them.
    selection::materialize::collect(instance, paths);
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths.at("inst/body"), "inst/body");
    // "body" becomes "inst/body" because such a path was collected. "elsewhere" matches none and 4
    // is not text, so both stay as they are. The children keep the order of the tree, title before
    // body, whatever the reading order says.
    EXPECT_EQ(selection::materialize::build(instance, paths), parse(R"({"id": "inst", "type": "frame",
        "semantic": {"readingOrder": ["inst/body", "inst/title", "elsewhere", 4]},
        "children": [{"id": "inst/title", "type": "text"}, {"id": "inst/body", "type": "text"}]})"));
}

}
