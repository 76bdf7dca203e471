// Visual baselines: named snapshots of how chosen slides of one document look, kept so that a
// later drawing of the same slides can be compared with them pixel by pixel.
//
// A baseline holds, for every slide, three PNG images: the slide drawn alone (Renderer::png), the
// slide drawn through the editor's canvas view (Renderer::viewport) and the slide's page of a PDF
// of all the slides (Renderer::pdf_named) rasterised by Poppler's pdftoppm; the text of that PDF;
// and a manifest that records the images' hashes and the document state they came from.
//
// Baselines live in the workspace's private state folder:
//
//   {workspace}/.tessary/visual-baselines/{sha256 of the document's path}/{baseline id}/
//       manifest.json            pretty-printed, written last
//       {i}-png.png {i}-canvas.png {i}-pdf.png   per slide position i
//       pages.pdf  pdf-*.png     the PDF and the rasteriser's own output
//
// Every folder on the way is created with mode 0700 and must be a private folder of the user;
// every file is published by persistence::atomic_write without replacing. A capture removes its
// new folder when it fails, and a comparison draws into a scratch folder beside the baselines
// ("compare-{pid}-{ms}") that it removes however it ends. A comparison checks each stored image
// against the hash in the manifest before it uses it, so an image changed on disk is reported,
// never compared.
#pragma once

#include "document/document.h"
#include "foundation/error.h"
#include "foundation/json.h"
#include "images/image_codecs.h"
#include "persistence/session.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace visual {

// Entries a document's baseline folder may hold before a capture is refused.
inline constexpr size_t MAX_BASELINES = 64;
// Slides per baseline.
inline constexpr size_t MAX_SLIDES = 32;
// Bytes of a reference name.
inline constexpr size_t MAX_NAME_BYTES = 200;
// The scale of a capture: image pixels per point.
inline constexpr double MIN_SCALE = 0.1;
inline constexpr double MAX_SCALE = 2;
inline constexpr double DEFAULT_SCALE = 0.5;
// The drawing budget of one render: the sum over its slides of scale² × width × height.
inline constexpr double MAX_DRAWN_PIXELS = 64'000'000;
// Pixels of one compared image.
inline constexpr uint64_t MAX_IMAGE_PIXELS = 32'000'000;
// A manifest is read only below this size.
inline constexpr uint64_t MAX_MANIFEST_BYTES = 8'388'608;
// Slides whose images one comparison may carry back.
inline constexpr uint64_t MAX_IMAGE_ROOTS = 4;

// A folder that is removed with everything in it when the holder is dropped (failures ignored),
// unless the holder keeps it.
class Scratch {
public:
    explicit Scratch(std::filesystem::path folder);
    ~Scratch();
    Scratch(Scratch&& other) noexcept;
    Scratch& operator=(Scratch&&) = delete;
    Scratch(Scratch const&) = delete;
    Scratch& operator=(Scratch const&) = delete;

    std::filesystem::path const& path() const { return m_folder; }
    // Lets the folder outlive the holder.
    void keep() { m_folder.clear(); }

private:
    std::filesystem::path m_folder;
};

// Removes a folder and everything in it, without following links; the first failure is returned
// and whatever was not yet removed stays.
Result<void> remove_tree(std::filesystem::path const& folder);

// The four baseline methods of the document service, by the request's "method":
//
// "list_visual_baselines": {"baselines": [{"created", "id", "name", "nodeIds", "revision",
// "scale"}, newest first]}; a baseline whose manifest cannot be read is listed with its folder's
// name as "id", null for the rest, "unreadable": true and the reason under "error", so one damaged
// baseline neither hides the others nor blocks its own deletion.
//
// "capture_visual_baseline" ("name"; the slides as "nodeIds", "deckId" or "selectionId"; "scale",
// default 0.5): {"id", "name", "nodeIds", "path", "revision", "sourceUnchanged": true}.
//
// "compare_visual_baseline" ("baselineId"; "tolerance" 0–255, default 0; "includeImages" with
// "imageRootOffset" and "imageRootLimit" 1–4): {"baselineId", "passed", "pdfTextChanged",
// "referenceRevision", "revision", "slides", "sourceUnchanged": true, "tolerance"}, each slide
// {"channels": {"canvas", "pdf", "png"}, "name", "passed", "rootId"}.
//
// "delete_visual_baseline" ("baselineId"): {"deleted": the id}.
//
// `root` is the workspace root; the document never changes.
Result<json::Value> handle(
    std::filesystem::path const& root, persistence::Session const& session, json::Value const& request);

// Draws the slides at the scale into `folder` ("{i}-png.png", "{i}-canvas.png", "pages.pdf", the
// rasteriser's "pdf-*.png" and "{i}-pdf.png") and returns the render record: {"pageCount",
// "pdfText", "slides": [{"channels": {"canvas", "pdf", "png"} (SHA-256 of each file), "height",
// "name", "report", "rootId", "width"}]}.
Result<json::Value> render(Document const& document, std::span<std::string const> slide_ids, double scale,
    std::filesystem::path const& folder);

// Two PNG images compared pixel by pixel: a pixel is changed when one of its channels differs by
// more than the tolerance. Same sizes give {"changedBounds" ([left, top, right, bottom], right
// and bottom exclusive, or null), "changedFraction", "changedPixels", "maximumDifference",
// "meanChannelDifference", "passed", "size"}; different sizes {"afterSize", "beforeSize",
// "passed": false, "sizeChanged": true}.
Result<json::Value> compare_pixels(std::string_view reference, std::string_view current, uint32_t tolerance);

// A PNG decoded to unpremultiplied 8-bit pixels, at most MAX_IMAGE_PIXELS: "Invalid reference
// image", "Reference image exceeds 32 megapixels", "Cannot read reference pixels".
Result<image_codecs::Image> image(std::string_view png);

// A manifest read from a regular file (not a link) below MAX_MANIFEST_BYTES that holds a JSON
// object: "Invalid baseline record" otherwise, or the file system's and the JSON reader's errors.
Result<json::Value> record(std::filesystem::path const& manifest);

}
