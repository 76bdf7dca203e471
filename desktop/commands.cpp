/*
 * Finds a page command by name, checks its arguments against its table row and holds a few small
 * handlers; the other handlers come through the included headers. The row from find_command drives
 * check_arguments, which asks mismatch about the values present and words a wrong kind with
 * argument_error. The row's handler then takes the environment and the call. The table is
 * constant, so the state that handlers share is reached through CommandEnvironment.
 */
#include "desktop/commands.h"

#include "desktop/bridge.h"
#include "desktop/clipboard.h"
#include "desktop/configuration.h"
#include "desktop/dialogs.h"
#include "desktop/documents.h"
#include "desktop/menu_state.h"
#include "desktop/presentation.h"
#include "desktop/quit.h"
#include "desktop/readiness.h"
#include "desktop/reveal.h"
#include "desktop/samples.h"
#include "desktop/view_commands.h"

#include <algorithm>
#include <fmt/format.h>
#include <iostream>
#include <unistd.h>

namespace desktop {

namespace {

Result<json::Value> frontend_error(CommandEnvironment&, Call const& call)
{
    std::string message(call.args["message"].as_string());
    // The first 4000 characters, not cut inside one.
    size_t bytes = 0;
    // Each round takes one lead byte and then the continuation bytes (10xxxxxx) behind it, so "é"
    // (C3 A9) counts as one character and two bytes. `bytes` never passes the size, so the resize
    // below can only shorten the message.
    for (size_t characters = 0; bytes < message.size() && characters < 4000; ++characters) {
        ++bytes;
        while (bytes < message.size() && (static_cast<unsigned char>(message[bytes]) & 0xC0) == 0x80)
            ++bytes;
    }
    message.resize(bytes);
    std::cerr << "lumora frontend error [" << call.label << "]: " << message << "\n";
    return json::Value();
}

Result<json::Value> list_windows_command(CommandEnvironment& env, Call const&)
{
    return json::Value::object({ { "windows", list_windows(env.connection) } });
}

Result<json::Value> flush_session(CommandEnvironment& env, Call const&)
{
    std::optional<session::Store> store;
    {
        // The lock covers only the copy. The flush runs on that copy after the lock is released,
        // so threads that need store_lock do not wait for it. Without a store there is nothing to
        // flush and the command succeeds.
        std::lock_guard lock(env.connection.store_lock);
        store = env.connection.store;
    }
    if (store)
        TRY(store->flush());
    return json::Value();
}

// Short names for the kinds, so that each row of the table fits on one line.
constexpr auto S = Kind::String;
constexpr auto B = Kind::Boolean;
constexpr auto U = Kind::U64;
constexpr auto J = Kind::Json;
constexpr auto V = Kind::View;
constexpr auto M = Kind::Map;
constexpr auto L = Kind::Strings;
constexpr bool OPTIONAL = true;

// In name order, one row a line: name, where it runs, its arguments, its handler.
constexpr Command k_commands[] = {
    { "canvas_request", Mode::Asynchronous, { { { "request", J } } }, canvas_request },
    { "choose_document", Mode::Asynchronous, {}, choose_document_command },
    { "choose_export_folder", Mode::Asynchronous, { { { "directory", S } } }, choose_export_folder_command },
    { "choose_image", Mode::Asynchronous, {}, choose_image_command },
    { "choose_new_document", Mode::Asynchronous, { { { "sourcePath", J, OPTIONAL } } }, choose_new_document_command },
    { "flush_session", Mode::Asynchronous, {}, flush_session },
    { "focus_window", Mode::Synchronous, { { { "label", S } } }, focus_window },
    { "frontend_error", Mode::Synchronous, { { { "message", S } } }, frontend_error },
    { "list_windows", Mode::Synchronous, {}, list_windows_command },
    { "new_window", Mode::Asynchronous, { { { "path", S, OPTIONAL }, { "view", V, OPTIONAL } } }, new_window },
    { "open_sample", Mode::Synchronous, { { { "name", S }, { "title", S } } }, open_sample_command },
    { "presentation_fullscreen", Mode::Synchronous, { { { "action", S } } }, presentation_fullscreen },
    { "quit_app", Mode::Synchronous, {}, quit_app_command },
    { "quit_ready", Mode::Synchronous, { { { "token", U }, { "ready", B } } }, quit_ready_command },
    { "read_clipboard", Mode::Asynchronous, {}, clipboard::read_command },
    { "remember_view", Mode::Synchronous, { { { "view", V, OPTIONAL } } }, remember_view },
    { "restore_keyboard", Mode::Synchronous, {}, restore_keyboard },
    { "reveal_path", Mode::Asynchronous, { { { "path", S } } }, reveal_path_command },
    { "set_menu_state", Mode::Synchronous, { { { "enabled", M }, { "checked", M } } }, set_menu_state },
    { "set_recent_documents", Mode::Synchronous, { { { "paths", L } } }, set_recent_documents },
    { "set_window_document", Mode::Asynchronous, { { { "path", S } } }, set_window_document },
    { "window_ready", Mode::Synchronous, {}, window_ready },
    { "window_restored", Mode::Synchronous, {}, window_restored },
    { "write_clipboard", Mode::Synchronous, { { { "payload", S }, { "plainText", S } } }, clipboard::write_command },
};

// Whether the value is of the kind, and the kind's name for the error otherwise.
std::optional<std::string_view> mismatch(Kind kind, json::Value const& value)
{
    // An empty answer means the value fits. Json accepts whatever it is given, null included, and
    // leaves the checking to the handler.
    switch (kind) {
    case Kind::String:
        return value.is_string() ? std::nullopt : std::optional<std::string_view>("a string");
    case Kind::Boolean:
        return value.is_bool() ? std::nullopt : std::optional<std::string_view>("a boolean");
    case Kind::U64:
        return value.get_u64() ? std::nullopt : std::optional<std::string_view>("u64");
    case Kind::Json:
        return std::nullopt;
    case Kind::View:
        return value.is_object() && session::View::read(value).is_ok()
            ? std::nullopt
            : std::optional<std::string_view>("a window view");
    case Kind::Map: {
        // The object test comes first because the members are read only once the value is known to
        // be an object. An empty object fits, since all_of holds for an empty range.
        bool const fits = value.is_object()
            && std::all_of(value.as_object().begin(), value.as_object().end(),
                [](json::Member const& member) { return member.value.is_bool(); });
        return fits ? std::nullopt : std::optional<std::string_view>("an object of booleans");
    }
    case Kind::Strings: {
        bool const fits = value.is_array()
            && std::all_of(value.as_array().begin(), value.as_array().end(),
                [](json::Value const& item) { return item.is_string(); });
        return fits ? std::nullopt : std::optional<std::string_view>("an array of strings");
    }
    }
    return std::nullopt;
}

}

std::span<Command const> command_table()
{
    return k_commands;
}

Command const* find_command(std::string_view name)
{
    // The binary search relies on the rows being sorted by name in byte order; a row out of place
    // could make an existing command unfindable. lower_bound answers the first name not less than
    // the key, so the equality test below rejects a near miss: "quit" lands on "quit_app" and
    // gives null.
    auto const* found = std::lower_bound(std::begin(k_commands), std::end(k_commands), name,
        [](Command const& command, std::string_view key) { return command.name < key; });
    return found != std::end(k_commands) && found->name == name ? found : nullptr;
}

Result<void> check_arguments(Command const& command, json::Value const& args)
{
    for (auto const& argument : command.arguments) {
        // Unused slots of the fixed-size array have an empty key, so the first one ends the row.
        if (argument.key.empty())
            break;
        auto const* value = args.is_object() ? args.find(argument.key) : nullptr;
        // Null counts as missing except for a Json argument, where it is a value of its own:
        // {"request": null} passes for canvas_request, while {"path": null} fails for reveal_path.
        // Arguments that are not an object count as having no keys, so they pass only where
        // nothing is required. Keys the row does not declare are ignored.
        if (!value || (value->is_null() && argument.kind != Kind::Json)) {
            if (argument.optional)
                continue;
            return Error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                argument.key, command.name, command.name, argument.key));
        }
        if (auto expected = mismatch(argument.kind, *value))
            return argument_error(command.name, argument.key, *expected);
    }
    return {};
}

Error argument_error(std::string_view command, std::string_view key, std::string_view expected)
{
    return Error(fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected));
}

std::string window_id(std::string_view label)
{
    // Process 4321 and label "document-2" give "4321:document-2", so equal labels in two running
    // processes stay apart.
    return fmt::format("{}:{}", ::getpid(), label);
}

}
