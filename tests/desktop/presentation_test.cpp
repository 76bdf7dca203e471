/*
 * Checks how a window enters, toggles and leaves full screen around a presentation, at two levels.
 * The table tests call presentation_step on a bare record: it changes the record in place and
 * returns an optional request for the window plus the answer for the caller. The command tests run
 * "presentation_fullscreen" through lookup, argument check and handler, against a host that keeps
 * the full screen flags in a map. There the request of a step shows up as a set_fullscreen call,
 * and the state from before the presentation decides how the window ends up.
 */
#include "desktop/presentation.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

using desktop::Presentation;

// A window system whose windows are labels with a full screen flag; requests are recorded and
// take effect at once.
class FullscreenHost final : public desktop::Host {
public:
    // A window exists once its label is in the map, whether its flag is true or false.
    bool has_window(std::string const& label) override { return fullscreen.contains(label); }
    Result<void> focus_window(std::string const&) override { return {}; }
    Result<bool> is_fullscreen(std::string const& label) override
    {
        // Looks the label up without inserting it; operator[] would create the window that the
        // error is meant to report as missing.
        auto found = fullscreen.find(label);
        if (found == fullscreen.end())
            return Error("Window not found");
        return found->second;
    }
    Result<void> set_fullscreen(std::string const& label, bool value) override
    {
        // Recorded before the refusal, so a refused request still counts as made while the flag
        // stays as it was.
        requests.push_back(value);
        if (refuse)
            return Error("The window refused full screen");
        fullscreen[label] = value;
        return {};
    }
    void record_bounds(std::string const& label, bool settle) override { recorded.push_back({ label, settle }); }

    std::map<std::string, bool> fullscreen { { "main", false } };
    std::vector<bool> requests;
    std::vector<std::pair<std::string, bool>> recorded;
    // When set, set_fullscreen fails and leaves the window unchanged.
    bool refuse = false;
};

TEST(PresentationStep, FollowsTheStateTable)
{
    // The first fields are the record and the full screen state the window reports now; the rest
    // is what the step must give back and leave behind. An empty request means the window is left
    // alone.
    struct Case {
        std::string_view name;
        Presentation state;
        bool saved;
        std::string_view action;
        bool current;
        std::optional<bool> request;
        bool answer;
        Presentation after;
        bool saved_after;
    };
    using P = Presentation;
    // "begin" saves the current state only when no presentation is under way: a second begin with
    // current false keeps the saved true. "toggle" requests the opposite of current, and "end"
    // requests the saved state, even if the window already has it. The answer is the requested
    // value, or current when nothing is requested.
    static constexpr Case cases[] = {
        { "begin keeps the window's own state", P::NotPresenting, false, "begin", true, {}, true, P::Presenting, true },
        { "begin twice keeps the first state", P::Presenting, true, "begin", false, {}, false, P::Presenting, true },
        { "begin while ending presents again", P::Ending, true, "begin", false, {}, false, P::Presenting, true },
        { "toggle flips full screen", P::Presenting, false, "toggle", false, true, true, P::Presenting, false },
        { "toggle back", P::Presenting, false, "toggle", true, false, false, P::Presenting, false },
        { "end gives a full screen window back full screen", P::Presenting, true, "end", true, true, true, P::Ending,
            true },
        { "end returns a window to its frame", P::Presenting, false, "end", true, false, false, P::Ending, false },
        { "end while not presenting changes nothing", P::NotPresenting, false, "end", true, {}, true, P::NotPresenting,
            false },
        { "end while ending changes nothing", P::Ending, false, "end", true, {}, true, P::Ending, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::WindowSpec record;
        record.presentation = c.state;
        record.saved_fullscreen = c.saved;
        auto const step = desktop::presentation_step(record, c.action, c.current);
        ASSERT_TRUE(step.is_ok());
        EXPECT_EQ(step.value().request, c.request);
        EXPECT_EQ(step.value().answer, c.answer);
        EXPECT_EQ(record.presentation, c.after);
        EXPECT_EQ(record.saved_fullscreen, c.saved_after);
    }
}

TEST(PresentationStep, RefusesToggleOutsideAPresentationAndUnknownActions)
{
    struct Case {
        std::string_view name;
        Presentation state;
        std::string_view action;
    };
    // Action names are matched exactly, so "End" is refused although "end" is known. A toggle
    // needs the Presenting state; Ending is already too late for it.
    static constexpr Case cases[] = {
        { "toggle before begin", Presentation::NotPresenting, "toggle" },
        { "toggle while ending", Presentation::Ending, "toggle" },
        { "another action", Presentation::Presenting, "start" },
        { "a different case", Presentation::Presenting, "End" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::WindowSpec record;
        record.presentation = c.state;
        // Set to true, unlike the default a reset would give, so that a refused step clearing the
        // saved state would be noticed.
        record.saved_fullscreen = true;
        EXPECT_THAT(desktop::presentation_step(record, c.action, false), FailsWith(desktop::PRESENTATION_FIRST));
        EXPECT_EQ(record.presentation, c.state);
        EXPECT_TRUE(record.saved_fullscreen);
    }
}

class PresentationCommand : public ::testing::Test {
protected:
    // Takes the same steps as a real call: find the command, check its arguments, run its handler.
    // TRY returns a failed check to the test before the handler is reached.
    Result<json::Value> run(std::string_view action, std::string const& label = "main")
    {
        auto const* command = desktop::find_command("presentation_fullscreen");
        VERIFY(command != nullptr);
        auto const args = json::Value::object({ { "action", json::Value(action) } });
        TRY(desktop::check_arguments(*command, args));
        desktop::CommandEnvironment env { m_connection, m_host, nullptr };
        return command->handler(env, desktop::Call { label, args });
    }

    // Registers just "main" with the connection. A command for another label finds no record there
    // unless the test adds one.
    void SetUp() override { m_connection.windows["main"] = {}; }

    desktop::Connection m_connection;
    FullscreenHost m_host;
};

TEST_F(PresentationCommand, AFullScreenWindowStaysFullScreenAfterThePresentation)
{
    m_host.fullscreen["main"] = true;
    // Begin saves true and requests nothing, toggle turns full screen off, and end requests the
    // saved true. That is why the host sees exactly false, then true.
    EXPECT_EQ(run("begin").value(), json::Value(true));
    EXPECT_EQ(run("toggle").value(), json::Value(false));
    EXPECT_EQ(run("end").value(), json::Value(true));
    EXPECT_TRUE(m_host.fullscreen["main"]);
    EXPECT_EQ(m_host.requests, (std::vector<bool> { false, true }));
    EXPECT_EQ(m_connection.windows["main"].presentation, Presentation::Ending);
    // The frame from before the presentation was recorded, without settling anything.
    EXPECT_EQ(m_host.recorded, (std::vector<std::pair<std::string, bool>> { { "main", false } }));
}

TEST_F(PresentationCommand, AWindowMadeFullScreenReturnsToItsFrame)
{
    // The window starts out of full screen, so false is saved here and end gives it back after the
    // toggle.
    EXPECT_EQ(run("begin").value(), json::Value(false));
    EXPECT_EQ(run("toggle").value(), json::Value(true));
    EXPECT_EQ(run("end").value(), json::Value(false));
    EXPECT_FALSE(m_host.fullscreen["main"]);
}

TEST_F(PresentationCommand, AnswersTheErrorsOfTheWindowAndKeepsTheStateChange)
{
    EXPECT_THAT(run("toggle"), FailsWith("Open Presentation before changing fullscreen."));
    EXPECT_TRUE(m_host.requests.empty());
    // The label is unknown to the host and to the connection. Adding it to the host alone, as the
    // next step does, gives the same error, since the connection still has no record to step.
    EXPECT_THAT(run("begin", "document-7"), FailsWith("Window not found"));
    m_host.fullscreen["document-7"] = false;
    EXPECT_THAT(run("begin", "document-7"), FailsWith("Window not found"));
    ASSERT_TRUE(run("begin").is_ok());
    m_host.refuse = true;
    EXPECT_THAT(run("end"), FailsWith("The window refused full screen"));
    // The step had already moved the record to Ending when the host refused, and the failure does
    // not roll that back.
    EXPECT_EQ(m_connection.windows["main"].presentation, Presentation::Ending);
}

}
