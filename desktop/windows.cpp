/*
 * These functions keep the window records in Connection and turn them into the saved layout.
 * record_frame writes a measured frame into a record; persist_session takes a snapshot of all
 * records and hands it to the store, and flush_store flushes that store. The locks are taken in
 * one order, windows_lock before focused_lock or store_lock.
 */
#include "desktop/windows.h"

#include "desktop/configuration.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <iostream>

namespace desktop {

std::string document_label(uint64_t number)
{
    return fmt::format("document-{}", number);
}

// Steps 28 per window and wraps after eight: 0 gives 70, 3 gives 154, 7 gives 266 and 8 gives 70
// again.
int cascade_offset(uint64_t number)
{
    return 70 + static_cast<int>(number % 8) * 28;
}

// The map yields records by label, and the stable sort keeps that sequence for equal order values.
// The pointers lead into the map, so they hold only while its records stay in place.
std::vector<std::pair<std::string, WindowSpec const*>> window_order(std::map<std::string, WindowSpec> const& windows)
{
    std::vector<std::pair<std::string, WindowSpec const*>> ordered;
    for (auto const& [label, record] : windows)
        ordered.emplace_back(label, &record);
    std::stable_sort(
        ordered.begin(), ordered.end(), [](auto const& a, auto const& b) { return a.second->order < b.second->order; });
    return ordered;
}

// Reads the records without locking them, so the caller must hold windows_lock, as persist_session
// does.
session::Session snapshot(Connection& connection)
{
    auto layout = session::Session::empty(path_text(connection.workspace_root));
    auto const ordered = window_order(connection.windows);
    std::optional<std::string> focused;
    {
        std::lock_guard lock(connection.focused_lock);
        focused = connection.focused;
    }
    for (size_t i = 0; i < ordered.size(); ++i) {
        auto const& [label, record] = ordered[i];
        // The active window is saved as its position in the sorted list, not by label; if no
        // record has the focused label it stays unset.
        if (focused && *focused == label && !layout.active_window)
            layout.active_window = i;
        layout.windows.push_back({ record->document, record->view, record->bounds });
    }
    return layout;
}

void persist_session(Connection& connection)
{
    if (connection.quitting.load())
        return;
    // Held until the save is done, so that concurrent calls reach the store in the order of their
    // snapshots. Callers must have released it, as remember_view does.
    std::lock_guard windows(connection.windows_lock);
    auto layout = snapshot(connection);
    std::lock_guard store(connection.store_lock);
    if (!connection.store)
        return;
    if (auto saved = connection.store->save(std::move(layout)); saved.is_error())
        std::cerr << "Remember window layout: " << saved.error().full_text() << "\n";
}

Result<void> flush_store(Connection& connection)
{
    // Unlike persist_session this ignores the quitting flag, so it still works during a quit.
    std::lock_guard store(connection.store_lock);
    if (!connection.store)
        return {};
    return connection.store->flush();
}

std::string title(std::optional<std::filesystem::path> const& document)
{
    if (!document)
        return "lumora";
    return path_text(document->filename()) + " — lumora";
}

void record_frame(WindowSpec& record, Measurement const& measured, bool settle)
{
    if (record.presentation == Presentation::Presenting)
        return;
    // While a presentation ends, frames are ignored until a settled one shows the fullscreen state
    // saved in the record.
    if (record.presentation == Presentation::Ending) {
        if (!settle || measured.fullscreen != record.saved_fullscreen)
            return;
        record.presentation = Presentation::NotPresenting;
    }
    // A maximized or fullscreen window keeps its earlier rectangle, so its normal size is not
    // lost; only the two flags change.
    bool const keep_rectangle = (measured.maximized || measured.fullscreen) && record.bounds;
    session::Bounds frame = record.bounds.value_or(session::Bounds {});
    if (!keep_rectangle) {
        // Measured values are divided by the scale: a width of 1600 at scale 2 is stored as 800. A
        // scale of zero gives values that are not finite, which the checks below reject, leaving
        // the old bounds untouched.
        frame.x = measured.x / measured.scale;
        frame.y = measured.y / measured.scale;
        frame.width = measured.width / measured.scale;
        frame.height = measured.height / measured.scale;
        auto const position_ok = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e7; };
        auto const size_ok = [](double v, double low) { return std::isfinite(v) && v >= low && v <= 20000; };
        if (!position_ok(frame.x) || !position_ok(frame.y) || !size_ok(frame.width, MIN_WINDOW_WIDTH)
            || !size_ok(frame.height, MIN_WINDOW_HEIGHT))
            return;
    }
    frame.maximized = measured.maximized;
    frame.fullscreen = measured.fullscreen;
    record.bounds = frame;
}

// Entries come in label order, and a window without a document has a null path.
json::Value list_windows(Connection& connection)
{
    std::lock_guard lock(connection.windows_lock);
    std::vector<json::Value> list;
    for (auto const& [label, record] : connection.windows) {
        list.push_back(json::Value::object({
            { "label", label },
            { "path", record.document ? json::Value(path_text(*record.document)) : json::Value() },
        }));
    }
    return json::Value::array(std::move(list));
}

}
