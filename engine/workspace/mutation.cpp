#include "workspace/mutation.h"

#include "editing/apply.h"
#include "editing/change_summary.h"
#include "foundation/json_writer.h"
#include "workspace/icon_boxes.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string>
#include <utility>

namespace workspace {

namespace {

// Methods whose edits only touch text and styles the user chose; an icon they leave without a
// fill was already so.
constexpr std::array<std::string_view, 3> k_text_methods = { "edit_text", "format_text", "update_styles" };

// Refuses an edit that turns an icon into an empty box: an icon with a stroke and no fill that
// was not so before.
Result<void> check_icon_boxes(
    Document const& before, Document const& after, json::Value const& request, std::string_view method)
{
    if (request["actor"].get_string() == std::optional<std::string_view>("ui")
        || std::find(k_text_methods.begin(), k_text_methods.end(), method) != k_text_methods.end())
        return {};
    auto const was = boxed_icons(before.value());
    for (auto const& id : boxed_icons(after.value())) {
        if (!was.contains(id))
            return Error("Icon " + id
                + " has a stroke but no fill, so it shows as an empty box. Set the icon's color with `fill`; "
                  "`stroke` draws a border around the icon");
    }
    return {};
}

json::Value made_by(json::Value const& request, std::string_view method)
{
    return json::Value::object({
        { "actor", request["actor"] },
        { "label", request["label"] },
        { "method", json::Value(method) },
    });
}

}

Result<void> persist(persistence::Storage const& storage, persistence::Session const& session)
{
    TRY(storage.ensure_state());
    return storage.persist(session);
}

Result<json::Value> record(persistence::Storage const& storage, persistence::Session& copy, std::string_view key,
    std::string_view fingerprint, json::Value result, JournalFailure on_failure)
{
    copy.receipt(std::string(key), std::string(fingerprint), result);
    auto persisted = persist(storage, copy);
    if (persisted.is_error()) {
        if (on_failure == JournalFailure::Fails)
            return persisted.release_error();
        result = result.with(
            "warning", json::Value("File saved. Recovery record update failed: " + persisted.error().full_text()));
    }
    return result;
}

json::Value append_change(
    persistence::Session const& before, persistence::Session& copy, json::Value const& request, std::string_view method)
{
    auto summary = review::change(before.document, copy.document, made_by(request, method), copy.revision);
    copy.append_change(summary);
    return summary;
}

Result<json::Value> mutate(persistence::Storage const& storage, persistence::Session& session,
    json::Value const& request, std::string_view method, Planner const& plan)
{
    auto const key = request["idempotencyKey"].get_string().value_or("");
    auto const actor = request["actor"].get_string().value_or("mcp");
    auto const label = request["label"].get_string().value_or("Edit");
    auto const request_fingerprint = fingerprint(request);
    if (auto replayed = TRY(session.replay(key, request_fingerprint)))
        return *replayed;
    TRY(session.check_revision(TRY(revision(request))));
    auto change = TRY(plan(session));
    TRY(check_icon_boxes(session.document, change.document, request, method));

    auto copy = session;
    copy.push_undo_as(session.document.source(), actor, label);
    copy.document = std::move(change.document);
    copy.revision += 1;
    auto const summary = append_change(session, copy, request, method);
    auto fields = std::move(change.fields);
    fields.push_back({ "change", summary });
    fields.push_back({ "revision", json::Value(copy.revision) });
    auto result = TRY(record(storage, copy, key, request_fingerprint, json::Value::object(std::move(fields))));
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
    auto const summary = review::change(session.document, copy.document,
        made_by(label, direction == persistence::HistoryDirection::Undo ? "undo" : "redo"), copy.revision);
    copy.append_change(summary);
    TRY(persist(storage, copy));
    session = std::move(copy);
    return json::Value::object({ { "change", summary }, { "revision", json::Value(session.revision) } });
}

}
