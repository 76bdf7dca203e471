#include "harness.h"
#include "render/fonts/fonts.h"
#include "render/renderer.h"

#include <charconv>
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

constexpr Command k_commands[] = {
    { "fonts", fonts_command, "fonts keys|resolve KEY|families|installed FAMILY WEIGHT true|false|requests FILE" },
};

}

std::span<Command const> render_commands()
{
    return k_commands;
}

}
