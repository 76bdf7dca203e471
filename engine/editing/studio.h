// Studio data: the working material that a document's authors keep in the document itself.
//
// Besides its node tree a document carries ruler guides, review comments on elements, presenter
// notes per slide and reusable slide templates. They live in "metadata"."tessary", next to the
// members other modules own there (layer locks, decks, export selections and export names):
//
//   "version"    the integer 1; created with the object, and any other value (or none) refuses
//                every write here
//   "guides"     array of guide records: "id", "axis" ("x" or "y"), "position", optional "rootId"
//   "comments"   array of comment records: "id", "text", "target" (a node path), "resolved",
//                "author", optional "root" (the slide that held the target), "created"
//   "notes"      object from slide id to note text
//   "templates"  array of template records: "id", "name", "clipboard" (a one-slide clipboard
//                payload), "width", "height"
//
// Records keep members they do not declare. A member is only ever replaced whole, by the edit
// operation set_studio_data, after set() has checked the new value; planners build that
// operation with op(). Readers get the data with defaults filled in from read(), or from view()
// with each comment completed for display ("rootId", "removed"), which are never stored.
//
// Lengths are UTF-8 bytes; "blank" means empty once Unicode white space is trimmed from both ends.
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

// The compact JSON text of a value written to one member.
inline constexpr size_t MAX_SETTING_BYTES = 8'388'608;
inline constexpr size_t MAX_GUIDES = 256;
inline constexpr size_t MAX_COMMENTS = 1'000;
inline constexpr size_t MAX_NOTES = 512;
inline constexpr size_t MAX_TEMPLATES = 64;
// Ids of guides, comments and templates.
inline constexpr size_t MAX_RECORD_ID_BYTES = 96;
// Slide ids (a guide's "rootId", a comment's "root", a note's name) and comment targets.
inline constexpr size_t MAX_SLIDE_ID_BYTES = 512;
inline constexpr size_t MAX_COMMENT_BYTES = 16'000;
inline constexpr size_t MAX_AUTHOR_BYTES = 200;
inline constexpr size_t MAX_NOTE_BYTES = 64'000;
inline constexpr size_t MAX_TEMPLATE_NAME_BYTES = 200;
// Largest guide position away from the slide's origin, either way.
inline constexpr double MAX_GUIDE_POSITION = 1e9;
// Largest template width and height.
inline constexpr double MAX_TEMPLATE_SIDE = 100'000;

// The clipboard payload format that a template's "clipboard" must carry.
inline constexpr std::string_view CLIPBOARD_FORMAT = "tessary-clipboard";

// {"comments", "guides", "notes", "templates"} of the document root: the stored comment and guide
// arrays and notes object (empty when missing or of another type), and a summary
// {"height", "id", "name", "width"} of each template (null for what it lacks; the clipboard is
// never shown). A missing "metadata" or "tessary" gives all defaults. Never fails.
json::Value read(json::Value const& root);

// read(), with every comment object given "rootId" (the id of the slide that holds its target
// now, else its stored "root" while that is still a top-level node, else null) and "removed"
// (whether no slide holds its target any more). Targets are looked up in the stored tree: an
// instance path by its instance's id. Comments that are not objects are passed through as
// stored. Never fails.
json::Value view(json::Value const& root);

// Checks `value` for the member `key` ("notes", "guides", "comments" or "templates") and stores
// it as "metadata"."tessary".<key> of `root`, creating "metadata" and "tessary" ({"version": 1})
// when absent. Display-only "rootId" and "removed" are taken off comments before they are
// stored. On failure `root` is unchanged.
Result<void> set(json::Value& root, std::string_view key, json::Value const& value);

// Reads a template's clipboard payload with the clipboard's own rules (an object of exactly its
// keys, or an array of their values in key order; shape and types only). Fails with the reader's
// message.
Result<void> check_clipboard(json::Value const& value);

// The one-operation batch that replaces the member `key` with `value`: set_studio_data.
editing::Batch op(std::string_view key, json::Value value);

// The id of the top-level node that holds the node path (its first segment, before any "/", is
// looked for in each top-level node and its stored "children", in document order); nothing when
// no top-level node holds it or the first that does has no string id.
std::optional<std::string> slide_of(json::Value const& root, std::string_view path);

// True when a top-level node of the root's "children" has exactly this "id".
bool root_exists(json::Value const& root, std::string_view id);

// The batch of a studio editing request, planned against the document at `revision`: "set_guides"
// replaces the guides with the request's "guides"; "edit_review" adds, updates, resolves, reopens
// or deletes a comment ("action", "commentId", "target", "text", "author") or sets the presenter
// notes of a slide ("action" "notes"). Always one set_studio_data operation replacing the whole
// member, whose value the edit engine checks with set() when it applies. A new comment's id is
// the SHA-256 of its idempotency key (compact JSON), target and revision, so a request retried
// against the same revision names the same comment. Fails with "Unknown document editing
// method", "Choose a slide", the presenter-notes message for a target that is not a slide,
// "Choose add, update, resolve, reopen, delete, or notes", "Comment not found", "Select an element
// or slide", and the message of a target that names no node.
Result<editing::Batch> plan(Document const& document, uint64_t revision, json::Value const& request);

}
