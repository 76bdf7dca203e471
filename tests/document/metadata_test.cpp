/*
 * Checks how one tool's settings object is opened, read and written inside a document's metadata.
 * A table of JSON documents goes through open with strict or lenient checks; a row expects either
 * an exact error or a successful open, after which setting "x" on the same root must give the
 * whole expected document. The second test covers the plain lookup and the free with_setting,
 * which take no checks.
 */
#include "document/metadata.h"
#include "support/json.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using json::Value;
using test_json::parse;

constexpr metadata::Checks k_strict {
    .metadata_not_object = "metadata kind",
    .settings_not_object = "settings kind",
    .version = metadata::VersionCheck::RequireOne,
    .unsupported_version = "version",
};
// The version check is left at its default, so empty settings open without a version and writing a
// key adds none, as the last row of the table shows.
constexpr metadata::Checks k_lenient {
    .metadata_not_object = "metadata kind",
    .settings_not_object = "settings kind",
};

TEST(Metadata, OpenMakesWhatIsMissingAndRefusesOtherKinds)
{
    struct Case {
        std::string_view name;
        std::string_view root;
        metadata::Checks const& checks;
        std::string_view error; // empty: opened, and "x" set gives `after`
        std::string_view after;
    };
    // Under the strict checks missing settings are created with version 1, but existing settings
    // without a version are refused. 1.0 is refused too, because it is a different kind of number
    // from the integer 1.
    Case const cases[] = {
        { "no metadata", R"({"children": []})", k_strict, "",
            R"({"children": [], "metadata": {"tessary": {"version": 1, "x": true}}})" },
        { "another tool's metadata is kept", R"({"metadata": {"other": 1}})", k_strict, "",
            R"({"metadata": {"other": 1, "tessary": {"version": 1, "x": true}}})" },
        { "stored settings are kept", R"({"metadata": {"tessary": {"version": 1, "decks": []}}})", k_strict, "",
            R"({"metadata": {"tessary": {"decks": [], "version": 1, "x": true}}})" },
        { "metadata of another kind", R"({"metadata": []})", k_strict, "metadata kind", "" },
        { "settings of another kind", R"({"metadata": {"tessary": 3}})", k_strict, "settings kind", "" },
        { "version 1.0 is another number", R"({"metadata": {"tessary": {"version": 1.0}}})", k_strict, "version", "" },
        { "no version", R"({"metadata": {"tessary": {}}})", k_strict, "version", "" },
        { "a writer that reads no version", R"({"metadata": {"tessary": {}}})", k_lenient, "",
            R"({"metadata": {"tessary": {"x": true}}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const root = parse(c.root);
        auto const opened = metadata::open(root, c.checks);
        // A failing row stops here, because the setter below dereferences opened and needs a
        // value.
        if (!c.error.empty()) {
            EXPECT_THAT(opened, FailsWith(c.error));
            continue;
        }
        ASSERT_THAT(opened, IsOk());
        EXPECT_EQ(opened->with_setting(root, "x", Value(true)), parse(c.after));
    }
}

TEST(Metadata, SettingsAreFoundOnlyUnderAnObject)
{
    EXPECT_EQ(metadata::settings(parse(R"({"metadata": []})")), nullptr);
    EXPECT_EQ(metadata::settings(parse(R"({"children": []})")), nullptr);
    auto const root = parse(R"({"metadata": {"tessary": {"version": 1}}})");
    ASSERT_NE(metadata::settings(root), nullptr);
    EXPECT_EQ(metadata::with_setting(root, "notes", Value("n")),
        parse(R"({"metadata": {"tessary": {"notes": "n", "version": 1}}})"));
}

}
