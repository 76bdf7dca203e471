/*
 * Runs desktop commands without a window system: a command is looked up in the table, its
 * arguments are checked against its row, and its handler works on a connection record, a fake host
 * and, for canvas requests, a service inside the test process. The connection holds the state the
 * handlers share, such as the window records, the saved active window and the session notice, so
 * calls within one test build on each other. Results are read from the answer, the connection, the
 * host's focus list and the text written to standard error.
 */
#include "desktop/commands.h"
#include "service/service_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using service_test::parse;

// Stands in for the window system. It knows three labels, and the tests use the gap between these
// and the connection's records: `document-9` is given a record yet has no window here.
class FakeHost final : public desktop::Host {
public:
    bool has_window(std::string const& label) override { return windows.contains(label); }
    Result<void> focus_window(std::string const& label) override
    {
        // Focusing succeeds even for an unknown label, so refusing one is left to the handler; the
        // list keeps the order of the calls.
        focused.push_back(label);
        return {};
    }
    std::set<std::string> windows { "main", "document-1", "document-2" };
    std::vector<std::string> focused;
};

// GoogleTest builds a new fixture for each test, so connection and host start fresh there and
// carry their state from call to call inside it.
class Commands : public ::testing::Test {
protected:
    // Takes a command through lookup, argument check and handler, and returns the check's error or
    // the handler's answer. The handler runs directly in this call, whatever mode its row gives,
    // so its effects can be checked as soon as call() returns.
    Result<json::Value> call(std::string_view name, std::string const& label, std::string_view args = "{}")
    {
        auto const* command = desktop::find_command(name);
        VERIFY(command != nullptr);
        auto const parsed = parse(args);
        TRY(desktop::check_arguments(*command, parsed));
        desktop::CommandEnvironment env { m_connection, m_host, nullptr };
        return command->handler(env, desktop::Call { label, parsed });
    }

    desktop::Connection m_connection;
    FakeHost m_host;
};

TEST_F(Commands, TheTableIsFoundByName)
{
    EXPECT_EQ(desktop::find_command("window_ready")->mode, desktop::Mode::Synchronous);
    EXPECT_EQ(desktop::find_command("canvas_request")->mode, desktop::Mode::Asynchronous);
    EXPECT_EQ(desktop::find_command("no_such_command"), nullptr);
    auto const table = desktop::command_table();
    // Equal names would pass this check, but not FindsOnlyExactNames, where lookup has to give
    // back the address of each row.
    EXPECT_TRUE(
        std::is_sorted(table.begin(), table.end(), [](auto const& a, auto const& b) { return a.name < b.name; }));
}

// Every row's arguments are checked before its handler runs; optional ones take null or nothing.
TEST_F(Commands, ChecksArgumentsAgainstTheRow)
{
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string_view error; // empty: accepted
    };
    // Null counts as missing for the required `label`, yet `request` accepts it and merely has to
    // be there. An unknown top-level key is ignored, as `anything` shows, while an unknown key
    // inside `view` spoils the whole view. One wrong member is enough to refuse an array of
    // strings or an object of booleans.
    Case const cases[] = {
        { "focus_window", R"({"label": "main"})", "" },
        { "focus_window", R"({})",
            "invalid args `label` for command `focus_window`: command focus_window missing required key label" },
        { "focus_window", R"({"label": null})",
            "invalid args `label` for command `focus_window`: command focus_window missing required key label" },
        { "focus_window", R"({"label": 4})", "invalid args `label` for command `focus_window`: expected a string" },
        { "canvas_request", R"({"request": null})", "" },
        { "canvas_request", R"({})",
            "invalid args `request` for command `canvas_request`: command canvas_request missing required key "
            "request" },
        { "new_window", R"({})", "" },
        { "new_window", R"({"path": null, "view": null})", "" },
        { "new_window", R"({"path": 3})", "invalid args `path` for command `new_window`: expected a string" },
        { "new_window", R"({"view": {"mode": "canvas", "bogus": 1}})",
            "invalid args `view` for command `new_window`: expected a window view" },
        { "new_window", R"({"view": [1]})", "invalid args `view` for command `new_window`: expected a window view" },
        { "set_menu_state", R"({"enabled": {"undo": true}, "checked": {}})", "" },
        { "set_menu_state", R"({"enabled": {"undo": 1}, "checked": {}})",
            "invalid args `enabled` for command `set_menu_state`: expected an object of booleans" },
        { "set_menu_state", R"({"enabled": {}})",
            "invalid args `checked` for command `set_menu_state`: command set_menu_state missing required key "
            "checked" },
        { "set_recent_documents", R"({"paths": ["/a.lumo"]})", "" },
        { "set_recent_documents", R"({"paths": ["/a.lumo", 2]})",
            "invalid args `paths` for command `set_recent_documents`: expected an array of strings" },
        { "set_recent_documents", R"({"paths": "/a.lumo"})",
            "invalid args `paths` for command `set_recent_documents`: expected an array of strings" },
        { "set_window_document", R"({"path": false})",
            "invalid args `path` for command `set_window_document`: expected a string" },
        { "window_ready", R"({"anything": 1})", "" },
        // A source of any kind is taken: one that is not a text opens the dialog without a source.
        { "choose_new_document", R"({"sourcePath": 7})", "" },
        { "choose_new_document", R"({})", "" },
        { "open_sample", R"({"name": "welcome", "title": 5})",
            "invalid args `title` for command `open_sample`: expected a string" },
        { "quit_ready", R"({"token": 1.5, "ready": true})",
            "invalid args `token` for command `quit_ready`: expected u64" },
        { "reveal_path", R"({"path": ["/tmp"]})", "invalid args `path` for command `reveal_path`: expected a string" },
        { "write_clipboard", R"({"payload": "{}"})",
            "invalid args `plainText` for command `write_clipboard`: command write_clipboard missing required key "
            "plainText" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::string(c.args));
        auto const* command = desktop::find_command(c.command);
        ASSERT_NE(command, nullptr);
        // Just the check runs, not the handler, so rows for windows, dialogs or quitting have no
        // effect here.
        auto const checked = desktop::check_arguments(*command, parse(c.args));
        if (c.error.empty())
            EXPECT_THAT(checked, IsOk());
        else
            EXPECT_THAT(checked, FailsWith(std::string(c.error)));
    }
}

TEST_F(Commands, FindsOnlyExactNames)
{
    for (auto const& command : desktop::command_table()) {
        SCOPED_TRACE(std::string(command.name));
        EXPECT_EQ(desktop::find_command(command.name), &command);
        // One letter more or less must miss: for `quit_ready`, both `quit_readys` and `quit_read`.
        EXPECT_EQ(desktop::find_command(std::string(command.name) + "s"), nullptr);
        EXPECT_EQ(desktop::find_command(command.name.substr(0, command.name.size() - 1)), nullptr);
        EXPECT_NE(command.handler, nullptr);
    }
    EXPECT_EQ(desktop::find_command("Window_ready"), nullptr);
    EXPECT_EQ(desktop::find_command(""), nullptr);
}

TEST_F(Commands, FocusesTheSavedActiveWindowOnceAllHaveRestored)
{
    for (auto const& label : { "main", "document-1", "document-2" })
        m_connection.windows[label] = {};
    // The window to focus at the end. Its own restore comes first below, but the focus has to wait
    // until the three recorded windows are back.
    m_connection.pending_active = "document-2";
    testing::internal::CaptureStderr();
    ASSERT_THAT(call("window_ready", "main"), IsOk());
    ASSERT_THAT(call("window_restored", "document-2"), IsOk());
    ASSERT_THAT(call("window_restored", "main"), IsOk());
    EXPECT_TRUE(m_host.focused.empty());
    ASSERT_THAT(call("window_restored", "document-1"), IsOk());
    EXPECT_EQ(m_host.focused, std::vector<std::string> { "document-2" });
    // The label is used up by the focus, so the repeated restore below finds none pending.
    EXPECT_FALSE(m_connection.pending_active);
    // A later window's restore focuses nothing more.
    ASSERT_THAT(call("window_restored", "document-1"), IsOk());
    EXPECT_EQ(m_host.focused.size(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "lumora window ready: main\nlumora view restored: document-2\nlumora view restored: main\n"
        "lumora view restored: document-1\nlumora view restored: document-1\n");
    EXPECT_TRUE(m_connection.windows["main"].ready);
}

TEST_F(Commands, ReportsFrontEndErrorsCutAt4000Characters)
{
    std::string message;
    // `é` takes two bytes in UTF-8, so 4001 of them are 8002 bytes. The cut counts characters:
    // 4000 of them, or 8000 bytes, reach the log.
    for (int i = 0; i < 4001; ++i)
        message += "é";
    testing::internal::CaptureStderr();
    ASSERT_THAT(call("frontend_error", "main", R"({"message": ")" + message + R"("})"), IsOk());
    auto const log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "lumora frontend error [main]: " + message.substr(0, 8000) + "\n");
    EXPECT_THAT(call("frontend_error", "main", R"({"message": 5})"),
        FailsWith("invalid args `message` for command `frontend_error`: expected a string"));
}

TEST_F(Commands, FocusesOnlyAKnownWindow)
{
    m_connection.windows["main"] = {};
    // Focusing needs both a record here and a window at the host. `document-1` has just the window
    // and `document-9` just the record, so each fails the same way.
    m_connection.windows["document-9"] = {};
    EXPECT_THAT(call("focus_window", "main", R"({"label": "main"})"), IsOk());
    EXPECT_THAT(call("focus_window", "main", R"({"label": "document-1"})"), FailsWith("Window not found"));
    // Registered but without a window of its own.
    EXPECT_THAT(call("focus_window", "main", R"({"label": "document-9"})"), FailsWith("Window not found"));
}

TEST_F(Commands, AddsTheWindowsStartUpFactsToAStatusAnswer)
{
    std::vector<json::Value> seen;
    std::mutex seen_lock;
    // Answers `status` with facts of its own, `fail` with an error and anything else with a fixed
    // answer; each request is recorded first, as it arrived.
    service_test::InProcessService service([&](json::Value const& request) -> Result<json::Value> {
        std::lock_guard lock(seen_lock);
        seen.push_back(request);
        if (request["method"] == json::Value("status"))
            return parse(R"({"version": "0.29.0", "workspace": "/ws", "outputRoot": "/ws/out"})");
        if (request["method"] == json::Value("fail"))
            return Error("Node not found");
        return parse(R"({"answer": 1})");
    });
    m_connection.socket = service.socket();
    m_connection.sample_root = "/ws/.tessary";
    m_connection.agent_command = std::vector<std::string> { "/app/lumora", "mcp" };
    m_connection.session_notice = "Restored 1 windows; 1 invalid entries were preserved in a session backup.";
    auto& main = m_connection.windows["main"];
    main.document = "/ws/a.lumo";
    main.focus_root = "slide-1";
    session::View view;
    view.mode = "page";
    main.view = view;

    testing::internal::CaptureStderr();
    auto status = call("canvas_request", "main", R"({"request": {"method": "status"}})");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "lumora frontend connected: main\n");
    ASSERT_THAT(status, IsOk());
    // The answer joins the service's members with facts the desktop side adds: the version comes
    // from the service, the focus root from the window record, and the unset focus node appears as
    // null.
    EXPECT_EQ((*status)["socket"], json::Value(service.socket()));
    EXPECT_EQ((*status)["initialDocument"], json::Value("/ws/a.lumo"));
    EXPECT_EQ((*status)["sampleRoot"], json::Value("/ws/.tessary"));
    EXPECT_EQ((*status)["agentCommand"], parse(R"(["/app/lumora", "mcp"])"));
    EXPECT_EQ((*status)["focusRoot"], json::Value("slide-1"));
    EXPECT_TRUE((*status)["focusNode"].is_null());
    EXPECT_EQ((*status)["initialView"]["mode"], json::Value("page"));
    EXPECT_EQ((*status)["windowLabel"], json::Value("main"));
    EXPECT_EQ((*status)["sessionNotice"], json::Value(*m_connection.session_notice));
    EXPECT_EQ((*status)["version"], json::Value("0.29.0"));

    // Another window without a record gets the empty record's facts.
    auto other = call("canvas_request", "document-4", R"({"request": {"method": "status"}})");
    ASSERT_THAT(other, IsOk());
    EXPECT_TRUE((*other)["initialDocument"].is_null());
    EXPECT_TRUE((*other)["initialView"].is_null());

    EXPECT_EQ(*call("canvas_request", "main", R"({"request": {"method": "other"}})"), parse(R"({"answer": 1})"));
    EXPECT_THAT(call("canvas_request", "main", R"({"request": {"method": "fail"}})"), FailsWith("Node not found"));
    // The window id given here is replaced by the caller's own, made of process id and label,
    // while the one given to `set_selection` below is passed on.
    ASSERT_THAT(
        call("canvas_request", "document-4", R"({"request": {"method": "get_editor_state", "windowId": "1:main"}})"),
        IsOk());
    ASSERT_THAT(call("canvas_request", "main", R"({"request": {"method": "set_selection", "windowId": "x"}})"), IsOk());
    auto const again = call("canvas_request", "main", R"({"request": {"method": "status"}})");
    ASSERT_THAT(again, IsOk());
    // The notice is repeated: the first status does not use it up.
    EXPECT_EQ((*again)["sessionNotice"], json::Value(*m_connection.session_notice));
    // Taken after the last call, because the callback needs this lock to answer and a call made
    // under it would wait.
    std::lock_guard lock(seen_lock);
    // The last three requests are `get_editor_state`, `set_selection` and `status`, so counting
    // from the end picks the first two of these.
    EXPECT_EQ(seen[seen.size() - 3]["windowId"], json::Value(std::to_string(::getpid()) + ":document-4"));
    EXPECT_EQ(seen[seen.size() - 2]["windowId"], json::Value("x"));
    EXPECT_FALSE(seen.front().contains("windowId"));
}

}
