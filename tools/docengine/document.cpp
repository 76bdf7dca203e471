#include "document/collections.h"
#include "document/expansion.h"
#include "document/layers_panel.h"
#include "document/native.h"
#include "document/summary.h"
#include "document/syntax.h"
#include "foundation/json_reader.h"
#include "foundation/jsonc_tree.h"
#include "harness.h"

namespace harness {

namespace {

// docengine parse FILE
Result<Output> parse_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine parse FILE");
    auto const document = TRY(open_document(args[0]));
    std::vector<json::Member> library_errors;
    for (auto const& [key, text] : document.libraries().errors)
        library_errors.push_back({ key, json::Value(text) });
    return Output(json::Value::object({
        { "format", document.value()["format"] },
        { "libraryErrors", json::Value::object(std::move(library_errors)) },
        { "libraryFingerprint", json::Value(document.libraries().fingerprint) },
        { "sha256", json::Value(document.sha256()) },
        { "storedNodes", json::Value(document.index().size()) },
        { "version", document.value()["version"] },
    }));
}

// docengine node FILE ID
Result<Output> node_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine node FILE ID");
    auto const document = TRY(open_document(args[0]));
    auto const* node = document.raw_node(args[1]);
    if (node == nullptr)
        return Error("Node not found");
    return Output(*node);
}

// docengine expand FILE ROOT
Result<Output> expand_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine expand FILE ROOT");
    auto const document = TRY(open_document(args[0]));
    auto const node = TRY(document::expand(document, args[1]));
    return Output(node.to_json());
}

// docengine find FILE PATH
Result<Output> find_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine find FILE PATH");
    auto const document = TRY(open_document(args[0]));
    auto const node = TRY(document::expanded_node(document, args[1]));
    return Output(node.to_json());
}

// docengine writeback FILE NEW.json: FILE's text brought in line with the value of NEW.json.
Result<Output> writeback_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine writeback FILE NEW.json");
    auto const source = TRY(read_file(args[0]));
    auto const new_text = TRY(read_file(args[1]));
    auto const old_value = TRY(json::read_relaxed(source));
    auto const new_value = TRY(json::read_relaxed(new_text));
    return Output(RawText { TRY(syntax::reconcile_with_fragments(source, old_value, new_value, {}, {})) });
}

// docengine cst FILE: FILE's text printed again from its syntax tree.
Result<Output> cst_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine cst FILE");
    auto const source = TRY(read_file(args[0]));
    auto const tree = TRY(json::SyntaxTree::parse(source));
    return Output(RawText { tree.print() });
}

// docengine collections FILE: the summary of the document's decks and saved exports.
Result<Output> collections_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine collections FILE");
    auto const document = TRY(open_document(args[0]));
    return Output(collections::summary(document.value()));
}

// docengine summary FILE: the facts the open-document state reports about FILE.
Result<Output> summary_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine summary FILE");
    auto const document = TRY(open_document(args[0]));
    return Output(document::summary(document));
}

// docengine content-hash FILE: the content hash of the document's root.
Result<Output> content_hash_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine content-hash FILE");
    auto const document = TRY(open_document(args[0]));
    return Output(json::Value(TRY(native::content_hash(document.value()))));
}

// docengine layers FILE [ROOT] [LIMIT]: the layers panel of one root, or of every top-level node
// without one, with up to LIMIT entries (2000 when not given).
Result<Output> layers_command(Args args)
{
    if (args.empty() || args.size() > 3)
        return Error("Usage: docengine layers FILE [ROOT] [LIMIT]");
    auto const document = TRY(open_document(args[0]));
    std::optional<std::string_view> root;
    if (args.size() > 1 && *args[1] != '\0')
        root = std::string_view(args[1]);
    size_t limit = workflow::DEFAULT_LAYERS;
    if (args.size() > 2) {
        auto const number = TRY(json::read_strict(args[2]));
        if (!number.is_unsigned())
            return Error("Usage: docengine layers FILE [ROOT] [LIMIT]");
        limit = static_cast<size_t>(std::min<uint64_t>(number.as_unsigned(), workflow::MAX_LAYERS + 1));
    }
    return Output(TRY(workflow::layers(document, root, limit)));
}

constexpr Command k_commands[] = {
    { "parse", parse_command, "parse FILE" },
    { "node", node_command, "node FILE ID" },
    { "expand", expand_command, "expand FILE ROOT" },
    { "find", find_command, "find FILE PATH" },
    { "collections", collections_command, "collections FILE" },
    { "writeback", writeback_command, "writeback FILE NEW.json" },
    { "cst", cst_command, "cst FILE" },
    { "summary", summary_command, "summary FILE" },
    { "content-hash", content_hash_command, "content-hash FILE" },
    { "layers", layers_command, "layers FILE [ROOT] [LIMIT]" },
};

}

std::span<Command const> document_commands()
{
    return k_commands;
}

}
