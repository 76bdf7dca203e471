/*
 * Checks the report that tells whether a document can be exported: the roots in scope, the size of
 * their PNGs, their warnings, and the state of the images the document names. document() stores a
 * deck in the document folder and parses the same text, then check() runs the export check on it
 * with the fixture's renderer and the workspace root. Tests pick entries out of the report by id
 * or url and compare them with expected JSON, or with a PNG they render themselves.
 */
#include "document/document.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/preflight.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test_files::tiny_image;
using test_files::write_file;
using test_json::parse;

// Keeps the order of the entries, so comparing with a list of ids checks their order as well.
std::vector<std::string> ids_of(json::Value const& entries, std::string_view key = "id")
{
    std::vector<std::string> ids;
    for (auto const& entry : entries.as_array())
        ids.emplace_back(entry[key].as_string());
    return ids;
}

// The first match wins; without a match a default-constructed value comes back.
json::Value entry_with(json::Value const& entries, std::string_view key, std::string_view value)
{
    for (auto const& entry : entries.as_array()) {
        if (entry[key].get_string() == value)
            return entry;
    }
    return {};
}

// A workspace "root" holding the document folder "deck" with its images; the export check runs
// against the workspace root.
class ExportCheck : public test_files::ImageWorkspace {
protected:
    // Takes the "children" array as JSON text, and optionally the object to store under the
    // metadata key "tessary", where decks and the clipboard live.
    Document document(std::string_view children, std::string_view metadata = "{}")
    {
        auto text = R"({"version": "2.8", "metadata": {"tessary": )" + std::string(metadata) + R"(}, "children": )"
            + std::string(children) + "}";
        // The file is written first, because the text is moved into the parser on the next step.
        // The path given there is the document's own, so relative image urls start from m_folder.
        write_file(m_folder / "deck.lumo", text);
        auto parsed = Document::from_bytes(m_folder / "deck.lumo", std::move(text));
        VERIFY(parsed.is_ok());
        return parsed.release_value();
    }

    // EXPECT_THAT does not stop the test, so a failed check yields an empty value here rather than
    // being unwrapped.
    json::Value check(Document const& document, std::string_view request = "{}")
    {
        auto report = preflight::check_with_renderer(document, parse(request), m_root, m_renderer);
        EXPECT_THAT(report, IsOk());
        return report.is_ok() ? report.release_value() : json::Value();
    }

    render::Renderer m_renderer = render::Renderer::create().release_value();
};

// In "wide", frame-7 starts at 1800 and is 300 wide, so it ends at 2100 on a page of 1920. The
// third frame is disabled and must not show up among the roots.
constexpr std::string_view k_slides = R"([
    {"id": "wide", "type": "frame", "name": "Wide", "width": 1920, "height": 1080, "layout": "none",
        "children": [{"id": "frame-7", "type": "frame", "x": 1800, "y": 0, "width": 300, "height": 50,
            "layout": "none", "children": [{"id": "dot", "type": "rectangle", "width": 5, "height": 5}]}]},
    {"id": "small", "type": "frame", "width": 300, "height": 200},
    {"id": "off", "type": "frame", "width": 300, "height": 200, "enabled": false}])";

TEST_F(ExportCheck, EncodesEveryEnabledRootAtThePreviewScale)
{
    auto const doc = document(k_slides);
    auto const report = check(doc);
    EXPECT_EQ(ids_of(report["roots"]), (std::vector<std::string> { "wide", "small" }));
    // The overflow of frame-7 is a warning and does not make the report unready.
    EXPECT_EQ(report["ready"], json::Value(true));
    EXPECT_EQ(report["missingNodeIds"], parse("[]"));
    EXPECT_EQ(report["assets"], parse("[]"));

    // 1920 × 1080 fits 512 × 512 at 512 / 1920; 300 × 200 is never enlarged.
    struct Case {
        std::string_view id;
        float scale;
    };
    // Renders each root at the expected scale and compares byte counts, so another scale or
    // encoding in the report would show. "wide" comes out at 512 × 288; 300 × 200 would need a
    // factor above 1 to fill the square, so it stays at 1.
    for (auto const& c : { Case { "wide", 512.0f / 1920.0f }, Case { "small", 1.0f } }) {
        SCOPED_TRACE(c.id);
        auto const page = m_renderer.layout(doc, c.id).release_value();
        auto const png = m_renderer.png(page, c.scale).release_value();
        EXPECT_EQ(entry_with(report["roots"], "id", c.id)["pngBytes"], json::Value(uint64_t(png.size())));
    }

    auto const wide = entry_with(report["roots"], "id", "wide");
    EXPECT_EQ(wide["name"], json::Value("Wide"));
    EXPECT_EQ(wide["warnings"], parse(R"(["frame-7 extends beyond the page bounds"])"));
    // An issue repeats the warning's text and adds the path of the node it is about.
    EXPECT_EQ(wide["issues"], parse(R"([{"message": "frame-7 extends beyond the page bounds", "path": "frame-7"}])"));
    EXPECT_TRUE(entry_with(report["roots"], "id", "small")["name"].is_null());
}

// Being ready takes at least one root in scope and no root that fails to draw; ids of a deck that
// no longer exist are listed but do not count against it.
TEST_F(ExportCheck, ReportsScopesAndTheRootsThatCannotBeExported)
{
    auto const decks = R"({"version": 1, "decks": [
        {"id": "partial", "name": "Partial", "nodeIds": ["small", "gone"]},
        {"id": "hidden", "name": "Hidden", "nodeIds": ["off"]}]})";
    auto const doc = document(R"([
        {"id": "small", "type": "frame", "width": 300, "height": 200},
        {"id": "broken", "type": "frame", "width": 300, "height": 200, "fill": "not a colour"},
        {"id": "off", "type": "frame", "width": 300, "height": 200, "enabled": false}])",
        decks);

    // "gone" is in the deck but not in the document, so it is reported as missing while "small"
    // can still be exported.
    auto const partial = check(doc, R"({"deckId": "partial"})");
    EXPECT_EQ(ids_of(partial["roots"]), (std::vector<std::string> { "small" }));
    EXPECT_EQ(partial["missingNodeIds"], parse(R"(["gone"])"));
    EXPECT_EQ(partial["ready"], json::Value(true));

    // "off" exists but is disabled, which leaves the scope without a root.
    auto const hidden = check(doc, R"({"deckId": "hidden"})");
    EXPECT_EQ(hidden["roots"], parse("[]"));
    EXPECT_EQ(hidden["ready"], json::Value(false));

    // A root that cannot be drawn makes the check not ready; the others are still reported.
    auto const all = check(doc);
    EXPECT_EQ(ids_of(all["roots"]), (std::vector<std::string> { "small", "broken" }));
    EXPECT_EQ(all["ready"], json::Value(false));
    auto const broken = entry_with(all["roots"], "id", "broken");
    EXPECT_EQ(broken["ready"], json::Value(false));
    // A failed root has an error in place of its byte count.
    EXPECT_TRUE(broken["error"].is_string());
    EXPECT_FALSE(broken.contains("pngBytes"));

    // A document without roots has nothing to export.
    EXPECT_EQ(check(document("[]"))["ready"], json::Value(false));
    EXPECT_THAT(preflight::check_with_renderer(
                    doc, parse(R"({"deckId": "partial", "nodeIds": ["small"]})"), m_root, m_renderer),
        FailsWith("Choose nodeIds, deckId, or selectionId"));
}

// Images are gathered from the whole document, the disabled slide included, but not from the
// clipboard in its metadata. A url used twice is listed once, and the list is sorted by url, not
// in document order.
TEST_F(ExportCheck, ResolvesEveryImageOfTheStoredDocument)
{
    // The file name has a space where the url has %20, so the image is found after
    // percent-decoding. The second file lands one level above the document folder, in the
    // workspace root.
    image("img/a b.bmp", tiny_image(1));
    image("../outside.bmp", tiny_image(2));
    auto const doc = document(R"([
        {"id": "s", "type": "frame", "width": 100, "height": 100, "layout": "none", "children": [
            {"id": "i1", "type": "rectangle", "width": 10, "height": 10, "fill": {"type": "image", "url": "img/a%20b.bmp"}},
            {"id": "i2", "type": "rectangle", "width": 10, "height": 10, "fill": {"type": "image", "url": "img/a%20b.bmp"}}]},
        {"id": "off", "type": "frame", "width": 100, "height": 100, "enabled": false, "layout": "none", "children": [
            {"id": "o1", "type": "rectangle", "fill": {"type": "image", "url": "../outside.bmp"}},
            {"id": "o3", "type": "rectangle", "fill": {"type": "image", "url": "https://example.com/a.png"}},
            {"id": "o4", "type": "rectangle", "fill": {"type": "image", "url": "img/none.bmp"}}]}])",
        R"({"version": 1, "clipboard": {"format": "tessary-clipboard", "version": 1, "assets": {},
            "nodes": [{"type": "image", "url": "pasted.png"}]}})");

    auto const report = check(doc);
    // Three images are missing, yet the report is ready: they belong to the disabled slide, and
    // the one enabled root needs just the local file.
    EXPECT_EQ(report["ready"], json::Value(true));
    EXPECT_EQ(ids_of(report["assets"], "url"),
        (std::vector<std::string> { "../outside.bmp", "https://example.com/a.png", "img/a%20b.bmp", "img/none.bmp" }));

    struct Case {
        std::string_view url;
        std::string_view status;
        std::string_view error;
        std::string candidate;
    };
    // An empty error skips that comparison, and an empty candidate means the key must be absent.
    // The outside file does exist in the workspace, so the report says where it lies although the
    // document may not use it.
    Case const cases[] = {
        { "img/a%20b.bmp", "local", "", "" },
        { "../outside.bmp", "missing", "Missing image asset ../outside.bmp: Image asset escapes the document directory",
            (m_root / "outside.bmp").string() },
        { "https://example.com/a.png", "missing", "", "" },
        { "img/none.bmp", "missing", "Missing image asset img/none.bmp: No such file or directory", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto const entry = entry_with(report["assets"], "url", c.url);
        EXPECT_EQ(entry["status"], json::Value(c.status));
        if (!c.error.empty()) {
            EXPECT_EQ(entry["error"], json::Value(c.error));
        }
        if (c.candidate.empty()) {
            EXPECT_FALSE(entry.contains("candidatePath"));
        } else {
            EXPECT_EQ(entry["candidatePath"], json::Value(c.candidate));
        }
    }
    // The remote image's message is compared by its beginning, apart from the table.
    auto const remote = entry_with(report["assets"], "url", "https://example.com/a.png")["error"].as_string();
    EXPECT_TRUE(remote.starts_with(
        "Image is not cached locally: https://example.com/a.png. Cache a local copy before exporting"))
        << remote;

    // With the document's folder as the workspace, the escaping file lies outside it: no candidate.
    auto const narrow = preflight::check_with_renderer(doc, parse("{}"), m_folder, m_renderer).release_value();
    EXPECT_FALSE(entry_with(narrow["assets"], "url", "../outside.bmp").contains("candidatePath"));
}

// Whole reports are compared, PNG sizes included, so a renderer made for one call must give the
// same results as the fixture's.
TEST_F(ExportCheck, MadeWithItsOwnRendererAnswersTheSame)
{
    auto const doc = document(k_slides);
    auto const own = preflight::check(doc, parse("{}"), m_root);
    ASSERT_THAT(own, IsOk());
    EXPECT_EQ(own.value(), check(doc));
}

}
