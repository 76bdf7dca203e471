// The faces text can be drawn with, by registered family name, and the alias map that leads a
// document's font request to one of them.
//
// Text never reaches a face by its plain family name. A request for a family, a weight and an
// italic flag has an alias key "{family}|{weight}|{true or false}" (for example
// "Inter|400|false"); the alias map names the registered family that draws it, for built-in faces
// "Tessary-" and the key ("Tessary-Inter|400|false"). Each registered name is a family of exactly
// one face, so what a document can show is exactly what is registered.
//
// One registry holds the built-in faces of a thread (shared by every renderer of that thread and
// never changed once built); each renderer has another for the installed faces its request uses.
#pragma once

#include "render/fonts/face.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace render {

// "{family}|{weight}|{italic}", italic written "true" or "false".
std::string alias_key(std::string_view family, int32_t weight, bool italic);
// "Tessary-{key}": the registered family name of a built-in face.
std::string built_in_name(std::string_view alias_key);

// Which step registered a face.
enum class Origin : uint8_t { Engine, Library, ItalicTwin, SystemUi, Emoji, Installed };
std::string_view origin_name(Origin origin);

// One registered face.
struct Registration {
    // The registered family name ("Tessary-Inter|400|false").
    std::string name;
    Origin origin;
    FaceHandle face;
    // Where the face comes from: a built-in file name ("inter-Inter[opsz,wght].ttf") or the path
    // of an installed file.
    std::string file;
    // The instance's design coordinates; empty for a face used as its file has it.
    std::vector<Coordinate> coordinates;
};

class FontRegistry {
public:
    using AliasMap = std::map<std::string, std::string, std::less<>>;

    // Registers a face under its name; a name registered before keeps its first face.
    void add(Registration registration);
    // The face registered under a family name.
    Registration const* find(std::string_view name) const;

    // Sets an alias key unless it is set already: earlier registrations win.
    void set_alias(std::string key, std::string name);
    bool has_alias(std::string_view key) const { return m_aliases.find(key) != m_aliases.end(); }
    // The registered family name for a key.
    std::optional<std::string_view> alias(std::string_view key) const;
    // The face an alias key leads to.
    Registration const* resolve(std::string_view key) const;
    // Every alias key with its registered family name, keys in ascending byte order.
    AliasMap const& aliases() const { return m_aliases; }

    // Registers a built-in face under the name of `key` and sets the key, unless the key is set
    // already (then nothing changes and the result is false).
    bool register_built_in(std::string const& key, Origin origin, FaceHandle face, std::string file);

    size_t size() const { return m_registrations.size(); }
    std::map<std::string, Registration, std::less<>> const& registrations() const { return m_registrations; }

private:
    std::map<std::string, Registration, std::less<>> m_registrations;
    AliasMap m_aliases;
};

}
