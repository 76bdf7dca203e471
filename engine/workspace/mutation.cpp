#include "workspace/mutation.h"

#include "document/expansion.h"
#include "document/layers.h"
#include "editing/apply.h"
#include "editing/change_summary.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "persistence/checkpoints.h"
#include "persistence/files.h"
#include "persistence/library_assets.h"
#include "render/drawing/node_drawing.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "workspace/history_labels.h"
#include "workspace/icon_boxes.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace workspace {

namespace {

namespace stdfs = std::filesystem;

// Methods whose edits only touch text and styles the user chose; an icon they leave without a
// fill was already so.
constexpr std::array<std::string_view, 3> k_text_methods = { "edit_text", "format_text", "update_styles" };

// Keys of an update that decide which fonts a text asks for.
constexpr std::array<std::string_view, 10> k_font_keys = { "ref", "type", "theme", "content", "richText", "metadata",
    "fontStyle", "fontFamily", "fontWeight", "descendants" };

// Members of the document root besides "children" that no slide's rendering reads.
constexpr std::array<std::string_view, 2> k_unrendered_members = { "metadata", "reviews" };

bool is_text_method(std::string_view method)
{
    return std::find(k_text_methods.begin(), k_text_methods.end(), method) != k_text_methods.end();
}

std::string_view actor_of(json::Value const& request)
{
    return request["actor"].get_string().value_or("mcp");
}

// The request as the change record and the history label read it: with its method named.
json::Value made_by(json::Value const& request, std::string_view method)
{
    return request.is_object() ? request.with("method", json::Value(method))
                               : json::Value::object({ { "method", json::Value(method) } });
}

std::string label_of(json::Value const& request, std::string_view method)
{
    if (auto const label = request["label"].get_string())
        return std::string(*label);
    return std::string(method_label(made_by(request, method)));
}

// The id of every top-level node with a string id, by id, with its stored value.
std::map<std::string_view, json::Value const*> roots_by_id(json::Value const& root)
{
    std::map<std::string_view, json::Value const*> roots;
    auto const& children = root["children"];
    if (!children.is_array())
        return roots;
    for (auto const& child : children.as_array()) {
        if (auto const id = child["id"].get_string())
            roots.emplace(*id, &child);
    }
    return roots;
}

// The boxed icons in the top-level nodes of `root` that `other` does not hold as the same value. A
// node id names one node in a document, so an icon of a top-level node both documents share is
// boxed in both or in neither, and only the other nodes need a walk.
std::set<std::string> boxed_icons_of_changed_roots(json::Value const& root, json::Value const& other)
{
    auto const others = roots_by_id(other);
    std::set<std::string> found;
    auto const& children = root["children"];
    if (!children.is_array())
        return found;
    for (auto const& child : children.as_array()) {
        auto const id = child["id"].get_string();
        auto const same = id ? others.find(*id) : others.end();
        if (same == others.end() || *same->second != child)
            walk_boxed_icons(child, found);
    }
    return found;
}

// Refuses an edit that turns an icon into an empty box: an icon with a stroke and no fill that
// was not so before.
Result<void> check_icon_boxes(Document const& before, Document const& after)
{
    auto const was = boxed_icons_of_changed_roots(before.value(), after.value());
    for (auto const& id : boxed_icons_of_changed_roots(after.value(), before.value())) {
        if (!was.contains(id))
            return Error("Icon " + id
                + " has a stroke but no fill, so it shows as an empty box. Set the icon's color with `fill`; "
                  "`stroke` draws a border around the icon");
    }
    return {};
}

// Whether the node at `target` is as `expected` shows it (its expanded data, its properties as the
// renderer reads them, or the SHA-256 of the compact JSON of those properties) and not locked. A
// lookup that fails is a mismatch.
bool node_as_expected(Document const& document, std::string_view target, json::Value const& expected)
{
    auto const expanded = document::expanded_node(document, target);
    auto const properties = render::editable_properties(document, target);
    if (expanded.is_error() || properties.is_error())
        return false;
    bool const same = expected == expanded.value().data || expected == properties.value()
        || (expected.is_string()
            && expected.as_string() == crypto::sha256_hex(json::write_compact(properties.value())));
    if (!same)
        return false;
    auto const locked = workflow::is_locked(document, target);
    return locked.is_ok() && !locked.value();
}

// The rebase rule: an "apply_operations" of one or more updates, each of a string target that
// "expectedNodes" lists as it is now.
bool rebases(Document const& document, json::Value const& request, std::string_view method)
{
    if (method != "apply_operations")
        return false;
    auto const& operations = request["operations"];
    auto const& expected = request["expectedNodes"];
    if (!operations.is_array() || operations.as_array().empty() || !expected.is_object())
        return false;
    for (auto const& operation : operations.as_array()) {
        auto const target = operation["target"].get_string();
        if (operation["op"].get_string() != std::optional<std::string_view>("update") || !target
            || !expected.contains(*target) || !node_as_expected(document, *target, expected[*target]))
            return false;
    }
    return true;
}

// Whether the subtree holds a reusable node (a component other slides may show).
bool holds_component(json::Value const& node)
{
    if (node["reusable"] == json::Value(true))
        return true;
    auto const& children = node["children"];
    if (!children.is_array())
        return false;
    return std::any_of(children.as_array().begin(), children.as_array().end(), holds_component);
}

// Whether a root member that any slide may read changed.
bool shared_inputs_changed(Document const& before, Document const& after)
{
    if (before.libraries().fingerprint != after.libraries().fingerprint)
        return true;
    auto const& old_root = before.value();
    auto const& new_root = after.value();
    auto const read_by_slides = [](std::string_view key) {
        return key != "children"
            && std::find(k_unrendered_members.begin(), k_unrendered_members.end(), key) == k_unrendered_members.end();
    };
    auto const differs = [&](json::Value const& one, json::Value const& other) {
        if (!one.is_object())
            return !other.is_object() ? false : true;
        for (auto const& member : one.as_object()) {
            if (read_by_slides(member.key) && (!other.contains(member.key) || other[member.key] != member.value))
                return true;
        }
        return false;
    };
    return differs(old_root, new_root) || differs(new_root, old_root);
}

// The document folder's subfolder `name`, made when missing (one level, default mode); it must
// be a folder inside `parent`.
Result<stdfs::path> asset_folder(stdfs::path const& parent, std::string_view name)
{
    auto const folder = parent / std::string(name);
    if (!TRY(fs::lstat_if_exists(folder.string()))) {
        if (auto made = fs::mkdir(folder.string(), 0777); made.is_error()) {
            // Another writer may have made it meanwhile.
            if (!TRY(fs::lstat_if_exists(folder.string())))
                return made.release_error();
        }
    }
    auto const canonical = stdfs::path(TRY(fs::realpath(folder.string())));
    auto const status = TRY(fs::stat(canonical.string()));
    if (!fs::is_inside(canonical, parent) || canonical == parent || !S_ISDIR(status.st_mode))
        return Error("Clipboard asset folder escapes the document directory");
    return canonical;
}

Result<void> write_assets(
    persistence::Storage const& storage, Document const& document, std::vector<PendingAsset> const& assets)
{
    for (auto const& asset : assets)
        TRY(write_pasted_asset(storage.root(), document.path(), asset.path, asset.bytes));
    return {};
}

// After a batch that brought a library's images into the document's own content (their URLs still
// name the library), the images are copied beside the document and the content points at the
// copies, so the document shows them without the library. The copies are written at once, named
// by their content: the edit's checks draw the slides that show them.
Result<void> keep_library_images(persistence::Storage const& storage, Document& edited)
{
    if (edited.source().find(component_imports::LIBRARY_URL_PREFIX) == std::string::npos)
        return {};
    auto value = edited.value();
    auto const files = TRY(component_imports::materialize_assets(edited, value));
    if (files.empty())
        return {};
    for (auto const& file : files)
        TRY(write_pasted_asset(storage.root(), edited.path(), file.path, file.bytes));
    auto text = TRY(editing::reconcile(edited.source(), edited.value(), value));
    edited = TRY(edited.reparse(std::move(text)));
    return {};
}

// "selectedNodeIds": the plan's selection with every "$name" replaced by the node created under
// that handle.
Result<json::Value> resolve_selection(std::vector<std::string> const& selection, editing::Handles const& handles)
{
    std::vector<json::Value> ids;
    ids.reserve(selection.size());
    for (auto const& entry : selection) {
        if (!entry.starts_with('$')) {
            ids.emplace_back(entry);
            continue;
        }
        auto const found = handles.find(entry.substr(1));
        if (found == handles.end())
            return Error("Selection handle missing");
        ids.emplace_back(found->second);
    }
    return json::Value::array(std::move(ids));
}

}

Result<Admitted> admit(persistence::Session const& session, json::Value const& request, std::string_view method,
    std::string_view key, std::string_view fingerprint)
{
    if (auto replayed = TRY(session.replay(key, fingerprint)))
        return Admitted { std::move(replayed), session.revision };
    auto const expected = TRY(revision(request));
    TRY(check_revision(session, request, method, expected));
    return Admitted { std::nullopt, expected };
}

Result<void> check_revision(
    persistence::Session const& session, json::Value const& request, std::string_view method, uint64_t expected)
{
    if (expected == session.revision || rebases(session.document, request, method))
        return {};
    return session.check_revision(expected);
}

Plan batch_plan(editing::Batch batch)
{
    Plan plan;
    plan.batch = std::move(batch);
    return plan;
}

bool changes_font_sources(editing::Batch const& batch)
{
    using Operation = editing::Operation;
    auto const names_font_key = [](std::string_view key) {
        return std::find(k_font_keys.begin(), k_font_keys.end(), key) != k_font_keys.end();
    };
    return std::any_of(batch.begin(), batch.end(), [&](Operation const& operation) {
        if (operation.get_if<Operation::Import>() || operation.get_if<Operation::Insert>()
            || operation.get_if<Operation::Copy>() || operation.get_if<Operation::Replace>()
            || operation.get_if<Operation::SetThemes>() || operation.get_if<Operation::SetVariables>())
            return true;
        auto const* update = operation.get_if<Operation::Update>();
        if (!update)
            return false;
        if (update->patch.is_object()) {
            for (auto const& member : update->patch.as_object()) {
                if (names_font_key(member.key))
                    return true;
            }
        }
        return std::any_of(update->unset.begin(), update->unset.end(), names_font_key);
    });
}

std::vector<std::string> roots_to_check(Document const& before, Document const& after)
{
    auto const old_roots = roots_by_id(before.value());
    auto const new_roots = roots_by_id(after.value());
    bool everything = shared_inputs_changed(before, after);
    for (auto const& [id, node] : old_roots) {
        if (everything)
            break;
        auto const now = new_roots.find(id);
        bool const changed = now == new_roots.end() || *now->second != *node;
        everything = changed && (holds_component(*node) || (now != new_roots.end() && holds_component(*now->second)));
    }
    std::vector<std::string> ids;
    auto const& children = after.value()["children"];
    if (!children.is_array())
        return ids;
    for (auto const& child : children.as_array()) {
        auto const id = child["id"].get_string();
        if (!id)
            continue;
        auto const was = old_roots.find(*id);
        if (everything || was == old_roots.end() || *was->second != child) {
            if (was == old_roots.end())
                everything = everything || holds_component(child);
            ids.emplace_back(*id);
        }
    }
    return ids;
}

Result<void> check_rendering(Document const& before, Document const& after, editing::Batch const& batch,
    json::Value const& request, std::string_view method)
{
    if (changes_font_sources(batch)) {
        auto const renderer = TRY(render::Renderer::create());
        TRY(renderer.validate_font_edits(before, after));
    }
    bool const text_edit = is_text_method(method);
    if (!text_edit && actor_of(request) == "ui")
        return {};
    auto const renderer = TRY(render::Renderer::create());
    auto const old_roots = roots_by_id(before.value());
    for (auto const& id : roots_to_check(before, after)) {
        bool const existed = old_roots.contains(id);
        if (text_edit) {
            // A text or style edit may not break the layout of a slide that laid out before.
            if (!existed || renderer.layout(before, id).is_error())
                continue;
            if (auto laid_out = renderer.layout(after, id); laid_out.is_error())
                return laid_out.release_error().with_context("Style prevents rendering " + id);
            continue;
        }
        // An automated edit may not stop a slide from rendering; a new slide must render, and a
        // slide that did not render before does not block the edit.
        if (existed && renderer.check(before, id).is_error())
            continue;
        if (auto checked = renderer.check(after, id); checked.is_error())
            return checked.release_error().with_context("This edit would stop " + id + " from rendering");
    }
    if (text_edit)
        return {};
    return check_icon_boxes(before, after);
}

Result<void> write_pasted_asset(
    stdfs::path const& root, stdfs::path const& document, std::string_view relative, std::string_view bytes)
{
    if (!document.has_parent_path() || document.parent_path().empty())
        return Error("Document folder missing");
    auto const parent = stdfs::path(TRY(fs::realpath(document.parent_path().string())));
    if (!fs::is_inside(parent, root))
        return Error("Asset destination is outside the workspace");
    auto const assets = TRY(asset_folder(parent, ".tessary-assets"));
    auto const pasted = TRY(asset_folder(assets, "pasted"));
    auto const name = stdfs::path(std::string(relative)).filename();
    if (name.empty() || name == "." || name == "..")
        return Error("Invalid clipboard asset name");
    auto const file = pasted / name;
    if (!TRY(fs::lstat_if_exists(file.string())))
        return persistence::atomic_write(file, bytes, persistence::Replace::No);
    auto const matches = [&]() -> Result<bool> {
        auto const canonical = stdfs::path(TRY(fs::realpath(file.string())));
        if (!fs::is_inside(canonical, pasted) || canonical.parent_path() != pasted)
            return false;
        auto const existing = TRY(fs::open(canonical.string(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        auto const status = TRY(fs::fstat(existing));
        if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) != bytes.size())
            return false;
        auto const content = TRY(fs::read_all(existing, bytes.size() + 1));
        return crypto::sha256(content) == crypto::sha256(bytes);
    }();
    if (matches.is_error() || !matches.value())
        return Error("Existing clipboard asset does not match its content hash");
    return {};
}

Result<json::Value> mutate(persistence::Storage const& storage, persistence::Session& session,
    json::Value const& request, std::string_view method, Planner const& plan,
    std::optional<std::string> const& fingerprint)
{
    auto const key = TRY(text(request, "idempotencyKey"));
    auto const request_fingerprint = fingerprint ? *fingerprint : workspace::fingerprint(request);
    auto admitted = TRY(admit(session, request, method, key, request_fingerprint));
    if (admitted.replayed)
        return std::move(*admitted.replayed);
    return TRY(commit(storage, session, request, method, key, request_fingerprint, admitted.expected, plan)).result;
}

Result<Committed> commit(persistence::Storage const& storage, persistence::Session& session, json::Value const& request,
    std::string_view method, std::string_view key, std::string_view fingerprint, uint64_t expected, Planner const& plan)
{
    auto const actor = actor_of(request);
    auto working = session;
    auto planned = TRY(plan(working));

    json::Value handles = json::Value::empty_object();
    json::Value created = json::Value::empty_array();
    std::optional<std::string> warning;
    std::optional<json::Value> selection;
    // Application: the batch on the working copy's document, ids seeded by this request. A planner
    // that moved the working copy itself (a history step, a restored checkpoint) has no batch, and
    // its document gets no checks.
    if (planned.batch) {
        auto const& batch = *planned.batch;
        auto const seed
            = fmt::format("{}:{}:{}", persistence::document_id(working.document.path()), working.revision, key);
        auto edited = TRY(editing::apply(working.document, batch, seed));
        TRY(keep_library_images(storage, edited.document));
        // A text or style edit's images are in place before its slides are laid out.
        if (is_text_method(method))
            TRY(write_assets(storage, working.document, planned.assets));
        TRY(check_rendering(working.document, edited.document, batch, request, method));

        bool const changed = edited.document.source() != working.document.source();
        // A large automated edit is checkpointed first; a failed checkpoint only warns.
        if (actor != "ui" && batch.size() >= MIN_CHECKPOINTED_OPERATIONS && changed) {
            auto name = std::string(method);
            std::replace(name.begin(), name.end(), '_', ' ');
            auto const checkpoint = review::create_kind(storage, working,
                fmt::format("Before {} · r{}", name, working.revision), review::CheckpointKind::Automatic);
            if (checkpoint.is_error())
                warning = "Edit applied; automatic checkpoint failed: " + checkpoint.error().full_text();
        }

        std::vector<json::Member> handle_members;
        for (auto const& [handle, node] : edited.handles)
            handle_members.push_back({ handle, json::Value(node) });
        handles = json::Value::object(std::move(handle_members));
        created = json::Value::array(std::move(edited.created));
        // History: an edit that left the text as it was records nothing and keeps the revision.
        if (changed) {
            working.push_undo_as(working.document.shared_source(), actor, label_of(request, method));
            working.document = std::move(edited.document);
            working.revision += 1;
        }
        if (planned.selection)
            selection = TRY(resolve_selection(*planned.selection, edited.handles));
    }

    // Completion: the result, its receipt, the images, the change record and the journal; only
    // then does the working copy replace the session.
    auto result = working.summary();
    result = result.with("committed", json::Value(working.revision != session.revision))
                 .with("createdNodes", created)
                 .with("handles", handles);
    if (planned.selection)
        result
            = result.with("selectedNodeIds", selection ? *selection : TRY(resolve_selection(*planned.selection, {})));
    if (planned.clipboard)
        result = result.with("clipboardId", json::Value(planned.clipboard->first));
    if (warning)
        result = result.with("warning", json::Value(*warning));
    if (session.revision != expected)
        result = result.with("rebasedFrom", json::Value(expected));

    working.receipt(std::string(key), std::string(fingerprint), result);
    TRY(write_assets(storage, working.document, planned.assets));
    if (working.revision != session.revision)
        append_change(session, working, request, method);
    if (auto persisted = persist(storage, working); persisted.is_error()) {
        // The journal may have been replaced before the failure (a folder sync that failed after
        // the rename): write the open session's journal again, so that a restart recovers the
        // state the client was told about and not the refused edit.
        (void)persist(storage, session);
        return persisted.release_error();
    }
    session = std::move(working);
    return Committed { std::move(result), std::move(planned.clipboard) };
}

Result<void> step_history(persistence::Session& working, persistence::HistoryDirection direction)
{
    auto const& from = direction == persistence::HistoryDirection::Undo ? working.undo : working.redo;
    if (from.empty())
        return Error("No history available for this action");
    TRY(working.step(direction));
    return {};
}

Result<void> persist(persistence::Storage const& storage, persistence::Session const& session)
{
    // Storage::persist makes the state folder private (and makes it when missing) first.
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

}
