/*
 * Keeps the shared Connection in step as windows close, files arrive and the application ends. Its
 * window map is touched here only under windows_lock, and its quitting flag makes window_gone do
 * nothing and application_ending skip the layout save. Closing a window and ending the application
 * send the same forget request to the service; the remaining functions turn URLs into paths and
 * pass work to the Host.
 */
#include "desktop/run_events.h"

#include "desktop/documents.h"
#include "foundation/encoding.h"
#include "foundation/url.h"
#include "service/client.h"

#include <iostream>
#include <thread>
#include <vector>

namespace desktop {

namespace {

json::Value forget_request(std::string const& label)
{
    return json::Value::object({ { "method", "remove_editor_state" }, { "windowId", window_id(label) } });
}

}

void window_gone(Connection& connection, Chats& chats, std::string const& label)
{
    if (connection.quitting.load(std::memory_order_acquire))
        return;
    chats.close(label);
    // The service call waits on its socket; the window's record goes at once all the same.
    std::thread([socket = connection.socket, request = forget_request(label)] {
        (void)service::call(socket, request);
    }).detach();
    {
        // The record goes before persist_session runs, so the registry no longer holds the closed
        // window when the layout is saved.
        std::lock_guard lock(connection.windows_lock);
        connection.windows.erase(label);
    }
    persist_session(connection);
    if (auto flushed = flush_store(connection); flushed.is_error())
        std::cerr << "Remember closed window: " << flushed.error().full_text() << "\n";
}

void application_ending(Connection& connection, Chats& chats)
{
    std::vector<std::string> labels;
    {
        // Only the labels are copied under the lock, so it is not held during the service calls
        // that follow.
        std::lock_guard lock(connection.windows_lock);
        for (auto const& [label, record] : connection.windows)
            labels.push_back(label);
    }
    // These calls run one by one on this thread; a detached thread as in window_gone could be cut
    // off by the end of the process.
    for (auto const& label : labels)
        (void)service::call(connection.socket, forget_request(label));
    if (!connection.quitting.load(std::memory_order_acquire))
        persist_session(connection);
    (void)flush_store(connection);
    chats.shutdown();
}

std::optional<std::filesystem::path> local_file(std::string_view text)
{
    auto parsed = url::parse(text);
    if (parsed.is_error() || parsed->scheme != "file")
        return std::nullopt;
    if (parsed->host && !parsed->host->empty() && *parsed->host != "localhost")
        return std::nullopt;
    if (!parsed->path.starts_with('/'))
        return std::nullopt;
    auto decoded = encoding::percent_decode(parsed->path);
    // A NUL would cut the path short in system calls that take C strings.
    if (decoded.is_error() || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(decoded.release_value());
}

void open_files(Connection& connection, Host& host, std::vector<std::string> const& urls)
{
    for (auto const& text : urls)
        if (auto path = local_file(text))
            open_file(connection, host, *path);
}

void reopen(Host& host, std::optional<std::string> const& frontmost)
{
    if (frontmost && host.has_window(*frontmost)) {
        host.present_window(*frontmost);
        return;
    }
    (void)host.create_window(WindowSpec {});
}

}
