// Start-up of the desktop program, before any window exists: settles the roots and the socket,
// makes sure a document service of this version answers on the socket for exactly these two
// folders (the shared service process, the development bridge script, or a service run on a
// thread of this process), copies the shipped samples into the workspace's private folder and
// builds the shell's shared state with the first window's record. Every step that cannot go on
// fails with its step's text; the caller ends the process with exit status 101.
#pragma once

#include "desktop/chats.h"
#include "desktop/configuration.h"
#include "desktop/windows.h"
#include "foundation/error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// The exit status of a start-up that cannot go on.
inline constexpr int STARTUP_FAILED = 101;

struct Started {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Chats> chats;
    Settings settings;
    std::optional<std::filesystem::path> resources;
};

// `executable` is the program's own path; `development_root` the source tree it was built from.
Result<Started> start(Surroundings surroundings, std::filesystem::path const& executable);

// The status answer must come from this version's service for these two canonical roots; fails
// with "Restart older local service: …" or names both workspaces or both export folders.
Result<void> check_status(json::Value const& status, std::string const& workspace, std::string const& exports);

}
