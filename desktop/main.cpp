// lumora-desktop: the desktop program. Start-up settles its configuration and its document
// service before any window exists; a step that cannot go on writes its text and the error to
// standard error and ends the process with exit status 101. Then the shell's run loop owns the
// process until the last window closes or the user quits. A launch while another instance runs
// hands its documents over and ends with status 0 before any of that.
#include "desktop/configuration.h"
#include "desktop/context.h"
#include "desktop/instance.h"
#include "desktop/shell.h"
#include "desktop/startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Ends the process without running static destructors: the service and writer threads may still
// be running.
[[noreturn]] void finish(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

std::filesystem::path own_executable(char const* argv0)
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::absolute(argv0) : path;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    // A launch while the application runs hands its documents to the running instance and ends.
    auto handed = desktop::document_list(args);
    auto const named = desktop::launch_files(args);
    handed.insert(handed.end(), named.begin(), named.end());
    if (desktop::hand_to_running_instance(std::string(desktop::IDENTIFIER), handed))
        finish(0);

    desktop::Surroundings surroundings;
    surroundings.args = args;
    if (char const* home = std::getenv("HOME"))
        surroundings.home = home;
    surroundings.development_root = LUMORA_DEVELOPMENT_ROOT;

    auto started = desktop::start(std::move(surroundings), own_executable(argv[0]));
    if (started.is_error()) {
        std::cerr << started.error().full_text() << "\n";
        finish(desktop::STARTUP_FAILED);
    }
    auto context = desktop::build_context_on_large_stack(assets::table());
    if (context.is_error()) {
        std::cerr << context.error().full_text() << "\n";
        finish(desktop::STARTUP_FAILED);
    }
    if (started->settings.ephemeral)
        context->main_window.private_data = true;

    desktop::ShellOptions options;
    options.automation = desktop::has_flag(args, "--automation");
    if (auto file = desktop::option(args, "--session-file"))
        options.session_file = *file;
    options.files = named;
    finish(desktop::run_shell(started.release_value(), context.release_value(), std::move(options)));
}
