// The document-state answer: what a client reads about an open document before it edits it.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "persistence/session.h"
#include "persistence/storage.h"

namespace workspace {

// The session summary with "studio", "diskChanged", "assetRevision", "exportNames", "variables"
// and "themes" set (Storage::describe_with_asset_revision), the asset revision computed with a
// renderer of its own from the images and installed fonts the document uses.
Result<json::Value> describe(persistence::Storage const& storage, persistence::Session const& session);

}
