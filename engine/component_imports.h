// Component libraries: the documents that a document's "imports" member names, each under an
// alias, and the libraries those import in turn. A load reads them all, moves everything each
// library defines (nodes, variables, image references) into the namespace of its alias, and
// gives one Libraries record that the Document keeps beside its own tree. The rest of the engine
// reads the record, never the library files.
//
// A broken library never keeps a document from opening: each alias that fails is recorded with
// its message in `errors` and every other alias still loads.
#pragma once

#include "foundation/json.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Document;

namespace component_imports {

// Limits of one load.
inline constexpr size_t MAX_LIBRARIES = 64; // library references counted
inline constexpr uint64_t MAX_LIBRARY_BYTES = 33'554'432; // one library file (32 MiB)
inline constexpr uint64_t MAX_TOTAL_LIBRARY_BYTES = 67'108'864; // all files read (64 MiB)
inline constexpr size_t MAX_IMPORTED_NODES = 50'000;
inline constexpr size_t MAX_NESTING = 16; // the document is level 0

// What a library file was when it was read: its size and its modification time in nanoseconds
// since the Unix epoch.
struct Stamp {
    uint64_t size { 0 };
    unsigned __int128 modified_ns { 0 };
    bool operator==(Stamp const&) const = default;
};

// An image URL of an imported component, as the library writes it, and the library it is read
// against.
struct AssetSource {
    std::filesystem::path library;
    std::string url;
    bool operator==(AssetSource const&) const = default;
};

// Hash and equality that let a std::string-keyed map be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};
template<typename T> using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

struct Libraries {
    // One summary object per reusable component found in the libraries' trees, in load order:
    // {"height", "id", "kind", "name", "rootId", "sourceNodeId", "sourcePath", "width"}.
    std::vector<json::Value> components;
    // Lowercase hex SHA-256 over what was loaded and what failed; empty when nothing was.
    std::string fingerprint;
    // Imported node id ("brand:button", "brand:icons:star") to the stored node object, rewritten
    // into its library's namespace.
    TextMap<json::Value> nodes;
    // Imported variable name ("brand:accent") to the library's definition, rewritten likewise.
    TextMap<json::Value> variables;
    // Asset key ("__tessary_library_" and a SHA-256) to the library and the URL it writes.
    TextMap<AssetSource> assets;
    // Origin key (SHA-256 of a library's canonical path) to that library's path.
    TextMap<std::filesystem::path> origins;
    // Qualified alias ("brand:", "brand:icons:") or "imports" to the full text of the failure.
    std::map<std::string, std::string> errors;
    // Every library file consulted, with its stamp when it was read; a relative library that did
    // not exist is kept under its normalised path with no stamp.
    std::map<std::filesystem::path, std::optional<Stamp>> files;

    // Whether any recorded file now has a different stamp (or gained or lost one).
    bool changed() const;
};

// Reads every library the document imports. Never fails: faults go into `errors`.
Libraries load(Document const& document);

// The file's stamp; nothing when its metadata cannot be read or it was modified before the epoch.
std::optional<Stamp> stamp(std::filesystem::path const& path);

// Lexical normalisation: a relative path is first joined onto `base`; then "." parts are dropped
// and a ".." part removes the part before it (nothing at the root). The disk is not consulted.
std::filesystem::path normalized(std::filesystem::path const& path, std::filesystem::path const& base);

// Whether `path` lies inside `folder` (or is it), compared component by component.
bool is_inside(std::filesystem::path const& path, std::filesystem::path const& folder);

}
