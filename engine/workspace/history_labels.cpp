/*
 * Maps a change request to one of a fixed set of short texts. `method_label` reads the method and
 * either looks it up in a table or hands the request to a helper that reads one more key; for
 * `apply_operations` the helper looks into the operations themselves. Each step ends in a general
 * fallback, so a request with missing or unknown keys still gets a label. The views returned point
 * to string literals, so they stay valid after the request is gone.
 */
#include "workspace/history_labels.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace workspace {

namespace {

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The label of `key` in `labels`, or `fallback` when the key is not a string listed there.
std::string_view lookup(Labels labels, json::Value const& key, std::string_view fallback)
{
    auto const text = key.get_string();
    if (!text)
        return fallback;
    // The comparison is exact and case-sensitive, so "Move" misses "move" and gets the fallback.
    // The pair array may live no longer than the caller's expression, but the label is a view of a
    // literal and outlives it.
    for (auto const& [name, label] : labels) {
        if (name == *text)
            return label;
    }
    return fallback;
}

std::string_view review_label(json::Value const& request)
{
    return lookup(
        {
            { "add", "Add comment" },
            { "update", "Edit comment" },
            { "resolve", "Resolve comment" },
            { "reopen", "Reopen comment" },
            { "delete", "Delete comment" },
            { "notes", "Change presenter notes" },
        },
        request["action"], "Change comments and notes");
}

std::string_view content_label(json::Value const& request)
{
    return lookup(
        {
            { "text", "Insert text" },
            { "slide", "Add slide" },
            { "rectangle", "Insert rectangle" },
            { "ellipse", "Insert ellipse" },
            { "instance", "Insert component" },
        },
        request["kind"], "Insert element");
}

std::string_view selection_label(json::Value const& request)
{
    return lookup(
        {
            { "move", "Move selection" },
            { "align", "Align selection" },
            { "distribute", "Distribute selection" },
            { "duplicate", "Duplicate selection" },
            { "delete", "Delete selection" },
            { "cut", "Delete selection" },
            { "group", "Group selection" },
            { "ungroup", "Ungroup selection" },
            { "component", "Create component" },
        },
        request["action"], "Edit selection");
}

// Whether `patch` is a non-empty object whose keys all lie in `allowed`.
bool keys_within(json::Value const& patch, std::initializer_list<std::string_view> allowed)
{
    // `all_of` is true for an empty range, so without this test an empty patch would pass the
    // first check in `update_label` and be called "Edit text".
    if (!patch.is_object() || patch.size() == 0)
        return false;
    return std::ranges::all_of(patch.as_object(),
        [&](json::Member const& member) { return std::ranges::find(allowed, member.key.view()) != allowed.end(); });
}

// The first matching key set wins, so their order matters. {"x"} is a move, {"x", "width"} a
// resize, and {"x", "fill"} fits no set and falls through to "Change properties".
std::string_view update_label(json::Value const& patch)
{
    if (keys_within(patch, { "content", "metadata" }))
        return "Edit text";
    // `textGrowth` counts as a text edit when it comes with `content`; alone it falls through to
    // the resize test, which also lists it.
    if (keys_within(patch, { "content", "metadata", "textGrowth" }) && patch.contains("content"))
        return "Edit text";
    // Must stay ahead of the resize test, whose set contains both of these keys and would claim a
    // plain move.
    if (keys_within(patch, { "x", "y" }))
        return "Move element";
    if (keys_within(patch, { "x", "y", "width", "height", "textGrowth" }))
        return "Resize element";
    if (keys_within(patch, { "name" }))
        return "Rename element";
    // An empty `descendants` object is the reset; one with entries falls through to the general
    // label.
    if (keys_within(patch, { "descendants" }) && patch["descendants"].is_object() && patch["descendants"].size() == 0)
        return "Reset overrides";
    if (keys_within(patch, { "fill" }))
        return "Change fill";
    if (keys_within(
            patch, { "fontFamily", "fontSize", "fontWeight", "fontStyle", "lineHeight", "letterSpacing", "textAlign" }))
        return "Change text style";
    return "Change properties";
}

std::string_view layer_state_label(json::Value const& operation)
{
    // These are optionals, so a key set to false differs from an absent key: `visible` below tests
    // presence and `*visible` the value. {"visible": false} gives "Hide layer", while both keys
    // together, or neither, give the general label.
    auto const visible = operation["visible"].get_bool();
    auto const locked = operation["locked"].get_bool();
    if (visible && !locked)
        return *visible ? "Show layer" : "Hide layer";
    if (locked && !visible)
        return *locked ? "Lock layer" : "Unlock layer";
    return "Change layer state";
}

// "set_themes" and "set_variables": a removal with nothing set deletes, anything else changes.
std::string_view definitions_label(
    json::Value const& operation, std::string_view map_key, std::string_view deleted, std::string_view changed)
{
    // {"remove": ["a"]} with no map gives the deleted label; a non-empty map beside it gives the
    // changed one, as does an empty `remove`.
    auto const& remove = operation["remove"];
    bool const removes = remove.is_array() && remove.size() > 0;
    auto const& map = operation[map_key];
    bool const empty_map = !map.is_object() || map.size() == 0;
    return removes && empty_map ? deleted : changed;
}

std::string_view operation_label(json::Value const& operation)
{
    // Precondition: "op" is a string, which `operations_label` checks before calling.
    auto const op = operation["op"].as_string();
    if (op == "update")
        return update_label(operation["patch"]);
    if (op == "set_layer_state")
        return layer_state_label(operation);
    if (op == "set_themes")
        return definitions_label(operation, "themes", "Delete theme", "Change theme");
    if (op == "set_variables")
        return definitions_label(operation, "variables", "Delete variable", "Change variable");
    return lookup(
        {
            { "insert", "Insert element" },
            { "delete", "Delete element" },
            { "move", "Reorder element" },
            { "copy", "Duplicate element" },
            { "set_deck", "Change deck" },
            { "remove_deck", "Delete deck" },
        },
        operation["op"], "Edit elements");
}

bool is_theme_update(json::Value const& operation)
{
    auto const& patch = operation["patch"];
    return operation["op"].get_string() == "update" && patch.is_object() && patch.size() == 1
        && patch.contains("theme");
}

std::string_view operations_label(json::Value const& request)
{
    auto const& operations = request["operations"];
    if (!operations.is_array() || operations.size() == 0)
        return "Edit elements";
    // Has to come before the single-operation case: a lone {"theme"} update would otherwise reach
    // `update_label` and be called "Change properties". The empty list has already returned, for
    // which `all_of` would be true.
    if (std::ranges::all_of(operations.as_array(), is_theme_update))
        return "Apply theme";
    if (operations.size() == 1 && operations[0]["op"].is_string())
        return operation_label(operations[0]);
    return "Edit elements";
}

}

std::string_view method_label(json::Value const& request)
{
    auto const method = request["method"].get_string();
    if (!method)
        return "Edit document";
    if (*method == "edit_review")
        return review_label(request);
    if (*method == "create_content")
        return content_label(request);
    if (*method == "edit_selection")
        return selection_label(request);
    if (*method == "apply_operations")
        return operations_label(request);
    // Methods listed here get one label whatever else they carry; `set_layer_state` as a method is
    // not split into show, hide and lock as the operation of that name is.
    return lookup(
        {
            { "edit_text", "Edit text" },
            { "format_text", "Format text" },
            { "replace_text", "Replace text" },
            { "move_slide", "Reorder slides" },
            { "arrange_deck", "Arrange slides in deck order" },
            { "duplicate_slide", "Duplicate slide" },
            { "set_guides", "Change guides" },
            { "insert_image", "Insert image" },
            { "update_image", "Change image" },
            { "update_styles", "Change style" },
            { "reorder_layers", "Change layer order" },
            { "set_layer_state", "Change layer state" },
            { "set_collections", "Update decks and export selections" },
            { "detach_instance", "Detach component" },
            { "paste_selection", "Paste" },
            { "paste_nodes", "Paste" },
            { "save_template", "Save template" },
            { "insert_template", "Insert template" },
            { "import_template", "Insert template" },
            { "remove_template", "Delete template" },
            { "apply_preview", "Apply proposed edits" },
            { "create_document", "Create document" },
            { "restore_checkpoint", "Restore checkpoint" },
        },
        request["method"], "Edit document");
}

}
