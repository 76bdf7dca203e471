#include "editing/studio.h"
#include "persistence/storage.h"

namespace persistence {

namespace {

// The root's member as it is when present, whatever its value; an empty object otherwise.
json::Value member_or_empty(json::Value const& root, std::string_view key)
{
    if (auto const* value = root.find(key))
        return *value;
    return json::Value::empty_object();
}

}

Result<json::Value> Storage::describe_with_asset_revision(Session const& session, uint64_t asset_revision) const
{
    auto const& root = session.document.value();
    auto state = session.summary().with("studio", studio::view(root));

    auto const current = TRY(m_disk_hashes.current(session.document.path()));
    bool const disk_changed = current != session.disk_hash;
    state = state.with("diskChanged", json::Value(disk_changed));
    // A reload error is stale once the file is back to what the session last saw.
    if (!disk_changed)
        state = state.with("diskRefreshError", json::Value());

    auto const& export_names = root["metadata"]["tessary"]["exportNames"];
    return state.with("assetRevision", json::Value(asset_revision))
        .with("exportNames", export_names.is_object() ? export_names : json::Value::empty_object())
        .with("variables", member_or_empty(root, "variables"))
        .with("themes", member_or_empty(root, "themes"));
}

}
