/*
 * Keeps two maps, one from a registered name to its face and one from an alias key to a registered
 * name, and resolves a request through both in turn. Inserting into either map leaves an existing
 * entry alone, so the order of registration decides which face a key gets.
 */
#include "render/fonts/font_registry.h"

#include <fmt/format.h>

namespace render {

std::string alias_key(std::string_view family, int32_t weight, bool italic)
{
    return fmt::format("{}|{}|{}", family, weight, italic ? "true" : "false");
}

std::string built_in_name(std::string_view alias_key)
{
    return fmt::format("Tessary-{}", alias_key);
}

std::string_view origin_name(Origin origin)
{
    switch (origin) {
    case Origin::Engine:
        return "engine";
    case Origin::Library:
        return "library";
    case Origin::ItalicTwin:
        return "italic twin";
    case Origin::SystemUi:
        return "system-ui";
    case Origin::Emoji:
        return "emoji";
    case Origin::Installed:
        return "installed";
    }
    VERIFY_NOT_REACHED();
}

void FontRegistry::add(Registration registration)
{
    // The name is copied out first because it becomes the map key while the registration, which
    // keeps its own name, is moved into the value.
    auto name = registration.name;
    m_registrations.try_emplace(std::move(name), std::move(registration));
}

Registration const* FontRegistry::find(std::string_view name) const
{
    auto const found = m_registrations.find(name);
    return found == m_registrations.end() ? nullptr : &found->second;
}

void FontRegistry::set_alias(std::string key, std::string name)
{
    m_aliases.try_emplace(std::move(key), std::move(name));
}

std::optional<std::string_view> FontRegistry::alias(std::string_view key) const
{
    auto const found = m_aliases.find(key);
    if (found == m_aliases.end())
        return std::nullopt;
    return std::string_view(found->second);
}

Registration const* FontRegistry::resolve(std::string_view key) const
{
    auto const name = alias(key);
    // A key whose registered name has no face gives null, just like an unknown key.
    return name ? find(*name) : nullptr;
}

bool FontRegistry::register_built_in(std::string const& key, Origin origin, FaceHandle face, std::string file)
{
    if (has_alias(key))
        return false;
    auto name = built_in_name(key);
    // The coordinates are read before the face is moved into the registration.
    auto coordinates = face->coordinates();
    add({ name, origin, std::move(face), std::move(file), std::move(coordinates) });
    set_alias(key, std::move(name));
    return true;
}

}
