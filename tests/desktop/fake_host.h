// A window system for the command tests: windows are labels, and every request is recorded.
#pragma once

#include "desktop/commands.h"
#include "desktop/windows.h"

#include <set>
#include <string>
#include <vector>

namespace desktop_test {

// One recorded emit call. Without a label the event is meant for every window; with one, for that
// window alone.
struct Event {
    std::string name;
    json::Value payload;
    std::optional<std::string> label;
};

// Holds its own set of labels next to the connection's registry, and create_window adds to both.
// The connection is kept by reference and must outlive the host.
class FakeHost final : public desktop::Host {
public:
    explicit FakeHost(desktop::Connection& connection)
        : m_connection(connection)
    {
    }
    bool has_window(std::string const& label) override { return windows.contains(label); }
    Result<void> focus_window(std::string const& label) override
    {
        focused.push_back(label);
        return {};
    }
    void present_window(std::string const& label) override { presented.push_back(label); }
    Result<void> set_title(std::string const& label, std::string const& text) override
    {
        // Refuses before storing, so the earlier title stays in the map.
        if (refuse_titles)
            return Error("The window refused its title");
        titles[label] = text;
        return {};
    }
    Result<std::string> create_window(desktop::WindowSpec record) override
    {
        // fetch_add returns the value before the increment: a sequence of 3 gives "document-3" and
        // leaves 4 for the next window.
        auto const label = desktop::document_label(m_connection.sequence.fetch_add(1));
        {
            // The inner block limits the lock to the registry write; the host's own lists are
            // changed after its release.
            std::lock_guard lock(m_connection.windows_lock);
            m_connection.windows[label] = record;
        }
        windows.insert(label);
        created.push_back(label);
        return label;
    }
    void emit(std::string const& name, json::Value const& payload, std::optional<std::string> const& label) override
    {
        events.push_back({ name, payload, label });
    }
    std::optional<std::string> menu_window() override { return menu; }
    void quit() override { ++quits; }

    // Starting labels, which a fixture may copy into the connection's registry.
    std::set<std::string> windows { "main", "document-1", "document-2" };
    std::vector<std::string> focused;
    std::vector<std::string> presented;
    std::map<std::string, std::string> titles;
    std::vector<std::string> created;
    std::vector<Event> events;
    std::optional<std::string> menu;
    bool refuse_titles = false;
    int quits = 0;

private:
    desktop::Connection& m_connection;
};

}
