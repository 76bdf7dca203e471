#include "workspace/mutation.h"

#include "editing/apply.h"
#include "editing/change_summary.h"
#include "foundation/json_writer.h"

#include <fmt/format.h>
#include <string>
#include <utility>

namespace workspace {

Result<void> persist(persistence::Storage const& storage, persistence::Session const& session)
{
    TRY(storage.ensure_state());
    return storage.persist(session);
}

Result<json::Value> mutate(persistence::Storage const& storage, persistence::Session& session,
    json::Value const& request, std::string_view method, Planner const& plan)
{
    auto const key = request["idempotencyKey"].get_string().value_or("");
    auto const actor = request["actor"].get_string().value_or("mcp");
    auto const label = request["label"].get_string().value_or("Edit");
    auto const fingerprint = json::write_compact(request.without("idempotencyKey").without("documentId"));
    if (auto replayed = TRY(session.replay(key, fingerprint)))
        return *replayed;
    auto const expected = request["expectedRevision"].get_u64();
    if (!expected)
        return Error("expectedRevision must be a revision number");
    TRY(session.check_revision(*expected));
    auto change = TRY(plan(session));

    auto copy = session;
    copy.push_undo_as(session.document.source(), actor, label);
    copy.document = std::move(change.document);
    copy.revision += 1;
    auto const made_by = json::Value::object({
        { "actor", request["actor"] },
        { "label", request["label"] },
        { "method", json::Value(method) },
    });
    auto const summary = review::change(session.document, copy.document, made_by, copy.revision);
    copy.append_change(summary);
    auto fields = std::move(change.fields);
    fields.push_back({ "change", summary });
    fields.push_back({ "revision", json::Value(copy.revision) });
    auto const result = json::Value::object(std::move(fields));
    copy.receipt(std::string(key), fingerprint, result);
    TRY(persist(storage, copy));
    session = std::move(copy);
    return result;
}

Result<json::Value> apply_batch(persistence::Storage const& storage, persistence::Session& session,
    json::Value const& request, std::string_view method, BatchPlanner const& plan, ListOperations list)
{
    return mutate(storage, session, request, method, [&](persistence::Session const& current) -> Result<Change> {
        auto const batch = TRY(plan(current));
        auto const id = persistence::document_id(current.document.path());
        auto const key = request["idempotencyKey"].get_string().value_or("");
        auto const seed = id + ":" + std::to_string(current.revision) + ":" + std::string(key);
        auto edited = TRY(editing::apply(current.document, batch, seed));
        std::vector<json::Member> handles;
        for (auto const& [handle, node] : edited.handles)
            handles.push_back({ handle, json::Value(node) });
        std::vector<json::Member> fields {
            { "createdNodes", json::Value::array(std::move(edited.created)) },
            { "handles", json::Value::object(std::move(handles)) },
        };
        if (list == ListOperations::Yes)
            fields.push_back({ "operations", editing::to_json(batch) });
        return Change { std::move(edited.document), std::move(fields) };
    });
}

Result<json::Value> save(persistence::Storage const& storage, persistence::Session& session,
    std::optional<std::filesystem::path> const& target)
{
    auto copy = session;
    auto result = TRY(storage.save(copy, target));
    if (!target) {
        if (auto persisted = persist(storage, copy); persisted.is_error())
            result = result.with("warning",
                json::Value(
                    fmt::format("File saved. Recovery record update failed: {}", persisted.error().full_text())));
    }
    session = std::move(copy);
    return result;
}

Result<json::Value> step(
    persistence::Storage const& storage, persistence::Session& session, persistence::HistoryDirection direction)
{
    auto copy = session;
    auto const label = TRY(copy.step(direction));
    auto const made_by = json::Value::object({
        { "actor", label["actor"] },
        { "label", label["label"] },
        { "method", json::Value(direction == persistence::HistoryDirection::Undo ? "undo" : "redo") },
    });
    auto const summary = review::change(session.document, copy.document, made_by, copy.revision);
    copy.append_change(summary);
    TRY(persist(storage, copy));
    session = std::move(copy);
    return json::Value::object({ { "change", summary }, { "revision", json::Value(session.revision) } });
}

}
