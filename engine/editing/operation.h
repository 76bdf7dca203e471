// The unit of change of document content, and its JSON form.
//
// An edit of a document's tree is a batch of operations executed in order by the batch apply.
// Clients send batches as JSON arrays of operation objects tagged by "op"; the engine's planners
// build them and the stored batch previews keep them. This module only reads, types and writes
// operations: what each one does to a document, and every check of its values, belong to the
// batch apply.
//
// Reading. An operation is a JSON object whose "op" (anywhere among its keys) names one of the
// 18 kinds exactly, or a JSON array whose first element is the tag and whose further elements
// are the kind's keys by position (null for none; a defaulted list at the end may be left off).
// A key has one type and one presence rule in every kind that carries it:
//   required   absent fails the reading;
//   optional   absent and null both give none;
//   defaulted  absent gives an empty list, null is refused.
// The first failure is reported in this order: the whole value, the tag, the present keys in
// ascending byte order (a key the kind does not carry, a value of the wrong type), then the
// absent required keys in declared order. Messages are the typed-record messages of
// foundation/record.h; an operation is expected as "internally tagged enum Operation", a kind as
// "struct variant Operation::Insert", an import entry as "struct ImportEntry", a batch as "a
// sequence".
//
// Writing. The compact text keeps the declared order: {"op":TAG, then every key of the kind},
// an optional key that holds none written as null, never left out, and an empty defaulted list
// as []; a batch is "[", the operations joined by ",", then "]". The batch previews take a
// digest of this text, so a given batch gives the same bytes every time. The JSON value form
// has the same keys and values, in ascending byte order like every JSON value. An import entry
// differs in one point: "source" is left out when it holds none.
#pragma once

#include "document/collections.h"
#include "document/layers.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace editing {

// The visible part of an image, normalised to the image's size (the layer state's own type).
using Crop = workflow::Crop;

// One pasted subtree of an "import" operation.
struct ImportEntry {
    // The container that receives the subtree.
    std::string parent;
    // The subtree as copied, with the ids it had in the document it came from.
    json::Value node;
    // The subtree's source text as it stood in the document it was copied from.
    std::optional<std::string> source;
    // Position among the parent's children.
    std::optional<uint64_t> index;
    // Batch handle name given to the pasted root.
    std::optional<std::string> handle;

    bool operator==(ImportEntry const&) const = default;
};

// The "op" tags, in the declared order of the kinds (the order of Operation::Kind).
inline constexpr std::string_view OPERATION_TAGS[] = {
    "set_document_spec",
    "set_studio_data",
    "set_layer_state",
    "set_image_fill",
    "import",
    "set_deck",
    "remove_deck",
    "set_export_names",
    "set_export_selection",
    "remove_export_selection",
    "insert",
    "update",
    "delete",
    "move",
    "copy",
    "replace",
    "set_themes",
    "set_variables",
};

// A tagged union of 18 kinds. Each kind's members follow its keys in declared order. A key of
// object type is held as a JSON object value (its keys in ascending byte order); a key of value
// type as any JSON value, null included.
struct Operation {
    struct SetDocumentSpec {
        std::string section;
        json::Value value;
        bool operator==(SetDocumentSpec const&) const = default;
    };
    struct SetStudioData {
        std::string key;
        json::Value value;
        bool operator==(SetStudioData const&) const = default;
    };
    struct SetLayerState {
        std::vector<std::string> node_ids;
        std::optional<bool> visible;
        std::optional<bool> locked;
        bool operator==(SetLayerState const&) const = default;
    };
    struct SetImageFill {
        std::string target;
        std::optional<uint64_t> fill_index;
        std::optional<std::string> url;
        std::optional<std::string> mode;
        std::optional<Crop> crop;
        bool operator==(SetImageFill const&) const = default;
    };
    struct Import {
        std::vector<ImportEntry> entries;
        bool operator==(Import const&) const = default;
    };
    struct SetDeck {
        collections::Deck deck;
        bool operator==(SetDeck const&) const = default;
    };
    struct RemoveDeck {
        std::string id;
        bool operator==(RemoveDeck const&) const = default;
    };
    struct SetExportNames {
        // Export file names keyed by deck id (an object).
        json::Value filenames;
        bool operator==(SetExportNames const&) const = default;
    };
    struct SetExportSelection {
        collections::ExportSelection selection;
        bool operator==(SetExportSelection const&) const = default;
    };
    struct RemoveExportSelection {
        std::string id;
        bool operator==(RemoveExportSelection const&) const = default;
    };
    struct Insert {
        std::string parent;
        json::Value node;
        std::optional<uint64_t> index;
        std::optional<std::string> handle;
        bool operator==(Insert const&) const = default;
    };
    struct Update {
        std::string target;
        // Keys of the target to set (an object).
        json::Value patch;
        std::vector<std::string> unset;
        bool operator==(Update const&) const = default;
    };
    struct Delete {
        std::string target;
        bool operator==(Delete const&) const = default;
    };
    struct Move {
        std::string target;
        std::string parent;
        std::optional<uint64_t> index;
        bool operator==(Move const&) const = default;
    };
    struct Copy {
        std::string target;
        std::string parent;
        std::optional<uint64_t> index;
        std::optional<std::string> handle;
        bool operator==(Copy const&) const = default;
    };
    struct Replace {
        std::string target;
        json::Value node;
        std::optional<std::string> handle;
        bool operator==(Replace const&) const = default;
    };
    struct SetThemes {
        // Themes to set, by name (an object).
        json::Value themes;
        std::vector<std::string> remove;
        bool operator==(SetThemes const&) const = default;
    };
    struct SetVariables {
        // Variable definitions to set, by name (an object).
        json::Value variables;
        std::vector<std::string> remove;
        bool operator==(SetVariables const&) const = default;
    };

    using Kind = std::variant<SetDocumentSpec, SetStudioData, SetLayerState, SetImageFill, Import, SetDeck, RemoveDeck,
        SetExportNames, SetExportSelection, RemoveExportSelection, Insert, Update, Delete, Move, Copy, Replace,
        SetThemes, SetVariables>;

    Kind kind;

    // The "op" tag of the kind.
    std::string_view tag() const { return OPERATION_TAGS[kind.index()]; }

    template<typename T> T const* get_if() const { return std::get_if<T>(&kind); }

    bool operator==(Operation const&) const = default;
};

static_assert(std::size(OPERATION_TAGS) == std::variant_size_v<Operation::Kind>);

// An ordered list of operations, owned by its caller and lent to the batch apply.
using Batch = std::vector<Operation>;

Result<Operation> read_operation(json::Value const& value);
// The value must be an array; its elements are read in order and the first failure ends the
// read with that element's message unchanged. An empty array is an empty batch.
Result<Batch> read_batch(json::Value const& value);
// A batch from JSON text: strict JSON, a key given twice in one object refused.
Result<Batch> parse_batch(std::string_view text);
Result<ImportEntry> read_import_entry(json::Value const& value);

std::string write_compact(Operation const& operation);
std::string write_compact(std::span<Operation const> batch);
std::string write_compact(ImportEntry const& entry);

json::Value to_json(Operation const& operation);
json::Value to_json(std::span<Operation const> batch);
json::Value to_json(ImportEntry const& entry);

}
