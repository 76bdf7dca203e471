/*
 * Checks that a layout refuses an image whose bytes no longer match the digest pinned in its
 * document, and that the digest functions give the SHA-256 of a file's bytes. The fixture puts the
 * document's path in the folder where the image is written, so that the relative url "img/a.bmp"
 * leads to it.
 */
#include "document/native.h"
#include "foundation/crypto.h"
#include "render/page/page_layout.h"
#include "render/page/pages.h"
#include "render/page/resource_pins.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using test_files::tiny_image;
using test_files::write_file;

class LayoutPins : public test_files::ImageWorkspace {
protected:
    // A native document in the deck folder whose root shows the image and pins it at `sha256`.
    Document document(std::string const& sha256) const
    {
        // The key comes from the url written as a JSON value, not from the image's bytes, so
        // changing the file leaves the key as it was.
        auto const pin_id = "image-" + native::digest(json::Value("img/a.bmp")).substr(0, 16);
        return pages::native((m_folder / "deck.lumo").string(),
            R"j([{"id": "root", "type": "frame", "width": 100, "height": 100,
                 "fill": {"type": "image", "url": "img/a.bmp"}}])j",
            R"j({"fonts": {}, "images": {")j" + pin_id + R"j(": {"sha256": ")j" + sha256
                + R"j(", "url": "img/a.bmp"}}})j");
    }
};

TEST_F(LayoutPins, APinnedImageChangedOnDiskFailsTheLayout)
{
    // The first layout must pass, or the later failure would not show that the rewritten file
    // caused it.
    auto const path = image("img/a.bmp", tiny_image(1));
    auto const pinned = document(crypto::sha256_hex(tiny_image(1)));
    ASSERT_THAT(pages::renderer().layout(pinned, "root"), IsOk());

    write_file(path, tiny_image(2));
    EXPECT_THAT(pages::renderer().layout(pinned, "root"), FailsWith("Pinned image changed: \"img/a.bmp\""));
    // The check of a root alone reads no image and knows nothing of pins.
    EXPECT_THAT(pages::renderer().check(pinned, "root"), IsOk());
}

TEST_F(LayoutPins, DigestsImageFiles)
{
    auto const path = image("img/a.bmp", "pixels");
    EXPECT_THAT(native::image_digest(path), IsOk());
    EXPECT_EQ(*native::image_digest(path), crypto::sha256_hex("pixels"));
    auto const& first = render::font_catalog().front();
    // The lookup returns the catalog's own entry, hence the comparison of addresses.
    EXPECT_EQ(native::catalog_file(first.file), &first);
    EXPECT_EQ(native::font_file_digest(first),
        crypto::sha256_hex(std::string_view(reinterpret_cast<char const*>(first.bytes.data()), first.bytes.size())));
    EXPECT_EQ(native::catalog_file("Gone-Regular.ttf"), nullptr);
}

}
