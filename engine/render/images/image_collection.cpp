/*
 * Walks a node tree and fills a map from URL to decoded image for its enabled image paints. For
 * each new URL the Collector resolves a file, takes its revision as part of the cache key, and
 * either reuses the thread's cached image or reads and decodes the file. A failing paint does not
 * stop the walk; the first error is reported at the end, so the map may hold images even when the
 * result is an error.
 */
#include "render/images/image_collection.h"

#include "document/expansion.h"
#include "document/remote_assets.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "images/image_codecs.h"
#include "persistence/asset_store.h"
#include "render/images/orientation.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

namespace render {

namespace {

// A file to read. When sha256 is set, the bytes read must match it.
struct Resolved {
    std::filesystem::path path;
    std::optional<std::string> sha256;
};

// The canonical folders of the files that own references, made once per collection.
using Folders = std::map<std::filesystem::path, std::filesystem::path>;

Result<Resolved> resolve(Document const& document, std::string_view url, Folders& folders)
{
    auto const source = document::asset_source(document, url);
    // A file named without a folder ("deck.lumo") lies in the current folder; only a source with
    // no file at all has nothing to resolve against.
    if (source.file.empty())
        return Error("Image source has no parent");
    auto folder = source.file.parent_path();
    if (folder.empty())
        folder = ".";
    // realpath runs once per folder; a failure returns before anything is stored, so a later
    // reference tries again.
    auto known = folders.find(folder);
    if (known == folders.end())
        known = folders.emplace(folder, std::filesystem::path(TRY(fs::realpath(folder.native())))).first;
    auto const& canonical = known->second;
    // An object pinned in the asset store wins over the file the URL would otherwise lead to.
    if (auto const pinned = TRY(asset_store::lookup(source.file, source.url)))
        return Resolved { pinned->object, pinned->sha256 };
    auto file = TRY(remote_assets::image_path(canonical, source.url));
    return Resolved { std::move(file.path), std::move(file.sha256) };
}

// The nanosecond parts tell apart two writes within one second. The change time also moves when a
// program sets the modified time back.
preflight::ImageRevision revision_of(fs::Stat const& status)
{
    return {
        .device = static_cast<uint64_t>(status.st_dev),
        .inode = static_cast<uint64_t>(status.st_ino),
        .size = static_cast<uint64_t>(status.st_size),
        .modified = { int64_t(status.st_mtim.tv_sec), int64_t(status.st_mtim.tv_nsec) },
        .changed = { int64_t(status.st_ctim.tv_sec), int64_t(status.st_ctim.tv_nsec) },
    };
}

Result<ImageHandle> decode(std::string_view bytes, std::string_view url)
{
    // The header is checked first, so that an image with too many pixels is refused before its
    // pixels are decoded.
    auto const header = image_codecs::read_header(bytes);
    if (header.is_error())
        return Error(fmt::format("Decode image {}", url));
    if (header->width < 1 || header->height < 1 || header->pixels() > MAX_IMAGE_PIXELS)
        return Error(fmt::format("Image exceeds 64 megapixels: {}", url));
    auto decoded = image_codecs::decode(bytes, image_codecs::PixelFormat::Argb32Premultiplied, MAX_IMAGE_PIXELS);
    if (decoded.is_error())
        return Error(fmt::format("Decode image pixels {}", url));
    auto image = oriented(decoded.release_value(), exif_orientation(bytes));
    auto out = std::make_shared<DecodedImage>();
    // The size comes from the oriented image, not the header, because a quarter turn swaps width
    // and height.
    out->width = image.width;
    out->height = image.height;
    out->pixels = std::move(image.pixels);
    return ImageHandle(std::move(out));
}

// Holds references to the caller's document, map and cache, so it must not outlive them. Use it
// once: walk(), then result() on the moved object.
class Collector {
public:
    Collector(Document const& document, ImageMap& images, ImageCache& cache, std::vector<CollectedImage>* trace)
        : m_document(document)
        , m_images(images)
        , m_cache(cache)
        , m_trace(trace)
    {
    }

    void walk(Node const& node)
    {
        // An explicit false skips the node's own fill and its whole subtree; a missing flag counts
        // as enabled.
        if (auto const enabled = node.data["enabled"].get_bool(); enabled && !*enabled)
            return;
        auto const& fill = node.data["fill"];
        // A fill is either a list of paints or a single paint.
        if (fill.is_array()) {
            for (auto const& paint : fill.as_array())
                paint_of(paint);
        } else if (!fill.is_null()) {
            paint_of(fill);
        }
        for (auto const& child : node.children)
            walk(child);
    }

    Result<void> result() &&
    {
        if (m_first_error)
            return std::move(*m_first_error);
        return {};
    }

private:
    void paint_of(json::Value const& paint)
    {
        auto const type = paint["type"].get_string();
        if (!type || *type != "image")
            return;
        if (auto const enabled = paint["enabled"].get_bool(); enabled && !*enabled)
            return;
        auto const collected = collect(paint);
        // Later errors are dropped, so the reported one belongs to the first failing paint in walk
        // order, a node before its children.
        if (collected.is_error() && !m_first_error)
            m_first_error = collected.error();
    }

    Result<void> collect(json::Value const& paint)
    {
        auto const url = paint["url"].get_string();
        if (!url)
            return Error("Image URL missing");
        // The map may already hold entries from an earlier call; those URLs are not resolved or
        // checked again, and add nothing to the trace.
        if (m_images.contains(*url))
            return {};
        auto const file = TRY(resolve(m_document, *url, m_folders));
        auto const status = TRY(fs::stat(file.path.native()));
        // Checked before opening, since opening something like a named pipe for reading could
        // block.
        if (!S_ISREG(status.st_mode) || uint64_t(status.st_size) > MAX_IMAGE_FILE_BYTES)
            return Error(fmt::format("Invalid or oversized image asset {}", *url));
        ImageKey key { file.path, revision_of(status) };
        // Without an expected hash, the path and revision are enough to reuse an image, and the
        // file is not even opened. A file with a hash is read and verified below before the cache
        // is asked, so a hit there saves the decoding but not the reading.
        if (!file.sha256) {
            if (auto hit = m_cache.get(key))
                return take(*url, key, std::move(hit), true);
        }
        auto const fd = TRY(fs::open(file.path.native(), O_RDONLY));
        // The one extra byte lets the check below tell a file over the limit from one exactly at
        // it.
        auto const bytes = TRY(fs::read_all(fd, MAX_IMAGE_FILE_BYTES + 1));
        // The file grew after its status was read.
        if (bytes.size() > MAX_IMAGE_FILE_BYTES)
            return Error(fmt::format("Invalid or oversized image asset {}", *url));
        if (file.sha256) {
            if (crypto::sha256_hex(bytes) != *file.sha256)
                return Error(fmt::format("Cached image hash mismatch: {}", *url));
            if (auto hit = m_cache.get(key))
                return take(*url, key, std::move(hit), true);
        }
        auto image = TRY(decode(bytes, *url));
        // The cache and the caller's map share one image, so evicting it later leaves the map's
        // handle valid.
        m_cache.insert(key, image);
        return take(*url, key, std::move(image), false);
    }

    Result<void> take(std::string_view url, ImageKey const& key, ImageHandle image, bool hit)
    {
        // Has to come before the handle is moved into the map, as it reads the image's size.
        if (m_trace)
            m_trace->push_back({ std::string(url), key.path, image->width, image->height, hit });
        m_images.emplace(std::string(url), std::move(image));
        return {};
    }

    Document const& m_document;
    ImageMap& m_images;
    ImageCache& m_cache;
    std::vector<CollectedImage>* m_trace;
    Folders m_folders;
    std::optional<Error> m_first_error;
};

}

Result<void> collect_images(Node const& node, Document const& document, ImageMap& images, ImageCache& cache)
{
    Collector collector(document, images, cache, nullptr);
    collector.walk(node);
    return std::move(collector).result();
}

// As above, and also appends one trace entry per newly collected URL, with whether the cache
// supplied it.
Result<void> collect_images(
    Node const& node, Document const& document, ImageMap& images, ImageCache& cache, std::vector<CollectedImage>& trace)
{
    Collector collector(document, images, cache, &trace);
    collector.walk(node);
    return std::move(collector).result();
}

}
