// Component libraries: the documents that a document's "imports" member names, each under an
// alias, and the libraries those import in turn. A load reads them all, moves everything each
// library defines (nodes, variables, image references) into the namespace of its alias, and
// gives one Libraries record that the Document keeps beside its own tree. The rest of the engine
// reads the record, never the library files.
//
// A broken library never keeps a document from opening: each alias that fails is recorded with
// its message in `errors` and every other alias still loads.
#pragma once

#include "document/libraries.h"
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

// Reads every library the document imports. Never fails: faults go into `errors`.
Libraries load(Document const& document);

// The file's stamp; nothing when its metadata cannot be read or it was modified before the epoch.
std::optional<Stamp> stamp(std::filesystem::path const& path);

// Lexical normalisation: a relative path is first joined onto `base`; then "." parts are dropped
// and a ".." part removes the part before it (nothing at the root). The disk is not consulted.
std::filesystem::path normalized(std::filesystem::path const& path, std::filesystem::path const& base);

}
