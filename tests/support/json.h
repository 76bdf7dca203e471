// JSON values for test fixtures. A fixture's JSON is part of the test, so text that does not read
// is a broken test: the readers here throw, and the test fails with the reader's message.
#pragma once

#include "foundation/json.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_json {

namespace detail {

inline json::Value value_of(Result<json::Value> value)
{
    if (value.is_error())
        throw std::runtime_error("bad JSON in test: " + value.error().full_text());
    return value.release_value();
}

}

// RFC 8259 JSON.
inline json::Value parse(std::string_view text)
{
    return detail::value_of(json::read_strict(text));
}

// JSON as people write it by hand: comments, trailing commas, unquoted names and the like.
inline json::Value parse_relaxed(std::string_view text)
{
    return detail::value_of(json::read_relaxed(text));
}

inline std::string compact(json::Value const& value)
{
    return json::write_compact(value);
}

inline json::Value object(std::vector<json::Member> members)
{
    return json::Value::object(std::move(members));
}

inline json::Value array(std::vector<json::Value> items)
{
    return json::Value::array(std::move(items));
}

}
