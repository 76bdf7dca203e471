/*
 * Reads, limits and test-decodes an image before anything is committed, then describes the change
 * as a batch of editing operations. Inserting measures the target frame with a renderer, scales
 * the image to fit and picks a place for it; updating fills in just the parts of an image fill
 * that the request names. Both run through `commit`, whose callback returns a plan holding the
 * operations and, when there is a new image, its bytes as a pending asset. The fill's url and the
 * asset's path are the same hash-based string, which is what ties the two together.
 */
#include "workspace/images.h"

#include "document/layers.h"
#include "editing/placement.h"
#include "editing/selection/geometry.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/fs.h"
#include "foundation/numbers.h"
#include "foundation/record.h"
#include "foundation/utf.h"
#include "images/image_codecs.h"
#include "render/images/orientation.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "workspace/mutation.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <utility>

namespace workspace {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view k_image_handle = "image";

// An image read and measured: its bytes, where they are stored beside the document, and its
// size as shown (turned as its EXIF orientation says).
struct SourceImage {
    std::string bytes;
    std::string path;
    double width;
    double height;
};

// The error texts that differ between inserting and updating, so that both methods can share the
// same reading and measuring code.
struct Messages {
    std::string_view outside;
    std::string_view unsupported;
    std::string_view undecodable;
};

constexpr Messages k_insert_messages { "Image must be inside the workspace", "Choose a supported image",
    "Decode image" };
constexpr Messages k_update_messages { "Image source must be a file inside the workspace",
    "Choose a supported PNG, JPEG, or WebP image", "Decode image pixels" };

// The bytes of the regular file at `path` (canonical already) inside the workspace, read up to
// one byte past the limit so that an oversized file is never read whole. A FIFO or a device in
// the file's place is refused without waiting on it.
Result<std::string> read_inside(Workspace& workspace, std::string const& path, std::string_view outside)
{
    // `path` is canonical, so the root has to be resolved too; a root reached through a link would
    // otherwise not match the paths inside it.
    auto const root = fs::realpath_or_unchanged(workspace.root().string());
    if (!fs::is_inside(path, root))
        return Error(std::string(outside));
    auto fd = fs::open_regular(path);
    if (fd.is_error())
        return Error(std::string(outside));
    // A file of exactly 33,554,432 bytes passes; the one extra byte asked for is what shows that a
    // file is longer.
    auto bytes = TRY(fs::read_all(*fd, MAX_IMAGE_BYTES + 1));
    if (bytes.size() > MAX_IMAGE_BYTES)
        return Error("Image exceeds 32 MiB");
    return bytes;
}

// The image's header, pixel budget and pixels checked, its shown size and its stored name.
Result<SourceImage> measured(std::string bytes, Messages const& messages)
{
    // The steps go from cheap to costly: the pixel count in the header is checked before the
    // decode, so an image with too many pixels is refused without decoding it. The decoded pixels
    // are dropped, since the decode serves just to prove that the image can be read.
    auto const header = image_codecs::read_header(bytes);
    if (header.is_error())
        return Error(std::string(messages.unsupported));
    if (header->pixels() > MAX_IMAGE_PIXELS)
        return Error("Image exceeds 64 megapixels");
    if (image_codecs::decode(bytes, image_codecs::PixelFormat::Rgba8, MAX_IMAGE_PIXELS).is_error())
        return Error(std::string(messages.undecodable));
    double width = header->width;
    double height = header->height;
    // EXIF orientations 5 to 8 include a quarter turn, so a 4000 by 3000 image with orientation 6
    // is shown as 3000 by 4000.
    if (render::exif_orientation(bytes) >= 5)
        std::swap(width, height);
    // The name comes from the content, so equal bytes get the same path. It has to be computed
    // before `bytes` is moved away below.
    auto path = ".tessary-assets/pasted/" + crypto::sha256_hex(bytes) + ".image";
    return SourceImage { std::move(bytes), std::move(path), width, height };
}

Result<SourceImage> insert_source(Workspace& workspace, json::Value const& request)
{
    // A string `sourcePath` takes precedence; `data` is then not looked at.
    if (auto const source = request["sourcePath"].get_string()) {
        // A relative path is the service's own current folder's, as a file chooser gives it.
        auto const path = TRY(fs::realpath(std::string(*source)));
        return measured(TRY(read_inside(workspace, path, k_insert_messages.outside)), k_insert_messages);
    }
    auto const data = TRY(text(request, "data"));
    // Limits the Base64 text itself, before any decoding work is done on it.
    if (data.size() > MAX_PASTED_IMAGE_TEXT)
        return Error("Pasted image exceeds 5 MiB");
    auto bytes = TRY(encoding::base64_decode(data));
    if (bytes.size() > MAX_IMAGE_BYTES)
        return Error("Image exceeds 32 MiB");
    return measured(std::move(bytes), k_insert_messages);
}

// A string `filename` is used as it stands. Otherwise the last part of `sourcePath` serves, so
// "/a/photo.png" gives "photo.png"; a path ending in a slash has no last part and gives "Image".
std::string image_name(json::Value const& request)
{
    if (auto const filename = request["filename"].get_string())
        return std::string(*filename);
    if (auto const source = request["sourcePath"].get_string()) {
        auto const name = stdfs::path(std::string(*source)).filename().string();
        if (!name.empty() && utf::is_valid(name))
            return name;
    }
    return "Image";
}

// Lays out the root that holds the frame, with a renderer made for the request.
selection::Layout frame_layout(Document const& document, std::optional<render::Renderer>& renderer)
{
    // Both captures are references, so the document and the optional must outlive the returned
    // function. The renderer is created on the first layout and reused by later ones.
    return [&document, &renderer](std::string_view root_id) -> Result<std::vector<json::Value>> {
        if (!renderer)
            renderer.emplace(TRY(render::Renderer::create()));
        auto const page = TRY(renderer->layout(document, root_id));
        return renderer->editor_geometry(page);
    };
}

Result<editing::Batch> insert_batch(
    Document const& document, json::Value const& request, SourceImage const& image, std::string_view parent)
{
    auto const* stored = document.raw_node(parent);
    if (!stored)
        return Error("Choose a slide");
    auto const type = (*stored)["type"].get_string();
    if (type != "frame" && type != "group")
        return Error("Choose an unlocked frame");
    if (TRY(workflow::is_locked(document, parent)))
        return Error("Choose an unlocked frame");

    std::optional<render::Renderer> renderer;
    std::string const paths[] = { std::string(parent) };
    auto const geometry = TRY(selection::geometry(document, paths, frame_layout(document, renderer)));
    auto const* frame = geometry.find(parent);
    if (!frame)
        return Error("Choose a visible frame");
    double const w = frame->width;
    double const h = frame->height;
    // Written as negated comparisons so that a NaN size is refused as well.
    if (!(w >= 1) || !(h >= 1))
        return Error("Frame is too small for an image");

    // The tighter side decides and the 1.0 keeps small images from being enlarged. A 1600 by 1600
    // image in a 1000 by 500 frame has ratios 0.5 and 0.25, so it becomes 400 by 400.
    double const scale = std::min({ IMAGE_FRAME_SHARE * w / image.width, IMAGE_FRAME_SHARE * h / image.height, 1.0 });
    // Keeps a very thin image at least one unit thick: 5000 by 1 scaled by 0.16 gives 800 by 1,
    // not 800 by 0.16.
    double const width = std::max(scale * image.width, 1.0);
    double const height = std::max(scale * image.height, 1.0);

    // The frame's matrix into its root's own coordinates: the item's matrix is on the canvas, moved
    // by the root's place.
    auto matrix = frame->matrix;
    if (auto const* root = geometry.find(frame->root)) {
        matrix[4] -= root->matrix[4];
        matrix[5] -= root->matrix[5];
    }
    auto const x = request["x"].get_number();
    auto const y = request["y"].get_number();
    double const det = matrix[0] * matrix[3] - matrix[1] * matrix[2];
    double cx = w / 2;
    double cy = h / 2;
    // The requested point is used when both coordinates are numbers and the matrix can be
    // inverted; otherwise the image stays centred on the frame.
    if (x && y && std::abs(det) > 1e-12) {
        double const dx = *x - matrix[4];
        double const dy = *y - matrix[5];
        // Applies the inverse matrix to bring the point into the frame's own coordinates. With a
        // scale of 2 and an offset of (100, 50), the point (300, 150) gives dx 200, dy 100 and det
        // 4, hence (100, 50).
        cx = (matrix[3] * dx - matrix[2] * dy) / det;
        cy = (matrix[0] * dy - matrix[1] * dx) / det;
    }
    // A point far outside a nearly collapsed frame can map past every finite number; such a
    // place is refused rather than written.
    if (!std::isfinite(cx) || !std::isfinite(cy))
        return Error("Position is outside the canvas range");
    // Turns the centre into a corner and keeps the image within the frame: width 400 centred at
    // 900 in a frame 1000 wide gives 700, held to 600. The inner `max` keeps the upper bound from
    // dropping below the lower one, which `std::clamp` requires.
    double left = std::clamp(cx - width / 2, 0.0, std::max(w - width, 0.0));
    double top = std::clamp(cy - height / 2, 0.0, std::max(h - height, 0.0));
    // A free spot is looked for when neither coordinate was given; a request with either one keeps
    // the position computed above.
    if (request["x"].is_null() && request["y"].is_null()) {
        auto const placed = authoring::clear_place(geometry, *frame, left, top, width, height, w, h);
        left = placed[0];
        top = placed[1];
    }
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) || !std::isfinite(height))
        return Error("Position is outside the canvas range");

    auto const name = image_name(request);
    auto const node = json::Value::object({
        { "fill",
            json::Value::object({ { "mode", json::Value("contain") }, { "sourceName", json::Value(name) },
                { "type", json::Value("image") }, { "url", json::Value(image.path) } }) },
        { "height", numbers::number_value(height) },
        { "layoutPosition", json::Value("absolute") },
        { "name", json::Value(name) },
        { "type", json::Value("rectangle") },
        { "width", numbers::number_value(width) },
        { "x", numbers::number_value(left) },
        { "y", numbers::number_value(top) },
    });
    editing::Batch batch;
    batch.push_back(editing::Operation {
        editing::Operation::Insert { std::string(parent), node, std::nullopt, std::string(k_image_handle) } });
    return batch;
}

Result<workflow::Crop> read_crop(json::Value const& value)
{
    auto const items = TRY(record::read_array(value));
    if (items.size() != 4)
        return record::invalid_length(items.size(), "an array of four numbers");
    double numbers[4];
    for (size_t i = 0; i < 4; ++i)
        numbers[i] = TRY(record::read_f64(items[i]));
    return workflow::Crop { numbers[0], numbers[1], numbers[2], numbers[3] };
}

}

Result<json::Value> insert_image(Workspace& workspace, Call const& call)
{
    auto const& request = call.request;
    // Done before `commit`, so an unreadable or oversized image ends the call before any change to
    // the document is planned.
    auto const image = TRY(insert_source(workspace, request));
    auto const parent = TRY(text(request, "parent"));
    auto committed = TRY(commit(workspace.storage(), *call.session, request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, [&](persistence::Session& working) -> Result<Plan> {
            auto plan = batch_plan(TRY(insert_batch(working.document, request, image, parent)));
            // Refers to the new node by the handle that `insert_batch` gave its insertion, so the
            // two must use the same constant.
            plan.selection = std::vector { "$" + std::string(k_image_handle) };
            plan.assets.push_back(PendingAsset { image.path, image.bytes });
            return plan;
        }));
    return std::move(committed.result);
}

Result<json::Value> update_image(Workspace& workspace, Call const& call)
{
    auto const& request = call.request;
    std::optional<SourceImage> image;
    if (auto const source = request["sourcePath"].get_string()) {
        // A relative source is taken from the workspace root here, unlike in `insert_source`.
        auto const joined = stdfs::path(std::string(*source)).is_absolute()
            ? std::string(*source)
            : (workspace.root() / std::string(*source)).string();
        auto const path = TRY(fs::realpath(joined));
        image = TRY(measured(TRY(read_inside(workspace, path, k_update_messages.outside)), k_update_messages));
    }
    std::optional<workflow::Crop> crop;
    if (auto const& given = request["crop"]; !given.is_null())
        crop = TRY(read_crop(given));
    auto const target = TRY(text(request, "target"));
    editing::Operation::SetImageFill fill;
    fill.target = std::string(target);
    fill.fill_index = request["fillIndex"].get_u64();
    if (image)
        fill.url = image->path;
    if (auto const mode = request["mode"].get_string())
        fill.mode = std::string(*mode);
    fill.crop = crop;
    auto committed = TRY(commit(workspace.storage(), *call.session, request, call.method, call.idempotency_key,
        call.fingerprint, *call.expected_revision, [&](persistence::Session&) -> Result<Plan> {
            auto plan = batch_plan({ editing::Operation { fill } });
            // Changing just the mode or crop brings no new bytes, so no asset is attached.
            if (image)
                plan.assets.push_back(PendingAsset { image->path, image->bytes });
            return plan;
        }));
    return std::move(committed.result);
}

}
