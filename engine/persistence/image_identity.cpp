#include "persistence/image_identity.h"

#include "document/expansion.h"
#include "document/remote_assets.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/asset_store.h"

#include <memory>
#include <sys/stat.h>
#include <unordered_map>

namespace preflight {

namespace {

// The folder whose files the URLs of `file` are relative to, canonical when it can be made so
// (image paths are compared with it component by component).
std::filesystem::path folder_of(std::filesystem::path const& file)
{
    auto folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    return std::filesystem::path(fs::realpath_or_unchanged(folder.native()));
}

bool is_clipboard_payload(json::Value const& value)
{
    auto const format = value["format"].get_string();
    auto const version = value["version"].get_u64();
    return format && *format == "tessary-clipboard" && version && *version == 1 && value["assets"].is_object();
}

// A URL that names a variable that stayed unresolved.
bool is_variable_reference(std::string_view url)
{
    return !url.empty() && url.front() == '$';
}

json::Value time_pair(std::pair<int64_t, int64_t> const& time)
{
    return json::Value::array({ json::Value(time.first), json::Value(time.second) });
}

}

Result<AssetPath> asset_path(Document const& document, std::string_view url)
{
    auto const source = document::asset_source(document, url);
    if (auto const pinned = TRY(asset_store::lookup(source.file, source.url)))
        return AssetPath { pinned->object, pinned->sha256 };
    auto file = TRY(remote_assets::image_path(folder_of(source.file), source.url));
    return AssetPath { std::move(file.path), std::move(file.sha256) };
}

json::Value ImageRevision::to_json() const
{
    return json::Value::object({
        { "changed", time_pair(changed) },
        { "device", json::Value(device) },
        { "inode", json::Value(inode) },
        { "modified", time_pair(modified) },
        { "size", json::Value(size) },
    });
}

std::string ImageRevision::to_compact_text() const
{
    json::RecordWriter writer;
    writer.field("device", json::Value(device));
    writer.field("inode", json::Value(inode));
    writer.field("size", json::Value(size));
    writer.field("modified", time_pair(modified));
    writer.field("changed", time_pair(changed));
    return std::move(writer).finish();
}

std::optional<ImageRevision> image_revision(Document const& document, std::string_view url)
{
    auto const file = asset_path(document, url);
    if (file.is_error())
        return std::nullopt;
    auto const status = fs::stat(file->path.native());
    if (status.is_error() || !S_ISREG(status->st_mode))
        return std::nullopt;
    return ImageRevision {
        // dev_t is unsigned here; where the platform's is signed, widening keeps its sign bits.
        .device = static_cast<uint64_t>(status->st_dev),
        .inode = static_cast<uint64_t>(status->st_ino),
        .size = static_cast<uint64_t>(status->st_size),
        .modified = { int64_t(status->st_mtim.tv_sec), int64_t(status->st_mtim.tv_nsec) },
        .changed = { int64_t(status->st_ctim.tv_sec), int64_t(status->st_ctim.tv_nsec) },
    };
}

void urls_walk(json::Value const& value, UrlSet& set)
{
    if (value.is_array()) {
        for (auto const& item : value.as_array())
            urls_walk(item, set);
        return;
    }
    if (!value.is_object() || is_clipboard_payload(value))
        return;
    if (auto const type = value["type"].get_string(); type && *type == "image") {
        if (auto const url = value["url"].get_string())
            set.emplace(*url);
    }
    for (auto const& member : value.as_object())
        urls_walk(member.value, set);
}

UrlSet urls(json::Value const& value)
{
    UrlSet set;
    urls_walk(value, set);
    return set;
}

void node_image_urls(Node const& node, UrlSet& set)
{
    for (auto const& url : urls(node.data)) {
        if (!is_variable_reference(url))
            set.insert(url);
    }
    for (auto const& child : node.children)
        node_image_urls(child, set);
}

namespace {

// The image URLs stored in a document's value, root by root, so that an edited document takes the
// URLs of every root it shares with the document it was edited from: the walk reads nothing but
// the root's own value, and a root the edit did not touch is the same value in both.
struct StoredUrls {
    json::Value document;
    std::unordered_map<std::string, std::pair<json::Value, std::shared_ptr<UrlSet const>>> roots;
    UrlSet all;
};

constexpr char const* k_stored_urls = "storedImageUrlsByRoot";

StoredUrls stored_urls(json::Value const& value, StoredUrls const* earlier)
{
    StoredUrls stored;
    stored.document = value;
    auto const& children = value["children"];
    if (!value.is_object() || is_clipboard_payload(value) || !children.is_array()) {
        stored.all = urls(value);
        return stored;
    }
    // The root itself as urls_walk sees it, its children aside.
    if (auto const type = value["type"].get_string(); type && *type == "image") {
        if (auto const url = value["url"].get_string())
            stored.all.emplace(*url);
    }
    for (auto const& member : value.as_object()) {
        if (member.key.view() != "children")
            urls_walk(member.value, stored.all);
    }
    for (auto const& child : children.as_array()) {
        auto const id = child["id"].get_string();
        std::shared_ptr<UrlSet const> entry;
        if (earlier && id) {
            if (auto const found = earlier->roots.find(std::string(*id));
                found != earlier->roots.end() && found->second.first.same_as(child))
                entry = found->second.second;
        }
        if (!entry)
            entry = std::make_shared<UrlSet const>(urls(child));
        stored.all.insert(entry->begin(), entry->end());
        if (id)
            stored.roots.insert_or_assign(std::string(*id), std::pair { child, std::move(entry) });
    }
#ifndef NDEBUG
    VERIFY(stored.all == urls(value));
#endif
    return stored;
}

}

namespace {

// The image URLs of each root's expanded tree, kept like the stored ones: a root shared with the
// document this one was edited from takes its URLs from there when its expansion cannot differ
// (document::ExpansionBasis).
struct ExpandedUrls {
    document::ExpansionBasis basis;
    std::unordered_map<std::string, std::pair<json::Value, std::shared_ptr<UrlSet const>>> roots;
};

constexpr char const* k_expanded_urls = "expandedImageUrlsByRoot";

ExpandedUrls expanded_urls(Document const& document, ExpandedUrls const* earlier)
{
    ExpandedUrls kept;
    kept.basis = document::ExpansionBasis::of(document);
    bool const reuse = earlier != nullptr && kept.basis.expands_shared_roots_as(earlier->basis);
    auto const& children = kept.basis.document["children"];
    if (!children.is_array())
        return kept;
    for (auto const& child : children.as_array()) {
        auto const id = child["id"].get_string();
        if (!id)
            continue;
        std::string key(*id);
        std::shared_ptr<UrlSet const> entry;
        if (reuse) {
            if (auto const found = earlier->roots.find(key);
                found != earlier->roots.end() && found->second.first.same_as(child))
                entry = found->second.second;
        }
        if (!entry) {
            UrlSet set;
            // A root that cannot be expanded shows no images; its stored URLs are taken apart.
            if (auto const node = document::expand(document, *id); node.is_ok())
                node_image_urls(*node, set);
            entry = std::make_shared<UrlSet const>(std::move(set));
        }
        kept.roots.insert_or_assign(std::move(key), std::pair { child, std::move(entry) });
    }
    return kept;
}

#ifndef NDEBUG
// The URLs of the expanded roots as a fresh walk finds them.
UrlSet expanded_afresh(Document const& document)
{
    UrlSet set;
    for (auto const& child : document.value()["children"].as_array()) {
        auto const id = child["id"].get_string();
        if (!id)
            continue;
        auto const node = document::expand(document, *id);
        if (node.is_ok())
            node_image_urls(*node, set);
    }
    return set;
}
#endif

}

UrlSet document_image_urls(Document const& document)
{
    auto const stored = document.derived<StoredUrls>(k_stored_urls, [&] {
        return stored_urls(document.value(), document.earlier_derived<StoredUrls>(k_stored_urls).get());
    });
    auto set = stored->all;
    if (set.empty() && document.libraries().assets.empty())
        return set;
    std::erase_if(set, [](std::string const& url) { return is_variable_reference(url); });
    if (!document.value()["children"].is_array())
        return set;
    auto const expanded = document.derived<ExpandedUrls>(k_expanded_urls, [&] {
        return expanded_urls(document, document.earlier_derived<ExpandedUrls>(k_expanded_urls).get());
    });
#ifndef NDEBUG
    UrlSet joined;
    for (auto const& [id, entry] : expanded->roots)
        joined.insert(entry.second->begin(), entry.second->end());
    VERIFY(joined == expanded_afresh(document));
#endif
    for (auto const& [id, entry] : expanded->roots)
        set.insert(entry.second->begin(), entry.second->end());
    return set;
}

}
