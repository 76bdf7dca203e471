#include "persistence/portable_package.h"

#include "document/expansion.h"
#include "document/native.h"
#include "document/native_references.h"
#include "editing/apply.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "persistence/files.h"
#include "persistence/image_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace preflight {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view k_refused_destination = "Choose a new .lumo, .varn or .pen path inside the workspace";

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

Result<Destination> destination(std::string_view text, stdfs::path const& root)
{
    stdfs::path requested(text);
    auto const path = requested.is_absolute() ? requested : root / requested;
    if (!path.has_parent_path())
        return Error("Choose a destination folder");
    auto const parent = stdfs::path(TRY(fs::realpath(path.parent_path().string())));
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

// New ids for every node below the roots: "ts_" and 16 hex digits of SHA-256("{seed}:{n}"),
// skipping ids in use, so the same source gives the same copy.
class Identities {
public:
    Identities(std::string seed, std::unordered_set<std::string> used)
        : m_seed(std::move(seed))
        , m_used(std::move(used))
    {
    }

    void assign(Node const& node, bool root, native::PathIds& ids)
    {
        ids.emplace(node.path, root ? node.path : fresh());
        for (auto const& child : node.children)
            assign(child, false, ids);
    }

private:
    std::string fresh()
    {
        while (true) {
            auto id = "ts_" + crypto::sha256_hex(m_seed + ":" + std::to_string(m_counter++)).substr(0, 16);
            if (m_used.insert(id).second)
                return id;
        }
    }

    std::string m_seed;
    std::unordered_set<std::string> m_used;
    uint64_t m_counter { 0 };
};

// The expanded node as a plain stored node under its new ids.
json::Value materialize(Node const& node, native::PathIds const& ids)
{
    auto data = node.data;
    native::remap_references(data, [&](std::string_view id) { return native::mapped_reference(node.path, id, ids); });
    for (std::string_view const key : { "ref", "descendants", "reusable", "children" })
        data = data.without(key);
    data = data.with("id", json::Value(ids.at(node.path)));
    if (!node.children.empty()) {
        std::vector<json::Value> children;
        children.reserve(node.children.size());
        for (auto const& child : node.children)
            children.push_back(materialize(child, ids));
        data = data.with("children", json::Value::array(std::move(children)));
    }
    return data;
}

json::Value renamed_key(json::Value const& object, native::PathIds const& ids)
{
    auto renamed = object;
    for (auto const& member : object.as_object()) {
        auto const found = ids.find(member.key.str());
        if (found != ids.end() && found->second != member.key.view())
            renamed = renamed.without(member.key).with(found->second, member.value);
    }
    return renamed;
}

json::Value renamed_comments(json::Value const& comments, native::PathIds const& ids)
{
    std::vector<json::Value> items;
    for (auto comment : comments.as_array()) {
        for (auto const key : { "target", "root" }) {
            if (auto const text = comment[key].get_string()) {
                if (auto const found = ids.find(std::string(*text)); found != ids.end())
                    comment = comment.with(key, json::Value(found->second));
            }
        }
        items.push_back(std::move(comment));
    }
    return json::Value::array(std::move(items));
}

// The document with its library components resolved into plain nodes.
Result<json::Value> flattened(Document const& document)
{
    auto value = document.value();
    auto const& children = value["children"];
    std::vector<Node> roots;
    std::unordered_set<std::string> used;
    if (children.is_array()) {
        for (auto const& child : children.as_array()) {
            auto const id = child["id"].get_string().value_or("");
            roots.push_back(TRY(document::expand(document, id)));
            used.emplace(id);
        }
    }
    Identities identities(document.sha256(), std::move(used));
    native::PathIds ids;
    for (auto const& root : roots)
        identities.assign(root, true, ids);
    std::vector<json::Value> nodes;
    nodes.reserve(roots.size());
    for (auto const& root : roots)
        nodes.push_back(materialize(root, ids));
    value = value.with("children", json::Value::array(std::move(nodes))).without("imports").without("variables");
    auto const& tessary = value["metadata"]["tessary"];
    if (tessary.is_object()) {
        auto settings = tessary;
        if (settings["layerLocks"].is_object())
            settings = settings.with("layerLocks", renamed_key(settings["layerLocks"], ids));
        if (settings["comments"].is_array())
            settings = settings.with("comments", renamed_comments(settings["comments"], ids));
        value = value.with("metadata", value["metadata"].with("tessary", settings));
    }
    return value;
}

// Points the resource pins of the images the copy uses at their new files.
json::Value repinned(json::Value const& value, UrlMap const& map)
{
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
        auto bytes = TRY(fs::read_all(file, MAX_PACKAGE_ASSET_BYTES + 1));
        if (bytes.size() > MAX_PACKAGE_ASSET_BYTES)
            return Error("Asset exceeds 32 MiB");
        total += bytes.size();
        if (total > MAX_PACKAGE_BYTES)
            return Error("Portable assets exceed 128 MiB");
        auto sha = crypto::sha256_hex(bytes);
        if (resolved.sha256 && *resolved.sha256 != sha)
            return Error("Cached asset hash mismatch");
        images.urls.emplace(url, folder + "/" + sha + ".image");
        images.bytes.emplace(std::move(sha), std::move(bytes));
    }
    return images;
}

// Removes the asset folder this package made, unless something else has taken its place.
void remove_folder(stdfs::path const& folder, ino_t inode)
{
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
    auto value = document.value().contains("imports") ? TRY(flattened(document)) : document.value();
    auto const images = TRY(collect_images(document, value, target.assets_name));
    value = rewrite(value, images.urls);
    if (native::is_native(value)) {
        value = repinned(value, images.urls);
        TRY(native::fork(value));
        auto const source_hash = TRY(native::content_hash(document.value()));
        value = value.with("lineage", value["lineage"].with("parentContentHash", json::Value(source_hash)));
        TRY(native::declare_features(value));
    }
    auto const text = TRY(editing::reconcile(document.source(), document.value(), value));

    TRY(fs::mkdir(target.assets.string(), 0777));
    auto const status = TRY(fs::stat(target.assets.string()));
    if (auto written = write_files(target, images, text); written.is_error()) {
        remove_folder(target.assets, status.st_ino);
        return written.release_error();
    }
    return json::Value::object({
        { "assetDirectory", json::Value(target.assets.string()) },
        { "assets", json::Value(uint64_t(images.bytes.size())) },
        { "flattenedLibraries", json::Value(uint64_t(document.libraries().components.size())) },
        { "originalUnchanged", json::Value(true) },
        { "path", json::Value(target.document.string()) },
    });
}

}
