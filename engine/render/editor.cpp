/*
 * Builds the JSON an editor works from: records of a laid-out page's visible nodes, and the font
 * families with their styles and weights. editor_geometry starts a GeometryWalk at the page's
 * root; walk adds a node's record before going to its children, so a parent comes ahead of its
 * descendants. What a node passes down travels in a new Context, while the records collect in the
 * walk. editor_fonts is separate: it merges the bundled aliases with the system's faces in sorted
 * maps, which also fix the order of its output.
 */
#include "render/editor.h"

#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "render/fonts/system_fonts.h"
#include "render/page/page_layout.h"
#include "render/renderer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace render {

namespace {

// Radians per degree, negative: a positive "rotation" turns counter-clockwise on a screen whose y
// axis points down.
constexpr double k_radians_per_degree = -0.017453292519943295;

using Matrix = std::array<double, 6>;

// A number for a record; a value that is not finite comes out as null.
json::Value number(double value)
{
    return std::isfinite(value) ? json::Value(value) : json::Value();
}

json::Value matrix_json(Matrix const& matrix)
{
    std::vector<json::Value> items;
    items.reserve(matrix.size());
    for (auto const value : matrix)
        items.push_back(number(value));
    return json::Value::array(std::move(items));
}

// What a node hands its children.
struct Context {
    Matrix matrix;
    // The clip objects that apply, outermost first.
    json::Value clips;
    // The product of the opacities from the root down; it decides what is visible and is not
    // written to a record.
    float opacity;
    json::Value background;
};

class GeometryWalk {
public:
    explicit GeometryWalk(Page const& page)
        : m_page(page)
    {
    }

    // Adds the node and its visible descendants. A disabled or fully transparent node ends its
    // branch before it counts towards the limit. The index is the position among all the parent's
    // children, hidden ones included, so the indexes of recorded siblings can have gaps.
    Result<void> walk(Node const& node, Node const* parent, size_t index, Context const& context)
    {
        auto const& data = node.data;
        if (data["enabled"].get_bool() == false)
            return {};
        float opacity = context.opacity;
        if (auto const own = data["opacity"].get_number())
            opacity = opacity * float(*own);
        // Negated so that a NaN product ends the branch too, which a test for "<= 0" would let
        // through.
        if (!(opacity > 0))
            return {};
        if (m_records.size() >= k_max_editor_elements)
            return Error("Editor supports up to 10,000 visible elements per root");

        auto const found = m_page.nodes.find(node.path);
        VERIFY(found != m_page.nodes.end());
        auto const& box = m_page.tree.box(found->second);

        // Negative zero is what a "rotation" of 0 gives when multiplied by the negative constant,
        // so a missing rotation and a rotation of 0 compute alike.
        double theta = -0.0;
        if (auto const rotation = data["rotation"].get_number())
            theta = double(float(*rotation)) * k_radians_per_degree;
        auto const [a, b, c, d, e, f] = context.matrix;
        double const x = box.x;
        double const y = box.y;
        double const cosine = std::cos(theta);
        double const sine = std::sin(theta);
        // The parent's matrix applied after a turn about the box's corner and a move to its place.
        // The six numbers map (x, y) to (a x + c y + e, b x + d y + f). Under an identity parent,
        // a box at (10, 20) with rotation 90 has a cosine of about 0 and a sine of -1, giving 0,
        // -1, 1, 0, 10, 20: its x axis points up the screen.
        Matrix const matrix { a * cosine + c * sine, b * cosine + d * sine, c * cosine - a * sine,
            d * cosine - b * sine, e + a * x + c * y, f + b * x + d * y };

        auto clips = context.clips;
        if (data["clip"].get_bool() == true) {
            auto const radius = data["cornerRadius"].get_number();
            clips = clips.appended(json::Value::object({
                { "height", number(box.height) },
                { "matrix", matrix_json(matrix) },
                { "radius", number(radius ? double(float(*radius)) : 0.0) },
                { "width", number(box.width) },
            }));
        }

        auto const type = data["type"].get_string();
        auto background = context.background;
        // Only a fill that is a single "#" string replaces the inherited background; an array or
        // object fill leaves it as it was.
        if (auto const fill = data["fill"].get_string(); fill && fill->starts_with('#') && type != "text")
            background = json::Value(*fill);

        bool free = true;
        if (parent) {
            auto const& parent_data = parent->data;
            free = parent_data["type"].get_string() == "group" || parent_data["layout"].get_string() == "none"
                || data["layoutPosition"].get_string() == "absolute";
        }
        json::Value parent_layout;
        if (parent)
            parent_layout = json::Value(parent->data["layout"].get_string().value_or("horizontal"));
        auto const in_instance = [](std::string_view path) { return path.find('/') != std::string_view::npos; };
        bool const can_reorder = parent && !in_instance(node.path) && !in_instance(parent->path);

        // The signature hashes the same data that goes under "properties", so moving or resizing
        // the box by layout alone does not change it.
        m_records.push_back(json::Value::object({
            { "background", background },
            { "canReorder", json::Value(can_reorder) },
            { "childCount", json::Value(node.children.size()) },
            { "clips", clips },
            { "editSignature", json::Value(crypto::sha256_hex(json::write_compact(data))) },
            { "height", number(box.height) },
            { "index", json::Value(index) },
            { "kind", json::Value(type.value_or("")) },
            { "localX", number(box.x) },
            { "localY", number(box.y) },
            { "matrix", matrix_json(matrix) },
            { "name", json::Value(data["name"].get_string().value_or("")) },
            { "parent", parent ? json::Value(parent->path) : json::Value() },
            { "parentLayout", parent_layout },
            { "path", json::Value(node.path) },
            { "positionMode", json::Value(free ? "free" : "flow") },
            { "properties", data },
            { "width", number(box.width) },
        }));

        // A text is a leaf of the layout: its children have no box and are never drawn.
        if (type == "text")
            return {};
        Context const inner { matrix, std::move(clips), opacity, std::move(background) };
        for (size_t i = 0; i < node.children.size(); ++i)
            TRY(walk(node.children[i], &node, i, inner));
        return {};
    }

    std::vector<json::Value> take() && { return std::move(m_records); }

private:
    Page const& m_page;
    std::vector<json::Value> m_records;
};

// The styles and weights gathered for one family.
using Styles = std::map<std::string, std::set<int64_t>>;

}

Result<std::vector<json::Value>> Renderer::editor_geometry(Page const& page) const
{
    auto const page_clip = json::Value::object({
        { "height", number(page.report.height) },
        { "matrix", json::Value::array({ 1, 0, 0, 1, 0, 0 }) },
        { "radius", json::Value(0) },
        { "width", number(page.report.width) },
    });
    Context const root { { 1, 0, 0, 1, 0, 0 }, json::Value::array({ page_clip }), 1.0f, json::Value("#ffffff") };
    GeometryWalk walk(page);
    TRY(walk.walk(page.root, nullptr, 0, root));
    return std::move(walk).take();
}

json::Value Renderer::editor_fonts() const
{
    std::map<std::string, Styles> families;
    for (auto const& [key, name] : m_bundled->aliases()) {
        std::string_view const text = key;
        // Split from the right, so a family name may itself contain a bar. In "Some Sans|700|true"
        // the last bar is at 13 and the one before at 9: the family is the first 9 characters, the
        // weight the 3 from position 10, and the style italic.
        auto const flag_at = text.rfind('|');
        auto const weight_at = text.rfind('|', flag_at - 1);
        auto const family = text.substr(0, weight_at);
        auto const weight = text.substr(weight_at + 1, flag_at - weight_at - 1);
        auto const style = text.substr(flag_at + 1) == "true" ? "italic" : "normal";
        int64_t value = 0;
        std::from_chars(weight.data(), weight.data() + weight.size(), value);
        families[std::string(family)][style].insert(value);
    }
    // Must be taken before the system's families join the map, after which the two sources look
    // the same.
    std::set<std::string> built_in;
    for (auto const& [family, styles] : families)
        built_in.insert(family);

    auto const& installed = system_fonts();
    for (auto const& family : installed.families()) {
        if (family.starts_with('.'))
            continue;
        for (auto const& face : installed.faces(family)) {
            // The map entry is made only for a face that passes, so a system family with no such
            // face adds nothing to the list.
            if (!system_fonts::same_family(face.family, family) || face.style.width != system_fonts::k_normal_width
                || face.style.slant == system_fonts::Slant::Oblique)
                continue;
            auto const style = face.style.slant == system_fonts::Slant::Italic ? "italic" : "normal";
            families[family][style].insert(face.style.weight);
        }
    }

    std::vector<json::Value> entries;
    entries.reserve(families.size());
    for (auto const& [family, styles] : families) {
        std::vector<json::Member> members;
        for (auto const& [style, weights] : styles) {
            std::vector<json::Value> list(weights.begin(), weights.end());
            members.push_back({ style, json::Value::array(std::move(list)) });
        }
        // A family both bundled and on the system lists the weights of both, yet its "installed"
        // is false: a bundled 400 and a system 900 give 400 and 900.
        entries.push_back(json::Value::object({
            { "family", json::Value(family) },
            { "installed", json::Value(!built_in.contains(family)) },
            { "styles", json::Value::object(std::move(members)) },
        }));
    }
    return json::Value::array(std::move(entries));
}

}
