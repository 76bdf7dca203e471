// The native document header: the two format families (lumora and varnel, format version "1.0"),
// the complete check of a native document (header, resource pins, review and export records, and
// the semantic, rich-text and table annotations of its nodes), the features a document must
// declare in "requires", and the node walk that every annotation check shares.
//
// A document is native when its "format" names a family. The walk starts at the document root
// itself and never enters a component instance (a node whose "type" is "ref"), so annotations can
// only name nodes the document stores itself.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace native {

enum class Family { Lumora, Varnel };

// What each family fixes in its header. The "$schema" URL is "https://", the family's schema host
// (a build setting) and its schema path.
struct FamilyRules {
    Family family;
    std::string_view format;
    std::string_view profile;
    std::string_view schema_path;
};

inline constexpr std::array<FamilyRules, 2> FAMILIES { {
    { Family::Lumora, "lumora", "lumora-1", "/schema/lumo-1.json" },
    { Family::Varnel, "varnel", "varnel-1", "/schema/varn-1.json" },
} };

// The only format version of either family, written as a string.
inline constexpr std::string_view FORMAT_VERSION = "1.0";
inline constexpr std::string_view RENDERING_UNITS = "px";
inline constexpr std::string_view RENDERING_COLOR_SPACE = "srgb";

FamilyRules const& rules(Family family);
// The family a value's "format" names, compared as a whole string.
std::optional<Family> family_of(json::Value const& value);
// The schema host of a family, as the build set it.
std::string_view schema_host(Family family);
// The exact "$schema" URL of a family: every comparison and every write uses this text.
std::string schema_url(Family family);

// The features "requires" may name, in the order they are reported to clients.
inline constexpr std::array<std::string_view, 7> SUPPORTED_FEATURES {
    "scene",
    "collections",
    "resource-pins",
    "semantics",
    "rich-text",
    "tables",
    "review-records",
};
bool is_supported_feature(std::string_view name);

inline constexpr size_t MAX_REQUIRED_FEATURES = 64;
inline constexpr size_t MAX_RESOURCE_PINS = 4096;
inline constexpr size_t MAX_PIN_ID_BYTES = 512;
inline constexpr size_t MAX_IMAGE_URL_BYTES = 8192;
inline constexpr size_t MAX_RECORDS = 512;
inline constexpr size_t MAX_RECORD_NODE_IDS = 256;
inline constexpr size_t MAX_SEMANTIC_TEXT_BYTES = 16000;
inline constexpr size_t MAX_TABLE_COLUMNS = 128;
inline constexpr size_t MAX_TABLE_ROWS = 4096;

// True when the value's "format" is the string "lumora" or "varnel".
bool is_native(json::Value const& value);

// Checks every rule of a native document and returns the first failure, in this order: format,
// version, schema, document id, "requires" and the features the content uses, rendering,
// resource pins, node annotations, then review and export records.
Result<void> validate(json::Value const& root);

// What the walk over a document's nodes (the root first, then every walked node in pre-order)
// learns for validate: the annotations the nodes carry, and the nodes that carry one in walk order.
struct NodeSurvey {
    bool semantics { false };
    bool rich_text { false };
    bool tables { false };
    std::vector<json::Value const*> annotated;
};

// The survey entry of one walked node: notes the annotations an object node carries.
void survey_node(json::Value const& node, NodeSurvey& survey);

// Whether an id is that of a walked node, which a reading order may name.
using IdLookup = std::function<bool(std::string_view id)>;

// validate, with the walk over the nodes already made by the caller: `survey` covers exactly the
// nodes walk() visits from the root, and `is_walked_id` answers for the ids of those nodes.
Result<void> validate_surveyed(json::Value const& root, NodeSurvey const& survey, IdLookup const& is_walked_id);

// Calls the visitor on `value`, then, unless its "type" is "ref", walks each element of its
// "children" array in order (pre-order). A failing visitor stops the walk with its error.
using Visitor = std::function<Result<void>(json::Value const& node)>;
Result<void> walk(json::Value const& value, Visitor const& visitor);

// The same walk with a visitor that cannot fail.
template<typename F>
requires std::is_void_v<std::invoke_result_t<F&, json::Value const&>>
void walk(json::Value const& value, F&& visitor)
{
    auto const walked = walk(value, Visitor([&visitor](json::Value const& node) -> Result<void> {
        visitor(node);
        return {};
    }));
    VERIFY(walked.is_ok());
}

// The features the content uses, in ascending byte order: "scene" always, "resource-pins" for
// a non-empty image or font section, "collections" for non-empty decks or export selections,
// "review-records" for non-empty reviews or exports, and "semantics", "rich-text" and "tables"
// when a walked node (the root included) carries "semantic", "richText" or "table".
std::vector<std::string_view> declared_features(json::Value const& root);

// Rewrites the "requires" of a native document (replacing `root` with the edited value) to the
// union of the features its content uses and the names it already declares, in ascending byte
// order without duplicates. Names that are not supported stay, for validation to refuse. Leaves
// a document that is not native, or whose "requires" is already that union, as it is.
Result<void> declare_features(json::Value& root);
// declare_features with the walk over the nodes already made: `survey` tells which annotations
// the walked nodes carry (its list of annotated nodes is not read).
Result<void> declare_features(json::Value& root, NodeSurvey const& survey);

// Digests that name document content. The canonical form of a value has every object's keys in
// ascending byte order, which a json::Value always has, and keeps number kinds apart (1 and 1.0
// differ). The digest is the SHA-256 of its compact JSON text (json_writer.h), so the writer's
// number and escape format must never change once digests are stored in documents.
json::Value canonical(json::Value const& value);
// 64 lowercase hexadecimal digits.
std::string digest(json::Value const& value);
// The digest of the root without its top-level "reviews" and "exports": everything else counts,
// "documentId" and "lineage" included, but not the file's layout, key order or comments. Fails
// with "Document must be an object" for any other root.
Result<std::string> content_hash(json::Value const& root);

// The root of a new lumora document, with a fresh "documentId" on each call:
// {"$schema", "children": [], "documentId", "format": "lumora", "rendering", "requires":
// ["scene"], "resources": {"fonts": {}, "images": {}}, "version": "1.0"}.
json::Value empty();

// Gives a copied native document a fresh "documentId" and the "lineage" {"parentContentHash",
// "parentDocumentId" (null when it had none)} of the document it was copied from, replacing any
// earlier lineage. Leaves a document that is not native as it is; on failure nothing changes.
Result<void> fork(json::Value& root);

}
