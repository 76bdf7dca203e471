// A parsed document: the file's JSON value, checked, with an index of its stored nodes by id, the
// SHA-256 of its bytes, the folder its relative references resolve against and the component
// libraries it imports.
//
// A Document never changes after the parse except for its libraries, which a holder may replace
// with a fresh load when the library files change; an edit produces new text, parsed into a new
// Document. Everything a Document holds is shared: the source bytes, the node index and the
// libraries sit behind reference counts, and the index maps each id to the node's own shared JSON
// value (a pointer copy, never a copy of its subtree), so copying a Document is cheap.
#pragma once

#include "document/libraries.h"
#include "document/native.h"
#include "document/layered_index.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "foundation/jsonc_tree.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace crypto {
class Sha256Points;
}

namespace document {

// The largest document file accepted: 32 MiB.
inline constexpr size_t MAX_DOCUMENT_BYTES = 33'554'432;
// The most nodes a document's index holds.
inline constexpr size_t MAX_STORED_NODES = 50'000;
// The deepest level of a stored node; a top-level node is at level 0.
inline constexpr size_t MAX_NODE_LEVEL = 95;

// What expanding every top-level root of one document costs and which roots fail, worked out
// once for the document (and every copy of it) the first time any root is expanded; see
// document/expansion.h. Only the expansion module reads or fills it.
struct ExpansionCensus {
    // What the census found of one root: the node expansions it made within its budget, and the
    // ids its instances looked up as components, found or not.
    struct Root {
        size_t spent { 0 };
        size_t budget { 0 };
        std::vector<std::string> components;
        bool operator==(Root const&) const = default;
    };

    std::once_flag taken;
    // Set once the census has been taken, after every field below is final.
    std::atomic<bool> complete { false };
    // Node expansions made for all roots together, up to the document's limit.
    size_t work { 0 };
    // The roots together need more than the document's limit.
    bool over_limit { false };
    using Failures = std::unordered_map<std::string, Error>;
    using Roots = std::unordered_map<std::string, Root>;
    // Top-level id to the failure of its expansion, for the roots that fail, and to what its
    // expansion cost, for every root expanded. Both are made when the census is taken and never
    // change after; the census of an edited document shares those of the census it was carried
    // from when the edit leaves them as they are.
    std::shared_ptr<Failures> failures;
    std::shared_ptr<Roots> roots;
};

// A node id and the id of its nearest enclosing node ("document" at the top); see
// document/syntax.h.
struct ParentEntry {
    std::string_view id;
    std::string_view parent;
    // id_hash(id), for finding the same node in the map of another value.
    size_t hash { 0 };
};
struct ParentMap : IdTable<ParentEntry> {
    // Whether the walk that filled the map met an id twice, keeping only the first.
    bool repeats { false };
};

// The parent map of one value, holding the value whose strings its texts view.
struct Locations {
    json::Value value;
    std::shared_ptr<ParentMap const> parents;
};

// What the source-preserving writer keeps of one document for the next write-back from it,
// shared by the document's copies: the syntax tree of its source, parsed when first asked for,
// and the locations of its value's nodes. Only the syntax module reads or fills it.
struct SourceSyntax {
    std::mutex mutex;
    std::shared_ptr<json::SyntaxTree const> tree;
    Locations locations;
};

// Counts over the walked nodes of a checked document (the root and every stored node), which the
// check of an edited copy of its value carries forward instead of walking the tree again.
struct TreeFacts {
    // Stored nodes that are component instances ("type" "ref").
    size_t instances { 0 };
    // Walked nodes carrying each annotation.
    size_t semantic { 0 };
    size_t rich_text { 0 };
    size_t table { 0 };
    bool operator==(TreeFacts const&) const = default;
    // The survey the native checks take: which annotations the walked nodes carry, and
    // `annotated`, the nodes that carry one in walk order.
    native::NodeSurvey survey(std::vector<json::Value const*> annotated = {}) const
    {
        return { semantic > 0, rich_text > 0, table > 0, std::move(annotated) };
    }
};

// The summary of a document (document/summary.h), built when first asked for and shared by the
// document's copies, and the page objects of top-level nodes already made: the document's own once
// its summary is built, until then those of the document it was edited from. A summary reuses the
// page of every top-level node it shares with them, so an edit pays for the slides it changed.
// Only the summary module reads or fills it.
struct SummaryMemo {
    std::mutex mutex;
    std::optional<json::Value> summary;
    // The top-level nodes ("children" of a root) and their page objects, index for index.
    json::Value nodes;
    json::Value pages;
};

// Facts that layers above the document work out from its value and libraries alone (the fonts and
// images it uses), each kept under a name of its own for the document and its copies; see
// Document::derived. `earlier` holds, by name, the latest fact made for a document this one was
// edited from (or that had other libraries), which a layer may use to make this document's fact
// from what changed; never more than one fact a name, so nothing older than that is kept alive.
struct DerivedFacts {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<void const>> facts;
    std::unordered_map<std::string, std::shared_ptr<void const>> earlier;
};

// The length of a document value's compact text, worked out once for the document and its copies.
struct CompactSize {
    std::once_flag taken;
    size_t bytes { 0 };
};

// True when the path's extension is "lumo", "varn" or "pen" in any ASCII case. The extension is
// what follows the last dot of the final name; a name whose only dot is its first character
// (".lumo") has none.
bool is_document_path(std::filesystem::path const& path);

// Reads a document file for parsing: the open file's size is examined first, and at most
// MAX_DOCUMENT_BYTES + 1 bytes are ever read, so an oversized file is refused without reading it
// whole ("Document exceeds 32 MiB limit"). Other failures carry the system's message.
Result<std::string> read_source(std::filesystem::path const& path);

}

class Document {
public:
    // Parses and checks the bytes; the result has no libraries loaded. The scope is made
    // canonical, or kept as given when that fails.
    static Result<Document> parse_scoped(
        std::filesystem::path path, std::string bytes, std::filesystem::path const& scope);
    // A document of a root value already in hand (an edited tree), checked by every rule
    // parse_scoped applies once the text is read: the same result as parse_scoped of the value's
    // compact text, without reading that text back. The source is the compact text.
    static Result<Document> parse_value_scoped(
        std::filesystem::path path, json::Value value, std::filesystem::path const& scope);
    // parse_value_scoped of a tree that is checked before its text is written: the compact
    // text is measured for the size limit but never written, and the document has no source
    // (empty, as is its SHA-256) until with_source gives it one.
    static Result<Document> check_value_scoped(
        std::filesystem::path path, json::Value value, std::filesystem::path const& scope);
    // check_value_scoped of a value whose compact text is known to be no longer than `bound`, at
    // most MAX_DOCUMENT_BYTES (a part of a tree whose whole compact text was measured: leaving out
    // members and array elements only shortens the text). The size limit cannot refuse it, so the
    // text is not measured for it; compact_size() measures it when asked. A debug build measures
    // it and stops when it is longer than the bound.
    static Result<Document> check_value_within(
        std::filesystem::path path, json::Value value, std::filesystem::path const& scope, size_t bound);
    // check_value_scoped of `value`, an edited copy of `original`'s value, under the original's
    // path and scope: the same document, or the same error. Subtrees the edit left shared with
    // the original's value (json::Value::same_as) passed every check with it, so only the nodes
    // the edit replaced, dropped or added are walked, and the size, the node index and the counts
    // are carried over from the original. When that walk finds any fault, or cannot show the tree
    // valid, the full check_value_scoped runs and its result is returned. A debug build runs both
    // and stops when they differ.
    static Result<Document> check_edited(Document const& original, json::Value value);
    // The counts check_edited would give the edited value, from the same walk over what the edit
    // changed; nothing when that walk meets a node the checks refuse (or a root that is an
    // instance), where only a walk of the whole tree tells.
    static std::optional<document::TreeFacts> edited_facts(Document const& original, json::Value const& value);
    // The three that load libraries (from_bytes_scoped, from_bytes, reparse) are defined with
    // the library loader in component_imports.cpp, which parses every library with parse_scoped.
    //
    // parse_scoped, then loads the document's component libraries into it.
    static Result<Document> from_bytes_scoped(
        std::filesystem::path path, std::string bytes, std::filesystem::path const& scope);
    // from_bytes_scoped with the scope taken from the path: its parent folder, or "." when it has
    // none. The process's current folder is never required: a folder that cannot be made
    // canonical is used as written.
    static Result<Document> from_bytes(std::filesystem::path path, std::string bytes);
    // A new document from new text under this document's path and scope, libraries loaded afresh.
    Result<Document> reparse(std::string bytes) const;
    // What reparse gives for text known to read as exactly this document's value (the text a
    // write-back made for it), without reading the text: this document's value and node index
    // with the text as its source, its libraries loaded afresh. A debug build reads the text and
    // stops when it reads otherwise.
    Result<Document> with_source(std::string bytes) const;
    // with_source of the text a write-back made from `edited_from`'s text: the digest is resumed
    // from the hash states kept for that text, so only what follows the leading stretches the two
    // texts hold alike is hashed.
    Result<Document> with_source(std::string bytes, Document const& edited_from) const;

    // The path as the caller passed it.
    std::filesystem::path const& path() const { return m_path; }
    // The file's bytes exactly as parsed.
    std::string const& source() const { return *m_source; }
    // The same text as every copy of this document holds it, for a holder that keeps it longer.
    std::shared_ptr<std::string const> const& shared_source() const { return m_source; }
    // Lowercase hexadecimal SHA-256 of the source (64 digits).
    std::string const& sha256() const { return m_sha256; }
    // The folder against which relative references (library paths, image files) resolve.
    std::filesystem::path const& scope() const { return m_scope; }
    // The root object.
    json::Value const& value() const { return m_value; }
    document::LayeredIndex const& index() const { return *m_index; }
    component_imports::Libraries const& libraries() const { return *m_libraries; }
    // Replaces the libraries whole with a fresh load.
    void set_libraries(component_imports::Libraries libraries);
    // The libraries as every copy of this document shares them; a re-read of an edited tree can
    // take them over without copying their maps.
    std::shared_ptr<component_imports::Libraries const> const& shared_libraries() const { return m_libraries; }
    void set_libraries(std::shared_ptr<component_imports::Libraries const> libraries);

    // The stored node with this id: from the document's own index, else from the components of
    // the imported libraries (an id such as "brand:button"). Nodes inside component instances
    // and node paths are never stored nodes. The pointer is valid while this document lives.
    json::Value const* raw_node(std::string_view id) const;

    // The counts the checks gathered over the walked nodes.
    document::TreeFacts const& facts() const { return m_facts; }
    // The length of json::write_compact(value()), measured on first use and shared by copies.
    size_t compact_size() const;

    // The expansion census of this document's content and libraries, shared by its copies.
    document::ExpansionCensus& expansion_census() const { return *m_census; }
    // What the write-back keeps of this document's source and value, shared by its copies.
    document::SourceSyntax& source_syntax() const { return *m_syntax; }
    // The fact of this name, made by `make` (which returns a T, and reads nothing but this
    // document's value, libraries, path and scope) the first time it is asked for, and kept for the
    // document and its copies until their libraries change.
    template<typename T, typename Make> std::shared_ptr<T const> derived(std::string const& name, Make&& make) const
    {
        {
            std::lock_guard const lock(m_derived->mutex);
            if (auto const found = m_derived->facts.find(name); found != m_derived->facts.end())
                return std::static_pointer_cast<T const>(found->second);
        }
        // Made outside the lock, so that making it may ask for other facts of this document.
        auto made = std::make_shared<T const>(make());
        std::lock_guard const lock(m_derived->mutex);
        auto const [kept, inserted] = m_derived->facts.emplace(name, std::move(made));
        return std::static_pointer_cast<T const>(kept->second);
    }
    // The latest fact of this name made for a document this one was edited from, or nothing. It
    // describes that document, not this one: a maker passed to derived() may take from it what it
    // can show to be unchanged.
    template<typename T> std::shared_ptr<T const> earlier_derived(std::string const& name) const
    {
        std::lock_guard const lock(m_derived->mutex);
        if (auto const found = m_derived->earlier.find(name); found != m_derived->earlier.end())
            return std::static_pointer_cast<T const>(found->second);
        return nullptr;
    }
    // The summary built for this document's value, libraries and text, shared by its copies.
    document::SummaryMemo& summary_memo() const { return *m_summary; }

private:
    Document() = default;

    // Whether a checked document holds its text.
    enum class Text : uint8_t { Held, Absent };
    // The checks of a read root value and the document that holds it; `bytes` is its text, and
    // `sha256` its digest when the caller has it already.
    static Result<Document> checked(std::filesystem::path path, std::string bytes, json::Value value,
        std::filesystem::path const& scope, Text text = Text::Held, std::string sha256 = {});
    // with_source of text whose digest and hash states are worked out.
    Result<Document> sourced(std::string bytes, std::shared_ptr<crypto::Sha256Points const> points) const;
    // The document check_edited proves valid without the full check, or nothing.
    static std::optional<Document> proven_edit(Document const& original, json::Value const& value);
    // The parts every checked document shares, around a value, index and facts already checked.
    static Document assembled(std::filesystem::path path, std::string bytes, json::Value value,
        std::filesystem::path const& scope, Text text, std::string sha256,
        std::shared_ptr<document::LayeredIndex const> index, document::TreeFacts facts);
    // Drops the summary, which no longer describes this document, keeping the pages made so far
    // (of this document or `earlier`) for the next one.
    void renew_summary(Document const& earlier);
    // Starts this document's facts afresh, keeping for each name the latest fact made for
    // `earlier` (or kept by it from the documents before it) as an earlier fact.
    void renew_derived(document::DerivedFacts& earlier);

    std::filesystem::path m_path;
    std::shared_ptr<std::string const> m_source;
    std::string m_sha256;
    // The hash states kept along the source, for the digest of a text edited from it; none for a
    // document without its text.
    std::shared_ptr<crypto::Sha256Points const> m_sha256_points;
    std::filesystem::path m_scope;
    std::shared_ptr<component_imports::Libraries const> m_libraries;
    json::Value m_value;
    std::shared_ptr<document::LayeredIndex const> m_index;
    document::TreeFacts m_facts;
    std::shared_ptr<document::CompactSize> m_compact_size { std::make_shared<document::CompactSize>() };
    std::shared_ptr<document::ExpansionCensus> m_census { std::make_shared<document::ExpansionCensus>() };
    std::shared_ptr<document::SourceSyntax> m_syntax { std::make_shared<document::SourceSyntax>() };
    std::shared_ptr<document::SummaryMemo> m_summary { std::make_shared<document::SummaryMemo>() };
    std::shared_ptr<document::DerivedFacts> m_derived { std::make_shared<document::DerivedFacts>() };
};

// One expanded node: its path (the id, or inside a component instance the instance's path, "/"
// and the node's id), its data (the node object without "children", with instance properties,
// overrides and variables applied) and its expanded children in document order.
struct Node {
    std::string path;
    json::Value data;
    std::vector<Node> children;

    // The member `key` of data as a 32-bit float when it is a number of any kind, else `fallback`.
    float number(std::string_view key, float fallback) const;
    // The node whose path is exactly `path`, searched depth-first in pre-order (this node, then
    // each child's subtree in order); nullptr when there is none.
    Node* find_mut(std::string_view path);
    Node const* find(std::string_view path) const;
    // {"children": [...], "data": {...}, "path": "..."}.
    json::Value to_json() const;
};
