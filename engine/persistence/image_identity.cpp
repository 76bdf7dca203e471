#include "persistence/image_identity.h"

#include "document/expansion.h"
#include "document/kept_roots.h"
#include "document/remote_assets.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/asset_store.h"

#include <map>
#include <memory>
#include <span>
#include <sys/stat.h>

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

// The URLs of many sets together, each counted by the sets that hold it, so that an edited
// document adjusts the counts for the sets it changed and shares the union while no URL comes or
// goes.
struct CountedUrls {
    std::map<std::string, size_t, std::less<>> counts;
    std::shared_ptr<UrlSet const> all;
    bool changed { true };

    void add(UrlSet const& set)
    {
        for (auto const& url : set) {
            if (++counts[url] == 1)
                changed = true;
        }
    }
    void remove(UrlSet const& set)
    {
        for (auto const& url : set) {
            auto const count = counts.find(url);
            VERIFY(count != counts.end());
            if (--count->second == 0) {
                counts.erase(count);
                changed = true;
            }
        }
    }
    // Starts from the counts of `earlier`, sharing its union until a URL comes or goes.
    void carry(CountedUrls const& earlier)
    {
        counts = earlier.counts;
        all = earlier.all;
        changed = false;
    }
    void finish()
    {
        if (!changed && all)
            return;
        UrlSet set;
        for (auto const& [url, count] : counts)
            set.insert(set.end(), url);
        all = std::make_shared<UrlSet const>(std::move(set));
        changed = false;
    }
};

std::span<json::Value const> children_of(json::Value const& value)
{
    auto const& children = value["children"];
    return children.is_array() ? children.as_array() : std::span<json::Value const>();
}

// The image URLs stored in a document's value, root by root, so that an edited document takes the
// URLs of every root it shares with the document it was edited from: the walk reads nothing but
// the root's own value, and a root the edit did not touch is the same value in both.
struct StoredUrls {
    json::Value document;
    // Those of the document's own members, its children aside.
    UrlSet own;
    // One set per element of the document's "children".
    std::vector<std::shared_ptr<UrlSet const>> roots;
    CountedUrls all;
};

constexpr char const* k_stored_urls = "storedImageUrlsByRoot";

StoredUrls stored_urls(json::Value const& value, StoredUrls const* earlier)
{
    StoredUrls stored;
    stored.document = value;
    auto const& children = value["children"];
    if (!value.is_object() || is_clipboard_payload(value) || !children.is_array()) {
        stored.all.add(urls(value));
        stored.all.finish();
        return stored;
    }
    // The root itself as urls_walk sees it, its children aside.
    if (auto const type = value["type"].get_string(); type && *type == "image") {
        if (auto const url = value["url"].get_string())
            stored.own.emplace(*url);
    }
    for (auto const& member : value.as_object()) {
        if (member.key.view() != "children")
            urls_walk(member.value, stored.own);
    }
    auto const roots = children.as_array();
    stored.roots.resize(roots.size());
    if (earlier && !earlier->roots.empty()) {
        stored.all.carry(earlier->all);
        stored.all.remove(earlier->own);
        stored.all.add(stored.own);
        auto const matches = document::match_roots(roots, children_of(earlier->document));
        for (auto const index : matches.dropped)
            stored.all.remove(*earlier->roots[index]);
        for (size_t i = 0; i < roots.size(); ++i) {
            if (matches.from[i] != document::RootMatches::NONE) {
                stored.roots[i] = earlier->roots[matches.from[i]];
                continue;
            }
            stored.roots[i] = std::make_shared<UrlSet const>(urls(roots[i]));
            stored.all.add(*stored.roots[i]);
        }
    } else {
        stored.all.add(stored.own);
        for (size_t i = 0; i < roots.size(); ++i) {
            stored.roots[i] = std::make_shared<UrlSet const>(urls(roots[i]));
            stored.all.add(*stored.roots[i]);
        }
    }
    stored.all.finish();
#ifndef NDEBUG
    VERIFY(*stored.all.all == urls(value));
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
    // One set per element of the document's "children", none for an element without a string
    // "id".
    std::vector<std::shared_ptr<UrlSet const>> roots;
    CountedUrls all;
};

constexpr char const* k_expanded_urls = "expandedImageUrlsByRoot";

std::shared_ptr<UrlSet const> expanded_root_urls(Document const& document, std::string_view id)
{
    UrlSet set;
    // A root that cannot be expanded shows no images; its stored URLs are taken apart.
    if (auto const node = document::expand(document, id); node.is_ok())
        node_image_urls(*node, set);
    return std::make_shared<UrlSet const>(std::move(set));
}

ExpandedUrls expanded_urls(Document const& document, ExpandedUrls const* earlier)
{
    ExpandedUrls kept;
    kept.basis = document::ExpansionBasis::of(document);
    auto const children = children_of(kept.basis.document);
    kept.roots.resize(children.size());
    if (earlier != nullptr && kept.basis.expands_shared_roots_as(earlier->basis)) {
        kept.all.carry(earlier->all);
        auto const matches = document::match_roots(children, children_of(earlier->basis.document));
        for (auto const index : matches.dropped) {
            if (earlier->roots[index])
                kept.all.remove(*earlier->roots[index]);
        }
        for (size_t i = 0; i < children.size(); ++i) {
            if (matches.from[i] != document::RootMatches::NONE) {
                kept.roots[i] = earlier->roots[matches.from[i]];
                continue;
            }
            if (auto const id = children[i]["id"].get_string()) {
                kept.roots[i] = expanded_root_urls(document, *id);
                kept.all.add(*kept.roots[i]);
            }
        }
    } else {
        for (size_t i = 0; i < children.size(); ++i) {
            if (auto const id = children[i]["id"].get_string()) {
                kept.roots[i] = expanded_root_urls(document, *id);
                kept.all.add(*kept.roots[i]);
            }
        }
    }
    kept.all.finish();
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
    auto set = *stored->all.all;
    if (set.empty() && document.libraries().assets.empty())
        return set;
    std::erase_if(set, [](std::string const& url) { return is_variable_reference(url); });
    if (!document.value()["children"].is_array())
        return set;
    auto const expanded = document.derived<ExpandedUrls>(k_expanded_urls, [&] {
        return expanded_urls(document, document.earlier_derived<ExpandedUrls>(k_expanded_urls).get());
    });
#ifndef NDEBUG
    VERIFY(*expanded->all.all == expanded_afresh(document));
#endif
    set.insert(expanded->all.all->begin(), expanded->all.all->end());
    return set;
}

}
