/*
 * Shows a workspace file to the user outside the application. reveal_path_command passes the path
 * through reveal_target, which resolves and checks it, and only then calls reveal, which relies on
 * that check and makes none of its own. reveal tries D-Bus first and falls back to starting a
 * program for the folder. Both ways block the calling thread until they are answered or fail.
 */
#include "desktop/reveal.h"

#include "foundation/fs.h"

#include <cerrno>
#include <cstring>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare environ; posix_spawn gets it so that the opener
// inherits this process's environment.
extern char** environ;

namespace desktop {

namespace {

// Asks the desktop's file manager to show the item selected; false when none answers.
bool show_in_file_manager(std::filesystem::path const& canonical)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    char* uri = g_filename_to_uri(canonical.c_str(), nullptr, nullptr);
    bool shown = false;
    if (uri) {
        char const* uris[] = { uri, nullptr };
        // Waits at most 10000 ms. A reply of whatever content counts as shown; a timeout, or no
        // owner for the name, gives null and leads to the folder fallback.
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
            g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        shown = reply != nullptr;
        if (reply)
            g_variant_unref(reply);
        g_clear_error(&error);
        g_free(uri);
    }
    g_object_unref(bus);
    return shown;
}

// Opens the folder that holds the item (the item itself when it is a folder) with "gio open".
Result<void> open_folder(std::filesystem::path const& canonical)
{
    std::error_code ignored;
    auto const folder = std::filesystem::is_directory(canonical, ignored) ? canonical : canonical.parent_path();
    std::string const program = "/usr/bin/gio";
    std::string const verb = "open";
    std::string const target = folder.string();
    char* argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>(verb.c_str()),
        const_cast<char*>(target.c_str()), nullptr };
    pid_t child = 0;
    // posix_spawn returns its error number, whereas waitpid below sets errno.
    if (int const failed = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ); failed != 0)
        return Error(std::strerror(failed));
    int status = 0;
    // A signal may interrupt the wait, which is then repeated; giving up would leave the child
    // unreaped.
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return Error(std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Error("Cannot reveal the file in the file manager");
    return {};
}

}

Result<std::filesystem::path> reveal_target(std::string const& path, std::filesystem::path const& workspace_root)
{
    std::error_code error;
    // Links are resolved before the comparison, so a link in the workspace is judged by where it
    // leads.
    auto const canonical = std::filesystem::canonical(path, error);
    if (error)
        return Error(error.message());
    if (!fs::is_inside(canonical, workspace_root))
        return Error("Path is outside the workspace");
    return canonical;
}

Result<void> reveal(std::filesystem::path const& canonical)
{
    if (show_in_file_manager(canonical))
        return {};
    return open_folder(canonical);
}

Result<json::Value> reveal_path_command(CommandEnvironment& env, Call const& call)
{
    std::string const path(call.args["path"].as_string());
    auto const canonical = TRY(reveal_target(path, env.connection.workspace_root));
    TRY(reveal(canonical));
    return json::Value();
}

}
