// A document service on a thread of the benchmark's own process, for the benchmarks that time
// requests through its socket: a private scratch workspace, the service over it, and opening a
// document there. A setup step that fails stops the binary (bench::fail).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bench {

// A new private folder under the temporary folder, made canonical, with an empty workspace
// folder "ws" inside it.
std::filesystem::path scratch_workspace(std::string_view name);

// Serves the workspace folder/"ws" (exports under folder/"out") on a thread of this process for
// the rest of its life; the socket's path.
std::string serve_in_process(std::filesystem::path const& folder);

// Opens a document of the workspace by its path there; the document's id.
std::string open_document(std::string const& socket, std::string_view path);

}
