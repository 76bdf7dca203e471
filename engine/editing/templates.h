// Templates: slides saved for reuse inside their document, kept in the "templates" member of the
// studio data (studio.h) as a name, the slide's size and the slide itself as a one-slide
// clipboard payload ("clipboard"). The payload carries the slide resolved (components, overrides
// and variables applied, ids equal to the expanded paths) and the bytes of every image it shows,
// so a template inserts the same slide into any document.
//
// Saving, importing and removing a template each plan one set_studio_data operation that
// replaces the whole list; studio::set checks the list when the batch is applied. Inserting plans
// an import of the slide to the right of the slides of a row, with the template's images as files
// to write beside the document, and, when a deck is named, the deck's new slide list.
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// The gap between slides in a row, and the width of a slide whose "width" is not a number.
inline constexpr double TEMPLATE_GAP = 80;
inline constexpr double DEFAULT_SLIDE_WIDTH = 1920;
// Image bytes a pasted payload may bring, all images together.
inline constexpr size_t MAX_PASTED_IMAGE_BYTES = 5'242'880;

// The stored template list of a document root: "metadata"."tessary"."templates" when it is an
// array, else empty.
std::vector<json::Value> stored_templates(json::Value const& root);

// The id a saved template gets: the request's "templateId" when it is a string, else the SHA-256
// of "{idempotencyKey as compact JSON}:{slide id}".
std::string template_id(json::Value const& request, std::string_view slide_id);

// "save_template": the record {"clipboard", "height", "id", "name", "width"} of the slide
// "target" of the request, whose one-slide payload `clipboard` the caller has copied, replacing
// the first stored template with the same id or else added at the end. Fails with "Select a
// slide" and "Choose a root slide for a template".
Result<editing::Batch> plan_save_template(
    Document const& document, json::Value const& request, json::Value const& clipboard);
// "import_template": the request's "template" (an object) added at the end, its "id" replaced by
// the SHA-256 of "{idempotencyKey as compact JSON}:{revision}". Fails with "Template data is
// required".
Result<editing::Batch> plan_import_template(Document const& document, uint64_t revision, json::Value const& request);
// "remove_template": every stored template whose "id" equals the request's "templateId" removed.
// Fails with "Template not found" when none was.
Result<editing::Batch> plan_remove_template(Document const& document, json::Value const& request);

// An image file a paste brings along: ".tessary-assets/pasted/{sha256}.image" and its bytes.
struct PastedFile {
    std::string path;
    std::string bytes;
};

// The insertion of a template, or of any one-slide payload placed at the top level.
struct TemplateInsert {
    editing::Batch batch;
    // "$paste0": the new slide.
    std::vector<std::string> selection;
    std::vector<PastedFile> files;
};

// Plans the top-level paste of a clipboard payload that holds slides at the canvas point (x, y)
// (the top-left corner of the slides' common box): one import operation of the resolved nodes
// (the stored ones when the payload comes from `document_id` itself), each under the handle
// "paste{i}" with its place set, its image URLs pointed at the files the payload's images become
// and a width or height that filled its old parent made a number. Fails with "Clipboard does not
// contain lumora elements", "Invalid paste position", the Base64 decoder's messages, "Clipboard
// images exceed 5 MiB", "Invalid clipboard geometry" and "Clipboard element must be an object".
Result<TemplateInsert> paste_at(json::Value const& clipboard, std::string_view document_id, double x, double y);

// "insert_template" (and the template previews): the template "templateId" pasted as a new slide
// in the row of the slide "afterId" (the row at y 0 without one), 80 to the right of the row's
// farthest right edge; with "deckId" the slide also goes into that deck, after "afterId" when the
// deck lists it, else at the end. A name "{deck name} / {rest}" is renamed after the named deck,
// or to the rest alone without one. Fails with "Template not found", the clipboard reader's
// messages, "Slide not found", "Deck not found", and the paste's and the decks' messages.
Result<TemplateInsert> template_insert(
    Document const& document, std::string_view document_id, json::Value const& request);

}
