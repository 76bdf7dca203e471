/*
 * Loads the component libraries that a document's "imports" names, and theirs in turn, into one
 * Libraries value whose names carry the alias path as a prefix. load starts a Loader; its visit
 * walks one imports map, and its import checks, reads and parses one library, sends its values
 * through a Rewriter and calls visit again for the library's own imports. One Budget serves the
 * whole walk, holding the running totals, the stack that reveals cycles and the entries that
 * become the fingerprint. A failing alias leaves a recorded error instead of failing the document.
 * The Document functions at the end attach a fresh load after parsing or after a change of source
 * text.
 */
#include "document/component_imports.h"

#include "document/document.h"
#include "document/remote_assets.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/error.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/utf.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace component_imports {

namespace {

// An image node from a library carries this member with the SHA-256 of the library's path;
// Libraries::origins leads from that hash back to the path.
std::string const k_origin_member = "__tessaryLibraryOrigin";
std::string_view const k_asset_key_prefix = "__tessary_library_";

// A path as text for messages and records; bytes that are not UTF-8 become U+FFFD.
std::string path_text(std::filesystem::path const& path)
{
    std::string_view const bytes = path.native();
    if (utf::is_valid(bytes))
        return std::string(bytes);
    std::string text;
    size_t i = 0;
    while (i < bytes.size()) {
        auto const lead = static_cast<unsigned char>(bytes[i]);
        // Sequence length by the lead byte's high bits; 0 means the byte cannot start a character.
        // Overlong or otherwise bad sequences are left to utf::is_valid.
        size_t const length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6          ? 2
            : (lead >> 4) == 0xE          ? 3
            : (lead >> 3) == 0x1E         ? 4
                                          : 0;
        if (length != 0 && i + length <= bytes.size() && utf::is_valid(bytes.substr(i, length))) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            text.append("\xEF\xBF\xBD");
            // Steps over one byte only, so a good character after a broken one survives: the bytes
            // 61 C3 28 give "a", U+FFFD, "(".
            ++i;
        }
    }
    return text;
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A variable name as references write it after the "$": a letter or "_", then letters, digits,
// "-", ":" and "_"; a lone "_" is not one.
bool is_identifier(std::string_view text)
{
    if (text.empty() || text == "_" || !(is_ascii_letter(text[0]) || text[0] == '_'))
        return false;
    return std::all_of(text.begin() + 1, text.end(),
        [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == ':' || c == '_'; });
}

// Decodes every "%XX" escape of a URL part into its byte, keeping a malformed escape as written.
std::string percent_decode_bytes(std::string_view text)
{
    return encoding::percent_decode(text, encoding::Malformed::Keep).release_value();
}

// "%00" decodes to a NUL, and a system call taking a C string would stop there and open a
// different path from the one checked. Hence the test comes after decoding.
bool has_nul(std::string_view bytes)
{
    return bytes.find('\0') != std::string_view::npos;
}

Error nul_in_path()
{
    return Error("Library path must not contain NUL bytes");
}

// The file path of a "file:" URL: "file://", an authority that is empty or "localhost" (ASCII
// case-insensitively), then an absolute path whose segments are percent-decoded. A query or a
// fragment is ignored. Only what a library reference needs is parsed.
Result<std::filesystem::path> file_url_path(std::string_view url)
{
    constexpr std::string_view scheme = "file://";
    VERIFY(url.starts_with(scheme));
    auto rest = url.substr(scheme.size());
    // Cut before any decoding, so an escaped "%3F" or "%23" stays part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto const path_start = rest.find('/');
    auto const authority = percent_decode_bytes(rest.substr(0, path_start));
    auto const path = path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);

    // A file URL names no port, no user and no other host than this machine.
    if (authority.find(':') != std::string::npos)
        return Error("invalid port number");
    for (char c : authority) {
        auto const byte = static_cast<unsigned char>(c);
        // The authority is already decoded here, so an escaped delimiter such as "%2F" is refused
        // as well.
        if (byte <= 0x20 || byte == 0x7F || std::string_view("#%/<>?@[\\]^|").find(c) != std::string_view::npos)
            return Error("invalid domain character");
    }
    if (!authority.empty() && !utf::equals_ignoring_ascii_case(authority, "localhost"))
        return Error("Invalid local library URI");

    std::string file_path;
    size_t start = 1;
    // "<=" lets a final empty segment through: "/" yields "/" and "/a/" keeps its trailing slash.
    // Segments are decoded one at a time, so "/a%20b/c" becomes "/a b/c".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        file_path.push_back('/');
        file_path += percent_decode_bytes(path.substr(start, end - start));
        start = end + 1;
    }
    if (has_nul(file_path))
        return nul_in_path();
    return std::filesystem::path(std::move(file_path));
}

// The folder that the relative references of a document resolve against: its path's parent.
// A relative parent is made canonical when it can be (it is relative to the folder the caller
// named the file from), and kept as written otherwise.
std::optional<std::filesystem::path> importing_folder(std::filesystem::path const& document_path)
{
    // An empty path or a bare root has no folder to offer; import then refuses relative references
    // with "Library has no parent".
    if (!document_path.has_relative_path())
        return std::nullopt;
    auto folder = document_path.parent_path();
    if (folder.is_absolute())
        return folder;
    // A bare file name such as "a.pen" has an empty parent, which means the working folder.
    if (folder.empty())
        folder = ".";
    return std::filesystem::path(fs::realpath_or_unchanged(folder.native()));
}

// A file modified before the epoch has no stamp.
std::optional<Stamp> stamp_of(fs::Stat const& info)
{
    // Tested before the conversion to unsigned below, where a negative time would wrap to a huge
    // one.
    if (info.st_mtim.tv_sec < 0)
        return std::nullopt;
    // The product is taken in 128 bits so that it cannot overflow; 2 s and 5 ns give 2000000005.
    return Stamp {
        .size = uint64_t(info.st_size),
        .modified_ns = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u
            + static_cast<unsigned __int128>(info.st_mtim.tv_nsec),
    };
}

// Shared by all levels of the walk, so the limits bound the libraries together, not one level at a
// time.
struct Budget {
    // In visiting order: [alias, path, SHA-256] for a parsed library and [alias, error text] for a
    // failure. load hashes them into the fingerprint.
    std::vector<json::Value> entries;
    // Bytes read so far; a library imported under two aliases is read, and counted, twice.
    uint64_t bytes { 0 };
    uint64_t count { 0 };
    // Canonical paths of the documents being visited, the importing document first.
    std::vector<std::filesystem::path> stack;
};

// Moves one library's values into the namespace of its qualified alias: instance "ref"s and "$"
// variable references gain the prefix, image nodes are marked with their library's origin key
// and their URLs recorded. Unchanged subtrees are shared, and each object is rewritten once per
// library however many stored nodes hold it, so a deep library costs its size, not size × depth.
class Rewriter {
public:
    Rewriter(std::string prefix, std::filesystem::path library, Libraries& libraries)
        : m_prefix(std::move(prefix))
        , m_library(std::move(library))
        , m_library_text(path_text(m_library))
        , m_origin(crypto::sha256_hex(m_library.native()))
        , m_libraries(libraries)
    {
    }

    // Returns the value it was given when nothing beneath it changes, which is how the callers
    // tell through same_as whether they must build a copy. `in_paint` passes down to everything
    // inside.
    json::Value rewrite(json::Value const& value, bool in_paint)
    {
        switch (value.kind()) {
        case json::Kind::String:
            if (auto rewritten = rewrite_string(value.as_string(), in_paint))
                return json::Value(*rewritten);
            return value;
        case json::Kind::Array:
            return rewrite_array(value, in_paint);
        case json::Kind::Object:
            return rewrite_object(value, in_paint);
        default:
            return value;
        }
    }

private:
    std::optional<std::string> rewrite_string(std::string_view text, bool in_paint) const
    {
        // The whole string has to be a reference: with the prefix "ui:", "$accent" becomes
        // "$ui:accent", while "$5.00" is left alone because a name cannot start with a digit.
        if (text.starts_with('$') && is_identifier(text.substr(1)))
            return "$" + m_prefix + std::string(text.substr(1));
        // Paint values escape a literal "$" with a backslash; the escaped name is a reference too.
        if (in_paint && text.starts_with("\\$") && is_identifier(text.substr(2)))
            return "\\$" + m_prefix + std::string(text.substr(2));
        return std::nullopt;
    }

    json::Value rewrite_array(json::Value const& value, bool in_paint)
    {
        auto const items = value.as_array();
        std::vector<json::Value> out;
        bool changed = false;
        for (size_t i = 0; i < items.size(); ++i) {
            auto item = rewrite(items[i], in_paint);
            // Nothing is copied until the first changed item. If that is item 2, items 0 and 1 are
            // copied here and the rest are appended one by one.
            if (!changed && !item.same_as(items[i])) {
                changed = true;
                out.reserve(items.size());
                out.assign(items.begin(), items.begin() + ptrdiff_t(i));
            }
            if (changed)
                out.push_back(std::move(item));
        }
        return changed ? json::Value::array(std::move(out)) : value;
    }

    json::Value rewrite_object(json::Value const& value, bool in_paint)
    {
        auto const members = value.as_object();
        // An empty object has nothing to rewrite, and its data() need not be an address of its own
        // to serve as a key.
        if (members.empty())
            return value;
        // The address of the members stands for the object, so the library being rewritten must
        // stay alive as long as this Rewriter. The paint flag belongs to the key because "\\$name"
        // is rewritten inside a paint and kept outside one.
        auto const key = std::pair(static_cast<void const*>(members.data()), in_paint);
        if (auto found = m_memo.find(key); found != m_memo.end())
            return found->second;

        std::vector<json::Value> values;
        values.reserve(members.size());
        bool changed = false;
        bool const image = value["type"].get_string() == std::optional<std::string_view>("image");
        for (auto const& member : members) {
            // Prefixed without an identifier check, so that it matches the key import gives the
            // target node in Libraries::nodes.
            if (member.key == "ref" && member.value.is_string()) {
                values.push_back(json::Value(m_prefix + std::string(member.value.as_string())));
                changed = true;
            } else if (member.key == "id" || member.key == "ref" || member.key == k_origin_member) {
                // An "id" stays as the library wrote it; the qualified id exists as the key in
                // Libraries::nodes.
                values.push_back(member.value);
            } else {
                // Once below "fill", "stroke" or "effect" the flag stays set for the whole
                // subtree, however deep.
                bool const paint = in_paint || member.key == "fill" || member.key == "stroke" || member.key == "effect";
                values.push_back(rewrite(member.value, paint));
                changed = changed || !values.back().same_as(member.value);
            }
        }
        if (image) {
            // Takes the node as stored, before rewriting, so the recorded URL is the library's own
            // text. An image always counts as changed because it gains the origin member.
            note_image(value);
            changed = true;
        }
        json::Value result = value;
        if (changed) {
            std::vector<json::Member> out;
            out.reserve(members.size() + 1);
            for (size_t i = 0; i < members.size(); ++i) {
                // An origin the library file already holds is dropped, leaving the one appended
                // below as the only one.
                if (!(image && members[i].key == k_origin_member))
                    out.push_back({ members[i].key, std::move(values[i]) });
            }
            if (image)
                out.push_back({ k_origin_member, json::Value(m_origin) });
            result = json::Value::object(std::move(out));
        }
        m_memo.emplace(key, result);
        return result;
    }

    void note_image(json::Value const& node)
    {
        m_libraries.origins.insert_or_assign(m_origin, m_library);
        auto const url = node["url"].get_string();
        // A URL starting with "$" is treated as a variable and gets no asset entry; an empty URL
        // does get one.
        if (url && (url->empty() || !url->starts_with('$'))) {
            // The library path is part of the hash, so the same relative URL in two libraries
            // gives two keys, while two nodes of one library sharing a URL share one entry.
            auto asset_key
                = std::string(k_asset_key_prefix) + crypto::sha256_hex(m_library_text + ":" + std::string(*url));
            m_libraries.assets.insert_or_assign(std::move(asset_key), AssetSource { m_library, std::string(*url) });
        }
    }

    struct KeyHash {
        size_t operator()(std::pair<void const*, bool> const& key) const
        {
            return std::hash<void const*> {}(key.first) ^ size_t(key.second);
        }
    };

    std::string m_prefix;
    // Must stay declared before m_library_text and m_origin: members are initialised in
    // declaration order, and those two are computed from this one.
    std::filesystem::path m_library;
    std::string m_library_text;
    std::string m_origin;
    Libraries& m_libraries;
    // Rewritten objects by the identity of their members and whether they lie inside a paint.
    std::unordered_map<std::pair<void const*, bool>, json::Value, KeyHash> m_memo;
};

// Walks depth first, with visit and import calling each other. What an alias stored before it
// failed stays in Libraries; nothing is rolled back.
class Loader {
public:
    Loader(Document const& document, Libraries& libraries)
        : m_libraries(libraries)
        , m_scope(document.scope())
        , m_normal_scope(normalized(document.scope(), {}))
    {
        // Puts the importing document on the stack, so a library that imports it back is found to
        // be a cycle. When the path cannot be resolved, as for a file not yet saved, it is used as
        // given.
        auto canonical = fs::realpath(document.path().native());
        m_budget.stack.push_back(
            canonical.is_ok() ? std::filesystem::path(canonical.release_value()) : document.path());
    }

    // One document's "imports": a failure of one alias is recorded and the next alias goes on;
    // only the faults of the whole member end the visit.
    Result<void> visit(
        json::Value const& root, std::filesystem::path const& path, std::string const& prefix, size_t depth)
    {
        // The importing document is depth 0 and its direct libraries are depth 1. The test comes
        // before the look at "imports", so a library nested too deep reports the error even if it
        // imports nothing.
        if (depth > MAX_NESTING)
            return Error("Component library nesting exceeds 16 levels");
        auto const* imports = root.find("imports");
        if (imports == nullptr)
            return {};
        if (!imports->is_object())
            return Error("Imports must be an alias-to-path map");
        auto const folder = importing_folder(path);
        for (auto const& [alias, reference] : imports->as_object()) {
            // Alias "ui" gives "ui:", and an alias "base" inside that library gives "ui:base:".
            auto const qualified = prefix + alias.str() + ":";
            if (auto imported = import(alias, reference, qualified, folder, depth); imported.is_error())
                record(qualified, imported.error().full_text());
        }
        return {};
    }

    Budget& budget() { return m_budget; }

private:
    // The key keeps its closing ":", so an alias called "imports" does not collide with the plain
    // "imports" key that load uses. The text is copied into the entry first and moved into the map
    // second.
    void record(std::string const& qualified, std::string text)
    {
        m_budget.entries.push_back(json::Value::array({ json::Value(qualified), json::Value(text) }));
        m_libraries.errors.insert_or_assign(qualified, std::move(text));
    }

    bool in_scope(std::filesystem::path const& path) const { return fs::is_inside(path, m_normal_scope); }

    // The order runs from cheap to costly: the text, the path, the file's kind, the limits, then
    // reading, parsing and rewriting, and last the library's own imports. visit records a returned
    // error under `qualified`.
    Result<void> import(std::string_view alias, json::Value const& reference, std::string const& qualified,
        std::optional<std::filesystem::path> const& folder, size_t depth)
    {
        // ":" separates the levels of a qualified name; an alias "a:b" could not be told from "b"
        // inside "a".
        if (alias.empty() || alias.find_first_of("/:\\") != std::string_view::npos)
            return Error("Invalid component library alias");
        if (!reference.is_string())
            return Error("Library path must be text");
        auto const text = reference.as_string();
        bool const remote = text.find("://") != std::string_view::npos;

        std::filesystem::path file;
        if (!remote) {
            auto decoded = remote_assets::decode_path(text);
            if (has_nul(decoded))
                return nul_in_path();
            if (!folder)
                return Error("Library has no parent");
            // Joining with an absolute path discards the folder, so the scope checks below are
            // needed whatever the folder was.
            file = *folder / decoded;
            // A library that does not exist yet is still watched: creating it later counts as a
            // change of the libraries.
            auto candidate = normalized(file, m_scope);
            // Stored without a stamp, which is also what stamp() returns for a missing file, so
            // changed() sees no difference until a file appears there.
            if (in_scope(candidate) && fs::realpath(candidate.native()).is_error())
                m_libraries.files.insert_or_assign(std::move(candidate), std::nullopt);
        } else if (text.starts_with("file://")) {
            file = TRY(file_url_path(text));
        } else {
            return Error("Component libraries must be local .lumo, .varn or .pen documents");
        }

        auto const normal = normalized(file, m_scope);
        // Decided on the text of the path alone, before it is resolved: with the scope "/w",
        // "../x.pen" in "/w/a.pen" becomes "/x.pen" and is refused.
        if (!in_scope(normal))
            return Error("Component library is outside the workspace");
        if (!document::is_document_path(normal))
            return Error("Choose a .lumo, .varn or .pen component library");
        auto resolved = fs::realpath(normal.native());
        if (resolved.is_error())
            return resolved.release_error().with_context("Missing component library " + path_text(normal));
        auto const canonical = std::filesystem::path(resolved.release_value());
        // Checked again after resolving, since a symbolic link inside the scope may lead out of
        // it.
        if (!in_scope(canonical))
            return Error("Component library is outside the workspace");
        auto const info = TRY(fs::stat(canonical.native()));
        if (!S_ISREG(info.st_mode))
            return Error("Component library must be a regular file");

        // Stamped before the file is read, so a write during or after the reading makes changed()
        // true. It also comes before the cycle and limit checks, so a library refused by them is
        // still watched.
        m_libraries.files.insert_or_assign(canonical, stamp(canonical));
        // The stack holds only the chain of importers, so two aliases may load the same library
        // side by side; only a library that reaches itself is a cycle.
        if (std::find(m_budget.stack.begin(), m_budget.stack.end(), canonical) != m_budget.stack.end())
            return Error("Component import cycle at " + path_text(canonical));
        // Counts loads, not distinct files, and includes those that fail further on.
        if (++m_budget.count > MAX_LIBRARIES)
            return Error("At most 64 component libraries can be loaded");

        auto bytes = TRY(read_library(canonical));
        // Only parses. from_bytes_scoped would start a load with its own budget and stack, and a
        // cycle would then never be noticed.
        auto library = TRY(Document::parse_scoped(canonical, std::move(bytes), m_scope));
        m_budget.entries.push_back(json::Value::array(
            { json::Value(qualified), json::Value(path_text(canonical)), json::Value(library.sha256()) }));

        // Tested before the first insertion, so a library's nodes go in all together or not at
        // all.
        if (m_libraries.nodes.size() + library.index().size() > MAX_IMPORTED_NODES)
            return Error("Imported components exceed the node limit");
        // One Rewriter serves nodes and variables alike. The index lists nested nodes too, so a
        // child already rewritten within its parent is then taken from the memo.
        Rewriter rewriter(qualified, canonical, m_libraries);
        for (auto const& [id, node] : library.index())
            m_libraries.nodes.insert_or_assign(qualified + std::string(id), rewriter.rewrite(node, false));
        if (auto const* variables = library.value().find("variables"); variables && variables->is_object()) {
            for (auto const& [name, definition] : variables->as_object())
                m_libraries.variables.insert_or_assign(qualified + name.str(), rewriter.rewrite(definition, false));
        }
        for (auto const& root : library.value()["children"].as_array())
            collect_components(root, root["id"], qualified, canonical);

        m_budget.stack.push_back(canonical);
        // The result is held instead of going through TRY, so that the pop below also happens on
        // failure; a leftover entry would turn a later import of this library into a false cycle.
        auto nested = visit(library.value(), canonical, qualified, depth + 1);
        m_budget.stack.pop_back();
        return nested;
    }

    // Reads a library with its size examined first: an oversized file is never read whole.
    Result<std::string> read_library(std::filesystem::path const& path)
    {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps
        // a terminal from becoming the controlling one. fstat then examines the very file that
        // will be read.
        auto fd = TRY(fs::open(path.native(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
        auto const info = TRY(fs::fstat(fd));
        // The name may have been given to a FIFO or a device since it was examined.
        if (!S_ISREG(info.st_mode))
            return Error("Component library must be a regular file");
        if (uint64_t(info.st_size) > MAX_LIBRARY_BYTES)
            return Error("Component library exceeds 32 MiB");
        // Asks for one byte more than allowed, so a file that grew after fstat is noticed instead
        // of being cut off at the limit.
        auto bytes = TRY(fs::read_all(fd, MAX_LIBRARY_BYTES + 1));
        if (bytes.size() > MAX_LIBRARY_BYTES)
            return Error("Component library exceeds 32 MiB");
        m_budget.bytes += bytes.size();
        if (m_budget.bytes > MAX_TOTAL_LIBRARY_BYTES)
            return Error("Component libraries exceed 64 MiB");
        return bytes;
    }

    // Lists the reusable components of one top-level node's tree; instance content is not searched.
    void collect_components(json::Value const& node, json::Value const& root_id, std::string const& qualified,
        std::filesystem::path const& library)
    {
        if (node["reusable"].get_bool() == std::optional<bool>(true)) {
            auto const& id = node["id"];
            auto const* name = node.find("name");
            auto const label = name && name->is_string() ? name->as_string() : id.as_string();
            // Drops the closing ":", so "ui:base:" shows as "ui:base · Button". `qualified` is
            // never empty here, because visit always adds that ":".
            auto const alias = std::string_view(qualified).substr(0, qualified.size() - 1);
            // "id" is the key of the node in Libraries::nodes, "sourceNodeId" its id within the
            // library, and "rootId" the top-level node it lies under.
            m_libraries.components.push_back(json::Value::object({
                { "height", node["height"] },
                { "id", json::Value(qualified + std::string(id.as_string())) },
                { "kind", node["type"] },
                { "name", json::Value(std::string(alias) + " \u00B7 " + std::string(label)) },
                { "rootId", root_id },
                { "sourceNodeId", id },
                { "sourcePath", json::Value(path_text(library)) },
                { "width", node["width"] },
            }));
        }
        // Comes after the listing above, so an instance that is itself reusable is still listed.
        if (node["type"].get_string() == std::optional<std::string_view>("ref"))
            return;
        auto const* children = node.find("children");
        if (children == nullptr || !children->is_array())
            return;
        for (auto const& child : children->as_array())
            collect_components(child, root_id, qualified, library);
    }

    Libraries& m_libraries;
    std::filesystem::path m_scope;
    std::filesystem::path m_normal_scope;
    Budget m_budget;
};

}

Libraries load(Document const& document)
{
    Libraries libraries;
    // Most documents import nothing: their load touches no file at all.
    if (!document.value().contains("imports"))
        return libraries;
    Loader loader(document, libraries);
    // "imports" stands for a fault of the document's own member; a fault in a library's member is
    // recorded under that library's alias.
    if (auto visited = loader.visit(document.value(), document.path(), "", 0); visited.is_error())
        libraries.errors.insert_or_assign("imports", visited.error().full_text());
    auto& entries = loader.budget().entries;
    // An empty imports map leaves the fingerprint unset. The errors are tested too because a fault
    // of the whole member adds no entry.
    if (!entries.empty() || !libraries.errors.empty()) {
        std::vector<json::Member> errors;
        errors.reserve(libraries.errors.size());
        for (auto const& [key, text] : libraries.errors)
            errors.push_back({ key, json::Value(text) });
        auto const record
            = json::Value::array({ json::Value::array(std::move(entries)), json::Value::object(std::move(errors)) });
        // Covers aliases, paths, content hashes and error texts, so a change in one of them, or in
        // the order of loading, gives another fingerprint.
        libraries.fingerprint = crypto::sha256_hex(json::write_compact(record));
    }
    return libraries;
}

// Looks at the files again on each call. Files that appear, vanish or get another size or time all
// count as changes.
bool Libraries::changed() const
{
    return std::any_of(files.begin(), files.end(), [](auto const& file) { return stamp(file.first) != file.second; });
}

std::optional<Stamp> stamp(std::filesystem::path const& path)
{
    auto info = fs::stat(path.native());
    if (info.is_error())
        return std::nullopt;
    return stamp_of(info.value());
}

// Works on the text alone, so it also serves files that do not exist, and follows no links. A ".."
// with nothing left to remove is dropped: "/w/a/../../../b" gives "/b".
std::filesystem::path normalized(std::filesystem::path const& path, std::filesystem::path const& base)
{
    auto const joined = path.is_relative() ? base / path : path;
    std::filesystem::path out = joined.root_path();
    std::vector<std::filesystem::path> parts;
    for (auto const& part : joined.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    for (auto const& part : parts)
        out /= part;
    return out;
}

}

// The libraries come second because load reads the value, path and scope of the parsed document. A
// library that fails does not fail the document.
Result<Document> Document::from_bytes_scoped(
    std::filesystem::path path, std::string bytes, std::filesystem::path const& scope)
{
    auto document = TRY(parse_scoped(std::move(path), std::move(bytes), scope));
    document.set_libraries(component_imports::load(document));
    return document;
}

Result<Document> Document::from_bytes(std::filesystem::path path, std::string bytes)
{
    // Read before `path` is moved away below.
    auto parent = path.parent_path();
    if (parent.empty())
        parent = ".";
    // parse_scoped makes the folder canonical when it can and keeps it as written otherwise, so
    // neither a missing folder nor a deleted working folder fails the parse.
    return from_bytes_scoped(std::move(path), std::move(bytes), parent);
}

// Keeps the path and scope, so relative imports resolve as before; the rest is built anew from the
// bytes.
Result<Document> Document::reparse(std::string bytes) const
{
    return from_bytes_scoped(m_path, std::move(bytes), m_scope);
}

// For new text that reads as the same value: the value is kept, not parsed again, and only debug
// builds verify the match.
Result<Document> Document::with_source(std::string bytes) const
{
    if (bytes.size() > document::MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    auto points = std::make_shared<crypto::Sha256Points const>(bytes);
    return sourced(std::move(bytes), std::move(points));
}

Result<Document> Document::with_source(std::string bytes, Document const& edited_from) const
{
    if (bytes.size() > document::MAX_DOCUMENT_BYTES)
        return Error("Document exceeds 32 MiB limit");
    // The earlier hash points go together with the text they were made from, so both come from
    // `edited_from`. Without them the points are made from the new bytes alone.
    auto const& earlier = edited_from.m_sha256_points;
    auto points = earlier ? std::make_shared<crypto::Sha256Points const>(bytes, *earlier, edited_from.source())
                          : std::make_shared<crypto::Sha256Points const>(bytes);
    return sourced(std::move(bytes), std::move(points));
}

Result<Document> Document::sourced(std::string bytes, std::shared_ptr<crypto::Sha256Points const> points) const
{
#ifndef NDEBUG
    auto const read = json::read_relaxed(bytes);
    VERIFY(read.is_ok() && *read == m_value && json::write_compact(*read) == json::write_compact(m_value));
#endif
    // Starts as a copy and then replaces what depends on the text: hash, hash points, source and
    // syntax. The libraries are loaded again, so they reflect the files as they are now.
    Document document = *this;
    // The digest is taken before `points` is moved on the next line.
    document.m_sha256 = crypto::hex(points->digest());
    document.m_sha256_points = std::move(points);
    document.m_source = std::make_shared<std::string const>(std::move(bytes));
    document.m_syntax = std::make_shared<document::SourceSyntax>(); // of the old text
    // set_libraries renews the summary, which names the old text's hash.
    document.set_libraries(component_imports::load(document));
    return document;
}
