/*
 * Runs image collection end to end: a document is built as JSON text, its root is expanded, and
 * the enabled image fills are resolved, read, decoded and put in a page map. The fixture empties
 * the page map before each collection but keeps the image cache, so a second collection in one
 * test shows hits, misses and evictions. Files are written into a workspace folder first, because
 * fill URLs are resolved against the document's folder. Failures are checked by their exact text.
 */
#include "document/expansion.h"
#include "persistence/asset_store.h"
#include "render/images/image_collection.h"
#include "render/images/image_files.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using test_files::system_text;
using test_files::tiny_image;
using test_files::write_file;

// Both arguments are pasted into the JSON unescaped, so a URL must hold no quotes or backslashes,
// and extra must begin with a comma.
std::string image_fill(std::string const& url, std::string const& extra = {})
{
    return R"({"type": "image", "url": ")" + url + R"(")" + extra + "}";
}

// Fixture that turns fill text into a document and collects its images. The two maps differ in
// lifetime: one belongs to the latest collection, the other lasts for the whole test.
class ImageCollection : public test_files::ImageWorkspace {
protected:
    // A document whose one root "root" has these fills and children, parsed from the deck folder.
    Document document(std::string const& fill, std::string const& children = "[]")
    {
        auto text = R"({"version": "2.8", "children": [{"id": "root", "type": "frame", "fill": )" + fill
            + R"(, "children": )" + children + "}]}";
        // The file is written before the next line moves the text away.
        write_file(m_folder / "deck.lumo", text);
        auto parsed = Document::from_bytes(m_folder / "deck.lumo", std::move(text));
        VERIFY(parsed.is_ok());
        return parsed.release_value();
    }

    // Collects the root into a fresh page map; what was collected, or the error.
    Result<std::vector<render::CollectedImage>> collect(Document const& doc)
    {
        auto const root = document::expand(doc, "root");
        VERIFY(root.is_ok());
        // Entries of an earlier collection would otherwise make a later check of the map pass by
        // mistake.
        m_images.clear();
        std::vector<render::CollectedImage> trace;
        // On failure this returns early and drops the trace, but m_images keeps what was
        // collected, which a test can still inspect.
        TRY(render::collect_images(*root, doc, m_images, m_image_cache, trace));
        return trace;
    }

    // The pixel at (x, y) of a collected image: premultiplied A, R, G, B.
    std::array<int, 4> pixel(std::string const& url, uint32_t x, uint32_t y) const
    {
        auto const& image = *m_images.at(url);
        uint32_t word = 0;
        // Copying the four bytes avoids reading a byte buffer through a pointer to a wider type.
        // The word is in the machine's own byte order, with alpha in its top byte.
        std::memcpy(&word, image.pixels.data() + (size_t(y) * image.width + x) * 4, 4);
        return { int(word >> 24), int(word >> 16 & 0xFF), int(word >> 8 & 0xFF), int(word & 0xFF) };
    }

    render::ImageMap m_images;
    // Survives from one collect call to the next, which is what makes the cache_hit checks
    // meaningful.
    render::ImageCache m_image_cache;
};

TEST_F(ImageCollection, CollectsEnabledImageFillsOncePerReference)
{
    image("img/a.png", test_images::grey_png(3, 2));
    image("img/b.png", test_images::grey_png(1, 1));
    // img/none.png is never created. It is named only by a disabled frame and a disabled fill, so
    // the collection would fail if either were read.
    auto const doc = document("[" + image_fill("img/a.png") + ", " + image_fill("img/a.png") + R"(, "white"])",
        R"([{"id": "one", "type": "frame", "fill": )" + image_fill("img/b.png") + "},"
            + R"({"id": "off", "type": "frame", "enabled": false, "fill": )" + image_fill("img/none.png") + "},"
            + R"({"id": "two", "type": "frame", "fill": [)" + image_fill("img/none.png", R"(, "enabled": false)")
            + "]}]");
    auto const first = collect(doc);
    ASSERT_THAT(first, IsOk());
    // Two entries from three enabled image fills: the second use of img/a.png adds none, and the
    // plain colour is passed over.
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].url, "img/a.png");
    EXPECT_EQ((*first)[0].path, m_folder / "img/a.png");
    EXPECT_EQ((*first)[0].width, 3u);
    EXPECT_FALSE((*first)[0].cache_hit);
    EXPECT_EQ((*first)[1].url, "img/b.png");
    EXPECT_EQ(m_images.size(), 2u);
    // The last pixel of a 3 × 2 image, at byte (1 × 3 + 2) × 4 = 20. Grey 128 is opaque, so
    // premultiplying leaves it at 128.
    EXPECT_EQ(pixel("img/a.png", 2, 1), (std::array<int, 4> { 255, 128, 128, 128 }));

    // The next render of the root is served from the cache.
    auto const again = collect(doc);
    ASSERT_THAT(again, IsOk());
    EXPECT_TRUE((*again)[0].cache_hit && (*again)[1].cache_hit);
    EXPECT_EQ(m_image_cache.size(), 2u);
}

TEST_F(ImageCollection, RefusesImagesBeyondTheirLimits)
{
    // 8000 × 8000 is exactly 64,000,000 pixels and passes; one more column makes 64,008,000 and
    // fails.
    image("img/square.png", test_images::grey_png(8000, 8000));
    image("img/wide.png", test_images::grey_png(8001, 8000));
    auto padded = test_images::grey_png(2, 2);
    // Zero bytes after the end of the PNG do not stop it decoding, so only the file size is
    // tested: exactly the limit here, one byte more below.
    padded.resize(render::MAX_IMAGE_FILE_BYTES, '\0');
    image("img/largest.png", padded);
    padded.push_back('\0');
    image("img/larger.png", padded);
    stdfs::create_directories(m_folder / "img/folder.png");
    // The varied bytes keep the compressed data long, so cutting the file in half loses pixels but
    // leaves the header whole. The failure is then about the pixels and not, as for img/text.png,
    // about the image itself.
    auto truncated = test_images::png(64, 64, 4, [](uint32_t y, std::vector<uint8_t>& row) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i * 7 + y * 13);
    });
    image("img/truncated.png", truncated.substr(0, truncated.size() / 2));
    image("img/text.png", "not an image");

    struct Case {
        std::string url;
        std::string error {};
    };
    std::vector<Case> const cases = {
        { "img/square.png" },
        { "img/wide.png", "Image exceeds 64 megapixels: img/wide.png" },
        { "img/largest.png" },
        { "img/larger.png", "Invalid or oversized image asset img/larger.png" },
        { "img/folder.png", "Invalid or oversized image asset img/folder.png" },
        { "img/truncated.png", "Decode image pixels img/truncated.png" },
        { "img/text.png", "Decode image img/text.png" },
        { "img/none.png", "Missing image asset img/none.png: " + system_text(ENOENT) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto const collected = collect(document(image_fill(c.url)));
        if (c.error.empty())
            EXPECT_THAT(collected, IsOk());
        else
            EXPECT_THAT(collected, FailsWith(c.error));
    }
    // Only img/square.png and img/largest.png were decoded, so the failed cases have left nothing
    // in the cache.
    EXPECT_EQ(m_image_cache.size(), 2u);
}

TEST_F(ImageCollection, GoesOnPastABrokenImageAndReportsTheFirstFailure)
{
    // The signature and header chunk take 8 + 25 = 33 bytes and the next chunk's length and type 8
    // more, so 19 bytes of pixel data remain: enough to start decoding, too few to finish.
    image("img/truncated.png", test_images::grey_png(300, 300).substr(0, 60));
    image("img/a.png", test_images::grey_png(1, 1));
    image("img/b.png", test_images::grey_png(2, 1));
    auto const doc = document("[" + image_fill("img/truncated.png") + ", " + image_fill("img/none.png") + ", "
            + image_fill("img/a.png") + "]",
        R"([{"id": "child", "type": "frame", "fill": )" + image_fill("img/b.png") + "}]");
    // Two fills are broken, and the error names the one that comes first in the document, not the
    // missing file after it.
    EXPECT_THAT(collect(doc), FailsWith("Decode image pixels img/truncated.png"));
    EXPECT_TRUE(m_images.contains("img/a.png"));
    // The walk also goes on into the children after a failure in their parent.
    EXPECT_TRUE(m_images.contains("img/b.png"));
    EXPECT_EQ(m_image_cache.size(), 2u);
}

TEST_F(ImageCollection, DecodesAgainWhenTheFileChanges)
{
    auto const path = image("img/a.png", test_images::grey_png(1, 1, 10));
    auto const doc = document(image_fill("img/a.png"));
    ASSERT_THAT(collect(doc), IsOk());
    // A new modification time is a new revision of the file.
    timespec const times[2] = { { 1000, 0 }, { 1000, 0 } };
    // A fixed time far in the past differs from that of a file just written, however coarse the
    // file system's clock is.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto const again = collect(doc);
    ASSERT_THAT(again, IsOk());
    EXPECT_FALSE((*again)[0].cache_hit);
    // The entry for the old revision is not removed; it stays until newer entries push it out.
    EXPECT_EQ(m_image_cache.size(), 2u);
}

TEST_F(ImageCollection, EvictsTheLeastRecentlyUsedImageAfter128)
{
    std::string fills = "[";
    for (int n = 0; n < 129; ++n) {
        image("img/" + std::to_string(n) + ".bmp", tiny_image(uint8_t(n)));
        fills += (n ? ", " : "") + image_fill("img/" + std::to_string(n) + ".bmp");
    }
    // One document uses 129 images in order, so adding the last one evicts number 0.
    ASSERT_THAT(collect(document(fills + "]")), IsOk());
    EXPECT_EQ(m_image_cache.size(), 128u);
    auto const last = collect(document(image_fill("img/128.bmp")));
    ASSERT_THAT(last, IsOk());
    EXPECT_TRUE((*last)[0].cache_hit);
    auto const first = collect(document(image_fill("img/0.bmp")));
    ASSERT_THAT(first, IsOk());
    // The miss shows that it was the first image that went, not just that some image did.
    EXPECT_FALSE((*first)[0].cache_hit);
}

TEST_F(ImageCollection, ChecksPinnedImagesAgainstTheirDigestEveryTime)
{
    auto const source = image("source.png", test_images::grey_png(2, 2));
    // The fill below uses the imported name logo.png, while the file on disk beside the deck is
    // source.png. The image is therefore found through the import.
    auto const imported = asset_store::import(m_folder / "deck.lumo", "logo.png", source, asset_store::Replace::No);
    ASSERT_THAT(imported, IsOk());
    auto const doc = document(image_fill("logo.png"));
    auto const first = collect(doc);
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ((*first)[0].path.parent_path(), m_cache / "objects");
    auto const again = collect(doc);
    ASSERT_THAT(again, IsOk());
    EXPECT_TRUE((*again)[0].cache_hit);

    // The stored copy changes under the pin, keeping its size and times.
    auto const object = (*first)[0].path;
    // The word struct is needed, as a function of the same name hides the type.
    struct stat before { };
    ASSERT_EQ(::stat(object.c_str(), &before), 0);
    auto bytes = test_files::read_file(object);
    // Flipping one bit changes the digest but not the size.
    bytes[bytes.size() - 1] ^= 1;
    write_file(object, bytes);
    timespec const times[2] = { before.st_atim, before.st_mtim };
    // With the old times put back, the digest is left to reveal the change.
    ASSERT_EQ(::utimensat(AT_FDCWD, object.c_str(), times, 0), 0);
    // The decoded pixels were a cache hit a moment ago, yet the stored bytes are still checked and
    // refused.
    EXPECT_THAT(collect(doc), FailsWith("Cached image hash mismatch: logo.png"));
}

TEST_F(ImageCollection, TurnsPhotosAsTheirExifSaysAndIgnoresColourProfiles)
{
    // A phone held upright stores its landscape sensor image with orientation 6: red on the
    // left, blue on the right, seen turned a quarter clockwise (red on top).
    image("img/photo.jpg",
        test_images::jpeg(
            16, 8,
            [](uint32_t x, uint32_t) {
                return x < 8 ? std::array<uint8_t, 3> { 255, 0, 0 } : std::array<uint8_t, 3> { 0, 0, 255 };
            },
            6));
    // A gamma of 1.0 and other primaries would brighten grey 128 if they were applied.
    std::string gamma;
    // PNG stores these values as integers 100,000 times as large, so this is 1.0 and 31270 below
    // is 0.3127. The eight chromaticities are x and y pairs for white, red, green and blue.
    test_images::put32be(gamma, 100000);
    std::string chromaticities;
    for (uint32_t v : { 31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u })
        test_images::put32be(chromaticities, v);
    image("img/linear.png", test_images::grey_png(2, 2, 128, { { "gAMA", gamma }, { "cHRM", chromaticities } }));
    auto const collected
        = collect(document("[" + image_fill("img/photo.jpg") + ", " + image_fill("img/linear.png") + "]"));
    ASSERT_THAT(collected, IsOk());
    // A quarter turn swaps the sides, so 16 × 8 becomes 8 × 16.
    EXPECT_EQ((*collected)[0].width, 8u);
    EXPECT_EQ((*collected)[0].height, 16u);
    auto const near = [](std::array<int, 4> a, std::array<int, 4> b) {
        for (size_t i = 0; i < 4; ++i) {
            // JPEG is lossy, so a channel may be off by up to 8.
            if (std::abs(a[i] - b[i]) > 8)
                return false;
        }
        return true;
    };
    // Row 2 of the turned image comes from column 2 of the stored one, which is red, and row 13
    // from column 13, which is blue. Both keep clear of the edge between columns 7 and 8, where
    // compression may mix the colours.
    EXPECT_TRUE(near(pixel("img/photo.jpg", 4, 2), { 255, 255, 0, 0 }));
    EXPECT_TRUE(near(pixel("img/photo.jpg", 4, 13), { 255, 0, 0, 255 }));
    EXPECT_EQ(pixel("img/linear.png", 0, 0), (std::array<int, 4> { 255, 128, 128, 128 }));
}

TEST_F(ImageCollection, ResolvesABareFileNameInTheCurrentFolder)
{
    image("a.png", test_images::grey_png(2, 1));
    auto const fill
        = R"({"version": "2.8", "children": [{"id": "root", "type": "frame", "fill": )" + image_fill("a.png") + "}]}";
    struct Case {
        std::string_view name;
        std::filesystem::path path;
    };
    Case const cases[] = {
        { "a bare file name", "deck.lumo" },
        { "a name in the dot folder", "./deck.lumo" },
    };
    auto const saved = stdfs::current_path();
    // The current folder belongs to the whole process, so the old one is saved above and put back
    // after the loop.
    stdfs::current_path(m_folder);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = Document::from_bytes(c.path, fill);
        ASSERT_THAT(doc, IsOk());
        auto const collected = collect(*doc);
        ASSERT_THAT(collected, IsOk());
        ASSERT_EQ(collected->size(), 1u);
        // The parent of a bare name is an empty path, which has to come to mean the current
        // folder. Both spellings must give the same absolute path, with links resolved.
        EXPECT_EQ((*collected)[0].path, stdfs::canonical(m_folder) / "a.png");
        EXPECT_EQ(m_images.at("a.png")->width, 2u);
    }
    stdfs::current_path(saved);

    // A document with no file at all has no folder to read images from.
    auto unnamed = Document::from_bytes("", fill);
    ASSERT_THAT(unnamed, IsOk());
    EXPECT_THAT(collect(*unnamed), FailsWith("Image source has no parent"));
}

TEST_F(ImageCollection, ReportsAFillWithoutUrl)
{
    // A URL that is a number counts as missing and fails the collection; the fill is not skipped.
    EXPECT_THAT(collect(document(R"([{"type": "image", "url": 3}])")), FailsWith("Image URL missing"));
}

}
