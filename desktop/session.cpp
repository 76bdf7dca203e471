/*
 * Turns the saved window layout from JSON text into records and back. On the way in, Session::load
 * checks the file and its header, reads each entry through Window::read, View::read and
 * RecordReader, then tests the values with View::validate, Bounds::is_plausible and
 * document_belongs; entries that fail are counted and left out. On the way out, Session::to_text
 * builds an Ordered tree with view_tree and bounds_tree and writes it indented. The key lists, the
 * readers and the tree builders must agree on the keys, or a layout written here would be refused
 * when read back.
 */
#include "desktop/session.h"

#include "foundation/clock.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <span>
#include <string_view>
#include <utility>

namespace session {

namespace {

// One record's object under the reading rules: every key must be listed, and each field is taken
// out by its kind. Errors name the record ("struct View") as the page's reader words them.
class RecordReader {
public:
    // Refuses unlisted keys before a field is read, so a misspelt optional key is an error instead
    // of passing as absent. With the shell keys, a member "x" gives "unknown field `x`, expected
    // one of `rail`, `asset`, `review`, `theme`".
    static Result<RecordReader> open(
        json::Value const& value, std::string_view record, std::span<std::string_view const> keys)
    {
        if (!value.is_object())
            return Error(fmt::format("invalid type: {}, expected {}", describe(value), record));
        for (auto const& member : value.as_object()) {
            if (std::find(keys.begin(), keys.end(), member.key.view()) == keys.end()) {
                std::string expected;
                for (auto key : keys)
                    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", key);
                return Error(fmt::format("unknown field `{}`, expected one of {}", member.key.view(), expected));
            }
        }
        return RecordReader(value);
    }

    // A key given as null counts as absent.
    json::Value const* optional(std::string_view key) const
    {
        auto const* found = m_value.find(key);
        return found && !found->is_null() ? found : nullptr;
    }

    // Only a missing key fails here. A key given as null is found and handed on, and the type
    // check then refuses it, for example with "invalid type: null, expected a string". On success
    // the pointer is not null, which the callers that dereference it at once rely on.
    Result<json::Value const*> required(std::string_view key) const
    {
        auto const* found = m_value.find(key);
        if (!found)
            return Error(fmt::format("missing field `{}`", key));
        return found;
    }

    Result<std::string> text(std::string_view key) const { return as_text(*TRY(required(key)), key); }
    Result<bool> flag(std::string_view key) const { return as_flag(*TRY(required(key)), key); }
    Result<double> number(std::string_view key) const { return as_number(*TRY(required(key)), key); }

    // Empty means absent or null; a value of the wrong type is an error and is not taken as empty.
    Result<std::optional<std::string>> optional_text(std::string_view key) const
    {
        auto const* value = optional(key);
        if (!value)
            return std::optional<std::string> {};
        return std::optional<std::string>(TRY(as_text(*value, key)));
    }
    Result<std::optional<bool>> optional_flag(std::string_view key) const
    {
        auto const* value = optional(key);
        if (!value)
            return std::optional<bool> {};
        return std::optional<bool>(TRY(as_flag(*value, key)));
    }
    // A key with a default: missing gives the default, null is refused.
    Result<double> number_or(std::string_view key, double fallback) const
    {
        auto const* value = m_value.find(key);
        if (!value)
            return fallback;
        return as_number(*value, key);
    }
    // Unlike optional, this is true for a key given as null.
    bool has(std::string_view key) const { return m_value.find(key) != nullptr; }

    static Result<std::string> as_text(json::Value const& value, std::string_view key)
    {
        if (!value.is_string())
            return invalid(value, key, "a string");
        return std::string(value.as_string());
    }
    static Result<bool> as_flag(json::Value const& value, std::string_view key)
    {
        if (!value.is_bool())
            return invalid(value, key, "a boolean");
        return value.as_bool();
    }
    static Result<double> as_number(json::Value const& value, std::string_view key)
    {
        auto number = value.get_number();
        if (!number)
            return invalid(value, key, "f64");
        return *number;
    }

private:
    explicit RecordReader(json::Value const& value)
        : m_value(value)
    {
    }

    static Error invalid(json::Value const& value, std::string_view key, std::string_view expected)
    {
        return Error(fmt::format("invalid type: {}, expected {} (field `{}`)", describe(value), expected, key));
    }

    static std::string describe(json::Value const& value)
    {
        switch (value.kind()) {
        case json::Kind::Null:
            return "null";
        case json::Kind::Bool:
            return fmt::format("boolean `{}`", value.as_bool());
        case json::Kind::Unsigned:
        case json::Kind::Signed:
            return fmt::format("integer `{}`", json::write_compact(value));
        case json::Kind::Float:
            return fmt::format("floating point `{}`", json::write_compact(value));
        case json::Kind::String:
            return fmt::format("string {}", json::quote(value.as_string()));
        case json::Kind::Array:
            return "sequence";
        case json::Kind::Object:
            return "map";
        }
        return "value";
    }

    // Refers to the caller's value without copying it, so a reader must not outlive the value it
    // was opened on.
    json::Value const& m_value;
};

// A new field has to be added to its list as well as to the reader and the tree builder: a key
// that is written but not listed makes the whole window entry fail to read.
constexpr std::string_view k_bounds_keys[] = { "x", "y", "width", "height", "maximized", "fullscreen" };
constexpr std::string_view k_shell_keys[] = { "rail", "asset", "review", "theme" };
constexpr std::string_view k_studio_keys[] = { "rulers", "guides", "lockGuides", "pane", "allPanels" };
constexpr std::string_view k_snap_keys[] = { "objects", "grid", "tolerance" };
constexpr std::string_view k_view_keys[]
    = { "shell", "studio", "mode", "rootId", "nodeId", "deckId", "exportScope", "nodeIds", "snap", "zoom", "centerX",
          "centerY", "fit", "sidebars", "filmstrip", "filmstripAll", "railWidths", "scrollLeft", "scrollTop" };
constexpr std::string_view k_window_keys[] = { "document", "view", "bounds" };

// All six fields must be present. Only their types are checked here; the ranges are left to
// Bounds::is_plausible.
Result<Bounds> read_bounds(json::Value const& value)
{
    auto reader = TRY(RecordReader::open(value, "struct Bounds", k_bounds_keys));
    Bounds bounds;
    bounds.x = TRY(reader.number("x"));
    bounds.y = TRY(reader.number("y"));
    bounds.width = TRY(reader.number("width"));
    bounds.height = TRY(reader.number("height"));
    bounds.maximized = TRY(reader.flag("maximized"));
    bounds.fullscreen = TRY(reader.flag("fullscreen"));
    return bounds;
}

// The values fill ShellView by position, so they must follow the order of its fields. All four are
// read as strings, and a swapped pair would still compile.
Result<ShellView> read_shell(json::Value const& value)
{
    auto reader = TRY(RecordReader::open(value, "struct ShellView", k_shell_keys));
    return ShellView { TRY(reader.text("rail")), TRY(reader.text("asset")), TRY(reader.text("review")),
        TRY(reader.text("theme")) };
}

Result<StudioView> read_studio(json::Value const& value)
{
    auto reader = TRY(RecordReader::open(value, "struct StudioView", k_studio_keys));
    StudioView studio;
    studio.rulers = TRY(reader.flag("rulers"));
    studio.guides = TRY(reader.flag("guides"));
    studio.lock_guides = TRY(reader.flag("lockGuides"));
    studio.pane = TRY(reader.text("pane"));
    studio.all_panels = TRY(reader.flag("allPanels"));
    return studio;
}

// Each field may be absent or null and then keeps the value a fresh Snap holds.
Result<Snap> read_snap(json::Value const& value)
{
    auto reader = TRY(RecordReader::open(value, "struct Snap", k_snap_keys));
    Snap snap;
    if (auto const* objects = reader.optional("objects"))
        snap.objects = TRY(RecordReader::as_flag(*objects, "objects"));
    if (auto const* grid = reader.optional("grid"))
        snap.grid = TRY(RecordReader::as_number(*grid, "grid"));
    if (auto const* tolerance = reader.optional("tolerance"))
        snap.tolerance = TRY(RecordReader::as_number(*tolerance, "tolerance"));
    return snap;
}

bool one_of(std::string const& text, std::initializer_list<std::string_view> allowed)
{
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// Both ends belong to the range; NaN and the infinities lie outside every range.
bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

// A document of a saved window: absolute, under the workspace root and without "..".
bool document_belongs(std::filesystem::path const& document, std::string const& workspace)
{
    if (!document.is_absolute())
        return false;
    // Compared part by part, so a name such as "a..b" passes and only a whole part ".." is
    // refused. A path like "/work/../etc" begins with the root "/work" and yet leads out of it.
    for (auto const& part : document)
        if (part == "..")
            return false;
    return fs::is_inside(document, workspace);
}

// An ordered JSON tree for the file's text, whose keys keep the records' order.
struct Ordered {
    // Tells which of leaf, members and items carries the node's content; write and to_value ignore
    // the other two.
    enum class Kind : uint8_t { Leaf, Object, Array };
    Kind kind = Kind::Leaf;
    json::Value leaf;
    std::vector<std::pair<std::string, Ordered>> members;
    std::vector<Ordered> items;

    Ordered() = default;
    Ordered(json::Value value)
        : leaf(std::move(value))
    {
    }
    Ordered(std::string const& text)
        : leaf(text)
    {
    }
    // Without this overload a string literal would choose the bool one, because a pointer converts
    // to bool by a built-in conversion and that wins over a conversion through a class.
    Ordered(char const* text)
        : leaf(text)
    {
    }
    Ordered(bool flag)
        : leaf(flag)
    {
    }
    Ordered(double number)
        : leaf(number)
    {
    }
    // An int would fit bool, double and uint64_t equally well and not compile, so callers cast
    // integers to uint64_t first.
    Ordered(uint64_t number)
        : leaf(number)
    {
    }
    // The leaf stays default-built, which is JSON null.
    Ordered(std::nullptr_t) { }
    static Ordered object() { return Ordered(Kind::Object); }
    static Ordered array() { return Ordered(Kind::Array); }
    // Does not look at kind: a member added to a leaf or an array would be stored but not written.
    // The result is an lvalue reference for chaining, which is why a chain begun on a temporary is
    // wrapped in std::move, to move the tree out and not copy it.
    Ordered& add(std::string key, Ordered value)
    {
        members.emplace_back(std::move(key), std::move(value));
        return *this;
    }

    // Appends the node at the current end of out; the caller has already written the indent and
    // key in front of it. depth is the level of the node's closing bracket, and its children stand
    // one level deeper at two spaces each: at depth 1 the children get 4 spaces and the closing
    // bracket 2.
    void write(std::string& out, size_t depth) const
    {
        auto indent = [&](size_t level) { out.append(level * 2, ' '); };
        switch (kind) {
        case Kind::Leaf:
            json::write_compact(leaf, out);
            return;
        case Kind::Object:
            if (members.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            for (size_t i = 0; i < members.size(); ++i) {
                indent(depth + 1);
                json::append_quoted(members[i].first, out);
                out += ": ";
                members[i].second.write(out, depth + 1);
                out += i + 1 < members.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += '}';
            return;
        case Kind::Array:
            if (items.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (size_t i = 0; i < items.size(); ++i) {
                indent(depth + 1);
                items[i].write(out, depth + 1);
                out += i + 1 < items.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += ']';
            return;
        }
    }

    // Rebuilds the tree from the leaves up as a plain value. View::to_value goes through it, so
    // the value and the file's text both come from view_tree and carry the same fields.
    json::Value to_value() const
    {
        switch (kind) {
        case Kind::Leaf:
            return leaf;
        case Kind::Object: {
            std::vector<json::Member> out;
            for (auto const& [key, value] : members)
                out.emplace_back(key, value.to_value());
            return json::Value::object(std::move(out));
        }
        case Kind::Array: {
            std::vector<json::Value> out;
            for (auto const& item : items)
                out.push_back(item.to_value());
            return json::Value::array(std::move(out));
        }
        }
        return {};
    }

private:
    explicit Ordered(Kind k)
        : kind(k)
    {
    }
};

Ordered optional_text(std::optional<std::string> const& text)
{
    return text ? Ordered(*text) : Ordered(nullptr);
}

// Keys appear in the order they are added. An unset rootId or nodeId is written as null, while an
// unset shell, studio, deckId, exportScope, snap, filmstrip or filmstripAll is left out;
// View::read takes either form as absent.
Ordered view_tree(View const& view)
{
    auto out = Ordered::object();
    if (view.shell) {
        out.add("shell",
            std::move(Ordered::object()
                          .add("rail", view.shell->rail)
                          .add("asset", view.shell->asset)
                          .add("review", view.shell->review)
                          .add("theme", view.shell->theme)));
    }
    if (view.studio) {
        out.add("studio",
            std::move(Ordered::object()
                          .add("rulers", view.studio->rulers)
                          .add("guides", view.studio->guides)
                          .add("lockGuides", view.studio->lock_guides)
                          .add("pane", view.studio->pane)
                          .add("allPanels", view.studio->all_panels)));
    }
    out.add("mode", view.mode);
    out.add("rootId", optional_text(view.root_id));
    out.add("nodeId", optional_text(view.node_id));
    if (view.deck_id)
        out.add("deckId", *view.deck_id);
    if (view.export_scope)
        out.add("exportScope", *view.export_scope);
    // Left out when empty, never written as null: View::read accepts a missing "nodeIds" but
    // refuses one that is not an array. "railWidths" below follows the same rule for maps.
    if (!view.node_ids.empty()) {
        auto ids = Ordered::array();
        for (auto const& id : view.node_ids)
            ids.items.emplace_back(id);
        out.add("nodeIds", std::move(ids));
    }
    if (view.snap) {
        out.add("snap",
            std::move(Ordered::object()
                          .add("objects", view.snap->objects)
                          .add("grid", view.snap->grid)
                          .add("tolerance", view.snap->tolerance)));
    }
    out.add("zoom", view.zoom);
    out.add("centerX", view.center_x);
    out.add("centerY", view.center_y);
    out.add("fit", view.fit);
    // Written even when empty, since View::read requires the key.
    auto sidebars = Ordered::object();
    for (auto const& [key, open] : view.sidebars)
        sidebars.add(key, open);
    out.add("sidebars", std::move(sidebars));
    if (view.filmstrip)
        out.add("filmstrip", *view.filmstrip);
    if (view.filmstrip_all)
        out.add("filmstripAll", *view.filmstrip_all);
    if (!view.rail_widths.empty()) {
        auto widths = Ordered::object();
        for (auto const& [key, width] : view.rail_widths)
            widths.add(key, width);
        out.add("railWidths", std::move(widths));
    }
    out.add("scrollLeft", view.scroll_left);
    out.add("scrollTop", view.scroll_top);
    return out;
}

Ordered bounds_tree(Bounds const& bounds)
{
    return std::move(Ordered::object()
                         .add("x", bounds.x)
                         .add("y", bounds.y)
                         .add("width", bounds.width)
                         .add("height", bounds.height)
                         .add("maximized", bounds.maximized)
                         .add("fullscreen", bounds.fullscreen));
}

// A clock before 1970 gives 0, because a negative count would wrap round to a huge unsigned
// number.
uint64_t nanoseconds_since_epoch()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

// Creates the file readable and writable by its owner only and replaces earlier content. The bytes
// are synced before the close, and a failure of either step reaches the caller, so success is not
// reported for a copy that did not get to disk.
Result<void> write_copy(std::filesystem::path const& target, std::string_view bytes)
{
    auto file = TRY(fs::open(target.string(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    TRY(fs::write_all(file, bytes));
    TRY(fs::fsync(file));
    return fs::close(file);
}

}

// The position may be negative, as on a monitor to the left of the main one, but must be finite
// and below 1e7 in size. A width of 760 to 20000 and a height of 500 to 20000 pass, ends included;
// at a width of 759 Session::load drops the whole entry, not just its bounds.
bool Bounds::is_plausible() const
{
    auto small = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e7; };
    return small(x) && small(y) && small(width) && small(height) && width >= 760 && width <= 20000 && height >= 500
        && height <= 20000;
}

// Gives the bounds back unchanged when enough of the window lies on one of the monitors, or when
// no monitor is known; otherwise it moves the window to the first monitor and shrinks it if
// needed.
Bounds Bounds::visible_on(Bounds const& bounds, std::vector<Monitor> const& monitors)
{
    if (monitors.empty())
        return bounds;
    for (auto const& m : monitors) {
        // At least 80 units of the width must overlap the monitor, and the top edge must lie on
        // it, 40 or more above its bottom. On a 1920 by 1080 monitor at 0,0, x = 1840 passes and
        // 1841 fails, y = 1040 passes and 1041 fails, and y = -1 fails because the top edge would
        // be out of reach.
        if (bounds.x + bounds.width >= m.x + 80 && bounds.x <= m.x + m.width - 80 && bounds.y >= m.y
            && bounds.y <= m.y + m.height - 40)
            return bounds;
    }
    // The size is cut to the monitor less 40, but not below 760 by 500, so on a smaller monitor
    // the window can reach past the edge. On a 1280 by 800 monitor, a window of 2000 by 900
    // becomes 1240 by 760.
    auto const& first = monitors.front();
    // Copied whole, so the maximized and fullscreen flags survive the move.
    Bounds placed = bounds;
    placed.x = first.x + 20;
    placed.y = first.y + 20;
    // fmin and fmax take the other operand when one is NaN.
    placed.width = std::fmin(bounds.width, std::fmax(first.width - 40, 760));
    placed.height = std::fmin(bounds.height, std::fmax(first.height - 40, 500));
    return placed;
}

// Checks keys and types only and stops at the first error. Whether the values make sense is for
// View::validate, which a caller has to run separately, as Session::load does.
Result<View> View::read(json::Value const& value)
{
    auto reader = TRY(RecordReader::open(value, "struct View", k_view_keys));
    View view;
    if (auto const* shell = reader.optional("shell"))
        view.shell = TRY(read_shell(*shell));
    if (auto const* studio = reader.optional("studio"))
        view.studio = TRY(read_studio(*studio));
    view.mode = TRY(reader.text("mode"));
    view.root_id = TRY(reader.optional_text("rootId"));
    view.node_id = TRY(reader.optional_text("nodeId"));
    view.deck_id = TRY(reader.optional_text("deckId"));
    view.export_scope = TRY(reader.optional_text("exportScope"));
    // has, not optional: a "nodeIds" given as null goes on to the array test and is refused.
    if (reader.has("nodeIds")) {
        auto const& ids = value["nodeIds"];
        if (!ids.is_array())
            return Error("invalid type for field `nodeIds`, expected a sequence");
        for (auto const& id : ids.as_array())
            view.node_ids.push_back(TRY(RecordReader::as_text(id, "nodeIds")));
    }
    if (auto const* snap = reader.optional("snap"))
        view.snap = TRY(read_snap(*snap));
    view.zoom = TRY(reader.number("zoom"));
    view.center_x = TRY(reader.number("centerX"));
    view.center_y = TRY(reader.number("centerY"));
    view.fit = TRY(reader.flag("fit"));
    auto const& sidebars = *TRY(reader.required("sidebars"));
    if (!sidebars.is_object())
        return Error("invalid type for field `sidebars`, expected a map");
    for (auto const& member : sidebars.as_object())
        view.sidebars[std::string(member.key.view())] = TRY(RecordReader::as_flag(member.value, "sidebars"));
    view.filmstrip = TRY(reader.optional_flag("filmstrip"));
    view.filmstrip_all = TRY(reader.optional_flag("filmstripAll"));
    if (reader.has("railWidths")) {
        auto const& widths = value["railWidths"];
        if (!widths.is_object())
            return Error("invalid type for field `railWidths`, expected a map");
        for (auto const& member : widths.as_object())
            view.rail_widths[std::string(member.key.view())] = TRY(RecordReader::as_number(member.value, "railWidths"));
    }
    view.scroll_left = TRY(reader.number_or("scrollLeft", 0));
    view.scroll_top = TRY(reader.number_or("scrollTop", 0));
    return view;
}

// Absent optional parts count as valid, and the first failed test ends the check. The failures all
// carry the same text, so the error does not tell which field was wrong.
Result<void> View::validate(View const& view)
{
    auto const invalid = [] { return Result<void>(Error("Invalid window view")); };
    if (view.shell
        && !(one_of(view.shell->rail, { "layers", "assets", "decks" })
            && one_of(view.shell->asset, { "icons", "themes", "templates", "variables", "components" })
            && one_of(view.shell->review, { "versions", "visual", "edits" })
            && one_of(view.shell->theme, { "dark", "light", "system" })))
        return invalid();
    if (view.studio && !one_of(view.studio->pane, { "export", "review", "selection" }))
        return invalid();
    // A single unknown rail or a width outside 180 to 480 refuses the whole view; nothing is
    // clamped.
    for (auto const& [key, width] : view.rail_widths)
        if (!one_of(key, { "export", "document" }) || !within(width, 180, 480))
            return invalid();
    // 512 ids pass, 513 do not.
    if (view.node_ids.size() > 512)
        return invalid();
    if (view.snap && !(within(view.snap->grid, 0, 10000) && within(view.snap->tolerance, 0, 1'000'000)))
        return invalid();
    if (!one_of(view.mode, { "page", "scene" }))
        return invalid();
    // The lower end keeps the zoom above zero, so 0 and negative values are refused.
    if (!within(view.zoom, 0.00001, 64))
        return invalid();
    for (double coordinate : { view.center_x, view.center_y, view.scroll_left, view.scroll_top })
        if (!within(coordinate, -1e12, 1e12))
            return invalid();
    for (auto const& [key, open] : view.sidebars)
        if (!one_of(key, { "export", "document" }))
            return invalid();
    return {};
}

json::Value View::to_value() const
{
    return view_tree(*this).to_value();
}

// None of the three keys is required, so an empty object reads as a window without document, view
// or bounds. Session::load judges the values afterwards.
Result<Window> Window::read(json::Value const& value)
{
    auto reader = TRY(RecordReader::open(value, "struct Window", k_window_keys));
    Window window;
    if (auto document = TRY(reader.optional_text("document")))
        window.document = std::filesystem::path(*document);
    if (auto const* view = reader.optional("view"))
        window.view = TRY(View::read(*view));
    if (auto const* bounds = reader.optional("bounds"))
        window.bounds = TRY(read_bounds(*bounds));
    return window;
}

Session Session::empty(std::string workspace)
{
    Session session;
    session.workspace = std::move(workspace);
    return session;
}

// Problems are handled at three levels. A missing file is an empty layout, a file with a bad
// header or no usable entry is an error, and single bad entries are skipped and counted in
// dropped. On an error load_layout goes on with an empty layout, so an error here costs the user
// every saved window.
Result<Session> Session::load(std::filesystem::path const& path, std::string const& workspace)
{
    auto const found = TRY(fs::lstat_if_exists(path.string()));
    if (!found)
        return Session::empty(workspace);
    // The size is tested before anything is read, so a huge file is not loaded into memory.
    if (!S_ISREG(found->st_mode) || static_cast<uint64_t>(found->st_size) > MAX_SESSION_FILE_BYTES)
        return Error("Invalid session file");
    // O_NOFOLLOW: a link put in the file's place since the check is refused, not followed.
    auto file = TRY(fs::open_regular(path.string(), O_NOFOLLOW));
    // One byte more than the limit is asked for, so that a file that has grown since the check
    // shows up as too large in the next test.
    auto const bytes = TRY(fs::read_all(file, MAX_SESSION_FILE_BYTES + 1));
    if (bytes.size() > MAX_SESSION_FILE_BYTES)
        return Error("Invalid session file");
    auto const root = TRY(json::read_strict(bytes));

    auto const* windows = root.find("windows");
    if (!windows || !windows->is_array())
        return Error("Invalid session windows");
    // The format must be the unsigned number 1; the text "1" is refused. The workspace below must
    // equal the caller's string exactly, since paths are not normalised here.
    auto const* format = root.find("format");
    if (!format || !format->is_unsigned() || format->as_unsigned() != 1)
        return Error("Session does not match this workspace");
    auto const* owner = root.find("workspace");
    if (!owner || !owner->is_string() || owner->as_string() != workspace)
        return Error("Session does not match this workspace");
    if (windows->size() > MAX_SAVED_WINDOWS)
        return Error("Session does not match this workspace");

    // An "activeWindow" that is missing, null or of another type is ignored and does not fail the
    // load.
    std::optional<uint64_t> named_active;
    if (auto const* active = root.find("activeWindow"); active && active->is_unsigned())
        named_active = active->as_unsigned();

    auto session = Session::empty(workspace);
    auto const entries = windows->as_array();
    for (size_t i = 0; i < entries.size(); ++i) {
        auto window = Window::read(entries[i]);
        // is_ok has to come first: the later tests look into the window, which exists only when
        // the read succeeded. Absent parts are not tested.
        bool const kept = window.is_ok() && (!window->view || View::validate(*window->view).is_ok())
            && (!window->bounds || window->bounds->is_plausible())
            && (!window->document || document_belongs(*window->document, workspace));
        if (!kept) {
            ++session.dropped;
            continue;
        }
        // The saved index counts all entries, the stored one only the kept ones. With activeWindow
        // 2 and entry 0 dropped, entry 2 is reached when one window is stored, so the active index
        // becomes 1.
        if (named_active && *named_active == i)
            session.active_window = session.windows.size();
        session.windows.push_back(window.release_value());
    }
    // An empty list is a valid layout, but a list in which every entry failed is an error. No
    // backup is made then, as load_layout moves the whole file aside.
    if (!entries.empty() && session.windows.empty())
        return Error("No valid window entries in saved session");
    // The session no longer holds the dropped entries, so text made from it would lose them; the
    // original bytes are therefore copied first. If the copy cannot be written the load fails,
    // even though some windows were good.
    if (session.dropped > 0) {
        auto const backup = sibling_with_extension(path, fmt::format("partial-{}.json", nanoseconds_since_epoch()));
        TRY(write_copy(backup, bytes));
    }
    // The named window was dropped or its index lies past the end, so the first kept window
    // becomes the active one. Without a named window, active_window stays empty.
    if (named_active && !session.active_window && !session.windows.empty())
        session.active_window = 0;
    return session;
}

// Each window gets all three keys, with null for an absent part, which Window::read takes as
// absent. The count of dropped entries is not written, so a saved and reloaded layout starts again
// without it.
std::string Session::to_text() const
{
    auto tree = Ordered::object();
    tree.add("format", static_cast<uint64_t>(format));
    tree.add("workspace", workspace);
    auto list = Ordered::array();
    for (auto const& window : windows) {
        auto entry = Ordered::object();
        entry.add("document", window.document ? Ordered(window.document->string()) : Ordered(nullptr));
        entry.add("view", window.view ? view_tree(*window.view) : Ordered(nullptr));
        entry.add("bounds", window.bounds ? bounds_tree(*window.bounds) : Ordered(nullptr));
        list.items.push_back(std::move(entry));
    }
    tree.add("windows", std::move(list));
    tree.add("activeWindow", active_window ? Ordered(static_cast<uint64_t>(*active_window)) : Ordered(nullptr));
    std::string out;
    tree.write(out, 0);
    out += '\n';
    return out;
}

// Only the last extension is replaced, and the dot is added: "ab.json" with "partial-5.json" gives
// "ab.partial-5.json". The result stays in the same folder, so the rename in load_layout does not
// cross file systems.
std::filesystem::path sibling_with_extension(std::filesystem::path const& path, std::string const& suffix)
{
    auto copy = path;
    return copy.replace_extension(suffix);
}

}
