// Exports: PNG and PDF files of an open document's slides written into an export folder with an
// export report beside them, named decks exported as one PDF each, and the render answers the
// editor asks for (a preview PNG of one root, one root's render report) and the export check.
//
// An export folder is a canonical folder inside the workspace, or the export root itself. Every
// export writes two files through persistence::atomic_write, each published whole or not at all:
// the output under its final name, then its report in ".lumora-receipts" beside it, named
// "{sha256 of the final name}-{sha256 of the output}.json". The report is written only once the
// output stands, so a report never names an output that is not there; an output whose report
// could not be written stays, unverified. A file of the output's name is replaced only when a
// report proves that this system wrote the bytes now on disk ("collisionPolicy" "replace"), and
// otherwise never: a new output is published by a hard link, which fails when the name was taken
// in the meantime.
//
// Nothing here changes a document, its history or its revision.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "render/renderer.h"
#include "workspace/call.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace workspace {

class Workspace;

// The folder export reports are written to, inside the export folder, and the older one that is
// only read.
inline constexpr std::string_view k_receipt_folder = ".lumora-receipts";
inline constexpr std::string_view k_older_receipt_folder = ".varnel-receipts";
// Receipt files larger than this are never read.
inline constexpr uint64_t MAX_RECEIPT_FILE_BYTES = 16'777'216;
// Versioned names run from "{stem} (2).{ext}" to "{stem} (9999).{ext}".
inline constexpr unsigned MAX_EXPORT_VERSION = 9999;

// The export folder of a request: the export root without a string "destination"; else the
// destination (a relative one inside the workspace root; a full output path whose last component
// is "filename" stands for its folder), canonical, a folder, and inside the workspace root or the
// export root itself.
Result<std::filesystem::path> export_directory(Workspace const& workspace, json::Value const& request);

// Makes sure ".lumora-receipts" exists in the export folder as a real folder: "Export report
// folder must be a directory" for a file or a link in its place.
Result<void> export_receipt_folder(std::filesystem::path const& folder);

// The report path of an output: computed, nothing is read.
std::filesystem::path export_receipt(
    std::filesystem::path const& folder, std::string_view name, std::string_view output_hash);

// The SHA-256 of the file `name` in the export folder when a report verifies it, nothing when no
// entry of that name exists. Fails for a link, a file with a second hard link, a file swapped while
// it was opened, and a file no report verifies.
Result<std::optional<std::string>> previous_export(std::filesystem::path const& folder, std::string_view name);

// Final names already given within one request, lower-cased.
using ReservedNames = std::set<std::string, std::less<>>;

// The final name of an export under the collision policy ("error", "version" or "replace"; none
// acts as "error"): a plain file name, versioned as "{stem} ({k}).{ext}" when it is taken and the
// policy is "version" or the name was already given in the same request. Writes nothing; the
// caller adds the final name, lower-cased, to `reserved`.
Result<std::string> export_name(std::filesystem::path const& folder, std::string_view name,
    std::optional<std::string_view> policy, ReservedNames const* reserved);

// Unicode lower case of a file name, as reserved names compare.
std::string lower_name(std::string_view name);

// "export_document", "inspect_page" or "render_preview" (any other method name) with the
// renderer given: the body the method table and the deck export share.
Result<json::Value> render_with_fonts(
    Workspace& workspace, json::Value const& request, render::Renderer const& renderer);

// The methods, each with a renderer of its own.
//
// "export_document": {"bytes", "dirty", "missingNodeIds", "pageCount", "path", "reportPath",
// "revision"}. "render_preview": {"data" (PNG in Base64), "dirty", "mimeType", "report",
// "revision"}. "inspect_page": {"dirty", "report", "revision"}.
Result<json::Value> render(Workspace& workspace, Call const& call);
// "validate_export_destination": {"path": the export folder}.
Result<json::Value> validate_export_destination(Workspace& workspace, Call const& call);
// "preflight_document": the export check (workspace/preflight.h) with "revision".
Result<json::Value> preflight_document(Workspace& workspace, Call const& call);
// "export_decks": every selected named deck as a PDF of its own, after the export check of each;
// with "planOnly" only the plan. A failure while planning writes nothing; a failure while
// exporting stops there and answers {"complete": false, "error"} with the outputs written so far.
Result<json::Value> export_decks(Workspace& workspace, Call const& call);

}
