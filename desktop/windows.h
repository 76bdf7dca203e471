// The window registry: one record per open window in the shell's shared state, keyed by the
// window's label ("main", then "document-{n}"). The records outlive nothing: a record is made
// before its window so that the window's first requests find it, and goes when the window goes.
// The registry is the source of the saved window layout, ordered by creation.
//
// Lock order: `windows` before `focused` and before `store`; no lock is held across a call into
// the window system, the document service or the disk.
#pragma once

#include "desktop/session.h"
#include "desktop/session_store.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace desktop {

inline constexpr std::string_view MAIN_WINDOW = "main";
// A window's inner size when it has no saved frame, and the smallest it may become.
inline constexpr int WINDOW_WIDTH = 1280;
inline constexpr int WINDOW_HEIGHT = 920;
inline constexpr int MIN_WINDOW_WIDTH = 760;
inline constexpr int MIN_WINDOW_HEIGHT = 500;

enum class Presentation : uint8_t { NotPresenting, Presenting, Ending };

struct WindowSpec {
    std::optional<std::filesystem::path> document;
    // Only "main", from --focus-root and --focus-node.
    std::optional<std::string> focus_root;
    std::optional<std::string> focus_node;
    std::optional<session::View> view;
    std::optional<session::Bounds> bounds;
    // 0 for "main", the window's number otherwise: saved layouts list windows in this order.
    uint64_t order = 0;
    Presentation presentation = Presentation::NotPresenting;
    bool saved_fullscreen = false;
    bool ready = false;
    bool restored = false;
};

// The shell's shared state, built once at start-up and held for the life of the process.
struct Connection {
    std::string socket;
    std::filesystem::path workspace_root;
    std::filesystem::path documents_dir;
    std::optional<std::filesystem::path> sample_root;
    std::optional<std::filesystem::path> samples_dir;
    std::optional<std::vector<std::string>> agent_command;

    std::mutex windows_lock;
    std::map<std::string, WindowSpec> windows;
    // Window numbers and quit tokens; each use takes the value and adds one.
    std::atomic<uint64_t> sequence { 1 };
    std::mutex store_lock;
    std::optional<session::Store> store;
    std::mutex focused_lock;
    std::optional<std::string> focused;
    std::mutex pending_active_lock;
    std::optional<std::string> pending_active;
    std::mutex session_notice_lock;
    std::optional<std::string> session_notice;
    // Set for a quit's final flush: snapshots and window events are ignored meanwhile.
    std::atomic<bool> quitting { false };
};

// The label of a window made by create_window, and where it opens without a saved frame:
// (p, p) with p = 70 + (n mod 8) × 28.
std::string document_label(uint64_t number);
int cascade_offset(uint64_t number);

// The registry's pairs sorted by `order`, smallest first (stable).
std::vector<std::pair<std::string, WindowSpec const*>> window_order(std::map<std::string, WindowSpec> const& windows);

// The layout to save: the windows in creation order and the position of the `focused` label
// among them. The caller holds the `windows` lock.
session::Session snapshot(Connection& connection);

// Queues a snapshot on the store (nothing while quitting or without a store); a failed hand-over
// is written to standard error as "Remember window layout: {error}".
void persist_session(Connection& connection);
// Makes the store write its pending snapshot now (success without a store); waits up to 5 s.
Result<void> flush_store(Connection& connection);

// The window title for a document: its file name (invalid UTF-8 replaced) and " — lumora".
std::string title(std::optional<std::filesystem::path> const& document);

// A window's frame as the window system reports it, in physical units.
struct Measurement {
    double scale = 1;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;
    bool fullscreen = false;
};
// Records a measured frame in the window's record: nothing while presenting, nor while a
// presentation ends until the window system reports (`settle`) the fullscreen state it had before;
// a maximized or fullscreen window keeps its last normal rectangle; an implausible rectangle is
// not recorded at all.
void record_frame(WindowSpec& record, Measurement const& measured, bool settle);

// The "list_windows" answer: {"label", "path"} per record.
json::Value list_windows(Connection& connection);

}
