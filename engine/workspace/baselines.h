// The visual-baseline methods of the document service: named snapshots of how chosen slides look,
// kept in the workspace's private state folder and compared later pixel by pixel
// (render/visual/visual.h has the baselines themselves). Each body draws with a renderer made for
// the request and never changes the document.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

namespace workspace {

class Workspace;

// "list_visual_baselines": the document's baselines, newest first.
Result<json::Value> list_visual_baselines(Workspace& workspace, Call const& call);
// "capture_visual_baseline": a new baseline of 1–32 slides ("name", the slide scope, "scale").
Result<json::Value> capture_visual_baseline(Workspace& workspace, Call const& call);
// "compare_visual_baseline": the slides drawn again and compared with baseline "baselineId".
Result<json::Value> compare_visual_baseline(Workspace& workspace, Call const& call);
// "delete_visual_baseline": baseline "baselineId" removed with its files.
Result<json::Value> delete_visual_baseline(Workspace& workspace, Call const& call);

}
