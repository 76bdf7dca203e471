// Component instance expansion. A component is stored once; every place that shows it holds a
// small instance node ("type": "ref") that names it, may lay its own properties over it, replace
// its children and override its descendants. Expansion turns one stored top-level root into the
// tree that is drawn and edited: every instance replaced by its component carrying the
// instance's properties, children and overrides, every node given a node path (its id; inside
// an instance, the instance's path, "/" and its id), and then every variable resolved.
//
// Expansion never copies what it does not change: the expanded data of a node shares every
// member value with the stored document, so a large component shown many times costs one node
// per node shown, not its bytes. One expansion may expand at most MAX_EXPANDED_NODES nodes and
// go at most MAX_EXPANSION_LEVEL levels deep, whatever the nesting of components and overrides,
// and all the roots of a document together at most MAX_DOCUMENT_EXPANDED_NODES.
#pragma once

#include "document/document.h"
#include "foundation/error.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace document {

// Node expansions one expansion of one root may make: an instance counts itself and its
// component's root, a rebuilt override target each node of its new subtree.
inline constexpr size_t MAX_EXPANDED_NODES = 50'000;
// The deepest level of an expanded node; the root is level 0, and each child, component copy
// and rebuilt override target is one level below its parent or instance.
inline constexpr size_t MAX_EXPANSION_LEVEL = 95;

// Node expansions that all the top-level roots of one document may need together. The limit of
// one root alone does not bound the document: a few small components that each hold two
// instances of the next fill any root's budget, and a thousand roots holding one instance each
// would cost a thousand full budgets on every request that expands them. The first expansion of
// any root of a document expands all of them once, in order, up to this total, and keeps which
// ones fail; past the total every root of the document fails with "Document expands to more than
// 250,000 nodes; use fewer or smaller component instances".
inline constexpr size_t MAX_DOCUMENT_EXPANDED_NODES = 250'000;

// The fully expanded and resolved tree of the top-level node `id`. A root that fails is known to
// fail from the document's first expansion on and answers its failure without expanding again.
Result<Node> expand(Document const& document, std::string_view id);

// Whether the top-level node `id` expands: nothing, or the failure expand() gives, without
// building its tree again.
Result<void> expands(Document const& document, std::string_view id);

// Whether the top-level node `id` expands within its own budget, without the document's census.
// This is what expands() answers for a document without component instances: each of its nodes
// expands once, so the roots together stay far below the document's limit and each root has
// the whole budget of one expansion.
Result<void> expands_alone(Document const& document, std::string_view id);

// The top-level nodes (the "children") of two document values once those both keep at either end,
// as the same shared values, are set aside: the old middle, the new middle, and the position both
// start at. Every top-level node outside them is the same value at the same place in both. Both
// values hold "children" arrays, as checked documents do.
struct ChangedRoots {
    std::span<json::Value const> before;
    std::span<json::Value const> after;
    size_t head { 0 };
};
ChangedRoots changed_roots(json::Value const& before, json::Value const& after);

// Takes the census of `edited`, a document edited from `original`, from the original's census
// (taken first when it has not been: a document edited again and again then has its census
// carried from revision to revision) when the variables and libraries are the same in both. A root the
// edit left shared with the original (json::Value::same_as) whose instances looked up no node of
// the top-level nodes the edit replaced, added or dropped expands there exactly as it did, and
// takes its outcome from the original's census; only the other roots are expanded. Otherwise
// nothing is done and the census is taken in full when first needed. A debug build also takes
// the full census and stops when the two differ. When neither document has component instances
// and the roots stay well within the document's limit, only the roots outside the two documents'
// shared ends (see changed_roots) are looked at, and the original's census maps are shared when
// the edit leaves them as they are.
void carry_census(Document const& edited, Document const& original);

// What the expansion of a document's roots reads besides each root's own value. In a document
// without component instances a root expands from its value, the document's members but its
// children (variables, themes) and the libraries alone; so a root shared by two documents
// (json::Value::same_as) expands alike in both when their bases say so. Facts kept root by root
// hold the basis they were made under.
struct ExpansionBasis {
    json::Value document;
    std::filesystem::path path;
    std::string library_fingerprint;
    bool instances { false };

    static ExpansionBasis of(Document const& document);
    // Whether a root shared with the document of `earlier` expands here as it did there: neither
    // has instances, both read the same libraries from the same file, and their members but the
    // children are equal.
    bool expands_shared_roots_as(ExpansionBasis const& earlier) const;
};

// The expanded and resolved node at a node path, with its subtree: the top-level node that holds
// the path's first segment (also inside instance children) is expanded and searched.
Result<Node> expanded_node(Document const& document, std::string_view path);

// Where an image URL is read from: the document (or component library) file the URL belongs to
// and the URL as written in that file.
struct AssetSource {
    std::filesystem::path file;
    std::string url;
    bool operator==(AssetSource const&) const = default;
};

// An image of an imported library, named by its asset key or by the library-scoped URL that
// resolution gives it, is read from that library; every other URL from the document itself.
AssetSource asset_source(Document const& document, std::string_view url);

}
