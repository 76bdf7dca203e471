/*
 * Keeps proposed batches between the request that makes them and the one that applies or drops
 * them. The methods share the workspace's queue, where new records go to the back, so the front is
 * the oldest and the first to be evicted. A later request finds its record by preview id and
 * document, and then tests whether the plan still holds against the session. Applying rewrites the
 * record as an ordinary edit request, and the record leaves the queue only after that edit has
 * succeeded.
 */
#include "workspace/previews.h"

#include "foundation/json_writer.h"
#include "workspace/batch_preview.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace workspace {

namespace {

bool same_id(json::Value const& stored, std::string_view id)
{
    // A record without a string id matches nothing, not even an empty id.
    return stored["previewId"].get_string() == id;
}

// The record applied as an ordinary mutation: the stored batch under its own key and label,
// at the present revision, by the requesting actor.
json::Value commit_request(json::Value const& stored, json::Value const& request, uint64_t revision)
{
    // The present revision replaces the one the proposal was made at: a proposal from revision 7
    // that still holds at 9 is sent as an edit of 9. The keys removed at the end serve only the
    // stored preview.
    return stored.with("method", json::Value("apply_operations"))
        .with("actor", request["actor"])
        .with("expectedRevision", json::Value(revision))
        .without("previewId")
        .without("assetFingerprint")
        .without("basis");
}

// Whether the stored preview applies with the images, libraries and fonts it was made with.
Result<bool> assets_unchanged(persistence::Session const& session, json::Value const& stored)
{
    // The fingerprint is computed again from the stored plan, so a change since the preview shows
    // up as a difference.
    auto const assets = TRY(batch_preview::plan_assets(session, stored));
    return assets == stored["assetFingerprint"];
}

json::Value list_item(json::Value const& stored, bool current)
{
    auto const& operations = stored["operations"];
    return json::Value::object({
        { "actor", stored["actor"] },
        { "current", json::Value(current) },
        { "idempotencyKey", stored["idempotencyKey"] },
        { "label", stored["label"] },
        { "operationCount", json::Value(uint64_t(operations.is_array() ? operations.size() : 0)) },
        { "previewId", stored["previewId"] },
        { "revision", stored["expectedRevision"] },
        { "slides", stored["slides"] },
    });
}

}

Result<json::Value> preview_plan(Workspace& workspace, json::Value const& request)
{
    auto const id = TRY(text(request, "previewId"));
    auto const& store = workspace.previews();
    auto const found = std::ranges::find_if(store, [&](json::Value const& stored) { return same_id(stored, id); });
    if (found == store.end())
        return Error("Preview expired; create it again");
    if ((*found)["documentId"] != request["documentId"])
        return Error("Preview belongs to another document");
    // Returned by value, so the caller's record stays usable after the queue changes.
    return *found;
}

Result<void> store_preview(std::deque<json::Value>& store, json::Value stored)
{
    auto const size = json::compact_size(stored);
    // Tested before anything is erased, so a refused proposal leaves the queue as it was,
    // including an older record with the same id.
    if (size >= MAX_STORED_PREVIEW_BYTES)
        return Error("Proposal is too large");
    auto const id = stored["previewId"].get_string().value_or("");
    // Has to come before the sum, or the replaced record would still be counted and could push out
    // others.
    std::erase_if(store, [&](json::Value const& other) { return same_id(other, id); });
    // The queue written as one array: its brackets, the records and the commas between them.
    size_t total = size + 2 + store.size();
    // For a new record of 100 bytes beside two of 200 and 300, the sum is 100 + 2 + 2 + 500 = 604.
    for (auto const& other : store)
        total += json::compact_size(other);
    while (!store.empty() && (store.size() >= MAX_STORED_PREVIEWS || total > MAX_STORED_PREVIEW_BYTES)) {
        // The search runs from the front, so it finds this document's oldest record; another
        // document loses one only when this document has none left.
        auto victim = std::ranges::find_if(
            store, [&](json::Value const& other) { return other["documentId"] == stored["documentId"]; });
        if (victim == store.end())
            victim = store.begin();
        // The extra 1 is the record's comma: dropping the 200-byte one from 604 leaves 403. The
        // size must be read before the erase, which invalidates the iterator.
        total -= json::compact_size(*victim) + 1;
        store.erase(victim);
    }
    store.push_back(std::move(stored));
    return {};
}

Result<json::Value> preview_operations(Workspace& workspace, Call const& call)
{
    auto made = TRY(batch_preview::preview(*call.session, call.request));
    // If the store refuses the record, the request fails too, so a client gets no preview that it
    // could not apply later.
    TRY(store_preview(workspace.previews(), std::move(made.stored)));
    return std::move(made.result);
}

Result<json::Value> get_preview(Workspace& workspace, Call const& call)
{
    auto const stored = TRY(preview_plan(workspace, call.request));
    auto const& session = *TRY(workspace.session(call.request));
    auto const proposed = TRY(revision(stored));
    // A plan that still holds is shown even at a newer revision. Otherwise the revision check
    // supplies the error, and passes only if the document is still at the proposed revision.
    if (!batch_preview::holds(session, stored))
        TRY(session.check_revision(proposed));
    auto request = stored;
    // Only the window may differ from the stored batch; the change is made to a copy and is not
    // written back.
    for (auto const key : { "rootOffset", "rootLimit" }) {
        if (call.request[key].is_number())
            request = request.with(key, call.request[key]);
    }
    auto made = TRY(batch_preview::preview(session, request));
    // The stored id is put on the fresh result so that the client can go on to apply or discard
    // the same record.
    return made.result.with("previewId", stored["previewId"]).with("proposedRevision", json::Value(proposed));
}

Result<json::Value> get_preview_status(Workspace& workspace, Call const& call)
{
    auto const stored = TRY(preview_plan(workspace, call.request));
    auto const& session = *TRY(workspace.session(call.request));
    // Called only for its error: a record without a readable revision fails instead of being
    // reported as current or not.
    TRY(revision(stored));
    bool current = batch_preview::holds(session, stored);
    if (current)
        current = TRY(assets_unchanged(session, stored));
    return json::Value::object({ { "current", json::Value(current) } });
}

Result<json::Value> list_previews(Workspace& workspace, Call const& call)
{
    // No TRY here: when the session cannot be had, the list is still answered, with each item
    // marked as not current.
    auto session = workspace.session(call.request);
    std::vector<json::Value> items;
    auto const& store = workspace.previews();
    // Walked from the back, so the newest proposal comes first.
    for (auto stored = store.rbegin(); stored != store.rend(); ++stored) {
        if ((*stored)["documentId"] != call.request["documentId"])
            continue;
        // Assets are not compared here, so an item may be listed as current while
        // "get_preview_status" says otherwise.
        bool const current = !session.is_error() && batch_preview::holds(*session.value(), *stored);
        items.push_back(list_item(*stored, current));
    }
    return json::Value::object({ { "previews", json::Value::array(std::move(items)) } });
}

Result<json::Value> apply_preview(Workspace& workspace, Call const& call)
{
    auto const stored = TRY(preview_plan(workspace, call.request));
    // The edit is sent under the stored key, so a request with a different key must not get
    // through.
    if (stored["idempotencyKey"] != call.request["idempotencyKey"])
        return Error("Preview does not match this request");
    auto& session = *call.session;
    // The client must know the present revision, even though the proposal itself may be older.
    TRY(session.check_revision(TRY(revision(call.request))));
    if (!batch_preview::holds(session, stored))
        return Error("This proposal is out of date: the document changed where the proposal applies. Create another "
                     "proposal");
    if (!TRY(assets_unchanged(session, stored)))
        return Error("Assets changed; create another preview");
    auto const result = TRY(Workspace::handle_edit_request(
        workspace, commit_request(stored, call.request, session.revision), call.fingerprint));
    // Reached only after a successful edit; a failed one keeps the proposal in the queue.
    auto const id = stored["previewId"].get_string().value_or("");
    std::erase_if(workspace.previews(), [&](json::Value const& other) { return same_id(other, id); });
    return result;
}

Result<json::Value> discard_preview(Workspace& workspace, Call const& call)
{
    TRY(workspace.session(call.request));
    auto const id = TRY(text(call.request, "previewId"));
    auto& store = workspace.previews();
    auto const found = std::ranges::find_if(store, [&](json::Value const& stored) { return same_id(stored, id); });
    // An unknown id is an answer, not an error, so discarding twice does no harm.
    if (found == store.end())
        return json::Value::object({ { "discarded", json::Value(false) } });
    // The record is known to exist, so this call adds the test that it belongs to the request's
    // document. It does not alter the queue, so "found" stays valid for the erase.
    TRY(preview_plan(workspace, call.request));
    store.erase(found);
    return json::Value::object({ { "discarded", json::Value(true) } });
}

}
