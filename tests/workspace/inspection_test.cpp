/*
 * Checks what native::inspection reports about a document and when native::review agrees to make a
 * review record. The tests build a JSON root, open it as a document placed in a temporary folder
 * beside logo.png, and compare the answers. A root from pinned() carries the image pins as they
 * were at that moment, so a test that then edits the root or the image and opens the root again
 * sees how edits, missing images and changed bytes show up. Review hands back a record rather than
 * a changed root, and stored() puts it in.
 */
#include "document/document.h"
#include "document/native.h"
#include "foundation/json_writer.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/inspection.h"
#include "workspace/resources.h"

#include <filesystem>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using json::Value;
using test_files::ScopedEnv;
using test_files::TempFolder;
using test_json::parse;

// A workspace folder with one image and an empty image cache of its own.
class Inspection : public testing::Test {
protected:
    // Runs before the test body, so pinned() finds the image on disk when it takes the pins.
    void SetUp() override { test_files::write_file(m_folder / "logo.png", "logo bytes"); }

    // The document is built from bytes and deck.lumo is not written to disk. Its path still
    // matters: it places the document in the folder where the relative URL logo.png leads to the
    // image.
    Document open(Value const& root) const
    {
        auto document = Document::from_bytes(m_folder / "deck.lumo", json::write_pretty(root));
        VERIFY(document.is_ok());
        return document.release_value();
    }

    // A valid lumora document with two slides, the first showing `url`, and its pins taken.
    Value pinned(std::string_view url = "logo.png") const
    {
        // Doubled braces in the format string come out as single ones. The one plain {} takes the
        // URL from json::quote, which brings its own quotation marks, so none stand around it.
        auto root = native::empty()
                        .with("documentId", Value("0f8fad5b-d9cb-469f-a165-70867728950e"))
                        .with("children",
                            parse(fmt::format(R"([
            {{"id": "s1", "type": "frame", "semantic": {{"role": "slide"}}, "children": [
                {{"id": "t1", "type": "text", "content": "Hello"}},
                {{"id": "img", "type": "rectangle", "fill": {{"type": "image", "url": {}}}}}
            ]}},
            {{"id": "s2", "type": "frame", "children": []}}
        ])",
                                json::quote(url))));
        // Features are declared before the root is opened to take its pins, and again once
        // "resources" has been added, so that the declaration matches the final root.
        VERIFY(native::declare_features(root).is_ok());
        auto const resources = native::pins(open(root));
        VERIFY(resources.is_ok());
        root = root.with("resources", resources.value());
        VERIFY(native::declare_features(root).is_ok());
        return root;
    }

    // The root with the record appended to "reviews", as the service stores it.
    static Value stored(Value root, Value const& record)
    {
        // A root without a "reviews" array starts from an empty one. The new array is complete
        // before root is assigned, so the reference is not read after the value it came from is
        // replaced.
        auto const& reviews = root["reviews"];
        root = root.with("reviews", (reviews.is_array() ? reviews : Value::empty_array()).appended(record));
        VERIFY(native::declare_features(root).is_ok());
        VERIFY(native::validate(root).is_ok());
        return root;
    }

    // The order of these members matters: they are initialised from top to bottom, m_folder from
    // m_temp and the cache setting from m_folder.
    TempFolder m_temp { "lumora-inspection" };
    stdfs::path const m_folder = m_temp.path();
    ScopedEnv m_saved_cache { "TESSARY_ASSET_CACHE", (m_folder / "cache").string() };
};

TEST_F(Inspection, ReportsFormatHashesAnnotationsAndFeatures)
{
    auto const document = open(pinned());
    auto const answer = native::inspection(document).release_value();
    auto const dependencies = native::dependencies(document).release_value();
    EXPECT_EQ(answer["contentHash"], Value(native::content_hash(document.value()).value()));
    EXPECT_EQ(answer["dependencyHash"], dependencies["hash"]);
    EXPECT_EQ(answer["resources"], dependencies["resources"]);
    EXPECT_EQ(answer["dependenciesReady"], Value(true));
    EXPECT_EQ(answer["native"], Value(true));
    EXPECT_EQ(answer["formatVersion"], Value("1.0"));
    EXPECT_EQ(answer["persistentDocumentId"], Value("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(answer["pinError"].is_null());
    EXPECT_EQ(answer["schema"], Value(native::schema_url(native::Family::Lumora)));
    // Slide s1 carries a "semantic" object and is listed, with null for the table it lacks. Slide
    // s2 has neither and is left out.
    EXPECT_EQ(answer["semantics"], parse(R"([{"node": "s1", "semantic": {"role": "slide"}, "table": null}])"));
    EXPECT_EQ(answer["supportedFeatures"],
        parse(R"(["scene", "collections", "resource-pins", "semantics", "rich-text", "tables", "review-records"])"));
    EXPECT_EQ(answer["reviews"], Value::empty_array());
}

TEST_F(Inspection, InspectsACompatibilityDocumentWithoutPinChecks)
{
    auto const answer
        = native::inspection(open(parse(R"({"version": "2.10", "children": [{"id": "a", "type": "frame"}]})")))
              .release_value();
    EXPECT_EQ(answer["native"], Value(false));
    // A compatibility document has no pins to compare, so the answer holds null here rather than
    // an error.
    EXPECT_TRUE(answer["pinError"].is_null());
    EXPECT_TRUE(answer["persistentDocumentId"].is_null());
    // The version is kept as text; read as a number, 2.10 would turn into 2.1.
    EXPECT_EQ(answer["formatVersion"], Value("2.10"));
    EXPECT_EQ(answer["schema"], Value(native::schema_url(native::Family::Lumora)));
}

TEST_F(Inspection, ReviewIsCurrentUntilTheContentChanges)
{
    auto const root = pinned();
    auto const record
        = native::review(open(root), parse(R"({"nodeIds": ["s2", "s1"], "author": " Ada "})")).release_value();
    // The author is stored with its outer spaces, the node ids keep the order of the request
    // rather than that of the slides, and a missing statement becomes "Reviewed".
    EXPECT_EQ(record["author"], Value(" Ada "));
    EXPECT_EQ(record["statement"], Value("Reviewed"));
    EXPECT_EQ(record["nodeIds"], parse(R"(["s2", "s1"])"));
    EXPECT_EQ(record["dependencyHash"], native::dependencies(open(root)).value()["hash"]);

    auto const with_review = stored(root, record);
    // The record was made before it was stored, yet its hash equals that of the root that now
    // contains it. The content hash must leave "reviews" out, or storing a review would make that
    // same review stale.
    EXPECT_EQ(record["contentHash"], Value(native::content_hash(with_review).value()));
    auto current = [this](Value const& value) {
        auto const answer = native::inspection(open(value)).release_value();
        return answer["reviews"][0]["current"];
    };
    EXPECT_EQ(current(with_review), Value(true));
    EXPECT_EQ(native::inspection(open(with_review)).value()["reviews"][0]["record"], record);

    // Another record changes only "reviews": the first stays current.
    auto const second
        = native::review(open(with_review), parse(R"({"nodeIds": ["s1"], "author": "Bo"})")).release_value();
    EXPECT_EQ(current(stored(with_review, second)), Value(true));

    // Metadata counts as content: the pins and the slides are unchanged here, and the review still
    // stops being current.
    auto const edited = with_review.with("metadata", parse(R"({"title": "changed"})"));
    EXPECT_EQ(current(edited), Value(false));
}

TEST_F(Inspection, ReviewStoresTheStatementAsGiven)
{
    auto const document = open(pinned());
    // An empty text is a statement and is kept. The number 7 is not text, so it falls back to
    // "Reviewed", as a missing statement does.
    auto const record = native::review(document, parse(R"({"nodeIds": ["s1"], "author": "A", "statement": ""})"));
    EXPECT_EQ(record.value()["statement"], Value(""));
    auto const other = native::review(document, parse(R"({"nodeIds": ["s1"], "author": "A", "statement": 7})"));
    EXPECT_EQ(other.value()["statement"], Value("Reviewed"));
}

TEST_F(Inspection, RefusesReviewsItCannotRecord)
{
    auto const document = open(pinned());
    struct Case {
        std::string_view name;
        Value request;
        std::string_view error;
    };
    // A missing author and one that is not text share the first error; text of the wrong length
    // gets the second. Blank text counts as empty here, although an accepted author keeps its
    // spaces.
    Case const cases[] = {
        { "no author", parse(R"({"nodeIds": ["s1"]})"), "Review author is required" },
        { "author not text", parse(R"({"nodeIds": ["s1"], "author": 3})"), "Review author is required" },
        { "blank author", parse(R"({"nodeIds": ["s1"], "author": " \t "})"), "Enter a review author of 1–200 bytes" },
        { "author of 201 bytes", parse(R"({"nodeIds": ["s1"]})").with("author", Value(std::string(201, 'a'))),
            "Enter a review author of 1–200 bytes" },
        { "empty scope", parse(R"({"nodeIds": [], "author": "A"})"), "Select 1–256 slides" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(native::review(document, c.request), FailsWith(c.error));
    }
    // The upper limit is inclusive: 200 bytes pass, while 201 were refused above.
    EXPECT_THAT(
        native::review(document, parse(R"({"nodeIds": ["s1"]})").with("author", Value(std::string(200, 'a')))), IsOk());
}

TEST_F(Inspection, CompatibilityDocumentsMustMigrateFirst)
{
    // The image gone.png does not exist either, so the expected error also shows that the need to
    // migrate is reported ahead of missing resources.
    auto const document = open(parse(R"({"version": "2.10", "children": [{"id": "a", "type": "frame",
        "fill": {"type": "image", "url": "gone.png"}}]})"));
    EXPECT_THAT(native::review(document, parse(R"({"nodeIds": ["a"], "author": "A"})")),
        FailsWith("Migrate this document before recording a review"));
}

TEST_F(Inspection, MissingImagesBlockReviewsAndMakeRecordsStale)
{
    auto const root = pinned();
    auto const record = native::review(open(root), parse(R"({"nodeIds": ["s1"], "author": "A"})")).release_value();
    auto const with_review = stored(root, record);
    // The image goes after the pins and the record were taken. The content is unchanged, so the
    // record turns stale through its dependencies alone.
    stdfs::remove(m_folder / "logo.png");

    auto const document = open(with_review);
    auto const answer = native::inspection(document).release_value();
    EXPECT_EQ(answer["dependenciesReady"], Value(false));
    EXPECT_EQ(answer["reviews"][0]["current"], Value(false));
    EXPECT_TRUE(answer["pinError"].is_string());
    EXPECT_THAT(native::review(document, parse(R"({"nodeIds": ["s1"], "author": "A"})")), testing::Not(IsOk()));
}

TEST_F(Inspection, ChangedPinnedImagesBlockReviewsAndShowInTheInspection)
{
    // The pins must be taken before the file is overwritten, or they would match the new bytes.
    // Review fails with the message, while inspection succeeds and carries the same text in
    // "pinError".
    auto const document_root = pinned();
    test_files::write_file(m_folder / "logo.png", "other bytes");
    auto const document = open(document_root);
    EXPECT_THAT(native::review(document, parse(R"({"nodeIds": ["s1"], "author": "A"})")),
        FailsWith(R"(Pinned image changed: "logo.png")"));
    EXPECT_EQ(native::inspection(document).value()["pinError"], Value(R"(Pinned image changed: "logo.png")"));
}

TEST_F(Inspection, AnUnpinnedMissingImageIsNotReady)
{
    // Pins taken while the image existed, then another missing image added without pinning.
    auto root = pinned();
    // The new slide has no pin that could disagree, so the refusal comes from the check for
    // missing resources and not from the comparison of pins.
    root = root.with("children",
        root["children"].appended(
            parse(R"({"id": "s3", "type": "frame", "fill": {"type": "image", "url": "absent.png"}})")));
    auto const document = open(root);
    EXPECT_THAT(native::review(document, parse(R"({"nodeIds": ["s1"], "author": "A"})")),
        FailsWith("Resolve missing resources before recording a review"));
}

}
