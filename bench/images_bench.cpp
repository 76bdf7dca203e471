// Collecting the images of a root: the 20 image fills of one slide, with a cold image cache (every
// image decoded) and a warm one (every image served from the cache). Anchors: reading and
// decoding the same files with the codecs directly and keeping the pixels, the floor of a cold
// collection; and 20
// lookups in a hash map of the references, the floor of a warm one.
#include "document/document.h"
#include "document/expansion.h"
#include "images/image_codecs.h"
#include "render/images/image_collection.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

constexpr int k_images = 20;

// A folder with a document whose root has 20 image fills of 800 × 600 photos-like PNGs.
struct Slide {
    stdfs::path folder;
    std::vector<std::string> urls;
    std::vector<stdfs::path> files;
    std::optional<Document> document;
    std::optional<Node> root;

    Slide()
    {
        auto pattern = (stdfs::temp_directory_path() / "lumora-images-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        folder = stdfs::canonical(pattern);
        stdfs::create_directories(folder / "img");
        std::string fills;
        for (int n = 0; n < k_images; ++n) {
            auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
            auto* cr = cairo_create(surface);
            auto* gradient = cairo_pattern_create_radial(400, 300, 10, 400, 300, 500);
            cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1 * (n % 10), 0.4, 0.8);
            cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.05 * n, 0.2);
            cairo_set_source(cr, gradient);
            cairo_paint(cr);
            for (int i = 0; i < 40; ++i) {
                cairo_set_source_rgba(cr, std::fmod(i * 0.37, 1), std::fmod(i * 0.61 + n * 0.1, 1), 0.5, 0.6);
                cairo_arc(cr, (i * 97 + n * 13) % 800, (i * 61) % 600, 20 + i % 30, 0, 6.3);
                cairo_fill(cr);
            }
            auto const name = "img/photo-" + std::to_string(n) + ".png";
            cairo_surface_write_to_png(surface, (folder / name).c_str());
            cairo_pattern_destroy(gradient);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            urls.push_back(name);
            files.push_back(folder / name);
            fills += (n ? ", " : "") + std::string(R"({"type": "image", "url": ")") + name + R"("})";
        }
        auto text = R"({"version": "2.8", "children": [{"id": "slide", "type": "frame", "fill": [)" + fills + "]}]}";
        auto parsed = Document::from_bytes(folder / "deck.lumo", std::move(text));
        if (parsed.is_error())
            throw std::runtime_error(parsed.error().full_text());
        document = parsed.release_value();
        auto expanded = document::expand(*document, "slide");
        if (expanded.is_error())
            throw std::runtime_error(expanded.error().full_text());
        root = expanded.release_value();
        // The cache folder is not there: no image is pinned.
        ::setenv("TESSARY_ASSET_CACHE", (folder / "cache").c_str(), 1);
    }
    ~Slide() { stdfs::remove_all(folder); }
};

Slide& slide()
{
    static Slide instance;
    return instance;
}

std::string read(stdfs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void collect(render::ImageCache& cache)
{
    render::ImageMap images;
    auto const result = render::collect_images(*slide().root, *slide().document, images, cache);
    if (result.is_error())
        throw std::runtime_error(result.error().full_text());
    benchmark::DoNotOptimize(images);
}

void BM_CollectColdCache(benchmark::State& state)
{
    for (auto _ : state) {
        render::ImageCache cache;
        collect(cache);
    }
}
BENCHMARK(BM_CollectColdCache)->Unit(benchmark::kMillisecond);

void BM_AnchorDecodeWithCodecs(benchmark::State& state)
{
    for (auto _ : state) {
        // Kept until all are decoded, as a page keeps its images.
        std::vector<Result<image_codecs::Image>> images;
        for (auto const& file : slide().files)
            images.push_back(image_codecs::decode(read(file), image_codecs::PixelFormat::Argb32Premultiplied));
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_AnchorDecodeWithCodecs)->Unit(benchmark::kMillisecond);

void BM_CollectWarmCache(benchmark::State& state)
{
    render::ImageCache cache;
    collect(cache);
    for (auto _ : state)
        collect(cache);
}
BENCHMARK(BM_CollectWarmCache)->Unit(benchmark::kMicrosecond);

void BM_AnchorHashMapLookups(benchmark::State& state)
{
    std::unordered_map<std::string, int> map;
    for (int n = 0; n < k_images; ++n)
        map.emplace(slide().urls[size_t(n)], n);
    for (auto _ : state) {
        for (auto const& url : slide().urls)
            benchmark::DoNotOptimize(map.find(url));
    }
}
BENCHMARK(BM_AnchorHashMapLookups)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char** argv)
{
    // The slide's files are written before any timing starts.
    slide();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
