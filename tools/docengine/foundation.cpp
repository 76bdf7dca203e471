/*
 * Provides the subcommand that reads JSON from standard input and prints it back as raw text, in
 * compact form, in pretty form or as a digest, without the usual result envelope.
 */
#include "foundation/crypto.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "harness.h"

namespace harness {

namespace {

// docengine json [--strict|--relaxed] [--pretty|--digest] < input
Result<Output> json_command(Args args)
{
    // Strict reading and compact output are the defaults. Among conflicting options the last one
    // wins, so "--strict --relaxed" reads relaxed.
    bool relaxed = false;
    enum class Form { Compact, Pretty, Digest } form = Form::Compact;
    for (std::string_view arg : args) {
        if (arg == "--strict")
            relaxed = false;
        else if (arg == "--relaxed")
            relaxed = true;
        else if (arg == "--pretty")
            form = Form::Pretty;
        else if (arg == "--digest")
            form = Form::Digest;
        else
            return Error("Unknown option " + std::string(arg));
    }
    auto const text = read_stdin();
    auto value = TRY(relaxed ? json::read_relaxed(text) : json::read_strict(text));
    switch (form) {
    case Form::Pretty:
        return Output(RawText { json::write_pretty(value) + "\n" });
    case Form::Digest:
        // The hash covers the compact text without the newline, so input whitespace does not
        // affect it.
        return Output(RawText { crypto::sha256_hex(json::write_compact(value)) + "\n" });
    case Form::Compact:
        break;
    }
    return Output(RawText { json::write_compact(value) + "\n" });
}

constexpr Command k_commands[] = {
    { "json", json_command, "json [--strict|--relaxed] [--pretty|--digest] < input" },
};

}

// The span views a static table, so it stays valid for the whole run.
std::span<Command const> foundation_commands()
{
    return k_commands;
}

}
