/*
 * Checks the fill values of a document, gathers their solid colours and builds the Paint that
 * draws one of them. validate_fills walks the list and hands each paint to the validator for its
 * type. fill_paint is a separate path that does not call the validators: it fills gaps with
 * defaults and leaves ranges unchecked, so validation has to come first. Gradients are turned into
 * geometry in the box's own coordinates, using the affine maps defined here, while other paints go
 * through fill_colors.
 */
#include "render/paint/paint.h"

#include "foundation/json_writer.h"
#include "render/images/fit.h"

#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace render {

namespace {

// Only a boolean false disables a paint; a missing key or a value of another type leaves it
// enabled. validate_paint calls this before it knows the paint's type, so it must also work on a
// plain string.
bool is_disabled(json::Value const& paint)
{
    auto const enabled = paint["enabled"].get_bool();
    return enabled && !*enabled;
}

std::string_view blend_name(json::Value const& paint)
{
    return paint["blendMode"].get_string().value_or("normal");
}

// A member that is a number, as the renderer reads numbers: a 32-bit float.
float number_or(json::Value const& value, std::string_view key, float fallback)
{
    auto const number = value[key].get_number();
    return number ? float(*number) : fallback;
}

Error unsupported_type(std::string_view type)
{
    return Error(fmt::format("Unsupported paint type {}; export refused instead of dropping it", type));
}

// Appends to `out` and calls itself for arrays, so nested lists come out flat and in order. After
// an error `out` may hold the colours read so far; fill_colors then returns the error instead of
// them.
Result<void> colors_of(json::Value const& fill, std::vector<Color>& out)
{
    if (fill.is_null())
        return {};
    if (fill.is_string()) {
        out.push_back(TRY(parse_color(fill.as_string())));
        return {};
    }
    if (fill.is_array()) {
        for (auto const& item : fill.as_array())
            TRY(colors_of(item, out));
        return {};
    }
    if (!fill.is_object())
        return Error("Invalid fill");
    // Checked before the blend mode and type, so a disabled paint adds no colour and cannot fail
    // for either.
    if (is_disabled(fill))
        return {};
    if (!graphics::is_blend_name(blend_name(fill)))
        return Error("Unsupported paint blend mode");
    auto const type = fill["type"].get_string();
    if (!type || *type != "color")
        return unsupported_type(json::write_compact(fill["type"]));
    auto const color = fill["color"].get_string();
    if (!color)
        return Error("Color paint missing color");
    // The paint's opacity is not applied here; fill_paint multiplies it in.
    out.push_back(TRY(parse_color(*color)));
    return {};
}

Result<void> validate_mesh(json::Value const& paint)
{
    auto const side = [&](std::string_view key) { return paint[key].get_u64().value_or(2); };
    auto const columns = side("columns");
    auto const rows = side("rows");
    // The limits are tested before columns * rows is computed, which keeps the product at 1024 or
    // less. With both keys absent the grid is 2 × 2 and needs four colours and four points.
    if (columns < 2 || columns > 32 || rows < 2 || rows > 32)
        return Error("Invalid mesh size");
    auto const& colors = paint["colors"];
    auto const& points = paint["points"];
    if (!colors.is_array() || !points.is_array() || colors.size() != columns * rows || points.size() != colors.size())
        return Error("Mesh grid does not match colors and points");
    return {};
}

Result<void> validate_gradient(json::Value const& paint)
{
    auto const& kind = paint["gradientType"];
    // A missing type passes, and gradient() then draws it as linear.
    if (!kind.is_null()) {
        auto const text = kind.get_string();
        if (!text || (*text != "linear" && *text != "radial" && *text != "angular"))
            return Error("Only linear and radial gradients are supported");
    }
    auto const& stops = paint["colors"];
    if (!stops.is_array())
        return Error("Gradient needs color stops");
    if (stops.size() < 2 || stops.size() > 256)
        return Error("Gradient needs 2–256 stops");
    double previous = 0;
    for (auto const& stop : stops.as_array()) {
        auto const color = stop["color"].get_string();
        if (!color)
            return Error("Invalid gradient color");
        TRY(parse_color(*color));
        auto const position = stop["position"].get_number();
        if (!position)
            return Error("Invalid gradient stop");
        // Equal neighbours are allowed, which gives a hard edge: 0, 0.5, 0.5, 1 passes, while 0.5,
        // 0.4 fails. The negated form also refuses NaN.
        if (!(*position >= 0 && *position <= 1 && *position >= previous))
            return Error("Gradient stops must be ordered within 0–1");
        previous = *position;
    }
    // Width and height are factors of the box's size, not lengths: 1, the default, spans the whole
    // box.
    auto const extent = [&](std::string_view key) { return paint["size"][key].get_number().value_or(1); };
    auto const height = extent("height");
    if (!(height > 0 && height <= 1000))
        return Error("Invalid gradient length");
    auto const width = extent("width");
    if (!(width > 0 && width <= 1000))
        return Error("Invalid gradient width");
    return {};
}

Result<void> validate_image(json::Value const& paint)
{
    auto const url = paint["url"].get_string();
    if (!url)
        return Error("Image fill has no URL");
    if (url->empty() || (url->find("://") != std::string_view::npos && !url->starts_with("https://")))
        return Error("Image assets must be relative local paths or locally cached HTTPS URLs");
    // Both are called only for their errors; the values they read are dropped.
    TRY(image_fit(paint));
    TRY(image_crop(paint));
    return {};
}

Result<void> validate_paint(json::Value const& paint)
{
    if (is_disabled(paint))
        return {};
    if (!graphics::is_blend_name(blend_name(paint)))
        return Error("Unsupported paint blend mode");
    if (paint.is_string()) {
        TRY(parse_color(paint.as_string()));
        return {};
    }
    auto const type = paint["type"].get_string();
    if (!type)
        return Error("Invalid fill");
    if (*type == "mesh_gradient") {
        TRY(validate_mesh(paint));
    } else if (*type == "gradient") {
        TRY(validate_gradient(paint));
    } else if (*type == "color") {
        // Collecting into a list that is thrown away runs the same checks that fill_colors makes
        // later, so the two agree on what a colour paint is.
        std::vector<Color> colors;
        TRY(colors_of(paint, colors));
    } else if (*type == "image") {
        TRY(validate_image(paint));
    } else {
        return unsupported_type(*type);
    }
    // An opacity that is not a number is ignored here, and number_or replaces it with 1 when the
    // paint is built.
    auto const opacity = paint["opacity"].get_number();
    if (opacity && !(*opacity >= 0 && *opacity <= 1))
        return Error("Invalid paint opacity");
    return {};
}

bool finite(Point p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool finite(Affine const& m)
{
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy)
        && std::isfinite(m.x0) && std::isfinite(m.y0);
}

Result<Gradient> gradient(json::Value const& paint, Size box)
{
    auto const& stops = paint["colors"];
    if (!stops.is_array())
        return Error("Gradient stops missing");
    Gradient out;
    out.box = box;
    out.stops.reserve(stops.size());
    for (auto const& stop : stops.as_array()) {
        auto const color = TRY(parse_color(stop["color"].get_string().value_or("")));
        out.stops.push_back({ ColorF::from(color), number_or(stop, "position", 0) });
    }
    auto const degrees = number_or(paint, "rotation", 0);
    auto const theta = degrees * std::numbers::pi_v<float> / 180;
    auto const& center = paint["center"];
    auto const& size = paint["size"];
    auto const cx = number_or(center, "x", 0.5f) * box.width;
    auto const cy = number_or(center, "y", 0.5f) * box.height;
    auto const wf = number_or(size, "width", 1);
    auto const hf = number_or(size, "height", 1);
    auto const kind = paint["gradientType"].get_string().value_or("linear");
    if (kind == "radial") {
        out.kind = GradientKind::Radial;
        // The maps apply from the last to the first: the unit circle is scaled to its radii,
        // turned, then moved to the centre. With default values in a 200 × 100 box the scale is
        // (100, 50), and (1, 0) lands on (200, 50). The negated angle makes a positive rotation
        // turn counterclockwise on screen.
        out.placement = Affine::translate(cx, cy)
                            .then_after(Affine::rotate(-degrees))
                            .then_after(Affine::scale(0.5f * wf * box.width, 0.5f * hf * box.height));
    } else if (kind == "angular") {
        out.kind = GradientKind::Angular;
        // No scale is applied, so the angles stay true whatever the box's proportions.
        out.placement = Affine::translate(cx, cy).then_after(Affine::rotate(-degrees));
    } else {
        out.kind = GradientKind::Linear;
        // Without rotation the gradient runs upwards: in a 200 × 100 box it starts at (100, 100)
        // and ends at (100, 0). At 90 degrees it starts at (200, 50) and ends at (0, 50). Only the
        // height factor sets its length; the width factor has no part in it.
        auto const dx = 0.5f * hf * box.width * std::sin(theta);
        auto const dy = 0.5f * hf * box.height * std::cos(theta);
        out.start = { cx + dx, cy + dy };
        out.end = { cx - dx, cy - dy };
    }
    // The validators do not check centre and rotation, so an extreme value shows up only here.
    // Fields that the chosen kind does not use keep their finite defaults, which lets one test
    // serve the three kinds.
    if (!finite(out.start) || !finite(out.end) || !finite(out.placement))
        return Error("Create gradient");
    return out;
}

}

Affine Affine::rotate(float degrees)
{
    auto const radians = degrees * std::numbers::pi_v<float> / 180;
    auto const c = std::cos(radians);
    auto const s = std::sin(radians);
    // At 90 degrees c is about 0 and s is 1, so (1, 0) goes to (0, 1), which is downwards on
    // screen.
    return { c, s, -s, c, 0, 0 };
}

Affine Affine::then_after(Affine const& inner) const
{
    // The inner offset passes through this map's linear part before this map's own offset is
    // added, so order matters: translate(10, 0).then_after(scale(2, 2)) takes (1, 1) to (12, 2),
    // while the reverse order gives (22, 2).
    return {
        xx * inner.xx + xy * inner.yx,
        yx * inner.xx + yy * inner.yx,
        xx * inner.xy + xy * inner.yy,
        yx * inner.xy + yy * inner.yy,
        xx * inner.x0 + xy * inner.y0 + x0,
        yx * inner.x0 + yy * inner.y0 + y0,
    };
}

Result<std::vector<Color>> fill_colors(json::Value const& fill)
{
    std::vector<Color> colors;
    TRY(colors_of(fill, colors));
    return colors;
}

Result<void> validate_fills(json::Value const& fill)
{
    // Null means no paint only at the top level; as an item of the list it fails with "Invalid
    // fill".
    if (fill.is_null())
        return {};
    if (fill.is_array()) {
        // An array inside the list, a bool or a number has no string "type": "Invalid fill".
        for (auto const& paint : fill.as_array())
            TRY(validate_paint(paint));
        return {};
    }
    return validate_paint(fill);
}

Result<Paint> fill_paint(json::Value const& json_paint, Size box)
{
    Paint paint;
    TRY(graphics::apply_blend(paint, blend_name(json_paint)));
    auto const opacity = number_or(json_paint, "opacity", 1);
    if (auto const type = json_paint["type"].get_string(); type && *type == "gradient") {
        paint.source = TRY(gradient(json_paint, box));
        paint.alpha = opacity;
        return paint;
    }
    auto const colors = TRY(fill_colors(json_paint));
    // A disabled colour paint or a null yields no colours and ends here. Mesh and image paints
    // have already failed in fill_colors as unsupported types.
    if (colors.empty())
        return Error("Missing fill color");
    auto color = ColorF::from(colors.front());
    // Opacity goes into the colour itself and paint.alpha stays 1, so it is not applied twice.
    // Opacity 0.5 on #FF000080 gives 0.5 × 128/255, about 0.25.
    color.a = opacity * color.a;
    paint.source = color;
    return paint;
}

namespace graphics {

Result<void> apply_blend(Paint& paint, std::string_view name)
{
    paint.blend = TRY(blend(name));
    return {};
}

}

}
