// The desktop's clipboard through GTK: the node payload under its own target beside the usual
// text targets, images read as "image/png". Used on the run-loop thread only.
#pragma once

#include "desktop/clipboard.h"

#include <memory>

namespace desktop::clipboard {

std::unique_ptr<Board> gtk_board();

}
