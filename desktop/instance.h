// One running application per user session, the way desktop applications are unique on Linux:
// the application owns its identifier's name on the session bus, and a later launch hands the
// files it names to the instance that owns it, then ends. Without a session bus every launch runs
// on its own.
#pragma once

#include <string>
#include <vector>

namespace desktop {

// Whether an instance of the application `identifier` runs on the session bus and took this
// launch: its files (opened there; relative names are resolved against this launch's working
// folder), or without files a reopen. False without a session bus or a running instance, and
// when the hand-over cannot be made; the caller then starts as usual.
bool hand_to_running_instance(std::string const& identifier, std::vector<std::string> const& files);

}
