/*
 * Rewrites the node ids held in one node's annotations, and picks the new id for a reference from
 * a map keyed by path. The helpers answer nothing when no id changed, and that answer passes up
 * from the cells to the row to the table, so remap_references builds a new node only where an id
 * really differs. The mapping comes from the caller, which keeps the rewriting free of any
 * knowledge of paths; mapped_reference supplies that knowledge to callers that have it.
 */
#include "document/native_references.h"

#include <optional>
#include <vector>

namespace native {

namespace {

// The array with every string element mapped, or nothing when no element changes.
std::optional<json::Value> mapped_reading_order(json::Value const& order, ReferenceMapping const& mapping)
{
    std::optional<std::vector<json::Value>> items;
    auto const elements = order.as_array();
    for (size_t i = 0; i < elements.size(); ++i) {
        auto const id = elements[i].get_string();
        if (!id)
            continue;
        auto replacement = mapping(*id);
        if (replacement == *id)
            continue;
        // The copy is made at the first changed element and takes the whole array, so elements
        // skipped before or after it keep their value and position.
        if (!items)
            items.emplace(elements.begin(), elements.end());
        (*items)[i] = json::Value(replacement);
    }
    if (!items)
        return std::nullopt;
    return json::Value::array(std::move(*items));
}

// The row with the "nodeId" of each of its cells mapped, or nothing when the row keeps its shape.
std::optional<json::Value> mapped_row(json::Value const& row, ReferenceMapping const& mapping)
{
    auto const* cells = row.find("cells");
    if (!cells || !cells->is_array())
        return std::nullopt;
    std::optional<std::vector<json::Value>> new_cells;
    auto const elements = cells->as_array();
    for (size_t i = 0; i < elements.size(); ++i) {
        auto const* node_id = elements[i].find("nodeId");
        if (!node_id || !node_id->is_string())
            continue;
        auto replacement = mapping(node_id->as_string());
        if (replacement == node_id->as_string())
            continue;
        if (!new_cells)
            new_cells.emplace(elements.begin(), elements.end());
        (*new_cells)[i] = elements[i].with("nodeId", json::Value(replacement));
    }
    if (!new_cells)
        return std::nullopt;
    return row.with("cells", json::Value::array(std::move(*new_cells)));
}

std::optional<json::Value> mapped_rows(json::Value const& rows, ReferenceMapping const& mapping)
{
    std::optional<std::vector<json::Value>> new_rows;
    auto const elements = rows.as_array();
    for (size_t i = 0; i < elements.size(); ++i) {
        auto row = mapped_row(elements[i], mapping);
        if (!row)
            continue;
        // A single changed cell is enough to rebuild the outer array; the rows that gave nothing
        // are carried over as they were.
        if (!new_rows)
            new_rows.emplace(elements.begin(), elements.end());
        (*new_rows)[i] = std::move(*row);
    }
    if (!new_rows)
        return std::nullopt;
    return json::Value::array(std::move(*new_rows));
}

}

void remap_references(json::Value& node, ReferenceMapping const& mapping)
{
    if (auto const* semantic = node.find("semantic")) {
        if (auto const* order = semantic->find("readingOrder"); order && order->is_array()) {
            if (auto new_order = mapped_reading_order(*order, mapping))
                node = node.with("semantic", semantic->with("readingOrder", std::move(*new_order)));
        }
    }
    // Looked up only after the step above may have replaced the node, so the table is read from,
    // and written back into, the value that already has the new reading order. Pointers found
    // before that assignment must not be used here.
    if (auto const* table = node.find("table")) {
        if (auto const* rows = table->find("rows"); rows && rows->is_array()) {
            if (auto new_rows = mapped_rows(*rows, mapping))
                node = node.with("table", table->with("rows", std::move(*new_rows)));
        }
    }
}

std::string mapped_reference(std::string_view prefix, std::string_view id, PathIds const& map)
{
    auto lookup = [&](std::string_view base) -> std::string const* {
        std::string key;
        key.reserve(base.size() + 1 + id.size());
        key.append(base).append("/").append(id);
        auto const found = map.find(key);
        return found == map.end() ? nullptr : &found->second;
    };
    // From prefix "card/title", the id "icon" is tried as "card/title/icon", then "card/icon",
    // then "icon". The nearest match wins, so a bare id cannot shadow a node of the same instance.
    if (auto const* child = lookup(prefix))
        return *child;
    // Only one level is removed: from "a/b/c" the id "x" is tried under "a/b" but not under "a".
    if (auto const slash = prefix.rfind('/'); slash != std::string_view::npos) {
        if (auto const* sibling = lookup(prefix.substr(0, slash)))
            return *sibling;
    }
    if (auto const found = map.find(std::string(id)); found != map.end())
        return found->second;
    return std::string(id);
}

}
