// Storage rules of the baseline folders.
//
// 1. Every file is published by persistence::atomic_write without replacing, so a reader sees a
//    whole file or none, and nothing is ever rewritten in place.
//
// 2. The manifest is written after every image it names. A folder without a manifest is a capture
//    that never finished (or one cut short by a crash): listing passes over it, and it holds no
//    baseline anyone can compare against. A failed capture removes its folder itself.
//
// 3. A baseline folder is created exclusively: a capture never adopts an existing folder, so a
//    failed capture only ever removes what it made itself.
//
// 4. A comparison trusts nothing it reads back: the manifest must be a regular file below 8 MiB,
//    its "path" must be this document's, and each stored image must match the hash the manifest
//    recorded before its pixels are read.
//
// Every call goes through the fs seam; only the service's worker thread runs these operations.
#include "render/visual/visual.h"

#include "document/collections.h"
#include "foundation/clock.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/record.h"
#include "foundation/utf.h"
#include "persistence/files.h"
#include "render/output/image_diff.h"
#include "render/page/page_layout.h"
#include "render/page/report.h"
#include "render/renderer.h"
#include "render/visual/page_text.h"
#include "render/visual/rasterizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace visual {

namespace {

namespace stdfs = std::filesystem;
using json::Value;

// Its presence marks a finished baseline: capture() writes it after the images, and list() passes
// over folders without it, which includes the scratch folders of compare().
constexpr std::string_view k_manifest = "manifest.json";
constexpr std::string_view k_pdf = "pages.pdf";
// The largest image file read back: far above what 32 megapixels encode to.
constexpr size_t k_max_image_bytes = 512 * 1024 * 1024;

// The three drawings of a slide, in the order a comparison reports them.
constexpr std::array<std::string_view, 3> k_channels = { "png", "canvas", "pdf" };

// The position counts from 0 and the channel is also the key under "channels" in the manifest, so
// file and recorded hash are found from the same pair: position 2 and "canvas" give
// "2-canvas.png". render() writes under these names and compare() looks them up again, so a change
// here orphans the images of baselines already on disk.
std::string image_name(size_t position, std::string_view channel)
{
    return fmt::format("{}-{}.png", position, channel);
}

Result<std::string> read_file(stdfs::path const& file, size_t limit)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, which also covers a
    // file swapped for a link after a caller's lstat. Links in the folders above it are not
    // affected by the flag.
    auto const descriptor = TRY(fs::open_regular(file.string(), O_NOFOLLOW));
    return fs::read_all(descriptor, limit);
}

// The document's folder of baselines, each folder on the way made private when missing.
Result<stdfs::path> document_folder(stdfs::path const& root, Document const& document)
{
    // The levels are made one at a time, parent before child, so that each is checked as private
    // before anything is placed inside it. The last level comes from the document's path, so a
    // document opened under another path gets another set of baselines.
    auto folder = root / ".tessary";
    TRY(persistence::private_dir(folder));
    folder /= "visual-baselines";
    TRY(persistence::private_dir(folder));
    folder /= persistence::document_id(document.path());
    TRY(persistence::private_dir(folder));
    return folder;
}

// A new private folder that must not exist yet.
Result<Scratch> new_folder(stdfs::path const& folder)
{
    // mkdir fails when the name is taken, and it comes before the Scratch exists. With the two
    // swapped, a failure here would make the destructor delete a folder that belongs to someone
    // else.
    TRY(fs::mkdir(folder.string(), 0700));
    // From here on an early return removes the folder, including a failure of the privacy check
    // that follows. The caller receives the ownership with the returned Scratch.
    Scratch held(folder);
    TRY(persistence::check_private(folder));
    return held;
}

// The ID becomes a path component, so its form is checked before baseline_folder() joins it.
// Exactly 64 hex digits leave no room for a slash or "..", and a scratch name such as
// "compare-12-99" is refused too.
bool is_baseline_id(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

Value size_json(uint32_t width, uint32_t height)
{
    return Value::array({ Value(width), Value(height) });
}

// ---- listing ----

uint64_t created_of(Value const& summary)
{
    // A summary with a null "created", as list() makes for an unreadable manifest, counts as 0 and
    // so sorts behind the dated ones.
    return summary["created"].get_u64().value_or(0);
}

// Whether an entry of the document folder is a baseline folder: a real folder (not a link to
// one) with a file named "manifest.json" (links followed).
Result<bool> is_baseline_folder(stdfs::path const& entry)
{
    auto const status = TRY(fs::lstat(entry.string()));
    if (!S_ISDIR(status.st_mode))
        return false;
    // A failed stat counts as "no manifest" instead of failing the listing. Since this stat
    // follows links, a linked manifest passes here, but record() refuses it, and list() then shows
    // the folder as unreadable.
    auto const manifest = fs::stat_if_exists((entry / k_manifest).string());
    return manifest.is_ok() && manifest.value() && S_ISREG(manifest.value()->st_mode);
}

Result<Value> list(stdfs::path const& folder)
{
    std::vector<Value> summaries;
    for (auto const& name : TRY(fs::list_dir(folder.string()))) {
        auto const entry = folder / name;
        if (!TRY(is_baseline_folder(entry)))
            continue;
        // The error is kept as a value, without TRY, so that one damaged manifest becomes an entry
        // of its own and the loop goes on.
        auto const manifest = record(entry / k_manifest);
        if (manifest.is_error()) {
            summaries.push_back(Value::object({
                { "created", Value() },
                { "error", Value(manifest.error().full_text()) },
                { "id", Value(utf::decode_lossy(name)) },
                { "name", Value() },
                { "nodeIds", Value() },
                { "revision", Value() },
                { "scale", Value() },
                { "unreadable", Value(true) },
            }));
            continue;
        }
        auto const& m = manifest.value();
        summaries.push_back(Value::object({
            { "created", m["created"] },
            { "id", m["id"] },
            { "name", m["name"] },
            { "nodeIds", m["nodeIds"] },
            { "revision", m["revision"] },
            { "scale", m["scale"] },
        }));
    }
    // Newest first. The sort is stable, so entries with equal times, among them the unreadable
    // ones at 0, keep the order in which the folder listing gave them.
    std::stable_sort(summaries.begin(), summaries.end(),
        [](Value const& a, Value const& b) { return created_of(a) > created_of(b); });
    return Value::object({ { "baselines", Value::array(std::move(summaries)) } });
}

// ---- capture ----

// The request's slides that exist and are not switched off, in order.
Result<std::vector<std::string>> visible_slides(Document const& document, Value const& request)
{
    auto const resolved = TRY(collections::resolve_for_output(document.value(), request));
    std::vector<std::string> slides;
    for (auto const& id : resolved.node_ids) {
        // Just an explicit false hides a slide; a missing "enabled" or another value leaves it
        // visible. An ID without a node is dropped silently.
        auto const* node = document.raw_node(id);
        if (node && (*node)["enabled"] != Value(false))
            slides.push_back(id);
    }
    // The limit applies after hidden slides are dropped: 40 selected slides of which 10 are
    // switched off count as 30 and pass.
    if (slides.empty() || slides.size() > MAX_SLIDES)
        return Error("Select 1–32 visible slides");
    return slides;
}

Result<double> capture_scale(Value const& request)
{
    // A scale that is absent or not a number gives the default; a number out of range is an error
    // and is not clamped.
    auto const scale = request["scale"].get_number();
    if (!scale)
        return DEFAULT_SCALE;
    // The isfinite test is needed for NaN, which compares false with both bounds and would
    // otherwise pass. The bounds themselves, 0.1 and 2, are accepted.
    if (!std::isfinite(*scale) || *scale < MIN_SCALE || *scale > MAX_SCALE)
        return Error("Visual scale must be 0.1–2");
    return *scale;
}

// Checks the whole request before it creates anything, then draws into a new folder, writes the
// manifest and lets go of the folder. Until keep() is called, an early return deletes the folder
// with all its images.
Result<Value> capture(stdfs::path const& folder, persistence::Session const& session, Value const& request)
{
    // This counts entries of any kind, so folders left without a manifest and leftover scratch
    // folders use up places too, although list() does not show them.
    if (TRY(fs::list_dir(folder.string())).size() >= MAX_BASELINES)
        return Error("Keep at most 64 visual baselines per document");
    auto const name = request["name"].get_string();
    if (!name)
        return Error("Enter a reference name");
    // The byte limit applies to the name as given, while the emptiness test and the stored name
    // use the trimmed form. 199 letters with two spaces around them are 201 bytes and are refused.
    auto const trimmed = utf::trim_white_space(*name);
    if (name->size() > MAX_NAME_BYTES || trimmed.empty())
        return Error("Enter a reference name up to 200 bytes");
    auto const& document = session.document;
    auto const slides = TRY(visible_slides(document, request));
    auto const scale = TRY(capture_scale(request));

    // The time is read once, because it goes into both the ID and the manifest. The same name for
    // the same document content at the same clock reading gives the same ID, and new_folder() then
    // refuses the second capture.
    auto const created = clock_time::now();
    // The id is taken of the name as given, spaces and all.
    auto const id = persistence::digest(fmt::format("{}:{}:{}", *name, created, document.sha256()));
    auto baseline = TRY(new_folder(folder / id));
    auto const renders = TRY(render(document, slides, scale, baseline.path()));

    // The list is copied into the manifest and later moved into the answer, so the manifest must
    // be built first.
    std::vector<Value> node_ids(slides.begin(), slides.end());
    auto const manifest = Value::object({
        { "created", Value(created) },
        { "id", Value(id) },
        { "name", Value(trimmed) },
        { "nodeIds", Value::array(node_ids) },
        { "path", Value(document.path().string()) },
        { "renders", renders },
        { "revision", Value(session.revision) },
        { "scale", Value(scale) },
        { "sha256", Value(document.sha256()) },
    });
    TRY(persistence::atomic_write(
        baseline.path() / k_manifest, json::write_pretty(manifest), persistence::Replace::No));
    // The path has to be copied before keep(), which works by clearing the holder's path; read
    // afterwards, it would be empty.
    auto const path = baseline.path().string();
    baseline.keep();
    return Value::object({
        { "id", Value(id) },
        { "name", Value(trimmed) },
        { "nodeIds", Value::array(std::move(node_ids)) },
        { "path", Value(path) },
        { "revision", Value(session.revision) },
        { "sourceUnchanged", Value(true) },
    });
}

// ---- compare and delete ----

// The folder of the request's baseline, checked to be a real folder.
Result<stdfs::path> baseline_folder(stdfs::path const& folder, Value const& request)
{
    auto const id = request["baselineId"].get_string();
    if (!id)
        return Error("Choose a visual baseline");
    if (!is_baseline_id(*id))
        return Error("Invalid baseline ID");
    auto baseline = folder / std::string(*id);
    // lstat looks at the entry itself, so a link to a folder is refused here and neither compare()
    // nor remove() works through it.
    auto const status = TRY(fs::lstat(baseline.string()));
    if (!S_ISDIR(status.st_mode))
        return Error("Invalid baseline folder");
    return baseline;
}

// Both sides are compared as JSON values, so a manifest whose "path" is missing or not a string is
// refused as well.
Result<void> check_owner(Value const& manifest, Document const& document)
{
    if (manifest["path"] != Value(document.path().string()))
        return Error("Baseline belongs to another document");
    return {};
}

Result<Value> remove(stdfs::path const& folder, Document const& document, Value const& request)
{
    auto const baseline = TRY(baseline_folder(folder, request));
    // A manifest that cannot be read does not keep its baseline: the folder lies in this
    // document's own folder, and removing it is the only way to be rid of it. One that can be
    // read must name this document.
    auto const manifest = record(baseline / k_manifest);
    if (manifest.is_ok())
        TRY(check_owner(manifest.value(), document));
    TRY(remove_tree(baseline));
    return Value::object({ { "deleted", request["baselineId"] } });
}

// The stored image of one channel, checked against the manifest's hash.
Result<std::string> reference_image(
    stdfs::path const& baseline, Value const& manifest, size_t position, std::string_view channel)
{
    auto const file = baseline / image_name(position, channel);
    // A link gets its own error text here, before read_file() would fail on it with the text of
    // the file system.
    auto const status = TRY(fs::lstat(file.string()));
    if (S_ISLNK(status.st_mode))
        return Error("Invalid baseline image");
    auto bytes = TRY(read_file(file, k_max_image_bytes));
    // The hash is found by position, so the manifest's "slides" must be in the same order as its
    // "nodeIds". A missing entry never equals a digest string and ends as a hash mismatch.
    auto const& recorded = manifest["renders"]["slides"][position]["channels"][channel];
    if (recorded != Value(persistence::digest(bytes)))
        return Error("Baseline image hash mismatch");
    return bytes;
}

uint32_t tolerance_of(Value const& request)
{
    // The value is capped in 64 bits before it is narrowed: 300 becomes 255, and 4294967296 also
    // becomes 255, where a cast first would turn it into 0. Without a usable number the tolerance
    // is 0.
    return uint32_t(std::min<uint64_t>(request["tolerance"].get_u64().value_or(0), 255));
}

// The slide positions whose images a comparison carries back.
struct ImageWindow {
    bool wanted { false };
    uint64_t offset { 0 };
    uint64_t limit { MAX_IMAGE_ROOTS };

    // The subtraction comes after the test position >= offset, so it cannot wrap, and offset +
    // limit, which could overflow for a huge offset, is never formed. Offset 2 and limit 3 hold
    // positions 2, 3 and 4.
    bool holds(size_t position) const { return wanted && position >= offset && position - offset < limit; }
};

ImageWindow image_window(Value const& request)
{
    ImageWindow window;
    window.wanted = request["includeImages"] == Value(true);
    window.offset = request["imageRootOffset"].get_u64().value_or(0);
    // A limit of 0 is raised to 1 and one of 10 is lowered to 4, which bounds the encoded images
    // in one answer. To see more slides, a caller repeats the request with a higher offset.
    window.limit
        = std::clamp<uint64_t>(request["imageRootLimit"].get_u64().value_or(MAX_IMAGE_ROOTS), 1, MAX_IMAGE_ROOTS);
    return window;
}

// Draws the baseline's slides again from the current document and compares them channel by
// channel. A difference is a result, reported in "passed"; a damaged baseline or a failed drawing
// is an error that ends the whole comparison.
Result<Value> compare(stdfs::path const& folder, persistence::Session const& session, Value const& request)
{
    auto const baseline = TRY(baseline_folder(folder, request));
    auto const manifest = TRY(record(baseline / k_manifest));
    auto const& document = session.document;
    TRY(check_owner(manifest, document));
    // Slides and scale come from the manifest, not from the request, so both drawings cover the
    // same slides at the same scale. visible_slides() is not applied, so a slide switched off
    // since the capture is not filtered out and positions still match.
    auto const slides = TRY(record::read_strings(manifest["nodeIds"]));
    auto const scale = manifest["scale"].get_number();
    if (!scale)
        return Error("Invalid baseline scale");

    // The holder lives until the function returns, by which time the answer carries its own
    // encoded copies of the images. The process number and the time keep the name apart from other
    // comparisons, and mkdir refuses a clash.
    auto const scratch
        = TRY(new_folder(folder / fmt::format("compare-{}-{}", static_cast<long>(getpid()), clock_time::now())));
    auto const current = TRY(render(document, slides, *scale, scratch.path()));
    auto const tolerance = tolerance_of(request);
    auto const window = image_window(request);

    bool all_passed = true;
    std::vector<Value> entries;
    entries.reserve(slides.size());
    for (size_t i = 0; i < slides.size(); ++i) {
        bool slide_passed = true;
        std::vector<json::Member> channels;
        for (auto const channel : k_channels) {
            // The stored image is verified against its hash before the new one is even read, so
            // damage on disk shows up as an error and not as a visual change.
            auto const before = TRY(reference_image(baseline, manifest, i, channel));
            auto const after = TRY(read_file(scratch.path() / image_name(i, channel), k_max_image_bytes));
            auto comparison = TRY(compare_pixels(before, after, tolerance));
            // The images are attached whether or not the channel passed, and also when their sizes
            // differ. The window limits what is sent back, not what is compared.
            if (window.holds(i)) {
                comparison = comparison.with("before", Value(encoding::base64(before)))
                                 .with("after", Value(encoding::base64(after)));
            }
            // A failure does not end the loops: the remaining channels and slides are still
            // compared, so the answer is a full report.
            slide_passed = slide_passed && comparison["passed"] == Value(true);
            channels.push_back({ std::string(channel), std::move(comparison) });
        }
        all_passed = all_passed && slide_passed;
        entries.push_back(Value::object({
            { "channels", Value::object(std::move(channels)) },
            { "name", current["slides"][i]["name"] },
            { "passed", Value(slide_passed) },
            { "rootId", Value(slides[i]) },
        }));
    }
    // The text belongs to the PDF as a whole, so a change in it fails the comparison without
    // naming a slide. Each slide can have "passed": true while the overall result is false.
    bool const text_changed = current["pdfText"] != manifest["renders"]["pdfText"];
    return Value::object({
        { "baselineId", request["baselineId"] },
        { "passed", Value(all_passed && !text_changed) },
        { "pdfTextChanged", Value(text_changed) },
        { "referenceRevision", manifest["revision"] },
        { "revision", Value(session.revision) },
        { "slides", Value::array(std::move(entries)) },
        { "sourceUnchanged", Value(true) },
        { "tolerance", Value(tolerance) },
    });
}

// ---- render ----

Result<void> publish(stdfs::path const& file, std::string_view bytes)
{
    return persistence::atomic_write(file, bytes, persistence::Replace::No);
}

// The canvas window that shows the slide where it lies on the canvas, at the scale.
render::ViewportRequest canvas_window(Value const& node, render::Page const& page, double scale)
{
    // The window starts at the slide's own canvas position, in unscaled units, and its size is in
    // pixels, rounded down: a page 595 wide at scale 0.1 gives 59.5 and so 59 pixels. A node
    // without a position counts as lying at 0.
    render::ViewportRequest window;
    window.x = node["x"].get_number().value_or(0);
    window.y = node["y"].get_number().value_or(0);
    window.zoom = scale;
    window.width = uint32_t(std::floor(double(page.report.width) * scale));
    window.height = uint32_t(std::floor(double(page.report.height) * scale));
    return window;
}

// The rasteriser's page images in the folder, in page order.
Result<std::vector<std::string>> rasterised_pages(stdfs::path const& folder)
{
    std::vector<stdfs::path> files;
    for (auto const& name : TRY(fs::list_dir(folder.string()))) {
        auto const text = utf::decode_lossy(name);
        // The prefix picks out the rasteriser's files among the others in the folder: "pdf-1.png"
        // matches, while "0-png.png" and "pages.pdf" do not.
        if (text.starts_with("pdf-") && stdfs::path(text).extension() == ".png")
            files.push_back(folder / name);
    }
    // Directory order is arbitrary, and render() pairs pages with slides by position. Sorting by
    // name gives page order because pdftoppm pads page numbers to equal width, so "pdf-02.png"
    // comes before "pdf-10.png".
    std::sort(files.begin(), files.end());
    std::vector<std::string> pages;
    pages.reserve(files.size());
    for (auto const& file : files)
        pages.push_back(TRY(read_file(file, k_max_image_bytes)));
    return pages;
}

}

Scratch::Scratch(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

Scratch::Scratch(Scratch&& other) noexcept
    : m_folder(std::move(other.m_folder))
{
    // A moved-from path has no guaranteed content, so it is cleared by hand. If it kept its value,
    // the source's destructor would delete the folder the new holder now owns.
    other.m_folder.clear();
}

Scratch::~Scratch()
{
    // An empty path means the folder was kept or handed on. A destructor cannot return an error,
    // so a failed removal just leaves the rest behind.
    if (!m_folder.empty())
        (void)remove_tree(m_folder);
}

Result<void> remove_tree(std::filesystem::path const& folder)
{
    for (auto const& name : TRY(fs::list_dir(folder.string()))) {
        auto const entry = folder / name;
        auto const status = TRY(fs::lstat(entry.string()));
        // Because lstat does not follow links, a link to a folder takes the unlink branch: the
        // link goes and its target stays untouched. Children go first, since rmdir needs an empty
        // folder.
        if (S_ISDIR(status.st_mode))
            TRY(remove_tree(entry));
        else
            TRY(fs::unlink(entry.string()));
    }
    return fs::rmdir(folder.string());
}

Result<json::Value> handle(
    std::filesystem::path const& root, persistence::Session const& session, json::Value const& request)
{
    // This runs before the method is looked at, so even a listing for a document without baselines
    // creates its folder and then finds it empty.
    auto const folder = TRY(document_folder(root, session.document));
    auto const method = request["method"].get_string().value_or("");
    if (method == "list_visual_baselines")
        return list(folder);
    if (method == "capture_visual_baseline")
        return capture(folder, session, request);
    if (method == "compare_visual_baseline")
        return compare(folder, session, request);
    if (method == "delete_visual_baseline")
        return remove(folder, session.document, request);
    return Error("Unknown local service method");
}

// Works in two passes: each slide is laid out, drawn twice and published, then all pages go into
// one PDF that is rasterised and split back into slides by position. The files are published
// without replacing, so `folder` must not yet hold any of these names, and a failure leaves
// earlier files for the caller's Scratch to remove.
Result<json::Value> render(
    Document const& document, std::span<std::string const> slide_ids, double scale, std::filesystem::path const& folder)
{
    auto const renderer = TRY(render::Renderer::create());
    std::vector<render::Page> pages;
    pages.reserve(slide_ids.size());
    std::vector<Value> slides;
    slides.reserve(slide_ids.size());
    double drawn = 0;
    for (size_t i = 0; i < slide_ids.size(); ++i) {
        auto const& id = slide_ids[i];
        auto page = TRY(renderer.layout(document, id));
        // The sum is checked after layout, which gives the page size, but before this slide is
        // drawn. It counts each slide's area once, not once per channel: at scale 2 a 1280 × 720
        // slide costs 3,686,400, so 17 fit and the 18th, at 66,355,200, is refused.
        drawn += scale * scale * double(page.report.width) * double(page.report.height);
        if (drawn > MAX_DRAWN_PIXELS)
            return Error("Visual check exceeds 64 megapixels; select fewer slides or a smaller scale");
        auto const* node = document.raw_node(id);
        if (!node)
            return Error("Reference slide missing");
        auto const png = TRY(renderer.png(page, float(scale)));
        auto const canvas = TRY(renderer.viewport(document, canvas_window(*node, page, scale)));
        // A canvas drawn with errors would become a misleading reference or a false difference, so
        // it fails the render before either image of this slide is written.
        if (!canvas.errors.empty())
            return Error("Canvas render has diagnostics");
        TRY(publish(folder / image_name(i, "png"), png));
        TRY(publish(folder / image_name(i, "canvas"), canvas.png));
        auto const* name = node->find("name");
        slides.push_back(Value::object({
            { "channels",
                Value::object({
                    { "canvas", Value(persistence::digest(canvas.png)) },
                    { "png", Value(persistence::digest(png)) },
                }) },
            { "height", render::f32_json(page.report.height) },
            { "name", name ? *name : Value() },
            { "report", page.report.to_json() },
            { "rootId", Value(id) },
            { "width", render::f32_json(page.report.width) },
        }));
        // The laid-out page is kept for the PDF, so that is made from the same layout as the PNG.
        // The move comes last because the record above still reads the page's report.
        pages.push_back(std::move(page));
    }

    auto const pdf = TRY(renderer.pdf_named(pages, "legacy", "Document"));
    auto const pdf_file = folder / k_pdf;
    // The PDF has to be on disk before rasterize(), which hands the path to a child process. The
    // text is taken from the bytes in memory.
    TRY(publish(pdf_file, pdf));
    auto const text = TRY(page_text::extract(pdf));
    TRY(rasterizer::rasterize(pdf_file, folder, scale));
    auto const rasterised = TRY(rasterised_pages(folder));
    // Pages are matched to slides purely by position, so a missing or extra page would put images
    // under the wrong slides.
    if (rasterised.size() != slides.size())
        return Error("PDF page count changed");
    for (size_t i = 0; i < rasterised.size(); ++i) {
        // Each page is published again under the name that compare() looks for: the first page
        // becomes "0-pdf.png". Its hash is added to the slide's record here because it is not
        // known in the first pass.
        TRY(publish(folder / image_name(i, "pdf"), rasterised[i]));
        auto channels = slides[i]["channels"].with("pdf", Value(persistence::digest(rasterised[i])));
        slides[i] = slides[i].with("channels", std::move(channels));
    }
    return Value::object({
        { "pageCount", Value(slides.size()) },
        { "pdfText", Value(text) },
        { "slides", Value::array(std::move(slides)) },
    });
}

Result<json::Value> compare_pixels(std::string_view reference, std::string_view current, uint32_t tolerance)
{
    auto const before = TRY(image(reference));
    auto const after = TRY(image(current));
    // Images of different size have no pixel-to-pixel match, so this is a failed result and not an
    // error, and the tolerance plays no part.
    if (before.width != after.width || before.height != after.height) {
        return Value::object({
            { "afterSize", size_json(after.width, after.height) },
            { "beforeSize", size_json(before.width, before.height) },
            { "passed", Value(false) },
            { "sizeChanged", Value(true) },
        });
    }
    auto const difference = TRY(render::compare_images(before, after, tolerance));
    // Stays null when the comparison reports no bounds.
    Value bounds;
    if (difference.bounds) {
        auto const& box = *difference.bounds;
        bounds = Value::array({ Value(box.left), Value(box.top), Value(box.right), Value(box.bottom) });
    }
    // The product is formed in 64 bits so that it cannot wrap, and a count of 0 gives the fraction
    // 0.0 instead of a division by zero. In a 640 × 360 image, 2,304 changed pixels of 230,400
    // give 0.01.
    auto const pixels = double(uint64_t(before.width) * before.height);
    return Value::object({
        { "changedBounds", bounds },
        { "changedFraction", Value(pixels > 0 ? double(difference.changed_pixels) / pixels : 0.0) },
        { "changedPixels", Value(difference.changed_pixels) },
        { "maximumDifference", Value(difference.max_difference) },
        { "meanChannelDifference", Value(difference.mean_difference) },
        { "passed", Value(difference.changed_pixels == 0) },
        { "size", size_json(before.width, before.height) },
    });
}

Result<image_codecs::Image> image(std::string_view png)
{
    // The header alone gives the dimensions, so an oversized image is refused before its pixels
    // are unpacked; a small PNG file can expand to a very large image. Exactly 32,000,000 pixels,
    // such as 8000 × 4000, still pass.
    auto const header = image_codecs::read_header(png);
    if (header.is_error())
        return Error("Invalid reference image");
    if (header.value().pixels() > MAX_IMAGE_PIXELS)
        return Error("Reference image exceeds 32 megapixels");
    auto decoded = image_codecs::decode(png, image_codecs::PixelFormat::Rgba8, MAX_IMAGE_PIXELS);
    if (decoded.is_error())
        return Error("Cannot read reference pixels");
    return std::move(decoded.value());
}

Result<json::Value> record(std::filesystem::path const& manifest)
{
    auto const status = TRY(fs::lstat(manifest.string()));
    if (!S_ISREG(status.st_mode) || uint64_t(status.st_size) >= MAX_MANIFEST_BYTES)
        return Error("Invalid baseline record");
    auto const text = TRY(read_file(manifest, MAX_MANIFEST_BYTES));
    // The size is tested again on the bytes actually read, because the file can grow between the
    // lstat and the read. The limit is exclusive: 8,388,607 bytes is the most that is accepted.
    if (text.size() >= MAX_MANIFEST_BYTES)
        return Error("Invalid baseline record");
    // The fields inside the object are not checked here; each caller tests those it relies on, as
    // compare() does with "path", "nodeIds" and "scale".
    auto value = TRY(json::read_strict(text));
    if (!value.is_object())
        return Error("Invalid baseline record");
    return value;
}

}
