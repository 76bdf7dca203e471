/*
 * Turns the command line and the app defaults into start-up settings, and works out the folders
 * and the agent command that follow from them. The object from read_app_defaults goes into
 * Surroundings, and settle combines it with the arguments through resolve and the option scanners.
 * agent_command then builds on the finished Settings, while documents_folder and copy_samples work
 * on canonical roots passed to them. No state is kept between calls, but settle and copy_samples
 * create folders on disk.
 */
#include "desktop/configuration.h"

#include "document/document.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/utf.h"
#include "service/socket.h"

#include <fcntl.h>
#include <system_error>

namespace desktop {

namespace {

// The app-defaults value of `key` when it is a string.
std::optional<std::string> defaults_text(json::Value const& defaults, std::string_view key)
{
    if (auto const* value = defaults.find(key); value && value->is_string())
        return std::string(value->as_string());
    return std::nullopt;
}

// The flag wins over the app default, which wins over the fallback. A default that is not a string
// is passed over as if it were absent.
std::filesystem::path resolve(std::span<std::string const> args, std::string_view flag, json::Value const& defaults,
    std::string_view key, std::filesystem::path fallback)
{
    if (auto value = option(args, flag))
        return *value;
    if (auto value = defaults_text(defaults, key))
        return *value;
    return fallback;
}

bool is_file(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The folder at `path` (made with mode 0700 when missing), canonical and inside `parent`.
Result<std::filesystem::path> private_folder(std::filesystem::path const& path, std::filesystem::path const& parent)
{
    // mkdir makes a single level, so the parent must exist already.
    if (!TRY(fs::stat_if_exists(path.string())))
        TRY(fs::mkdir(path.string(), 0700));
    auto canonical = std::filesystem::path(TRY(fs::realpath(path.string())));
    // The test is made on the canonical path, so a link that leads out of `parent` is refused even
    // though its own name lies inside.
    if (!fs::is_inside(canonical, parent))
        return Error("Sample folder is outside the workspace");
    return canonical;
}

}

std::optional<std::string> option(std::span<std::string const> args, std::string_view flag)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag)
            return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    }
    return std::nullopt;
}

bool has_flag(std::span<std::string const> args, std::string_view flag)
{
    return std::find(args.begin(), args.end(), flag) != args.end();
}

std::vector<std::string> document_list(std::span<std::string const> args)
{
    std::vector<std::string> documents;
    // Written as i + 1 < size because size - 1 would wrap round for an empty list. The value is
    // not skipped: "--document --document x" gives "--document" and "x".
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--document")
            documents.push_back(args[i + 1]);
    return documents;
}

std::vector<std::string> launch_files(std::span<std::string const> args)
{
    // The options that take the next argument as their value.
    static constexpr std::string_view valued[]
        = { "--root", "--output-root", "--socket", "--document", "--focus-root", "--focus-node", "--session-file" };
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string_view const arg = args[i];
        // Skipping the value keeps it from being taken for a file: "lumora-desktop a --root /w b"
        // gives a and b. An option that takes a value must be listed in `valued`, or its value
        // would be opened as a document.
        if (std::find(std::begin(valued), std::end(valued), arg) != std::end(valued)) {
            ++i;
            continue;
        }
        if (!arg.starts_with("-"))
            files.push_back(args[i]);
    }
    return files;
}

std::optional<std::filesystem::path> resources_folder(std::filesystem::path const& executable)
{
    auto const folder = executable.parent_path();
    // A bare "bin/lumora-desktop" has the folder "bin" with no parent path, so there is no place
    // to look and the answer is none.
    if (folder.empty() || !folder.has_parent_path())
        return std::nullopt;
    return folder.parent_path() / "Resources";
}

json::Value read_app_defaults(std::optional<std::filesystem::path> const& resources)
{
    if (!resources)
        return json::Value::empty_object();
    auto file = fs::open_regular((*resources / "connection.json").string());
    if (file.is_error())
        return json::Value::empty_object();
    auto bytes = fs::read_all(*file, 1 << 20);
    if (bytes.is_error())
        return json::Value::empty_object();
    auto value = json::read_strict(*bytes);
    return value.is_ok() ? value.release_value() : json::Value::empty_object();
}

Result<Settings> settle(Surroundings const& surroundings)
{
    auto const& args = surroundings.args;
    auto const& defaults = surroundings.app_defaults;
    if (!surroundings.home)
        return Error("Find your home folder");
    std::filesystem::path const home = *surroundings.home;

    Settings settings;
    if (auto const* portable = defaults.find("portableDefaults"); portable && portable->is_bool())
        settings.portable = portable->as_bool();
    // With home /home/u the portable fallbacks are /home/u and /home/u/Documents/lumora/Exports;
    // otherwise they are the development root and its "exports".
    settings.root = resolve(args, "--root", defaults, "root", settings.portable ? home : surroundings.development_root);
    settings.output_root = resolve(args, "--output-root", defaults, "outputRoot",
        settings.portable ? home / "Documents/lumora/Exports" : surroundings.development_root / "exports");

    std::error_code error;
    std::filesystem::create_directories(settings.output_root, error);
    if (error)
        return Error(error.message()).with_context("Create export directory");

    auto default_socket = service::default_socket(settings.root, settings.output_root);
    if (default_socket.is_error())
        return default_socket.release_error().with_context("Choose socket");
    settings.socket = resolve(args, "--socket", defaults, "socket", *default_socket).string();

    settings.ephemeral = has_flag(args, "--ephemeral-service");
    // This asks only whether the keys are present, so "root": 5 counts as a named location
    // although resolve passes it over. agent_command then names the socket explicitly.
    settings.explicit_location = option(args, "--root") || option(args, "--output-root") || option(args, "--socket")
        || defaults.contains("root") || defaults.contains("outputRoot") || defaults.contains("socket");
    settings.documents = document_list(args);
    settings.focus_root = option(args, "--focus-root");
    settings.focus_node = option(args, "--focus-node");
    settings.chat_endpoint = defaults_text(defaults, "chatEndpoint");
    settings.chat_model = defaults_text(defaults, "chatModel");
    return settings;
}

std::optional<std::vector<std::string>> agent_command(Settings const& settings,
    std::optional<std::filesystem::path> const& resources, std::filesystem::path const& executable_folder)
{
    std::optional<std::filesystem::path> tool;
    if (resources && is_file(*resources / "lumora"))
        tool = *resources / "lumora";
    else if (is_file(executable_folder / "lumora"))
        tool = executable_folder / "lumora";
    if (!tool)
        return std::nullopt;
    std::vector<std::string> command { path_text(*tool), "mcp" };
    if (settings.portable && !settings.ephemeral && !settings.explicit_location) {
        command.push_back("--app-defaults");
    } else {
        command.push_back("--socket");
        command.push_back(settings.socket);
    }
    return command;
}

std::filesystem::path documents_folder(
    bool portable, std::filesystem::path const& exports, std::filesystem::path const& workspace)
{
    // A root path is its own parent, which the inequality excludes. Portable exports at
    // /home/u/Documents/lumora/Exports in the workspace /home/u give /home/u/Documents/lumora.
    if (portable && exports.has_parent_path() && exports.parent_path() != exports
        && fs::is_inside(exports.parent_path(), workspace))
        return exports.parent_path();
    if (fs::is_inside(exports, workspace))
        return exports;
    return workspace;
}

Result<std::filesystem::path> copy_samples(std::filesystem::path const& source, std::filesystem::path const& workspace)
{
    // The order matters: "samples" is made inside the hidden folder and checked against its
    // canonical path.
    auto const hidden = TRY(private_folder(workspace / ".tessary", workspace));
    auto const target = TRY(private_folder(hidden / "samples", hidden));
    for (auto const& name : TRY(fs::list_dir(source.string()))) {
        if (!document::is_document_path(name))
            continue;
        auto copy = fs::open((target / name).string(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // O_EXCL makes the open fail when the name is taken. lstat sees the entry itself, so even
        // a dangling link counts as taken; with no entry there, the open's own error is reported.
        if (copy.is_error()) {
            // A copy made earlier stays as it is, even when the shipped sample changed since.
            if (TRY(fs::lstat_if_exists((target / name).string())))
                continue;
            return copy.release_error();
        }
        auto original = TRY(fs::open_regular((source / name).string()));
        auto const bytes = TRY(fs::read_all(original, SIZE_MAX));
        TRY(fs::write_all(*copy, bytes));
        TRY(fs::fsync(*copy));
        TRY(fs::close(*copy));
    }
    // The answer is ".tessary" itself, not the "samples" folder inside it.
    return hidden;
}

std::string path_text(std::filesystem::path const& path)
{
    return utf::decode_lossy(path.native());
}

}
