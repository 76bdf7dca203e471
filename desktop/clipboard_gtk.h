// The desktop's clipboard through GTK: the node payload under its own target beside the usual
// text targets, images read as "image/png". The clipboard is written on the run-loop thread and
// read from a worker thread, which waits while the run loop asks the clipboard's owner.
#pragma once

#include "desktop/clipboard.h"

#include <memory>

namespace desktop::clipboard {

std::unique_ptr<Board> gtk_board();

}
