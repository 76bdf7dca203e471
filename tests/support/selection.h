// Editor geometry as data for the selection tools' tests: the records a laid-out root would give,
// built from a few numbers, and a layout that answers them by root id and counts its calls.
#pragma once

#include "editing/selection/geometry.h"
#include "foundation/json.h"
#include "foundation/json_reader.h"

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_selection {

// One geometry record: an element at canvas offset (e, f) within its root, unscaled, of this size.
inline json::Value record(std::string_view path, std::string_view parent, double e, double f, double width,
    double height, std::string_view mode = "free", uint64_t index = 0)
{
    return json::Value::object({
        { "height", json::Value(height) },
        { "index", json::Value(index) },
        { "matrix",
            json::Value::array({ json::Value(1.0), json::Value(0.0), json::Value(0.0), json::Value(1.0), json::Value(e),
                json::Value(f) }) },
        { "parent", parent.empty() ? json::Value() : json::Value(parent) },
        { "path", json::Value(path) },
        { "positionMode", json::Value(mode) },
        { "properties", json::Value::empty_object() },
        { "width", json::Value(width) },
    });
}

// The same record with another matrix.
inline json::Value with_matrix(json::Value const& record, std::string_view matrix)
{
    auto value = json::read_strict(matrix);
    if (value.is_error())
        throw std::runtime_error("bad matrix in test");
    return record.with("matrix", value.release_value());
}

// Answers the records of each root and counts the roots laid out.
class Layouts {
public:
    void add(std::string const& root, std::vector<json::Value> records) { m_records[root] = std::move(records); }

    selection::Layout layout()
    {
        return [this](std::string_view root) -> Result<std::vector<json::Value>> {
            ++m_calls[std::string(root)];
            auto const found = m_records.find(std::string(root));
            if (found == m_records.end())
                return Error("Selected root is disabled");
            return found->second;
        };
    }

    std::map<std::string, int> const& calls() const { return m_calls; }

private:
    std::map<std::string, std::vector<json::Value>> m_records;
    std::map<std::string, int> m_calls;
};

}
