/*
 * Serves three subcommands: two open a single document file and return something derived from it,
 * while the third stays running, reads JSON commands and answers with JSON lines. The running one
 * keeps its open sessions in a map between commands, so a document has to be opened before another
 * command can name it by id. Edits to content go through one mutation call that takes a planner,
 * which either returns a batch of operations or edits the working session itself and returns an
 * empty plan. Failures come back as Result errors and are turned into replies, so one bad command
 * does not end the loop.
 */
#include "editing/apply.h"
#include "editing/change_summary.h"
#include "editing/text_search.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"
#include "harness.h"
#include "persistence/asset_store.h"
#include "persistence/checkpoints.h"
#include "persistence/files.h"
#include "persistence/session.h"
#include "persistence/storage.h"
#include "workspace/document_state.h"
#include "workspace/inspection.h"
#include "workspace/mutation.h"
#include "workspace/resources.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

namespace harness {

namespace {

// docengine pins FILE: the "resources" the document's files give now.
Result<Output> pins_command(Args args)
{
    // The subcommand's own name is not counted in args, so exactly one entry, the file, is
    // expected.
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

    // Compares the name with each known command in turn and returns the handler's JSON or an
    // Error. It prints nothing: store_command wraps either outcome in a reply. A name that matches
    // no test reaches the Error at the end, so a new command needs its own test before that.
    Result<json::Value> run(json::Value const& command)
    {
        auto const name = command["command"].get_string();
        if (!name)
            return Error("Command name must be text");
        if (*name == "open")
            return open(command);
        if (*name == "apply")
            return apply(command);
        if (*name == "undo" || *name == "redo") {
            auto const direction
                = *name == "undo" ? persistence::HistoryDirection::Undo : persistence::HistoryDirection::Redo;
            // step_history has already moved the working session when it returns, so the plan is
            // left empty. The command's name doubles as the method name, which keeps undo and redo
            // apart in the pipeline.
            return mutate(command, *name, [&](persistence::Session& working) -> Result<workspace::Plan> {
                TRY(workspace::step_history(working, direction));
                return workspace::Plan {};
            });
        }
        if (*name == "persist") {
            auto& session = TRY(find_ref(command)).get();
            TRY(workspace::persist(m_storage, session));
            return json::Value::object({ { "revision", json::Value(session.revision) } });
        }
        if (*name == "state")
            return workspace::describe(m_storage, TRY(find_ref(command)).get());
        if (*name == "save" || *name == "save_copy")
            return save(command, *name == "save_copy");
        if (*name == "rename")
            return rename(command);
        // The four names share one handler, which gets the part after the prefix:
        // "checkpoint_list" arrives as "list". Listing the full names here means the handler never
        // sees any other suffix.
        if (*name == "checkpoint_create" || *name == "checkpoint_list" || *name == "checkpoint_load"
            || *name == "checkpoint_delete")
            return checkpoint(command, name->substr(std::string_view("checkpoint_").size()));
        if (*name == "search")
            return text::search(TRY(find_ref(command)).get().document, command["request"]);
        if (*name == "replace") {
            // The answer lists the operations planned, to show what the replacement changed.
            json::Value planned;
            // The lambda fills planned by reference while apply_batch runs it, so planned may only
            // be read once that call has returned. The JSON is made before the batch is handed on
            // to become a plan.
            auto const result = TRY(apply_batch(
                command, "replace_text", [&](persistence::Session const& session) -> Result<editing::Batch> {
                    auto batch = TRY(text::replace(session.document, command["request"]));
                    planned = editing::to_json(batch);
                    return batch;
                }));
            return result.with("operations", planned);
        }
        if (*name == "inspect")
            return native::inspection(TRY(find_ref(command)).get().document);
        if (*name == "review")
            return record_review(command);
        if (*name == "migrate")
            return migrate(command);
        if (*name == "close") {
            auto& session = TRY(find_ref(command)).get();
            // The id is worked out before the erase because session refers into the map entry
            // being removed.
            auto const id = persistence::document_id(session.document.path());
            m_sessions.erase(id);
            return json::Value::object({ { "closed", json::Value(true) } });
        }
        if (*name == "import_asset")
            return import_asset(command);
        return Error("Unknown command " + std::string(*name));
    }

private:
    // Result<T&> is not available, so the session is handed out by pointer behind this wrapper.
    Result<std::reference_wrapper<persistence::Session>> find_ref(json::Value const& command)
    {
        // Finds the session by the id that open or rename replied with. The reference points into
        // m_sessions: it survives other documents being opened, since std::map does not move its
        // entries, but it dies with its own entry, so close and rename must take what they need
        // before erasing.
        auto const id = command["documentId"].get_string();
        if (!id)
            return Error("documentId must be text");
        auto const found = m_sessions.find(std::string(*id));
        if (found == m_sessions.end())
            return Error("Document is not open");
        return std::ref(found->second);
    }

    Result<json::Value> open(json::Value const& command)
    {
        auto const requested = command["path"].get_string();
        if (!requested)
            return Error("path must be text");
        auto const path = TRY(m_storage.path(std::filesystem::path(std::string(*requested))));
        // The id comes from the path that storage resolved, not from the text of the request, and
        // it is the key the later commands must send.
        auto const id = persistence::document_id(path);
        // A document that is already open keeps its session, so opening it again returns the
        // current revision and does not read it afresh. When it is new and storage fails to open
        // it, TRY returns before emplace runs and the map is unchanged.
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

    // A change through the service's mutation pipeline, keyed and checked like a request.
    Result<json::Value> mutate(json::Value const& command, std::string_view method, workspace::Planner const& plan)
    {
        // The whole command is passed along with the method name, because the pipeline takes its
        // request checks from it. The planner is handed a working session and may edit it in
        // place.
        return workspace::mutate(m_storage, TRY(find_ref(command)).get(), command, method, plan);
    }

    Result<json::Value> apply_batch(json::Value const& command, std::string_view method,
        std::function<Result<editing::Batch>(persistence::Session const&)> const& plan)
    {
        // Narrows a planner to one that sees the session as const: it can read the document but
        // can change it only through the batch it returns. A failed plan leaves by the inner TRY,
        // before batch_plan is called.
        return mutate(command, method, [&](persistence::Session& working) -> Result<workspace::Plan> {
            return workspace::batch_plan(TRY(plan(working)));
        });
    }

    Result<json::Value> apply(json::Value const& command)
    {
        // The operations are parsed inside the planner, so a malformed list fails the same way as
        // any other planning error.
        return apply_batch(
            command, "apply", [&](persistence::Session const&) { return editing::read_batch(command["operations"]); });
    }

    // Saves the document in place, or as a copy at "path"; a save in place writes the journal
    // afterwards, as the service does.
    Result<json::Value> save(json::Value const& command, bool copy)
    {
        auto& session = TRY(find_ref(command)).get();
        // An empty target means a save in place, so "path" is read, and required, only for a copy.
        std::optional<std::filesystem::path> target;
        if (copy)
            target = TRY(resolved(command));
        return workspace::save(m_storage, session, target);
    }

    // Renames the document to "path"; the session is then known by its new document id.
    Result<json::Value> rename(json::Value const& command)
    {
        auto& session = TRY(find_ref(command)).get();
        auto const old_id = persistence::document_id(session.document.path());
        // Storage renames first: if that or the path fails, TRY returns and the session stays
        // under its old id. Afterwards the session's own path gives the new id.
        TRY(m_storage.rename(session, TRY(resolved(command))));
        auto const new_id = persistence::document_id(session.document.path());
        // The session is moved out before its entry is erased, since the reference from find_ref
        // points into that entry and must not be used after the erase.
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
            // Only a JSON true asks for an automatic checkpoint; a missing key or any other value
            // gives a manual one.
            auto const kind = command["automatic"] == json::Value(true) ? review::CheckpointKind::Automatic
                                                                        : review::CheckpointKind::Manual;
            return review::create_kind(m_storage, session, *name, kind);
        }
        auto const id = command["id"].get_string().value_or("");
        if (what == "delete")
            return review::remove(m_storage, session, id);
        // Only "load" is left at this point. The stored content goes back in the reply, and the
        // open session, const here, is not replaced by it.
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
                // A missing "reviews", or one that is not an array, counts as empty. The operation
                // sets the whole value, so the old entries must be carried along: with two reviews
                // stored, the array written has three.
                auto const stored = (reviews.is_array() ? reviews : json::Value::empty_array()).appended(record);
                return editing::Batch { editing::Operation {
                    editing::Operation::SetDocumentSpec { "reviews", stored } } };
            });
    }

    // Migrates the document and stores the migrated root as its new content, as one mutation.
    Result<json::Value> migrate(json::Value const& command)
    {
        return mutate(command, "migrate_document", [&](persistence::Session& working) -> Result<workspace::Plan> {
            auto const& document = working.document;
            auto const migrated = TRY(native::migrate(document));
            // The text is reconciled from the old source, the old value and the migrated one, then
            // parsed again. Everything that can fail comes before the first change to working, so
            // an error leaves it as it was.
            auto text = TRY(editing::reconcile(document.source(), document.value(), migrated));
            auto next = TRY(document.reparse(std::move(text)));
            // The undo entry must be pushed before the document is replaced, because document is a
            // reference to working.document and would give the new source afterwards. With an
            // empty plan returned, the undo entry and the revision step are made here by hand.
            working.push_undo_as(document.source(), "mcp", "Migrate document");
            working.document = std::move(next);
            working.revision += 1;
            return workspace::Plan {};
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
        // Only the document's path is passed on, so the import does not go through the mutation
        // pipeline or raise the session's revision here.
        return asset_store::import(session.document.path(), url, file, asset_store::Replace::Yes);
    }

    persistence::Storage m_storage;
    // Each key is the document_id of its session's current path. Close recomputes the key from
    // that path, so anything that changes the path must move the entry as well, as rename does.
    std::map<std::string, persistence::Session> m_sessions;
};

// docengine store --root WS: one JSON command per line on stdin, one reply per line.
Result<Output> store_command(Args args)
{
    if (args.size() != 2 || std::string_view(args[0]) != "--root")
        return Error("Usage: docengine store --root WS");
    std::error_code error;
    // canonical needs an existing path and resolves links and relative parts. The error_code form
    // reports a bad root as an Error instead of throwing.
    auto const root = std::filesystem::canonical(args[1], error);
    if (error)
        return Error("Workspace root " + std::string(args[1]) + ": " + error.message());
    // Created once, outside the loop, so that sessions stay open from one line to the next.
    StoreHarness harness(root);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines get no reply, so a client should count replies against non-empty lines only.
        if (line.empty())
            continue;
        json::RecordWriter reply;
        // TRY returns from the function around it. The lambda gives it one to return from, so a
        // parse error lands in result and not in an early exit from store_command.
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
        // endl flushes, so a client that waits for each reply before sending its next command is
        // not left hanging.
        std::cout << std::move(reply).finish() << std::endl;
    }
    // The replies have already gone to stdout, so nothing is left to output.
    return Output(RawText {});
}

// Each row gives the name, the handler and the usage text; a new subcommand needs a row here.
constexpr Command k_commands[] = {
    { "pins", pins_command, "pins FILE" },
    { "deps", deps_command, "deps FILE" },
    { "store", store_command, "store --root WS < COMMANDS" },
};

}

// The span views a namespace-scope array, so it stays valid for the whole run.
std::span<Command const> workspace_commands()
{
    return k_commands;
}

}
