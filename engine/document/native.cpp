/*
 * Validates native documents and keeps up the root fields that depend on their content. One walk
 * over the tree fills a NodeSurvey with the features in use and pointers to the annotated nodes;
 * validation then runs from the header through features, rendering and resources to annotations
 * and records, and stops at the first failure. The same survey serves to bring "requires" up to
 * date. The remaining functions hash a document, create an empty one and give a copy a new
 * identity. Surveys and id sets refer into the tree, so it must not change while they are read.
 */
#include "document/native.h"

#include "document/rich_text.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "foundation/uuid.h"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>
#include <utility>

#ifndef LUMORA_SCHEMA_HOST
// A build may define its own host. The host becomes part of the "$schema" URL, which check_header
// compares exactly, so a document written under one host is refused by a build that uses another.
#define LUMORA_SCHEMA_HOST "schema.lumora.app"
#endif
#ifndef VARNEL_SCHEMA_HOST
#define VARNEL_SCHEMA_HOST "schema.varnel.app"
#endif

namespace native {

namespace {

using json::Value;
using IdSet = std::unordered_set<std::string_view>;

// A SHA-256 hash has 32 bytes, and each takes two hex digits: 32 * 2 = 64.
constexpr size_t k_sha256_hex_digits = 64;

// Uppercase digits are refused, which leaves each hash one spelling, so hashes can be compared as
// plain text.
bool is_lowercase_sha256(Value const& value)
{
    auto const text = value.get_string();
    if (!text || text->size() != k_sha256_hex_digits)
        return false;
    return std::all_of(
        text->begin(), text->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_non_empty_object(Value const& value)
{
    return value.is_object() && value.size() > 0;
}
bool is_non_empty_array(Value const& value)
{
    return value.is_array() && value.size() > 0;
}
bool has_type(Value const& node, std::string_view type)
{
    // An empty optional never equals a string, so a node whose type is not a string does not
    // match.
    return node["type"].get_string() == type;
}

// Because walk does not go below "ref" nodes, annotations on a ref's children neither count as
// features nor get checked.
NodeSurvey survey_nodes(Value const& root)
{
    NodeSurvey survey;
    walk(root, [&](Value const& node) { survey_node(node, survey); });
    return survey;
}

// The ids of every walked node, which reading orders may name.
IdSet walked_ids(Value const& root)
{
    // The set holds views of the id strings, not copies, so the root must outlive it.
    IdSet ids;
    walk(root, [&](Value const& node) {
        if (auto const id = node["id"].get_string())
            ids.insert(*id);
    });
    return ids;
}

std::vector<std::string_view> features_of(Value const& root, NodeSurvey const& survey)
{
    auto const& resources = root["resources"];
    auto const& tessary = root["metadata"]["tessary"];
    std::vector<std::string_view> features { "scene" };
    // Empty sections do not count, so a document with "images" and "fonts" both {} does not need
    // "resource-pins".
    if (is_non_empty_object(resources["images"]) || is_non_empty_object(resources["fonts"]))
        features.push_back("resource-pins");
    if (is_non_empty_array(tessary["decks"]) || is_non_empty_array(tessary["exportSelections"]))
        features.push_back("collections");
    if (is_non_empty_array(root["reviews"]) || is_non_empty_array(root["exports"]))
        features.push_back("review-records");
    if (survey.semantics)
        features.push_back("semantics");
    if (survey.rich_text)
        features.push_back("rich-text");
    if (survey.tables)
        features.push_back("tables");
    // Sorting makes the result independent of the order of the tests above: image pins and a table
    // give "resource-pins", "scene", "tables".
    std::sort(features.begin(), features.end());
    return features;
}

Result<void> check_header(Value const& root, Family family)
{
    if (root["version"].get_string() != FORMAT_VERSION)
        return Error(fmt::format("Unsupported lumora format version; this app supports {}", FORMAT_VERSION));
    // The expected URL is built from the family that "format" named, so the format of one family
    // with the schema of another is refused.
    if (root["$schema"].get_string() != schema_url(family))
        return Error("Unsupported lumora schema");
    auto const document_id = root["documentId"].get_string();
    if (!document_id)
        return Error("Missing persistent document ID");
    if (auto parsed = uuid::parse_checked(*document_id); parsed.is_error())
        return parsed.release_error().with_context("Invalid persistent document ID");
    return {};
}

// Must pass before validate_surveyed compares features, since that step reads "requires" as an
// array of strings without testing again.
Result<void> check_requires(Value const& requires_value)
{
    if (!requires_value.is_array())
        return Error("requires must be an array");
    if (requires_value.size() > MAX_REQUIRED_FEATURES)
        return Error("Too many required features");
    // A linear search is enough here: only distinct supported names are added, so the list cannot
    // outgrow SUPPORTED_FEATURES.
    std::vector<std::string_view> seen;
    for (auto const& element : requires_value.as_array()) {
        auto const name = element.get_string();
        if (!name)
            return Error("Feature names must be strings");
        if (!is_supported_feature(*name))
            return Error(fmt::format("Unsupported required feature: {}", *name));
        if (std::find(seen.begin(), seen.end(), *name) != seen.end())
            return Error("Duplicate required feature");
        seen.push_back(*name);
    }
    return {};
}

Result<void> check_rendering(Value const& rendering, Family family)
{
    // Only the profile is looked up by family; the units and the color space are the same
    // constants for each of them.
    if (rendering["profile"].get_string() != rules(family).profile || rendering["units"].get_string() != RENDERING_UNITS
        || rendering["colorSpace"].get_string() != RENDERING_COLOR_SPACE)
        return Error("Unsupported rendering profile, units, or color space");
    return {};
}

enum class Section { Images, Fonts };

Result<void> check_pins(Value const& pins, Section section)
{
    if (!pins.is_object())
        return Error("Resource sections must be objects");
    if (pins.size() > MAX_RESOURCE_PINS)
        return Error("Too many resource pins");
    // Object members come in ascending key order, which is the order pins are checked in.
    for (auto const& [id, pin] : pins.as_object()) {
        if (id.empty() || id.size() > MAX_PIN_ID_BYTES || !is_lowercase_sha256(pin["sha256"]))
            return Error("Resource pins need an ID and lowercase SHA-256");
        // An image URL is checked for presence and length in bytes, not for its form. A font pin
        // is instead bound to the "bundled" source with a "file" string.
        if (section == Section::Images) {
            auto const url = pin["url"].get_string();
            if (!url || url->empty() || url->size() > MAX_IMAGE_URL_BYTES)
                return Error("Image pins need a URL");
        } else if (pin["source"].get_string() != "bundled" || !pin["file"].is_string()) {
            return Error("Version 1 supports pinned bundled fonts");
        }
    }
    return {};
}

// Neither section is optional: each goes straight to check_pins, which accepts only objects.
// Images come first, so their error is the one reported when both sections are wrong.
Result<void> check_resources(Value const& resources)
{
    if (!resources.is_object())
        return Error("resources must be an object");
    TRY(check_pins(resources["images"], Section::Images));
    TRY(check_pins(resources["fonts"], Section::Fonts));
    return {};
}

// A null pointer means that the root has no such member, which is valid, since both record lists
// are optional.
Result<void> check_records(Value const* records)
{
    if (!records)
        return {};
    if (!records->is_array())
        return Error("Review and export records must be arrays");
    if (records->size() > MAX_RECORDS)
        return Error("Too many review or export records");
    for (auto const& record : records->as_array()) {
        if (!is_lowercase_sha256(record["contentHash"]) || !is_lowercase_sha256(record["dependencyHash"])
            || !record["id"].is_string())
            return Error("Invalid review or export record");
        auto const& node_ids = record["nodeIds"];
        if (!node_ids.is_array())
            return Error("Record scope must be an ordered node ID array");
        auto const elements = node_ids.as_array();
        // Scope ids are checked for kind and number but not looked up in the tree, so a record
        // stays valid after a node it names is removed.
        if (elements.size() > MAX_RECORD_NODE_IDS
            || std::any_of(elements.begin(), elements.end(), [](Value const& id) { return !id.is_string(); }))
            return Error("Invalid record scope");
    }
    return {};
}

// Each member is optional, and an absent one passes. The lookup is called only for string ids in a
// reading order, so a document without one never pays for gathering the ids.
Result<void> check_semantic(Value const& semantic, IdLookup const& is_walked_id)
{
    if (!semantic.is_object())
        return Error("semantic must be an object");
    if (auto const* order = semantic.find("readingOrder")) {
        if (!order->is_array())
            return Error("readingOrder must be an array");
        IdSet listed;
        for (auto const& element : order->as_array()) {
            auto const id = element.get_string();
            if (!id)
                return Error("Reading order IDs must be strings");
            // insert reports false for an id already listed, so the order a, b, a fails at its
            // third element even though each id exists.
            if (!is_walked_id(*id) || !listed.insert(*id).second)
                return Error("Reading order needs distinct existing node IDs");
        }
    }
    for (auto const key : { "role", "label", "alt", "language" }) {
        auto const* value = semantic.find(key);
        // The limit is in bytes, so text outside ASCII reaches it with fewer characters.
        if (value && (!value->is_string() || value->as_string().size() > MAX_SEMANTIC_TEXT_BYTES))
            return Error("Semantic values must be text");
    }
    if (auto const* decorative = semantic.find("decorative"); decorative && !decorative->is_bool())
        return Error("decorative must be a boolean");
    return {};
}

// The ids of the text nodes in the table node's own subtree, gathered once per table.
IdSet text_node_ids(Value const& table_node)
{
    IdSet ids;
    // The walk begins at the table node itself, but check_table has already established that it is
    // a frame, so its own id is not gathered. Text nodes below a ref are not gathered either.
    walk(table_node, [&](Value const& node) {
        if (!has_type(node, "text"))
            return;
        if (auto const id = node["id"].get_string())
            ids.insert(*id);
    });
    return ids;
}

Result<void> check_table(Value const& node, Value const& table)
{
    if (!has_type(node, "frame"))
        return Error("Tables belong to frame nodes");

    auto const& columns = table["columns"];
    if (!columns.is_array())
        return Error("Table columns must be an array");
    if (columns.size() < 1 || columns.size() > MAX_TABLE_COLUMNS)
        return Error("Tables support 1–128 columns");
    IdSet column_ids;
    for (auto const& column : columns.as_array()) {
        auto const id = column["id"].get_string();
        if (!id)
            return Error("Table columns need IDs");
        // The insert both tests and records the id; an empty id is refused before it reaches the
        // set.
        if (id->empty() || !column_ids.insert(*id).second)
            return Error("Table column IDs must be distinct");
    }

    auto const& rows = table["rows"];
    if (!rows.is_array())
        return Error("Table rows must be an array");
    // Zero rows are accepted, unlike zero columns; the loop below then does nothing.
    if (rows.size() > MAX_TABLE_ROWS)
        return Error("Too many table rows");
    IdSet row_ids;
    // Declared outside the row loop, so a text node can fill one cell in the whole table, not one
    // in each row.
    IdSet used_cells;
    std::optional<IdSet> descendants;
    for (auto const& row : rows.as_array()) {
        auto const id = row["id"].get_string();
        if (!id)
            return Error("Table rows need IDs");
        if (id->empty() || !row_ids.insert(*id).second)
            return Error("Table row IDs must be distinct");
        auto const& cells = row["cells"];
        if (!cells.is_array())
            return Error("Table rows need cells");
        if (cells.size() != columns.size())
            return Error("Table rows must match the column count");
        for (auto const& cell : cells.as_array()) {
            auto const node_id = cell["nodeId"].get_string();
            if (!node_id)
                return Error("Table cells reference text node IDs");
            // The subtree is walked at the first cell and the set is reused afterwards: 10 rows of
            // 4 cells take one walk instead of 40, and a table without rows takes none.
            if (!descendants)
                descendants = text_node_ids(node);
            if (!descendants->contains(*node_id) || !used_cells.insert(*node_id).second)
                return Error("Each table cell must reference a distinct descendant text node");
        }
    }
    return {};
}

// One node may carry several annotations. They are checked in a fixed order, so the first one that
// fails decides the message.
Result<void> check_annotations(Value const& node, IdLookup const& is_walked_id)
{
    if (auto const* semantic = node.find("semantic"))
        TRY(check_semantic(*semantic, is_walked_id));
    // The projection itself is dropped; the call is made for the error it gives when the rich text
    // is not valid.
    if (node.contains("richText"))
        TRY(rich_text::project(node));
    if (auto const* table = node.find("table"))
        TRY(check_table(node, *table));
    return {};
}

}

// Each Family value needs an entry in FAMILIES, since a value without one ends in
// VERIFY_NOT_REACHED. The reference returned points into that table.
FamilyRules const& rules(Family family)
{
    for (auto const& entry : FAMILIES) {
        if (entry.family == family)
            return entry;
    }
    VERIFY_NOT_REACHED();
}

// A missing format, one that is not a string and an unknown one all give nullopt, so callers
// cannot tell them apart.
std::optional<Family> family_of(json::Value const& value)
{
    auto const format = value["format"].get_string();
    if (!format)
        return std::nullopt;
    for (auto const& entry : FAMILIES) {
        if (entry.format == *format)
            return entry.family;
    }
    return std::nullopt;
}

std::string_view schema_host(Family family)
{
    // With no default case, a compiler can warn when a new Family value is not handled here.
    switch (family) {
    case Family::Lumora:
        return LUMORA_SCHEMA_HOST;
    case Family::Varnel:
        return VARNEL_SCHEMA_HOST;
    }
    VERIFY_NOT_REACHED();
}

std::string schema_url(Family family)
{
    // The path follows the host directly, so each schema_path has to begin with its own slash.
    return fmt::format("https://{}{}", schema_host(family), rules(family).schema_path);
}

bool is_supported_feature(std::string_view name)
{
    return std::find(SUPPORTED_FEATURES.begin(), SUPPORTED_FEATURES.end(), name) != SUPPORTED_FEATURES.end();
}

bool is_native(json::Value const& value)
{
    return family_of(value).has_value();
}

// Adds to the survey and never resets it, so a caller can feed it node by node during a walk of
// its own.
void survey_node(json::Value const& node, NodeSurvey& survey)
{
    if (!node.is_object())
        return;
    // Presence alone counts, whatever the value: a "table" of the wrong kind still marks the
    // feature, and check_table refuses it later.
    bool const semantic = node.contains("semantic");
    bool const rich_text = node.contains("richText");
    bool const table = node.contains("table");
    survey.semantics = survey.semantics || semantic;
    survey.rich_text = survey.rich_text || rich_text;
    survey.tables = survey.tables || table;
    // A node is listed once however many annotations it has, as a pointer into the tree.
    if (semantic || rich_text || table)
        survey.annotated.push_back(&node);
}

Result<void> validate(json::Value const& root)
{
    // One walk finds the features the nodes use and the nodes whose annotations need checking;
    // the ids that reading orders may name are gathered only when a node has a semantic
    // annotation, which most documents do not.
    auto const survey = survey_nodes(root);
    // Empty until the first lookup, which gathers the ids; later lookups reuse the set.
    std::optional<IdSet> ids;
    return validate_surveyed(root, survey, [&](std::string_view id) {
        if (!ids)
            ids = walked_ids(root);
        return ids->contains(id);
    });
}

// The survey must come from this same root in its present state, because features and annotated
// nodes are taken from it and not searched for again.
Result<void> validate_surveyed(json::Value const& root, NodeSurvey const& survey, IdLookup const& is_walked_id)
{
    auto const family = family_of(root);
    if (!family)
        return Error("Unsupported document format");
    TRY(check_header(root, *family));
    TRY(check_requires(root["requires"]));

    auto const declared = root["requires"].as_array();
    // Only a used but undeclared feature is an error; a supported one that is declared and unused
    // passes. With a table in the tree and "requires" holding only "scene", the message names
    // "tables".
    for (auto const feature : features_of(root, survey)) {
        if (std::none_of(
                declared.begin(), declared.end(), [&](Value const& name) { return name.as_string() == feature; }))
            return Error(fmt::format("Document must require feature: {}", feature));
    }

    TRY(check_rendering(root["rendering"], *family));
    TRY(check_resources(root["resources"]));
    for (auto const* node : survey.annotated)
        TRY(check_annotations(*node, is_walked_id));
    TRY(check_records(root.find("reviews")));
    TRY(check_records(root.find("exports")));
    return {};
}

// Visits a node before its children and the children in order, and stops at the first error from
// the visitor. A "ref" node is visited itself, but its children are not.
Result<void> walk(json::Value const& value, Visitor const& visitor)
{
    // An explicit stack of the children still to visit keeps deep trees off the call stack.
    std::vector<std::pair<json::Value const*, json::Value const*>> pending;
    auto const enter = [&](json::Value const& node) -> Result<void> {
        TRY(visitor(node));
        if (has_type(node, "ref"))
            return {};
        if (auto const* children = node.find("children"); children && children->is_array() && children->size() > 0) {
            auto const items = children->as_array();
            // Each stack entry is the range of siblings still to visit, from the next one to the
            // end, so the stack grows with the depth of the tree and not with its width.
            pending.emplace_back(items.data(), items.data() + items.size());
        }
        return {};
    };
    TRY(enter(value));
    // The deepest range is served first. For a root with children A and B, where A has a child C,
    // the visits are root, A, C, B.
    while (!pending.empty()) {
        auto& [next, end] = pending.back();
        if (next == end) {
            pending.pop_back();
            continue;
        }
        // The step forward has to come before enter, which may push to pending and reallocate it,
        // leaving next and end dangling. The node reference stays valid because it points into the
        // tree.
        auto const& node = *next++;
        TRY(enter(node));
    }
    return {};
}

std::vector<std::string_view> declared_features(json::Value const& root)
{
    return features_of(root, survey_nodes(root));
}

Result<void> declare_features(json::Value& root)
{
    if (!is_native(root))
        return {};
    return declare_features(root, survey_nodes(root));
}

// Names are only added: a feature already declared stays even when no node uses it any more.
// Duplicates are merged and the result is sorted, so "tables", "scene" with rich text found
// becomes "rich-text", "scene", "tables".
Result<void> declare_features(json::Value& root, NodeSurvey const& survey)
{
    if (!is_native(root))
        return {};
#ifndef NDEBUG
    // Debug builds walk the tree again to catch a survey taken from another state of it. The three
    // flags are compared, not the list of annotated nodes.
    auto const walked = survey_nodes(root);
    VERIFY(
        walked.semantics == survey.semantics && walked.rich_text == survey.rich_text && walked.tables == survey.tables);
#endif
    std::vector<std::string_view> names = features_of(root, survey);
    auto const& requires_value = root["requires"];
    // A value that is not an array is replaced by the list found. An array with an element that is
    // not a string fails instead, and the root is left as it was.
    if (requires_value.is_array()) {
        for (auto const& element : requires_value.as_array()) {
            auto const name = element.get_string();
            if (!name)
                return Error("Feature names must be strings");
            names.push_back(*name);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::vector<json::Value> items(names.begin(), names.end());
    auto updated = json::Value::array(std::move(items));
    if (updated == requires_value)
        return {};
    // requires_value refers into the old root, so it must not be read after this assignment.
    root = root.with("requires", std::move(updated));
    return {};
}

}

namespace native {

json::Value canonical(json::Value const& value)
{
    // Objects already hold their keys in ascending byte order and numbers keep their kind, so
    // every value is in canonical form as it stands.
    return value;
}

// The hash covers the compact JSON text, so the whitespace of a file the value was read from plays
// no part.
std::string digest(json::Value const& value)
{
    return crypto::sha256_hex(json::write_compact(canonical(value)));
}

// Leaving out both record lists means that adding a review or an export keeps the hash.
// "documentId" and "lineage" are covered, so a fork hashes differently from its parent.
Result<std::string> content_hash(json::Value const& root)
{
    if (!root.is_object())
        return Error("Document must be an object");
    return digest(root.without("reviews").without("exports"));
}

// Each call makes a new document id, so two empty documents differ in content hash. "requires"
// lists "scene" alone because features_of finds nothing more without nodes, pins or records.
json::Value empty()
{
    auto const& lumora = rules(Family::Lumora);
    return json::Value::object({
        { "$schema", json::Value(schema_url(Family::Lumora)) },
        { "children", json::Value::empty_array() },
        { "documentId", json::Value(uuid::v4()) },
        { "format", json::Value(lumora.format) },
        { "rendering",
            json::Value::object({
                { "colorSpace", json::Value(RENDERING_COLOR_SPACE) },
                { "profile", json::Value(lumora.profile) },
                { "units", json::Value(RENDERING_UNITS) },
            }) },
        { "requires", json::Value::array({ json::Value("scene") }) },
        { "resources",
            json::Value::object({
                { "fonts", json::Value::empty_object() },
                { "images", json::Value::empty_object() },
            }) },
        { "version", json::Value(FORMAT_VERSION) },
    });
}

Result<void> fork(json::Value& root)
{
    if (!is_native(root))
        return {};
    // The id is copied and the hash taken before root is replaced, since both describe the parent.
    // If hashing fails, the root is unchanged.
    auto const parent_id = root["documentId"];
    auto const parent_hash = TRY(content_hash(root));
    // An existing "lineage" is replaced, not extended, so a fork of a fork names only its direct
    // parent. The parent's hash still covers the earlier lineage.
    root = root.with("documentId", json::Value(uuid::v4()))
               .with("lineage",
                   json::Value::object({
                       { "parentContentHash", json::Value(parent_hash) },
                       { "parentDocumentId", parent_id },
                   }));
    return {};
}

}
