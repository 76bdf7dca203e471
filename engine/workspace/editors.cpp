/*
 * Keeps one record per editor window and decides which of two writers may replace it. Both the
 * agent's selection and the window's publication run through selection_state, which checks the
 * window, the document and the nodes in that order, lets keeps turn a stale publication away, and
 * otherwise stores a new record under the next serial. selection_ids and get_editor_state read the
 * same map later, so a record's document ID is compared before its nodes stand for a request.
 */
#include "workspace/editors.h"

#include "document/expansion.h"
#include "foundation/record.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace workspace {

namespace {

enum class Writer : uint8_t { Agent, Window };

Result<std::string> window_id(json::Value const& request)
{
    auto const id = TRY(text(request, "windowId"));
    if (id.empty() || id.size() > MAX_WINDOW_ID_BYTES)
        return Error("Invalid editor window ID");
    return std::string(id);
}

// The record a publication leaves as it is: the window has a record for the same document and
// the publication is stale (it has not seen the agent's selection, or was based on another
// serial) or changes nothing.
bool keeps(json::Value const& existing, json::Value const& request, json::Value const& ids, bool active)
{
    auto const& serial = existing["serial"];
    auto const& acknowledged = request["acknowledgedSerial"];
    // A publication without an acknowledged serial counts as having seen 0. With an agent record
    // at serial 7, an acknowledgement of 6 keeps the record and one of 7 lets the publication go
    // on.
    uint64_t const seen = acknowledged.is_unsigned() ? acknowledged.as_unsigned() : 0;
    if (existing["origin"] == json::Value("mcp") && serial.is_unsigned() && seen < serial.as_unsigned())
        return true;
    auto const& expected = request["expectedSerial"];
    if (expected.is_unsigned() && (!serial.is_unsigned() || serial.as_unsigned() != expected.as_unsigned()))
        return true;
    // Keeping the old record for an unchanged selection also keeps its serial, so a repeated
    // publication uses up none.
    return existing["nodeIds"] == ids && existing["active"] == json::Value(active);
}

}

Result<json::Value> selection_state(Workspace& workspace, json::Value const& request)
{
    auto const writer = request["method"] == json::Value("set_selection") ? Writer::Agent : Writer::Window;
    auto const id = TRY(window_id(request));
    auto& editors = workspace.editors();
    auto const found = editors.find(id);
    json::Value const* existing = found == editors.end() ? nullptr : &found->second;
    // This runs before the session lookup, so dropping the record does not depend on a document
    // being open. Dropping a record that does not exist gives the same answer.
    if (writer == Writer::Window && request["documentId"].is_null()) {
        if (found != editors.end())
            editors.erase(found);
        return json::Value::object({ { "nodeIds", json::Value::empty_array() } });
    }
    if (writer == Writer::Agent) {
        if (!existing)
            return Error("Editor window is no longer connected");
        if ((*existing)["documentId"] != request["documentId"])
            return Error("Editor window is displaying another document");
    }
    auto const* session = TRY(workspace.session(request));

    auto const requested = TRY(record::read_strings(request["nodeIds"]));
    if (requested.size() > MAX_SELECTED_NODES)
        return Error("Select at most 512 elements");
    std::vector<json::Value> kept;
    for (auto const& node : requested) {
        // An unknown node fails the agent's whole request but is merely left out of a publication.
        // For a window, [a, gone, a] is stored as [a].
        if (document::expanded_node(session->document, node).is_error()) {
            if (writer == Writer::Agent)
                return Error("Selected node " + node + " does not exist");
            continue;
        }
        json::Value value(node);
        if (std::find(kept.begin(), kept.end(), value) == kept.end())
            kept.push_back(std::move(value));
    }
    auto const ids = json::Value::array(std::move(kept));

    // An absent flag keeps the window's former value, so the agent can select without knowing
    // whether the window is active.
    bool active = false;
    if (request["active"].is_bool())
        active = request["active"].as_bool();
    else if (existing && (*existing)["active"].is_bool())
        active = (*existing)["active"].as_bool();

    // The comparison uses the filtered nodes and holds only within one document: a publication
    // that moves the window to another document is stored whatever serials it names.
    if (writer == Writer::Window && existing && (*existing)["documentId"] == request["documentId"]
        && keeps(*existing, request, ids, active))
        return *existing;

    auto const serial = workspace.next_serial();
    // Only a new window can hit the limit; with 128 records a known window can still be updated.
    if (!existing && editors.size() >= MAX_EDITOR_WINDOWS)
        return Error("Editor window limit reached");
    auto record = json::Value::object({
        { "active", json::Value(active) },
        { "documentId", request["documentId"] },
        { "nodeIds", ids },
        { "origin", json::Value(writer == Writer::Agent ? "mcp" : "ui") },
        { "serial", json::Value(serial) },
        { "windowId", json::Value(id) },
    });
    editors.insert_or_assign(id, record);
    return record;
}

Result<std::vector<std::string>> selection_ids(Workspace& workspace, json::Value const& request)
{
    // An empty list counts as given and means an empty selection, not the window's.
    if (request.contains("nodeIds") && !request["nodeIds"].is_null())
        return record::read_strings(request["nodeIds"]);
    auto const id = text(request, "windowId");
    if (id.is_error())
        return id.error().with_context("Provide nodeIds or windowId");
    auto const found = workspace.editors().find(std::string(id.value()));
    if (found == workspace.editors().end())
        return Error("Editor window is no longer connected");
    if (found->second["documentId"] != request["documentId"])
        return Error("Selection belongs to another document");
    return record::read_strings(found->second["nodeIds"]);
}

Result<json::Value> get_editor_state(Workspace& workspace, Call const& call)
{
    // Each filter applies only when the request holds a string for it; without either, all records
    // are returned.
    auto const document = call.request["documentId"].get_string();
    auto const window = call.request["windowId"].get_string();
    // The map is ordered by window id, so the records come out sorted.
    std::vector<json::Value> windows;
    for (auto const& [id, record] : workspace.editors()) {
        if (window && *window != id)
            continue;
        if (document && record["documentId"].get_string() != document)
            continue;
        windows.push_back(record);
    }
    return json::Value::object({ { "windows", json::Value::array(std::move(windows)) } });
}

Result<json::Value> remove_editor_state(Workspace& workspace, Call const& call)
{
    auto const id = TRY(text(call.request, "windowId"));
    workspace.editors().erase(std::string(id));
    return json::Value::object({ { "removed", json::Value(true) } });
}

Result<json::Value> set_selection(Workspace& workspace, Call const& call)
{
    return selection_state(workspace, call.request);
}

Result<json::Value> publish_editor_state(Workspace& workspace, Call const& call)
{
    return selection_state(workspace, call.request);
}

}
