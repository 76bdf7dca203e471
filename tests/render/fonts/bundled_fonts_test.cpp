/*
 * Checks the registry of faces that a renderer offers through bundled(). An alias key such as
 * "Inter|900|false" joins family, weight and italic; the tests follow such keys to a registration
 * and compare its origin, file, face and axis coordinates with fixed expectations or with the
 * library's manifest. Two names lead to a registration: resolve() takes an alias key, while find()
 * takes the registration name that aliases() maps the key to. The first tests cover how renderers
 * share a registry within a thread, the later ones its contents.
 */
#include "render/fonts/bundled_fonts.h"
#include "render/fonts/face.h"
#include "render/fonts/font_library.h"
#include "render/fonts/system_fonts.h"
#include "render/renderer.h"
#include "support/matchers.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using render::Origin;
using render::Renderer;

// Throws because the ASSERT macros work only in functions that return void. GoogleTest reports an
// exception that leaves a test body as a failure of that test.
Renderer make_renderer()
{
    auto renderer = Renderer::create();
    if (renderer.is_error())
        throw std::runtime_error("Renderer::create failed: " + renderer.error().full_text());
    return renderer.release_value();
}

// Keyed by tag text, so comparisons don't depend on the order in which the face lists its axes. A
// face without axes gives an empty map.
std::map<std::string, float> coordinates_of(render::Face const& face)
{
    std::map<std::string, float> result;
    for (auto const& coordinate : face.design_coordinates())
        result[render::tag_text(coordinate.axis)] = coordinate.value;
    return result;
}

// A missing file throws, so callers can use the entry without a check of their own.
font_library::Entry const& manifest_entry(std::string_view file)
{
    for (auto const& entry : font_library::built_in_manifest().files) {
        if (entry.file == file)
            return entry;
    }
    throw std::runtime_error("no manifest entry " + std::string(file));
}

TEST(BundledFonts, SecondRendererOfAThreadLoadsNoFontData)
{
    auto const first = make_renderer();
    auto const opened = render::Face::opened_on_this_thread();
    // Without this, a counter that stays at zero would let the comparison below pass. The count
    // may include faces opened by earlier tests on this thread, so only the difference matters.
    EXPECT_GT(opened, 0u);
    auto const second = make_renderer();
    EXPECT_EQ(render::Face::opened_on_this_thread(), opened);
    // The addresses are compared: both renderers have to use the same registry object, not two
    // equal ones.
    EXPECT_EQ(&first.bundled(), &second.bundled());
}

TEST(BundledFonts, AnotherThreadBuildsItsOwnRegistry)
{
    auto const here = make_renderer();
    // The starting values are the opposite of what is expected, so the checks fail if the thread
    // doesn't set them.
    uint64_t opened_before = 1;
    uint64_t opened_after = 0;
    render::FontRegistry const* there = nullptr;
    render::FontRegistry::AliasMap keys;
    std::thread([&] {
        opened_before = render::Face::opened_on_this_thread();
        auto const renderer = make_renderer();
        opened_after = render::Face::opened_on_this_thread();
        // This pointer outlives the renderer it was taken from, so it may only be compared, never
        // followed. The aliases are copied for the same reason.
        there = &renderer.bundled();
        keys = renderer.bundled().aliases();
    }).join();
    EXPECT_EQ(opened_before, 0u);
    EXPECT_GT(opened_after, 0u);
    // "here" is still alive while the other thread builds its registry, so the two can't have had
    // the same address by reuse of memory.
    EXPECT_NE(there, &here.bundled());
    EXPECT_EQ(keys, here.bundled().aliases());
}

TEST(BundledFonts, EachKeyIsDrawnByTheFaceItsRulesChoose)
{
    // The coordinates are compared as a whole, so an empty map demands a face without any axis.
    struct Case {
        std::string_view key;
        Origin origin;
        std::string_view file;
        std::map<std::string, float> coordinates;
    };
    // Poppins at 450 is 50 away from both Regular (400) and Medium (500), which makes it a tie; at
    // 430 it is 30 from Regular and 70 from Medium, so Regular is expected. Inter has a weight
    // axis and sits at exactly 430 instead. Sora at 850 and 900 both end at ExtraBold, the
    // heaviest file expected here.
    std::vector<Case> const cases = {
        // Engine keys win over library keys of the same family and weight.
        { "Inter|900|false", Origin::Engine, "inter-Inter[opsz,wght].ttf", { { "opsz", 14 }, { "wght", 900 } } },
        { "Inter|100|false", Origin::Engine, "inter-Inter[opsz,wght].ttf", { { "opsz", 14 }, { "wght", 100 } } },
        { "Newsreader|200|true", Origin::Engine, "newsreader-Newsreader-ExtraLightItalic.ttf", {} },
        { "Caveat|400|false", Origin::Engine, "caveat-Caveat-Regular.ttf", {} },
        { "Sora|800|false", Origin::Engine, "sora-Sora-ExtraBold.ttf", {} },
        { "IBM Plex Mono|400|false", Origin::Engine, "ibmplexmono-IBMPlexMono-Regular.ttf", {} },
        // Weights outside the engine ranges come from the library.
        { "Newsreader|150|false", Origin::Library, "newsreader-Newsreader-ExtraLight.ttf", {} },
        { "Sora|850|false", Origin::Library, "sora-Sora-ExtraBold.ttf", {} },
        { "Sora|900|false", Origin::Library, "sora-Sora-ExtraBold.ttf", {} },
        { "Sora|430|false", Origin::Library, "sora-Sora-Regular.ttf", {} },
        { "Inter|430|false", Origin::Library, "inter-Inter[opsz,wght].ttf", { { "opsz", 14 }, { "wght", 430 } } },
        { "Inter|430|true", Origin::Library, "inter-Inter-Italic[opsz,wght].ttf", { { "opsz", 14 }, { "wght", 430 } } },
        { "DM Sans|900|true", Origin::Library, "dmsans-DMSans-Italic[opsz,wght].ttf",
            { { "opsz", 9 }, { "wght", 900 } } },
        { "Geist Mono|150|false", Origin::Library, "geistmono-GeistMono[wght].ttf", { { "wght", 150 } } },
        // Static families draw the nearest file; ties go to the file that comes first.
        { "Poppins|450|false", Origin::Library, "poppins-Poppins-Medium.ttf", {} },
        { "Poppins|430|false", Origin::Library, "poppins-Poppins-Regular.ttf", {} },
        { "Poppins|250|true", Origin::Library, "poppins-Poppins-ThinItalic.ttf", {} },
        { "IBM Plex Mono|450|false", Origin::Library, "ibmplexmono-IBMPlexMono-Medium.ttf", {} },
        { "Caveat|100|false", Origin::Library, "caveat-Caveat-Regular.ttf", {} },
        // Italic keys of families without italic faces draw the upright face.
        { "Anton|700|true", Origin::ItalicTwin, "anton-Anton-Regular.ttf", {} },
        { "Caveat|100|true", Origin::ItalicTwin, "caveat-Caveat-Regular.ttf", {} },
        { "Sora|400|true", Origin::ItalicTwin, "sora-Sora-Regular.ttf", {} },
    };
    auto const renderer = make_renderer();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        auto const* registration = renderer.bundled().resolve(c.key);
        // Stops the test here, since the lines below follow the pointer.
        ASSERT_NE(registration, nullptr);
        // The name is built from the requested key for italic twins too, so a twin has a
        // registration of its own even though it draws an upright file.
        EXPECT_EQ(registration->name, "Tessary-" + std::string(c.key));
        EXPECT_EQ(registration->origin, c.origin);
        EXPECT_EQ(registration->file, c.file);
        EXPECT_EQ(coordinates_of(*registration->face), c.coordinates);
    }
}

TEST(BundledFonts, VariableFacesSitAtTheirKeysWeightAndFixedAxes)
{
    auto const renderer = make_renderer();
    for (auto const& [key, name] : renderer.bundled().aliases()) {
        SCOPED_TRACE(key);
        auto const* registration = renderer.bundled().find(name);
        ASSERT_NE(registration, nullptr);
        // The checks below need an entry in the manifest of built-in files, and manifest_entry()
        // throws without one.
        if (registration->origin == Origin::SystemUi)
            continue;
        auto const& entry = manifest_entry(registration->file);
        auto const coordinates = coordinates_of(*registration->face);
        // A file without a weight axis is expected to have no other axis either.
        if (!entry.has_weight_axis()) {
            EXPECT_TRUE(coordinates.empty());
            continue;
        }
        // For "Inter|430|false" the text after the first bar is "430|false", and stoi stops at the
        // next bar, giving 430. This relies on family names that contain no bar.
        auto const weight = std::stoi(key.substr(key.find('|') + 1));
        auto const& range = entry.axes.at("wght");
        // A weight outside the file's axis is held at its nearest end: on an axis from 100 to 800,
        // a key of 900 would sit at 800.
        EXPECT_EQ(coordinates.at("wght"), std::clamp(float(weight), range.min, range.max));
        for (auto const& [axis, value] : coordinates) {
            if (axis != "wght") {
                EXPECT_EQ(value, entry.axes.at(axis).default_value) << axis;
            }
        }
        // The loop above takes its expectation from the manifest; this one fixes the number
        // itself, so a changed default in the manifest is noticed.
        if (key.starts_with("Inter|")) {
            EXPECT_EQ(coordinates.at("opsz"), 14.0f);
        }
    }
}

TEST(BundledFonts, ItalicTwinsShareTheUprightFace)
{
    auto const renderer = make_renderer();
    for (std::string_view family : { "Anton", "Caveat", "Sora", "Noto Sans Math", "Outfit" }) {
        SCOPED_TRACE(family);
        auto const* upright = renderer.bundled().resolve(render::alias_key(family, 600, false));
        auto const* italic = renderer.bundled().resolve(render::alias_key(family, 600, true));
        ASSERT_NE(upright, nullptr);
        ASSERT_NE(italic, nullptr);
        // Faces are compared by identity, which shows that a twin doesn't open the file a second
        // time. The registrations themselves differ, as each carries its own key's name.
        EXPECT_EQ(italic->face, upright->face);
    }
}

TEST(BundledFonts, SystemUiIsUprightAndTakenFromTheInterfaceFaces)
{
    auto const renderer = make_renderer();
    // The interface face depends on the machine, so the test asks only that its family is one of
    // these, not which one.
    auto const families = system_fonts::system_ui_families();
    for (auto const weight : font_library::k_weights) {
        SCOPED_TRACE(weight);
        // Unlike library families without italic files, "system-ui" gets no italic twin.
        EXPECT_FALSE(renderer.bundled().has_alias(render::alias_key("system-ui", weight, true)));
        auto const* registration = renderer.bundled().resolve(render::alias_key("system-ui", weight, false));
        ASSERT_NE(registration, nullptr);
        EXPECT_EQ(registration->origin, Origin::SystemUi);
        EXPECT_NE(std::find(families.begin(), families.end(), registration->face->family_name()), families.end());
    }
}

TEST(BundledFonts, EmojiFaceIsRegisteredWithoutAnAliasKey)
{
    auto const renderer = make_renderer();
    auto const* emoji = renderer.bundled().find(render::k_emoji_name);
    ASSERT_NE(emoji, nullptr);
    EXPECT_EQ(emoji->origin, Origin::Emoji);
    EXPECT_EQ(emoji->face->family_name(), system_fonts::k_emoji_family);
    // The face can be reached by its registration name only, so no family, weight and style may
    // lead to it.
    for (auto const& [key, name] : renderer.bundled().aliases())
        EXPECT_NE(name, render::k_emoji_name) << key;
}

// The counts follow from the shipped files: 57 families and styles at 19 weights, of which 85
// keys are engine faces; 11 families without italic files give 209 twins; 19 "system-ui" keys.
TEST(BundledFonts, RegistersEveryKeyOfTheShippedFiles)
{
    auto const renderer = make_renderer();
    std::map<Origin, size_t> by_origin;
    for (auto const& [key, name] : renderer.bundled().aliases())
        ++by_origin[renderer.bundled().find(name)->origin];
    // 57 * 19 = 1083 keys split into 85 engine and 998 library ones; with 11 * 19 = 209 twins and
    // 19 interface keys that makes 1311. Comparing whole maps also fails on an origin that isn't
    // listed here.
    EXPECT_EQ(by_origin,
        (std::map<Origin, size_t> {
            { Origin::Engine, 85 }, { Origin::Library, 998 }, { Origin::ItalicTwin, 209 }, { Origin::SystemUi, 19 } }));
    // Every key plus the emoji face.
    EXPECT_EQ(renderer.bundled().size(), 1311u + 1u);
    // A licence text registered as a face would show up here by its file name.
    for (auto const& [name, registration] : renderer.bundled().registrations())
        EXPECT_FALSE(registration.file.ends_with("-OFL.txt")) << name;
}

TEST(BundledFonts, EngineFilesAreLibraryFiles)
{
    for (auto const& engine : render::engine_faces()) {
        SCOPED_TRACE(std::string(engine.family) + (engine.italic ? " italic" : ""));
        for (auto const file : engine.files) {
            // The lookup throws when an engine file isn't in the manifest, so this line is itself
            // part of the check.
            auto const& entry = manifest_entry(file);
            EXPECT_EQ(entry.family, engine.family);
            EXPECT_EQ(entry.italic, engine.italic);
        }
    }
    // Only the part up to the first hyphen is dropped; later hyphens belong to the file's own
    // name.
    EXPECT_EQ(render::engine_file_name("sora-Sora-Regular.ttf"), "Sora-Regular.ttf");
    EXPECT_EQ(render::engine_file_name("inter-Inter[opsz,wght].ttf"), "Inter[opsz,wght].ttf");
}

}
