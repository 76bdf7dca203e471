/*
 * Copies elements of a document into a self-contained clipboard, writes and reads it as JSON, and
 * swaps image addresses in copied content. copy takes the geometry of the chosen paths, lets
 * materialize collect and build flatten the expanded nodes, and then embeds the images their
 * content names. compact_text writes the members in a fixed order, and both the size limit in copy
 * and the hash in clipboard_id depend on that text. read_clipboard accepts an object or an array
 * in the same declared order. Failures are passed up through TRY, so no partly filled clipboard is
 * returned.
 */
#include "editing/selection/clipboard.h"

#include "document/expansion.h"
#include "document/native_references.h"
#include "document/syntax.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"

#include <fmt/format.h>
#include <utility>

namespace selection {

namespace {

// The order is part of the format: read_clipboard takes the values of the array form by position
// and requires exactly this many. A name added or moved here needs the same change in the indexes
// there and in compact_text.
constexpr std::string_view k_clipboard_keys[]
    = { "format", "version", "sourceDocumentId", "sourceRevision", "nodes", "assets" };
// Positions 0 to 7 of the array form in read_entry follow this order, and write_entry writes the
// members in it.
constexpr std::string_view k_entry_keys[]
    = { "raw", "source", "resolved", "matrix", "parentMatrix", "parent", "width", "height" };

// These names go into error texts; check_length, for example, builds "struct Clipboard with 6
// elements".
constexpr std::string_view k_clipboard_struct = "struct Clipboard";
constexpr std::string_view k_entry_struct = "struct ClipboardEntry";

// The digits of the SHA-256 that name a clipboard.
constexpr size_t k_id_digits = 24;

// Writes an object whose members are given in the order to write them.
void write_ordered(std::span<std::pair<std::string_view, json::Value const*> const> members, std::string& out)
{
    // Members are neither sorted nor checked for duplicates. The text ends up in the hash of
    // clipboard_id, so another order gives other ids for the same content.
    out += '{';
    bool first = true;
    for (auto const& [key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        json::append_quoted(key, out);
        out += ':';
        json::write_compact(*value, out);
    }
    out += '}';
}

json::Value optional_text(std::optional<std::string> const& text)
{
    // An absent text becomes null. "parent" is written that way, while an absent "source" is left
    // out by the callers.
    return text ? json::Value(*text) : json::Value();
}

// The members of an entry in the declared order; "source" only when there is one.
void write_entry(ClipboardEntry const& entry, std::string& out)
{
    // The list below holds pointers, so the converted values need names that live until
    // write_ordered returns.
    auto const source = optional_text(entry.source);
    auto const matrix = to_json(entry.matrix);
    auto const parent_matrix = to_json(entry.parent_matrix);
    auto const parent = optional_text(entry.parent);
    json::Value const width(entry.width);
    json::Value const height(entry.height);
    std::vector<std::pair<std::string_view, json::Value const*>> members;
    members.emplace_back("raw", &entry.raw);
    if (entry.source)
        members.emplace_back("source", &source);
    members.emplace_back("resolved", &entry.resolved);
    members.emplace_back("matrix", &matrix);
    members.emplace_back("parentMatrix", &parent_matrix);
    members.emplace_back("parent", &parent);
    members.emplace_back("width", &width);
    members.emplace_back("height", &height);
    write_ordered(members, out);
}

// Holds the same members as write_entry, but as a value for to_json, where the declared order is
// not kept.
json::Value entry_value(ClipboardEntry const& entry)
{
    std::vector<json::Member> members = {
        { "height", json::Value(entry.height) },
        { "matrix", to_json(entry.matrix) },
        { "parent", optional_text(entry.parent) },
        { "parentMatrix", to_json(entry.parent_matrix) },
        { "raw", entry.raw },
        { "resolved", entry.resolved },
        { "width", json::Value(entry.width) },
    };
    if (entry.source)
        members.push_back({ "source", json::Value(*entry.source) });
    return json::Value::object(std::move(members));
}

Result<uint32_t> read_u32(json::Value const& value)
{
    auto const number = TRY(record::read_u64(value));
    // 4294967295 is accepted and 4294967296 refused; without this test the cast would turn the
    // latter into 0.
    if (number > UINT32_MAX)
        return record::invalid_value(value, "u32");
    return static_cast<uint32_t>(number);
}

Result<std::optional<std::string>> read_optional_string(json::Value const& value)
{
    // In the array form a position cannot be left out, so null stands for an absent text.
    if (value.is_null())
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(record::read_string(value)));
}

Result<json::Value> read_any(json::Value const& value)
{
    // Lets "raw" and "resolved" go through the field reader with whatever value they hold.
    return value;
}

// The values of a record given as an array, in declared order: the count must match.
Result<void> check_length(json::Value const& value, size_t count, std::string_view expecting)
{
    // For eight expected values, seven fail the first test and nine the second. Callers check
    // beforehand that the value is an array, and they index it only after this has passed.
    auto const size = value.size();
    if (size < count)
        return record::invalid_length(size, fmt::format("{} with {} elements", expecting, count));
    if (size > count)
        return record::invalid_length(size, "fewer elements in array");
    return {};
}

Result<ClipboardEntry> read_entry(json::Value const& value)
{
    ClipboardEntry entry;
    if (value.is_array()) {
        TRY(check_length(value, std::size(k_entry_keys), k_entry_struct));
        entry.raw = value[0];
        entry.source = TRY(read_optional_string(value[1]));
        entry.resolved = value[2];
        entry.matrix = TRY(read_matrix(value[3]));
        entry.parent_matrix = TRY(read_matrix(value[4]));
        entry.parent = TRY(read_optional_string(value[5]));
        entry.width = TRY(record::read_f64(value[6]));
        entry.height = TRY(record::read_f64(value[7]));
        return entry;
    }
    // The reads below hand back plain values, and an error comes out only at finish(), so the
    // entry must not be used before that call.
    record::Fields fields(value, k_entry_struct, k_entry_keys, record::Unknown::Refuse);
    // A missing "raw" reads as null, which is also what copy leaves when the document has no raw
    // node for the path.
    entry.raw = fields.optional("raw", read_any).value_or(json::Value());
    entry.source = fields.optional_string("source");
    entry.resolved = fields.required("resolved", read_any);
    entry.matrix = fields.required("matrix", read_matrix);
    entry.parent_matrix = fields.required("parentMatrix", read_matrix);
    entry.parent = fields.optional_string("parent");
    entry.width = fields.required_f64("width");
    entry.height = fields.required_f64("height");
    TRY(fields.finish());
    return entry;
}

Result<std::vector<ClipboardEntry>> read_entries(json::Value const& value)
{
    // Called only for its type check, which as_array below relies on. The first entry that cannot
    // be read ends the whole read.
    TRY(record::read_array(value));
    std::vector<ClipboardEntry> entries;
    entries.reserve(value.size());
    for (auto const& item : value.as_array())
        entries.push_back(TRY(read_entry(item)));
    return entries;
}

Result<std::map<std::string, std::string>> read_assets(json::Value const& value)
{
    TRY(record::read_object(value));
    std::map<std::string, std::string> assets;
    for (auto const& member : value.as_object())
        assets.emplace(std::string(member.key), TRY(record::read_string(member.value)));
    return assets;
}

// Reads one image within the bounds of a copy, adding its size to `total`.
Result<std::string> read_image(ImageFile const& file, size_t& total)
{
    auto const path = file.path.string();
    auto const status = TRY(fs::stat(path));
    // Something other than a regular file, or a file already too large, is refused before it is
    // opened.
    if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > MAX_CLIPBOARD_IMAGE_BYTES)
        return Error("Clipboard images are limited to 5 MiB");
    auto const fd = TRY(fs::open_regular(path));
    // The cap is one byte above the limit, so a file of exactly the limit passes and a larger one
    // shows in the size test below.
    auto bytes = TRY(fs::read_all(fd, MAX_CLIPBOARD_IMAGE_BYTES + 1));
    // The file may have grown since its status was read.
    if (bytes.size() > MAX_CLIPBOARD_IMAGE_BYTES)
        return Error("Clipboard images are limited to 5 MiB");
    // The total runs across the images of one copy: with a 5 MiB limit, three images of 2 MiB pass
    // one by one, but the third brings the sum to 6 MiB and fails.
    total += bytes.size();
    if (total > MAX_CLIPBOARD_IMAGE_BYTES)
        return Error("Clipboard images exceed 5 MiB; copy fewer elements");
    // The hash is compared only when the lookup supplied one, and on the bytes just read, so what
    // is checked is what gets embedded.
    if (file.sha256 && crypto::sha256_hex(bytes) != *file.sha256)
        return Error("Cached image hash does not match");
    return bytes;
}

void collect_urls(json::Value const& value, std::set<std::string>& urls)
{
    // Descends through arrays and objects at any depth. The set keeps an address used by several
    // elements once, so copy reads that image a single time.
    if (value.is_array()) {
        for (auto const& item : value.as_array())
            collect_urls(item, urls);
        return;
    }
    if (!value.is_object())
        return;
    if (value["type"] == json::Value("image")) {
        if (auto const url = value["url"].get_string())
            urls.emplace(*url);
    }
    // The walk goes on below an image object too, so images nested inside it are found as well.
    for (auto const& member : value.as_object())
        collect_urls(member.value, urls);
}

}

std::string Clipboard::compact_text() const
{
    json::Value const format_value(format);
    json::Value const version_value(version);
    json::Value const document_value(source_document_id);
    json::Value const revision_value(source_revision);
    std::vector<json::Member> asset_members;
    asset_members.reserve(assets.size());
    // The map is ordered by address, so equal assets give equal text however they were added.
    for (auto const& [url, data] : assets)
        asset_members.push_back({ url, json::Value(data) });
    auto const assets_value = json::Value::object(std::move(asset_members));

    std::string out = "{";
    // Ends with a comma and therefore suits only members that others follow; "assets" comes last
    // and is written without it.
    auto const head = [&](std::string_view key, json::Value const& value) {
        json::append_quoted(key, out);
        out += ':';
        json::write_compact(value, out);
        out += ',';
    };
    head("format", format_value);
    head("version", version_value);
    head("sourceDocumentId", document_value);
    head("sourceRevision", revision_value);
    out += "\"nodes\":[";
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0)
            out += ',';
        // Nodes are written by write_entry and not through entry_value, since the text needs the
        // declared order of their members.
        write_entry(nodes[i], out);
    }
    out += "],\"assets\":";
    json::write_compact(assets_value, out);
    out += '}';
    return out;
}

// Gives the content as a value for further use. Its members stand in another order than in
// compact_text, so sizes and ids are not to be taken from it.
json::Value Clipboard::to_json() const
{
    std::vector<json::Value> entries;
    entries.reserve(nodes.size());
    for (auto const& entry : nodes)
        entries.push_back(entry_value(entry));
    std::vector<json::Member> asset_members;
    for (auto const& [url, data] : assets)
        asset_members.push_back({ url, json::Value(data) });
    return json::Value::object({
        { "assets", json::Value::object(std::move(asset_members)) },
        { "format", json::Value(format) },
        { "nodes", json::Value::array(std::move(entries)) },
        { "sourceDocumentId", json::Value(source_document_id) },
        { "sourceRevision", json::Value(source_revision) },
        { "version", json::Value(version) },
    });
}

Result<Clipboard> read_clipboard(json::Value const& value)
{
    Clipboard clipboard;
    // Both forms end in the same structure. Types and lengths are checked here, while the values
    // of "format" and "version" are handed on as read.
    if (value.is_array()) {
        TRY(check_length(value, std::size(k_clipboard_keys), k_clipboard_struct));
        clipboard.format = TRY(record::read_string(value[0]));
        clipboard.version = TRY(read_u32(value[1]));
        clipboard.source_document_id = TRY(record::read_string(value[2]));
        clipboard.source_revision = TRY(record::read_u64(value[3]));
        clipboard.nodes = TRY(read_entries(value[4]));
        clipboard.assets = TRY(read_assets(value[5]));
        return clipboard;
    }
    // Keys outside the declared list are refused. As in read_entry, the result counts only once
    // finish() has passed.
    record::Fields fields(value, k_clipboard_struct, k_clipboard_keys, record::Unknown::Refuse);
    clipboard.format = fields.required_string("format");
    clipboard.version = fields.required("version", read_u32);
    clipboard.source_document_id = fields.required_string("sourceDocumentId");
    clipboard.source_revision = fields.required_u64("sourceRevision");
    clipboard.nodes = fields.required("nodes", read_entries);
    clipboard.assets = fields.required("assets", read_assets);
    TRY(fields.finish());
    return clipboard;
}

Result<Clipboard> copy(Document const& document, std::string_view document_id, uint64_t revision,
    std::span<std::string const> paths, Layout const& layout, ImageFiles const& images)
{
    auto const geometry = TRY(selection::geometry(document, paths, layout));
    Clipboard clipboard;
    clipboard.source_document_id = std::string(document_id);
    clipboard.source_revision = revision;
    std::set<std::string> urls;
    // The nodes follow geometry.ids, not the order or repetitions of the given paths.
    for (auto const& id : geometry.ids) {
        auto const& item = geometry.item(id);
        auto const node = TRY(document::expanded_node(document, id));
        materialize::Paths node_paths;
        // The paths of the whole subtree must be known before build starts, because a reference
        // may point to a node that comes later in the tree.
        materialize::collect(node, node_paths);
        ClipboardEntry entry;
        entry.resolved = materialize::build(node, node_paths);
        // Addresses are taken from the resolved content, so an image that comes in only through
        // expansion is embedded too.
        image_urls(entry.resolved, urls);
        if (auto const* raw = document.raw_node(id))
            entry.raw = *raw;
        entry.source = TRY(syntax::node_source(document.source(), id));
        entry.matrix = item.matrix;
        entry.width = item.width;
        entry.height = item.height;
        entry.parent = item.parent;
        // Without a parent, or with one the geometry does not hold, the parent matrix keeps its
        // default.
        if (item.parent) {
            if (auto const* parent = geometry.find(*item.parent))
                entry.parent_matrix = parent->matrix;
        }
        clipboard.nodes.push_back(std::move(entry));
    }

    // Shared by all the read_image calls below, which makes the limit apply to the images
    // together. It counts bytes before encoding.
    size_t total = 0;
    for (auto const& url : urls) {
        auto const file = TRY(images(url));
        auto const bytes = TRY(read_image(file, total));
        clipboard.assets.emplace(url, encoding::base64(bytes));
    }
    // Base64 turns 3 bytes into 4 characters, so 3 MiB of images take 4 MiB of text. The finished
    // text therefore has a limit of its own, tested once everything is in it.
    if (clipboard.compact_text().size() > MAX_CLIPBOARD_BYTES)
        return Error("Clipboard content is too large; copy fewer elements");
    return clipboard;
}

std::string clipboard_id(Clipboard const& clipboard)
{
    // Equal clipboards get equal ids. The document id and revision are part of the text, so the
    // same elements copied at a later revision get a different one.
    return "clipboard_" + crypto::sha256_hex(clipboard.compact_text()).substr(0, k_id_digits);
}

void image_urls(json::Value const& value, std::set<std::string>& urls)
{
    // Adds to the given set without clearing it, which lets copy gather the addresses of several
    // entries in one set.
    collect_urls(value, urls);
}

json::Value replace_images(json::Value const& value, std::unordered_map<std::string, std::string> const& map)
{
    if (value.is_array()) {
        auto result = value;
        auto const items = value.as_array();
        for (size_t i = 0; i < items.size(); ++i) {
            auto replaced = replace_images(items[i], map);
            // The result is rewritten only where an item came back different, so untouched parts
            // stay as they are. The input itself is not changed.
            if (!replaced.same_as(items[i]))
                result = result.with_item(i, std::move(replaced));
        }
        return result;
    }
    if (!value.is_object())
        return value;
    auto result = value;
    for (auto const& member : value.as_object()) {
        auto replaced = replace_images(member.value, map);
        if (!replaced.same_as(member.value))
            result = result.with(member.key, std::move(replaced));
    }
    // The address is looked up as it was in the input, so replacements do not chain: with a mapped
    // to b and b to c, an image at a ends at b. An address missing from the map stays.
    if (value["type"] == json::Value("image")) {
        if (auto const url = value["url"].get_string()) {
            if (auto const found = map.find(std::string(*url)); found != map.end())
                result = result.with("url", json::Value(found->second));
        }
    }
    return result;
}

namespace materialize {

void collect(Node const& node, Paths& paths)
{
    // Each path maps to itself, so build keeps references within the copied subtree pointing at
    // the same nodes.
    paths.emplace(node.path, node.path);
    for (auto const& child : node.children)
        collect(child, paths);
}

json::Value build(Node const& node, Paths const& paths)
{
    auto data = node.data;
    // Works on a copy of the node's data. The node's own path is passed along because a reference
    // is resolved from where it stands.
    native::remap_references(data, [&](std::string_view id) { return native::mapped_reference(node.path, id, paths); });
    // The expansion has already been carried out, so the keys that describe it are dropped.
    // "children" goes too and is rebuilt below from the expanded nodes; a node without any ends up
    // without the key.
    for (std::string_view const key : { "ref", "descendants", "reusable", "children" })
        data = data.without(key);
    // The full path becomes the id, which is the form the references were mapped to with the paths
    // from collect.
    data = data.with("id", json::Value(node.path));
    if (!node.children.empty()) {
        std::vector<json::Value> children;
        children.reserve(node.children.size());
        for (auto const& child : node.children)
            children.push_back(build(child, paths));
        data = data.with("children", json::Value::array(std::move(children)));
    }
    return data;
}

}

}
