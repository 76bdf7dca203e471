// The drawing context of one request. Every request that lays out, draws, measures or checks a
// slide or page makes a Renderer, uses it on the thread that made it and drops it.
//
// A renderer holds the thread's built-in faces (shared with every other renderer of the thread,
// built by the thread's first renderer: see bundled_fonts.h), its own registry of the installed
// faces its request uses, the machine's installed fonts as they were at its first search, and the
// installed faces it has resolved, and the thread's image cache. So making a renderer per request is cheap, and
// installed faces resolved for one request are not seen by the next. What the thread's renderers
// made with the built-in faces alone outlives them: the paragraphs of texts (paragraph/
// kept_paragraphs.h) and the drawings and image strips of viewports (output/kept_drawings.h,
// output/png.h), each taken again only for exactly the inputs that made it.
//
// Text reaches a face through an alias key (font_registry.h): a key the built-in alias map has is
// drawn with that built-in face; any other request is searched for among the installed fonts with
// a strict match, and nothing else is substituted.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "render/fonts/font_registry.h"
#include "render/fonts/fonts.h"
#include "render/fonts/system_fonts.h"
#include "render/images/image_cache.h"
#include "render/layout/tree.h"
#include "render/paragraph/kept_paragraphs.h"
#include "render/paragraph/paragraph.h"
#include "render/paragraph/text_style.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace render {

// An installed face resolved for a request.
struct InstalledFace {
    // "Tessary-Installed-{alias key of the request}", the family as requested.
    std::string name;
    InstalledFont font;
    FaceHandle face;
    std::string file;
};

// A laid-out root (render/page/page_layout.h) and its report (render/page/report.h).
struct Page;
struct RenderReport;
// The recording canvas of drawing (render/drawing/display_list.h).
class Canvas;

// A window onto the document's canvas (render/output/raster.h): the canvas point at the image's
// top-left corner, image pixels per document unit, and the image's size in pixels.
struct ViewportRequest {
    double x { 0 };
    double y { 0 };
    double zoom { 1 };
    uint32_t width { 0 };
    uint32_t height { 0 };
};

// A viewport image and one {"nodeId", "error"} record per root that could not be laid out.
struct ViewportImage {
    std::string png;
    std::vector<json::Value> errors;
};

// Whether a viewport takes the drawings and paragraphs its thread kept from earlier images
// (output/kept_drawings.h, paragraph/kept_paragraphs.h) or lays out and draws everything afresh.
// Both give the same image.
enum class Reuse : uint8_t { Kept, Fresh };

// A page's node paths to their engine nodes.
using NodeMap = std::unordered_map<std::string, layout::NodeId>;

// A node's text style, with the installed face that draws it when its font is not built in.
struct StyledText {
    TextStyle style;
    std::optional<InstalledFace> installed;
};

class Renderer {
public:
    // A renderer over the thread's built-in faces, the font library and the installed fonts.
    // (What other parts of the product call `Renderer::new`: `new` is a C++ keyword.) Fails when a
    // built-in face cannot be loaded, with the messages of bundled_fonts().
    static Result<Renderer> create();

    // The thread's built-in faces.
    FontRegistry const& bundled() const { return *m_bundled; }
    // Whether a built-in face draws the request.
    bool is_built_in(FontRequest const& request) const { return m_bundled->has_alias(request.alias_key()); }
    // The family names a user can choose without installing anything: the family of every alias
    // key, without "system-ui", each once, in ascending byte order.
    std::vector<std::string> bundled_families() const;

    // A request's face is built in or installed; otherwise fails with "{family} (weight {w},
    // {regular or italic}) isn't bundled or installed on this Mac. Install it or choose another
    // font. Bundled families: {families joined with ", "}."
    Result<void> validate_font(FontRequest const& request) const;
    // Refuses an edit that brings in a font that is neither built in nor installed: the requests
    // at paths that `after` has and `before` had not, checked in request order; the first failure
    // is returned unchanged. A font already used at a path before the edit never blocks it.
    Result<void> validate_font_edits(Document const& before, Document const& after) const;

    // The requests of a node tree and of a document (fonts.h).
    static Result<void> font_requests(Node const& node, CollectedRequests& requests);
    static CollectedRequests document_font_requests(Document const& document);

    // The installed face that strictly matches a request: the family equal to the request's under
    // ASCII case folding, exactly its weight (limited to 0–1000), normal width and its slant
    // (an italic request takes only an italic face, an upright one only an upright face). The
    // machine's fonts are taken at the renderer's first search.
    std::optional<system_fonts::SystemFace> matching_system_face(FontRequest const& request) const;
    // The matching installed face read into memory, fingerprinted and registered in this
    // renderer under its InstalledFace name. Each request is searched once per renderer; a failed
    // search is remembered too.
    std::optional<InstalledFace> installed_face(FontRequest const& request) const;
    // This renderer's installed faces by registered name.
    FontRegistry const& installed() const { return m_installed; }

    // One record per distinct request that is not built in, in request order:
    // {"font": InstalledFont, "kind": "installedFont"} when an installed face serves it, else
    // {"family", "kind": "installedFont", "missing": true, "style", "weight"}. Never fails.
    std::vector<json::Value> installed_font_dependencies(std::set<FontRequest> const& requests) const;
    std::vector<json::Value> installed_font_dependencies(Document const& document) const;

    // The text style of a node (paragraph/text_style.h): its face is the built-in face of its
    // font request, else the installed face that matches it, else the call fails with "Font
    // unavailable on layer …". `width` and `height` are the box a gradient fill covers; without
    // a known height it is 1.2 times the font size high.
    Result<StyledText> text_style(Node const& node, HeightKnown height_known, float width, float height) const;
    // The node's text laid out at the width (at least 0.01), each styled run of it in the node's
    // style with the run's properties over it (paragraph/paragraph.h). Fails with the errors of the
    // text styles and of cutting the text into runs, "Unsupported text alignment", and "Missing
    // glyphs in {path}" when a character of the text has no face. With a sink, records the
    // installed faces the text used and warns, once for each pair, "{path} uses {family} for
    // characters missing from {installed family}." when another face drew what an installed
    // face lacked. Nothing is written to the sink when the call fails. A paragraph set in built-in
    // faces alone is kept by the thread and given again when the same data is laid out in the same
    // box (paragraph/kept_paragraphs.h).
    Result<Paragraph> paragraph_with_height(
        Node const& node, HeightKnown height_known, ReportSink* sink, float width, float height) const;
    // The same paragraph without copying it: a kept one is shared with the thread's kept
    // paragraphs.
    Result<ParagraphHandle> shared_paragraph_with_height(
        Node const& node, HeightKnown height_known, ReportSink* sink, float width, float height) const;

    // Checking and laying out a root (render/page/).
    //
    // The root with this id, expanded with its components and variables, its older property
    // forms rewritten (render/page/compat.h), its fonts checked when the document is native, and
    // checked node by node (render/page/validation.h). Fails with the first failure of these, each
    // with its own message; a native document's unavailable font with "Font unavailable on layer
    // {path}" caused by validate_font's message.
    Result<Node> checked_root(Document const& document, std::string_view root_id) const;
    // Whether checked_root accepts the root: nothing is laid out, decoded or drawn.
    Result<void> check(Document const& document, std::string_view root_id) const;
    // The renderer's rules for the node and its enabled descendants; the first broken rule.
    Result<void> validate(Node const& node) const;
    // The root laid out (render/page/page_layout.h): the document's resource pins checked, the
    // root checked, its images collected, every enabled node placed, and the report filled. Fails
    // with the first failure of these, "Selected root is disabled", or "Invalid or excessive page
    // size {width} × {height}" for a page not above 0 and at most 32768 points on both sides. The
    // document is never changed.
    Result<Page> layout(Document const& document, std::string_view root_id) const;
    // Adds the node and its enabled descendants to the report (render/page/report.h): each box
    // moved by its parent's position, the line count of each text from its paragraph, and the
    // nodes that reach past the page's edge. Fails with the paragraph errors of a text.
    Result<void> collect_bounds(Node const& node, layout::Tree const& tree, NodeMap const& nodes, RenderReport& report,
        float parent_x, float parent_y) const;

    // Drawing (render/drawing/node_drawing.h): the node and its enabled descendants recorded on
    // the canvas, in the node's own box from (0, 0) to its laid-out size. Leaves the canvas's
    // levels as it found them when it succeeds; the first error ends the drawing and is returned
    // unchanged, and the canvas is then to be dropped.
    Result<void> draw_node(Node const& node, Page const& page, Canvas& canvas) const;

    // Raster outputs (render/output/raster.h), PNG bytes.
    // The page at a scale: "PNG scale must be > 0 and <= 4", "PNG exceeds 32 megapixel limit".
    Result<std::string> png(Page const& page, float scale) const;
    // A crop of the page fitted to 1920 × 1280: "Invalid comparison crop".
    Result<std::string> png_region(Page const& page, double x, double y, double width, double height) const;
    // Every root of the document that meets the window. With Reuse::Kept a root whose expanded
    // tree, images and document format are those of a drawing the thread kept is drawn from that
    // drawing, and every other root is laid out anew and its drawing kept, and the image is
    // encoded re-using the thread's kept strips of unchanged rows (output/png.h); Reuse::Fresh lays
    // out, draws and encodes everything anew and keeps nothing. A debug build draws every kept
    // image afresh too and stops when the two differ.
    Result<ViewportImage> viewport(
        Document const& document, ViewportRequest const& request, Reuse reuse = Reuse::Kept) const;

    // PDF output (render/output/pdf.h): one PDF page per root in the order given, each on a
    // sheet of the paper ("legacy": the root's own size at scale 1; "letter" and "a4": fitted and
    // centred), with the title's first 240 characters, then the text-map repair of the bytes.
    // Fails with "Select at least one page", "Paper must be legacy, letter, or a4", a page's
    // drawing error or the repair's error; nothing is written to disk.
    Result<std::string> pdf_named(std::span<Page const> pages, std::string_view paper, std::string_view title) const;

    // The editor's records of a laid-out root and the fonts it can choose (render/editor.h).
    Result<std::vector<json::Value>> editor_geometry(Page const& page) const;
    json::Value editor_fonts() const;

    // How many installed-font searches this renderer has made (not answered from its cache).
    size_t installed_searches() const { return m_searches; }
    // How many times this renderer has looked at the machine's installed fonts (a search, or a
    // face it found before): what was drawn without any depends on the built-in faces alone.
    size_t machine_font_uses() const { return m_machine_font_uses; }

    // The thread's image cache, shared by every renderer of the thread.
    ImageCache& image_cache() const { return *m_images; }

private:
    explicit Renderer(std::shared_ptr<FontRegistry const> bundled);

    system_fonts::SystemFonts const& system_fonts() const;

    std::shared_ptr<FontRegistry const> m_bundled;
    std::shared_ptr<ImageCache> m_images;
    // Changed by lookups on a renderer that callers hold as const; a renderer stays on one thread.
    mutable FontRegistry m_installed;
    mutable std::optional<system_fonts::SystemFonts> m_system_fonts;
    mutable std::map<FontRequest, std::optional<InstalledFace>> m_installed_faces;
    mutable size_t m_searches = 0;
    mutable size_t m_machine_font_uses = 0;
};

}
