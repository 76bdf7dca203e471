/*
 * Decides whether a root can be drawn before it is laid out. Renderer::checked_root expands the
 * root, normalises it in place, tests its font requests for two document formats, and then hands
 * it to Renderer::validate. That walk runs check_properties on each enabled node, lays out a trial
 * paragraph for a text, and goes on to the children. Many rules read a value through a typed
 * getter with a default, so a value of the wrong JSON type passes as if it were missing; the rules
 * for flips, sizes and text content look at the raw value instead and refuse it.
 */
#include "render/page/validation.h"

#include "document/expansion.h"
#include "render/page/compat.h"
#include "render/page/outline_checks.h"
#include "render/paint/blend.h"
#include "render/paint/color.h"
#include "render/paint/paint.h"
#include "render/renderer.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string_view>

namespace render {

namespace {

constexpr std::array<std::string_view, 9> k_visible_types
    = { "frame", "group", "rectangle", "ellipse", "polygon", "line", "path", "text", "icon" };
constexpr std::array<std::string_view, 3> k_layouts = { "horizontal", "vertical", "none" };
constexpr std::array<std::string_view, 3> k_cross_alignments = { "start", "center", "end" };
constexpr std::array<std::string_view, 5> k_main_alignments
    = { "start", "center", "end", "space_between", "space_around" };
constexpr std::array<std::string_view, 3> k_text_growths = { "auto", "fixed-width", "fixed-width-height" };

// The largest page side, and so the largest size a node may ask for.
constexpr double k_max_size = 32768;
constexpr double k_max_shadow_blur = 1000;
constexpr double k_max_blur_radius = 2000;
// The width a trial paragraph is laid out at: wide enough that only the text's own line breaks
// break it.
constexpr float k_trial_width = 100000;

template<size_t N> bool is_one_of(std::string_view text, std::array<std::string_view, N> const& names)
{
    return std::find(names.begin(), names.end(), text) != names.end();
}

// A string that must be one of the names; anything else than a string counts as `fallback`.
template<size_t N>
bool names_one_of(json::Value const& value, std::array<std::string_view, N> const& names, std::string_view fallback)
{
    // For "layout", the number 5 falls back to "horizontal" and passes, while the string "grid" is
    // refused. The fallback must itself be in the list, or a node without the property would fail.
    return is_one_of(value.get_string().value_or(fallback), names);
}

bool in_range(double value, double low, double high)
{
    // Both ends are allowed, and NaN is refused because it compares false.
    return value >= low && value <= high;
}

// Missing, null, false and [] are the only flips the renderer draws: none.
bool is_no_flip(json::Value const* value)
{
    // Any other value counts as a flip, even 0 or the string "false". The kind is tested before
    // as_bool and size are called.
    return !value || value->is_null() || (value->is_bool() && !value->as_bool())
        || (value->is_array() && value->size() == 0);
}

bool is_valid_size(json::Value const* value)
{
    if (!value || value->is_null())
        return true;
    // A number is decided here: 0 and 32768 pass, -1 and 32768.5 do not.
    if (auto const number = value->get_number())
        return in_range(*number, 0, k_max_size);
    // Unlike the alignments, a size of the wrong kind has no fallback: true, an array or the
    // string "50%" is refused.
    auto const text = value->get_string();
    return text && (*text == "fill_container" || *text == "fit_content");
}

Result<void> check_effect(json::Value const& effect)
{
    // An empty optional equals neither name, so an effect whose type is missing or not a string
    // ends at the last error.
    auto const type = effect["type"].get_string();
    if (type == "shadow") {
        if (!graphics::is_blend_name(effect["blendMode"].get_string().value_or("normal")))
            return Error("Unsupported shadow blend mode");
        // A blur that is not a number skips the range test; 0 and 1000 both pass.
        if (auto const blur = effect["blur"].get_number(); blur && !in_range(*blur, 0, k_max_shadow_blur))
            return Error("Invalid shadow blur");
        // Parsed only to see whether it fails; the colour itself is dropped.
        TRY(parse_color(effect["color"].get_string().value_or("#00000040")));
        return {};
    }
    if (type == "blur" || type == "background_blur") {
        if (auto const radius = effect["radius"].get_number(); radius && !in_range(*radius, 0, k_max_blur_radius))
            return Error("Blur radius must be 0–2,000");
        return {};
    }
    return Error("Unsupported effect type");
}

Result<void> check_icon(Node const& node)
{
    if (auto const library = node.data["library"].get_string(); library && *library != "lucide")
        return Error("Unsupported icon library at " + node.path);
    auto const name = node.data["icon"].get_string();
    if (!name || name->empty()) {
        return Error(fmt::format("Icon at {} has no `icon` name. Set `icon` to a Lucide icon name such as \"wrench\"; "
                                 "`name` is only the layer name",
            node.path));
    }
    auto const outline = check_icon_outline(*name);
    // TRY would pass the error on as it is; testing it by hand lets the node's path be added.
    if (outline.is_error())
        return Error(outline.error()).with_context("Invalid icon at " + node.path);
    return {};
}

Result<void> check_text(json::Value const& data)
{
    // The raw value is examined because get_string would make an array or a number look like
    // missing content.
    if (auto const* content = data.find("content"); content && !content->is_null() && !content->is_string())
        return Error("Rich text is not implemented");
    if (!names_one_of(data["textGrowth"], k_text_growths, "auto"))
        return Error("Unsupported text growth");
    // The negated test refuses NaN as well as 0 and negative sizes. A size that is missing or not
    // a number counts as 14.
    if (!(data["fontSize"].get_number().value_or(14) > 0))
        return Error("fontSize must be positive");
    return {};
}

}

bool is_disabled(json::Value const& data)
{
    auto const enabled = data["enabled"].get_bool();
    return enabled && !*enabled;
}

Result<void> check_effects(json::Value const& effect)
{
    if (effect.is_null())
        return {};
    if (!effect.is_array()) {
        if (!is_disabled(effect))
            TRY(check_effect(effect));
        return {};
    }
    for (auto const& element : effect.as_array()) {
        // The flag is read before the type, so a disabled effect of an unknown type does not
        // refuse the node.
        if (!is_disabled(element))
            TRY(check_effect(element));
    }
    return {};
}

Result<void> check_properties(Node const& node)
{
    auto const& data = node.data;
    auto const type = data["type"].get_string();
    if (!type || !is_one_of(*type, k_visible_types))
        return Error(fmt::format("Unsupported visible node type {} at {}", type.value_or(""), node.path));
    for (auto const key : { "flipX", "flipY" }) {
        if (!is_no_flip(data.find(key)))
            return Error(fmt::format("Unsupported property {} at {}", key, node.path));
    }
    if (auto const opacity = data["opacity"].get_number(); opacity && !in_range(*opacity, 0, 1))
        return Error("Invalid opacity at " + node.path);
    if (!names_one_of(data["layout"], k_layouts, "horizontal"))
        return Error("Unsupported layout at " + node.path);
    if (!names_one_of(data["alignItems"], k_cross_alignments, "start"))
        return Error("Unsupported cross-axis alignment at " + node.path);
    if (!names_one_of(data["justifyContent"], k_main_alignments, "start"))
        return Error("Unsupported main-axis alignment at " + node.path);
    for (auto const key : { "width", "height" }) {
        if (!is_valid_size(data.find(key)))
            return Error(fmt::format("Unsupported or invalid {} at {}", key, node.path));
    }
    if (auto const fills = validate_fills(data["fill"]); fills.is_error())
        return Error(fills.error()).with_context("Invalid fill at " + node.path);
    TRY(check_effects(data["effect"]));
    // Reading through type needs no test here, because the first check returned when it held no
    // value.
    if (*type == "icon")
        TRY(check_icon(node));
    TRY(check_stroke_and_outline(data));
    if (*type == "text")
        TRY(check_text(data));
    return {};
}

Result<void> Renderer::validate(Node const& node) const
{
    if (is_disabled(node.data))
        return {};
    // This runs first, so the trial paragraph below only meets a text with a known growth mode and
    // a positive font size.
    TRY(check_properties(node));
    if (node.data["type"].get_string() == "text") {
        // Any failure of a paragraph (a face, the fills, the alignment, a glyph, a run) refuses
        // the root before anything is drawn.
        TRY(paragraph_with_height(node, HeightKnown::No, nullptr, k_trial_width, 0));
    }
    // The children of a text are checked too, although collect_bounds skips them, so a bad node
    // under a text still refuses the root.
    for (auto const& child : node.children)
        TRY(validate(child));
    return {};
}

Result<Node> Renderer::checked_root(Document const& document, std::string_view root_id) const
{
    // Expansion and normalisation come first because the checks below must see the same tree that
    // is returned.
    auto root = TRY(document::expand(document, root_id));
    TRY(compat::normalize(root, compat::NumericFallbacks::On));
    // Compatibility documents meet their fonts in the text rules' trial paragraphs instead.
    if (auto const format = document.value()["format"].get_string(); format == "lumora" || format == "varnel") {
        // Each request is paired with its layer's path so the error can name the layer. Running
        // this before validate means an unavailable font is reported with that path, not as a
        // failed trial paragraph.
        CollectedRequests requests;
        TRY(font_requests(root, requests));
        for (auto const& [path, request] : requests) {
            if (auto const available = validate_font(request); available.is_error())
                return Error(available.error()).with_context("Font unavailable on layer " + path);
        }
    }
    TRY(validate(root));
    return root;
}

Result<void> Renderer::check(Document const& document, std::string_view root_id) const
{
    // Runs all of checked_root, trial paragraphs included, and keeps only whether it failed.
    TRY(checked_root(document, root_id));
    return {};
}

}
