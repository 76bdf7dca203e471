/*
 * Turns a text node's JSON properties into the parts of a style. plain_text_style reads what needs
 * no font lookup and cannot fail. text_fill decides what colours the text and returns an error for
 * combinations it does not draw, and fallback_faces supplies the shared tail of a family list.
 * None of the three calls another, so a caller combines their results.
 */
#include "render/paragraph/text_style.h"

#include "render/fonts/bundled_fonts.h"
#include "render/paint/paint.h"

#include <fmt/format.h>

namespace render {

namespace {

// The families whose contextual alternates are switched off: their "calt" rules change shapes
// that people expect to stay as typed (Inter's arrows and case-sensitive forms, JetBrains Mono's
// code ligatures).
bool turns_contextual_off(std::string_view family)
{
    return family == "Inter" || family == "JetBrains Mono";
}

// The node's enabled paints: the elements of an array, any other non-null value itself, less
// those whose "enabled" is false.
std::vector<json::Value> enabled_fills(json::Value const& fill)
{
    std::vector<json::Value> fills;
    auto const take = [&](json::Value const& paint) {
        // A paint whose "enabled" is missing or not a boolean yields an empty optional, which
        // differs from false, so the paint counts as enabled.
        if (paint["enabled"].get_bool() != false)
            fills.push_back(paint);
    };
    if (fill.is_array()) {
        for (auto const& paint : fill.as_array())
            take(paint);
    } else if (!fill.is_null()) {
        take(fill);
    }
    return fills;
}

}

FaceList::FaceList(std::vector<StyleFace> faces)
    : m_faces(std::make_shared<std::vector<StyleFace> const>(std::move(faces)))
{
}

TextStyle plain_text_style(json::Value const& data)
{
    TextStyle style;
    if (auto const size = data["fontSize"].get_number())
        style.font_size = static_cast<float>(*size);
    if (auto const spacing = data["letterSpacing"].get_number())
        style.letter_spacing = static_cast<float>(*spacing);
    // The key alone sets the value: a "lineHeight" that is not a number becomes 1.0, whereas a
    // "fontSize" that is not a number leaves the default of 14.
    if (data.contains("lineHeight"))
        style.line_height = static_cast<float>(data["lineHeight"].get_number().value_or(1.0));
    style.request = FontRequest::from_data(data);
    if (turns_contextual_off(style.request.family))
        style.contextual = Contextual::Off;
    style.underline = data["underline"].get_bool() == true;
    style.line_through = data["strikethrough"].get_bool() == true;
    return style;
}

Result<TextFill> text_fill(Node const& node, HeightKnown height_known, float width, float height, float font_size)
{
    auto const* fill = node.data.find("fill");
    if (!fill)
        return TextFill {};
    auto const fills = enabled_fills(*fill);
    bool const has_gradient = std::any_of(fills.begin(), fills.end(),
        [](json::Value const& paint) { return paint["type"].get_string() == std::string_view("gradient"); });
    if (has_gradient) {
        // Disabled paints are already gone here, so a gradient beside a disabled solid passes,
        // while a gradient beside an enabled one fails.
        if (fills.size() != 1)
            return Error("Text gradient requires one paint");
        // With no known height, a font size of 20 gives the gradient a box 24 high.
        float const box_height = height_known == HeightKnown::Yes ? height : 1.2f * font_size;
        auto gradient = TRY(fill_paint(fills.front(), Size { width, box_height }));
        return TextFill { TextFill::Kind::Gradient, fills.front(), width, box_height, Color { 0xFF000000 },
            std::move(gradient) };
    }
    auto const colors = TRY(fill_colors(*fill));
    if (colors.empty())
        return TextFill { TextFill::Kind::Transparent, {}, 0, 0, Color { 0 }, std::nullopt };
    if (colors.size() > 1)
        return Error(fmt::format("Multiple text fills are not supported: {}", node.path));
    // The one colour is paired with the first enabled paint, which holds as long as fill_colors
    // skips the same paints as enabled_fills.
    return TextFill { TextFill::Kind::Solid, fills.front(), 0, 0, colors.front(), std::nullopt };
}

std::vector<StyleFace> const& fallback_faces(FontRegistry const& bundled)
{
    // The built-in registry never changes once built: each thread looks its fallback faces up once.
    thread_local FontRegistry const* t_registry = nullptr;
    thread_local std::vector<StyleFace> t_faces;
    if (t_registry == &bundled)
        return t_faces;
    // Filled apart from the cached list, so an exception during the lookups leaves the old
    // registry and its faces paired.
    std::vector<StyleFace> faces;
    faces.reserve(k_fallback_faces.size() + 1);
    for (auto const name : k_fallback_faces) {
        // A face the registry lacks is left out, so an index into this list need not match the
        // index in k_fallback_faces.
        if (auto const* registration = bundled.find(name))
            faces.push_back({ registration->name, registration->face });
    }
    if (auto const* emoji = bundled.find(k_emoji_name))
        faces.push_back({ emoji->name, emoji->face });
    t_registry = &bundled;
    t_faces = std::move(faces);
    return t_faces;
}

}
