// Building and laying out the 20 text blocks of a slide (a title, a subtitle, bullets, four cards
// with titles and bodies, captions and a footer), each as a text node through the renderer's
// paragraph: its styles, runs, font fallback, shaping, line breaking and placement.
//
// The paragraph engine lays the slide out for the first time (each thread's store of shaped items
// emptied before every round, so every item is shaped) and again (the store holding the slide's
// items, as when a slide is measured, then drawn), both without the renderer's kept paragraphs.
// Through the renderer as the canvas calls it, a text's first layout also keeps the paragraph
// (kept paragraphs and shaped items emptied before every round) and a text laid out again in the
// same box is the kept paragraph itself, shared.
//
// Anchors in the same binary: HarfBuzz shaping the same texts alone in the same face (the floor
// any paragraph engine on HarfBuzz pays), and Pango laying them out at the same widths in the same
// font file, given to it through a private fontconfig configuration (the peer).
#include "foundation/json_reader.h"
#include "render/paragraph/kept_paragraphs.h"
#include "render/paragraph/shape.h"
#include "render/renderer.h"
#include "reporter.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Block {
    std::string_view data;
    float width;
};

constexpr Block k_slide[] = {
    { R"({"content": "Quarterly review: what we shipped and what comes next", "fontSize": 40})", 1100 },
    { R"({"content": "Product, design and engineering, second quarter", "fontSize": 22})", 1100 },
    { R"({"content": "• Launched the new editor to every workspace, with offline drafts and version history", "fontSize": 18})",
        520 },
    { R"({"content": "• Cut the time to first render by forty percent on large decks", "fontSize": 18})", 520 },
    { R"({"content": "• Shipped comments, mentions and review requests", "fontSize": 18})", 520 },
    { R"({"content": "• Opened the component library to partner teams", "fontSize": 18})", 520 },
    { R"({"content": "• Moved exports to the new renderer, PDF and PNG alike", "fontSize": 18})", 520 },
    { R"({"content": "• Hired four engineers and two designers", "fontSize": 18})", 520 },
    { R"({"content": "Reliability", "fontSize": 20, "fontWeight": "bold"})", 240 },
    { R"({"content": "Speed", "fontSize": 20, "fontWeight": "bold"})", 240 },
    { R"({"content": "Reach", "fontSize": 20, "fontWeight": "bold"})", 240 },
    { R"({"content": "Quality", "fontSize": 20, "fontWeight": "bold"})", 240 },
    { R"({"content": "Uptime held at 99.98% through two migrations and a data-centre move, with no lost documents.", "fontSize": 14})",
        240 },
    { R"({"content": "Median save time fell from 420 ms to 180 ms; the slowest percentile halved.", "fontSize": 14})",
        240 },
    { R"({"content": "Weekly active teams grew 31% quarter on quarter, led by education and agencies.", "fontSize": 14})",
        240 },
    { R"({"content": "Crash reports per thousand sessions dropped from 2.4 to 0.7 after the renderer rewrite.", "fontSize": 14})",
        240 },
    { R"({"content": "Figures as of the last day of the quarter; growth measured against the same period last year.", "fontSize": 11})",
        800 },
    { R"({"content": "Source: internal analytics, customer interviews (n = 48) and the support queue.", "fontSize": 11})",
        800 },
    { R"({"content": "Confidential — for internal use only", "fontSize": 10})", 600 },
    { R"({"content": "12", "fontSize": 10, "textAlign": "right"})", 40 },
};

render::Renderer const& renderer()
{
    static auto const* instance = [] {
        auto made = render::Renderer::create();
        if (made.is_error())
            throw std::runtime_error(made.error().full_text());
        return new render::Renderer(made.release_value());
    }();
    return *instance;
}

std::vector<Node> const& nodes()
{
    static auto const* made = [] {
        auto* list = new std::vector<Node>;
        for (auto const& block : k_slide)
            list->push_back({ "slide/text", json::read_strict(block.data).release_value(), {} });
        return list;
    }();
    return *made;
}

render::FaceHandle sora(std::string_view weight)
{
    return renderer().bundled().find(fmt::format("Tessary-Sora|{}|false", weight))->face;
}

void lay_out_slide()
{
    auto const& list = nodes();
    for (size_t i = 0; i < list.size(); ++i) {
        auto laid_out
            = renderer().paragraph_with_height(list[i], render::HeightKnown::No, nullptr, k_slide[i].width, 0);
        if (laid_out.is_error())
            throw std::runtime_error(laid_out.error().full_text());
        benchmark::DoNotOptimize(laid_out.value().height);
    }
}

// The slide's texts as the canvas and the page layout take them: the kept paragraph itself.
void lay_out_slide_shared()
{
    auto const& list = nodes();
    for (size_t i = 0; i < list.size(); ++i) {
        auto laid_out
            = renderer().shared_paragraph_with_height(list[i], render::HeightKnown::No, nullptr, k_slide[i].width, 0);
        if (laid_out.is_error())
            throw std::runtime_error(laid_out.error().full_text());
        benchmark::DoNotOptimize(laid_out.value()->height);
    }
}

// Repeated, and compared by the fastest repetition: other work on the machine only ever adds time.
#define PARAGRAPH_BENCHMARK(function)                                                                                  \
    BENCHMARK(function)                                                                                                \
        ->Unit(benchmark::kMicrosecond)                                                                                \
        ->Repetitions(5)                                                                                               \
        ->DisplayAggregatesOnly(true)                                                                                  \
        ->ComputeStatistics("min", bench::smallest)

void paragraph_first_time(benchmark::State& state)
{
    render::FreshParagraphs fresh;
    // Faces and break iterators are made before the first round: only the shaped items are new.
    lay_out_slide();
    for (auto _ : state) {
        render::forget_shaped_items();
        lay_out_slide();
    }
}
PARAGRAPH_BENCHMARK(paragraph_first_time);

void paragraph_again(benchmark::State& state)
{
    render::FreshParagraphs fresh;
    lay_out_slide();
    for (auto _ : state)
        lay_out_slide();
}
PARAGRAPH_BENCHMARK(paragraph_again);

void renderer_first_time(benchmark::State& state)
{
    lay_out_slide_shared();
    for (auto _ : state) {
        render::thread_paragraphs() = render::ParagraphCache();
        render::forget_shaped_items();
        lay_out_slide_shared();
    }
}
PARAGRAPH_BENCHMARK(renderer_first_time);

void renderer_kept(benchmark::State& state)
{
    lay_out_slide_shared();
    for (auto _ : state)
        lay_out_slide_shared();
}
PARAGRAPH_BENCHMARK(renderer_kept);

hb_font_t* harfbuzz_font(render::FaceHandle const& face)
{
    auto const bytes = face->bytes();
    hb_blob_t* blob = hb_blob_create(
        reinterpret_cast<char const*>(bytes.data()), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    hb_blob_destroy(blob);
    return font;
}

// The slide's texts shaped by HarfBuzz alone, each whole in the regular or bold face.
class BareShaping {
public:
    BareShaping()
        : m_regular(harfbuzz_font(sora("400")))
        , m_bold(harfbuzz_font(sora("700")))
        , m_buffer(hb_buffer_create())
    {
    }
    ~BareShaping()
    {
        hb_buffer_destroy(m_buffer);
        hb_font_destroy(m_bold);
        hb_font_destroy(m_regular);
    }
    BareShaping(BareShaping const&) = delete;
    BareShaping& operator=(BareShaping const&) = delete;

    void shape_slide()
    {
        for (auto const& node : nodes()) {
            auto const text = *node.data["content"].get_string();
            hb_buffer_clear_contents(m_buffer);
            hb_buffer_add_utf8(m_buffer, text.data(), int(text.size()), 0, int(text.size()));
            hb_buffer_guess_segment_properties(m_buffer);
            hb_shape(node.data.contains("fontWeight") ? m_bold : m_regular, m_buffer, nullptr, 0);
            benchmark::DoNotOptimize(hb_buffer_get_length(m_buffer));
        }
    }

private:
    hb_font_t* m_regular;
    hb_font_t* m_bold;
    hb_buffer_t* m_buffer;
};

void harfbuzz_shaping(benchmark::State& state)
{
    BareShaping shaping;
    for (auto _ : state)
        shaping.shape_slide();
}
PARAGRAPH_BENCHMARK(harfbuzz_shaping);

// The first layout and HarfBuzz shaping taken in turns, so that other work on the machine weighs
// on both alike; "ratio" is the engine's time over shaping's across the run.
void first_time_against_shaping(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    render::FreshParagraphs fresh;
    BareShaping shaping;
    lay_out_slide();
    shaping.shape_slide();
    Clock::duration engine {};
    Clock::duration anchor {};
    for (auto _ : state) {
        auto const start = Clock::now();
        render::forget_shaped_items();
        lay_out_slide();
        auto const laid_out = Clock::now();
        shaping.shape_slide();
        auto const shaped = Clock::now();
        engine += laid_out - start;
        anchor += shaped - laid_out;
    }
    state.counters["ratio"] = anchor.count() > 0 ? double(engine.count()) / double(anchor.count()) : 0;
}
PARAGRAPH_BENCHMARK(first_time_against_shaping);

// Pango over the same Sora files, found through a fontconfig configuration of its own.
class PangoPeer {
public:
    PangoPeer()
    {
        char folder_template[] = "/tmp/lumora-pango-bench-XXXXXX";
        m_folder = mkdtemp(folder_template);
        for (auto const weight : { "400", "700" }) {
            auto const face = sora(weight);
            auto const path = m_folder + "/sora-" + weight + ".ttf";
            FILE* file = std::fopen(path.c_str(), "wb");
            std::fwrite(face->bytes().data(), 1, face->bytes().size(), file);
            std::fclose(file);
            m_files.push_back(path);
        }
        m_config = FcConfigCreate();
        for (auto const& path : m_files)
            FcConfigAppFontAddFile(m_config, reinterpret_cast<FcChar8 const*>(path.c_str()));
        m_font_map = pango_ft2_font_map_new();
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m_font_map), m_config);
        pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(m_font_map), 72, 72);
        m_context = pango_font_map_create_context(m_font_map);
        auto const family = sora("400")->family_name();
        for (auto const& node : nodes()) {
            PangoLayout* layout = pango_layout_new(m_context);
            auto const size = node.number("fontSize", 14);
            auto const bold = node.data.contains("fontWeight") ? " Bold" : "";
            auto const description_text = fmt::format("{}{} {}px", family, bold, size);
            PangoFontDescription* description = pango_font_description_from_string(description_text.c_str());
            pango_layout_set_font_description(layout, description);
            pango_font_description_free(description);
            m_layouts.push_back(layout);
        }
    }
    ~PangoPeer()
    {
        for (auto* layout : m_layouts)
            g_object_unref(layout);
        g_object_unref(m_context);
        g_object_unref(m_font_map);
        FcConfigDestroy(m_config);
        for (auto const& path : m_files)
            unlink(path.c_str());
        rmdir(m_folder.c_str());
    }

    void lay_out()
    {
        auto const& list = nodes();
        for (size_t i = 0; i < list.size(); ++i) {
            auto const text = *list[i].data["content"].get_string();
            // Setting the text again makes Pango lay the paragraph out afresh.
            pango_layout_set_width(m_layouts[i], int(k_slide[i].width * PANGO_SCALE));
            pango_layout_set_text(m_layouts[i], text.data(), int(text.size()));
            int width = 0;
            int height = 0;
            pango_layout_get_size(m_layouts[i], &width, &height);
            benchmark::DoNotOptimize(height);
        }
    }

private:
    std::string m_folder;
    std::vector<std::string> m_files;
    FcConfig* m_config = nullptr;
    PangoFontMap* m_font_map = nullptr;
    PangoContext* m_context = nullptr;
    std::vector<PangoLayout*> m_layouts;
};

void pango_layout(benchmark::State& state)
{
    PangoPeer peer;
    for (auto _ : state)
        peer.lay_out();
}
PARAGRAPH_BENCHMARK(pango_layout);

}

int main(int argc, char** argv)
{
    bench::Reporter reporter;
    if (!bench::run(argc, argv, reporter))
        return 1;
    bench::print_ratio(reporter, "paragraph_first_time", "harfbuzz_shaping", "first time/HarfBuzz shaping");
    bench::print_ratio(reporter, "paragraph_again", "harfbuzz_shaping", "again/HarfBuzz shaping");
    bench::print_ratio(reporter, "renderer_first_time", "harfbuzz_shaping", "renderer first time/HarfBuzz shaping");
    bench::print_ratio(reporter, "renderer_kept", "harfbuzz_shaping", "renderer kept/HarfBuzz shaping");
    bench::print_ratio(reporter, "paragraph_first_time", "pango_layout", "first time/Pango");
    return 0;
}
