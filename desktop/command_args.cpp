/*
 * Reads one named argument out of a call and turns it into a C++ value, or into an error that
 * names the key, the command and the kind expected. The readers share one error builder and keep
 * no state.
 */
#include "desktop/command_args.h"

#include <fmt/format.h>

namespace desktop {

namespace {

Error argument_error(std::string_view command, std::string_view key, std::string_view expected)
{
    return Error(fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected));
}

}

Result<std::string> text_arg(Call const& call, std::string_view command, std::string_view key)
{
    auto const text = call.args[key].get_string();
    if (!text)
        return argument_error(command, key, "a string");
    return std::string(*text);
}

Result<std::optional<std::string>> optional_text_arg(Call const& call, std::string_view command, std::string_view key)
{
    auto const* value = call.args.find(key);
    // An absent key and an explicit null both give an empty optional, while an empty text gives a
    // filled one: {"path": ""} is a value, {"path": 3} an error.
    if (!value || value->is_null())
        return std::optional<std::string>();
    auto const text = value->get_string();
    if (!text)
        return argument_error(command, key, "a string");
    return std::optional<std::string>(std::string(*text));
}

Result<bool> bool_arg(Call const& call, std::string_view command, std::string_view key)
{
    auto const flag = call.args[key].get_bool();
    if (!flag)
        return argument_error(command, key, "a boolean");
    return *flag;
}

Result<uint64_t> u64_arg(Call const& call, std::string_view command, std::string_view key)
{
    auto const number = call.args[key].get_u64();
    if (!number)
        return argument_error(command, key, "u64");
    return *number;
}

}
