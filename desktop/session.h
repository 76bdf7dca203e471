// The saved window layout of a workspace: which windows were open, in which order, which one had
// focus, what each showed and where its frame stood. One JSON file per workspace, read strictly
// on load: a file that is not this workspace's is refused whole, while a damaged window entry is
// dropped on its own (the file is then copied to a "partial" backup beside it) so that one bad
// entry never costs the others.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace session {

// Files larger than this are refused unread; exactly this size is read.
inline constexpr uint64_t MAX_SESSION_FILE_BYTES = 4'194'304;
// More window entries than this make the file foreign to the workspace.
inline constexpr size_t MAX_SAVED_WINDOWS = 128;

// A window frame in logical units, origin at the top left of the screen space.
struct Bounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;
    bool fullscreen = false;

    bool operator==(Bounds const&) const = default;

    // The frame to use on the current monitors: kept when it is reachable on one of them, else
    // moved to the first monitor's top left corner and shrunk to fit it (never below 760 × 500).
    struct Monitor {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };
    static Bounds visible_on(Bounds const& bounds, std::vector<Monitor> const& monitors);
    // Finite, |x| and |y| below 1e7, width in 760–20000 and height in 500–20000.
    bool is_plausible() const;
};

struct ShellView {
    std::string rail;
    std::string asset;
    std::string review;
    std::string theme;
    bool operator==(ShellView const&) const = default;
};

struct StudioView {
    bool rulers = false;
    bool guides = false;
    bool lock_guides = false;
    std::string pane;
    bool all_panels = false;
    bool operator==(StudioView const&) const = default;
};

// Snapping settings of a view: "objects" false, "grid" 0 and "tolerance" 6 when missing.
struct Snap {
    bool objects = false;
    double grid = 0;
    double tolerance = 6;
    bool operator==(Snap const&) const = default;
};

// The view state of one window, as the page reports it.
struct View {
    std::optional<ShellView> shell;
    std::optional<StudioView> studio;
    std::string mode;
    std::optional<std::string> root_id;
    std::optional<std::string> node_id;
    std::optional<std::string> deck_id;
    std::optional<std::string> export_scope;
    std::vector<std::string> node_ids;
    std::optional<Snap> snap;
    double zoom = 1;
    double center_x = 0;
    double center_y = 0;
    bool fit = false;
    std::map<std::string, bool> sidebars;
    std::optional<bool> filmstrip;
    std::optional<bool> filmstrip_all;
    std::map<std::string, double> rail_widths;
    double scroll_left = 0;
    double scroll_top = 0;

    bool operator==(View const&) const = default;

    // Reads a view object by the records' reading rules (unknown keys refused, required keys
    // present, integers taken for floats).
    static Result<View> read(json::Value const& value);
    // The enumerations and ranges a view must keep; fails with "Invalid window view".
    static Result<void> validate(View const& view);
    // The view as a JSON value (keys in ascending order), as the page receives it.
    json::Value to_value() const;
};

struct Window {
    std::optional<std::filesystem::path> document;
    std::optional<View> view;
    std::optional<Bounds> bounds;
    bool operator==(Window const&) const = default;

    static Result<Window> read(json::Value const& value);
};

struct Session {
    uint32_t format = 1;
    std::string workspace;
    std::vector<Window> windows;
    std::optional<size_t> active_window;
    // Window entries that loading left out; never written.
    size_t dropped = 0;

    static Session empty(std::string workspace);
    // The layout saved at `path` for the canonical workspace root `workspace`. A missing file is
    // the empty layout. Never changes the file; copies it to "{name}.partial-{ns}.json" beside it
    // when entries were dropped.
    static Result<Session> load(std::filesystem::path const& path, std::string const& workspace);

    // The file's text: pretty JSON, two blanks of indentation, keys in record order, a line feed
    // at the end.
    std::string to_text() const;
};

// The file name with its last extension replaced by `suffix` ("layout.json" with "x.json" is
// "layout.x.json"); a name without an extension gets the suffix after a dot.
std::filesystem::path sibling_with_extension(std::filesystem::path const& path, std::string const& suffix);

}
