/*
 * Exercises how images of an imported component library are turned into files the workspace owns.
 * The fixture opens a deck that uses such a component and keeps the URL the opened document
 * reports for its image. The tests put that URL into a small JSON value and pass it to
 * materialize_assets, which edits the value in place and returns the files its new URLs name, so
 * both results are checked together.
 */
#include "document/document.h"
#include "foundation/crypto.h"
#include "persistence/image_identity.h"
#include "persistence/library_assets.h"
#include "support/files.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using test_files::tiny_image;
using test_files::write_file;
using test_json::parse;

// A deck in the workspace that imports the library "brand", whose component "card" shows
// lib/logo.bmp; the second slide shows it through an instance.
class LibraryAssets : public test_files::ImageWorkspace {
protected:
    void SetUp() override
    {
        ImageWorkspace::SetUp();
        std::filesystem::create_directories(m_folder / "lib");
        write_file(m_folder / "lib" / "logo.bmp", tiny_image(0x40));
        write_file(m_folder / "lib" / "brand.lumo", R"({"version": "2.8", "children": [{"id": "card",
            "type": "frame", "reusable": true, "fill": {"type": "image", "url": "logo.bmp"}}]})");
        auto text = std::string(R"({"version": "2.8", "imports": {"brand": "lib/brand.lumo"}, "children": [
            {"id": "s", "type": "frame"}, {"id": "c", "type": "frame", "children": [
                {"id": "i", "type": "ref", "ref": "brand:card"}]}]})");
        // The text must be on disk before the next line moves it into the document.
        write_file(m_folder / "deck.lumo", text);
        m_document.emplace(Document::from_bytes(m_folder / "deck.lumo", std::move(text)).release_value());
        // The deck has no image of its own, so the first URL reported is the library's;
        // dereferencing begin() relies on the set not being empty.
        m_url = *preflight::document_image_urls(*m_document).begin();
    }

    json::Value shown(std::string const& url) const
    {
        return json::Value::object({ { "type", json::Value("image") }, { "url", json::Value(url) } });
    }

    std::optional<Document> m_document;
    std::string m_url;
};

TEST_F(LibraryAssets, CopiesLibraryImagesAndPointsTheContentAtTheCopies)
{
    ASSERT_TRUE(m_url.starts_with(component_imports::LIBRARY_URL_PREFIX));
    // The library URL appears twice around an ordinary one: both uses must share one file, and the
    // middle entry must keep its URL.
    auto value = json::Value::array({ shown(m_url), shown("img/own.png"), shown(m_url) });
    auto const files = component_imports::materialize_assets(*m_document, value);
    ASSERT_THAT(files, IsOk());
    auto const name = ".tessary-assets/pasted/" + crypto::sha256_hex(tiny_image(0x40)) + ".image";
    ASSERT_EQ(files.value().size(), 1u);
    EXPECT_EQ(files.value()[0].path, name);
    EXPECT_EQ(files.value()[0].bytes, tiny_image(0x40));
    EXPECT_EQ(value, json::Value::array({ shown(name), shown("img/own.png"), shown(name) }));
}

TEST_F(LibraryAssets, LeavesValuesWithoutLibraryImagesAndClipboardsAlone)
{
    // with() puts the library URL inside a clipboard payload, where it must stay although the same
    // URL in a plain array is replaced.
    auto const clipboard = parse(R"({"format": "tessary-clipboard", "version": 1, "assets": {}, "nodes": []})")
                               .with("nodes", json::Value::array({ shown(m_url) }));
    for (auto const& original : { json::Value::array({ shown("img/own.png") }), clipboard }) {
        auto value = original;
        auto const files = component_imports::materialize_assets(*m_document, value);
        ASSERT_THAT(files, IsOk());
        EXPECT_TRUE(files.value().empty());
        EXPECT_EQ(value, original);
    }
}

TEST_F(LibraryAssets, RefusesAnImageTooLargeAndKeepsTheValue)
{
    // The logo grows after the fixture opened the deck, so the limit, here passed by one byte, is
    // met when the image is materialized.
    write_file(m_folder / "lib" / "logo.bmp", std::string(component_imports::MAX_IMPORTED_IMAGE_BYTES + 1, 'x'));
    auto value = json::Value::array({ shown(m_url) });
    auto const original = value;
    EXPECT_THAT(component_imports::materialize_assets(*m_document, value), FailsWith("Imported image exceeds 32 MiB"));
    EXPECT_EQ(value, original);
}

}
