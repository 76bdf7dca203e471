#include "editing/apply.h"
#include "editing/layer_order.h"
#include "editing/operation.h"
#include "editing/selection/planner.h"
#include "editing/text.h"
#include "foundation/json_reader.h"
#include "harness.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"

#include <optional>
#include <vector>

namespace harness {

namespace {

// docengine ops < OPS.json: the batch read back, in its canonical compact form.
Result<Output> ops_command(Args args)
{
    if (!args.empty())
        return Error("Usage: docengine ops < OPS.json");
    auto const batch = TRY(editing::parse_batch(read_stdin()));
    // The envelope is written by hand so that the operations keep their declared key order.
    return Output(RawText { "{\"ok\":true,\"result\":" + editing::write_compact(batch) + "}\n" });
}

// docengine layer-order FILE REQUEST.json: the move operations that carry out a reorder request.
Result<Output> layer_order_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine layer-order FILE REQUEST.json");
    auto const document = TRY(open_document(args[0]));
    auto const text = TRY(read_file(args[1]));
    auto const request = TRY(layer_order::parse_request(text));
    auto const batch = TRY(layer_order::plan(document, request));
    // Written by hand, like ops, so that the operations keep their declared key order.
    return Output(RawText { "{\"ok\":true,\"result\":" + editing::write_compact(batch) + "}\n" });
}

// docengine text FILE REQUEST.json: the update that a text request makes. A request with a
// "style" formats a span of the text; any other request edits the text and its inline ranges.
Result<Output> text_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine text FILE REQUEST.json");
    auto const document = TRY(open_document(args[0]));
    auto const text = TRY(read_file(args[1]));
    auto const request = TRY(json::read_strict(text));
    auto const batch = TRY(request.contains("style") ? text::format(document, request) : text::edit(document, request));
    // Written by hand, like ops, so that the operations keep their declared key order.
    return Output(RawText { "{\"ok\":true,\"result\":" + editing::write_compact(batch) + "}\n" });
}

// docengine apply FILE BATCH.json --seed S [-o OUT]: the batch applied to FILE with that id seed.
// Prints the created nodes, the batch handles, the features the new document declares and its new
// text; with -o the new text goes to OUT and nothing is printed. Nothing is written on failure.
Result<Output> apply_command(Args args)
{
    std::vector<std::string_view> files;
    std::optional<std::string_view> seed;
    std::optional<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view const arg = args[i];
        if ((arg == "--seed" || arg == "-o") && i + 1 < args.size()) {
            if (arg == "--seed")
                seed = args[++i];
            else
                out = std::string(args[++i]);
        } else if (!arg.starts_with('-')) {
            files.push_back(arg);
        } else {
            return Error("Unknown option " + std::string(arg));
        }
    }
    if (files.size() != 2 || !seed)
        return Error("Usage: docengine apply FILE BATCH.json --seed S [-o OUT]");
    auto const document = TRY(open_document(std::string(files[0])));
    auto const text = TRY(read_file(files[1]));
    auto const batch = TRY(editing::parse_batch(text));
    auto edited = TRY(editing::apply(document, batch, *seed));
    if (out) {
        TRY(write_file(*out, edited.document.source()));
        return Output(RawText {});
    }
    std::vector<json::Member> handles;
    for (auto const& [name, id] : edited.handles)
        handles.push_back({ name, json::Value(id) });
    return Output(json::Value::object({
        { "createdNodes", json::Value::array(std::move(edited.created)) },
        { "handles", json::Value::object(std::move(handles)) },
        { "requires", edited.document.value()["requires"] },
        { "sha256", json::Value(edited.document.sha256()) },
        { "source", json::Value(edited.document.source()) },
    }));
}

// docengine selection FILE REQUEST.json: the plan of one selection action, read strictly, with the
// roots of the selection laid out by the renderer: {"delta", "guides", "operations",
// "selectedNodeIds"}.
Result<Output> selection_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine selection FILE REQUEST.json");
    auto const document = TRY(open_document(args[0]));
    auto const request = TRY(selection::read_request(TRY(json::read_strict(TRY(read_file(args[1]))))));
    auto const renderer = TRY(render::Renderer::create());
    auto const layout = [&](std::string_view root) -> Result<std::vector<json::Value>> {
        auto const page = TRY(renderer.layout(document, root));
        return renderer.editor_geometry(page);
    };
    auto const plan = TRY(selection::plan(document, request, layout));
    return Output(plan.value());
}

constexpr Command k_commands[] = {
    { "ops", ops_command, "ops < OPS.json" },
    { "layer-order", layer_order_command, "layer-order FILE REQUEST.json" },
    { "text", text_command, "text FILE REQUEST.json" },
    { "apply", apply_command, "apply FILE BATCH.json --seed S [-o OUT]" },
    { "selection", selection_command, "selection FILE REQUEST.json" },
};

}

std::span<Command const> editing_commands()
{
    return k_commands;
}

}
