/*
 * Reads the settings object nested in a document root's metadata and builds new roots with changed
 * settings. A writer first collects the two objects into an Opened, then calls one of its methods
 * to store them back; the free with_setting skips that step and works on a root that already has
 * both.
 */
#include "document/metadata.h"

#include <utility>

namespace metadata {

json::Value Opened::with_setting(json::Value const& root, std::string_view key, json::Value value) const
{
    return with_settings(root, settings.with(key, std::move(value)));
}

json::Value Opened::with_settings(json::Value const& root, json::Value new_settings) const
{
    return root.with("metadata", metadata.with("tessary", std::move(new_settings)));
}

Result<Opened> open(json::Value const& root, Checks const& checks)
{
    VERIFY(root.is_object());
    // Defaults for what the root lacks. A stored settings object replaces its default whole, so
    // one without a "version" does not gain one here.
    Opened opened { json::Value::empty_object(), json::Value::object({ { "version", json::Value(1) } }) };
    if (auto const* found = root.find("metadata")) {
        if (!found->is_object())
            return Error(std::string(checks.metadata_not_object));
        opened.metadata = *found;
    }
    if (auto const* found = opened.metadata.find("tessary")) {
        if (!found->is_object())
            return Error(std::string(checks.settings_not_object));
        opened.settings = *found;
    }
    if (checks.version == VersionCheck::RequireOne) {
        auto const& version = opened.settings["version"];
        if (!version.is_unsigned() || version.as_unsigned() != 1)
            return Error(std::string(checks.unsupported_version));
    }
    return opened;
}

json::Value const* settings(json::Value const& root)
{
    auto const* found = root.find("metadata");
    return found ? found->find("tessary") : nullptr;
}

json::Value with_setting(json::Value const& root, std::string_view key, json::Value value)
{
    auto const& stored = root["metadata"];
    auto const& tessary = stored["tessary"];
    // Nothing is created on this path, unlike Opened::with_setting, so callers must know that both
    // objects exist.
    VERIFY(stored.is_object() && tessary.is_object());
    return root.with("metadata", stored.with("tessary", tessary.with(key, std::move(value))));
}

}
