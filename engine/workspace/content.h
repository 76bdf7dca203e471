// The methods that add content and order slides: "create_content" (a slide, text, shape or
// component instance, selected afterwards), "move_slide" (a slide's place in a deck),
// "arrange_deck" (a deck's slides laid out on the canvas in deck order) and "duplicate_slide"
// (a slide copied beside itself, selected afterwards). Each is one undoable step; the planning is
// the authoring tools' (editing/authoring).
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "workspace/call.h"

namespace workspace {

class Workspace;

Result<json::Value> create_content(Workspace& workspace, Call const& call);
Result<json::Value> move_slide(Workspace& workspace, Call const& call);
Result<json::Value> arrange_deck(Workspace& workspace, Call const& call);
Result<json::Value> duplicate_slide(Workspace& workspace, Call const& call);

}
