/*
 * Turns the font keys of a document's text into requests, follows how those requests change
 * between edits, and describes the font files built into the program. A node's data becomes a
 * FontRequest, and walking each expanded root collects requests paired with node paths. The record
 * kept with a document holds the pairs of each root and a count per request, so an edited document
 * can reuse earlier work, and comparing two such records gives the requests an edit brings in. The
 * catalog and digest tables are built on first use and then stay unchanged.
 */
#include "render/fonts/fonts.h"

#include "document/expansion.h"
#include "document/kept_roots.h"
#include "editing/text.h"
#include "foundation/json_reader.h"
#include "render/fonts/bundled_fonts.h"
#include "render/fonts/font_library.h"
#include "render/fonts/font_registry.h"
#include "render/fonts/library_fonts.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

namespace render {

namespace {

// The match is exact: "Bold" is not a name here and, not being digits either, ends as -1 in
// text_weight.
std::optional<int32_t> named_weight(std::string_view text)
{
    static constexpr std::pair<std::string_view, int32_t> k_names[] = {
        { "light", 300 },
        { "normal", 400 },
        { "medium", 500 },
        { "semibold", 600 },
        { "bold", 700 },
    };
    for (auto const& [name, weight] : k_names) {
        if (text == name)
            return weight;
    }
    return std::nullopt;
}

int32_t text_weight(std::string_view text)
{
    if (auto const named = named_weight(text))
        return *named;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign leaves nothing to read and is refused like an empty text.
    if (text.empty())
        return -1;
    int64_t value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        // The bound is one above INT32_MAX so that the magnitude of INT32_MIN gets through:
        // "-2147483648" accumulates 2147483648 and is negated into range, while the same digits
        // without the sign fail the check after the loop. Stopping here also keeps a long run of
        // digits from overflowing the 64-bit value.
        if (value > int64_t(INT32_MAX) + 1)
            return -1;
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return -1;
    return static_cast<int32_t>(value);
}

}

int32_t parse_weight(json::Value const* value)
{
    if (!value)
        return 400;
    if (auto const text = value->get_string())
        return text_weight(*text);
    // The casts through unsigned types keep the low 32 bits: 4294967696, which is 2^32 + 400,
    // gives 400.
    if (value->is_signed())
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value->as_signed())));
    if (value->is_unsigned()) {
        auto const number = value->as_unsigned();
        // An integer above INT64_MAX is not cut to its low bits but gets the default weight.
        if (number > uint64_t(INT64_MAX))
            return 400;
        return static_cast<int32_t>(static_cast<uint32_t>(number));
    }
    return 400;
}

FontRequest FontRequest::from_data(json::Value const& data)
{
    FontRequest request;
    if (auto const family = data["fontFamily"].get_string())
        request.family = std::string(*family);
    request.weight = parse_weight(data.find("fontWeight"));
    auto const style = data["fontStyle"].get_string();
    request.italic = style && *style == "italic";
    return request;
}

FontRequest FontRequest::from_node(Node const& node)
{
    return from_data(node.data);
}

std::string FontRequest::alias_key() const
{
    return render::alias_key(family, weight, italic);
}

Result<void> font_requests(Node const& node, CollectedRequests& requests)
{
    if (auto const type = node.data["type"].get_string(); type && *type == "text") {
        requests.emplace(node.path, FontRequest::from_node(node));
        auto const runs = TRY(text::segments(node.data));
        // Runs are recorded under the node's own path, so a run that ends up with the same request
        // as the node or another run adds nothing to the set.
        for (auto const& run : runs) {
            if (!run.style.is_object() || run.style.size() == 0)
                continue;
            // Each run starts again from the node's data, so one run's style does not carry over
            // into the next. A style that sets only "fontWeight" keeps the node's family and
            // slant.
            auto data = node.data;
            for (auto const& member : run.style.as_object())
                data = data.with(member.key, member.value);
            requests.emplace(node.path, FontRequest::from_data(data));
        }
    }
    // An error in the node's own runs returns before this loop, and an error in one child leaves
    // its later siblings unvisited.
    for (auto const& child : node.children)
        TRY(font_requests(child, requests));
    return {};
}

CollectedRequests document_font_requests(Document const& document)
{
    CollectedRequests requests;
    auto const& children = document.value()["children"];
    if (!children.is_array())
        return requests;
    for (auto const& child : children.as_array()) {
        auto const id = child["id"].get_string();
        if (!id)
            continue;
        auto node = document::expand(document, *id);
        if (node.is_error())
            continue;
        // A malformed run ends this root's walk; the pairs found before it count.
        (void)font_requests(node.value(), requests);
    }
    return requests;
}

std::set<FontRequest> distinct_requests(CollectedRequests const& requests)
{
    std::set<FontRequest> distinct;
    for (auto const& [path, request] : requests)
        distinct.insert(request);
    return distinct;
}

namespace {

// The requests of one top-level node, as document_font_requests walks it.
struct RootRequests {
    // The node paths are kept so that introduced_requests can compare two documents pair by pair.
    CollectedRequests requests;
    // The same requests without paths; a root counts once for a request however many of its nodes
    // ask for it.
    std::set<FontRequest> distinct;
};

// The distinct requests of a document with those of each of its top-level nodes. The distinct
// requests are counted by the roots that ask for them, so that an edited document adjusts the
// counts for the roots it changed and shares the set itself while no request comes or goes.
struct KeptRequests {
    document::ExpansionBasis basis;
    // One entry per element of the document's "children", none for an element without a string
    // "id".
    std::vector<std::shared_ptr<RootRequests const>> roots;
    // The number of roots whose distinct set holds the request. An entry is erased when it reaches
    // zero, so the keys are exactly the document's distinct requests.
    std::map<FontRequest, size_t> counts;
    std::shared_ptr<std::set<FontRequest> const> distinct;
};

constexpr char const* k_kept_requests = "fontRequestsByRoot";

// The span views the array of the value passed in, so callers take it from a document that a
// record keeps alive.
std::span<json::Value const> children_of(json::Value const& document)
{
    auto const& children = document["children"];
    return children.is_array() ? children.as_array() : std::span<json::Value const>();
}

// A root that cannot be expanded still gets a record, with empty sets; a null entry in the roots
// list means only that the element has no string id.
std::shared_ptr<RootRequests const> root_requests(Document const& document, std::string_view id)
{
    auto made = std::make_shared<RootRequests>();
    if (auto node = document::expand(document, id); node.is_ok()) {
        // A malformed run ends this root's walk; the pairs found before it count.
        (void)font_requests(node.value(), made->requests);
    }
    made->distinct = distinct_requests(made->requests);
    return made;
}

// Adjusts the counts of an earlier record when its basis allows roots to be shared, and otherwise
// walks every root. If two roots ask for Inter 400 and one is dropped, the count goes from 2 to 1
// and the earlier set can be shared; if the last one goes, the set is made again.
KeptRequests kept_requests(Document const& document, KeptRequests const* earlier)
{
    KeptRequests kept;
    kept.basis = document::ExpansionBasis::of(document);
    auto const children = children_of(kept.basis.document);
    kept.roots.resize(children.size());
    // Whether a request came or went, and the set must be made again.
    bool changed = true;
    if (earlier != nullptr && kept.basis.expands_shared_roots_as(earlier->basis)) {
        auto const matches = document::match_roots(children, children_of(earlier->basis.document));
        kept.counts = earlier->counts;
        changed = false;
        // Earlier roots that are not carried over give back their counts before new roots are
        // added. A request that falls to zero and then returns still marks the set as changed,
        // which costs a rebuild but gives equal contents.
        for (auto const index : matches.dropped) {
            auto const& entry = earlier->roots[index];
            if (!entry)
                continue;
            for (auto const& request : entry->distinct) {
                auto const count = kept.counts.find(request);
                // Every root of the earlier record was counted when it was added, so a missing
                // entry means the counts and the roots have drifted apart.
                VERIFY(count != kept.counts.end());
                if (--count->second == 0) {
                    kept.counts.erase(count);
                    changed = true;
                }
            }
        }
        for (size_t i = 0; i < children.size(); ++i) {
            if (matches.from[i] != document::RootMatches::NONE) {
                kept.roots[i] = earlier->roots[matches.from[i]];
                continue;
            }
            auto const id = children[i]["id"].get_string();
            if (!id)
                continue;
            kept.roots[i] = root_requests(document, *id);
            for (auto const& request : kept.roots[i]->distinct) {
                // A new key starts at zero, so reaching 1 means that no root counted so far asks
                // for this request.
                if (++kept.counts[request] == 1)
                    changed = true;
            }
        }
        if (!changed)
            kept.distinct = earlier->distinct;
    } else {
        for (size_t i = 0; i < children.size(); ++i) {
            auto const id = children[i]["id"].get_string();
            if (!id)
                continue;
            kept.roots[i] = root_requests(document, *id);
            for (auto const& request : kept.roots[i]->distinct)
                ++kept.counts[request];
        }
    }
    if (changed) {
        std::set<FontRequest> distinct;
        // The map iterates in the order of the set, so the end is the right insertion hint each
        // time and no search is needed.
        for (auto const& [request, count] : kept.counts)
            distinct.insert(distinct.end(), request);
        kept.distinct = std::make_shared<std::set<FontRequest> const>(std::move(distinct));
    }
#ifndef NDEBUG
    // Debug builds compare the reused records with a fresh walk, so a root wrongly taken as
    // unchanged stops the program here.
    CollectedRequests joined;
    for (auto const& entry : kept.roots) {
        if (entry)
            joined.insert(entry->requests.begin(), entry->requests.end());
    }
    auto const full = document_font_requests(document);
    VERIFY(joined == full);
    VERIFY(*kept.distinct == distinct_requests(full));
#endif
    return kept;
}

}

namespace {

std::shared_ptr<KeptRequests const> kept_of(Document const& document)
{
    // The earlier record is held by a temporary that lives until kept_requests returns. The new
    // record copies the counts and shares ownership of the roots and the set, so it does not need
    // the earlier record afterwards.
    return document.derived<KeptRequests>(k_kept_requests,
        [&] { return kept_requests(document, document.earlier_derived<KeptRequests>(k_kept_requests).get()); });
}

// Past this many pairs to look for, the pairs of the earlier document are gathered into one set
// instead of being looked up node by node.
constexpr size_t k_pairs_looked_up_by_node = 64;

}

std::shared_ptr<std::set<FontRequest> const> document_distinct_requests(Document const& document)
{
    return kept_of(document)->distinct;
}

// Pairs of path and request are compared, not bare requests: when one layer already uses Inter 400
// and a second layer starts to use it, Inter 400 counts as introduced. Comparing each root with
// its earlier self only narrows the candidates; those left are then looked up in all earlier
// roots, since another root may hold the same pair.
std::set<FontRequest> introduced_requests(Document const& before, Document const& after)
{
    auto const old_kept = kept_of(before);
    auto const new_kept = kept_of(after);
    auto const old_children = children_of(old_kept->basis.document);
    auto const new_children = children_of(new_kept->basis.document);
    auto const matches = document::match_roots(new_children, old_children);
    // The earlier roots by id, for the roots that are not one of them.
    std::optional<std::unordered_map<std::string_view, size_t>> old_by_id;
    // Gives the matched earlier root, or else the first one with the same id that has a record.
    // The id index is built only when first needed, and its keys view strings in the document that
    // old_kept holds.
    auto const old_of = [&](size_t root) -> RootRequests const* {
        if (matches.from[root] != document::RootMatches::NONE)
            return old_kept->roots[matches.from[root]].get();
        if (!old_by_id) {
            old_by_id.emplace();
            for (size_t j = 0; j < old_children.size(); ++j) {
                if (auto const id = old_children[j]["id"].get_string(); id && old_kept->roots[j])
                    old_by_id->try_emplace(*id, j);
            }
        }
        // The id is read without a check because the loop below passes only roots that have a
        // record, and those have a string id.
        auto const found = old_by_id->find(*new_children[root]["id"].get_string());
        return found == old_by_id->end() ? nullptr : old_kept->roots[found->second].get();
    };
    // The pairs of the nodes whose requests were made afresh that the node of their id in
    // `before` did not have; the others were there.
    std::vector<CollectedRequest const*> sought;
    for (size_t i = 0; i < new_children.size(); ++i) {
        auto const& entry = new_kept->roots[i];
        if (!entry)
            continue;
        // The very same record means the same pairs, so there is nothing to compare. A matched
        // root whose record was made separately still goes through the comparison.
        if (matches.from[i] != document::RootMatches::NONE && old_kept->roots[matches.from[i]] == entry)
            continue;
        auto const* was = old_of(i);
        for (auto const& pair : entry->requests) {
            // The pointers lead into sets owned by new_kept, which is held until this function
            // returns.
            if (was == nullptr || !was->requests.contains(pair))
                sought.push_back(&pair);
        }
    }
    std::set<FontRequest> introduced;
    // Up to 64 candidates are tested against each earlier root's own set, which copies nothing.
    // From 65 on, one merged set is built so that each candidate needs a single search.
    if (sought.size() <= k_pairs_looked_up_by_node) {
        for (auto const* pair : sought) {
            bool const found = std::any_of(old_kept->roots.begin(), old_kept->roots.end(),
                [&](auto const& root) { return root && root->requests.contains(*pair); });
            if (!found)
                introduced.insert(pair->second);
        }
    } else {
        CollectedRequests old_pairs;
        for (auto const& entry : old_kept->roots) {
            if (entry)
                old_pairs.insert(entry->requests.begin(), entry->requests.end());
        }
        for (auto const* pair : sought) {
            if (!old_pairs.contains(*pair))
                introduced.insert(pair->second);
        }
    }
#ifndef NDEBUG
    auto const old_requests = document_font_requests(before);
    std::set<FontRequest> full;
    for (auto const& pair : document_font_requests(after)) {
        if (!old_requests.contains(pair))
            full.insert(pair.second);
    }
    VERIFY(full == introduced);
#endif
    return introduced;
}

Error missing_face_error(Node const& node, FontRequest const& request)
{
    // A node without a string name is shown by its path instead, so the path then appears twice in
    // the message.
    auto const name = node.data["name"].get_string();
    return Error(
        fmt::format("Font unavailable on layer \"{}\" ({}). Install {} (weight {}, {}) or choose another font.",
            name ? *name : std::string_view(node.path), node.path, request.family, request.weight, request.style()));
}

json::Value InstalledFont::to_json() const
{
    return json::Value::object({
        { "family", json::Value(family) },
        { "postScriptName", postscript_name ? json::Value(*postscript_name) : json::Value() },
        { "sha256", json::Value(sha256) },
        { "style", json::Value(style) },
        { "weight", json::Value(weight) },
    });
}

json::Value to_json(std::set<InstalledFont> const& fonts)
{
    std::vector<json::Value> items;
    items.reserve(fonts.size());
    for (auto const& font : fonts)
        items.push_back(font.to_json());
    return json::Value::array(std::move(items));
}

std::span<CatalogFile const> font_catalog()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // the const vector keeps the returned span valid afterwards.
    static std::vector<CatalogFile> const catalog = [] {
        auto const& manifest = font_library::built_in_manifest();
        auto const files = library_fonts::files();
        // Engine files are looked up here by their library name; a name that is not among the
        // embedded files stops the process.
        auto bytes_of = [&](std::string_view name) {
            for (auto const& file : files) {
                if (file.name == name)
                    return file.bytes;
            }
            VERIFY_NOT_REACHED();
        };
        std::vector<CatalogFile> rows;
        for (auto const& engine : engine_faces()) {
            for (auto const file : engine.files)
                rows.push_back({ std::string(engine.family), std::string(engine_file_name(file)), bytes_of(file) });
        }
        for (auto const& file : files) {
            // The first manifest entry naming the file supplies the family, and the break keeps a
            // file that several entries name to one row. A file that no entry names gets no row.
            for (auto const& entry : manifest.files) {
                if (entry.file == file.name) {
                    rows.push_back({ entry.family, std::string(file.name), file.bytes });
                    break;
                }
            }
        }
        return rows;
    }();
    return catalog;
}

std::optional<std::string_view> catalog_family(std::span<unsigned char const> bytes)
{
    for (auto const& row : font_catalog()) {
        // Address and length are compared, not contents, so a copy of a built-in file is not
        // found. An engine file's bytes may also have a library row; the engine row comes first
        // and its family wins.
        if (row.bytes.data() == bytes.data() && row.bytes.size() == bytes.size())
            return std::string_view(row.family);
    }
    return std::nullopt;
}

std::map<std::string, std::string, std::less<>> const& font_digest()
{
    static auto const digests = [] {
        // The manifest read as generic JSON: its digests, which the build checked the embedded
        // bytes against.
        std::map<std::string, std::string, std::less<>> by_library_name;
        auto const manifest = json::read_strict(library_fonts::manifest());
        VERIFY(manifest.is_ok());
        for (auto const& entry : manifest.value()["files"].as_array()) {
            if (auto const file = entry["file"].get_string(); file && entry["sha256"].is_string())
                by_library_name.emplace(std::string(*file), std::string(*entry["sha256"].get_string()));
        }
        std::map<std::string, std::string, std::less<>> digests;
        for (auto const& engine : engine_faces()) {
            for (auto const file : engine.files) {
                // The digest is found under the engine file's library name but stored under its
                // engine name. An engine file without a digest stops the process.
                auto const found = by_library_name.find(file);
                VERIFY(found != by_library_name.end());
                digests.emplace(std::string(engine_file_name(file)), found->second);
            }
        }
        // Adds the library names. Since emplace keeps an existing entry, the engine names entered
        // above are not overwritten, and a row whose name has no digest in the manifest is passed
        // over.
        for (auto const& row : font_catalog()) {
            auto const found = by_library_name.find(row.file);
            if (found != by_library_name.end())
                digests.emplace(row.file, found->second);
        }
        return digests;
    }();
    return digests;
}

}
