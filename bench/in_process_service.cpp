/*
 * Sets up a scratch folder, a service over it and open documents, in that order; the folder path
 * and then the socket path are what one call hands to the next.
 */
#include "in_process_service.h"

#include "foundation/json.h"
#include "foundation/memory.h"
#include "reporter.h"
#include "service/client.h"
#include "service/server.h"
#include "service/socket.h"
#include "workspace/workspace.h"

#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <thread>

namespace bench {

std::filesystem::path scratch_workspace(std::string_view name)
{
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a mutable
    // string.
    auto pattern = (std::filesystem::temp_directory_path() / fmt::format("lumora-{}-XXXXXX", name)).string();
    if (mkdtemp(pattern.data()) == nullptr)
        fail("cannot make a scratch folder");
    auto folder = std::filesystem::canonical(pattern);
    std::filesystem::create_directory(folder / "ws");
    return folder;
}

std::string serve_in_process(std::filesystem::path const& folder)
{
    // The process keeps its freed large blocks, as `lumora serve` does, so that the service's
    // figures are those of the real one.
    memory::keep_large_blocks();
    auto socket = (folder / "s" / "service.sock").string();
    auto workspace = checked(workspace::Workspace::create(folder / "ws", folder / "out"));
    // Bound before the thread starts, so a failure stops the binary here, on the caller's thread.
    auto listener = checked(service::bind(socket));
    // The captures are const inside the lambda but their pointees are not, which lets serve take
    // both by move.
    std::thread([listener = std::make_shared<service::LocalListener>(std::move(listener)),
                    workspace = std::make_shared<workspace::Workspace>(std::move(workspace))] {
        (void)service::serve(std::move(*listener), std::move(*workspace), service::ServeMode::InProcess);
    }).detach();
    return socket;
}

std::string open_document(std::string const& socket, std::string_view path)
{
    auto const opened = checked(service::call(
        socket, json::Value::object({ { "method", json::Value("open_document") }, { "path", json::Value(path) } })));
    return std::string(opened["documentId"].as_string());
}

}
