// The harness's shared pieces: what a subcommand gives, and the tables of subcommands that each
// engine library contributes. Every subcommand calls one engine function and prints one JSON
// object, {"ok":true,"result":…} or {"ok":false,"error":"…"}; a few print raw text instead.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace harness {

// What a subcommand gives on success: a result value for the envelope, or raw text.
struct RawText {
    std::string text;
};
using Output = std::variant<json::Value, RawText>;
using Args = std::span<char const* const>;

struct Command {
    std::string_view name;
    Result<Output> (*run)(Args);
    std::string_view usage;
};

// Standard input, whole.
std::string read_stdin();

// Reads and parses a document file with its libraries; the scope is the file's parent folder.
Result<Document> open_document(std::string const& path);

// A file's bytes, or the read error with the path as context.
Result<std::string> read_file(std::string_view path);
// Writes the bytes to the file (created or truncated), or the write error with the path as context.
Result<void> write_file(std::string const& path, std::string_view bytes);

// The subcommands of each library.
std::span<Command const> foundation_commands();
std::span<Command const> document_commands();
std::span<Command const> editing_commands();
std::span<Command const> render_commands();
std::span<Command const> workspace_commands();

}
