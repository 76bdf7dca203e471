/*
 * Runs insert_image and update_image against a real deck in a temporary folder, with image files
 * made on the spot. A successful call is checked twice: in the node of the session's document, and
 * in the copy stored under .tessary-assets/pasted, whose name is the SHA-256 of the file's bytes.
 * Refused inserts must change neither the revision nor the disk. The slides, the locked frame and
 * the box in the deck are the targets that the tests name by id.
 */
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "render/images/image_files.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/deck_methods.h"
#include "support/workspace.h"
#include "workspace/workspace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <webp/encode.h>

namespace {

using test_json::parse;

// Four empty 1920 × 1080 slides, a locked one holding a text, and a box showing an image.
constexpr std::string_view k_deck = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1, "layerLocks": {"locked": true}}},
    "children": [
    {"id": "f0", "type": "frame", "x": 0, "y": 0, "width": 1920, "height": 1080},
    {"id": "f1", "type": "frame", "x": 2080, "y": 0, "width": 1920, "height": 1080},
    {"id": "f2", "type": "frame", "x": 4160, "y": 0, "width": 1920, "height": 1080},
    {"id": "f3", "type": "frame", "x": 6240, "y": 0, "width": 1920, "height": 1080},
    {"id": "locked", "type": "frame", "x": 0, "y": 2000, "width": 100, "height": 100, "children": [
        {"id": "words", "type": "text", "content": "Hi"}]},
    {"id": "pictured", "type": "frame", "x": 0, "y": 4000, "width": 100, "height": 100, "children": [
        {"id": "box", "type": "rectangle", "width": 10, "height": 10, "fill": {"type": "image", "url": "pic.png"}}]}]})";

// The content is one flat value, since the tests care about the size and the exact bytes, not the
// picture.
std::string grey_png(uint32_t width, uint32_t height)
{
    return test_images::png(
        width, height, 1, [](uint32_t, std::vector<uint8_t>& row) { std::fill(row.begin(), row.end(), uint8_t(90)); });
}

std::string webp(int width, int height)
{
    // Four bytes per pixel, as RGBA needs; the cast comes first so that the whole product is
    // computed as size_t.
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 200);
    uint8_t* out = nullptr;
    size_t const size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &out);
    // The encoder allocates the buffer behind out, so the bytes are copied before WebPFree
    // releases it.
    std::string bytes(reinterpret_cast<char const*>(out), size);
    WebPFree(out);
    return bytes;
}

// A 3 × 2 GIF of one colour: each pixel code follows a clear code, so every code stays 3 bits.
std::string gif()
{
    std::string bytes = "GIF89a";
    // Appending a braced list keeps the zero bytes, which a C string would end at. The char casts
    // are needed where a value does not fit a signed char, as braces forbid narrowing.
    bytes += { 3, 0, 2, 0, char(0x80), 0, 0 };
    bytes += { 0, 0, 0, char(0xff), char(0xff), char(0xff) };
    bytes += { 0x2c, 0, 0, 0, 0, 3, 0, 2, 0, 0, 2 };
    std::vector<int> codes;
    for (int i = 0; i < 6; ++i)
        codes.insert(codes.end(), { 4, 1 });
    // Code 5 ends the stream. Six pixels at two codes each, plus this one, make 13 codes, or 39
    // bits.
    codes.push_back(5);
    std::string data;
    uint32_t buffer = 0;
    int bits = 0;
    for (int code : codes) {
        // Codes are packed from the low bit up. The first three, 4, 1 and 4, give 4 + 8 + 256 =
        // 268 in 9 bits: the byte 12 goes out and one bit stays behind for the next code.
        buffer |= uint32_t(code) << bits;
        bits += 3;
        while (bits >= 8) {
            data += char(buffer & 0xff);
            buffer >>= 8;
            bits -= 8;
        }
    }
    // Of the 39 bits, 32 leave as four full bytes; the last 7 need this fifth one, or the end code
    // would be lost.
    if (bits > 0)
        data += char(buffer & 0xff);
    // The length goes in a single byte before the data, so this layout holds for at most 255
    // bytes; here it is 5.
    bytes += char(data.size());
    bytes += data;
    bytes += { 0, 0x3b };
    return bytes;
}

class ImageMethods : public test_workspace::DeckMethods {
protected:
    ImageMethods()
        : DeckMethods("lumora-images", "ui")
    {
    }

    void SetUp() override
    {
        // Written before the deck is opened, because the box in it has pic.png as its fill.
        m_temp.write("pic.png", grey_png(4, 4));
        ASSERT_NO_FATAL_FAILURE(open(k_deck));
    }

    // Dereferences the lookup unchecked, so the id must name a node in the current document.
    json::Value const& node(std::string_view id) const { return *session().document.raw_node(id); }

    std::filesystem::path pasted() const { return m_temp.path() / ".tessary-assets" / "pasted"; }
};

TEST_F(ImageMethods, InsertsEachFormatSizedToItsFrameAndStoredByDigest)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::string parent;
        // x, y, width, height of the placed image.
        std::array<double, 4> box;
    };
    // Images are centred in their frame, in the frame's own coordinates: on f1, which starts at x
    // 2080, the image is still at x 950. The photo keeps its size, so x is (1920 - 400) / 2 = 760
    // and y is (1080 - 300) / 2 = 390. The 40 × 20 JPEG is placed turned, as 20 × 40. The 4000
    // wide WebP shrinks to 1536, 80% of the slide, and its height to 500 × 0.384 = 192. The GIF is
    // not enlarged, and its half pixel in x is kept.
    Case const cases[] = {
        { "photo.png", grey_png(400, 300), "f0", { 760, 390, 400, 300 } },
        { "turned.jpg",
            test_images::jpeg(
                40, 20,
                [](uint32_t, uint32_t) {
                    return std::array<uint8_t, 3> { 1, 2, 3 };
                },
                6),
            "f1", { 950, 520, 20, 40 } },
        { "wide.webp", webp(4000, 500), "f2", { 192, 444, 1536, 192 } },
        { "tiny.gif", gif(), "f3", { 958.5, 539, 3, 2 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = m_temp.write(c.name, c.bytes);
        auto const inserted
            = call("insert_image", fmt::format(R"("sourcePath": "{}", "parent": "{}")", path.string(), c.parent));
        ASSERT_THAT(inserted, IsOk());
        // The new node's id is not known beforehand; the method returns it as the selection.
        auto const id = inserted.value()["selectedNodeIds"][0].get_string().value_or("");
        auto const& placed = node(id);
        EXPECT_EQ(placed["x"].get_number(), c.box[0]);
        EXPECT_EQ(placed["y"].get_number(), c.box[1]);
        EXPECT_EQ(placed["width"].get_number(), c.box[2]);
        EXPECT_EQ(placed["height"].get_number(), c.box[3]);
        // The digest is of the file as given, and the extension is .image for PNG, JPEG, WebP and
        // GIF alike.
        auto const stored = ".tessary-assets/pasted/" + crypto::sha256_hex(c.bytes) + ".image";
        // The stored name says nothing about the original, so sourceName keeps it. Doubled braces
        // are how fmt writes a literal one.
        EXPECT_EQ(placed["fill"],
            parse(fmt::format(R"({{"type": "image", "url": "{}", "mode": "contain",
            "sourceName": "{}"}})",
                stored, c.name)));
        // The copy must match byte for byte, so storing may not re-encode or turn the image.
        EXPECT_EQ(test_files::read_file(m_temp.path() / stored), c.bytes);
    }
}

TEST_F(ImageMethods, RefusesWhatIsNoImageOfTheWorkspaceAndWritesNothing)
{
    m_temp.write("notes.txt", "not an image");
    m_temp.write("empty.png", "");
    // Opening a FIFO to read can block until a writer appears, so a missed check here could hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo((m_temp.path() / "pipe.png").c_str(), 0600), 0);
    {
        auto const huge = m_temp.write("huge.png", grey_png(1, 1));
        // Grows a valid PNG to 32 × 1,048,576 + 1 bytes, one past the limit, so the size is what
        // gets it refused.
        ASSERT_EQ(truncate(huge.c_str(), 33'554'433), 0);
    }
    // 7 × 1,048,576 + 1 characters. The letter A needs no JSON escape, so the text goes into the
    // request as it is.
    std::string const long_data(7'340'033, 'A');
    auto const at = [&](std::string_view name) { return (m_temp.path() / name).string(); };
    struct Case {
        std::string name;
        std::string keys;
        std::string error;
    };
    // With no sourcePath the method asks for data, which is why that row's error names the other
    // field. An unknown parent is told apart from a node that exists but cannot take an image:
    // text and a locked frame share one message.
    Case const cases[] = {
        { "not an image", fmt::format(R"("sourcePath": "{}", "parent": "f0")", at("notes.txt")),
            "Choose a supported image" },
        { "an empty file", fmt::format(R"("sourcePath": "{}", "parent": "f0")", at("empty.png")),
            "Choose a supported image" },
        { "a FIFO", fmt::format(R"("sourcePath": "{}", "parent": "f0")", at("pipe.png")),
            "Image must be inside the workspace" },
        { "past the size limit", fmt::format(R"("sourcePath": "{}", "parent": "f0")", at("huge.png")),
            "Image exceeds 32 MiB" },
        { "outside the workspace", R"("sourcePath": "/etc/passwd", "parent": "f0")",
            "Image must be inside the workspace" },
        { "no source", R"("parent": "f0")", "Missing string field data" },
        { "pasted data past its limit", R"("data": ")" + long_data + R"(", "parent": "f0")",
            "Pasted image exceeds 5 MiB" },
        { "no parent", fmt::format(R"("sourcePath": "{}")", at("pic.png")), "Missing string field parent" },
        { "a parent that names nothing", fmt::format(R"("sourcePath": "{}", "parent": "x")", at("pic.png")),
            "Choose a slide" },
        { "a text parent", fmt::format(R"("sourcePath": "{}", "parent": "words")", at("pic.png")),
            "Choose an unlocked frame" },
        { "a locked frame", fmt::format(R"("sourcePath": "{}", "parent": "locked")", at("pic.png")),
            "Choose an unlocked frame" },
    };
    auto const revision = session().revision;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(call("insert_image", c.keys), FailsWith(c.error));
    }
    EXPECT_EQ(session().revision, revision);
    // Even the folder must be absent, so a refused insert may not create it before its checks are
    // done.
    EXPECT_FALSE(std::filesystem::exists(pasted()));
}

TEST_F(ImageMethods, UpdatesAnImageFillFromAFile)
{
    auto const bytes = grey_png(8, 8);
    m_temp.write("new.png", bytes);
    // The relative path is found in the workspace folder, where new.png was just written; the
    // insert test passes absolute paths.
    ASSERT_THAT(call("update_image", R"("target": "box", "sourcePath": "new.png", "mode": "cover")"), IsOk());
    auto const stored = ".tessary-assets/pasted/" + crypto::sha256_hex(bytes) + ".image";
    EXPECT_EQ(node("box")["fill"]["url"].get_string(), stored);
    EXPECT_EQ(node("box")["fill"]["mode"].get_string(), "cover");
    EXPECT_EQ(test_files::read_file(m_temp.path() / stored), bytes);

    m_temp.write("notes.txt", "not an image");
    // The wording differs from insert_image, whose refusal of the same file lists no formats.
    EXPECT_THAT(call("update_image", R"("target": "box", "sourcePath": "notes.txt")"),
        FailsWith("Choose a supported PNG, JPEG, or WebP image"));
    // Checks that a path climbing out of the workspace fails, without fixing the message.
    EXPECT_THAT(call("update_image", R"("target": "box", "sourcePath": "../elsewhere.png")"), testing::Not(IsOk()));
    EXPECT_THAT(call("update_image", R"("target": "box", "crop": [0, 0, 1])"),
        FailsWith("invalid length 3, expected an array of four numbers"));
    // The missing target is what gets reported, even though crop is null as well.
    EXPECT_THAT(call("update_image", R"("crop": null)"), FailsWith("Missing string field target"));
}

}
