#include "desktop/commands.h"

#include "desktop/clipboard.h"
#include "desktop/configuration.h"
#include "desktop/dialogs.h"
#include "desktop/quit.h"
#include "desktop/reveal.h"
#include "desktop/samples.h"
#include "service/client.h"

#include <algorithm>
#include <fmt/format.h>
#include <iostream>
#include <unistd.h>

namespace desktop {

namespace {

Error argument_error(std::string_view command, std::string_view key, std::string_view expected)
{
    return Error(fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected));
}

Result<std::string> text_argument(Call const& call, std::string_view command, std::string_view key)
{
    auto const text = call.args[key].get_string();
    if (!text)
        return argument_error(command, key, "a string");
    return std::string(*text);
}

json::Value optional_path(std::optional<std::filesystem::path> const& path)
{
    return path ? json::Value(path_text(*path)) : json::Value();
}

json::Value optional_text(std::optional<std::string> const& text)
{
    return text ? json::Value(*text) : json::Value();
}

Result<json::Value> window_ready(CommandEnvironment& env, Call const& call)
{
    {
        std::lock_guard lock(env.connection.windows_lock);
        if (auto found = env.connection.windows.find(call.label); found != env.connection.windows.end())
            found->second.ready = true;
    }
    std::cerr << "lumora window ready: " << call.label << "\n";
    return json::Value();
}

Result<json::Value> window_restored(CommandEnvironment& env, Call const& call)
{
    bool everyone = true;
    {
        std::lock_guard lock(env.connection.windows_lock);
        if (auto found = env.connection.windows.find(call.label); found != env.connection.windows.end())
            found->second.restored = true;
        everyone = std::all_of(env.connection.windows.begin(), env.connection.windows.end(),
            [](auto const& entry) { return entry.second.restored; });
    }
    if (everyone) {
        std::optional<std::string> active;
        {
            std::lock_guard lock(env.connection.pending_active_lock);
            active = std::exchange(env.connection.pending_active, std::nullopt);
        }
        if (active)
            (void)env.host.focus_window(*active);
    }
    persist_session(env.connection);
    std::cerr << "lumora view restored: " << call.label << "\n";
    return json::Value();
}

Result<json::Value> canvas_request(CommandEnvironment& env, Call const& call)
{
    auto const* request = call.args.find("request");
    if (!request)
        return argument_error("canvas_request", "request", "a value");
    auto outgoing = *request;
    auto const method = outgoing["method"].get_string();
    if (method == "get_editor_state" || method == "publish_editor_state")
        outgoing = outgoing.with("windowId", window_id(call.label));
    auto answer = service::call(env.connection.socket, outgoing);
    if (answer.is_error())
        return Error(answer.error().full_text());
    auto result = answer.release_value();
    if (!(result.is_object() && result.contains("workspace") && result.contains("outputRoot")))
        return result;

    // A status answer: the window's own start-up facts go with it, from a copy of its record.
    WindowSpec record;
    {
        std::lock_guard lock(env.connection.windows_lock);
        if (auto found = env.connection.windows.find(call.label); found != env.connection.windows.end())
            record = found->second;
    }
    std::optional<std::string> notice;
    {
        std::lock_guard lock(env.connection.session_notice_lock);
        notice = env.connection.session_notice;
    }
    json::Value agent;
    if (env.connection.agent_command) {
        std::vector<json::Value> argv(env.connection.agent_command->begin(), env.connection.agent_command->end());
        agent = json::Value::array(std::move(argv));
    }
    result = result.with("socket", env.connection.socket)
                 .with("initialDocument", optional_path(record.document))
                 .with("sampleRoot", optional_path(env.connection.sample_root))
                 .with("agentCommand", agent)
                 .with("focusRoot", optional_text(record.focus_root))
                 .with("focusNode", optional_text(record.focus_node))
                 .with("initialView", record.view ? record.view->to_value() : json::Value())
                 .with("windowLabel", call.label)
                 .with("sessionNotice", optional_text(notice));
    std::cerr << "lumora frontend connected: " << call.label << "\n";
    return result;
}

Result<json::Value> frontend_error(CommandEnvironment&, Call const& call)
{
    auto message = TRY(text_argument(call, "frontend_error", "message"));
    // The first 4000 characters, not cut inside one.
    size_t bytes = 0;
    for (size_t characters = 0; bytes < message.size() && characters < 4000; ++characters) {
        ++bytes;
        while (bytes < message.size() && (static_cast<unsigned char>(message[bytes]) & 0xC0) == 0x80)
            ++bytes;
    }
    message.resize(bytes);
    std::cerr << "lumora frontend error [" << call.label << "]: " << message << "\n";
    return json::Value();
}

Result<json::Value> focus_window(CommandEnvironment& env, Call const& call)
{
    auto const label = TRY(text_argument(call, "focus_window", "label"));
    bool known = false;
    {
        std::lock_guard lock(env.connection.windows_lock);
        known = env.connection.windows.contains(label);
    }
    if (!known || !env.host.has_window(label))
        return Error("Window not found");
    TRY(env.host.focus_window(label));
    return json::Value();
}

Result<json::Value> list_windows_command(CommandEnvironment& env, Call const&)
{
    return list_windows(env.connection);
}

Result<json::Value> flush_session(CommandEnvironment& env, Call const&)
{
    std::optional<session::Store> store;
    {
        std::lock_guard lock(env.connection.store_lock);
        store = env.connection.store;
    }
    if (store)
        TRY(store->flush());
    return json::Value();
}

// In name order.
constexpr Command k_commands[] = {
    { "canvas_request", Mode::Asynchronous, canvas_request },
    { "choose_document", Mode::Asynchronous, choose_document_command },
    { "choose_export_folder", Mode::Asynchronous, choose_export_folder_command },
    { "choose_image", Mode::Asynchronous, choose_image_command },
    { "choose_new_document", Mode::Asynchronous, choose_new_document_command },
    { "flush_session", Mode::Asynchronous, flush_session },
    { "focus_window", Mode::Synchronous, focus_window },
    { "frontend_error", Mode::Synchronous, frontend_error },
    { "list_windows", Mode::Synchronous, list_windows_command },
    { "open_sample", Mode::Synchronous, open_sample_command },
    { "quit_app", Mode::Synchronous, quit_app_command },
    { "quit_ready", Mode::Synchronous, quit_ready_command },
    { "read_clipboard", Mode::Asynchronous, clipboard::read_command },
    { "reveal_path", Mode::Asynchronous, reveal_path_command },
    { "window_ready", Mode::Synchronous, window_ready },
    { "window_restored", Mode::Synchronous, window_restored },
    { "write_clipboard", Mode::Synchronous, clipboard::write_command },
};

}

std::span<Command const> command_table()
{
    return k_commands;
}

Command const* find_command(std::string_view name)
{
    auto const* found = std::lower_bound(std::begin(k_commands), std::end(k_commands), name,
        [](Command const& command, std::string_view key) { return command.name < key; });
    return found != std::end(k_commands) && found->name == name ? found : nullptr;
}

std::string window_id(std::string_view label)
{
    return fmt::format("{}:{}", ::getpid(), label);
}

}
