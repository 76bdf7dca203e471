/*
 * Checks how a clipboard payload becomes an insertion into a document, and which payloads are
 * refused. A shared builder makes one valid payload holding a slide with an image child, and each
 * test changes it by a single piece of text or a replaced member. The result is then followed from
 * the selection through the files to write and the one import operation, whose parts must agree on
 * the handle and the image path.
 */
#include "editing/templates.h"
#include "foundation/encoding.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// A one-slide payload from another document, with one more member laid over its entry.
json::Value payload(std::string_view entry_more = "", std::string_view assets = "{}")
{
    // The extra text lands after the entry's height, so it must start with a comma. A member given
    // there a second time, such as a five-number matrix, has to win over the first for the
    // geometry case to work.
    return parse(std::string(R"({"format": "tessary-clipboard", "version": 1, "sourceDocumentId": "elsewhere",
        "sourceRevision": 3, "assets": )")
        + std::string(assets) + R"(, "nodes": [{"raw": {"id": "s", "type": "frame"},
        "resolved": {"id": "s", "type": "frame", "width": "fill_container", "children": [
            {"id": "s/p", "type": "rectangle", "fill": {"type": "image", "url": "a.png"}}]},
        "matrix": [1, 0, 0, 1, 300, 400], "parentMatrix": [1, 0, 0, 1, 0, 0], "width": 640, "height": 360)"
        + std::string(entry_more) + "}]}");
}

TEST(TemplatePaste, PlacesTheResolvedSlideAndItsImages)
{
    auto const bytes = std::string("image bytes");
    auto const pasted
        = studio::paste_at(payload("", R"({"a.png": ")" + encoding::base64(bytes) + "\"}"), "here", 1000, 50);
    ASSERT_THAT(pasted, IsOk());
    auto const& insert = pasted.value();
    EXPECT_EQ(insert.selection, std::vector<std::string> { "$paste0" });
    // The size is asserted, not just expected, so the test stops here instead of indexing an empty
    // list below.
    ASSERT_EQ(insert.files.size(), 1u);
    EXPECT_EQ(insert.files[0].bytes, bytes);
    ASSERT_EQ(insert.batch.size(), 1u);
    auto const& import = std::get<editing::Operation::Import>(insert.batch[0].kind);
    ASSERT_EQ(import.entries.size(), 1u);
    auto const& entry = import.entries[0];
    EXPECT_EQ(entry.parent, "document");
    EXPECT_EQ(entry.handle, std::optional<std::string>("paste0"));
    // The slide lands at the position asked for, 1000 and 50, not at the 300 and 400 in its
    // matrix.
    EXPECT_EQ(entry.node["x"], json::Value(1000.0));
    EXPECT_EQ(entry.node["y"], json::Value(50.0));
    // The resolved width is "fill_container", so the number has to come from the 640 measured in
    // the entry.
    EXPECT_EQ(entry.node["width"], json::Value(640.0));
    EXPECT_EQ(entry.node["rotation"], json::Value(0.0));
    // The child must point at the file written beside the batch; its old "a.png" is replaced by
    // that path.
    EXPECT_EQ(entry.node["children"][0]["fill"]["url"], json::Value(insert.files[0].path));
    EXPECT_TRUE(insert.files[0].path.starts_with(".tessary-assets/pasted/"));
}

TEST(TemplatePaste, RefusesPayloadsItCannotPlace)
{
    struct Case {
        std::string_view name;
        json::Value clipboard;
        double x;
        std::string_view error;
    };
    // Decodes to one byte more than the limit allows.
    auto const big = encoding::base64(std::string(studio::MAX_PASTED_IMAGE_BYTES + 1, 'x'));
    // Each case spoils one thing in an otherwise valid payload, so the error can be tied to that
    // one change.
    Case const cases[] = {
        { "another format", payload().with("format", json::Value("other")), 0,
            "Clipboard does not contain lumora elements" },
        { "another version", payload().with("version", json::Value(2)), 0,
            "Clipboard does not contain lumora elements" },
        { "no entries", payload().with("nodes", json::Value::empty_array()), 0,
            "Clipboard does not contain lumora elements" },
        { "a place too far away", payload(), 2e9, "Invalid paste position" },
        { "a matrix of five", payload(R"(, "matrix": [1, 0, 0, 1, 0])"), 0, "Invalid clipboard geometry" },
        { "a node that is no object", payload(R"(, "resolved": 7)"), 0, "Clipboard element must be an object" },
        { "images too large", payload("", R"({"a.png": ")" + big + "\"}"), 0, "Clipboard images exceed 5 MiB" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(studio::paste_at(c.clipboard, "here", c.x, 0), FailsWith(c.error));
    }
}

}
