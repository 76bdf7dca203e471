/*
 * Answers queries about an open document by passing the call's session or request to the module
 * that computes the result. Handlers that read call.session dereference it unchecked, so the
 * caller must set it first; query_nodes hands on only the request. locate_nodes is the exception
 * that does its own search here.
 */
#include "workspace/queries.h"

#include "editing/studio.h"
#include "editing/text_search.h"
#include "editing/tree.h"
#include "foundation/record.h"
#include "persistence/checkpoints.h"
#include "workspace/document_state.h"
#include "workspace/inspection.h"
#include "workspace/workspace.h"

#include <optional>
#include <string_view>
#include <vector>

namespace workspace {

namespace {

}

Result<json::Value> get_document_state(Workspace& workspace, Call const& call)
{
    // The answer is kept, with its text, while it stays the same.
    auto state = TRY(describe(workspace.storage(), *call.session));
    auto const id = call.request["documentId"].as_string();
    // The key carries the document id, so documents with different ids don't replace each other's
    // kept answer.
    return workspace.kept_texts().keep("state " + std::string(id), std::move(state));
}

Result<json::Value> get_document_spec(Workspace&, Call const& call)
{
    return native::inspection(call.session->document);
}

Result<json::Value> get_review(Workspace& workspace, Call const& call)
{
    return review::list(workspace.storage(), *call.session);
}

Result<json::Value> get_studio(Workspace&, Call const& call)
{
    return studio::view(call.session->document.value());
}

Result<json::Value> search_text(Workspace&, Call const& call)
{
    auto const found = TRY(text::search(call.session->document, call.request));
    return found.with("revision", json::Value(call.session->revision));
}

Result<json::Value> locate_nodes(Workspace&, Call const& call)
{
    auto const ids = TRY(record::read_strings(call.request["nodeIds"]));
    if (ids.size() > MAX_LOCATED_NODES)
        return Error("Select up to 512 elements");
    auto const& roots = call.session->document.value()["children"];
    std::vector<json::Value> located;
    for (auto const& id : ids) {
        // Without a "children" array the answer is an empty "nodes" list, not an error.
        if (!roots.is_array())
            break;
        // For "a/b/c" the segment is "a"; without a slash, find gives npos and substr keeps the
        // whole id.
        auto const segment = std::string_view(id).substr(0, std::string_view(id).find('/'));
        for (auto const& root : roots.as_array()) {
            if (!editing::holds(root, segment))
                continue;
            located.push_back(json::Value::object({ { "path", json::Value(id) }, { "rootId", root["id"] } }));
            // The first root that holds the segment wins, so an id yields at most one entry, while
            // a repeated id is answered again.
            break;
        }
    }
    return json::Value::object({ { "nodes", json::Value::array(std::move(located)) } });
}

Result<json::Value> query_nodes(Workspace& workspace, Call const& call)
{
    return workspace.query(call.request);
}

}
