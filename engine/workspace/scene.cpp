#include "workspace/scene.h"

#include "document/expansion.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/json_writer.h"
#include "foundation/numbers.h"
#include "images/image_codecs.h"
#include "persistence/image_identity.h"
#include "render/output/png.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"
#include "workspace/mutation.h"
#include "workspace/resources.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace workspace {

namespace {

// What a root without a number of its own answers before it is drawn.
constexpr double k_default_width = 240;
constexpr double k_default_height = 160;
// A thumbnail is never drawn larger than twice the root's own size.
constexpr float k_max_thumbnail_scale = 2;

// The overview: its background, the box of a root that failed, the room kept free on each side.
constexpr uint32_t k_canvas_colour = 0xff191b1d;
constexpr uint32_t k_error_colour = 0xff653a38;
constexpr uint32_t k_white = 0xffffffff;
constexpr double k_overview_margin = 40;
constexpr double k_max_overview_coordinate = 1e9;

uint64_t thumbnail_size(json::Value const& request)
{
    auto const& value = request["thumbnailSize"];
    return value.is_unsigned() ? value.as_unsigned() : DEFAULT_THUMBNAIL_SIZE;
}

// A root's number, whatever its JSON form; the default for anything that is not a number.
json::Value root_number(json::Value const& root, std::string_view key, double fallback)
{
    return json::Value(root[key].get_number().value_or(fallback));
}

// The digest of the installed fonts the document uses: it changes whenever one of them does.
std::string font_digest(std::vector<json::Value> const& fonts)
{
    return crypto::sha256_hex(json::write_compact(json::Value::array(fonts)));
}

// The content of a root as its thumbnail key takes it: its expanded node without the keys that only
// place or name it ("x", "y" and "name" of its own data), written as compact JSON, and the image
// URLs in it, with the font requests of its text. No text when the root does not expand: it is
// drawn, but not kept.
ThumbnailCache::RootContent root_content(Document const& document, std::string_view id)
{
    auto node = document::expand(document, id);
    if (node.is_error())
        return {};
    ThumbnailCache::RootContent root;
    // A malformed run ends the walk of the root's text; the requests found before it count, as
    // they do for the document's own list (render::document_font_requests).
    (void)render::Renderer::font_requests(node.value(), root.requests);
    auto content = node.value().to_json();
    content = content.with("data", content["data"].without("x").without("y").without("name"));
    auto const urls = preflight::urls(content);
    root.text = json::write_compact(content);
    root.urls.assign(urls.begin(), urls.end());
    return root;
}

// The thumbnail key: the SHA-256 of the compact JSON of [document path, thumbnail size, content,
// [[url, identity of its local file or null], ...], font digest], so that a change of any of them
// draws the root again.
std::string thumbnail_key(
    Document const& document, uint64_t size, ThumbnailCache::RootContent const& content, std::string const& fonts)
{
    std::vector<json::Value> images;
    images.reserve(content.urls.size());
    for (auto const& url : content.urls) {
        auto const revision = preflight::image_revision(document, url);
        images.push_back(json::Value::array({ json::Value(url), revision ? revision->to_json() : json::Value() }));
    }
    std::string text = "[";
    json::write_compact(json::Value(document.path().string()), text);
    text += ",";
    json::write_compact(json::Value(size), text);
    text += ",";
    text += *content.text;
    text += ",";
    json::write_compact(json::Value::array(std::move(images)), text);
    text += ",";
    json::write_compact(json::Value(fonts), text);
    text += "]";
    return crypto::sha256_hex(text);
}

// The contents of the document's roots, taken from what the scene remembers of the document where
// a root cannot have changed since (the roots that mutation::roots_to_check does not name), and
// worked out again for the others. What is remembered is replaced by the result, and forgotten for
// documents that are no longer open.
using RootContents = std::map<std::string, ThumbnailCache::RootContent, std::less<>>;
RootContents const& root_contents(
    ThumbnailCache& cache, std::map<std::string, persistence::Session> const& sessions, Document const& document)
{
    auto& remembered = cache.contents();
    std::erase_if(remembered, [&](auto const& entry) {
        return std::none_of(sessions.begin(), sessions.end(),
            [&](auto const& open) { return open.second.document.path().string() == entry.first; });
    });
    auto const path = document.path().string();
    std::optional<std::unordered_set<std::string>> changed;
    RootContents previous;
    if (auto const found = remembered.find(path); found != remembered.end()) {
        auto const ids = roots_to_check(found->second.document, document);
        changed.emplace(ids.begin(), ids.end());
        previous = std::move(found->second.roots);
    }
    RootContents contents;
    auto const& children = document.value()["children"];
    if (children.is_array()) {
        for (auto const& root : children.as_array()) {
            auto const id = root["id"].get_string();
            // A disabled root is not drawn, but its text still counts among the document's fonts.
            if (!id)
                continue;
            auto const kept = previous.find(*id);
            if (changed && !changed->contains(std::string(*id)) && kept != previous.end())
                contents.insert_or_assign(std::string(*id), std::move(kept->second));
            else
                contents.insert_or_assign(std::string(*id), root_content(document, *id));
        }
    }
    auto& stored
        = remembered.insert_or_assign(path, ThumbnailCache::Contents { document, std::move(contents) }).first->second;
    return stored.roots;
}

struct Thumbnail {
    std::string png;
    json::Value width;
    json::Value height;
    json::Value warnings;
};

Result<Thumbnail> draw_thumbnail(
    render::Renderer const& renderer, Document const& document, std::string_view id, uint64_t size)
{
    auto const page = TRY(renderer.layout(document, id));
    auto const width = page.report.width;
    auto const height = page.report.height;
    auto const scale = float(numbers::min_ignoring_nan(
        float(size) / float(numbers::max_ignoring_nan(width, height)), k_max_thumbnail_scale));
    Thumbnail thumbnail;
    thumbnail.png = TRY(renderer.png(page, scale));
    thumbnail.width = json::Value(double(width));
    thumbnail.height = json::Value(double(height));
    std::vector<json::Value> warnings;
    warnings.reserve(page.report.warnings.size());
    for (auto const& warning : page.report.warnings)
        warnings.emplace_back(warning);
    thumbnail.warnings = json::Value::array(std::move(warnings));
    return thumbnail;
}

// One scene entry's members as they are found; a member set again later replaces the earlier one
// when the entry is written as an object.
class Entry {
public:
    void set(std::string_view key, json::Value value) { m_members.push_back({ key, std::move(value) }); }
    json::Value value() { return json::Value::object(std::move(m_members)); }

private:
    std::vector<json::Member> m_members;
};

// ---- The overview --------------------------------------------------------------------------------

struct Box {
    double x, y, width, height;
};

std::optional<Box> overview_box(json::Value const& entry)
{
    auto const x = entry["x"].get_number();
    auto const y = entry["y"].get_number();
    auto const width = entry["width"].get_number();
    auto const height = entry["height"].get_number();
    if (!x || !y || !width || !height)
        return std::nullopt;
    // Written so that a NaN fails every test.
    if (!(std::abs(*x) <= k_max_overview_coordinate) || !(std::abs(*y) <= k_max_overview_coordinate) || !(*width > 0)
        || !(*height > 0))
        return std::nullopt;
    return Box { *x, *y, *width, *height };
}

// Premultiplied ARGB32 pixels, as the PNG encoder takes them.
class Raster {
public:
    Raster(uint32_t width, uint32_t height, uint32_t colour)
        : m_width(width)
        , m_height(height)
        , m_pixels(size_t(width) * height, colour)
    {
    }

    // The pixels whose centres lie inside [left, right) × [top, bottom).
    struct Span {
        uint32_t begin, end;
    };
    static Span cover(float from, float to, uint32_t limit)
    {
        auto clamp = [&](float edge) {
            auto const first = std::ceil(double(edge) - 0.5);
            return uint32_t(std::clamp(first, 0.0, double(limit)));
        };
        return { clamp(from), clamp(to) };
    }

    void fill(float left, float top, float right, float bottom, uint32_t colour)
    {
        auto const columns = cover(left, right, m_width);
        auto const rows = cover(top, bottom, m_height);
        for (auto row = rows.begin; row < rows.end; ++row)
            std::fill(&m_pixels[size_t(row) * m_width + columns.begin], &m_pixels[size_t(row) * m_width + columns.end],
                colour);
    }

    // The whole image scaled into the rectangle, each pixel taking the image pixel nearest to its
    // centre, composited over what lies beneath.
    void draw(image_codecs::Image const& image, float left, float top, float right, float bottom)
    {
        if (image.width == 0 || image.height == 0 || !(right > left) || !(bottom > top))
            return;
        auto const columns = cover(left, right, m_width);
        auto const rows = cover(top, bottom, m_height);
        auto const* source = reinterpret_cast<uint32_t const*>(image.pixels.data());
        double const sx = double(image.width) / (double(right) - left);
        double const sy = double(image.height) / (double(bottom) - top);
        for (auto row = rows.begin; row < rows.end; ++row) {
            auto const v = std::min(uint32_t(std::max(0.0, (row + 0.5 - top) * sy)), image.height - 1);
            for (auto column = columns.begin; column < columns.end; ++column) {
                auto const u = std::min(uint32_t(std::max(0.0, (column + 0.5 - left) * sx)), image.width - 1);
                auto& pixel = m_pixels[size_t(row) * m_width + column];
                pixel = over(source[size_t(v) * image.width + u], pixel);
            }
        }
    }

    render::PixelView view() const
    {
        return { reinterpret_cast<uint8_t const*>(m_pixels.data()), m_width, m_height, size_t(m_width) * 4 };
    }

private:
    // Premultiplied source over destination, channel by channel.
    static uint32_t over(uint32_t source, uint32_t destination)
    {
        auto const alpha = source >> 24;
        if (alpha == 255)
            return source;
        if (alpha == 0)
            return destination;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            auto const s = (source >> shift) & 0xff;
            auto const d = (destination >> shift) & 0xff;
            auto const blended = s + (d * (255 - alpha) + 127) / 255;
            out |= std::min(blended, 255u) << shift;
        }
        return out;
    }

    uint32_t m_width;
    uint32_t m_height;
    std::vector<uint32_t> m_pixels;
};

}

Result<Overview> scene_overview(std::span<json::Value const> entries)
{
    Overview overview;
    std::vector<std::pair<json::Value const*, Box>> boxes;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (auto const box = overview_box(entries[i]))
            boxes.emplace_back(&entries[i], *box);
        else
            overview.skipped.push_back(i);
    }

    Raster raster(OVERVIEW_WIDTH, OVERVIEW_HEIGHT, k_canvas_colour);
    if (!boxes.empty()) {
        auto min_x = boxes.front().second.x;
        auto min_y = boxes.front().second.y;
        auto max_x = min_x + boxes.front().second.width;
        auto max_y = min_y + boxes.front().second.height;
        for (auto const& [entry, box] : boxes) {
            min_x = numbers::min_ignoring_nan(min_x, box.x);
            min_y = numbers::min_ignoring_nan(min_y, box.y);
            max_x = numbers::max_ignoring_nan(max_x, box.x + box.width);
            max_y = numbers::max_ignoring_nan(max_y, box.y + box.height);
        }
        double const room_x = OVERVIEW_WIDTH - 2 * k_overview_margin;
        double const room_y = OVERVIEW_HEIGHT - 2 * k_overview_margin;
        auto const scale = numbers::min_ignoring_nan(room_x / (max_x - min_x), room_y / (max_y - min_y));
        auto const offset_x = (OVERVIEW_WIDTH - (max_x - min_x) * scale) / 2;
        auto const offset_y = (OVERVIEW_HEIGHT - (max_y - min_y) * scale) / 2;
        for (auto const& [entry, box] : boxes) {
            auto const left = float(offset_x + scale * (box.x - min_x));
            auto const top = float(offset_y + scale * (box.y - min_y));
            auto const right = left + float(scale * box.width);
            auto const bottom = top + float(scale * box.height);
            raster.fill(left, top, right, bottom, entry->contains("error") ? k_error_colour : k_white);
            auto const data = (*entry)["data"].get_string();
            if (!data)
                continue;
            auto const bytes = TRY(encoding::base64_decode(*data));
            auto image = image_codecs::decode(bytes, image_codecs::PixelFormat::Argb32Premultiplied);
            if (image.is_error())
                return Error("Decode scene thumbnail");
            raster.draw(image.value(), left, top, right, bottom);
        }
    }
    auto png = render::encode_png(raster.view(), render::PngEncoding::Compact);
    if (png.is_error())
        return Error("Encode overview");
    overview.png = png.release_value();
    return overview;
}

Result<json::Value> Workspace::scene(json::Value const& request)
{
    auto const& session = *TRY(this->session(request));
    auto const& document = session.document;
    auto const size = thumbnail_size(request);
    if (size < MIN_THUMBNAIL_SIZE || size > MAX_THUMBNAIL_SIZE)
        return Error("thumbnailSize must be 96–512");
    auto const& children = document.value()["children"];
    auto const roots = children.is_array() ? children.as_array() : std::span<json::Value const>();
    if (roots.size() > MAX_SCENE_ROOTS)
        return Error("Scene supports up to 256 root objects");

    auto const renderer = TRY(render::Renderer::create());
    auto const& contents = root_contents(m_thumbnails, m_sessions, document);
    // The document's font requests are those of its roots (render::document_font_requests).
    render::CollectedRequests requests;
    for (auto const& [id, content] : contents)
        requests.insert(content.requests.begin(), content.requests.end());
    auto const fonts = renderer.installed_font_dependencies(render::distinct_requests(requests));
    auto const fonts_digest = font_digest(fonts);
    auto const asset_revision = TRY(document::asset_revision_with_fonts(document, fonts));
    auto description = TRY(m_storage.describe_with_asset_revision(session, asset_revision));

    bool const overview_only = request["overviewOnly"].get_bool() == std::optional<bool>(true);
    size_t thumbnail_bytes = 0;
    uint64_t hits = 0;
    uint64_t rendered = 0;
    std::vector<json::Value> nodes;
    nodes.reserve(roots.size());
    for (auto const& root : roots) {
        if (root["enabled"].get_bool() == std::optional<bool>(false))
            continue;
        auto const id = root["id"].get_string().value_or("");
        Entry entry;
        entry.set("height", root_number(root, "height", k_default_height));
        entry.set("id", root["id"]);
        entry.set("name", root["name"]);
        entry.set("reusable", json::Value(root["reusable"].get_bool() == std::optional<bool>(true)));
        entry.set("width", root_number(root, "width", k_default_width));
        entry.set("x", root_number(root, "x", 0));
        entry.set("y", root_number(root, "y", 0));

        std::optional<std::string> key;
        if (auto const content = contents.find(id); content != contents.end() && content->second.text)
            key = thumbnail_key(document, size, content->second, fonts_digest);
        if (auto const* cached = key ? m_thumbnails.find(*key) : nullptr) {
            for (auto const& member : cached->as_object())
                entry.set(member.key, member.value);
            // A thumbnail from the cache goes into the answer like a drawn one, so it counts
            // against the same budget.
            thumbnail_bytes += 3 * (*cached)["data"].get_string().value_or("").size() / 4;
            if (thumbnail_bytes > MAX_SCENE_THUMBNAIL_BYTES)
                return Error("Scene preview is too large");
            ++hits;
            nodes.push_back(entry.value());
            continue;
        }

        ++rendered;
        auto thumbnail = draw_thumbnail(renderer, document, id, size);
        if (thumbnail.is_error()) {
            entry.set("error", json::Value(thumbnail.error().full_text()));
            nodes.push_back(entry.value());
            continue;
        }
        thumbnail_bytes += thumbnail.value().png.size();
        if (thumbnail_bytes > MAX_SCENE_THUMBNAIL_BYTES)
            return Error("Scene preview is too large");
        auto const data = json::Value(encoding::base64(thumbnail.value().png));
        entry.set("data", data);
        entry.set("height", thumbnail.value().height);
        entry.set("warnings", thumbnail.value().warnings);
        entry.set("width", thumbnail.value().width);
        if (key) {
            m_thumbnails.insert(*key,
                json::Value::object({
                    { "data", data },
                    { "height", thumbnail.value().height },
                    { "warnings", thumbnail.value().warnings },
                    { "width", thumbnail.value().width },
                }));
        }
        nodes.push_back(entry.value());
    }

    std::vector<json::Member> answer {
        { "cacheHits", json::Value(hits) },
        { "dirty", json::Value(session.dirty()) },
        { "document", std::move(description) },
        { "documentId", request["documentId"] },
    };
    if (overview_only) {
        auto const overview = TRY(scene_overview(nodes));
        for (auto const index : overview.skipped) {
            if (!nodes[index].contains("error"))
                nodes[index] = nodes[index].with("error", json::Value("Invalid scene bounds"));
        }
        for (auto& node : nodes)
            node = node.without("data");
        answer.push_back({ "data", json::Value(encoding::base64(overview.png)) });
        answer.push_back({ "mimeType", json::Value("image/png") });
    }
    answer.push_back({ "nodes", json::Value::array(std::move(nodes)) });
    answer.push_back({ "renderedRoots", json::Value(rendered) });
    answer.push_back({ "revision", json::Value(session.revision) });
    return json::Value::object(std::move(answer));
}

Result<json::Value> get_scene(Workspace& workspace, Call const& call)
{
    return workspace.scene(call.request);
}

}
