/*
 * Builds two JSON answers from a document: a report on its state, and a new review record for the
 * caller to store. The two meet in the hashes: `review` writes the content and dependency hashes
 * into a record, and `inspection` later compares them with fresh ones to tell whether the record
 * is current. The report carries on past a broken pin and missing resources, while `review`
 * refuses both.
 */
#include "workspace/inspection.h"

#include "document/collections.h"
#include "document/native.h"
#include "foundation/utf.h"
#include "foundation/uuid.h"
#include "workspace/resources.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace native {

namespace {

json::Value supported_features()
{
    std::vector<json::Value> names;
    for (auto const name : SUPPORTED_FEATURES)
        names.emplace_back(name);
    return json::Value::array(std::move(names));
}

// One {"node", "semantic", "table"} entry per walked node that carries either annotation.
json::Value semantics(json::Value const& root)
{
    std::vector<json::Value> entries;
    walk(root, [&entries](json::Value const& node) {
        auto const* semantic = node.find("semantic");
        auto const* table = node.find("table");
        if (!semantic && !table)
            return;
        // An annotation the node lacks is written as null, so each entry has the same three keys.
        entries.push_back(json::Value::object({
            { "node", node["id"] },
            { "semantic", semantic ? *semantic : json::Value() },
            { "table", table ? *table : json::Value() },
        }));
    });
    return json::Value::array(std::move(entries));
}

bool is_current(json::Value const& record, std::string_view content_hash, json::Value const& dependencies)
{
    // A record without a string content hash counts as out of date. Equal hashes are not enough:
    // with dependencies that are not ready, the record is not current either.
    auto const recorded = record["contentHash"].get_string();
    return recorded && *recorded == content_hash && record["dependencyHash"] == dependencies["hash"]
        && dependencies["ready"] == json::Value(true);
}

}

Result<json::Value> inspection(Document const& document)
{
    auto const& root = document.value();
    auto const dependencies = TRY(native::dependencies(document));
    auto const content_hash = TRY(native::content_hash(root));

    std::vector<json::Value> reviews;
    // A missing "reviews", or one that is not an array, is read as an empty list and gives an
    // empty answer instead of an error.
    for (auto const& record :
        root["reviews"].is_array() ? root["reviews"].as_array() : std::span<json::Value const> {}) {
        reviews.push_back(json::Value::object({
            { "current", json::Value(is_current(record, content_hash, dependencies)) },
            { "record", record },
        }));
    }

    // The result is kept rather than passed to `TRY`, so that a failure becomes the "pinError"
    // text below.
    auto const pins = check_pins(document);
    auto const& schema = root["$schema"];
    return json::Value::object({
        { "contentHash", json::Value(content_hash) },
        { "dependenciesReady", dependencies["ready"] },
        { "dependencyHash", dependencies["hash"] },
        { "formatVersion", root["version"] },
        { "native", json::Value(is_native(root)) },
        { "persistentDocumentId", root["documentId"] },
        { "pinError", pins.is_ok() ? json::Value() : json::Value(pins.error().full_text()) },
        { "resources", dependencies["resources"] },
        { "reviews", json::Value::array(std::move(reviews)) },
        { "schema", schema.is_string() ? schema : json::Value(schema_url(Family::Lumora)) },
        { "semantics", semantics(root) },
        { "supportedFeatures", supported_features() },
    });
}

Result<json::Value> review(Document const& document, json::Value const& request)
{
    auto const& root = document.value();
    if (!is_native(root))
        return Error("Migrate this document before recording a review");
    TRY(check_pins(document));
    auto const dependencies = TRY(native::dependencies(document));
    if (dependencies["ready"] != json::Value(true))
        return Error("Resolve missing resources before recording a review");
    // Comes after the document-wide checks, so a request with several problems hears about the
    // format, pins or resources before its scope or author.
    auto const scope = TRY(collections::resolve(root, request));
    if (scope.node_ids.empty())
        return Error("Choose a review scope");
    auto const author = request["author"].get_string();
    if (!author)
        return Error("Review author is required");
    // The length is counted in bytes and on the text as given, spaces included. A name of white
    // space alone is refused, but trimming serves just for this test: " Ann " is stored with its
    // spaces.
    if (author->size() > MAX_REVIEW_AUTHOR_BYTES || utf::trim_white_space(*author).empty())
        return Error("Enter a review author of 1–200 bytes");

    // Storing the record makes the document declare "review-records", and the content hash
    // leaves "reviews" out: the hash of the root with that feature declared is the hash the
    // document has once the record is stored.
    std::vector<std::string> features;
    if (root["requires"].is_array()) {
        for (auto const& name : root["requires"].as_array()) {
            if (auto const text = name.get_string())
                features.emplace_back(*text);
        }
    }
    features.emplace_back("review-records");
    // `std::unique` drops just neighbouring duplicates, so the list must be sorted first. A
    // document that already declares "review-records" thus ends with one entry: ["tables",
    // "review-records"] becomes ["review-records", "tables"].
    std::sort(features.begin(), features.end());
    features.erase(std::unique(features.begin(), features.end()), features.end());
    std::vector<json::Value> requires_value(features.begin(), features.end());
    // `root` is const, so `with` gives a changed value to hash and leaves the document as it is.
    auto const stored_hash = TRY(content_hash(root.with("requires", json::Value::array(std::move(requires_value)))));

    std::vector<json::Value> node_ids(scope.node_ids.begin(), scope.node_ids.end());
    auto const& statement = request["statement"];
    // The id is new on each call, so repeating a request gives a second, distinct record. A
    // "statement" that is absent or not a string becomes "Reviewed".
    return json::Value::object({
        { "author", json::Value(*author) },
        { "contentHash", json::Value(stored_hash) },
        { "dependencyHash", dependencies["hash"] },
        { "id", json::Value(uuid::v4()) },
        { "nodeIds", json::Value::array(std::move(node_ids)) },
        { "statement", statement.is_string() ? statement : json::Value("Reviewed") },
    });
}

}
