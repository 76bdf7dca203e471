/*
 * Checks visual regression support from its parts up to whole requests. The first tests compare
 * PNG images built in memory, read baseline manifests, and watch scratch folders being removed.
 * The next run shell scripts in place of the PDF rasteriser to see how it is called and how its
 * failures are reported. The last group sends capture and compare requests through visual::handle;
 * a capture returns the id a later compare needs, and the folder listing afterwards shows whether
 * anything was left behind.
 */
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "persistence/files.h"
#include "render/output/png.h"
#include "render/visual/rasterizer.h"
#include "render/visual/visual.h"
#include "support/documents.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

namespace stdfs = std::filesystem;
using json::Value;
using namespace std::chrono_literals;

// An image of one colour (0xAARRGGBB) with some pixels set to others, as a PNG file.
struct Pixel {
    uint32_t x;
    uint32_t y;
    // The word is stored as given; png_of does not convert it.
    uint32_t argb;
};
// Changes are applied in order, so a later one wins at the same pixel. Their positions must lie
// inside the image, as nothing checks them.
std::string png_of(uint32_t width, uint32_t height, uint32_t argb, std::vector<Pixel> const& changes = {})
{
    std::vector<uint32_t> words(size_t(width) * height, argb);
    for (auto const& change : changes)
        words[size_t(change.y) * width + change.x] = change.argb;
    // The words are handed over as raw bytes, with rows of width × 4 bytes and no padding between
    // them.
    auto bytes
        = render::encode_png({ reinterpret_cast<uint8_t const*>(words.data()), width, height, size_t(width) * 4 },
            render::PngEncoding::Fast);
    VERIFY(bytes.is_ok());
    return bytes.release_value();
}

// Most significant byte first, as PNG stores its numbers: 561 becomes the bytes 0, 0, 2, 49.
void append_u32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

// A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
// checksum covers type and data, so the two are joined before it is computed.
void append_chunk(std::string& file, std::string_view type, std::string_view data)
{
    append_u32(file, uint32_t(data.size()));
    std::string const chunk = std::string(type) + std::string(data);
    file += chunk;
    append_u32(file, uint32_t(crc32(0, reinterpret_cast<Bytef const*>(chunk.data()), uInt(chunk.size()))));
}

// A PNG file with a well-formed header announcing width × height pixels and no pixel data.
std::string png_without_pixels(uint32_t width, uint32_t height)
{
    std::string header;
    append_u32(header, width);
    append_u32(header, height);
    // The length is given because the literal contains zero bytes, and the first would otherwise
    // end the string.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string file = "\x89PNG\r\n\x1a\n";
    append_chunk(file, "IHDR", header);
    // The chunk has a correct checksum but its content is no compressed stream, so the header can
    // be read and only decoding the pixels fails.
    append_chunk(file, "IDAT", "none");
    append_chunk(file, "IEND", "");
    return file;
}

TEST(VisualPixels, ComparesPixelByPixelWithinTheTolerance)
{
    auto const base = png_of(10, 8, 0xff204060);
    // Pixel (3, 2) is 10 brighter in red.
    auto const one_off = png_of(10, 8, 0xff204060, { { 3, 2, 0xff2a4060 } });
    struct Case {
        std::string_view name;
        std::string current;
        uint32_t tolerance;
        std::string_view expected;
    };
    // Tolerance decides which pixels count as changed; the maximum and the mean are taken before
    // it applies. One pixel of 10 × 8 = 80 is 0.0125 of the image. Its difference of 10 spread
    // over 80 × 4 channels is 10 / 320 = 0.03125. Bounds are left, top, right and bottom, with the
    // last two just past the pixel, so (3, 2) gives [3,2,4,3]. A size change skips the comparison,
    // and even a tolerance of 255 does not pass it.
    Case const cases[] = {
        { "identical", base, 0,
            R"({"changedBounds":null,"changedFraction":0.0,"changedPixels":0,"maximumDifference":0,)"
            R"("meanChannelDifference":0.0,"passed":true,"size":[10,8]})" },
        { "a difference equal to the tolerance passes", one_off, 10,
            R"({"changedBounds":null,"changedFraction":0.0,"changedPixels":0,"maximumDifference":10,)"
            R"("meanChannelDifference":0.03125,"passed":true,"size":[10,8]})" },
        { "one more fails with the pixel's bounds", one_off, 9,
            R"({"changedBounds":[3,2,4,3],"changedFraction":0.0125,"changedPixels":1,"maximumDifference":10,)"
            R"("meanChannelDifference":0.03125,"passed":false,"size":[10,8]})" },
        { "another size", png_of(8, 10, 0xff204060), 255,
            R"({"afterSize":[8,10],"beforeSize":[10,8],"passed":false,"sizeChanged":true})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const comparison = visual::compare_pixels(base, c.current, c.tolerance);
        ASSERT_THAT(comparison, IsOk());
        EXPECT_EQ(json::write_compact(*comparison), c.expected);
    }
}

TEST(VisualPixels, ChangedBoundsSpanEveryChangedPixelAndCompareUnpremultipliedColour)
{
    auto const base = png_of(20, 20, 0x00000000);
    // Two changed pixels far apart; a transparent pixel whose colour alone differs changes nothing.
    auto const changed = png_of(20, 20, 0x00000000, { { 2, 15, 0x80ff0000 }, { 17, 4, 0x40000000 } });
    auto const comparison = visual::compare_pixels(base, changed, 0);
    ASSERT_THAT(comparison, IsOk());
    // Columns 2 to 17 and rows 4 to 15 have changes; each end is written one higher because it is
    // exclusive. The corners come from different pixels: left and bottom from one, top and right
    // from the other.
    EXPECT_EQ(json::write_compact((*comparison)["changedBounds"]), "[2,4,18,16]");
    EXPECT_EQ((*comparison)["changedPixels"], Value(2u));
    // The half-transparent red is compared as red 255, not as its premultiplied 128.
    EXPECT_EQ((*comparison)["maximumDifference"], Value(255u));
}

TEST(VisualPixels, RefusesImagesThatCannotBeRead)
{
    auto const good = png_of(4, 4, 0xffffffff);
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view error;
    };
    // 561 × 57041 is 32,000,001, one above the limit, and its size is refused before the absent
    // pixels matter. 8000 × 4000 is 32,000,000 exactly, so it passes the size check and fails only
    // when the pixels are read.
    Case const cases[] = {
        { "not an image", "plain text", "Invalid reference image" },
        { "a damaged header", png_without_pixels(0, 4), "Invalid reference image" },
        { "one pixel above 32 megapixels", png_without_pixels(561, 57041), "Reference image exceeds 32 megapixels" },
        { "32 megapixels without their pixels", png_without_pixels(8000, 4000), "Cannot read reference pixels" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(visual::compare_pixels(c.bytes, good, 0), FailsWith(c.error));
        // The current image is held to the same rules, with the same messages.
        EXPECT_THAT(visual::compare_pixels(good, c.bytes, 0), FailsWith(c.error));
    }
}

TEST(VisualRecord, ReadsOnlyARegularManifestBelowItsLimit)
{
    test_files::TempFolder folder;
    auto const good = folder.write("good.json", R"({"id": "x"})");
    ASSERT_THAT(visual::record(good), IsOk());

    // 8 MiB less one byte is read; 8 MiB is not.
    auto const filler = [](size_t size) { return R"({"a":")" + std::string(size - 8, 'x') + R"("})"; };
    // The JSON around the filler takes 8 characters, six before and two after, so the argument is
    // the length of the whole file.
    EXPECT_THAT(visual::record(folder.write("below.json", filler(visual::MAX_MANIFEST_BYTES - 1))), IsOk());
    auto const at_limit = folder.write("limit.json", filler(visual::MAX_MANIFEST_BYTES));
    // The target is a manifest that reads well, so a refusal can only be due to the link itself.
    stdfs::create_symlink(good, folder.path() / "link.json");
    stdfs::create_directory(folder.path() / "folder.json");
    struct Case {
        std::string_view name;
        stdfs::path file;
        std::string error;
    };
    // Failures of the system or of the JSON reader keep their own text, which the table builds by
    // provoking the same error. Everything else that is not a plain object in a small regular file
    // gets the one shared message.
    Case const cases[] = {
        { "missing", folder.path() / "none.json", test_files::system_text(ENOENT) },
        { "8 MiB", at_limit, "Invalid baseline record" },
        { "a link", folder.path() / "link.json", "Invalid baseline record" },
        { "a folder", folder.path() / "folder.json", "Invalid baseline record" },
        { "not an object", folder.write("array.json", "[1]"), "Invalid baseline record" },
        { "not JSON", folder.write("text.json", "{ nope"), json::read_strict("{ nope").error().full_text() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(visual::record(c.file), FailsWith(c.error));
    }
}

TEST(VisualScratch, RemovesItsFolderWithEverythingInItUnlessKept)
{
    test_files::TempFolder folder;
    auto const made = folder.path() / "scratch";
    {
        // The guard is given only a path; the folder is made afterwards, by the test.
        visual::Scratch scratch(made);
        stdfs::create_directories(made / "inner" / "deeper");
        test_files::write_file(made / "inner" / "deeper" / "a.png", "a");
        // The link leads back to the parent folder, so a removal that followed it would delete far
        // more than the scratch folder.
        stdfs::create_symlink(folder.path(), made / "link");
        // Both objects are destroyed at the end of this block, moved first, so the second
        // destructor must cope with a folder that may already be gone.
        visual::Scratch moved(std::move(scratch));
    }
    EXPECT_FALSE(stdfs::exists(made));
    // The link was removed, not followed.
    EXPECT_TRUE(stdfs::exists(folder.path()));

    {
        visual::Scratch scratch(made);
        stdfs::create_directory(made);
        // After this the destructor leaves the folder in place, as for a result that is complete.
        scratch.keep();
    }
    EXPECT_TRUE(stdfs::is_directory(made));
}

TEST(VisualRasterizer, WritesTheResolutionInItsShortestForm)
{
    struct Case {
        double scale;
        std::string_view text;
    };
    // The number is 72 × scale, since a PDF point is 1/72 inch. Whole results carry no decimal
    // point, and 0.3 shows the shortest digits that still give back the same double, without
    // rounding to 21.6.
    static constexpr Case cases[] = {
        { 0.5, "36" },
        { 1.5, "108" },
        { 0.1, "7.2" },
        { 0.3, "21.599999999999998" },
        { 2, "144" },
        { 1, "72" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rasterizer::resolution(c.scale), c.text);
    }
}

// Stands scripts in for pdftoppm. Each test has its own temporary folder, which holds the scripts
// and, where a test needs it, the output.
class VisualRasterizerRun : public testing::Test {
protected:
    // An executable shell script in the test folder.
    stdfs::path program(std::string_view name, std::string_view body) const
    {
        auto const file = m_folder.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
        // The file must be executable by its owner to be started as a program; its first line then
        // names the shell that runs it.
        stdfs::permissions(file, stdfs::perms::owner_all);
        return file;
    }

    test_files::TempFolder m_folder;
};

TEST_F(VisualRasterizerRun, RunsTheProgramInTheFolderWithItsArgumentsAndNoInput)
{
    auto const out = m_folder.path() / "out";
    stdfs::create_directory(out);
    // Records its working folder, its arguments and what its standard input holds.
    rasterizer::testing::Override fake(
        program("record", R"(pwd > seen; echo "$@" >> seen; cat >> seen; echo end >> seen)"), 5s);
    // The script writes to a relative name, so finding the file in out shows that out was the
    // working folder. Its cat ends only when the input does, so an input left open would run into
    // the time limit. Scale 1.5 must arrive as 108.
    ASSERT_THAT(rasterizer::rasterize(out / "pages.pdf", out, 1.5), IsOk());
    // Nothing stands between the argument line and "end", which shows that the input was empty.
    // The last argument is a prefix for the page images, not a file.
    EXPECT_EQ(test_files::read_file(out / "seen"),
        out.string() + "\n-png -r 108 " + (out / "pages.pdf").string() + " " + (out / "pdf").string() + "\nend\n");
}

TEST_F(VisualRasterizerRun, FailsWhenTheProgramIsMissingFailsOrHangs)
{
    struct Case {
        std::string_view name;
        stdfs::path program;
        std::string error;
    };
    // The empty path stands for a search that found no program. Any exit code other than 0 and
    // death by a signal share one message; $$ is the script's own process, so it ends itself. A
    // start that fails carries the system's reason.
    Case const cases[] = {
        { "none found", {}, "PDF visual checks require Poppler (pdftoppm)" },
        { "cannot start", m_folder.path() / "absent", "Couldn't start pdftoppm: " + test_files::system_text(ENOENT) },
        { "exits with a failure", program("fails", "exit 3"), "PDF rasterization failed" },
        { "killed by a signal", program("signalled", "kill -TERM $$"), "PDF rasterization failed" },
        { "hangs", program("hangs", "sleep 30"), "PDF visual check timed out; choose fewer slides" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is short enough for the hanging script to be caught quickly, and the override
        // ends with each turn of the loop, before the next program is set.
        rasterizer::testing::Override fake(c.program, 300ms);
        EXPECT_THAT(rasterizer::rasterize(m_folder.path() / "pages.pdf", m_folder.path(), 0.5), FailsWith(c.error));
    }
}

// Baselines of a small document of three slides, captured and compared through visual::handle
// into a workspace folder of the test's own.
class VisualBaselines : public testing::Test {
protected:
    // The slides differ in what the tests need: the first has a name, the second has none, and the
    // third is disabled and so cannot be captured.
    VisualBaselines()
        : m_session(test_documents::document_of(R"([
            {"id": "a", "type": "frame", "name": "A", "x": 0, "y": 0, "width": 40, "height": 30, "fill": "#ff0000"},
            {"id": "b", "type": "frame", "x": 100, "y": 0, "width": 40, "height": 30, "fill": "#00ff00"},
            {"id": "off", "type": "frame", "enabled": false, "x": 200, "width": 40, "height": 30}])"))
    {
    }

    // Members are spliced in as raw text straight after the method, so they must begin with a
    // comma, as in `, "name": "x"`. Text that does not make valid JSON trips VERIFY; errors from
    // the request itself are returned for the test to judge.
    Result<Value> handle(std::string_view method, std::string_view members) const
    {
        auto request = json::read_strict(R"({"method": ")" + std::string(method) + "\"" + std::string(members) + "}");
        VERIFY(request.is_ok());
        return visual::handle(m_root.path(), m_session, *request);
    }

    stdfs::path document_folder() const
    {
        return m_root.path() / ".tessary" / "visual-baselines" / persistence::document_id(m_session.document.path());
    }

    // Lists whatever lies in the document's folder, leftovers included, which is what the tests on
    // failures look for. It is sorted because directory order is unspecified. The iterator throws
    // if the folder does not exist, so a test may call this only after a request has made it.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (auto const& entry : stdfs::directory_iterator(document_folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test_files::TempFolder m_root;
    persistence::Session m_session;
};

TEST_F(VisualBaselines, CapturesVisibleSlidesAndComparesThemUnchanged)
{
    // The name is trimmed, and the disabled slide is dropped without an error because visible ones
    // remain; the others keep the order of the request.
    auto const captured = handle("capture_visual_baseline", R"(, "name": " Look ", "nodeIds": ["a", "off", "b"])");
    ASSERT_THAT(captured, IsOk());
    EXPECT_EQ(json::write_compact((*captured)["nodeIds"]), R"(["a","b"])");
    EXPECT_EQ((*captured)["name"], Value("Look"));
    auto const id = std::string((*captured)["id"].as_string());
    auto const manifest = visual::record(document_folder() / id / "manifest.json");
    ASSERT_THAT(manifest, IsOk());
    EXPECT_EQ((*manifest)["renders"]["slides"][0]["name"], Value("A"));
    EXPECT_TRUE((*manifest)["renders"]["slides"][1]["name"].is_null());
    // The request gave no scale, so this is the default.
    EXPECT_EQ((*manifest)["scale"], Value(0.5));

    // The document has not changed since the capture, so every slide must pass.
    auto const compared = handle("compare_visual_baseline", R"(, "baselineId": ")" + id + "\"");
    ASSERT_THAT(compared, IsOk());
    EXPECT_EQ((*compared)["passed"], Value(true));
    EXPECT_EQ((*compared)["slides"].size(), 2u);
    // The comparison's own working files must be gone: only the captured baseline remains.
    EXPECT_EQ(entries(), std::vector<std::string> { id });
}

TEST_F(VisualBaselines, RefusesScopesNamesAndScalesOutsideTheirLimits)
{
    struct Case {
        std::string_view name;
        std::string members;
        std::string_view error;
    };
    // A disabled slide is filtered out before counting, so that request selects none. The scales
    // lie just beyond each end of the range, in requests that are otherwise valid.
    Case const cases[] = {
        { "only a disabled slide", R"(, "name": "x", "nodeIds": ["off"])", "Select 1–32 visible slides" },
        { "name not a string", R"(, "name": 3, "nodeIds": ["a"])", "Enter a reference name" },
        { "scale 0.09", R"(, "name": "x", "nodeIds": ["a"], "scale": 0.09)", "Visual scale must be 0.1–2" },
        { "scale 2.01", R"(, "name": "x", "nodeIds": ["a"], "scale": 2.01)", "Visual scale must be 0.1–2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(handle("capture_visual_baseline", c.members), FailsWith(c.error));
    }
    // A refused request must not leave a half-made baseline.
    EXPECT_TRUE(entries().empty());
}

TEST_F(VisualBaselines, AHangingRasteriserFailsTheComparisonAndLeavesNoScratchFolder)
{
    // Taken before the override is set, because the comparison needs a real baseline to get as far
    // as the rasteriser.
    auto const captured = handle("capture_visual_baseline", R"(, "name": "x", "nodeIds": ["a"])");
    ASSERT_THAT(captured, IsOk());
    auto const id = std::string((*captured)["id"].as_string());
    auto const hangs = m_root.write("hangs", "#!/bin/sh\nsleep 30\n");
    stdfs::permissions(hangs, stdfs::perms::owner_all);
    {
        // The block limits the override to the two requests that are meant to hang.
        rasterizer::testing::Override fake(hangs, 200ms);
        EXPECT_THAT(handle("compare_visual_baseline", R"(, "baselineId": ")" + id + "\""),
            FailsWith("PDF visual check timed out; choose fewer slides"));
        EXPECT_THAT(handle("capture_visual_baseline", R"(, "name": "y", "nodeIds": ["a"])"),
            FailsWith("PDF visual check timed out; choose fewer slides"));
    }
    // The one entry is the earlier baseline: neither the failed comparison nor the failed capture
    // added anything.
    EXPECT_EQ(entries(), std::vector<std::string> { id });
}

TEST_F(VisualBaselines, ARasteriserThatWritesAnotherNumberOfPagesIsRefused)
{
    // Writes one page image for a PDF of two pages.
    auto const short_by_one = m_root.write("short", "#!/bin/sh\nprintf x > \"$6-1.png\"\n");
    stdfs::permissions(short_by_one, stdfs::perms::owner_all);
    // The limit is generous, so the refusal comes from the page count and not from the time
    // allowed.
    rasterizer::testing::Override fake(short_by_one, 5s);
    EXPECT_THAT(handle("capture_visual_baseline", R"(, "name": "x", "nodeIds": ["a", "b"])"),
        FailsWith("PDF page count changed"));
    EXPECT_TRUE(entries().empty());
}

TEST_F(VisualBaselines, ACaptureWhoseManifestCannotBeWrittenLeavesNothing)
{
    // The manifest is the last file a capture publishes, each by a hard link.
    size_t links = 0;
    {
        // Counting on a capture that succeeds avoids writing down how many files a baseline has.
        fs::testing::CountCalls count(fs::Op::Link);
        ASSERT_THAT(handle("capture_visual_baseline", R"(, "name": "counted", "nodeIds": ["a"])"), IsOk());
        links = count.count();
    }
    auto const before = entries();
    // The second capture has the same slide and so makes as many links. Failing the last of them
    // lets the other files be published first, which is the state the clean-up has to undo.
    fs::testing::FailAt fail(links, ENOSPC, fs::Op::Link);
    auto const failed = handle("capture_visual_baseline", R"(, "name": "full", "nodeIds": ["a"])");
    ASSERT_TRUE(failed.is_error());
    // Only the end is compared, as the system's reason may follow other words about the failed
    // step.
    EXPECT_THAT(failed.error().full_text(), testing::EndsWith(test_files::system_text(ENOSPC)));
    // Shows that the planned link was reached, so the error is the one injected here.
    EXPECT_TRUE(fail.fired());
    // The first baseline is still listed and the second has left no trace, although some of its
    // files had been written.
    EXPECT_EQ(entries(), before);
}

}
