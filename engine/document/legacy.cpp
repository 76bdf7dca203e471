#include "document/legacy.h"

#include <fmt/format.h>
#include <limits>
#include <vector>

namespace legacy {

Result<uint32_t> parse_version_part(std::string_view text)
{
    if (text.empty())
        return Error("cannot parse integer from empty string");
    if (text.front() == '+')
        text.remove_prefix(1);
    // A lone sign has no digits, which is an invalid digit rather than an empty number.
    if (text.empty())
        return Error("invalid digit found in string");
    // Digits are read left to right, so whichever comes first, a bad digit or the overflow, is
    // the one reported.
    uint32_t value = 0;
    for (char const c : text) {
        if (c < '0' || c > '9')
            return Error("invalid digit found in string");
        uint32_t const digit = static_cast<uint32_t>(c - '0');
        if (value > (std::numeric_limits<uint32_t>::max() - digit) / 10)
            return Error("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

Result<void> validate(json::Value const& root)
{
    if (root.contains("format"))
        return Error("Unsupported document format");
    auto const version = root["version"].get_string();
    if (!version)
        return Error("Missing legacy schema version");

    std::vector<uint32_t> parts;
    size_t start = 0;
    while (true) {
        size_t const dot = version->find('.', start);
        parts.push_back(TRY(parse_version_part(version->substr(start, dot - start))));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() != 2 || parts[0] != SCHEMA_MAJOR || parts[1] < OLDEST_SCHEMA_MINOR
        || parts[1] > NEWEST_SCHEMA_MINOR)
        return Error(fmt::format("Unsupported compatibility schema {}; supported range is 2.8–2.22", *version));
    return {};
}

}
