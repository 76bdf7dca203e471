/*
 * Checks the pass that rewrites older node data in place: icon fonts and prompts become current
 * node types, and sizes such as fill_container(1280) become a number or a bare keyword. Each test
 * builds a node tree from JSON text, runs the pass on its root, then compares the data or the
 * error message. The flag for numeric fallbacks matters for the root alone; below it a fallback
 * gives way to its keyword even when the flag is on.
 */
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "render/page/compat.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using render::compat::normalize;
using render::compat::NumericFallbacks;

// A node of this data with these children (their paths are their ids).
Node node_of(std::string_view data, std::vector<Node> children = {})
{
    auto value = json::read_strict(data);
    if (value.is_error())
        throw std::runtime_error("bad JSON in test: " + value.error().full_text());
    // A node without an id gets the path n, which is why an expected error below ends in "at n".
    auto const id = value.value()["id"].get_string();
    // Braces evaluate left to right, so the id is copied before the value it comes from is
    // released.
    return { std::string(id.value_or("n")), value.release_value(), std::move(children) };
}

std::string compact(Node const& node)
{
    return json::write_compact(node.data);
}

TEST(Compat, RewritesOlderNodeTypes)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        std::string_view rewritten;
    };
    // A prompt shows the widest change: its layout becomes none and its stroke an object of
    // thickness 1, while the old strokeWidth of 4 stays in the data. Type names match by exact
    // case, unlike font families. The expected keys are in alphabetical order, as the writer puts
    // them out.
    static constexpr Case cases[] = {
        { "an icon font of Lucide in any case becomes a Lucide icon",
            R"j({"id": "n", "type": "icon_font", "iconFontFamily": "LuCiDe", "iconFontName": "wrench"})j",
            R"j({"icon":"wrench","iconFontFamily":"LuCiDe","iconFontName":"wrench","id":"n","library":"lucide","type":"icon"})j" },
        { "an icon font without a family is Lucide, without a name null",
            R"j({"id": "n", "type": "icon_font", "iconFontFamily": 7})j",
            R"j({"icon":null,"iconFontFamily":7,"id":"n","library":"lucide","type":"icon"})j" },
        { "a prompt becomes a free-placement frame with its fill and stroke",
            R"j({"id": "n", "type": "prompt", "layout": "vertical", "stroke": "#000000", "strokeWidth": 4})j",
            R"j({"fill":"#fff5cc","id":"n","layout":"none","stroke":{"fill":"#d9bd68","thickness":1},"strokeWidth":4,"type":"frame"})j" },
        { "other types stay", R"j({"id": "n", "type": "Icon_Font"})j", R"j({"id":"n","type":"Icon_Font"})j" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = node_of(c.data);
        ASSERT_THAT(normalize(node, NumericFallbacks::On), IsOk());
        EXPECT_EQ(compact(node), c.rewritten);
    }
}

TEST(Compat, FallbackSizesAreNumbersForTheNodeAskedForAndKeywordsBelowIt)
{
    // Three levels tell the root apart from what is below it: 1280 becomes 1280.0 on the root,
    // while the 300 on its child and the 1 on its grandchild are dropped.
    auto node = node_of(R"j({"id": "root", "width": "fill_container(1280)", "height": "fit_content(720.5)"})j",
        { node_of(R"j({"id": "a", "width": "fit_content(300)", "height": "fill_container(0)"})j",
            { node_of(R"j({"id": "b", "width": "fill_container(1)"})j") }) });
    ASSERT_THAT(normalize(node, NumericFallbacks::On), IsOk());
    EXPECT_EQ(compact(node), R"j({"height":720.5,"id":"root","width":1280.0})j");
    EXPECT_EQ(compact(node.children[0]), R"j({"height":"fill_container","id":"a","width":"fit_content"})j");
    EXPECT_EQ(compact(node.children[0].children[0]), R"j({"id":"b","width":"fill_container"})j");

    auto off = node_of(R"j({"id": "root", "width": "fill_container(1280)"})j");
    ASSERT_THAT(normalize(off, NumericFallbacks::Off), IsOk());
    EXPECT_EQ(compact(off), R"j({"id":"root","width":"fill_container"})j");
}

TEST(Compat, LeavesOtherSizesAsTheyAre)
{
    // Empty brackets, a missing closing bracket or a longer keyword leave the text alone instead
    // of raising an error. A plain 40000 stays as well, since the upper limit is applied to
    // fallbacks and not to ordinary numbers.
    for (auto const* size : { R"j("fill_container")j", R"j("fill_container()")j", R"j("fit_content(300")j",
             R"j("fill_containers(3)")j", R"j("auto")j", "40000", "null" }) {
        SCOPED_TRACE(size);
        auto const data = std::string(R"j({"id": "n", "width": )j") + size + "}";
        auto node = node_of(data);
        ASSERT_THAT(normalize(node, NumericFallbacks::On), IsOk());
        EXPECT_EQ(node.data, node_of(data).data);
    }
}

TEST(Compat, RefusesBadFallbacksAndIconFamilies)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        std::string_view error;
    };
    // The limit is inclusive: 32768 is accepted and 40000 is refused. An empty error stands for
    // success, and the height "x(" in that case is no fallback form, so it does no harm. Text such
    // as abc is refused with the reason it did not read as a number, while -1 and inf get the
    // plain message.
    static constexpr Case cases[] = {
        { "a fallback that is not a number", R"j({"width": "fit_content(abc)"})j",
            "Invalid legacy dimension fallback: invalid float literal" },
        { "a fallback below 0", R"j({"height": "fit_content(-1)"})j", "Invalid legacy dimension fallback" },
        { "a fallback above the largest page", R"j({"width": "fill_container(40000)"})j",
            "Invalid legacy dimension fallback" },
        { "a fallback that is not finite", R"j({"width": "fill_container(inf)"})j",
            "Invalid legacy dimension fallback" },
        { "the largest page side is a fallback", R"j({"width": "fill_container(32768)", "height": "x("})j", "" },
        { "an icon font of another family", R"j({"type": "icon_font", "iconFontFamily": "Material"})j",
            "Unsupported icon font family at n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = node_of(c.data);
        if (c.error.empty())
            EXPECT_THAT(normalize(node, NumericFallbacks::On), IsOk());
        else
            EXPECT_THAT(normalize(node, NumericFallbacks::On), FailsWith(c.error));
    }

    // The failure comes from the second child, so the pass has to walk the siblings and name the
    // path of the node at fault instead of the root's.
    auto nested = node_of(R"j({"id": "root"})j",
        { node_of(R"j({"id": "a"})j"), node_of(R"j({"id": "b", "type": "icon_font", "iconFontFamily": "fa"})j") });
    EXPECT_THAT(normalize(nested, NumericFallbacks::On), FailsWith("Unsupported icon font family at b"));
}

}
