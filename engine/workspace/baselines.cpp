/*
 * Forwards the visual-baseline methods of the document service to visual::handle through one
 * shared helper, handing over the workspace root, the session and the request.
 */
#include "workspace/baselines.h"

#include "render/visual/visual.h"
#include "workspace/workspace.h"

namespace workspace {

namespace {

// The baseline methods share one body, which goes by the request's method name.
Result<json::Value> baselines(Workspace& workspace, Call const& call)
{
    // The session is dereferenced unchecked, so the call must carry one for each of these methods.
    return visual::handle(workspace.root(), *call.session, call.request);
}

}

Result<json::Value> list_visual_baselines(Workspace& workspace, Call const& call)
{
    return baselines(workspace, call);
}

Result<json::Value> capture_visual_baseline(Workspace& workspace, Call const& call)
{
    return baselines(workspace, call);
}

Result<json::Value> compare_visual_baseline(Workspace& workspace, Call const& call)
{
    return baselines(workspace, call);
}

Result<json::Value> delete_visual_baseline(Workspace& workspace, Call const& call)
{
    return baselines(workspace, call);
}

}
