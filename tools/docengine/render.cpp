#include "foundation/json_reader.h"
#include "harness.h"
#include "render/fonts/fonts.h"
#include "render/renderer.h"

#include <charconv>
#include <set>
#include <string>
#include <vector>

namespace harness {

namespace {

// The font request of `fonts installed FAMILY WEIGHT ITALIC`.
Result<render::FontRequest> font_request_argument(Args args)
{
    std::string_view const weight_text = args[1];
    std::string_view const italic = args[2];
    int32_t weight = 0;
    auto const parsed = std::from_chars(weight_text.data(), weight_text.data() + weight_text.size(), weight);
    if (parsed.ec != std::errc() || parsed.ptr != weight_text.data() + weight_text.size()
        || (italic != "true" && italic != "false"))
        return Error("Usage: docengine fonts installed FAMILY WEIGHT true|false");
    return render::FontRequest { std::string(args[0]), weight, italic == "true" };
}

// docengine fonts keys|resolve KEY|families|installed FAMILY WEIGHT ITALIC|requests FILE
Result<Output> fonts_command(Args args)
{
    constexpr std::string_view usage
        = "Usage: docengine fonts keys|resolve KEY|families|installed FAMILY WEIGHT true|false|requests FILE";
    if (args.empty())
        return Error(std::string(usage));
    std::string_view const what = args[0];
    auto const rest = args.subspan(1);
    if (what == "requests" && rest.size() == 1) {
        auto const document = TRY(open_document(rest[0]));
        std::vector<json::Value> pairs;
        for (auto const& [path, request] : render::Renderer::document_font_requests(document)) {
            pairs.push_back(json::Value::object({
                { "family", json::Value(request.family) },
                { "italic", json::Value(request.italic) },
                { "path", json::Value(path) },
                { "weight", json::Value(request.weight) },
            }));
        }
        return Output(json::Value::array(std::move(pairs)));
    }
    auto const renderer = TRY(render::Renderer::create());
    if (what == "keys" && rest.empty()) {
        std::vector<json::Member> keys;
        for (auto const& [key, name] : renderer.bundled().aliases())
            keys.push_back({ key, json::Value(name) });
        return Output(json::Value::object(std::move(keys)));
    }
    if (what == "families" && rest.empty()) {
        std::vector<json::Value> families;
        for (auto const& family : renderer.bundled_families())
            families.emplace_back(family);
        return Output(json::Value::array(std::move(families)));
    }
    if (what == "resolve" && rest.size() == 1) {
        auto const* registration = renderer.bundled().resolve(rest[0]);
        if (!registration)
            return Error("No built-in face has the alias key " + std::string(rest[0]));
        std::vector<json::Member> coordinates;
        for (auto const& coordinate : registration->face->design_coordinates())
            coordinates.push_back({ render::tag_text(coordinate.axis), json::Value(double(coordinate.value)) });
        return Output(json::Value::object({
            { "coordinates", json::Value::object(std::move(coordinates)) },
            { "face", json::Value(registration->face->family_name() + " " + registration->face->style_name()) },
            { "file", json::Value(registration->file) },
            { "name", json::Value(registration->name) },
            { "origin", json::Value(render::origin_name(registration->origin)) },
        }));
    }
    if (what == "installed" && rest.size() == 3) {
        auto const request = TRY(font_request_argument(rest));
        auto const face = renderer.installed_face(request);
        if (!face) {
            return Output(json::Value::object({
                { "family", json::Value(request.family) },
                { "missing", json::Value(true) },
                { "style", json::Value(request.style()) },
                { "weight", json::Value(request.weight) },
            }));
        }
        return Output(json::Value::object({
            { "file", json::Value(face->file) },
            { "font", face->font.to_json() },
            { "name", json::Value(face->name) },
        }));
    }
    return Error(std::string(usage));
}

json::Value number(float value)
{
    return json::Value(static_cast<double>(value));
}

json::Value paragraph_json(render::Paragraph const& paragraph, render::ReportSink const& sink)
{
    std::vector<json::Value> lines;
    for (auto const& line : paragraph.lines) {
        lines.push_back(json::Value::object({
            { "ascent", number(line.ascent) },
            { "baseline", number(line.baseline) },
            { "descent", number(line.descent) },
            { "end", json::Value(line.end) },
            { "hardBreak", json::Value(line.hard_break) },
            { "left", number(line.left) },
            { "start", json::Value(line.start) },
            { "width", number(line.width) },
        }));
    }
    std::vector<json::Value> font_runs;
    for (auto const& run : paragraph.font_runs) {
        font_runs.push_back(json::Value::object({
            { "end", json::Value(run.end) },
            { "face", json::Value(run.face_name) },
            { "start", json::Value(run.start) },
        }));
    }
    std::vector<json::Value> warnings;
    for (auto const& warning : sink.warnings)
        warnings.emplace_back(warning);
    return json::Value::object({
        { "fontRuns", json::Value::array(std::move(font_runs)) },
        { "height", number(paragraph.height) },
        { "installedFonts", render::to_json(sink.installed_fonts) },
        { "lineCount", json::Value(paragraph.line_count()) },
        { "lines", json::Value::array(std::move(lines)) },
        { "maxIntrinsicWidth", number(paragraph.max_intrinsic_width) },
        { "minIntrinsicWidth", number(paragraph.min_intrinsic_width) },
        { "unresolved", json::Value(paragraph.unresolved) },
        { "warnings", json::Value::array(std::move(warnings)) },
    });
}

// docengine paragraph NODE_JSON [--width W]: the node's text laid out at the width (100000 when
// none is given), as the bounds see it. Line and run offsets are UTF-8 byte offsets.
Result<Output> paragraph_command(Args args)
{
    constexpr std::string_view usage = "Usage: docengine paragraph NODE_JSON [--width W]";
    if (args.size() != 1 && args.size() != 3)
        return Error(std::string(usage));
    float width = 100000;
    if (args.size() == 3) {
        std::string_view const option = args[1];
        std::string_view const text = args[2];
        char* end = nullptr;
        std::string const copy(text);
        width = std::strtof(copy.c_str(), &end);
        if (option != "--width" || copy.empty() || end != copy.c_str() + copy.size())
            return Error(std::string(usage));
    }
    auto const data = TRY(json::read_strict(args[0]));
    auto const id = data["id"].get_string();
    Node const node { std::string(id.value_or("text")), data, {} };
    auto const renderer = TRY(render::Renderer::create());
    std::set<render::InstalledFont> installed_fonts;
    std::vector<std::string> warnings;
    render::ReportSink sink { installed_fonts, warnings };
    auto const paragraph = TRY(renderer.paragraph_with_height(node, render::HeightKnown::No, &sink, width, 0));
    return Output(paragraph_json(paragraph, sink));
}

constexpr Command k_commands[] = {
    { "fonts", fonts_command, "fonts keys|resolve KEY|families|installed FAMILY WEIGHT true|false|requests FILE" },
    { "paragraph", paragraph_command, "paragraph NODE_JSON [--width W]" },
};

}

std::span<Command const> render_commands()
{
    return k_commands;
}

}
