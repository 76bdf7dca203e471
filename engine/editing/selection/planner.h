// The action planner: one multi-selection action of the editor turned into a batch of edit
// operations, with the elements to select afterwards, the snap lines to draw and the offset that
// was used. The planner reads the document and the selection's geometry only; the caller
// previews the plan or applies its batch as one step.
//
// Every action runs in one frame: the offset is checked, the geometry of the selection is built,
// locked elements are refused, the action plans, and a plan of more than MAX_PLAN_OPERATIONS
// operations is refused. The actions are one table (k_actions in planner.cpp); duplicate, delete
// and cut are planned in duplicate.h, group, component and ungroup in grouping.h.
#pragma once

#include "document/document.h"
#include "editing/operation.h"
#include "editing/selection/geometry.h"
#include "editing/selection/plan.h"
#include "editing/selection/request.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace selection {

// The plan of one action over the document, with the roots laid out by `layout`.
Result<Plan> plan(Document const& document, Request const& request, Layout const& layout);

}
