// The desktop program's start-up settings: what the command line and the app-defaults file
// ("connection.json" in the resources folder) say, in that order of precedence, over the
// built-in defaults. Nothing here talks to the document service; start-up does that with the
// settings made here.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// The argument after the first argument equal to `flag` (argument 0 takes part in the scan); none
// when no argument equals it or its first occurrence is the last argument. The value is taken as
// it stands, even when it looks like another option.
std::optional<std::string> option(std::span<std::string const> args, std::string_view flag);
// Whether the exact argument is anywhere on the command line.
bool has_flag(std::span<std::string const> args, std::string_view flag);
// The successor of every "--document", in command-line order.
std::vector<std::string> document_list(std::span<std::string const> args);
// The files a launch names by themselves, as a file manager passes them: every argument after
// the program's own that is neither an option nor the value of one, in command-line order.
std::vector<std::string> launch_files(std::span<std::string const> args);

// "Resources" beside the executable's folder (build/Resources for build/bin/lumora-desktop).
std::optional<std::filesystem::path> resources_folder(std::filesystem::path const& executable);
// The app-defaults object: an empty object when the file is missing, unreadable or not JSON; a
// value that is not an object has none of the keys.
json::Value read_app_defaults(std::optional<std::filesystem::path> const& resources);

struct Settings {
    bool portable = false;
    bool ephemeral = false;
    // A location was named: by --root, --output-root or --socket, or by any of "root",
    // "outputRoot" or "socket" in the app defaults, whatever its value.
    bool explicit_location = false;
    std::filesystem::path root;
    std::filesystem::path output_root;
    std::string socket;
    std::vector<std::string> documents;
    std::optional<std::string> focus_root;
    std::optional<std::string> focus_node;
    std::optional<std::string> chat_endpoint;
    std::optional<std::string> chat_model;
};

// What start-up reads of its surroundings, given explicitly so that tests can set it.
struct Surroundings {
    std::vector<std::string> args;
    json::Value app_defaults;
    std::optional<std::string> home;
    std::filesystem::path development_root;
};

// Settles the roots and the socket and creates the export root. Fails with "Find your home
// folder", "Create export directory: {error}" or "Choose socket: {error}" (the default socket is
// worked out even when --socket is given, so a workspace root that does not exist fails here).
Result<Settings> settle(Surroundings const& surroundings);

// The agent's tool server: the companion tool (in the resources folder, else beside the
// executable) with "mcp" and "--app-defaults" (portable, not ephemeral, no explicit location) or
// "--socket" and the socket. None without the tool.
std::optional<std::vector<std::string>> agent_command(Settings const& settings,
    std::optional<std::filesystem::path> const& resources, std::filesystem::path const& executable_folder);

// Where new documents and sample copies go: in portable mode the export root's parent when it lies
// inside the workspace, else the export root when it lies inside the workspace, else the
// workspace. Both roots canonical.
std::filesystem::path documents_folder(
    bool portable, std::filesystem::path const& exports, std::filesystem::path const& workspace);

// Copies the document files of `source` into ".tessary/samples" of the canonical workspace root,
// never replacing a copy that is already there; answers that private folder (canonical). The first
// error ends the copying; files already copied stay.
Result<std::filesystem::path> copy_samples(std::filesystem::path const& source, std::filesystem::path const& workspace);

// A path's text as the interface shows it: invalid UTF-8 replaced.
std::string path_text(std::filesystem::path const& path);

}
