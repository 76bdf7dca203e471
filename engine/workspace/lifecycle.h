// The lifecycle methods of the document service: what brings a document into the workspace
// ("open_document", "create_document"), moves its text between memory and disk
// ("save_document", "reload_document", "rename_document", "migrate_document"), pins an image file
// for a URL it uses ("cache_asset") and keeps named snapshots of it ("create_checkpoint",
// "delete_checkpoint", "compare_checkpoint"). The method table admits each request first (its
// document, idempotency key and expected revision, as its flags say); a body that changes the
// session works on a copy and puts it in place only when every step succeeded.
//
// Every request string that names a file or a folder ("path", "name", "sourcePath", checkpoint
// names and ids) is refused when it holds a NUL byte, before any file-system call: the system
// would read such a text only up to the NUL, which is another name than the one given.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

#include <cstddef>
#include <string_view>

namespace workspace {

class Workspace;

// A renamed document's base name has at most this many bytes.
inline constexpr size_t MAX_DOCUMENT_NAME_BYTES = 200;
// A starter deck's name keeps at most this many characters.
inline constexpr size_t MAX_STARTER_DECK_NAME_CHARACTERS = 200;

// The text under `key`, refused when it is missing, not a string, or holds a NUL byte.
Result<std::string_view> path_text(json::Value const& request, std::string_view key);

// Whether the document holds, at any depth through objects and arrays, an object whose "type"
// is "image" and whose "url" is `url`.
bool references_image(json::Value const& root, std::string_view url);

Result<json::Value> open_document(Workspace& workspace, Call const& call);
Result<json::Value> create_document(Workspace& workspace, Call const& call);
Result<json::Value> save_document(Workspace& workspace, Call const& call);
Result<json::Value> reload_document(Workspace& workspace, Call const& call);
Result<json::Value> rename_document(Workspace& workspace, Call const& call);
Result<json::Value> migrate_document(Workspace& workspace, Call const& call);
Result<json::Value> cache_asset(Workspace& workspace, Call const& call);
Result<json::Value> create_checkpoint(Workspace& workspace, Call const& call);
Result<json::Value> delete_checkpoint(Workspace& workspace, Call const& call);
Result<json::Value> compare_checkpoint(Workspace& workspace, Call const& call);

}
