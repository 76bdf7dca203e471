/*
 * Records drawing calls as a flat list of commands and turns such a list into text. Canvas appends
 * to m_list in call order and draws nothing itself; m_depth rises when a save or a layer opens and
 * falls when one closes. DisplayList::dump visits the commands with Dumper, which counts levels
 * again for its indent, so a list filled without a Canvas can be dumped too. The text helpers
 * above Dumper set the format, so a change in one shows in each dump line built from it.
 */
#include "render/drawing/display_list.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace render {

namespace {

std::string number(float value)
{
    // Formatted as a float, not widened to double, so 0.1f comes out as "0.1" and not
    // "0.10000000149011612".
    return fmt::format("{}", value);
}

std::string color_text(ColorF const& color)
{
    // The clamp keeps a channel to two hexadecimal digits: 1.2 would otherwise become 306, written
    // "132". Halves round up, so 0.5 gives 127.5, then 128, written "80".
    auto const byte = [](float channel) { return unsigned(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255)); };
    return fmt::format("#{:02x}{:02x}{:02x}{:02x}", byte(color.r), byte(color.g), byte(color.b), byte(color.a));
}

std::string affine_text(Affine const& m)
{
    return fmt::format(
        "[{} {} {} {} {} {}]", number(m.xx), number(m.yx), number(m.xy), number(m.yy), number(m.x0), number(m.y0));
}

std::string rect_text(Rect const& r)
{
    return fmt::format("{} {} {} {}", number(r.x), number(r.y), number(r.width), number(r.height));
}

std::string path_text(Path const& path)
{
    return fmt::format("{}\"{}\"", path.fill_rule() == FillRule::EvenOdd ? "evenodd " : "", path.to_svg());
}

std::string paint_text(Paint const& paint)
{
    std::string out;
    if (auto const* color = std::get_if<ColorF>(&paint.source)) {
        out = color_text(*color);
    } else {
        auto const& gradient = std::get<Gradient>(paint.source);
        // Indexed by the numeric value of GradientKind, so the names must stay in the enum's
        // order, and a new kind needs a name here.
        static constexpr std::string_view kinds[] = { "linear", "radial", "angular" };
        out = fmt::format("{}-gradient", kinds[size_t(gradient.kind)]);
        if (gradient.kind == GradientKind::Linear)
            out += fmt::format(" {} {} {} {}", number(gradient.start.x), number(gradient.start.y),
                number(gradient.end.x), number(gradient.end.y));
        else
            out += " " + affine_text(gradient.placement);
        for (auto const& stop : gradient.stops)
            out += fmt::format(" {}@{}", color_text(stop.color), number(stop.position));
        if (paint.alpha != 1)
            out += fmt::format(" alpha {}", number(paint.alpha));
    }
    if (paint.blend != BlendMode::Normal)
        out += fmt::format(" blend {}", blend_mode_name(paint.blend));
    return out;
}

// The visitor behind dump, with an overload for each alternative of Command; std::visit does not
// compile when one is missing. The text and the level count are references to dump's locals, which
// must outlive the visitor.
struct Dumper {
    std::string& out;
    size_t& depth;

    void line(std::string const& text)
    {
        out.append(depth * 2, ' ');
        out += text;
        out += '\n';
    }

    void operator()(SaveCommand const&)
    {
        line("save");
        depth += 1;
    }
    void operator()(RestoreCommand const&)
    {
        // Lowered before the line is written, so a restore lines up with its save, which raises
        // the depth after its own line. The comparison subtracts 1 or 0: an unmatched restore at
        // depth 0 stays at the left edge instead of wrapping the unsigned count.
        depth -= depth > 0;
        line("restore");
    }
    void operator()(TransformCommand const& c) { line("transform " + affine_text(c.matrix)); }
    void operator()(ClipCommand const& c) { line("clip " + path_text(c.path)); }
    void operator()(BeginLayerCommand const& c)
    {
        line(fmt::format("layer alpha {} blur {}", number(c.alpha), number(c.blur_sigma)));
        depth += 1;
    }
    void operator()(EndLayerCommand const&)
    {
        depth -= depth > 0;
        line("end-layer");
    }
    void operator()(BackdropBlurCommand const& c)
    {
        line(fmt::format("backdrop-blur {} {}", number(c.sigma), path_text(c.shape)));
    }
    void operator()(FillCommand const& c) { line(fmt::format("fill {} {}", paint_text(c.paint), path_text(c.path))); }
    void operator()(PathPaintCommand const& c)
    {
        auto const& item = c.item;
        std::string how = "fill";
        if (item.stroke)
            how = fmt::format("stroke {}", number(item.stroke->width));
        line(fmt::format(
            "path {} {} {} {}", how, paint_text(item.paint), affine_text(item.transform), path_text(item.path)));
    }
    void operator()(MeshCommand const& c)
    {
        // Just the number of patches is written, so two meshes whose patches differ in content can
        // dump alike.
        line(fmt::format(
            "mesh {} patches alpha {} clip {}", c.mesh.patches.size(), number(c.mesh.alpha), path_text(c.mesh.clip)));
    }
    void operator()(ShadowCommand const& c)
    {
        line(fmt::format("shadow {} {} sigma {} offset {} {} {}", c.kind == ShadowKind::Drop ? "drop" : "inner",
            color_text(c.color), number(c.sigma), number(c.offset.x), number(c.offset.y), path_text(c.shape)));
    }
    void operator()(ImageCommand const& c)
    {
        // A command without an image is written as 0x0, since the null handle must not be
        // dereferenced.
        line(fmt::format("image {}x{} from {} to {} alpha {}", c.image ? c.image->width : 0,
            c.image ? c.image->height : 0, rect_text(c.source), rect_text(c.destination), number(c.alpha)));
    }
    void operator()(GlyphsCommand const& c)
    {
        std::string positions;
        for (auto const& p : c.positions)
            positions += fmt::format(" {},{}", number(p.x), number(p.y));
        // Glyph ids and clusters are left out, so runs that differ in those alone dump the same.
        line(fmt::format("glyphs \"{}\" {} {} {}\"{}\"{}", c.face_name, number(c.font_size), paint_text(c.paint),
            c.right_to_left ? "rtl " : "", c.text, positions));
    }
    void operator()(LinkCommand const& c) { line(fmt::format("link {} {}", rect_text(c.rect), c.url)); }
};

}

std::string DisplayList::dump() const
{
    std::string out;
    size_t depth = 0;
    Dumper dumper { out, depth };
    for (auto const& command : commands)
        std::visit(dumper, command);
    return out;
}

void Canvas::save()
{
    m_list.commands.emplace_back(SaveCommand {});
    m_depth += 1;
}

void Canvas::restore()
{
    // Checked before anything is appended, as m_depth is unsigned and would wrap below 0. Saves
    // and layers share this count, so it cannot tell them apart: the caller must close each with
    // its own kind.
    VERIFY(m_depth > 0);
    m_list.commands.emplace_back(RestoreCommand {});
    m_depth -= 1;
}

void Canvas::transform(Affine const& matrix)
{
    m_list.commands.emplace_back(TransformCommand { matrix });
}

void Canvas::clip(Path path)
{
    m_list.commands.emplace_back(ClipCommand { std::move(path) });
}

void Canvas::begin_layer(float alpha, float blur_sigma)
{
    m_list.commands.emplace_back(BeginLayerCommand { alpha, blur_sigma });
    m_depth += 1;
}

void Canvas::end_layer()
{
    VERIFY(m_depth > 0);
    m_list.commands.emplace_back(EndLayerCommand {});
    m_depth -= 1;
}

void Canvas::backdrop_blur(Path shape, float sigma)
{
    m_list.commands.emplace_back(BackdropBlurCommand { std::move(shape), sigma });
}

void Canvas::fill(Path path, Paint paint)
{
    m_list.commands.emplace_back(FillCommand { std::move(path), std::move(paint) });
}

void Canvas::draw(PathPaint item)
{
    m_list.commands.emplace_back(PathPaintCommand { std::move(item) });
}

void Canvas::draw(Mesh mesh)
{
    m_list.commands.emplace_back(MeshCommand { std::move(mesh) });
}

void Canvas::shadow(ShadowCommand shadow)
{
    m_list.commands.emplace_back(std::move(shadow));
}

void Canvas::image(ImageCommand image)
{
    m_list.commands.emplace_back(std::move(image));
}

void Canvas::glyphs(GlyphsCommand glyphs)
{
    m_list.commands.emplace_back(std::move(glyphs));
}

void Canvas::link(Rect rect, std::string url)
{
    m_list.commands.emplace_back(LinkCommand { rect, std::move(url) });
}

}
