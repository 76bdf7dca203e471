/*
 * Checks the reading of a font manifest, the manifest built into the program, and the arithmetic
 * that picks a file and its axis positions for a requested weight. The parsing tests feed small
 * JSON texts to parse_manifest: one that reads, and a table of texts that fail with a given error.
 * The built-in tests hold the manifest, the embedded files and the licences against each other, so
 * adding or removing a font means changing all of them and the counts here together. The scoring
 * tests build Entry values by hand and need no font files.
 */
#include "render/fonts/font_library.h"
#include "render/fonts/library_fonts.h"
#include "support/matchers.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using font_library::Entry;

TEST(FontLibraryManifest, ReadsEntriesWithTheirDefaults)
{
    // The second entry has only family and file, so its weight must read as 0. The first leaves
    // out italic and axes, which must read as false and empty.
    auto const manifest = font_library::parse_manifest(R"({"googleFontsCommit": "x", "files": [
        {"family": "A", "file": "a-A-Regular.ttf", "weight": 400, "url": "https://example.com", "sha256": "0"},
        {"family": "A", "file": "a-OFL.txt"},
        {"family": "B", "file": "b-B[wght].ttf", "italic": true, "weight": 300,
         "axes": {"wght": {"min": 100, "max": 900, "default": 300}, "opsz": {"min": 8, "max": 72.5, "default": 12}}}
    ]})");
    ASSERT_THAT(manifest, IsOk());
    auto const& files = manifest.value().files;
    // Asserted rather than expected, because the indexing below would run past the end of a
    // shorter vector.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].family, "A");
    EXPECT_EQ(files[0].weight, 400);
    EXPECT_FALSE(files[0].italic);
    EXPECT_TRUE(files[0].axes.empty());
    EXPECT_EQ(files[1].weight, 0);
    EXPECT_TRUE(files[2].italic);
    EXPECT_TRUE(files[2].has_weight_axis());
    // 72.5 and 300 have exact float values, so plain equality works here.
    EXPECT_EQ(files[2].axes.at("opsz").max, 72.5f);
    EXPECT_EQ(files[2].axes.at("wght").default_value, 300.0f);
}

TEST(FontLibraryManifest, RefusesAMalformedManifestWhole)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view error;
    };
    // In the last case the text is 11 characters long, and the error points one past its end, at
    // column 12.
    static constexpr Case cases[] = {
        { "no files", R"({"fonts": []})", "missing field `files`" },
        { "files not a list", R"({"files": {}})", "invalid type: map, expected a sequence" },
        { "missing family", R"({"files": [{"file": "a.ttf"}]})", "missing field `family`" },
        { "missing file", R"({"files": [{"family": "A"}]})", "missing field `file`" },
        { "a key given twice", R"({"files": [{"family": "A", "file": "a.ttf", "weight": 1, "weight": 2}]})",
            "duplicate field `weight`" },
        { "italic of the wrong type", R"({"files": [{"family": "A", "file": "a.ttf", "italic": "yes"}]})",
            "invalid type: string \"yes\", expected a boolean" },
        { "fractional weight", R"({"files": [{"family": "A", "file": "a.ttf", "weight": 400.5}]})",
            "invalid type: floating point `400.5`, expected i64" },
        { "axis without a default",
            R"({"files": [{"family": "A", "file": "a.ttf", "axes": {"wght": {"min": 1, "max": 2}}}]})",
            "missing field `default`" },
        { "not JSON", R"({"files": [)", "unexpected end of JSON input at line 1 column 12" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(font_library::parse_manifest(c.text), FailsWith(c.error));
    }
}

TEST(FontLibraryManifest, BuiltInManifestDescribesEveryEmbeddedFile)
{
    auto const& manifest = font_library::built_in_manifest();
    std::vector<std::string_view> fonts;
    std::vector<std::string_view> licences;
    // Whatever does not end in .ttf counts as a licence, so a font with another extension would
    // upset both comparisons below.
    for (auto const& entry : manifest.files)
        (entry.file.ends_with(".ttf") ? fonts : licences).push_back(entry.file);
    std::vector<std::string_view> embedded;
    for (auto const& file : library_fonts::files())
        embedded.push_back(file.name);
    std::vector<std::string_view> embedded_licences;
    for (auto const& file : library_fonts::licences())
        embedded_licences.push_back(file.name);
    // Vectors compare element by element, so the manifest must list its files in the embedded
    // order too. As the embedded fonts must be sorted, the manifest's fonts must be as well.
    EXPECT_EQ(fonts, embedded);
    EXPECT_EQ(licences, embedded_licences);
    EXPECT_TRUE(std::is_sorted(embedded.begin(), embedded.end()));
    // Both lists could lose the same file and still agree; the fixed counts catch that.
    EXPECT_EQ(fonts.size(), 302u);
    EXPECT_EQ(licences.size(), 31u);

    std::set<std::string> families;
    for (auto const& entry : manifest.files) {
        SCOPED_TRACE(entry.file);
        families.insert(entry.family);
        std::string prefix;
        for (char c : entry.family) {
            // A family's file prefix is its name in lowercase without spaces: "Space Mono" gives
            // "spacemono-". The inner cast matters because tolower is undefined for negative char
            // values.
            if (c != ' ')
                prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_TRUE(entry.file.starts_with(prefix + "-"));
        // A variable file states its default weight twice, in the entry and in the wght axis, and
        // the two must agree.
        if (entry.has_weight_axis()) {
            EXPECT_EQ(entry.weight, entry.axes.at("wght").default_value);
        }
    }
    EXPECT_EQ(families.size(), 34u);
}

TEST(FontLibraryManifest, EmbedsTheManifestItself)
{
    EXPECT_TRUE(library_fonts::manifest().starts_with("{\n  \"files\": ["));
    for (auto const& file : library_fonts::files()) {
        SCOPED_TRACE(file.name);
        // Twelve bytes is the fixed header of a TrueType file, and the view below reads four of
        // them unchecked. The explicit length 4 keeps the expected view from ending at its first
        // zero byte.
        ASSERT_GE(file.bytes.size(), 12u);
        // A TrueType file begins with version 1.0.
        EXPECT_EQ(
            std::string_view(reinterpret_cast<char const*>(file.bytes.data()), 4), std::string_view("\0\1\0\0", 4));
    }
}

TEST(FontLibraryScoring, PrefersVariableFilesThenTheNearestWeightThenTheFirstFile)
{
    Entry medium { "F", "f-Medium.ttf", false, 500, {} };
    Entry regular { "F", "f-Regular.ttf", false, 400, {} };
    Entry variable { "F", "f[wght].ttf", false, 400, { { "wght", { 100, 900, 400 } } } };
    // A static file scores its distance from the wanted weight plus 1: 500 against 450 gives 51,
    // and 400 against 400 gives 1. A variable file scores 0, even for -5, which lies outside its
    // axis.
    EXPECT_EQ(font_library::score(medium, 450), 51);
    EXPECT_EQ(font_library::score(regular, 450), 51);
    EXPECT_EQ(font_library::score(regular, 400), 1);
    EXPECT_EQ(font_library::score(variable, -5), 0);

    struct Case {
        std::string_view name;
        std::vector<Entry const*> candidates;
        int32_t weight;
        Entry const* chosen;
    };
    // The lowest score wins and a tie keeps the earlier candidate. At 430 the medium scores 71 and
    // the regular 31; at 400 the variable file's 0 beats the exact static's 1.
    std::vector<Case> const cases = {
        { "tie goes to the first", { &medium, &regular }, 450, &medium },
        { "tie goes to the first, other order", { &regular, &medium }, 450, &regular },
        { "nearest", { &medium, &regular }, 430, &regular },
        { "variable beats an exact static", { &regular, &variable }, 400, &variable },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Addresses are compared, so choose must return a reference to the candidate itself and
        // not to a copy.
        EXPECT_EQ(&font_library::choose(c.candidates, c.weight), c.chosen);
    }
}

TEST(FontLibraryScoring, CoordinatesClampTheWeightAndHoldOtherAxes)
{
    Entry const entry { "F", "f.ttf", false, 400,
        { { "wght", { 100, 800, 400 } }, { "opsz", { 6, 72, 18 } }, { "wdth", { 75, 100, 100 } } } };
    auto const tag = render::make_tag;
    // 900 is cut to the axis maximum 800, and the other axes take their defaults. The result is in
    // tag order, not in the order the entry was written.
    EXPECT_EQ(entry.coordinates(900),
        (std::vector<render::Coordinate> { { tag("opsz"), 18 }, { tag("wdth"), 100 }, { tag("wght"), 800 } }));
    // A fixed coordinate replaces its axis's default, 14 instead of 18, while wdth keeps its own.
    // Weight 50 is raised to the minimum 100.
    render::Coordinate const fixed[] = { { tag("opsz"), 14 } };
    EXPECT_EQ(entry.coordinates(50, fixed),
        (std::vector<render::Coordinate> { { tag("opsz"), 14 }, { tag("wdth"), 100 }, { tag("wght"), 100 } }));
    EXPECT_TRUE((Entry { "F", "f.ttf", false, 400, {} }).coordinates(400).empty());
}

}
