// The record of a document's component libraries: what a load of the libraries a document
// imports (document/component_imports.h) gives, and what the Document keeps beside its own tree.
// The rest of the engine reads this record, never the library files.
#pragma once

#include "foundation/json.h"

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

namespace component_imports {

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

    // Whether any recorded file now has a different stamp (or gained or lost one); defined with
    // the loader, which takes the stamps.
    bool changed() const;
};

}
