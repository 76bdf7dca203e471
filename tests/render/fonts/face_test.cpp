/*
 * Checks how a face is opened from bytes in memory, and what it then reports about its axes, names
 * and tables. Fonts come from the built-in files through font_fixtures, whose own directory reader
 * serves as the independent reference for table order and contents. The last test uses a
 * per-thread count of opened faces to tell refused bytes from accepted ones.
 */
#include "render/font_fixtures.h"
#include "render/fonts/face.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using render::Coordinate;
using render::Face;
using render::FontBytes;
using render::make_tag;

std::map<std::string, float> coordinates_of(Face const& face)
{
    std::map<std::string, float> result;
    for (auto const& coordinate : face.design_coordinates())
        result[render::tag_text(coordinate.axis)] = coordinate.value;
    return result;
}

TEST(Tags, PackTheFirstCharacterHighest)
{
    // The characters w, g, h and t are 0x77, 0x67, 0x68 and 0x74, and the first lands in the top
    // byte.
    EXPECT_EQ(make_tag("wght"), 0x77676874u);
    EXPECT_EQ(make_tag("OS/2"), 0x4F532F32u);
    EXPECT_EQ(render::tag_text(0x77676874u), "wght");
    // A short tag is padded with spaces, as in "cvt ".
    EXPECT_EQ(make_tag("cvt"), make_tag("cvt "));
}

TEST(Faces, OpenEachInstanceAtItsDesignCoordinates)
{
    auto const inter = font_fixtures::built_in("inter-Inter[opsz,wght].ttf");
    struct Case {
        std::string_view name;
        std::vector<Coordinate> coordinates;
        std::map<std::string, float> design;
    };
    // The expected values show the axis limits: a weight of 1000 is held at 900, and an optical
    // size of 2 is raised to 14. An axis that isn't requested stays at its default.
    std::vector<Case> const cases = {
        { "default instance", {}, { { "opsz", 14 }, { "wght", 400 } } },
        { "weight only", { { make_tag("wght"), 650 } }, { { "opsz", 14 }, { "wght", 650 } } },
        { "both axes", { { make_tag("wght"), 300 }, { make_tag("opsz"), 32 } }, { { "opsz", 32 }, { "wght", 300 } } },
        { "clamped to the axis", { { make_tag("wght"), 1000 }, { make_tag("opsz"), 2 } },
            { { "opsz", 14 }, { "wght", 900 } } },
        { "axes the font lacks are ignored", { { make_tag("wdth"), 75 } }, { { "opsz", 14 }, { "wght", 400 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const face = Face::open(FontBytes::owned(inter), 0, c.coordinates);
        ASSERT_THAT(face, IsOk());
        EXPECT_EQ(coordinates_of(*face.value()), c.design);
        // coordinates() gives back the request as it was made, not the result: 1000 stays 1000
        // here, and the "wdth" value is kept although the font has no such axis.
        EXPECT_EQ(face.value()->coordinates(), c.coordinates);
    }
    // Two instances of one file are two faces that do not disturb each other.
    auto const light = Face::open(FontBytes::owned(inter), 0, { { make_tag("wght"), 300 } });
    auto const bold = Face::open(FontBytes::owned(inter), 0, { { make_tag("wght"), 800 } });
    ASSERT_THAT(light, IsOk());
    ASSERT_THAT(bold, IsOk());
    // Both faces are open before either is read, so an axis setting shared between them would show
    // up as 800 here.
    EXPECT_EQ(coordinates_of(*light.value()).at("wght"), 300.0f);
    EXPECT_EQ(coordinates_of(*bold.value()).at("wght"), 800.0f);
}

TEST(Faces, StaticFacesIgnoreCoordinates)
{
    auto const face
        = Face::open(FontBytes::owned(font_fixtures::built_in("sora-Sora-Bold.ttf")), 0, { { make_tag("wght"), 300 } });
    ASSERT_THAT(face, IsOk());
    // The requested weight of 300 has no effect: without axes there is nothing to report, and the
    // style stays Bold.
    EXPECT_TRUE(face.value()->design_coordinates().empty());
    EXPECT_EQ(face.value()->family_name(), "Sora");
    EXPECT_EQ(face.value()->style_name(), "Bold");
    EXPECT_EQ(face.value()->postscript_name(), "Sora-Bold");
}

TEST(Faces, ListTheirTablesInDirectoryOrder)
{
    auto const font = font_fixtures::built_in(font_fixtures::k_source);
    std::vector<uint32_t> directory;
    std::string os2;
    for (auto const& table : font_fixtures::tables(font)) {
        directory.push_back(table.tag);
        if (table.tag == make_tag("OS/2"))
            os2 = table.bytes;
    }
    auto const face = Face::open(FontBytes::owned(font));
    ASSERT_THAT(face, IsOk());
    EXPECT_EQ(face.value()->table_tags(), directory);
    EXPECT_EQ(face.value()->table(make_tag("OS/2")), os2);
    // A missing table gives an empty optional, which keeps it distinct from a table of zero
    // length.
    EXPECT_FALSE(face.value()->table(make_tag("zzzz")).has_value());
}

TEST(Faces, RefuseBytesThatAreNoFont)
{
    // Earlier tests may have opened faces on this thread, so the count is compared with its value
    // at the start.
    auto const before = Face::opened_on_this_thread();
    EXPECT_THAT(Face::open(FontBytes::owned(std::string(64, 'x'))),
        FailsWith("Font data can't be opened (FreeType error 0x55)"));
    EXPECT_EQ(Face::opened_on_this_thread(), before);
    ASSERT_THAT(Face::open(FontBytes::owned(font_fixtures::built_in(font_fixtures::k_source))), IsOk());
    // The refused bytes left the count alone and the real font raises it by one, which shows that
    // only successful opens are counted.
    EXPECT_EQ(Face::opened_on_this_thread(), before + 1);
}

}
