/*
 * Turns laid-out pages into one PDF held in a string. The paper name is resolved first, then each
 * page gets a sheet placement, is recorded into its own canvas and is played onto a shared Cairo
 * surface, whose stream callback fills the string. Steps on the finished bytes follow in a fixed
 * order: the date entry is blanked, links are added, and the text maps are repaired with the
 * characters gathered from the same roots. A failure at any step returns an error in place of the
 * partial file.
 */
#include "render/output/pdf.h"

#include "foundation/utf.h"
#include "render/drawing/display_list.h"
#include "render/output/cairo_paint.h"
#include "render/output/player.h"
#include "render/page/page_layout.h"
#include "render/pdf/links.h"
#include "render/renderer.h"

#include <algorithm>
#include <cairo-pdf.h>
#include <cairo.h>
#include <memory>

namespace render {

namespace {

constexpr float k_letter_width = 612;
constexpr float k_letter_height = 792;
constexpr float k_a4_width = 595.2756f;
constexpr float k_a4_height = 841.8898f;
constexpr size_t k_max_title_characters = 240;
constexpr std::string_view k_creator = "lumora";
// A document carries no creation date: the drawing of a document does not depend on when it was
// made, and two files of one document are the same bytes. Cairo always writes one (the current
// time when it is given none), so it is given a fixed one, whose entry is then blanked out of the
// information dictionary with spaces of the same length, which keeps every offset of the file.
constexpr char const* k_creation_date = "2000-01-01T00:00:00Z";
// This is k_creation_date in the form Cairo writes it, so the two must change together; if they
// differ, the search finds nothing and the date stays in the file.
constexpr std::string_view k_written_date = "/CreationDate (20000101000000Z)";

// Cairo hands over the file in pieces, so each call appends to the string passed as the closure.
cairo_status_t append_bytes(void* closure, unsigned char const* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

bool is_disabled(json::Value const& data)
{
    // Only an explicit false disables a node; a missing or non-boolean value leaves it enabled.
    auto const enabled = data["enabled"].get_bool();
    return enabled && !*enabled;
}

}

Result<Paper> paper_named(std::string_view name)
{
    if (name == "legacy")
        return Paper::Legacy;
    if (name == "letter")
        return Paper::Letter;
    if (name == "a4")
        return Paper::A4;
    return Error("Paper must be legacy, letter, or a4");
}

SheetPlacement sheet_placement(Paper paper, float width, float height)
{
    if (paper == Paper::Legacy)
        return { width, height, 1, 0, 0 };
    auto const sheet_width = paper == Paper::Letter ? k_letter_width : k_a4_width;
    auto const sheet_height = paper == Paper::Letter ? k_letter_height : k_a4_height;
    // The smaller ratio makes both sides fit. A 1224 by 1000 root on Letter gets min(0.5, 0.792) =
    // 0.5, so it covers 612 by 500 points, with x = 0 and y = (792 - 500) / 2 = 146.
    float const scale = std::min(sheet_width / width, sheet_height / height);
    float const x = (sheet_width - width * scale) * 0.5f;
    float const y = (sheet_height - height * scale) * 0.5f;
    return { sheet_width, sheet_height, scale, x, y };
}

std::string pdf_title(std::string_view title)
{
    auto const text = utf::decode_lossy(title);
    size_t at = 0;
    // Each decode moves the offset past one whole character, so the cut never splits a UTF-8
    // sequence.
    for (size_t count = 0; count < k_max_title_characters && at < text.size(); ++count)
        utf::decode(text, at);
    return text.substr(0, at);
}

// Walks the subtree depth first and only adds: the flag is never set back to No, so one set and
// one flag can serve several roots.
void source_text(Node const& node, std::set<char32_t>& characters, pdf_text::OtherFamilies& other_families)
{
    if (is_disabled(node.data))
        return;
    if (node.data["type"].get_string() == "text") {
        if (auto const content = node.data["content"].get_string()) {
            auto const text = utf::decode_lossy(*content);
            for (size_t at = 0; at < text.size();)
                characters.insert(utf::decode(text, at));
        }
        if (auto const family = node.data["fontFamily"].get_string();
            family && *family != "Inter" && *family != "JetBrains Mono")
            other_families = pdf_text::OtherFamilies::Yes;
    }
    for (auto const& child : node.children)
        source_text(child, characters, other_families);
}

Result<std::string> Renderer::pdf_named(
    std::span<Page const> pages, std::string_view paper_name, std::string_view title) const
{
    if (pages.empty())
        return Error("Select at least one page");
    auto const paper = TRY(paper_named(paper_name));

    // Declared before the surface, so it outlives it: Cairo may still write here when an early
    // return destroys the surface.
    std::string bytes;
    // Each page's links, in the page's PDF units.
    std::vector<std::vector<pdf_links::Link>> links;
    {
        auto const first = sheet_placement(paper, pages.front().report.width, pages.front().report.height);
        CairoSurface surface(
            cairo_pdf_surface_create_for_stream(append_bytes, &bytes, first.sheet_width, first.sheet_height));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return Error(cairo_status_to_string(cairo_surface_status(surface.get()))).with_context("Create PDF");
        auto const document_title = pdf_title(title);
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, document_title.c_str());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, std::string(k_creator).c_str());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, k_creation_date);
        auto const context = create_context(surface.get());
        for (auto const& page : pages) {
            auto const placement = sheet_placement(paper, page.report.width, page.report.height);
            // The size must be set before anything is drawn on the page, as sheets may differ from
            // one root to the next.
            cairo_pdf_surface_set_size(surface.get(), placement.sheet_width, placement.sheet_height);
            Canvas canvas;
            if (paper != Paper::Legacy) {
                // Moving before scaling keeps the offset in sheet points, unaffected by the scale.
                canvas.translate(placement.x, placement.y);
                canvas.scale(placement.scale, placement.scale);
            }
            TRY(draw_node(page.root, page, canvas));
            std::vector<PageLink> page_links;
            TRY(play(canvas.list(), context.get(), &page_links));
            cairo_show_page(context.get());
            // Added even for a page without links, so that the list's index stays the page's
            // index.
            auto& sheet_links = links.emplace_back();
            // Cairo measures down from the top and PDF up from the bottom, so top and bottom swap:
            // on a 792-point sheet, a link from 100 to 120 becomes 672 to 692.
            for (auto& link : page_links)
                sheet_links.push_back({ link.left, placement.sheet_height - link.bottom, link.right,
                    placement.sheet_height - link.top, std::move(link.url) });
        }
        // Finishing writes the rest of the file, so the status check and the edits to the bytes
        // must come after it.
        cairo_surface_finish(surface.get());
        if (auto const status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
            return Error(cairo_status_to_string(status)).with_context("Write PDF");
    }
    // The information dictionary is written after every page, so its entry is the last one.
    if (auto const at = bytes.rfind(k_written_date); at != std::string::npos)
        bytes.replace(at, k_written_date.size(), k_written_date.size(), ' ');

    bytes = TRY(pdf_links::add(std::move(bytes), links));

    std::set<char32_t> characters;
    auto other_families = pdf_text::OtherFamilies::No;
    for (auto const& page : pages)
        source_text(page.root, characters, other_families);
    return pdf_text::repair(std::move(bytes), characters, other_families);
}

}
