/*
 * Routes each request to its handler through one constant table, whose flags say what has to
 * happen before the handler runs. Workspace::handle does the bookkeeping for the named document
 * and passes the request to handle_edit_request, which looks up the method, prepares the open
 * documents, admits the call and then runs the handler. Admission fills the Call step by step, so
 * a handler finds in it only what its flags asked for. A replayed receipt ends this path early,
 * and the handler then does not run a second time.
 */
#include "workspace/methods.h"

#include "document/component_imports.h"
#include "workspace/baselines.h"
#include "workspace/content.h"
#include "workspace/editors.h"
#include "workspace/edits.h"
#include "workspace/exports.h"
#include "workspace/images.h"
#include "workspace/lifecycle.h"
#include "workspace/listings.h"
#include "workspace/mutation.h"
#include "workspace/package.h"
#include "workspace/previews.h"
#include "workspace/queries.h"
#include "workspace/scene.h"
#include "workspace/selections.h"
#include "workspace/styles.h"
#include "workspace/templates.h"
#include "workspace/views.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace workspace {

namespace {

using enum MethodFlag;

// A changing method: admitted by key, document and revision, and advancing the change stream.
constexpr MethodFlags k_changing = Changing | Stream | Document | Key | Revision;

// Works from the open sessions alone, so it answers with an empty "documents" array when none is
// open. Each summary is kept under "status " followed by the document's id, which gives every
// document an entry of its own.
Result<json::Value> status(Workspace& workspace, Call const&)
{
    std::vector<json::Value> documents;
    documents.reserve(workspace.sessions().size());
    // A document's summary is answered as kept while it stays the same, and with it its text.
    for (auto const& [id, session] : workspace.sessions())
        documents.push_back(workspace.kept_texts().keep("status " + id, session.summary()));
    return json::Value::object({
        { "documents", json::Value::array(std::move(documents)) },
        { "editing", json::Value(true) },
        { "openDocuments", json::Value(workspace.sessions().size()) },
        { "outputRoot", json::Value(workspace.output_root().string()) },
        { "readOnlySources", json::Value(false) },
        { "version", json::Value(k_service_version) },
        { "workspace", json::Value(workspace.root().string()) },
    });
}

// Each row holds a name, its flags and its handler. With no Document flag, admit leaves
// call.session null, so such a handler has to find its document in the request, as
// get_presentation does. Key without Document, as in create_document, fills in the key and the
// fingerprint, but admit returns before any receipt is looked up. Rows may share a handler: the
// three that use render differ in flags and in the name passed as call.method.
constexpr std::array k_methods = {
    Method { "status", {}, status },
    Method { "open_document", Stream | Refresh, open_document },
    Method { "create_document", Stream | Key, create_document },
    Method { "save_document", Stream | Document | Key | Revision, save_document },
    Method { "reload_document", Stream | Document | Key | Revision, reload_document },
    Method { "rename_document", Stream | Document, rename_document },
    Method { "migrate_document", Document | Key | Revision, migrate_document },
    Method { "package_document", Document | Revision, package_document },
    Method { "cache_asset", Stream | Document | Revision, cache_asset },
    Method { "create_checkpoint", Stream | Document | Revision, create_checkpoint },
    Method { "delete_checkpoint", Stream | Document | Revision, delete_checkpoint },
    Method { "compare_checkpoint", Document, compare_checkpoint },
    Method { "get_document_state", Refresh | Document, get_document_state },
    Method { "get_document_spec", Document, get_document_spec },
    Method { "get_layers", Document, get_layers },
    Method { "get_presentation", {}, get_presentation },
    Method { "get_review", Document, get_review },
    Method { "get_studio", Document, get_studio },
    Method { "get_components", Document, get_components },
    Method { "get_icons", {}, get_icons },
    Method { "search_text", Document, search_text },
    Method { "locate_nodes", Document, locate_nodes },
    Method { "query_nodes", {}, query_nodes },
    Method { "get_scene", Refresh, get_scene },
    Method { "inspect_page", Refresh, render },
    Method { "render_viewport", Refresh | Document | RevisionIfGiven, render_viewport },
    Method { "get_editor_geometry", Refresh | Document | RevisionIfGiven, get_editor_geometry },
    Method { "render_preview", Refresh, render },
    Method { "preflight_document", Refresh | Document | RevisionIfGiven, preflight_document },
    Method { "get_template_previews", {}, get_template_previews },
    Method { "export_template", {}, export_template },
    Method { "list_visual_baselines", Document, list_visual_baselines },
    Method { "compare_visual_baseline", Document | Revision, compare_visual_baseline },
    Method { "capture_visual_baseline", Stream | Document | Revision, capture_visual_baseline },
    Method { "delete_visual_baseline", Stream | Document | Revision, delete_visual_baseline },
    Method { "preview_operations", Stream | Reload | Document | Revision, preview_operations },
    Method { "get_preview", Reload, get_preview },
    Method { "get_preview_status", {}, get_preview_status },
    Method { "list_previews", {}, list_previews },
    // The revision is checked once the stored preview is found and its key matches.
    Method { "apply_preview", Stream | Reload | Document | Key, apply_preview },
    Method { "discard_preview", Stream, discard_preview },
    Method { "get_editor_state", {}, get_editor_state },
    Method { "remove_editor_state", {}, remove_editor_state },
    Method { "set_selection", Stream, set_selection },
    Method { "publish_editor_state", {}, publish_editor_state },
    Method { "copy_selection", Document | RevisionIfGiven, copy_selection },
    Method { "preview_selection", Document | Revision, preview_selection },
    Method { "copy_style", Document, copy_style },
    Method { "export_document", Reload | Refresh, render },
    Method { "validate_export_destination", {}, validate_export_destination },
    Method { "export_decks", Reload | Refresh | Document | Revision, export_decks },
    Method { "undo", k_changing, undo },
    Method { "redo", k_changing, redo },
    Method { "apply_operations", k_changing, apply_operations },
    Method { "edit_text", k_changing, edit_text },
    Method { "format_text", k_changing, format_text },
    Method { "replace_text", k_changing, replace_text },
    Method { "move_slide", k_changing, move_slide },
    Method { "arrange_deck", k_changing, arrange_deck },
    Method { "duplicate_slide", k_changing, duplicate_slide },
    Method { "create_content", k_changing, create_content },
    Method { "set_guides", k_changing, set_guides },
    Method { "edit_review", k_changing, edit_review },
    Method { "save_template", k_changing, save_template },
    Method { "import_template", k_changing, import_template },
    Method { "remove_template", k_changing, remove_template },
    Method { "insert_template", k_changing, insert_template },
    Method { "update_styles", k_changing, update_styles },
    Method { "edit_selection", k_changing, edit_selection },
    Method { "reorder_layers", k_changing, reorder_layers },
    Method { "detach_instance", k_changing, detach_instance },
    Method { "paste_selection", k_changing, paste_selection },
    Method { "restore_checkpoint", k_changing, restore_checkpoint },
    // These two change the document but tell no watcher.
    Method { "pin_document_resources", Changing | Document | Key | Revision, pin_document_resources },
    Method { "record_document_review", Changing | Document | Key | Revision, record_document_review },
    Method { "insert_image", k_changing, insert_image },
    Method { "update_image", k_changing, update_image },
};

// The pre-step over the open documents: the request's document, or every open one when the
// request names none. Its failures never fail the request.
void prepare_documents(Workspace& workspace, json::Value const& request, MethodFlags flags)
{
    // A missing or non-string id names no document, so every open one is prepared. An id that
    // matches no session prepares nothing, and no error is raised here.
    auto const named = request["documentId"].get_string();
    for (auto& [id, session] : workspace.sessions()) {
        if (named && *named != id)
            continue;
        auto& document = session.document;
        // Only a document with "imports" has libraries to load. Reload loads them even when no
        // change was noticed; other methods load them only when changed() reports one.
        if (document.value().contains("imports") && (flags.has(Reload) || document.libraries().changed()))
            document.set_libraries(component_imports::load(document));
        if (flags.has(Refresh)) {
            // This comes after the libraries are set, and a failure is kept on the session as
            // text, so the loop goes on to the next document and the request goes on to its
            // admission.
            auto refreshed = workspace.storage().refresh_clean(session);
            if (refreshed.is_error())
                session.refresh_error = refreshed.error().full_text();
        }
    }
}

// The admission the flags ask for, in the order every such method shares: the idempotency key and
// fingerprint, the open document, a replay of a stored receipt, the expected revision. A replay
// ends the request with the stored result.
Result<std::optional<json::Value>> admit(
    Workspace& workspace, Call& call, MethodFlags flags, std::optional<std::string> const& fingerprint)
{
    auto const& request = call.request;
    if (flags.has(Key)) {
        call.idempotency_key = TRY(text(request, "idempotencyKey"));
        // A fingerprint handed in by the caller wins over one computed from this request, and it
        // is the one the replay below is given.
        call.fingerprint = fingerprint ? *fingerprint : workspace::fingerprint(request);
    }
    // Without a document there is no session to hold receipts or a revision, so the remaining
    // steps are skipped.
    if (!flags.has(Document))
        return std::optional<json::Value>();
    call.session = TRY(workspace.session(request));
    if (flags.has(Key)) {
        // The replay has to come before the revision check. Say a change expecting revision 4
        // succeeded and moved the document on, but its answer was lost: the retry still says 4,
        // and checking that first would refuse it instead of returning the stored result.
        if (auto replayed = TRY(call.session->replay(call.idempotency_key, call.fingerprint)))
            return replayed;
    }
    // The first matching branch decides, so a method with both Changing and Revision takes this
    // one. Its check is also given the request and the method name, while the plain Revision
    // branch compares through the session alone. In both, the request must carry a revision.
    if (flags.has(Changing)) {
        call.expected_revision = TRY(revision(request));
        TRY(check_revision(*call.session, request, call.method, *call.expected_revision));
    } else if (flags.has(Revision)) {
        call.expected_revision = TRY(revision(request));
        // Here a missing "expectedRevision", or one that is not an unsigned number, counts as not
        // given: nothing is checked and call.expected_revision stays empty.
        TRY(call.session->check_revision(*call.expected_revision));
    } else if (flags.has(RevisionIfGiven) && request["expectedRevision"].is_unsigned()) {
        call.expected_revision = request["expectedRevision"].as_unsigned();
        TRY(call.session->check_revision(*call.expected_revision));
    }
    return std::optional<json::Value>();
}

}

// The span points into the constant table, so it stays valid for the whole run of the program.
std::span<Method const> methods()
{
    return k_methods;
}

// Returns null for an unknown name; otherwise the pointer leads into the constant table and the
// caller does not own it.
Method const* find_method(std::string_view name)
{
    // Built once, on the first call. The keys are views of the names in k_methods, which outlives
    // the map, so no text is copied. Names must be unique in the table, since emplace keeps the
    // first row and ignores a later one of the same name.
    static auto const by_name = [] {
        std::unordered_map<std::string_view, Method const*> table;
        for (auto const& method : k_methods)
            table.emplace(method.name, &method);
        return table;
    }();
    auto const found = by_name.find(name);
    return found == by_name.end() ? nullptr : found->second;
}

// Goes by Stream and not by Changing. So open_document and set_selection count, while
// pin_document_resources, which changes the document without telling a watcher, does not, and
// neither does migrate_document. An unknown name gives false.
bool is_change_method(std::string_view name)
{
    auto const* method = find_method(name);
    return method && method->flags.has(Stream);
}

// The entry point for a request as it arrives. It passes no fingerprint, so admit computes one
// from the request when the method needs a key.
Result<json::Value> Workspace::handle(json::Value const& request)
{
    // Runs for every request, even one that names no document, and before keep_replaced is called
    // for this one.
    release_replaced();
    if (auto const id = request["documentId"].get_string()) {
        std::string document_id(*id);
        stamp(document_id);
        keep_replaced(document_id);
    }
    return handle_edit_request(*this, request, std::nullopt);
}

// Dispatches a request without the stamping and keeping that handle does first. A caller may pass
// the fingerprint to admit it under; with none, the request's own is used.
Result<json::Value> Workspace::handle_edit_request(
    Workspace& workspace, json::Value const& request, std::optional<std::string> const& fingerprint)
{
    auto const name = request["method"].get_string();
    auto const* method = name ? find_method(*name) : nullptr;
    // Runs before the name is checked, so a request with a missing or unknown method still
    // prepares documents, with empty flags: changed libraries are loaded, but nothing is
    // refreshed.
    prepare_documents(workspace, request, method ? method->flags : MethodFlags());
    if (!name)
        return Error("Missing string field method");
    if (!method)
        return Error("Unknown local service method");
    // The session, key, fingerprint and revision start empty, and admit fills in those the flags
    // call for.
    Call call { .request = request,
        .method = method->name,
        .session = nullptr,
        .idempotency_key = {},
        .fingerprint = {},
        .expected_revision = std::nullopt };
    // There are three outcomes: an error refuses the request, a value is the stored result of an
    // earlier identical request, and an empty optional lets the handler run.
    if (auto replayed = TRY(admit(workspace, call, method->flags, fingerprint)))
        return *replayed;
    return method->handler(workspace, call);
}

}
