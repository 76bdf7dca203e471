#include "desktop/run_events.h"

#include "desktop/commands.h"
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

void window_gone(Connection& connection, std::string const& label)
{
    if (connection.quitting.load(std::memory_order_acquire))
        return;
    // The service call waits on its socket; the window's record goes at once all the same.
    std::thread([socket = connection.socket, request = forget_request(label)] {
        (void)service::call(socket, request);
    }).detach();
    {
        std::lock_guard lock(connection.windows_lock);
        connection.windows.erase(label);
    }
    persist_session(connection);
    if (auto flushed = flush_store(connection); flushed.is_error())
        std::cerr << "Remember closed window: " << flushed.error().full_text() << "\n";
}

void application_ending(Connection& connection)
{
    std::vector<std::string> labels;
    {
        std::lock_guard lock(connection.windows_lock);
        for (auto const& [label, record] : connection.windows)
            labels.push_back(label);
    }
    for (auto const& label : labels)
        (void)service::call(connection.socket, forget_request(label));
    if (!connection.quitting.load(std::memory_order_acquire))
        persist_session(connection);
    (void)flush_store(connection);
}

}
