#include "render/page/resource_pins.h"

#include "document/native.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/image_identity.h"

namespace native {

Result<std::string> image_digest(std::filesystem::path const& path)
{
    // The size is taken from the open descriptor, so the size checked is that of the bytes read;
    // the read stops one byte past the limit, so a file that grew in between is refused too.
    auto const file = TRY(fs::open_regular(path.native()));
    auto const status = TRY(fs::fstat(file));
    if (uint64_t(status.st_size) > MAX_PINNED_IMAGE_BYTES)
        return Error("Image exceeds 32 MiB");
    auto const bytes = TRY(fs::read_all(file, MAX_PINNED_IMAGE_BYTES + 1));
    if (bytes.size() > MAX_PINNED_IMAGE_BYTES)
        return Error("Image exceeds 32 MiB");
    return crypto::sha256_hex(bytes);
}

render::CatalogFile const* catalog_file(std::string_view name)
{
    for (auto const& entry : render::font_catalog()) {
        if (entry.file == name)
            return &entry;
    }
    return nullptr;
}

std::string const& font_file_digest(render::CatalogFile const& entry)
{
    auto const& table = render::font_digest();
    auto const found = table.find(entry.file);
    // The table has a row for every catalog file.
    VERIFY(found != table.end());
    return found->second;
}

Result<void> check_resource_pins(Document const& document)
{
    auto const& root = document.value();
    if (!is_native(root))
        return {};
    auto const& resources = root["resources"];
    if (!resources.is_object())
        return {};

    if (auto const& images = resources["images"]; images.is_object()) {
        for (auto const& [id, pin] : images.as_object()) {
            // Validation gave every image pin a URL; the check passes over one that has none.
            auto const url = pin["url"].get_string();
            if (!url)
                continue;
            // The cache's own record is not consulted: the pin says what the bytes must be.
            auto const file = TRY(preflight::asset_path(document, *url));
            auto const sha256 = TRY(image_digest(file.path));
            if (pin["sha256"].get_string() != std::string_view(sha256))
                return Error("Pinned image changed: " + json::quote(*url));
        }
    }

    if (auto const& fonts = resources["fonts"]; fonts.is_object()) {
        for (auto const& [id, pin] : fonts.as_object()) {
            auto const name = pin["file"].get_string();
            auto const* entry = name ? catalog_file(*name) : nullptr;
            if (entry == nullptr)
                return Error("Pinned font is not bundled");
            if (pin["sha256"].get_string() != std::string_view(font_file_digest(*entry)))
                return Error("Pinned font changed: " + json::quote(*name));
        }
    }
    return {};
}

}
