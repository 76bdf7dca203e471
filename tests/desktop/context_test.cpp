/*
 * Pins down label globbing and the desktop context. One test runs glob patterns against window
 * labels; the other builds a context from the asset table and reads its window settings, command
 * grants, security policy and page library.
 */
#include "desktop/context.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopContext, MatchesWindowLabelsByGlob)
{
    struct Case {
        std::string pattern;
        std::string label;
        bool matches;
    };
    // A star may stand for no characters, so "document-*" takes "document-". The whole label must
    // be used up, so "main" refuses "main2".
    std::vector<Case> const cases = {
        { "main", "main", true },
        { "main", "main2", false },
        { "document-*", "document-12", true },
        { "document-*", "document-", true },
        { "document-*", "documents", false },
        { "*-end", "a-b-end", true },
        { "a*b*c", "aXbYbZc", true },
        { "a*b*c", "aXbY", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern + " " + c.label);
        EXPECT_EQ(desktop::label_matches(c.pattern, c.label), c.matches);
    }
}

TEST(DesktopContext, GrantsTheShellsCommandsToItsOwnWindowsOnly)
{
    auto context = desktop::build_context_on_large_stack(assets::table());
    ASSERT_THAT(context, IsOk());
    EXPECT_EQ(context->version, "0.29.0");
    EXPECT_EQ(context->main_window.label, "main");
    EXPECT_EQ(context->main_window.width, 1280);
    EXPECT_EQ(context->main_window.min_height, 500);
    EXPECT_FALSE(context->main_window.private_data);
    EXPECT_TRUE(context->allows("document-3", "plugin:window|inner_size"));
    EXPECT_TRUE(context->allows("main", "plugin:window|destroy"));
    // A grant depends on both label and command: "document-3" may run this same command, and
    // "main" may run another plugin command.
    EXPECT_FALSE(context->allows("settings", "plugin:window|inner_size"));
    EXPECT_FALSE(context->allows("main", "plugin:dialog|open"));
    EXPECT_EQ(context->security_policy,
        "default-src 'self'; img-src 'self' data:; style-src 'self'; connect-src ipc: http://ipc.localhost; "
        "script-src 'self'");
    // The label reaches the page library as a quoted literal.
    EXPECT_NE(context->page_library("main").find("const label = \"main\";"), std::string::npos);
}

}
