// The source-preserving writer: every change to a document's content reaches its text here.
//
// Given a document's text, the value that text parses to (the old value) and the value the
// document must now hold (the new value), reconcile_with_fragments returns new text that parses
// to exactly the new value while everything that did not change keeps its exact text: member
// order, whitespace, line breaks, comments, number spellings and string escapes. It brings the
// syntax tree of the old text in line with the new value, visiting only what changed. Nodes that
// move to another parent or are copied take their own text (comments included) to their new
// place, and pasted nodes that arrive with the text they had in their own document are written
// with that text.
//
// Such a node is written in two steps: the tree first holds a placeholder string where the node
// belongs, a token made from a base that occurs nowhere in the old text or the new value; once
// the tree is printed, each placeholder is replaced by the node's own text.
//
// A node, for the writer, is a JSON object with a string "id" and a "type"; in an array of nodes
// an element needs only the string "id". Arrays of nodes are matched by id, so elements keep
// their text and comments when they are reordered; only added elements get new text.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "foundation/jsonc_tree.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace syntax {

// Lets maps keyed by std::string be searched with a std::string_view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};
template<typename T> using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The text of one node, to be written in place of its placeholder.
struct Template {
    std::string template_text; // exactly as written
    json::Value template_value; // what template_text parses to: an object
};

// For each node copied within a batch, the node it was copied from.
using SourceIds = TextMap<std::string>;
// For each node that is to be written with a text of its own, that text, by node id.
using NodeTemplates = TextMap<Template>;
// Node id to the id of its nearest enclosing node ("document" at the top). The texts are views
// into the value the map was built from.
using ParentMap = document::ParentMap;
// A node of the old value to the nodes of the new value that must take its text.
using CarryList = TextMap<std::vector<std::string>>;

// Whether a sync works inside a node's own text (a copied or pasted node), where a child may
// also be matched by the node it was copied from.
enum class InFragment : bool { No, Yes };

// The state of one write-back.
struct Source {
    // Cleared when the write-back meets what its construction cannot vouch for (a node array
    // that holds an id twice): its text is then read back. New text is vouched for as the tree
    // takes it in, which reads every piece of it.
    bool by_construction { true };
    // Cleared when an unchanged part keeps text that reads as a value equal to the new one but
    // not the same (-0.0 kept where the new value holds 0.0).
    bool exact { true };
    // Set when the old value was read from the tree's text, so that the two agree node for node:
    // the elements of an array are then known by the old value's ids, not read from the tree.
    bool tree_reads_as_old { false };
    // Quoted placeholder token and the text that replaces it, in the order they were made; the
    // length is the number of the next token.
    std::vector<std::pair<std::string, std::string>> fragment_replacements;
    std::string token_base;
    NodeTemplates node_templates;
    SourceIds source_ids;
    TextMap<std::string> token_ids; // placeholder token (unquoted) to the node id it stands for
    TextSet expanding_ids; // nodes whose text is being written at the moment

    // The tree input for a value: a placeholder for a node that has a text of its own (its text
    // brought in line with the value first), else the value itself with numbers as the JSON
    // writer writes them and members in ascending name order.
    Result<json::TreeInput> input(json::Value const& value);
};

// The new source text. `old_value` must be what `source` parses to. `source_ids` names, for each
// node of the new value copied within the batch, the node it was first copied from;
// `node_templates` holds the text of each pasted node that arrived with one, by its id in the
// new value.
Result<std::string> reconcile_with_fragments(std::string_view source, json::Value const& old_value,
    json::Value const& new_value, SourceIds const& source_ids, NodeTemplates node_templates);

// How the text of a write-back is known to read as the new value.
enum class Proof : uint8_t {
    // Made of the source's own text and canonical text of the changed values put in their
    // places, which reads as exactly the new value.
    Construction,
    // Reads as a value equal to the new one, which may differ in its bits (-0.0 for 0.0): read
    // back and compared, or given back unchanged.
    ReadBack,
};

struct WriteBack {
    std::string text;
    Proof proof;
    // Where the nodes of the new value sit (nothing when the value did not change), for the
    // document read from the text: see keep_locations.
    document::Locations locations;
    // The syntax tree of the text, when the write-back could make it from the tree it started
    // from, for the document read from the text: see keep_locations.
    std::shared_ptr<json::SyntaxTree const> tree;
};

// What a write-back may be given besides the source: the syntax tree of the source as parsed
// (never edited), the locations of the old value, and the SHA-256 of the source in hex (which
// names the placeholders of nodes written with a text of their own). Each is worked out when not
// given.
struct Known {
    json::SyntaxTree const* tree { nullptr };
    ParentMap const* parents { nullptr };
    std::string_view source_sha256 {};
    // The tree again, shared, with the text it was parsed from: given these, a write-back by
    // construction also makes the syntax tree of its new text (WriteBack::tree).
    std::shared_ptr<json::SyntaxTree const> shared_tree {};
    std::shared_ptr<std::string const> tree_text {};
};

// reconcile_with_fragments for a source that is known to read as exactly `old_value` (a
// document's own text and value): the new text is read back only where its construction does
// not vouch for it. A debug build reads every text back and stops on one that does not read as
// the new value; given a tree or locations, it also writes the text again from a fresh parse of
// the source and stops when the texts differ.
Result<WriteBack> write_back(std::string_view source, json::Value const& old_value, json::Value const& new_value,
    SourceIds const& source_ids, NodeTemplates node_templates, Known known = {});
// write_back of a document's own text and value, starting from the syntax tree and the locations
// the document keeps (see document::SourceSyntax): the tree is the one handed to it by
// keep_locations, else parsed by the first write-back from the document, and shared by all its
// copies; the locations are the ones handed to it by keep_locations, else worked out by the first
// write-back.
Result<WriteBack> write_back(
    Document const& document, json::Value const& new_value, SourceIds const& source_ids, NodeTemplates node_templates);
// Hands the locations a write-back worked out for its new value and the syntax tree it made of
// its text to the document read from that text, which keeps them when they are those of its own
// value and text.
void keep_locations(Document const& document, WriteBack&& written);

// The exact text of the first object, in text order, whose "id" is `id`; nothing when none has.
Result<std::optional<std::string>> node_source(std::string_view source, std::string_view id);

// Checks the text of a pasted node and reads it.
Result<Template> fragment(std::string_view node_text);

// The steps of a write-back.

// Brings `node` of `tree`, whose value is `old_value`, in line with `new_value`.
Result<void> sync(json::SyntaxTree& tree, json::SyntaxNode* node, json::Value const& old_value,
    json::Value const& new_value, Source& state, InFragment in_fragment);
// Whether `text`, of letters, digits and "_" only, may occur in what sync writes itself when it
// brings text that reads as `old_value` in line with `new_value`: the compact JSON of each part
// of the new value it does not keep as the old text has it. Sync keeps unchanged values and the
// names of kept members, goes into the members of objects and into the elements of arrays of
// nodes matched by id, and writes every other changed value whole; a text the old text holds
// nowhere is then held by the new text only where this says.
bool new_text_holds(json::Value const& old_value, json::Value const& new_value, std::string_view text);
// Records the parent of every node in `value`, `parent` being the parent of the value itself. A
// node, here, is an object with a "type" and a string "id" that is not empty.
void locations(json::Value const& value, std::string_view parent, ParentMap& map);
// The locations of `new_value` ("document" at the top) worked out from `old_parents`, those of
// `old_value`, visiting only what the two values do not share; `touched` gets the entries that
// differ from the old map's. Nothing, with `touched` left as it was, when the old map or the new
// value holds an id twice, which only a whole walk answers.
std::optional<ParentMap> relocated(json::Value const& old_value, json::Value const& new_value,
    ParentMap const& old_parents, std::vector<document::ParentEntry>& touched);
// Adds a template for every carried node: for each object of the tree, in text order, whose id
// is a key of `carry`, its text and value go to each node listed there, unless that node already
// has a template.
void collect(
    json::SyntaxTree const& tree, json::SyntaxNode const* node, CarryList const& carry, NodeTemplates& node_templates);
// collect from the root of `tree`, whose value has the locations `parents`, entering only the
// nodes on the way to a carried node: a node that is neither carried nor an ancestor of one is
// passed over whole, and the walk ends once every carried node is found. Where ids repeat, an
// object inside a node off the way is not seen, though collect might take it. A carried node the
// way does not lead to is looked for as collect does.
void collect_along(
    json::SyntaxTree const& tree, CarryList const& carry, ParentMap const& parents, NodeTemplates& node_templates);

}
