// Layers: locking, hiding and labelling the elements of slides and pages, and editing their
// image fills.
//
// A layer is named by its layer path: the "id" of a stored node, or for an element inside a
// component instance the instance's id, "/" and the element's path inside the component. The
// document keeps a lock table at "metadata"."tessary"."layerLocks", from layer path to boolean:
// true locks the layer, false unlocks it even when the layer's own data says "locked": true.
// Without a boolean entry a layer's own lock is its expanded data's "locked" true. A layer is
// locked when its own lock is set or any ancestor in its expanded tree is locked; an ancestor's
// lock holds whatever the layer's own entry says. Entries are written, never removed.
//
// A layer is hidden by its "enabled" false. An element inside an instance is never written
// where its component stores it: what changes for it goes into the instance's "descendants"
// override for the element's path, so the component and its other instances stay as they are.
//
// The edit steps here (set_layer_state, patch_node) change the root value of a tree that an
// edit batch is working on; image_patch only reads a document and answers the patch to write.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Document;
struct Node;

namespace workflow {

// The visible part of an image, normalised to the image's size.
struct Crop {
    double x;
    double y;
    double width;
    double height;

    bool operator==(Crop const&) const = default;
};

// The most layers one set_layer_state changes.
inline constexpr size_t MAX_LAYER_STATE_IDS = 512;
// The longest label made from an element's text content, in characters.
inline constexpr size_t MAX_CONTENT_LABEL_CHARACTERS = 72;

// Whether the layer at `path` is locked. Fails with "Layer not found: {path}" when the path names
// no layer (a longer message for a path holding "/", suggesting the id the caller may have
// meant), and with the expansion's error when the top-level node holding the layer does not
// expand.
Result<bool> is_locked(Document const& document, std::string_view path);

// A layer's own lock, apart from its ancestors': its lock-table entry when that is a boolean,
// else its expanded data's "locked" true.
bool self_locked(Document const& document, Node const& node);

// is_locked for several paths at once, each top-level node expanded and walked only once: the
// answers in the order of `paths`, or the error is_locked gives for the first path, in that
// order, that fails.
Result<std::vector<bool>> are_locked(Document const& document, std::span<std::string const> paths);

// Shows or hides (`visible`) and locks or unlocks (`locked`) each of 1–512 layers of the tree
// `root`, which is read as the document at `path` within `scope`, with its component libraries,
// to check first that every id names a layer. Visibility goes through patch_node as "enabled";
// locks go into the lock table, creating "metadata" and its "tessary" ({"version": 1}) where
// they are missing. Fails with "Select 1–512 layers", "Set visible or locked", the error of the
// first id that does not expand, patch_node's errors, or one of "Metadata must be an object",
// "Invalid lumora metadata", "Unsupported lumora metadata version", "Invalid layer locks";
// `root` is changed only when everything succeeds.
Result<void> set_layer_state(json::Value& root, std::filesystem::path const& path, std::filesystem::path const& scope,
    std::span<std::string const> ids, std::optional<bool> visible, std::optional<bool> locked);

// A node found in a tree being edited, and the way to change it. A JSON value never changes, so
// the node is changed by putting a new value in its place: the containers from the tree's root
// down to the node are rebuilt and everything else is shared. The tree must outlive the slot
// and keep its shape (the "children" arrays on the way down) while the slot is used.
class MutableNode {
public:
    json::Value const& value() const { return m_node; }
    // Puts `node` in the found node's place.
    void replace(json::Value node);
    // Sets every member of the object `members` on the node, replacing the values it has.
    void set(json::Value const& members);

private:
    friend std::optional<MutableNode> find_mut(json::Value& node, std::string_view id);
    MutableNode(json::Value& tree, std::vector<size_t> positions);

    json::Value* m_tree;
    // Index into each "children" array on the way from the tree's root down to the node.
    std::vector<size_t> m_positions;
    json::Value m_node;
};

// The first node whose "id" is the string `id`: `node` itself, else each of its "children" and
// their subtrees in order, depth first (the children of instances too). None when absent.
std::optional<MutableNode> find_mut(json::Value& node, std::string_view id);

// Sets every member of the object `patch` on the layer at `path` of the tree `root`. A path
// without "/" is a stored node, found with find_mut ("Layer not found: {path}" when absent). For
// a path with "/" the members go into the "descendants" override of the instance named by the
// text before the first "/", under the text after it, creating the override and "descendants"
// when missing; it fails with "Instance not found", "Expected an instance" (not a "ref"),
// "Invalid descendants" or "Invalid override" (a value there that is not an object). `root` is
// changed only on success.
Result<void> patch_node(json::Value& root, std::string_view path, json::Value const& patch);

// The name a person sees for an element with this (expanded) data: the words of its "content",
// joined by single spaces and cut after MAX_CONTENT_LABEL_CHARACTERS characters, when it has no
// non-blank "name" or is a text named "text" in any letter case; else its "name" as stored when
// that is not blank; else its "type"; else "Element".
std::string element_label(json::Value const& data);

// The patch {"fill": ...} that changes one image paint of the frame, rectangle or ellipse at
// `target`, as patch_node writes it: the paint at `fill_index` of its "fill" (one value counts as
// a list of one), or without an index its first paint of "type" "image"; its "url" set to `url`
// as given, its "mode" to `mode` ("cover", "contain" or "stretch"), and its "transform" to the
// map that stretches the `crop` part of the image (in the unit square of the image) over the
// layer. The layer is checked as it is
// shown, overrides and variables applied, but the answer keeps the other paints as the document
// stores them, so a paint that names a variable goes on naming it. The answer holds the whole
// list when "fill" is an array, else the one paint. Fails with is_locked's errors, "Layer is
// locked; unlock it before editing its image", "Choose a frame or shape with an image fill",
// "Selected layer has no image fill", "Image fill index is out of range", "Selected paint is not
// an image", "Image URL is empty", "Choose cover, contain, or stretch" or "Crop must fit inside
// the image: normalized x/y/width/height from 0 to 1", in that order of checking.
Result<json::Value> image_patch(Document const& document, std::string_view target, std::optional<uint64_t> fill_index,
    std::optional<std::string_view> url, std::optional<std::string_view> mode, std::optional<Crop> const& crop);

}
