// The history label of a change: the short text the editor shows for undo and redo and that
// automatic checkpoints quote ("Move selection", "Change theme"). A request may name its own
// label; otherwise it is derived here from the method and, for a few methods, one more key.
// Stored histories, journals and checkpoints keep these texts, so they never change.
#pragma once

#include "foundation/json.h"

#include <string_view>

namespace workspace {

// The label derived from a request object; never fails. Anything that is not a request of a
// labelled method gets "Edit document".
std::string_view method_label(json::Value const& request);

}
