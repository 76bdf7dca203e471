// lumora: the product's command-line companion. "serve" runs the local document service for a
// workspace on its private socket, "status" prints what the running service reports, and "stop"
// asks it to shut down. Errors and usage go to standard error; the exit status is 0 on success,
// 1 when the work failed and 2 when the command line was wrong.
#include "foundation/json.h"
#include "foundation/json_writer.h"
#include "foundation/memory.h"
#include "service/client.h"
#include "service/server.h"
#include "service/socket.h"
#include "workspace/workspace.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Turns the command line into one Options value, then either runs the service in this process or
// sends a single request to one already running. Both paths get their socket from socket_path, so
// status and stop need the same folder options as serve, or the same explicit socket, to reach it.
// Reported errors and normal endings all go through finish, which never returns, so parse and the
// helpers can end the process midway and their callers handle no error result.
constexpr std::string_view k_usage = R"(usage: lumora serve  [--root DIR] [--output-root DIR] [--socket PATH]
       lumora status [--root DIR] [--output-root DIR] [--socket PATH]
       lumora stop   [--root DIR] [--output-root DIR] [--socket PATH]

  serve   run the local document service of a workspace until it is asked to stop
  status  print the running service's status (starts nothing)
  stop    ask the running service to shut down

  --root DIR         the workspace folder (default: the current folder)
  --output-root DIR  the export folder (default: "exports" in the workspace folder)
  --socket PATH      the service socket (default: the private socket of the two folders)
)";

constexpr int k_failed = 1;
constexpr int k_usage_error = 2;

struct Options {
    std::string command;
    std::filesystem::path root { "." };
    // Stays empty when the flag is absent, so the default can be built from the final root
    // whatever the order of the flags.
    std::optional<std::filesystem::path> output_root;
    std::optional<std::string> socket;
};

// Ends the process without running static destructors: a service's connection threads may still
// be running.
[[noreturn]] void finish(int status)
{
    // _exit skips the flushing a normal exit performs, so text still buffered in the streams would
    // be lost without these calls.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

[[noreturn]] void usage_error(std::string_view message)
{
    std::cerr << "lumora: " << message << "\n" << k_usage;
    finish(k_usage_error);
}

[[noreturn]] void fail(Error const& error)
{
    std::cerr << "lumora: " << error.full_text() << "\n";
    finish(k_failed);
}

Options parse(int argc, char** argv)
{
    Options options;
    if (argc < 2)
        usage_error("a command is required");
    std::string_view const first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        std::cout << k_usage;
        finish(0);
    }
    if (first != "serve" && first != "status" && first != "stop")
        usage_error("unknown command " + std::string(first));
    options.command = first;
    // Each pass consumes a flag and its value. A repeated flag overwrites the earlier one, and the
    // value is taken as it stands: "--root --socket" sets the root to "--socket".
    for (int i = 2; i < argc; ++i) {
        std::string_view const flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::cout << k_usage;
            finish(0);
        }
        if (flag != "--root" && flag != "--output-root" && flag != "--socket")
            usage_error("unknown option " + std::string(flag));
        // Must come before the increment below: argv[argc] is null, and a std::string cannot be
        // built from a null pointer.
        if (i + 1 >= argc)
            usage_error(std::string(flag) + " needs a value");
        std::string const value = argv[++i];
        if (flag == "--root")
            options.root = value;
        else if (flag == "--output-root")
            options.output_root = value;
        else
            options.socket = value;
    }
    return options;
}

// With "--root /w" alone this gives /w/exports; an explicit export folder is used as given, not
// joined to the root.
std::filesystem::path output_root(Options const& options)
{
    return options.output_root.value_or(options.root / "exports");
}

std::string socket_path(Options const& options)
{
    if (options.socket)
        return *options.socket;
    auto path = service::default_socket(options.root, output_root(options));
    if (path.is_error())
        fail(path.release_error().with_context("Choose socket"));
    return path->string();
}

int serve(Options const& options)
{
    // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the process;
    // ignored, the write returns an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    auto workspace = workspace::Workspace::create(options.root, output_root(options));
    if (workspace.is_error())
        fail(workspace.release_error());
    auto const path = socket_path(options);
    auto listener = service::bind(path);
    if (listener.is_error())
        fail(listener.release_error());
    // Reads the workspace before release_value hands it to the service on the next line.
    std::cerr << "lumora: serving " << workspace->root().string() << " on " << path << "\n";
    auto served = service::serve(listener.release_value(), workspace.release_value(), service::ServeMode::Standalone);
    if (served.is_error())
        fail(served.release_error());
    return 0;
}

// Sends an object such as {"method": "status"} and prints the reply for that method only, so a
// successful stop is silent.
int ask(Options const& options, std::string_view method)
{
    auto const reply = service::call(socket_path(options), json::Value::object({ { "method", json::Value(method) } }));
    if (reply.is_error())
        fail(reply.error());
    if (method == "status")
        std::cout << json::write_pretty(reply.value()) << "\n";
    return 0;
}

}

int main(int argc, char** argv)
{
    auto const options = parse(argc, argv);
    if (options.command == "serve") {
        memory::keep_large_blocks();
        finish(serve(options));
    }
    // parse admits three commands, so whatever is left here besides status is stop. A command
    // added to parse needs its own branch, or it would send "shutdown".
    finish(ask(options, options.command == "status" ? "status" : "shutdown"));
}
