// docengine: the engine's test harness. Each subcommand calls one engine function on the files
// named on the command line and prints one JSON object, {"ok":true,"result":…} or
// {"ok":false,"error":"…"} with the error's full text; the exit status is 0 or 1. Subcommands
// that print raw text print it on success instead of the object.
#include "asset_store.h"
#include "checkpoints.h"
#include "collections.h"
#include "document.h"
#include "document_summary.h"
#include "editing/apply.h"
#include "editing/operation.h"
#include "expansion.h"
#include "foundation/crypto.h"
#include "foundation/error.h"
#include "foundation/fs.h"
#include "foundation/json.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/jsonc_tree.h"
#include "inspection.h"
#include "layer_order.h"
#include "native.h"
#include "persistence/files.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "resources.h"
#include "review.h"
#include "syntax.h"
#include "text.h"
#include "text_search.h"

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// What a subcommand gives on success: a result value for the envelope, or raw text.
struct RawText {
    std::string text;
};
using Output = std::variant<json::Value, RawText>;
using Args = std::span<char const* const>;

std::string read_stdin()
{
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return text;
}

// docengine json [--strict|--relaxed] [--pretty|--digest] < input
Result<Output> json_command(Args args)
{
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
        return Output(RawText { crypto::sha256_hex(json::write_compact(value)) + "\n" });
    case Form::Compact:
        break;
    }
    return Output(RawText { json::write_compact(value) + "\n" });
}

// Reads and parses a document file with its libraries; the scope is the file's parent folder.
Result<Document> open_document(std::string const& path)
{
    auto bytes = TRY(document::read_source(path).with_context("Read " + path));
    return Document::from_bytes(path, std::move(bytes));
}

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
    auto const source = TRY(document::read_source(args[0]).with_context("Read " + std::string(args[0])));
    auto const new_text = TRY(document::read_source(args[1]).with_context("Read " + std::string(args[1])));
    auto const old_value = TRY(json::read_relaxed(source));
    auto const new_value = TRY(json::read_relaxed(new_text));
    return Output(RawText { TRY(syntax::reconcile_with_fragments(source, old_value, new_value, {}, {})) });
}

// docengine cst FILE: FILE's text printed again from its syntax tree.
Result<Output> cst_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine cst FILE");
    auto const source = TRY(document::read_source(args[0]).with_context("Read " + std::string(args[0])));
    auto const tree = TRY(json::SyntaxTree::parse(source));
    return Output(RawText { tree.print() });
}

// docengine ops < OPS.json: the batch read back, in its canonical compact form.
Result<Output> ops_command(Args args)
{
    if (!args.empty())
        return Error("Usage: docengine ops < OPS.json");
    auto const batch = TRY(editing::parse_batch(read_stdin()));
    // The envelope is written by hand so that the operations keep their declared key order.
    return Output(RawText { "{\"ok\":true,\"result\":" + editing::write_compact(batch) + "}\n" });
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

// docengine layer-order FILE REQUEST.json: the move operations that carry out a reorder request.
Result<Output> layer_order_command(Args args)
{
    if (args.size() != 2)
        return Error("Usage: docengine layer-order FILE REQUEST.json");
    auto const document = TRY(open_document(args[0]));
    auto const text = TRY(document::read_source(args[1]).with_context("Read " + std::string(args[1])));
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
    auto const text = TRY(document::read_source(args[1]).with_context("Read " + std::string(args[1])));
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
    auto const text = TRY(document::read_source(files[1]).with_context("Read " + std::string(files[1])));
    auto const batch = TRY(editing::parse_batch(text));
    auto edited = TRY(editing::apply(document, batch, *seed));
    if (out) {
        auto fd = TRY(fs::open(*out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644).with_context("Write " + *out));
        TRY(fs::write_all(fd, edited.document.source()).with_context("Write " + *out));
        TRY(fs::close(fd).with_context("Write " + *out));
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

// The font request of `fonts installed FAMILY WEIGHT ITALIC`.
Result<render::FontRequest> font_request_argument(Args args)
{
    std::string_view const weight_text = args[1];
    std::string_view const italic = args[2];
    int32_t weight = 0;
    auto const parsed = std::from_chars(weight_text.data(), weight_text.data() + weight_text.size(), weight);
    if (parsed.ec != std::errc() || parsed.ptr != weight_text.data() + weight_text.size()
        || (italic != "true" && italic != "false"))
        return Error("Usage: docengine fonts installed FAMILY WEIGHT true|false");
    return render::FontRequest { std::string(args[0]), weight, italic == "true" };
}

// docengine fonts keys|resolve KEY|families|installed FAMILY WEIGHT ITALIC|requests FILE
Result<Output> fonts_command(Args args)
{
    constexpr std::string_view usage
        = "Usage: docengine fonts keys|resolve KEY|families|installed FAMILY WEIGHT true|false|requests FILE";
    if (args.empty())
        return Error(std::string(usage));
    std::string_view const what = args[0];
    auto const rest = args.subspan(1);
    if (what == "requests" && rest.size() == 1) {
        auto const document = TRY(open_document(rest[0]));
        std::vector<json::Value> pairs;
        for (auto const& [path, request] : render::Renderer::document_font_requests(document)) {
            pairs.push_back(json::Value::object({
                { "family", json::Value(request.family) },
                { "italic", json::Value(request.italic) },
                { "path", json::Value(path) },
                { "weight", json::Value(request.weight) },
            }));
        }
        return Output(json::Value::array(std::move(pairs)));
    }
    auto const renderer = TRY(render::Renderer::create());
    if (what == "keys" && rest.empty()) {
        std::vector<json::Member> keys;
        for (auto const& [key, name] : renderer.bundled().aliases())
            keys.push_back({ key, json::Value(name) });
        return Output(json::Value::object(std::move(keys)));
    }
    if (what == "families" && rest.empty()) {
        std::vector<json::Value> families;
        for (auto const& family : renderer.bundled_families())
            families.emplace_back(family);
        return Output(json::Value::array(std::move(families)));
    }
    if (what == "resolve" && rest.size() == 1) {
        auto const* registration = renderer.bundled().resolve(rest[0]);
        if (!registration)
            return Error("No built-in face has the alias key " + std::string(rest[0]));
        std::vector<json::Member> coordinates;
        for (auto const& coordinate : registration->face->design_coordinates())
            coordinates.push_back({ render::tag_text(coordinate.axis), json::Value(double(coordinate.value)) });
        return Output(json::Value::object({
            { "coordinates", json::Value::object(std::move(coordinates)) },
            { "face", json::Value(registration->face->family_name() + " " + registration->face->style_name()) },
            { "file", json::Value(registration->file) },
            { "name", json::Value(registration->name) },
            { "origin", json::Value(render::origin_name(registration->origin)) },
        }));
    }
    if (what == "installed" && rest.size() == 3) {
        auto const request = TRY(font_request_argument(rest));
        auto const face = renderer.installed_face(request);
        if (!face) {
            return Output(json::Value::object({
                { "family", json::Value(request.family) },
                { "missing", json::Value(true) },
                { "style", json::Value(request.style()) },
                { "weight", json::Value(request.weight) },
            }));
        }
        return Output(json::Value::object({
            { "file", json::Value(face->file) },
            { "font", face->font.to_json() },
            { "name", json::Value(face->name) },
        }));
    }
    return Error(std::string(usage));
}

// docengine content-hash FILE: the content hash of the document's root.
Result<Output> content_hash_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine content-hash FILE");
    auto const document = TRY(open_document(args[0]));
    return Output(json::Value(TRY(native::content_hash(document.value()))));
}

// docengine pins FILE: the "resources" the document's files give now.
Result<Output> pins_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine pins FILE");
    auto const document = TRY(open_document(args[0]));
    return Output(TRY(native::pins(document)));
}

// docengine deps FILE: the document's dependency list.
Result<Output> deps_command(Args args)
{
    if (args.size() != 1)
        return Error("Usage: docengine deps FILE");
    auto const document = TRY(open_document(args[0]));
    return Output(TRY(native::dependencies(document)));
}

// The open documents of `docengine store`, by document id, in one workspace.
class StoreHarness {
public:
    explicit StoreHarness(std::filesystem::path root)
        : m_storage(std::move(root))
    {
    }

    Result<json::Value> run(json::Value const& command)
    {
        auto const name = command["command"].get_string();
        if (!name)
            return Error("Command name must be text");
        if (*name == "open")
            return open(command);
        if (*name == "apply")
            return apply(command);
        if (*name == "undo" || *name == "redo")
            return step(command, *name == "undo" ? Direction::Undo : Direction::Redo);
        if (*name == "persist") {
            auto& session = TRY(find_ref(command)).get();
            TRY(persist(session));
            return json::Value::object({ { "revision", json::Value(session.revision) } });
        }
        if (*name == "state")
            return m_storage.describe(TRY(find_ref(command)).get());
        if (*name == "save" || *name == "save_copy")
            return save(command, *name == "save_copy");
        if (*name == "rename")
            return rename(command);
        if (*name == "checkpoint_create" || *name == "checkpoint_list" || *name == "checkpoint_load"
            || *name == "checkpoint_delete")
            return checkpoint(command, name->substr(std::string_view("checkpoint_").size()));
        if (*name == "search")
            return text::search(TRY(find_ref(command)).get().document, command["request"]);
        if (*name == "replace") {
            return apply_batch(
                command, "replace_text",
                [&](persistence::Session const& session) {
                    return text::replace(session.document, command["request"]);
                },
                ListOperations::Yes);
        }
        if (*name == "inspect")
            return native::inspection(TRY(find_ref(command)).get().document);
        if (*name == "review")
            return record_review(command);
        if (*name == "migrate")
            return migrate(command);
        if (*name == "close") {
            auto& session = TRY(find_ref(command)).get();
            auto const id = persistence::document_id(session.document.path());
            m_sessions.erase(id);
            return json::Value::object({ { "closed", json::Value(true) } });
        }
        if (*name == "import_asset")
            return import_asset(command);
        return Error("Unknown command " + std::string(*name));
    }

private:
    enum class Direction { Undo, Redo };

    // Result<T&> is not available, so the session is handed out by pointer behind this wrapper.
    Result<std::reference_wrapper<persistence::Session>> find_ref(json::Value const& command)
    {
        auto const id = command["documentId"].get_string();
        if (!id)
            return Error("documentId must be text");
        auto const found = m_sessions.find(std::string(*id));
        if (found == m_sessions.end())
            return Error("Document is not open");
        return std::ref(found->second);
    }

    Result<void> persist(persistence::Session const& session)
    {
        TRY(m_storage.ensure_state());
        return m_storage.persist(session);
    }

    Result<json::Value> open(json::Value const& command)
    {
        auto const requested = command["path"].get_string();
        if (!requested)
            return Error("path must be text");
        auto const path = TRY(m_storage.path(std::filesystem::path(std::string(*requested))));
        auto const id = persistence::document_id(path);
        auto found = m_sessions.find(id);
        if (found == m_sessions.end())
            found = m_sessions.emplace(id, TRY(m_storage.open(path))).first;
        auto const& session = found->second;
        return json::Value::object({
            { "documentId", json::Value(id) },
            { "recovered", json::Value(session.recovered) },
            { "revision", json::Value(session.revision) },
        });
    }

    // A mutation as the service makes it: on a copy of the session, the revision one up, an undo
    // step, the change summary, the receipt, the journal written; the copy replaces the session
    // only when every step succeeded. `change` gives the new document and the result's own
    // fields from the current session; it runs only when the request is not a replay.
    using Change = std::function<Result<std::pair<Document, std::vector<json::Member>>>(persistence::Session const&)>;
    Result<json::Value> mutate(json::Value const& command, std::string_view method, Change const& change)
    {
        auto& session = TRY(find_ref(command)).get();
        auto const key = command["idempotencyKey"].get_string().value_or("");
        auto const actor = command["actor"].get_string().value_or("mcp");
        auto const label = command["label"].get_string().value_or("Edit");
        auto const fingerprint = json::write_compact(command.without("idempotencyKey").without("documentId"));
        if (auto replayed = TRY(session.replay(key, fingerprint)))
            return *replayed;
        auto const expected = command["expectedRevision"].get_u64();
        if (!expected)
            return Error("expectedRevision must be a revision number");
        TRY(session.check_revision(*expected));
        auto [document, fields] = TRY(change(session));

        auto copy = session;
        copy.push_undo_as(session.document.source(), actor, label);
        copy.document = std::move(document);
        copy.revision += 1;
        auto const request = json::Value::object({
            { "actor", command["actor"] },
            { "label", command["label"] },
            { "method", json::Value(method) },
        });
        auto const summary = review::change(session.document, copy.document, request, copy.revision);
        copy.append_change(summary);
        fields.push_back({ "change", summary });
        fields.push_back({ "revision", json::Value(copy.revision) });
        auto const result = json::Value::object(std::move(fields));
        copy.receipt(std::string(key), fingerprint, result);
        TRY(persist(copy));
        session = std::move(copy);
        return result;
    }

    // A batch of operations applied as one mutation; the result lists the operations when
    // the harness made them itself.
    enum class ListOperations { No, Yes };
    Result<json::Value> apply_batch(json::Value const& command, std::string_view method,
        std::function<Result<editing::Batch>(persistence::Session const&)> const& make_batch,
        ListOperations list = ListOperations::No)
    {
        return mutate(command, method,
            [&](persistence::Session const& session) -> Result<std::pair<Document, std::vector<json::Member>>> {
                auto const batch = TRY(make_batch(session));
                auto const id = persistence::document_id(session.document.path());
                auto const key = command["idempotencyKey"].get_string().value_or("");
                auto const seed = id + ":" + std::to_string(session.revision) + ":" + std::string(key);
                auto edited = TRY(editing::apply(session.document, batch, seed));
                std::vector<json::Member> handles;
                for (auto const& [handle, node] : edited.handles)
                    handles.push_back({ handle, json::Value(node) });
                std::vector<json::Member> fields {
                    { "createdNodes", json::Value::array(std::move(edited.created)) },
                    { "handles", json::Value::object(std::move(handles)) },
                };
                if (list == ListOperations::Yes)
                    fields.push_back({ "operations", editing::to_json(batch) });
                return std::pair { std::move(edited.document), std::move(fields) };
            });
    }

    Result<json::Value> apply(json::Value const& command)
    {
        return apply_batch(
            command, "apply", [&](persistence::Session const&) { return editing::read_batch(command["operations"]); });
    }

    // Saves the document in place, or as a copy at "path"; a save in place writes the journal
    // afterwards, as the service does.
    Result<json::Value> save(json::Value const& command, bool copy)
    {
        auto& session = TRY(find_ref(command)).get();
        std::optional<std::filesystem::path> target;
        if (copy)
            target = TRY(resolved(command));
        auto result = TRY(m_storage.save(session, target));
        if (!copy)
            TRY(persist(session));
        return result;
    }

    // Renames the document to "path"; the session is then known by its new document id.
    Result<json::Value> rename(json::Value const& command)
    {
        auto& session = TRY(find_ref(command)).get();
        auto const old_id = persistence::document_id(session.document.path());
        TRY(m_storage.rename(session, TRY(resolved(command))));
        auto const new_id = persistence::document_id(session.document.path());
        auto moved = std::move(session);
        m_sessions.erase(old_id);
        m_sessions.insert_or_assign(new_id, std::move(moved));
        return json::Value::object({
            { "documentId", json::Value(new_id) },
            { "path", json::Value(m_sessions.at(new_id).document.path().string()) },
        });
    }

    Result<json::Value> checkpoint(json::Value const& command, std::string_view what)
    {
        auto const& session = TRY(find_ref(command)).get();
        if (what == "list")
            return review::list(m_storage, session);
        if (what == "create") {
            auto const name = command["name"].get_string();
            if (!name)
                return Error("checkpoint_create needs a name");
            auto const kind = command["automatic"] == json::Value(true) ? review::CheckpointKind::Automatic
                                                                        : review::CheckpointKind::Manual;
            return review::create_kind(m_storage, session, *name, kind);
        }
        auto const id = command["id"].get_string().value_or("");
        if (what == "delete")
            return review::remove(m_storage, session, id);
        auto const document = TRY(review::load(m_storage, session, id));
        return json::Value::object({
            { "sha256", json::Value(document.sha256()) },
            { "source", json::Value(document.source()) },
        });
    }

    // Records a review of the request's scope and stores it in "reviews", as one mutation.
    Result<json::Value> record_review(json::Value const& command)
    {
        return apply_batch(
            command, "record_document_review", [&](persistence::Session const& session) -> Result<editing::Batch> {
                auto const record = TRY(native::review(session.document, command["request"]));
                auto const& reviews = session.document.value()["reviews"];
                auto const stored = (reviews.is_array() ? reviews : json::Value::empty_array()).appended(record);
                return editing::Batch { editing::Operation {
                    editing::Operation::SetDocumentSpec { "reviews", stored } } };
            });
    }

    // Migrates the document and stores the migrated root as its new content, as one mutation.
    Result<json::Value> migrate(json::Value const& command)
    {
        return mutate(command, "migrate_document",
            [&](persistence::Session const& session) -> Result<std::pair<Document, std::vector<json::Member>>> {
                auto const& document = session.document;
                auto const migrated = TRY(native::migrate(document));
                auto text = TRY(editing::reconcile(document.source(), document.value(), migrated));
                return std::pair { TRY(document.reparse(std::move(text))), std::vector<json::Member> {} };
            });
    }

    // The command's "path" resolved in the workspace.
    Result<std::filesystem::path> resolved(json::Value const& command) const
    {
        auto const requested = command["path"].get_string();
        if (!requested)
            return Error("path must be text");
        return m_storage.path(std::filesystem::path(std::string(*requested)));
    }

    // Undo or redo: the newest text of one stack becomes the document, the current text goes on
    // the other stack with its label, and the revision moves on.
    Result<json::Value> step(json::Value const& command, Direction direction)
    {
        auto& session = TRY(find_ref(command)).get();
        auto copy = session;
        auto& from = direction == Direction::Undo ? copy.undo : copy.redo;
        auto& from_labels = direction == Direction::Undo ? copy.undo_labels : copy.redo_labels;
        auto& to = direction == Direction::Undo ? copy.redo : copy.undo;
        auto& to_labels = direction == Direction::Undo ? copy.redo_labels : copy.undo_labels;
        if (from.empty())
            return Error(direction == Direction::Undo ? "Nothing to undo" : "Nothing to redo");
        auto const text = from.back();
        from.pop_back();
        json::Value label = json::Value::object({ { "actor", json::Value("mcp") }, { "label", json::Value("Edit") } });
        if (from_labels.size() > from.size()) {
            label = from_labels.back();
            from_labels.pop_back();
        }
        copy.document = TRY(Document::from_bytes(session.document.path(), *text));
        to.push_back(std::make_shared<std::string const>(session.document.source()));
        to_labels.push_back(label);
        persistence::trim_history(to);
        while (to_labels.size() > to.size())
            to_labels.erase(to_labels.begin());
        copy.revision += 1;
        auto const request = json::Value::object({
            { "actor", label["actor"] },
            { "label", label["label"] },
            { "method", json::Value(direction == Direction::Undo ? "undo" : "redo") },
        });
        auto const change = review::change(session.document, copy.document, request, copy.revision);
        copy.append_change(change);
        TRY(persist(copy));
        session = std::move(copy);
        return json::Value::object({ { "change", change }, { "revision", json::Value(session.revision) } });
    }

    // Pins the image file at "path" (taken from the workspace root when relative) in the
    // document's asset index, under "url" when given, else under the path as written.
    Result<json::Value> import_asset(json::Value const& command)
    {
        auto& session = TRY(find_ref(command)).get();
        auto const source = command["path"].get_string();
        if (!source)
            return Error("import_asset needs the path of an image file");
        auto const url = command["url"].get_string().value_or(*source);
        auto const file = m_storage.root() / std::filesystem::path(std::string(*source));
        return asset_store::import(session.document.path(), url, file, asset_store::Replace::Yes);
    }

    persistence::Storage m_storage;
    std::map<std::string, persistence::Session> m_sessions;
};

// docengine store --root WS: one JSON command per line on stdin, one reply per line.
Result<Output> store_command(Args args)
{
    if (args.size() != 2 || std::string_view(args[0]) != "--root")
        return Error("Usage: docengine store --root WS");
    std::error_code error;
    auto const root = std::filesystem::canonical(args[1], error);
    if (error)
        return Error("Workspace root " + std::string(args[1]) + ": " + error.message());
    StoreHarness harness(root);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        json::RecordWriter reply;
        auto result = [&]() -> Result<json::Value> {
            auto const command = TRY(json::read_strict(line));
            return harness.run(command);
        }();
        if (result.is_error()) {
            reply.field("ok", json::Value(false));
            reply.field("error", json::Value(result.error().full_text()));
        } else {
            reply.field("ok", json::Value(true));
            reply.field("result", result.value());
        }
        std::cout << std::move(reply).finish() << std::endl;
    }
    return Output(RawText {});
}

struct Command {
    std::string_view name;
    Result<Output> (*run)(Args);
    std::string_view usage;
};

constexpr Command k_commands[] = {
    { "json", json_command, "json [--strict|--relaxed] [--pretty|--digest] < input" },
    { "parse", parse_command, "parse FILE" },
    { "node", node_command, "node FILE ID" },
    { "expand", expand_command, "expand FILE ROOT" },
    { "find", find_command, "find FILE PATH" },
    { "ops", ops_command, "ops < OPS.json" },
    { "collections", collections_command, "collections FILE" },
    { "writeback", writeback_command, "writeback FILE NEW.json" },
    { "cst", cst_command, "cst FILE" },
    { "summary", summary_command, "summary FILE" },
    { "layer-order", layer_order_command, "layer-order FILE REQUEST.json" },
    { "text", text_command, "text FILE REQUEST.json" },
    { "apply", apply_command, "apply FILE BATCH.json --seed S [-o OUT]" },
    { "store", store_command, "store --root WS < COMMANDS" },
    { "content-hash", content_hash_command, "content-hash FILE" },
    { "pins", pins_command, "pins FILE" },
    { "deps", deps_command, "deps FILE" },
    { "fonts", fonts_command, "fonts keys|resolve KEY|families|installed FAMILY WEIGHT true|false|requests FILE" },
};

int print_usage()
{
    std::fputs("usage: docengine COMMAND ...\n", stderr);
    for (auto const& command : k_commands)
        std::fprintf(stderr, "  docengine %.*s\n", int(command.usage.size()), command.usage.data());
    return 2;
}

}

int main(int argc, char** argv)
{
    if (argc < 2)
        return print_usage();
    std::string_view const name = argv[1];
    for (auto const& command : k_commands) {
        if (command.name != name)
            continue;
        auto result = command.run(Args(argv + 2, argv + argc));
        json::RecordWriter envelope;
        if (result.is_error()) {
            envelope.field("ok", json::Value(false));
            envelope.field("error", json::Value(result.error().full_text()));
            std::cout << std::move(envelope).finish() << "\n";
            return 1;
        }
        auto output = result.release_value();
        if (auto* raw = std::get_if<RawText>(&output)) {
            std::cout << raw->text;
            return 0;
        }
        envelope.field("ok", json::Value(true));
        envelope.field("result", std::get<json::Value>(output));
        std::cout << std::move(envelope).finish() << "\n";
        return 0;
    }
    return print_usage();
}
