/*
 * Checks how a FontRegistry names faces and what it does when a name or alias comes twice. An
 * alias key such as Sora|400|false leads to a registered name, and that name to the record holding
 * the face.
 */
#include "render/font_fixtures.h"
#include "render/fonts/font_registry.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using render::FontRegistry;
using render::Origin;

// Throws on failure because gtest's ASSERT macros can only be used in functions returning void.
render::FaceHandle open(std::string_view file)
{
    auto face = render::Face::open(render::FontBytes::owned(font_fixtures::built_in(file)));
    if (face.is_error())
        throw std::runtime_error(face.error().full_text());
    return face.release_value();
}

TEST(FontRegistry, AliasKeysNameTheFamilyWeightAndSlant)
{
    EXPECT_EQ(render::alias_key("Inter", 400, false), "Inter|400|false");
    EXPECT_EQ(render::alias_key("Noto Sans Symbols 2", -1, true), "Noto Sans Symbols 2|-1|true");
    EXPECT_EQ(render::built_in_name("Inter|400|false"), "Tessary-Inter|400|false");
}

TEST(FontRegistry, EarlierRegistrationsWin)
{
    auto const regular = open("sora-Sora-Regular.ttf");
    auto const bold = open("sora-Sora-Bold.ttf");
    FontRegistry registry;
    EXPECT_TRUE(registry.register_built_in("Sora|400|false", Origin::Engine, regular, "sora-Sora-Regular.ttf"));
    // The same key with another face and origin is refused, and resolve goes on giving the first.
    EXPECT_FALSE(registry.register_built_in("Sora|400|false", Origin::Library, bold, "sora-Sora-Bold.ttf"));
    auto const* found = registry.resolve("Sora|400|false");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Tessary-Sora|400|false");
    EXPECT_EQ(found->origin, Origin::Engine);
    EXPECT_EQ(found->face, regular);

    // Neither add nor set_alias replaces what is there, so the size stays 1.
    registry.add({ "Tessary-Sora|400|false", Origin::Library, bold, "x", {} });
    EXPECT_EQ(registry.find("Tessary-Sora|400|false")->face, regular);
    registry.set_alias("Sora|400|false", "Tessary-Other");
    EXPECT_EQ(registry.alias("Sora|400|false"), "Tessary-Sora|400|false");
    EXPECT_EQ(registry.resolve("Sora|700|false"), nullptr);
    EXPECT_EQ(registry.size(), 1u);
}

}
