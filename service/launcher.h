// The shared service process: one `lumora serve` per pair of roots that every program of the
// user (the desktop application, the companion tool's MCP server) reuses. ensure_daemon reuses a
// running service of this program's version, asks an older one to stop, refuses to displace a
// newer one, and otherwise starts one and waits until it answers. Launchers of one socket folder
// queue behind "launcher.lock", so only one of them starts a process; the service's output is
// appended to "service.log" beside it.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The companion tool at `tool` is started as `tool serve --root R --output-root O --socket S`
// when no usable service answers; the answer is the "status" result of the service that serves
// the two canonical roots and reports this program's version. Lock wait, hand-over and start-up
// share one budget of 15 seconds. The started process outlives the launcher.
Result<json::Value> ensure_daemon(std::filesystem::path const& tool, std::filesystem::path const& root,
    std::filesystem::path const& output_root, std::string const& socket_path);

// Stops the standalone service on the socket when its version `running` is older than this
// program's, and waits (up to about 5 seconds) until it no longer accepts connections.
Result<void> retire(std::string const& socket_path, std::string_view running);

// A version as numbers: the parts between dots, each an unsigned decimal number with an optional
// leading "+"; nothing when any part is empty or not such a number.
std::optional<std::vector<uint64_t>> release(std::string_view version);

}
