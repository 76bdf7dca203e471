/*
 * Builds a self-contained copy of a document in two phases. package first does everything that
 * creates nothing on disk: it checks the destination, flattens the value, reads the images,
 * rewrites the value and produces the text. Only then does it make the asset folder and write the
 * files, with remove_folder undoing a failed write. The Images built by collect_images link the
 * phases: its URL map steers the rewriting and its bytes become the files.
 */
#include "persistence/portable_package.h"

#include "document/native.h"
#include "document/portable_value.h"
#include "editing/apply.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "persistence/files.h"
#include "persistence/image_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace preflight {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view k_refused_destination = "Choose a new .lumo, .varn or .pen path inside the workspace";

// The version must be the integer 1 as well; an object of this format with another version is
// walked like any other.
bool is_clipboard_payload(json::Value const& value)
{
    auto const& version = value["version"];
    return value["format"].get_string() == "tessary-clipboard" && version.is_integer() && version.get_i64() == 1
        && value["assets"].is_object();
}

// The destination: the new document's path and its asset folder.
struct Destination {
    stdfs::path document;
    stdfs::path assets;
    std::string assets_name;
};

// For "copies/poster.pen" this gives "poster.pen" and "poster.assets" inside the real path of
// "copies". That folder must already exist, because realpath fails otherwise.
Result<Destination> destination(std::string_view text, stdfs::path const& root)
{
    stdfs::path requested(text);
    auto const path = requested.is_absolute() ? requested : root / requested;
    if (!path.has_parent_path())
        return Error("Choose a destination folder");
    auto const parent = stdfs::path(TRY(fs::realpath(path.parent_path().string())));
    // The folder's links are resolved before this test, so one that leads out of the workspace is
    // refused. The file is looked up only when the first two tests pass.
    if (!fs::is_inside(parent, root) || !document::is_document_path(path)
        || TRY(fs::stat_if_exists(path.string())).has_value())
        return Error(std::string(k_refused_destination));
    if (!path.has_filename())
        return Error("Choose a filename");
    Destination destination;
    destination.document = parent / path.filename();
    destination.assets_name = path.stem().string() + ".assets";
    destination.assets = parent / destination.assets_name;
    if (TRY(fs::stat_if_exists(destination.assets.string())).has_value())
        return Error("The asset folder already exists; choose another filename");
    return destination;
}

// Points the resource pins of the images the copy uses at their new files.
json::Value repinned(json::Value const& value, UrlMap const& map)
{
    // rewrite changes only objects whose type is "image", so pins without that type need this pass
    // of their own. A pin that is not an object, or whose URL is not in the map, stays as it is.
    auto const& images = value["resources"]["images"];
    if (!images.is_object() && !images.is_array())
        return value;
    auto pinned = images;
    auto repin = [&](json::Value const& pin) {
        if (!pin.is_object())
            return pin;
        auto const url = pin["url"].get_string();
        auto const found = url ? map.find(*url) : map.end();
        return found == map.end() ? pin : pin.with("url", json::Value(found->second));
    };
    if (images.is_object()) {
        for (auto const& member : images.as_object())
            pinned = pinned.with(member.key, repin(member.value));
    } else {
        for (size_t i = 0; i < images.size(); ++i)
            pinned = pinned.with_item(i, repin(images[i]));
    }
    return value.with("resources", value["resources"].with("images", pinned));
}

// The image files of the package by SHA-256, and the URL map to them.
struct Images {
    std::map<std::string, std::string> bytes;
    UrlMap urls;
};

Result<Images> collect_images(Document const& document, json::Value const& value, std::string const& folder)
{
    Images images;
    uint64_t total = 0;
    for (auto const& url : urls(value)) {
        auto const resolved = TRY(asset_path(document, url));
        auto const file = TRY(fs::open_regular(resolved.path.string()));
        // Asking for one byte past the limit makes an oversized file show: 33,554,433 bytes read
        // is refused, exactly 33,554,432 passes.
        auto bytes = TRY(fs::read_all(file, MAX_PACKAGE_ASSET_BYTES + 1));
        if (bytes.size() > MAX_PACKAGE_ASSET_BYTES)
            return Error("Asset exceeds 32 MiB");
        total += bytes.size();
        if (total > MAX_PACKAGE_BYTES)
            return Error("Portable assets exceed 128 MiB");
        auto sha = crypto::sha256_hex(bytes);
        if (resolved.sha256 && *resolved.sha256 != sha)
            return Error("Cached asset hash mismatch");
        // The URL entry must be made before the next line moves sha. Two URLs with equal bytes get
        // two entries here but one in bytes, since emplace keeps the first.
        images.urls.emplace(url, folder + "/" + sha + ".image");
        images.bytes.emplace(std::move(sha), std::move(bytes));
    }
    return images;
}

// Removes the asset folder this package made, unless something else has taken its place.
void remove_folder(stdfs::path const& folder, ino_t inode)
{
    // lstat does not follow a link put in the folder's place, and the inode tells this package's
    // folder from a later one of the same name. Errors are dropped throughout, since the caller
    // reports the failed write instead.
    auto const status = fs::lstat_if_exists(folder.string());
    if (status.is_error() || !status.value() || !S_ISDIR(status.value()->st_mode) || status.value()->st_ino != inode)
        return;
    if (auto const names = fs::list_dir(folder.string()); !names.is_error()) {
        for (auto const& name : names.value())
            (void)fs::unlink((folder / name).string());
    }
    (void)fs::rmdir(folder.string());
}

Result<void> write_files(Destination const& destination, Images const& images, std::string_view text)
{
    // The images go first, so that once the document appears the files its URLs name are already
    // there.
    for (auto const& [sha, bytes] : images.bytes)
        TRY(persistence::atomic_write(destination.assets / (sha + ".image"), bytes, persistence::Replace::No));
    TRY(persistence::atomic_write(destination.document, text, persistence::Replace::No));
    return {};
}

}

json::Value rewrite(json::Value const& value, UrlMap const& map)
{
    if (value.is_array()) {
        auto rewritten = value;
        for (size_t i = 0; i < value.size(); ++i) {
            auto item = rewrite(value[i], map);
            if (!item.same_as(value[i]))
                rewritten = rewritten.with_item(i, std::move(item));
        }
        return rewritten;
    }
    if (!value.is_object() || is_clipboard_payload(value))
        return value;
    auto rewritten = value;
    if (value["type"].get_string() == "image") {
        if (auto const url = value["url"].get_string()) {
            if (auto const found = map.find(*url); found != map.end())
                rewritten = rewritten.with("url", json::Value(found->second));
        }
    }
    // The members are read from a value of their own: each replacement builds a new object.
    auto const members = rewritten;
    // Taken after the URL was replaced, members already holds the new one; being a string, it
    // passes through rewrite unchanged. A subtree with no mapped image is kept as it was.
    for (auto const& member : members.as_object()) {
        auto item = rewrite(member.value, map);
        if (!item.same_as(member.value))
            rewritten = rewritten.with(member.key, std::move(item));
    }
    return rewritten;
}

Result<json::Value> package(Document const& document, std::string_view path, stdfs::path const& workspace_root)
{
    auto const target = TRY(destination(path, workspace_root));
    auto value = TRY(component_imports::portable_value(document));
    auto const images = TRY(collect_images(document, value, target.assets_name));
    value = rewrite(value, images.urls);
    if (native::is_native(value)) {
        value = repinned(value, images.urls);
        TRY(native::fork(value));
        // The hash is taken from the open document's own value, not from the rewritten copy, so
        // the lineage points at the source content. It is set after fork, and with keeps the other
        // lineage members.
        auto const source_hash = TRY(native::content_hash(document.value()));
        value = value.with("lineage", value["lineage"].with("parentContentHash", json::Value(source_hash)));
        TRY(native::declare_features(value));
    }
    auto const text = TRY(editing::reconcile(document.source(), document.value(), value));

    // Everything that can fail without leaving a trace is done by now. mkdir also fails on an
    // existing folder, which covers one that appeared since destination looked.
    TRY(fs::mkdir(target.assets.string(), 0777));
    // The inode is noted before any file is written, so that remove_folder can recognise the
    // folder later.
    auto const status = TRY(fs::stat(target.assets.string()));
    if (auto written = write_files(target, images, text); written.is_error()) {
        remove_folder(target.assets, status.st_ino);
        return written.release_error();
    }
    // "assets" counts distinct contents, not URLs: three URLs of which two share their bytes give
    // 2.
    return json::Value::object({
        { "assetDirectory", json::Value(target.assets.string()) },
        { "assets", json::Value(uint64_t(images.bytes.size())) },
        { "flattenedLibraries", json::Value(uint64_t(document.libraries().components.size())) },
        { "originalUnchanged", json::Value(true) },
        { "path", json::Value(target.document.string()) },
    });
}

}
