/*
 * Builds the ordered slide list of a presentation. The ids come either from a deck or saved
 * selection resolved elsewhere, or from canvas_order, and from there both take the same path: each
 * id is looked up in the document, hidden slides are set aside, and the rest become small slide
 * objects in the order of the ids.
 */
#include "document/presentation.h"

#include "document/collections.h"

#include <algorithm>
#include <compare>
#include <string>
#include <utility>
#include <vector>

namespace workflow {

namespace {

double coordinate(json::Value const& node, std::string_view key)
{
    return node[key].get_number().value_or(0.0);
}

// The slides on the canvas in reading order: top-level frames that are not component
// definitions, by "y" and then "x". Coordinates compare in the total order of doubles, so -0
// comes before 0 and the order never depends on the sort's own choices.
std::vector<std::string> canvas_order(json::Value const& root)
{
    struct Placed {
        double y;
        double x;
        std::string id;
    };
    std::vector<Placed> placed;
    auto const& children = root["children"];
    if (children.is_array()) {
        for (auto const& node : children.as_array()) {
            // A node without a string "type" is skipped, while "reusable" excludes a frame only
            // when it is exactly true; absent or of another kind, the frame still counts as a
            // slide.
            if (node["type"].get_string() != std::optional<std::string_view>("frame")
                || node["reusable"].get_bool() == std::optional<bool>(true))
                continue;
            placed.push_back(
                { coordinate(node, "y"), coordinate(node, "x"), std::string(node["id"].get_string().value_or("")) });
        }
    }
    // Frames at (x 500, y 0), (x 100, y 0) and (x 0, y 300) come out as second, first, third. "y"
    // is compared exactly, so a frame at y 1 follows all those at y 0, however far left it lies.
    std::stable_sort(placed.begin(), placed.end(), [](Placed const& a, Placed const& b) {
        if (auto const by_y = std::strong_order(a.y, b.y); by_y != 0)
            return by_y < 0;
        return std::strong_order(a.x, b.x) < 0;
    });
    std::vector<std::string> ids;
    ids.reserve(placed.size());
    for (auto& slide : placed)
        ids.push_back(std::move(slide.id));
    return ids;
}

json::Value strings(std::vector<std::string> const& texts)
{
    std::vector<json::Value> values;
    values.reserve(texts.size());
    for (auto const& text : texts)
        values.emplace_back(text);
    return json::Value::array(std::move(values));
}

}

Result<json::Value> presentation(Document const& document, json::Value const& request)
{
    auto const& root = document.value();
    std::vector<std::string> ids;
    std::vector<std::string> missing;
    // A "deckId" or "selectionId" that is not a string counts as not given, and the canvas order
    // is used; `missing` then stays empty.
    if (request["deckId"].is_string() || request["selectionId"].is_string()) {
        auto resolved = TRY(collections::resolve_for_output(root, request));
        ids = std::move(resolved.node_ids);
        missing = std::move(resolved.missing_node_ids);
    } else {
        ids = canvas_order(root);
    }

    std::vector<std::string> hidden;
    std::vector<json::Value> slides;
    for (auto const& id : ids) {
        auto const* node = document.raw_node(id);
        // An id without a stored node fails the whole request here, unlike the ids already
        // reported in `missing`, which are only listed.
        if (!node)
            return Error("Presentation slide is missing");
        // Only a boolean false hides a slide; without "enabled" it is shown.
        if ((*node)["enabled"].get_bool() == std::optional<bool>(false)) {
            hidden.push_back(id);
            continue;
        }
        // Built in this key order, as the presenter reads it.
        slides.push_back(json::Value::object({
            { "height", (*node)["height"] },
            { "id", json::Value(id) },
            { "name", (*node)["name"] },
            { "width", (*node)["width"] },
        }));
    }
    // This covers both an empty list of ids and one whose slides are all hidden; in the second
    // case the hidden ids are not returned.
    if (slides.empty())
        return Error("No visible slides in this presentation");
    return json::Value::object({
        { "hiddenNodeIds", strings(hidden) },
        { "missingNodeIds", strings(missing) },
        { "slides", json::Value::array(std::move(slides)) },
    });
}

}
