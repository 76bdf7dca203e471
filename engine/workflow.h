// Layer locks: whether a layer of a document may be edited.
//
// A layer is named by its layer path: the "id" of a stored node, or for an element inside a
// component instance the instance's id, "/" and the element's path inside the component. The
// document keeps a lock table at "metadata"."tessary"."layerLocks", from layer path to boolean:
// true locks the layer, false unlocks it even when the layer's own data says "locked": true.
// Without a boolean entry a layer's own lock is its expanded data's "locked" true. A layer is
// locked when its own lock is set or any ancestor in its expanded tree is locked; an ancestor's
// lock holds whatever the layer's own entry says.
#pragma once

#include "foundation/error.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

class Document;

namespace workflow {

// Whether the layer at `path` is locked. Fails with "Layer not found: {path}" when the path names
// no layer (a longer message for a path holding "/", suggesting the id the caller may have
// meant), and with the expansion's error when the top-level node holding the layer does not
// expand.
Result<bool> is_locked(Document const& document, std::string_view path);

// is_locked for several paths at once, each top-level node expanded and walked only once: the
// answers in the order of `paths`, or the error is_locked gives for the first path, in that
// order, that fails.
Result<std::vector<bool>> are_locked(Document const& document, std::span<std::string const> paths);

}
