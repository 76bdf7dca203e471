// The listings a window reads to present a document and to pick an icon: the slides of a
// presentation in the order they are shown, and the built-in icons whose names match a search.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>

namespace workspace {

class Workspace;

// "get_icons" answers at most this many names.
inline constexpr size_t MAX_LISTED_ICONS = 256;

// "get_presentation": workflow::presentation of the open document the request names, with the
// request's "documentId" and the document's "revision".
Result<json::Value> get_presentation(Workspace& workspace, Call const& call);

// "get_icons": {"icons": [names]}, the built-in icon names, in ascending byte order, that contain
// "query" (a string; anything else is the empty query, which takes every name) with its ASCII
// letters lowered, at most MAX_LISTED_ICONS of them; with "includePaths" true also "paths": each
// listed name to its outlines' path data.
Result<json::Value> get_icons(Workspace& workspace, Call const& call);

}
