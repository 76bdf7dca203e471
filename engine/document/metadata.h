// The document's own settings object: "metadata"."tessary" at the root.
//
// The root's "metadata" is an object that other tools may share; lumora keeps everything of its
// own under its "tessary" member, an object with "version" 1 and one key per kind of setting
// ("decks", "exportSelections", "exportNames", "layerLocks", "notes", "guides", "comments",
// "templates"). This module is the one reader and writer of that object: a writer opens it
// (open), creating the two objects where they are missing and refusing values of another kind,
// and every change is a copy of the root with one key of the settings object replaced
// (with_setting). Each writer keeps the messages its requests have always answered, so the
// checks take them as parameters.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"

#include <cstdint>
#include <string_view>

namespace metadata {

enum class VersionCheck : uint8_t { None, RequireOne };

// What a writer refuses, and with which message.
struct Checks {
    // The root's "metadata" is there but not an object.
    std::string_view metadata_not_object;
    // Its "tessary" is there but not an object.
    std::string_view settings_not_object;
    // With RequireOne: the settings object's "version" is not the integer 1 (a 1.0 is another
    // number kind, written by something that is not us).
    VersionCheck version { VersionCheck::None };
    std::string_view unsupported_version {};
};

// The two objects a writer works on: the root's "metadata" and its "tessary", each as stored or
// freshly made ({} and {"version": 1}).
struct Opened {
    json::Value metadata;
    json::Value settings;

    // The root with the settings object's `key` set to `value` and both objects stored back.
    json::Value with_setting(json::Value const& root, std::string_view key, json::Value value) const;
    // The root with the settings object replaced by `settings` and stored back.
    json::Value with_settings(json::Value const& root, json::Value settings) const;
};

// Opens the settings object of `root` (an object) for a change, by the writer's checks.
Result<Opened> open(json::Value const& root, Checks const& checks);

// The settings object of the root, or nullptr when the root has no object "metadata" or it has
// no "tessary". The value found may be of any kind.
json::Value const* settings(json::Value const& root);

// The root with the settings object's `key` set to `value`; both objects must already exist.
json::Value with_setting(json::Value const& root, std::string_view key, json::Value value);

}
