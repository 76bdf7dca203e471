/*
 * Finds the faces for font requests and lays out the text of nodes with them. text_style asks the
 * thread's remembered built-in faces first, then installed_face, and fails when neither has a
 * match. set_paragraph gathers a node's runs into one text with a list of styles, has it laid out,
 * and reports installed faces and substitutions; the two paragraph methods wrap it, and the shared
 * one consults the thread's kept paragraphs. Lookups are const but fill the renderer's mutable
 * caches.
 */
#include "render/renderer.h"

#include "document/text_runs.h"
#include "foundation/json_writer.h"
#include "render/fonts/bundled_fonts.h"
#include "render/paragraph/itemize.h"
#include "render/paragraph/kept_paragraphs.h"
#include "render/paragraph/lay_out.h"

#include <algorithm>
#include <bit>
#include <fmt/format.h>

namespace render {

namespace {

// How a message names the face that drew some text: a built-in face by its catalogue family, as
// the font list shows it ("Inter", where the file's own name table says "Inter Variable"); an
// installed face by the family its file gives.
std::string display_family(Face const& face)
{
    if (auto const family = catalog_family(face.bytes()))
        return std::string(*family);
    return face.family_name();
}

// The family list of the built-in face a request resolves to (that face, then the fallback
// faces), or null when it resolves to none; valid until the thread's next call. A registry never
// changes once built: each thread keeps what the last few requests resolved to, so that laying out
// a text neither formats and looks up its alias key again nor copies its family list. Each entry
// holds its registry, whose address therefore cannot pass to another registry while the entry
// lives.
FaceList const* resolve_bundled(std::shared_ptr<FontRegistry const> const& bundled, FontRequest const& request)
{
    struct Resolved {
        std::shared_ptr<FontRegistry const> registry;
        FontRequest request;
        std::optional<FaceList> faces;
    };
    constexpr size_t k_kept = 16;
    thread_local std::vector<Resolved> t_resolved;
    // A scan of at most 16 entries. A request that resolved to nothing has an entry too, with no
    // faces, so its null answer is also given without a new lookup.
    for (auto const& entry : t_resolved) {
        if (entry.registry == bundled && entry.request == request)
            return entry.faces ? &*entry.faces : nullptr;
    }
    std::optional<FaceList> faces;
    if (auto const* registration = bundled->resolve(request.alias_key())) {
        auto const& fallback = fallback_faces(*bundled);
        std::vector<StyleFace> list;
        list.reserve(1 + fallback.size());
        list.push_back({ registration->name, registration->face });
        list.insert(list.end(), fallback.begin(), fallback.end());
        faces = FaceList(std::move(list));
    }
    // The whole list is dropped when full instead of one old entry. This, and the growth of the
    // vector below, is why a returned pointer lasts only until the next call.
    if (t_resolved.size() >= k_kept)
        t_resolved.clear();
    t_resolved.push_back({ bundled, request, std::move(faces) });
    auto const& kept = t_resolved.back().faces;
    return kept ? &*kept : nullptr;
}

}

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
    // Several alias keys can share a family; the set leaves each name once and in sorted order.
    std::set<std::string> families;
    for (auto const& [key, name] : m_bundled->aliases()) {
        // The family is the part of the key before the first '|'; a key without one would be taken
        // whole.
        auto const family = std::string_view(key).substr(0, key.find('|'));
        if (family != "system-ui")
            families.emplace(family);
    }
    return { families.begin(), families.end() };
}

Result<void> Renderer::validate_font(FontRequest const& request) const
{
    // The installed fonts are searched only when no built-in face has the key.
    // matching_system_face is enough here: it neither loads the font file nor registers a face.
    if (is_built_in(request) || matching_system_face(request))
        return {};
    return Error(fmt::format("{} (weight {}, {}) isn't bundled or installed on this Mac. Install it or choose another "
                             "font. Bundled families: {}.",
        request.family, request.weight, request.style(), fmt::join(bundled_families(), ", ")));
}

Result<void> Renderer::validate_font_edits(Document const& before, Document const& after) const
{
    for (auto const& request : introduced_requests(before, after))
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
    // Put off until a search needs it, so a renderer whose text is all in built-in faces does not
    // list the machine's fonts for it.
    if (!m_system_fonts)
        m_system_fonts = system_fonts::SystemFonts::create();
    return *m_system_fonts;
}

std::optional<system_fonts::SystemFace> Renderer::matching_system_face(FontRequest const& request) const
{
    // installed_face counts itself as well, so a new search through it adds two and a cached
    // answer adds one. The counter shows whether the machine's fonts were consulted, not how many
    // searches ran.
    ++m_machine_font_uses;
    // The weight is limited before comparing: a request for 1200 looks for 1000. The comparison is
    // then for equality, so a near weight is not accepted.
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
    ++m_machine_font_uses;
    // The stored value is itself optional: an entry holding nothing means an earlier search
    // failed, while no entry means the request has not been searched.
    if (auto const cached = m_installed_faces.find(request); cached != m_installed_faces.end())
        return cached->second;
    ++m_searches;
    // A lambda gives every failure one way out, so a face that is not found, cannot be loaded or
    // has no digest is remembered below just like a success.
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
        // The family is spelled as the installed font gives it, which may differ in case from the
        // request; weight and style are taken from the request.
        installed.font = { found->family, request.weight, std::string(request.style()), face->postscript_name(),
            std::move(*digest) };
        installed.face = face;
        installed.file = found->file;
        // Reached only after loading and fingerprinting succeeded, so a failed search leaves
        // nothing in the registry.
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
        // Tested first, so a built-in request causes no search of the machine's fonts.
        if (is_built_in(request))
            continue;
        if (auto const face = installed_face(request)) {
            records.push_back(json::Value::object({
                { "font", face->font.to_json() },
                { "kind", json::Value("installedFont") },
            }));
        } else {
            // With no face to describe, the record carries the request's own family, style and
            // weight.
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
    return installed_font_dependencies(*document_distinct_requests(document));
}

Result<StyledText> Renderer::text_style(Node const& node, HeightKnown height_known, float width, float height) const
{
    StyledText styled { plain_text_style(node.data), std::nullopt };
    auto& style = styled.style;
    // A built-in face wins even if the same family is installed. The list is copied into the style
    // at once because the pointer does not outlive the next resolve on this thread.
    if (auto const* faces = resolve_bundled(m_bundled, style.request)) {
        style.faces = *faces;
    } else if (auto installed = installed_face(style.request)) {
        auto const& fallback = fallback_faces(*m_bundled);
        std::vector<StyleFace> list;
        list.reserve(1 + fallback.size());
        list.push_back({ installed->name, installed->face });
        list.insert(list.end(), fallback.begin(), fallback.end());
        style.faces = FaceList(std::move(list));
        // Moved last, since the list above still reads its name and face. A value here tells
        // set_paragraph that the style depends on the machine's fonts.
        styled.installed = std::move(installed);
    } else {
        return missing_face_error(node, style.request);
    }
    style.fill = TRY(text_fill(node, height_known, width, height, style.font_size));
    return styled;
}

namespace {

// The node's text laid out afresh (Renderer::paragraph_with_height); `installed_used` tells whether
// any of its styles is set in an installed face.
Result<Paragraph> set_paragraph(Renderer const& renderer, Node const& node, HeightKnown height_known, ReportSink* sink,
    float width, float height, bool& installed_used)
{
    auto node_style = TRY(renderer.text_style(node, height_known, width, height));
    // The node's own face counts even when every run overrides it, because the lookup already
    // depended on the installed fonts.
    installed_used = node_style.installed.has_value();
    auto const align = TRY(text_align(node.data));

    ParagraphInput input;
    input.align = align;
    // Style 0 is the node's own, shared by runs without properties. Each styled run appends one:
    // plain, bold, plain gives the indexes 0, 1, 0.
    input.styles.push_back(std::move(node_style.style));
    // The byte ranges of the runs whose own face is an installed one.
    std::vector<std::pair<ByteRange, InstalledFace>> installed_ranges;
    auto const runs = TRY(text::segments(node.data));
    for (auto const& run : runs) {
        // Runs are half-open byte ranges in the joined text: "Hi " and "you" become 0 to 3 and 3
        // to 6.
        size_t const start = input.text.size();
        input.text += run.text;
        size_t const end = input.text.size();
        uint32_t style_index = 0;
        std::optional<InstalledFace> installed = node_style.installed;
        if (run.style.is_object() && run.style.size() > 0) {
            // A run's style starts from all of the node's own properties.
            Node styled { node.path, node.data, {} };
            // A run that sets only its weight keeps the node's family and size. The copy also
            // keeps the node's path, so an error about a run names the node.
            for (auto const& member : run.style.as_object())
                styled.data = styled.data.with(member.key, member.value);
            // The run gets the whole node's width and height, not the extent of its own text.
            auto run_style = TRY(renderer.text_style(styled, height_known, width, height));
            installed_used = installed_used || run_style.installed.has_value();
            style_index = static_cast<uint32_t>(input.styles.size());
            input.styles.push_back(std::move(run_style.style));
            installed = std::move(run_style.installed);
        }
        if (sink && installed)
            installed_ranges.push_back({ { start, end }, std::move(*installed) });
        // An empty run is left out, but a style it added stays in the list, so the indexes of
        // other runs do not shift.
        if (start < end)
            input.runs.push_back({ start, end, style_index });
    }

    auto paragraph = lay_out_paragraph(std::move(input), width);
    // Every text is checked, whatever its source: a character no face has would be drawn as an
    // empty box.
    if (!paragraph.text.empty() && paragraph.unresolved > 0)
        return Error(fmt::format("Missing glyphs in {}", node.path));

    // Every failure has returned by this point; writing to the sink any earlier could leave
    // entries from a failed call.
    if (sink && !installed_ranges.empty()) {
        // A set, so that many font runs with the same pair of families lead to one warning.
        std::set<std::pair<std::string, std::string>> substitutions;
        for (auto const& font_run : paragraph.font_runs) {
            for (auto const& [range, installed] : installed_ranges) {
                // Skips ranges that do not overlap: a font run from 0 to 4 only touches a range
                // from 4 to 8, because 4 < 4 is false.
                if (!(font_run.start < range.end && range.start < font_run.end))
                    continue;
                // text_style put this same handle at the head of the style's list, so equality
                // means the installed face itself drew the run; any other face stood in for it.
                if (font_run.face == installed.face)
                    sink->installed_fonts.insert(installed.font);
                else
                    substitutions.emplace(installed.font.family, display_family(*font_run.face));
            }
        }
        for (auto const& [installed_family, used_family] : substitutions) {
            sink->warnings.push_back(
                fmt::format("{} uses {} for characters missing from {}.", node.path, used_family, installed_family));
        }
    }
    return paragraph;
}

}

Result<Paragraph> Renderer::paragraph_with_height(
    Node const& node, HeightKnown height_known, ReportSink* sink, float width, float height) const
{
    if (FreshParagraphs::active()) {
        bool installed = false;
        return set_paragraph(*this, node, height_known, sink, width, height, installed);
    }
    // Copied because the thread may keep the shared paragraph for later calls, while this caller
    // gets one of its own.
    return Paragraph(*TRY(shared_paragraph_with_height(node, height_known, sink, width, height)));
}

Result<ParagraphHandle> Renderer::shared_paragraph_with_height(
    Node const& node, HeightKnown height_known, ReportSink* sink, float width, float height) const
{
    bool installed = false;
    if (FreshParagraphs::active()) {
        return ParagraphHandle(std::make_shared<Paragraph const>(
            TRY(set_paragraph(*this, node, height_known, sink, width, height, installed))));
    }
    // The box is compared by bit pattern, so widths must match exactly: 100 and 100.5 are separate
    // entries. The node's path is not part of the key; set_paragraph uses it in errors and in
    // warnings about installed faces, and neither outcome is kept.
    ParagraphKey key { m_bundled.get(), node.data, height_known, std::bit_cast<uint32_t>(width),
        std::bit_cast<uint32_t>(height) };
    auto& kept = thread_paragraphs();
    if (auto found = kept.get(key)) {
#ifndef NDEBUG
        // A kept paragraph is exactly what laying the text out again gives.
        auto const fresh = set_paragraph(*this, node, height_known, sink, width, height, installed);
        VERIFY(fresh.is_ok() && !installed && same_paragraph(*found, fresh.value()));
#endif
        // The sink needs nothing on this path: a kept paragraph used no installed face, so there
        // is nothing to record or warn about.
        return found;
    }
    // A failure returns here, before the insert, so the same text is tried again next time.
    auto paragraph = std::make_shared<Paragraph const>(
        TRY(set_paragraph(*this, node, height_known, sink, width, height, installed)));
    // An installed face belongs to this renderer's own search of the machine, and a later hit
    // would skip the sink's records. Such a paragraph is therefore handed out but not kept.
    if (!installed)
        kept.insert(std::move(key), paragraph);
    return ParagraphHandle(std::move(paragraph));
}

}
