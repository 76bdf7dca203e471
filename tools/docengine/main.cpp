/*
 * Runs one command per process: main looks the first argument up in the command tables, passes the
 * remaining arguments to the command's function and prints its result on standard output. Results
 * and errors go out as a JSON record with "ok", while raw text is printed as it is. The exit
 * status is 0 on success, 1 when the command fails and 2 when no command matches.
 */
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "harness.h"

#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <iostream>
#include <iterator>

namespace harness {

std::string read_stdin()
{
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return text;
}

Result<std::string> read_file(std::string_view path)
{
    return document::read_source(path).with_context("Read " + std::string(path));
}

Result<void> write_file(std::string const& path, std::string_view bytes)
{
    auto fd = TRY(fs::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644).with_context("Write " + path));
    TRY(fs::write_all(fd, bytes).with_context("Write " + path));
    // Closing can still report a failed write, so its result counts as part of the write.
    TRY(fs::close(fd).with_context("Write " + path));
    return {};
}

Result<Document> open_document(std::string const& path)
{
    return Document::from_bytes(path, TRY(read_file(path)));
}

}

namespace {

using harness::Command;

auto const k_tables = {
    harness::foundation_commands,
    harness::document_commands,
    harness::editing_commands,
    harness::render_commands,
    harness::workspace_commands,
};

// Tables are searched in order and the first match wins. The pointer refers to the table's own
// entry, so the tables must outlive the lookup.
Command const* command_named(std::string_view name)
{
    for (auto const table : k_tables) {
        for (auto const& command : table()) {
            if (command.name == name)
                return &command;
        }
    }
    return nullptr;
}

int print_usage()
{
    std::fputs("usage: docengine COMMAND ...\n", stderr);
    for (auto const table : k_tables) {
        for (auto const& command : table())
            std::fprintf(stderr, "  docengine %.*s\n", int(command.usage.size()), command.usage.data());
    }
    return 2;
}

}

int main(int argc, char** argv)
{
    if (argc < 2)
        return print_usage();
    auto const* command = command_named(argv[1]);
    if (command == nullptr)
        return print_usage();
    auto result = command->run(harness::Args(argv + 2, argv + argc));
    json::RecordWriter envelope;
    if (result.is_error()) {
        envelope.field("ok", json::Value(false));
        envelope.field("error", json::Value(result.error().full_text()));
        std::cout << std::move(envelope).finish() << "\n";
        return 1;
    }
    auto output = result.release_value();
    // Raw text gets neither the record nor a closing newline.
    if (auto* raw = std::get_if<harness::RawText>(&output)) {
        std::cout << raw->text;
        return 0;
    }
    envelope.field("ok", json::Value(true));
    envelope.field("result", std::get<json::Value>(output));
    std::cout << std::move(envelope).finish() << "\n";
    return 0;
}
