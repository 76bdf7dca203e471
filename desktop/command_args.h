// Decoding of a page command's arguments, with the shell's own message for a missing or mistyped
// one: "invalid args `{key}` for command `{command}`: expected {what}".
#pragma once

#include "desktop/commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

Result<std::string> text_arg(Call const& call, std::string_view command, std::string_view key);
// A text, or nothing when the key is missing or null.
Result<std::optional<std::string>> optional_text_arg(Call const& call, std::string_view command, std::string_view key);
Result<bool> bool_arg(Call const& call, std::string_view command, std::string_view key);
// A whole number from 0 to 2^64 - 1.
Result<uint64_t> u64_arg(Call const& call, std::string_view command, std::string_view key);

}
