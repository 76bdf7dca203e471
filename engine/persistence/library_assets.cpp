/*
 * Swaps library-scoped image URLs inside a JSON value for content-named paths and hands the bytes
 * back to the caller; nothing is written to disk here. materialize_assets reads and checks the
 * images one by one through read_image, which shares a running byte total, and fills a URL map.
 * Only after the last image has passed does rewrite walk the value, so an error on the way leaves
 * it untouched.
 */
#include "persistence/library_assets.h"

#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "persistence/image_identity.h"

#include <map>
#include <utility>

namespace component_imports {

namespace {

using UrlMap = std::map<std::string, std::string, std::less<>>;

bool is_clipboard(json::Value const& value)
{
    return value["format"].get_string() == std::optional<std::string_view>("tessary-clipboard")
        && value["assets"].is_object();
}

// The value with the URLs of its image objects mapped; subtrees without one are shared.
json::Value rewrite(json::Value const& value, UrlMap const& map)
{
    // The walk reads from value while out changes, so a replacement never disturbs it.
    if (value.is_array()) {
        auto out = value;
        auto const items = value.as_array();
        for (size_t i = 0; i < items.size(); ++i) {
            auto replaced = rewrite(items[i], map);
            if (!replaced.same_as(items[i]))
                out = out.with_item(i, std::move(replaced));
        }
        return out;
    }
    if (!value.is_object() || is_clipboard(value))
        return value;
    auto out = value;
    if (value["type"].get_string() == std::optional<std::string_view>("image")) {
        if (auto const url = value["url"].get_string()) {
            if (auto const found = map.find(*url); found != map.end())
                out = out.with("url", json::Value(found->second));
        }
    }
    // The "url" member is a string, which rewrite returns as it came, so this loop does not put
    // the old URL back over the one just set in out.
    for (auto const& member : value.as_object()) {
        auto replaced = rewrite(member.value, map);
        if (!replaced.same_as(member.value))
            out = out.with(member.key, std::move(replaced));
    }
    return out;
}

Result<std::string> read_image(preflight::AssetPath const& asset, size_t& total)
{
    auto const path = asset.path.string();
    auto const status = TRY(fs::stat(path));
    if (uint64_t(status.st_size) > MAX_IMPORTED_IMAGE_BYTES)
        return Error("Imported image exceeds 32 MiB");
    auto const file = TRY(fs::open_regular(path));
    auto bytes = TRY(fs::read_all(file, MAX_IMPORTED_IMAGE_BYTES + 1));
    // A file that grew after its status was read is held to the same bound.
    if (bytes.size() > MAX_IMPORTED_IMAGE_BYTES)
        return Error("Imported image exceeds 32 MiB");
    // The total counts an image once per URL, even when the bytes are equal. Two images of 32 MiB
    // reach 67,108,864 and pass; one more byte fails.
    total += bytes.size();
    if (total > MAX_IMPORTED_IMAGES_BYTES)
        return Error("Imported images exceed 64 MiB");
    return bytes;
}

}

Result<std::vector<MaterializedFile>> materialize_assets(Document const& document, json::Value& value)
{
    UrlMap map;
    std::vector<MaterializedFile> files;
    size_t total = 0;
    for (auto const& url : preflight::urls(value)) {
        if (!std::string_view(url).starts_with(LIBRARY_URL_PREFIX))
            continue;
        auto const asset = TRY(preflight::asset_path(document, url));
        auto bytes = TRY(read_image(asset, total));
        auto const digest = crypto::sha256_hex(bytes);
        if (asset.sha256 && *asset.sha256 != digest)
            return Error("Cached image hash mismatch");
        auto path = ".tessary-assets/pasted/" + digest + ".image";
        // The map must copy path before the next line moves it. Two URLs with equal bytes give two
        // entries with the same path.
        map.insert_or_assign(url, path);
        files.push_back({ std::move(path), std::move(bytes) });
    }
    if (!map.empty())
        value = rewrite(value, map);
    return files;
}

}
