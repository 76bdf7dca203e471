// "package_document": a portable copy of the open document with its own asset folder
// (persistence/portable_package.h). The method table has admitted the document and its expected
// revision; the session is not changed.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

namespace workspace {

class Workspace;

Result<json::Value> package_document(Workspace& workspace, Call const& call);

}
