/*
 * Reads "path" from the request and hands it to the packager with the session's document and the
 * workspace root.
 */
#include "workspace/package.h"

#include "persistence/portable_package.h"
#include "workspace/workspace.h"

namespace workspace {

Result<json::Value> package_document(Workspace& workspace, Call const& call)
{
    auto const path = TRY(text(call.request, "path"));
    return preflight::package(call.session->document, path, workspace.root());
}

}
