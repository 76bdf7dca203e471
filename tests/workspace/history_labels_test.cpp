/*
 * Checks the undo-history text that workspace::method_label gives for a request. A single table
 * pairs a JSON request with its expected label, and the loop parses the request and compares the
 * result. No deck, session or storage is opened, so the label is worked out from the request
 * alone. The rows go from the method name, through a second key such as action or kind, down to
 * the operations of a batch and the keys of a patch.
 */
#include "foundation/json_reader.h"
#include "workspace/history_labels.h"

#include <gtest/gtest.h>
#include <string_view>

namespace {

// Falls back in two steps. A method that is unlisted, missing, spelled in another case or not a
// string gives "Edit document". A known method whose second key is missing, unknown or of the
// wrong type keeps that method's own general label: edit_review with the action "pin" gives
// "Change comments and notes", and create_content with kind 1 gives "Insert element". A new method
// needs a row for its own fallback as well as for its known keys.
TEST(HistoryLabels, FollowTheMethodAndItsKey)
{
    // The three views point at string literals, which live as long as the program, so the table
    // can be constexpr and copies nothing.
    struct Case {
        // Shown through SCOPED_TRACE when the row fails; it takes no part in the lookup.
        std::string_view name;
        // A batch of several operations gives "Edit elements" unless its operations are updates
        // that patch the theme and nothing else. Three such updates give "Apply theme"; adding a
        // fill to the second of two gives "Edit elements". An empty array, or operations that is
        // an object, also gives "Edit elements".
        std::string_view request;
        // For a single update the label depends on which keys the patch holds together. x alone is
        // "Move element", but x with width is "Resize element". textGrowth alone is "Resize
        // element", but with content it becomes "Edit text". An empty descendants object is "Reset
        // overrides", while one with an entry is "Change properties", which is also the answer for
        // an empty patch or one that is no object.
        std::string_view label;
    };
    // Layer rows count a state when it is a boolean: visible false beside locked "yes" is still
    // "Hide layer", while two booleans, or none, give "Change layer state". Theme rows read as a
    // deletion when remove has entries and themes is empty; once themes holds an entry, or remove
    // is empty, the label is "Change theme".
    static constexpr Case cases[] = {
        { "plain method", R"({"method": "edit_text"})", "Edit text" },
        { "paste", R"({"method": "paste_selection"})", "Paste" },
        { "import template", R"({"method": "import_template"})", "Insert template" },
        { "restore", R"({"method": "restore_checkpoint"})", "Restore checkpoint" },
        { "unlisted method", R"({"method": "status"})", "Edit document" },
        { "wrong case", R"({"method": "Edit_text"})", "Edit document" },
        { "no method", R"({})", "Edit document" },
        { "method not a string", R"({"method": 3})", "Edit document" },
        { "review add", R"({"method": "edit_review", "action": "add"})", "Add comment" },
        { "review notes", R"({"method": "edit_review", "action": "notes"})", "Change presenter notes" },
        { "review other", R"({"method": "edit_review", "action": "pin"})", "Change comments and notes" },
        { "review missing", R"({"method": "edit_review"})", "Change comments and notes" },
        { "content slide", R"({"method": "create_content", "kind": "slide"})", "Add slide" },
        { "content instance", R"({"method": "create_content", "kind": "instance"})", "Insert component" },
        { "content other", R"({"method": "create_content", "kind": 1})", "Insert element" },
        { "selection cut", R"({"method": "edit_selection", "action": "cut"})", "Delete selection" },
        { "selection component", R"({"method": "edit_selection", "action": "component"})", "Create component" },
        { "selection other", R"({"method": "edit_selection"})", "Edit selection" },
        { "three theme updates",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"theme": "a"}},
                {"op": "update", "patch": {"theme": "b"}}, {"op": "update", "patch": {"theme": "c"}}]})",
            "Apply theme" },
        { "theme update with a fill",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"theme": "a"}},
                {"op": "update", "patch": {"theme": "b", "fill": "#fff"}}]})",
            "Edit elements" },
        { "one theme update",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"theme": "a"}}]})",
            "Apply theme" },
        { "no operations", R"({"method": "apply_operations", "operations": []})", "Edit elements" },
        { "operations not an array", R"({"method": "apply_operations", "operations": {}})", "Edit elements" },
        { "two operations", R"({"method": "apply_operations", "operations": [{"op": "insert"}, {"op": "delete"}]})",
            "Edit elements" },
        { "op not a string", R"({"method": "apply_operations", "operations": [{"op": 1}]})", "Edit elements" },
        { "insert", R"({"method": "apply_operations", "operations": [{"op": "insert"}]})", "Insert element" },
        { "move", R"({"method": "apply_operations", "operations": [{"op": "move"}]})", "Reorder element" },
        { "copy", R"({"method": "apply_operations", "operations": [{"op": "copy"}]})", "Duplicate element" },
        { "remove deck", R"({"method": "apply_operations", "operations": [{"op": "remove_deck"}]})", "Delete deck" },
        { "unknown op", R"({"method": "apply_operations", "operations": [{"op": "replace"}]})", "Edit elements" },
        { "update x", R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"x": 1}}]})",
            "Move element" },
        { "update x and width",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"x": 1, "width": 2}}]})",
            "Resize element" },
        { "update metadata",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"metadata": {}}}]})",
            "Edit text" },
        { "update text growth",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"textGrowth": "auto"}}]})",
            "Resize element" },
        { "update text growth and content",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"textGrowth": "auto", "content": "a"}}]})",
            "Edit text" },
        { "update name", R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"name": "n"}}]})",
            "Rename element" },
        { "reset overrides",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"descendants": {}}}]})",
            "Reset overrides" },
        { "non-empty overrides",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"descendants": {"a": {}}}}]})",
            "Change properties" },
        { "update fill", R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"fill": null}}]})",
            "Change fill" },
        { "update text style",
            R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {"fontSize": 3, "textAlign": "left"}}]})",
            "Change text style" },
        { "empty patch", R"({"method": "apply_operations", "operations": [{"op": "update", "patch": {}}]})",
            "Change properties" },
        { "patch not an object", R"({"method": "apply_operations", "operations": [{"op": "update", "patch": 1}]})",
            "Change properties" },
        { "hide layer with a text lock",
            R"({"method": "apply_operations", "operations": [{"op": "set_layer_state", "visible": false, "locked": "yes"}]})",
            "Hide layer" },
        { "show layer", R"({"method": "apply_operations", "operations": [{"op": "set_layer_state", "visible": true}]})",
            "Show layer" },
        { "lock layer", R"({"method": "apply_operations", "operations": [{"op": "set_layer_state", "locked": true}]})",
            "Lock layer" },
        { "unlock layer",
            R"({"method": "apply_operations", "operations": [{"op": "set_layer_state", "locked": false}]})",
            "Unlock layer" },
        { "both layer states",
            R"({"method": "apply_operations", "operations": [{"op": "set_layer_state", "locked": false, "visible": true}]})",
            "Change layer state" },
        { "no layer state", R"({"method": "apply_operations", "operations": [{"op": "set_layer_state"}]})",
            "Change layer state" },
        { "delete theme",
            R"({"method": "apply_operations", "operations": [{"op": "set_themes", "remove": ["dark"], "themes": {}}]})",
            "Delete theme" },
        { "remove and set a theme",
            R"({"method": "apply_operations", "operations": [{"op": "set_themes", "remove": ["dark"], "themes": {"a": {}}}]})",
            "Change theme" },
        { "set a theme", R"({"method": "apply_operations", "operations": [{"op": "set_themes", "remove": []}]})",
            "Change theme" },
        { "delete variable",
            R"({"method": "apply_operations", "operations": [{"op": "set_variables", "remove": ["a"]}]})",
            "Delete variable" },
        { "change variable",
            R"({"method": "apply_operations", "operations": [{"op": "set_variables", "variables": {"a": 1}}]})",
            "Change variable" },
    };
    // The rows are independent of one another, so their order in the table carries no meaning and
    // a new one can go beside its relatives.
    for (auto const& c : cases) {
        // EXPECT_EQ lets the loop run on after a mismatch, so one run can report several wrong
        // rows; without the trace they would share one source line and be hard to tell apart.
        SCOPED_TRACE(c.name);
        // The comparison is exact, capitals included. release_value is taken without a check, so a
        // row's request must be valid JSON even when its shape is meant to be wrong.
        EXPECT_EQ(workspace::method_label(json::read_strict(c.request).release_value()), c.label);
    }
}

}
