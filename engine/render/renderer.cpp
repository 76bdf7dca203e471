#include "render/renderer.h"

#include "render/fonts/bundled_fonts.h"

#include <algorithm>
#include <fmt/format.h>

namespace render {

Renderer::Renderer(std::shared_ptr<FontRegistry const> bundled)
    : m_bundled(std::move(bundled))
    , m_images(thread_image_cache())
{
}

Result<Renderer> Renderer::create()
{
    return Renderer(TRY(bundled_fonts()));
}

std::vector<std::string> Renderer::bundled_families() const
{
    std::set<std::string> families;
    for (auto const& [key, name] : m_bundled->aliases()) {
        auto const family = std::string_view(key).substr(0, key.find('|'));
        if (family != "system-ui")
            families.emplace(family);
    }
    return { families.begin(), families.end() };
}

Result<void> Renderer::validate_font(FontRequest const& request) const
{
    if (is_built_in(request) || matching_system_face(request))
        return {};
    return Error(fmt::format("{} (weight {}, {}) isn't bundled or installed on this Mac. Install it or choose another "
                             "font. Bundled families: {}.",
        request.family, request.weight, request.style(), fmt::join(bundled_families(), ", ")));
}

Result<void> Renderer::validate_font_edits(Document const& before, Document const& after) const
{
    auto const old_requests = document_font_requests(before);
    auto const new_requests = document_font_requests(after);
    std::set<FontRequest> introduced;
    for (auto const& pair : new_requests) {
        if (!old_requests.contains(pair))
            introduced.insert(pair.second);
    }
    for (auto const& request : introduced)
        TRY(validate_font(request));
    return {};
}

Result<void> Renderer::font_requests(Node const& node, CollectedRequests& requests)
{
    return render::font_requests(node, requests);
}

CollectedRequests Renderer::document_font_requests(Document const& document)
{
    return render::document_font_requests(document);
}

system_fonts::SystemFonts const& Renderer::system_fonts() const
{
    if (!m_system_fonts)
        m_system_fonts = system_fonts::SystemFonts::create();
    return *m_system_fonts;
}

std::optional<system_fonts::SystemFace> Renderer::matching_system_face(FontRequest const& request) const
{
    system_fonts::Style const wanted {
        std::clamp(request.weight, 0, 1000),
        system_fonts::k_normal_width,
        request.italic ? system_fonts::Slant::Italic : system_fonts::Slant::Upright,
    };
    for (auto& face : system_fonts().faces(request.family)) {
        if (system_fonts::same_family(face.family, request.family) && face.style == wanted)
            return std::move(face);
    }
    return std::nullopt;
}

std::optional<InstalledFace> Renderer::installed_face(FontRequest const& request) const
{
    if (auto const cached = m_installed_faces.find(request); cached != m_installed_faces.end())
        return cached->second;
    ++m_searches;
    auto const search = [&]() -> std::optional<InstalledFace> {
        auto const found = matching_system_face(request);
        if (!found)
            return std::nullopt;
        auto loaded = system_fonts::load(*found);
        if (loaded.is_error())
            return std::nullopt;
        auto face = loaded.release_value();
        // The digest is taken from the bytes as read, which are also what is drawn.
        auto digest = system_fonts::table_digest(*face);
        if (!digest)
            return std::nullopt;
        InstalledFace installed;
        installed.name = fmt::format("Tessary-Installed-{}", request.alias_key());
        installed.font = { found->family, request.weight, std::string(request.style()), face->postscript_name(),
            std::move(*digest) };
        installed.face = face;
        installed.file = found->file;
        m_installed.add({ installed.name, Origin::Installed, face, found->file, {} });
        return installed;
    };
    auto result = search();
    m_installed_faces.emplace(request, result);
    return result;
}

std::vector<json::Value> Renderer::installed_font_dependencies(std::set<FontRequest> const& requests) const
{
    std::vector<json::Value> records;
    for (auto const& request : requests) {
        if (is_built_in(request))
            continue;
        if (auto const face = installed_face(request)) {
            records.push_back(json::Value::object({
                { "font", face->font.to_json() },
                { "kind", json::Value("installedFont") },
            }));
        } else {
            records.push_back(json::Value::object({
                { "family", json::Value(request.family) },
                { "kind", json::Value("installedFont") },
                { "missing", json::Value(true) },
                { "style", json::Value(request.style()) },
                { "weight", json::Value(request.weight) },
            }));
        }
    }
    return records;
}

std::vector<json::Value> Renderer::installed_font_dependencies(Document const& document) const
{
    return installed_font_dependencies(distinct_requests(document_font_requests(document)));
}

}
