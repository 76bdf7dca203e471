// The template methods of the document service: saving a root slide as a template, importing a
// template record from elsewhere, removing one, inserting one as a new slide, drawing a preview
// of each and handing one out for export. The changing methods go through the mutation pipeline
// (workspace/mutation.h) with the planners of editing/templates.h.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace render {
class Renderer;
}

namespace workspace {

class Workspace;

// Image bytes one copied slide may carry, each image and all together, and the compact text of
// the whole payload.
inline constexpr size_t MAX_CLIPBOARD_IMAGE_BYTES = 5'242'880;
inline constexpr size_t MAX_CLIPBOARD_BYTES = 7'340'032;
// Template previews: the size of their longer side, unless the request asks for another in
// 96–512.
inline constexpr uint64_t DEFAULT_TEMPLATE_PREVIEW_SIZE = 240;

// The one-slide clipboard payload of the top-level slide `slide_id`: {"assets", "format",
// "nodes": [{"height", "matrix", "parent", "parentMatrix", "raw", "resolved", "width"}],
// "sourceDocumentId", "sourceRevision", "version"}. The entry carries the slide resolved (every
// component, override and variable applied, each node's id its expanded path, references
// following) with its laid-out size and canvas place; "raw" is null and no source text is kept,
// so a paste always inserts the resolved slide. "assets" holds the Base64 bytes of every image
// the slide shows. Fails with the layout's and expansion's messages, the image resolver's and
// the file system's, "Clipboard images are limited to 5 MiB", "Clipboard images exceed 5 MiB;
// copy fewer elements", "Cached image hash does not match" and "Clipboard content is too large;
// copy fewer elements".
Result<json::Value> copy_slide(render::Renderer const& renderer, Document const& document,
    std::string_view source_document_id, uint64_t revision, std::string_view slide_id);

Result<json::Value> save_template(Workspace& workspace, Call const& call);
Result<json::Value> import_template(Workspace& workspace, Call const& call);
Result<json::Value> remove_template(Workspace& workspace, Call const& call);
// Selects the new slide ("$paste0") and writes the template's images beside the document.
Result<json::Value> insert_template(Workspace& workspace, Call const& call);

// "get_template_previews": {"documentId", "previews": [{"data", "id"}], "revision"}, each
// template drawn as it would be inserted (its slide's longer side "thumbnailSize" pixels, clamped
// to 96–512, else 240). A template that cannot be drawn gets "data" null; none fails the request.
Result<json::Value> get_template_previews(Workspace& workspace, Call const& call);

// "export_template": {"format": "tessary-template", "template": the stored record, "version": 1}
// for "templateId". Fails with "Template not found".
Result<json::Value> export_template(Workspace& workspace, Call const& call);

}
