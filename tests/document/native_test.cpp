/*
 * Exercises validation, feature bookkeeping, hashing and identity of native documents, and the
 * header check of legacy ones. The builders at the top start from one valid document and apply a
 * small edit, handing back a new value, so many tests are tables of a name, a document and an
 * expected error. expect_failures and expect_valid run such tables through native::validate. Other
 * tests call the walk, the derivation and rewriting of requires, the digest and fork directly.
 * Functions that edit in place are given a copy, which is then compared with the original.
 */
#include "document/legacy.h"
#include "document/native.h"
#include "foundation/json_writer.h"
#include "foundation/uuid.h"
#include "support/json.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;
using native::Family;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using test_json::array;
using test_json::object;
using test_json::parse;

// The member at `path` (object keys from the top) replaced by `leaf`; missing objects on the way
// are created.
Value with_path(Value const& value, std::vector<std::string_view> const& path, Value leaf, size_t depth = 0)
{
    // Recursion ends when the path is used up and the leaf becomes the value, so an empty path
    // replaces the whole input. On the way back each level puts the changed child into a copy of
    // its parent, which keeps the siblings along the path.
    if (depth == path.size())
        return leaf;
    auto const& inner = value[path[depth]];
    // A key that is missing or holds another kind is treated as an empty object. For a path from
    // "metadata" down to "decks" on the base document, which has no metadata, the objects in
    // between are made here; a value such as 1 standing in the way would be overwritten, not
    // refused.
    auto const& base = inner.is_object() ? inner : Value::empty_object();
    return value.with(path[depth], with_path(base, path, std::move(leaf), depth + 1));
}

// Sixty-four lowercase hexadecimal digits, the form a pin or record digest must have. The fault
// tables change its length, case or alphabet one at a time.
std::string const k_hash(64, 'a');
// A version 4 UUID in lowercase hyphenated form. The accepted spellings without hyphens, in
// braces, after urn:uuid: and in uppercase write this same value.
constexpr std::string_view k_document_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The nodes of the base document: a frame that can hold a table over its text descendants (one of
// them nested deeper, one inside a component instance), and a text node outside it.
constexpr std::string_view k_children = R"([
    {"id": "grid", "type": "frame", "children": [
        {"id": "cell-a", "type": "text", "content": "A"},
        {"id": "cell-b", "type": "text", "content": "B"},
        {"id": "inner", "type": "frame", "children": [{"id": "cell-c", "type": "text", "content": "C"}]},
        {"id": "shape", "type": "rectangle"},
        {"id": "instance", "type": "ref", "ref": "card", "children": [{"id": "hidden", "type": "text"}]}
    ]},
    {"id": "outside", "type": "text", "content": "D"}
])";

// A valid native document that declares every feature, so that a single edit shows one rule.
Value base_document(Family family = Family::Lumora)
{
    // Format name, profile and schema URL all come from the chosen family, so they agree with each
    // other; the header tests swap one of them for the other family's to make a mismatch.
    auto const& rules = native::rules(family);
    // Copies the supported names into Values. Declaring them all means that a row which adds a
    // table or a record fails for its own fault and not for an undeclared feature.
    std::vector<Value> features(native::SUPPORTED_FEATURES.begin(), native::SUPPORTED_FEATURES.end());
    return object({
        { "format", rules.format },
        { "version", "1.0" },
        { "$schema", native::schema_url(family) },
        { "documentId", k_document_id },
        { "requires", array(std::move(features)) },
        { "rendering", object({ { "profile", rules.profile }, { "units", "px" }, { "colorSpace", "srgb" } }) },
        { "resources", object({ { "images", Value::empty_object() }, { "fonts", Value::empty_object() } }) },
        { "children", parse(k_children) },
    });
}

// The document with `key` set on its top-level node `index`.
Value with_node_member(Value const& document, size_t index, std::string_view key, Value member)
{
    // Index 0 is the "grid" frame and index 1 the "outside" text node of the base document. The
    // result is a new document, so calls can be nested to put members on several nodes, or several
    // on one.
    auto const& children = document["children"];
    return document.with("children", children.with_item(index, children[index].with(key, std::move(member))));
}
Value with_node_member(size_t index, std::string_view key, Value member)
{
    return with_node_member(base_document(), index, key, std::move(member));
}

// Puts the table on the frame, the node that may carry one and whose descendants include the cell
// texts.
Value with_table(Value table)
{
    return with_node_member(0, "table", std::move(table));
}
// Uses the text node outside the frame, which keeps the annotation clear of the table rules.
Value with_semantic(Value semantic)
{
    return with_node_member(1, "semantic", std::move(semantic));
}

// A row can spoil the URL or the digest alone, while the other keeps a valid default.
Value image_pin(std::string url = "https://example.com/a.png", std::string sha = k_hash)
{
    return object({ { "sha256", sha }, { "url", url } });
}
// source and file are Values, not strings, so that a test can pass a number where text is
// required. The digest is fixed here and is spoiled afterwards through with.
Value font_pin(Value source = "bundled", Value file = "Inter.ttf")
{
    return object({ { "file", std::move(file) }, { "sha256", k_hash }, { "source", std::move(source) } });
}
Value with_images(Value images)
{
    return with_path(base_document(), { "resources", "images" }, std::move(images));
}
Value with_fonts(Value fonts)
{
    return with_path(base_document(), { "resources", "fonts" }, std::move(fonts));
}

// Passes validation as it stands; the fault rows remove or replace one member at a time. Its id is
// fixed, and repeated copies with the same id are accepted, as the row with 512 records shows.
Value record(std::vector<Value> node_ids = { "grid" })
{
    return object({
        { "contentHash", k_hash },
        { "dependencyHash", k_hash },
        { "id", "r1" },
        { "nodeIds", array(std::move(node_ids)) },
    });
}

// `count` pins with distinct ids.
Value pins(size_t count, Value const& pin)
{
    std::vector<json::Member> members;
    // Zero padding to five digits keeps the ids distinct and makes their byte order match the
    // counting order, from "pin-00000" up to "pin-04096" for 4097 pins.
    for (size_t i = 0; i < count; ++i)
        members.push_back({ fmt::format("pin-{:05}", i), pin });
    return object(std::move(members));
}

std::vector<Value> repeated(size_t count, Value const& item)
{
    // The parentheses matter: they pick the constructor that makes count copies. With braces an
    // initializer list would be preferred wherever a count converts to Value, giving a list of two
    // items.
    return std::vector<Value>(count, item);
}

Value column(Value id)
{
    return object({ { "id", std::move(id) } });
}
Value row(Value id, std::vector<Value> cells)
{
    return object({ { "cells", array(std::move(cells)) }, { "id", std::move(id) } });
}
// Takes a Value so that a test can build a cell whose nodeId is a number.
Value cell(Value node_id)
{
    return object({ { "nodeId", std::move(node_id) } });
}
Value table(std::vector<Value> columns, std::vector<Value> rows)
{
    return object({ { "columns", array(std::move(columns)) }, { "rows", array(std::move(rows)) } });
}
// A two-column table over the grid frame with one row of the given cells.
Value two_column_table(std::vector<Value> cells)
{
    // The column count is fixed at two while the number of cells is the caller's, which is how
    // rows with one or three cells are made.
    return table({ column("c1"), column("c2") }, { row("r1", std::move(cells)) });
}

struct Case {
    std::string name;
    Value document;
    std::string error;
};

// Checks the message as well as the refusal, because a document could be refused for another
// reason and the text tells which rule stopped it. The trace names the row, and EXPECT lets the
// remaining rows run after a mismatch.
void expect_failures(std::vector<Case> const& cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(native::validate(c.document), FailsWith(c.error));
    }
}

struct Passing {
    std::string name;
    Value document;
};

// Complements the fault tables from the allowed side, so that a rule which refuses too much is
// caught as well.
void expect_valid(std::vector<Passing> const& cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(native::validate(c.document), IsOk());
    }
}

TEST(NativeFamilies, NativeMeansAFamilyNameAsAWholeString)
{
    EXPECT_TRUE(native::is_native(object({ { "format", "lumora" } })));
    EXPECT_TRUE(native::is_native(object({ { "format", "varnel" } })));
    // The format must be a string equal to a family name: another case, a trailing space, a
    // shortened name, null and a number all give false. So do a document without a format and one
    // that is not an object, which means a caller needs no check of its own first.
    for (auto const& format : { Value("Lumora"), Value("lumora "), Value("lumo"), Value(nullptr), Value(1) }) {
        EXPECT_FALSE(native::is_native(object({ { "format", format } })));
    }
    EXPECT_FALSE(native::is_native(object({ { "version", "2.8" } })));
    EXPECT_FALSE(native::is_native(array({ "lumora" })));
}

TEST(NativeFamilies, SchemaUrlIsTheFamilyHostAndPathOverHttps)
{
    // The host is taken from schema_host, so the test pins down the scheme and the path but not
    // the host itself.
    EXPECT_EQ(native::schema_url(Family::Lumora),
        fmt::format("https://{}/schema/lumo-1.json", native::schema_host(Family::Lumora)));
    EXPECT_EQ(native::schema_url(Family::Varnel),
        fmt::format("https://{}/schema/varn-1.json", native::schema_host(Family::Varnel)));
    // An empty host would pass the comparisons above, since it would be empty on both sides.
    EXPECT_FALSE(native::schema_host(Family::Lumora).empty());
}

TEST(NativeValidate, AcceptsACompleteDocumentOfEitherFamily)
{
    auto const with_id = [](std::string_view id) { return base_document().with("documentId", id); };
    // Top-level keys outside the known set pass, and so does a declared feature with nothing in
    // the content behind it. The reverse, content in use without its declaration, is refused.
    expect_valid({
        { "lumora", base_document(Family::Lumora) },
        { "varnel", base_document(Family::Varnel) },
        { "only the scene declared", base_document().with("requires", array({ "scene" })) },
        { "declared features that are not used",
            base_document().with("requires", array({ "scene", "tables", "resource-pins" })) },
        { "plain 32-digit id", with_id("67e5504410b1426f9247bb680e5fe0c8") },
        { "id in braces", with_id("{67e55044-10b1-426f-9247-bb680e5fe0c8}") },
        { "id after urn:uuid:", with_id("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8") },
        { "uppercase id", with_id("67E55044-10B1-426F-9247-BB680E5FE0C8") },
        { "version 1 id", with_id("c232ab00-9414-11ec-b3c8-9f6bdeced846") },
        { "unknown top-level keys are ignored", base_document().with("lineage", 7).with("extra", "x") },
    });
}

TEST(NativeValidate, RefusesHeaderFaults)
{
    auto const document = base_document();
    auto const varnel = base_document(Family::Varnel);
    // The expected text is built from the error that parse_checked gives for the same id, so it
    // follows the parser's wording. Call it only with an id the parser refuses, because error() is
    // read without a check.
    auto const invalid_id = [](std::string_view id) {
        return "Invalid persistent document ID: " + uuid::parse_checked(id).error().full_text();
    };
    // Each row spoils one header rule of a passing document. The version must be text, so the JSON
    // number 1.0 is refused, and the schema is compared as a whole string, so a trailing slash or
    // another scheme fails.
    expect_failures({
        { "no format", document.without("format"), "Unsupported document format" },
        { "format in another case", document.with("format", "Lumora"), "Unsupported document format" },
        { "version as a number", document.with("version", 1.0),
            "Unsupported lumora format version; this app supports 1.0" },
        { "another version", document.with("version", "1.1"),
            "Unsupported lumora format version; this app supports 1.0" },
        { "no version", document.without("version"), "Unsupported lumora format version; this app supports 1.0" },
        { "no schema", document.without("$schema"), "Unsupported lumora schema" },
        { "lumora with the varnel schema", document.with("$schema", native::schema_url(Family::Varnel)),
            "Unsupported lumora schema" },
        { "varnel with the lumora schema", varnel.with("$schema", native::schema_url(Family::Lumora)),
            "Unsupported lumora schema" },
        { "schema with a trailing slash", document.with("$schema", native::schema_url(Family::Lumora) + "/"),
            "Unsupported lumora schema" },
        { "schema over http",
            document.with(
                "$schema", "http://" + std::string(native::schema_host(Family::Lumora)) + "/schema/lumo-1.json"),
            "Unsupported lumora schema" },
        { "no document id", document.without("documentId"), "Missing persistent document ID" },
        { "document id as a number", document.with("documentId", 7), "Missing persistent document ID" },
        { "document id too short", document.with("documentId", "67e55044"), invalid_id("67e55044") },
        { "document id with a bad digit", document.with("documentId", "67e5504g-10b1-426f-9247-bb680e5fe0c8"),
            invalid_id("67e5504g-10b1-426f-9247-bb680e5fe0c8") },
        { "no requires", document.without("requires"), "requires must be an array" },
        { "requires as an object", document.with("requires", Value::empty_object()), "requires must be an array" },
        { "a feature name that is not a string", document.with("requires", array({ "scene", 5 })),
            "Feature names must be strings" },
        { "an unknown feature", document.with("requires", array({ "scene", "3d" })),
            "Unsupported required feature: 3d" },
        { "a feature named twice", document.with("requires", array({ "scene", "tables", "scene" })),
            "Duplicate required feature" },
        { "scene not declared", document.with("requires", array({ "tables" })),
            "Document must require feature: scene" },
        { "no rendering", document.without("rendering"), "Unsupported rendering profile, units, or color space" },
        { "the other family's profile", with_path(document, { "rendering", "profile" }, "varnel-1"),
            "Unsupported rendering profile, units, or color space" },
        { "varnel with the lumora profile", with_path(varnel, { "rendering", "profile" }, "lumora-1"),
            "Unsupported rendering profile, units, or color space" },
        { "units in points", with_path(document, { "rendering", "units" }, "pt"),
            "Unsupported rendering profile, units, or color space" },
        { "another color space", with_path(document, { "rendering", "colorSpace" }, "display-p3"),
            "Unsupported rendering profile, units, or color space" },
        { "no resources", document.without("resources"), "resources must be an object" },
        { "resources as an array", document.with("resources", Value::empty_array()), "resources must be an object" },
    });
}

TEST(NativeValidate, RefusesFeaturesTheContentUsesButDoesNotDeclare)
{
    // Replaces the declaration after the content has been added, which leaves content in use
    // without its feature.
    auto const declaring = [](Value const& document, std::vector<Value> names) {
        return document.with("requires", array(std::move(names)));
    };
    auto const reviewed = base_document().with("reviews", array({ record() }));
    auto const pinned = with_images(object({ { "logo", image_pin() } }));
    // decks holds one empty object because an empty array does not count as use.
    auto const collected = with_path(base_document(), { "metadata", "tessary", "decks" }, array({ object({}) }));
    auto const tabled = with_table(two_column_table({ cell("cell-a"), cell("cell-b") }));
    // A document that uses both decks and a table names collections, not tables: one missing
    // feature is reported, and byte order decides which. Annotations count on the root as well as
    // on the nodes below it.
    expect_failures({
        { "reviews", declaring(reviewed, { "scene" }), "Document must require feature: review-records" },
        { "exports", declaring(base_document().with("exports", array({ record() })), { "scene" }),
            "Document must require feature: review-records" },
        { "image pins", declaring(pinned, { "scene" }), "Document must require feature: resource-pins" },
        { "font pins", declaring(with_fonts(object({ { "Inter.ttf", font_pin() } })), { "scene" }),
            "Document must require feature: resource-pins" },
        { "decks", declaring(collected, { "scene" }), "Document must require feature: collections" },
        { "export selections",
            declaring(
                with_path(base_document(), { "metadata", "tessary", "exportSelections" }, array({ "s" })), { "scene" }),
            "Document must require feature: collections" },
        { "collections and tables both missing name collections first",
            declaring(with_path(tabled, { "metadata", "tessary", "decks" }, array({ 1 })), { "scene" }),
            "Document must require feature: collections" },
        { "a table", declaring(tabled, { "scene" }), "Document must require feature: tables" },
        { "a semantic annotation", declaring(with_semantic(object({})), { "scene" }),
            "Document must require feature: semantics" },
        { "a semantic annotation on the root", declaring(base_document().with("semantic", object({})), { "scene" }),
            "Document must require feature: semantics" },
        { "rich text",
            declaring(with_node_member(1, "richText", object({ { "blocks", Value::empty_array() } })), { "scene" }),
            "Document must require feature: rich-text" },
    });
    // The frame inside the instance has a table of 1, which would be refused both as undeclared
    // and as malformed. That it passes shows that neither the feature detection nor the table
    // checks enter a ref node.
    expect_valid({
        { "empty resource sections need no pins feature", declaring(base_document(), { "scene" }) },
        { "empty reviews need no records feature",
            declaring(base_document().with("reviews", Value::empty_array()), { "scene" }) },
        { "annotations inside an instance are not walked",
            declaring(
                with_path(base_document(), { "children" },
                    parse(
                        R"([{"id": "i", "type": "ref", "children": [{"id": "x", "type": "frame", "semantic": {}, "table": 1}]}])")),
                { "scene" }) },
    });
}

TEST(NativeValidate, RefusesResourcePinFaults)
{
    auto const font_pin_with = [](std::string_view key, Value value) { return font_pin().with(key, std::move(value)); };
    // In the last row "b" is written first and lacks a URL, while "a" lacks a digest. The digest
    // message is expected, so pins are taken by ascending id and not in the order they were given.
    expect_failures({
        { "no image section",
            with_path(base_document(), { "resources" }, object({ { "fonts", Value::empty_object() } })),
            "Resource sections must be objects" },
        { "image section as an array", with_images(Value::empty_array()), "Resource sections must be objects" },
        { "no font section",
            with_path(base_document(), { "resources" }, object({ { "images", Value::empty_object() } })),
            "Resource sections must be objects" },
        { "font section as null", with_fonts(nullptr), "Resource sections must be objects" },
        { "empty pin id", with_images(object({ { "", image_pin() } })),
            "Resource pins need an ID and lowercase SHA-256" },
        { "uppercase digest digit", with_images(object({ { "logo", image_pin("u", std::string(63, 'a') + "A") } })),
            "Resource pins need an ID and lowercase SHA-256" },
        { "digest too short", with_images(object({ { "logo", image_pin("u", std::string(63, 'a')) } })),
            "Resource pins need an ID and lowercase SHA-256" },
        { "digest too long", with_images(object({ { "logo", image_pin("u", std::string(65, 'a')) } })),
            "Resource pins need an ID and lowercase SHA-256" },
        { "digest not hexadecimal", with_images(object({ { "logo", image_pin("u", std::string(63, 'a') + "g") } })),
            "Resource pins need an ID and lowercase SHA-256" },
        { "pin not an object", with_images(object({ { "logo", "x" } })),
            "Resource pins need an ID and lowercase SHA-256" },
        { "empty url", with_images(object({ { "logo", image_pin("") } })), "Image pins need a URL" },
        { "no url", with_images(object({ { "logo", image_pin().without("url") } })), "Image pins need a URL" },
        { "url as a number", with_images(object({ { "logo", image_pin().with("url", 3) } })), "Image pins need a URL" },
        { "font pin with a bad digest", with_fonts(object({ { "Inter.ttf", font_pin_with("sha256", "x") } })),
            "Resource pins need an ID and lowercase SHA-256" },
        { "installed font", with_fonts(object({ { "Inter.ttf", font_pin("installed") } })),
            "Version 1 supports pinned bundled fonts" },
        { "font without a source", with_fonts(object({ { "Inter.ttf", font_pin().without("source") } })),
            "Version 1 supports pinned bundled fonts" },
        { "font without a file", with_fonts(object({ { "Inter.ttf", font_pin().without("file") } })),
            "Version 1 supports pinned bundled fonts" },
        { "font file as a number", with_fonts(object({ { "Inter.ttf", font_pin("bundled", 1) } })),
            "Version 1 supports pinned bundled fonts" },
        { "pins are checked in ascending id order",
            with_images(object({ { "b", image_pin("") }, { "a", image_pin("u", "") } })),
            "Resource pins need an ID and lowercase SHA-256" },
    });
}

TEST(NativeValidate, ResourcePinLimits)
{
    // Sizes sit exactly on the limit, and the fault table goes one past it: 512 to 513 bytes, 8192
    // to 8193 bytes, 4096 to 4097 pins.
    std::string const id_512(512, 'p');
    // The fixed prefix is 20 bytes long, so 8172 more make 8192. The assertion below keeps a later
    // change of the prefix from shifting the boundary unnoticed.
    std::string const url_8192 = "https://example.com/" + std::string(8192 - 20, 'u');
    ASSERT_EQ(url_8192.size(), 8192u);
    expect_valid({
        { "4096 image pins", with_images(pins(4096, image_pin())) },
        { "4096 font pins", with_fonts(pins(4096, font_pin())) },
        { "512-byte pin id", with_images(object({ { id_512, image_pin() } })) },
        { "8192-byte url", with_images(object({ { "logo", image_pin(url_8192) } })) },
    });
    expect_failures({
        { "4097 image pins", with_images(pins(4097, image_pin())), "Too many resource pins" },
        { "4097 font pins", with_fonts(pins(4097, font_pin())), "Too many resource pins" },
        { "513-byte pin id", with_images(object({ { id_512 + "p", image_pin() } })),
            "Resource pins need an ID and lowercase SHA-256" },
        { "8193-byte url", with_images(object({ { "logo", image_pin(url_8192 + "u") } })), "Image pins need a URL" },
    });
}

TEST(NativeValidate, RefusesReviewAndExportRecordFaults)
{
    // Both keys hold the same kind of record and share rules and messages, so one table serves for
    // the two.
    for (auto const* key : { "reviews", "exports" }) {
        SCOPED_TRACE(key);
        auto const with_records = [&](Value records) { return base_document().with(key, std::move(records)); };
        // The spoiled record follows a good one, so the check has to go past the first entry to
        // find the fault.
        auto const with_record = [&](Value one) { return with_records(array({ record(), std::move(one) })); };
        // 513 copies of a good record and 257 uses of a known node id fail on their count alone,
        // because repeats within the limits are accepted below.
        expect_failures({
            { "null", with_records(nullptr), "Review and export records must be arrays" },
            { "an object", with_records(Value::empty_object()), "Review and export records must be arrays" },
            { "513 records", with_records(array(repeated(513, record()))), "Too many review or export records" },
            { "record not an object", with_record("r"), "Invalid review or export record" },
            { "no id", with_record(record().without("id")), "Invalid review or export record" },
            { "id as a number", with_record(record().with("id", 1)), "Invalid review or export record" },
            { "uppercase content hash", with_record(record().with("contentHash", std::string(64, 'A'))),
                "Invalid review or export record" },
            { "short dependency hash", with_record(record().with("dependencyHash", std::string(63, 'a'))),
                "Invalid review or export record" },
            { "no dependency hash", with_record(record().without("dependencyHash")),
                "Invalid review or export record" },
            { "no scope", with_record(record().without("nodeIds")), "Record scope must be an ordered node ID array" },
            { "scope as an object", with_record(record().with("nodeIds", Value::empty_object())),
                "Record scope must be an ordered node ID array" },
            { "scope with a number", with_record(record({ "grid", 3 })), "Invalid record scope" },
            { "257 node ids", with_record(record(repeated(257, "grid"))), "Invalid record scope" },
        });
        // Repeated record ids, repeated node ids and ids that name no node are all accepted: a
        // record's scope is checked for form and length, unlike a reading order, which is checked
        // against the nodes.
        expect_valid({
            { "empty", with_records(Value::empty_array()) },
            { "512 records", with_records(array(repeated(512, record()))) },
            { "256 node ids, unchecked against the nodes", with_record(record(repeated(256, "nowhere"))) },
            { "further fields", with_record(record().with("author", "ada").with("statement", 1)) },
        });
    }
}

TEST(NativeValidate, RefusesSemanticAnnotationFaults)
{
    // Exactly the allowed length. One more byte fails, while an empty alt passes.
    std::string const text_16000(16000, 't');
    // "hidden" is in the document but inside a ref node, and ids there do not count as existing.
    // The last two rows hold two faults each and fix the order within one annotation: reading
    // order, then text values, then decorative.
    expect_failures({
        { "not an object", with_semantic("heading"), "semantic must be an object" },
        { "not an object on the root", base_document().with("semantic", 5), "semantic must be an object" },
        { "reading order not an array", with_semantic(object({ { "readingOrder", "grid" } })),
            "readingOrder must be an array" },
        { "reading order id as a number", with_semantic(object({ { "readingOrder", array({ "grid", 1 }) } })),
            "Reading order IDs must be strings" },
        { "unknown id", with_semantic(object({ { "readingOrder", array({ "grid", "nowhere" }) } })),
            "Reading order needs distinct existing node IDs" },
        { "repeated id", with_semantic(object({ { "readingOrder", array({ "cell-a", "cell-b", "cell-a" }) } })),
            "Reading order needs distinct existing node IDs" },
        { "id inside a component instance", with_semantic(object({ { "readingOrder", array({ "hidden" }) } })),
            "Reading order needs distinct existing node IDs" },
        { "role as a number", with_semantic(object({ { "role", 1 } })), "Semantic values must be text" },
        { "label over 16000 bytes", with_semantic(object({ { "label", text_16000 + "t" } })),
            "Semantic values must be text" },
        { "alt as null", with_semantic(object({ { "alt", nullptr } })), "Semantic values must be text" },
        { "language as an array", with_semantic(object({ { "language", array({ "en" }) } })),
            "Semantic values must be text" },
        { "decorative as a string", with_semantic(object({ { "decorative", "yes" } })),
            "decorative must be a boolean" },
        { "text values come before decorative", with_semantic(object({ { "decorative", 1 }, { "role", 1 } })),
            "Semantic values must be text" },
        { "reading order comes before text values", with_semantic(object({ { "readingOrder", 1 }, { "role", 1 } })),
            "readingOrder must be an array" },
    });
    // A reading order need not follow the order of the tree and may name nodes other than the
    // annotated one: here "outside" comes before "cell-c" and "grid". An unknown key is ignored.
    expect_valid({
        { "every key",
            with_semantic(object({
                { "readingOrder", array({ "outside", "cell-c", "grid" }) },
                { "role", "heading" },
                { "label", text_16000 },
                { "alt", "" },
                { "language", "en" },
                { "decorative", false },
                { "unknown", 1 },
            })) },
        { "empty", with_semantic(object({})) },
    });
}

TEST(NativeValidate, RefusesRichTextFaultsUnchanged)
{
    // The single run is "D" because node 1 has the content "D". Blocks and content hold the same
    // text twice, and validation compares the two.
    auto const paragraph = parse(R"([{"id": "p", "kind": "paragraph", "runs": [{"text": "D"}]}])");
    // An empty block list projects to something other than "D", so the second row fails on the
    // comparison and not on the form of its blocks.
    expect_failures({
        { "no blocks", with_node_member(1, "richText", object({})), "richText needs a blocks array" },
        { "content out of step", with_node_member(1, "richText", object({ { "blocks", Value::empty_array() } })),
            "content must match the structured text projection" },
        { "a bad block", with_node_member(1, "richText", object({ { "blocks", array({ object({ { "id", 1 } }) }) } })),
            "Text blocks need IDs" },
    });
    expect_valid({
        { "content in step", with_node_member(1, "richText", object({ { "blocks", paragraph } })) },
    });
}

TEST(NativeValidate, RefusesTableFaults)
{
    auto const cells_ab = std::vector<Value> { cell("cell-a"), cell("cell-b") };
    // The ids c0, c1 and so on are distinct, so 129 columns fail on the count and not as
    // duplicates.
    auto const columns = [](size_t count) {
        std::vector<Value> items;
        for (size_t i = 0; i < count; ++i)
            items.push_back(column(fmt::format("c{}", i)));
        return items;
    };
    // A cell must name a text node below the table's own frame, and a node may be used once in the
    // whole table. That rules out the frame itself, "shape", "outside", anything inside the
    // instance, and a repeat in a later row as well as in the same one. A table that is not an
    // object fails at its columns, since no array is found there.
    expect_failures({
        { "table on a text node", with_node_member(1, "table", two_column_table(cells_ab)),
            "Tables belong to frame nodes" },
        { "no columns", with_table(object({ { "rows", Value::empty_array() } })), "Table columns must be an array" },
        { "table not an object", with_table("grid"), "Table columns must be an array" },
        { "no column", with_table(table({}, {})), "Tables support 1–128 columns" },
        { "129 columns", with_table(table(columns(129), {})), "Tables support 1–128 columns" },
        { "column without an id", with_table(table({ column("c1"), object({}) }, {})), "Table columns need IDs" },
        { "empty column id", with_table(table({ column("") }, {})), "Table column IDs must be distinct" },
        { "repeated column id", with_table(table({ column("c1"), column("c1") }, {})),
            "Table column IDs must be distinct" },
        { "no rows", with_table(object({ { "columns", array({ column("c1") }) } })), "Table rows must be an array" },
        { "row without an id",
            with_table(table({ column("c1") }, { object({ { "cells", array({ cell("cell-a") }) } }) })),
            "Table rows need IDs" },
        { "empty row id", with_table(table({ column("c1") }, { row("", { cell("cell-a") }) })),
            "Table row IDs must be distinct" },
        { "repeated row id",
            with_table(table({ column("c1") }, { row("r", { cell("cell-a") }), row("r", { cell("cell-b") }) })),
            "Table row IDs must be distinct" },
        { "row without cells", with_table(table({ column("c1") }, { object({ { "id", "r" } }) })),
            "Table rows need cells" },
        { "too few cells", with_table(two_column_table({ cell("cell-a") })), "Table rows must match the column count" },
        { "too many cells", with_table(two_column_table({ cell("cell-a"), cell("cell-b"), cell("cell-c") })),
            "Table rows must match the column count" },
        { "cell id as a number", with_table(two_column_table({ cell("cell-a"), cell(2) })),
            "Table cells reference text node IDs" },
        { "cell without a node id", with_table(two_column_table({ cell("cell-a"), object({}) })),
            "Table cells reference text node IDs" },
        { "text node outside the table", with_table(two_column_table({ cell("cell-a"), cell("outside") })),
            "Each table cell must reference a distinct descendant text node" },
        { "a node that is not text", with_table(two_column_table({ cell("cell-a"), cell("shape") })),
            "Each table cell must reference a distinct descendant text node" },
        { "the table node itself", with_table(two_column_table({ cell("cell-a"), cell("grid") })),
            "Each table cell must reference a distinct descendant text node" },
        { "a text node inside a component instance", with_table(two_column_table({ cell("cell-a"), cell("hidden") })),
            "Each table cell must reference a distinct descendant text node" },
        { "the same text node twice", with_table(two_column_table({ cell("cell-a"), cell("cell-a") })),
            "Each table cell must reference a distinct descendant text node" },
        { "the same text node in two rows",
            with_table(table({ column("c1") }, { row("r1", { cell("cell-a") }), row("r2", { cell("cell-a") }) })),
            "Each table cell must reference a distinct descendant text node" },
        { "columns are checked before rows", with_table(table({ column("") }, { object({}) })),
            "Table column IDs must be distinct" },
    });
    // "cell-c" sits one frame deeper, so a cell need not name a direct child. "cell-b" is left out
    // of that table, so text nodes without a cell are allowed, and a table may also have no rows.
    expect_valid({
        { "a two-column row", with_table(two_column_table(cells_ab)) },
        { "rows over a deeper text node",
            with_table(table({ column("c1") }, { row("r1", { cell("cell-a") }), row("r2", { cell("cell-c") }) })) },
        { "128 columns and no rows", with_table(table(columns(128), {})) },
        { "extra table fields", with_table(two_column_table(cells_ab).with("caption", "x")) },
    });
}

TEST(NativeValidate, TableRowLimit)
{
    // A frame with 4096 text children can fill 4096 one-cell rows.
    std::vector<Value> texts;
    std::vector<Value> rows;
    // One more text node than the limit is made, because a cell must name a node that no other
    // cell uses. With a shared node the 4097th row could be refused as a repeat, and the row limit
    // would go untested.
    for (size_t i = 0; i < 4097; ++i) {
        auto const id = fmt::format("t{}", i);
        texts.push_back(object({ { "content", "" }, { "id", id }, { "type", "text" } }));
        rows.push_back(row(fmt::format("r{}", i), { cell(id) }));
    }
    auto const frame = object({ { "children", array(texts) }, { "id", "big" }, { "type", "frame" } });
    auto const document_with_rows = [&](size_t count) {
        // Takes the first count rows but keeps the full set of text nodes, so the number of rows
        // is the one difference between the two documents. The cast is there because iterator
        // arithmetic is signed while count is not.
        std::vector<Value> some(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count));
        return base_document().with(
            "children", array({ frame.with("table", table({ column("c") }, std::move(some))) }));
    };
    EXPECT_THAT(native::validate(document_with_rows(4096)), IsOk());
    EXPECT_THAT(native::validate(document_with_rows(4097)), FailsWith("Too many table rows"));
}

TEST(NativeValidate, ReportsTheFirstFailureInCheckOrder)
{
    auto const document = base_document();
    auto const bad_semantic = with_semantic(5);
    // Rows plant faults at two stages and expect the text of the earlier one. 65 numbers give the
    // count error and 64 give the name error, so the limit is tested before the entries are read.
    // In the last row the table on node 0 is reported and not the semantic fault on node 1,
    // because the walk reaches node 0 first.
    expect_failures({
        { "format before version", document.without("format").with("version", 1), "Unsupported document format" },
        { "version before schema", document.with("version", "2").without("$schema"),
            "Unsupported lumora format version; this app supports 1.0" },
        { "schema before document id", document.without("$schema").without("documentId"), "Unsupported lumora schema" },
        { "document id before requires", document.without("documentId").without("requires"),
            "Missing persistent document ID" },
        { "65 features counted before names are read", document.with("requires", array(repeated(65, 1))),
            "Too many required features" },
        { "64 features reach the name check", document.with("requires", array(repeated(64, 1))),
            "Feature names must be strings" },
        { "names before the features in use", with_table(1).with("requires", array({ "scene", 5 })),
            "Feature names must be strings" },
        { "features in use before rendering", with_table(1).with("requires", array({ "scene" })).without("rendering"),
            "Document must require feature: tables" },
        { "rendering before resources", document.without("rendering").without("resources"),
            "Unsupported rendering profile, units, or color space" },
        { "images before fonts", with_path(with_images(1), { "resources", "fonts" }, 1),
            "Resource sections must be objects" },
        { "image pins before the font section",
            with_path(with_images(object({ { "a", image_pin("") } })), { "resources", "fonts" }, 1),
            "Image pins need a URL" },
        { "resources before annotations", with_path(bad_semantic, { "resources", "fonts" }, 1),
            "Resource sections must be objects" },
        { "annotations before reviews", bad_semantic.with("reviews", nullptr), "semantic must be an object" },
        { "reviews before exports", document.with("reviews", array({ 1 })).with("exports", nullptr),
            "Invalid review or export record" },
        { "semantic before rich text of the same node",
            with_node_member(with_node_member(1, "semantic", 1), 1, "richText", 1), "semantic must be an object" },
        { "rich text before the table of the same node",
            with_node_member(with_node_member(0, "richText", 1), 0, "table", 1), "richText needs a blocks array" },
        { "nodes in walk order", with_node_member(with_node_member(1, "semantic", 1), 0, "table", 1),
            "Table columns must be an array" },
    });
}

TEST(NativeWalk, VisitsPreOrderAndNeverEntersInstances)
{
    // The tree holds the shapes that matter to the recursion: nested children, a ref node with
    // content, children that is a string, and a bare number among the nodes.
    auto const tree = parse(R"({"id": "root", "children": [
        {"id": "a", "children": [{"id": "a1"}, {"id": "a2", "children": [{"id": "a2x"}]}]},
        {"id": "i", "type": "ref", "children": [{"id": "inside"}]},
        {"id": "b", "children": "not an array"},
        7
    ]})");
    std::vector<std::string> visited;
    // This visitor returns nothing and so cannot stop the walk; the next test passes one that
    // returns a Result.
    native::walk(
        tree, [&](Value const& node) { visited.push_back(std::string(node["id"].get_string().value_or("?"))); });
    // "i" is visited but "inside" is not. The trailing "?" is the bare 7: a child that is not an
    // object still reaches the visitor, which must allow for a node without an id.
    EXPECT_THAT(visited, ElementsAre("root", "a", "a1", "a2", "a2x", "i", "b", "?"));
}

TEST(NativeWalk, AFailingVisitorStopsTheWalk)
{
    auto const tree = parse(R"({"id": "root", "children": [{"id": "a", "children": [{"id": "a1"}]}, {"id": "b"}]})");
    std::vector<std::string> visited;
    // The return type is written out because the two returns, an Error and {}, give nothing common
    // to deduce.
    auto const result = native::walk(tree, [&](Value const& node) -> Result<void> {
        visited.push_back(std::string(node["id"].as_string()));
        if (node["id"].as_string() == "a1")
            return Error("stop here");
        return {};
    });
    EXPECT_THAT(result, FailsWith("stop here"));
    // "a1" is in the list because the visitor records before it fails. "b" is missing, so the
    // error leaves the nested level and ends the loop above it too.
    EXPECT_THAT(visited, ElementsAre("root", "a", "a1"));
}

TEST(NativeFeatures, DerivesTheFeaturesInUseInByteOrder)
{
    auto const document = base_document();
    struct FeatureCase {
        std::string name;
        Value document;
        std::vector<std::string_view> expected;
    };
    // The base document declares every supported feature, yet the first row yields just scene: the
    // answer comes from the content and not from requires. Values are not judged, so a pin of 1 or
    // a null semantic counts as use, whereas an empty decks array or reviews of another kind does
    // not.
    std::vector<FeatureCase> const cases = {
        { "only the scene", document, { "scene" } },
        { "image pins", with_images(object({ { "a", 1 } })), { "resource-pins", "scene" } },
        { "font pins", with_fonts(object({ { "a", 1 } })), { "resource-pins", "scene" } },
        { "decks", with_path(document, { "metadata", "tessary", "decks" }, array({ 1 })), { "collections", "scene" } },
        { "empty decks", with_path(document, { "metadata", "tessary", "decks" }, Value::empty_array()), { "scene" } },
        { "export selections", with_path(document, { "metadata", "tessary", "exportSelections" }, array({ 1 })),
            { "collections", "scene" } },
        { "reviews", document.with("reviews", array({ 1 })), { "review-records", "scene" } },
        { "exports", document.with("exports", array({ 1 })), { "review-records", "scene" } },
        { "reviews as an object", document.with("reviews", object({ { "a", 1 } })), { "scene" } },
        { "semantic of any value", with_node_member(1, "semantic", nullptr), { "scene", "semantics" } },
        { "rich text on the root", document.with("richText", 1), { "rich-text", "scene" } },
        { "table on a deep node", with_path(document, { "children" }, parse(R"([{"children": [{"table": 0}]}])")),
            { "scene", "tables" } },
        { "nothing inside an instance",
            with_path(
                document, { "children" }, parse(R"([{"type": "ref", "children": [{"table": 0, "semantic": 0}]}])")),
            { "scene" } },
        { "everything",
            with_path(with_images(object({ { "a", 1 } }))
                          .with("exports", array({ 1 }))
                          .with("semantic", 1)
                          .with("richText", 1)
                          .with("table", 1),
                { "metadata", "tessary", "decks" }, array({ 1 })),
            { "collections", "resource-pins", "review-records", "rich-text", "scene", "semantics", "tables" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(native::declared_features(c.document), ElementsAreArray(c.expected));
    }
}

TEST(NativeFeatures, DeclareFeaturesWritesTheUnionInByteOrder)
{
    auto const table_document = with_table(two_column_table({ cell("cell-a"), cell("cell-b") }));
    struct DeclareCase {
        std::string name;
        Value document;
        Value expected;
    };
    // The result is the union of declared and used names. "semantics" stays although nothing uses
    // it, the second "tables" is dropped, and "3d" sorts before "scene" because digits come before
    // letters in byte order. A requires of another kind is replaced as if it were missing.
    std::vector<DeclareCase> const cases = {
        { "missing requires", table_document.without("requires"), array({ "scene", "tables" }) },
        { "requires not an array", table_document.with("requires", "tables"), array({ "scene", "tables" }) },
        { "declared names kept and duplicates merged",
            table_document.with("requires", array({ "tables", "semantics", "tables" })),
            array({ "scene", "semantics", "tables" }) },
        { "unknown names kept", base_document().with("requires", array({ "zz-unknown", "3d" })),
            array({ "3d", "scene", "zz-unknown" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // declare_features edits in place, so the row's document is copied first. Comparing both
        // without requires shows that nothing else was touched.
        auto document = c.document;
        ASSERT_THAT(native::declare_features(document), IsOk());
        EXPECT_EQ(document["requires"], c.expected);
        EXPECT_EQ(document.without("requires"), c.document.without("requires"));
    }
}

TEST(NativeFeatures, DeclareFeaturesEdgeCases)
{
    // Has no format and is therefore not native: the call succeeds and adds no requires, even
    // though a semantic member is present.
    auto legacy_document = object({ { "version", "2.8" }, { "semantic", 1 } });
    auto const legacy_before = legacy_document;
    EXPECT_THAT(native::declare_features(legacy_document), IsOk());
    EXPECT_TRUE(legacy_document.same_as(legacy_before));

    // requires already equals the union of declared and used names, so there is nothing to
    // rewrite.
    auto settled = base_document().with("requires", array({ "scene" }));
    auto const settled_before = settled;
    EXPECT_THAT(native::declare_features(settled), IsOk());
    EXPECT_TRUE(settled.same_as(settled_before));

    // A name that is not a string makes the call fail, and the document is left as it was, not
    // half rewritten.
    auto bad_name = base_document().with("requires", array({ "scene", 1 }));
    auto const bad_before = bad_name;
    EXPECT_THAT(native::declare_features(bad_name), FailsWith("Feature names must be strings"));
    EXPECT_TRUE(bad_name.same_as(bad_before));

    // An unknown name survives the rewrite, so validation still refuses it.
    auto unknown = with_semantic(object({})).with("requires", array({ "scene", "3d" }));
    ASSERT_THAT(native::declare_features(unknown), IsOk());
    EXPECT_THAT(native::validate(unknown), FailsWith("Unsupported required feature: 3d"));

    // After declaring, a document whose content needs features passes.
    auto needing = with_table(two_column_table({ cell("cell-a"), cell("cell-b") }))
                       .with("reviews", array({ record() }))
                       .with("requires", array({ "scene" }));
    // The content calls for tables and review-records, neither of which was declared; validation
    // passes only if both have been added.
    ASSERT_THAT(native::declare_features(needing), IsOk());
    EXPECT_THAT(native::validate(needing), IsOk());
}

TEST(LegacyValidate, AcceptsVersionsFrom2Point8To2Point22)
{
    // Parts are compared as numbers, not as text: the 15 of "2.15" lies between 8 and 22, and
    // "2.08" and "02.8" both read as 2.8. A leading plus on a part is accepted.
    for (auto const* version : { "2.8", "2.15", "2.22", "2.08", "02.8", "+2.+8" }) {
        SCOPED_TRACE(version);
        EXPECT_THAT(legacy::validate(object({ { "version", version }, { "children", Value::empty_array() } })), IsOk());
    }
}

TEST(LegacyValidate, RefusesOtherHeaders)
{
    auto const versioned = [](std::string_view version) { return object({ { "version", version } }); };
    auto const unsupported = [](std::string_view version) {
        // The message repeats the version as it was written, not the parsed numbers.
        return fmt::format("Unsupported compatibility schema {}; supported range is 2.8–2.22", version);
    };
    struct LegacyCase {
        std::string name;
        Value document;
        std::string error;
    };
    // A format key is refused whatever it holds, even null. Parsing comes before the range check:
    // 4294967295 is the largest 32-bit value, so "2.4294967295" is merely out of range, while
    // 4294967296 gives the overflow text. Reading goes from the left: in "2.99999999999x" the
    // overflow is hit before the "x", and in "x.99999999999" the first part fails before the
    // second is read. An empty version counts as one empty part.
    std::vector<LegacyCase> const cases = {
        { "a format key", versioned("2.8").with("format", "lumora2"), "Unsupported document format" },
        { "a null format", versioned("2.8").with("format", nullptr), "Unsupported document format" },
        { "no version", object({}), "Missing legacy schema version" },
        { "version as a number", object({ { "version", 2.8 } }), "Missing legacy schema version" },
        { "2.7", versioned("2.7"), unsupported("2.7") },
        { "2.23", versioned("2.23"), unsupported("2.23") },
        { "3.0", versioned("3.0"), unsupported("3.0") },
        { "one part", versioned("2"), unsupported("2") },
        { "three parts", versioned("2.8.1"), unsupported("2.8.1") },
        { "largest part", versioned("2.4294967295"), unsupported("2.4294967295") },
        { "a letter", versioned("2.x"), "invalid digit found in string" },
        { "a minus sign", versioned("2.-8"), "invalid digit found in string" },
        { "a lone plus", versioned("2.+"), "invalid digit found in string" },
        { "a space", versioned("2. 8"), "invalid digit found in string" },
        { "an empty part", versioned("2."), "cannot parse integer from empty string" },
        { "an empty version", versioned(""), "cannot parse integer from empty string" },
        { "a part past 32 bits", versioned("2.4294967296"), "number too large to fit in target type" },
        { "parts are read in order", versioned("x.99999999999"), "invalid digit found in string" },
        { "digits are read in order", versioned("2.99999999999x"), "number too large to fit in target type" },
        { "a bad part before a missing one", versioned("2.x."), "invalid digit found in string" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(legacy::validate(c.document), FailsWith(c.error));
    }
}

// Digests are stored in documents (lineage, pins, review records), so the text they are taken of
// is frozen: these digests were computed from the expected compact texts by an independent tool.
TEST(NativeDigest, IsFrozenOverTheCompactCanonicalText)
{
    struct Case {
        std::string_view name;
        std::string_view input;
        std::string_view digest;
    };
    static constexpr Case cases[] = {
        // {"a":[1,1.0,-2,0.1,1e300],"b":{"x":null,"y":true}}
        { "keys sorted, number kinds kept", R"({"b": {"y": true, "x": null}, "a": [1, 1.0, -2, 0.1, 1e300]})",
            "52aa492d1e9f3e86497dfdafcdd32f36886099d4726eb8079e6a6e5c12ee34dd" },
        // ["\"\\\b\f\n\r\t\u0001\u001f","é/<U+2028>😀"]: only quote, backslash and controls escaped
        { "escapes", R"(["\"\\\b\f\n\r\t\u0001\u001F", "\u00e9\/\u2028\ud83d\ude00"])",
            "d1dd8914090739582d6fbc11f481ffbc02efbf6b86610ed646318a5fedac8473" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs differ from the frozen texts in spacing, key order and the spelling of
        // escapes, none of which may reach the digest.
        EXPECT_EQ(native::digest(parse(c.input)), c.digest);
    }
    // The integer 1 and 1.0 have different canonical texts, so they must not share a digest. The
    // order in which keys were written, by contrast, is lost when they are sorted.
    EXPECT_NE(native::digest(Value(1)), native::digest(Value(1.0)));
    EXPECT_EQ(native::digest(parse(R"({"x": 1, "y": [2]})")), native::digest(parse(R"({"y": [2], "x": 1})")));
}

TEST(NativeContentHash, CountsEverythingButReviewsAndExports)
{
    auto const root = base_document();
    auto const hash = native::content_hash(root).release_value();
    EXPECT_EQ(native::content_hash(root.with("reviews", array({ object({ { "id", "r" } }) }))).value(), hash);
    // The base document has no exports, so this shows that an empty list hashes like an absent
    // one.
    EXPECT_EQ(native::content_hash(root.without("exports").with("exports", array({}))).value(), hash);
    // The id and the lineage count as content, so a document and its fork have different hashes
    // even when their nodes are the same.
    for (auto const& [key, value] : std::vector<std::pair<std::string_view, Value>> {
             { "documentId", Value("d7a4f3a2-58f6-4b8e-9d47-3a1c2e0f9b61") },
             { "lineage", object({ { "parentContentHash", Value(k_hash) } }) },
             { "metadata", object({ { "note", "x" } }) },
         }) {
        SCOPED_TRACE(key);
        EXPECT_NE(native::content_hash(root.with(key, value)).value(), hash);
    }
    EXPECT_THAT(native::content_hash(array({})), FailsWith("Document must be an object"));
}

TEST(NativeEmpty, IsAValidLumoraDocumentWithAFreshIdEachTime)
{
    auto const first = native::empty();
    auto const second = native::empty();
    EXPECT_THAT(native::validate(first), IsOk());
    EXPECT_NE(first["documentId"], second["documentId"]);
    // Once the ids are made equal the two documents match, so the id is the one thing that varies
    // between the calls.
    EXPECT_EQ(first.with("documentId", second["documentId"]), second);
    auto const id = first["documentId"].as_string();
    // Parsing and formatting give the same text back, so the id is already in the form that
    // uuid::format writes.
    EXPECT_EQ(uuid::format(*uuid::parse(id)), id);
    // The fresh id is swapped for a fixed one because the text must be the same on every run. The
    // keys appear sorted, and the raw string is split just to insert the schema URL.
    EXPECT_EQ(json::write_pretty(first.with("documentId", Value(k_document_id))),
        R"({
  "$schema": ")"
            + native::schema_url(Family::Lumora) + R"(",
  "children": [],
  "documentId": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "format": "lumora",
  "rendering": {
    "colorSpace": "srgb",
    "profile": "lumora-1",
    "units": "px"
  },
  "requires": [
    "scene"
  ],
  "resources": {
    "fonts": {},
    "images": {}
  },
  "version": "1.0"
})");
}

TEST(NativeFork, GivesANewIdentityWithLineage)
{
    auto const source = base_document();
    // fork changes its argument, so source keeps the state from before for the comparisons below.
    auto forked = source;
    ASSERT_THAT(native::fork(forked), IsOk());
    EXPECT_NE(forked["documentId"], source["documentId"]);
    // The id is part of the content hash, so the parent hash has to be taken before the new id is
    // written. The expected value comes from the untouched source; a hash taken after the change
    // would differ.
    EXPECT_EQ(forked["lineage"],
        object({
            { "parentContentHash", Value(native::content_hash(source).value()) },
            { "parentDocumentId", source["documentId"] },
        }));
    EXPECT_THAT(native::validate(forked), IsOk());

    auto twice = forked;
    ASSERT_THAT(native::fork(twice), IsOk());
    // A second fork names its direct parent, not the document the first fork came from.
    EXPECT_EQ(twice["lineage"]["parentDocumentId"], forked["documentId"]);

    auto without_id = source.without("documentId");
    ASSERT_THAT(native::fork(without_id), IsOk());
    // A source without an id can still be forked: the parent is recorded as null and a new id is
    // created.
    EXPECT_TRUE(without_id["lineage"]["parentDocumentId"].is_null());
    EXPECT_TRUE(without_id["documentId"].is_string());

    // There is no format key, so this document is not native, and fork succeeds without giving it
    // an id or a lineage.
    auto compatibility = parse(R"({"version": "2.10", "children": []})");
    auto const before = compatibility;
    ASSERT_THAT(native::fork(compatibility), IsOk());
    EXPECT_TRUE(compatibility.same_as(before));
}

}
