/*
 * Tests the reactions to events from outside the windows: a window closing, the application
 * ending, files opened by the system and a reopen request. The first fixture has two registered
 * windows and a real session store, and judges the outcome by the layout file on disk. The second
 * runs an in-process service that answers with a canonical path, plus a fake host that records
 * events, titles and new windows. The table between them checks local_file, which turns a URL into
 * a path or rejects it.
 */
#include "desktop/run_events.h"
#include "fake_host.h"
#include "service/service_fixture.h"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

using service_test::parse;
using test_files::TempFolder;

class RunEvents : public ::testing::Test {
protected:
    RunEvents()
    {
        // Names a socket file that is never created, so these tests run with no service to connect
        // to.
        m_connection.socket = (m_folder.path() / "no-service.sock").string();
        m_connection.workspace_root = m_folder.path();
        for (auto const& [label, order] : { std::pair("main", 0), std::pair("document-1", 1) }) {
            auto& record = m_connection.windows[label];
            // The order follows the table, so "main" comes before "document-1" in the registry's
            // own numbering, and each window gets a document named after its label.
            record.order = static_cast<uint64_t>(order);
            record.document = m_folder.path() / (std::string(label) + ".lumo");
        }
        auto store = session::Store::start(layout_file());
        // VERIFY instead of an ASSERT macro, which returns from the function and so cannot be used
        // in a constructor.
        VERIFY(store.is_ok());
        m_connection.store = store.release_value();
    }

    std::filesystem::path layout_file() const { return m_folder.path() / "layout.json"; }
    // Parses the file anew on each call, so the tests see what was really saved and not what the
    // connection holds in memory. The file must exist by then.
    json::Value layout() const
    {
        std::ifstream in(layout_file());
        std::stringstream text;
        text << in.rdbuf();
        return parse(text.str());
    }
    size_t saved_windows() const { return layout()["windows"].as_array().size(); }

    // Declared first and therefore destroyed last, so the folder outlives the connection and the
    // store that writes into it.
    TempFolder m_folder;
    desktop::Connection m_connection;
    desktop::Chats m_chats { desktop::ChatConfig {} };
};

TEST_F(RunEvents, AClosedWindowLeavesTheRegistryAndTheSavedLayoutAtOnce)
{
    desktop::window_gone(m_connection, m_chats, "document-1");
    EXPECT_FALSE(m_connection.windows.contains("document-1"));
    // Read straight after the call, with no wait: the closing itself must have written the file.
    EXPECT_EQ(saved_windows(), 1u);
    EXPECT_EQ(layout()["windows"][0]["document"].as_string(), (m_folder.path() / "main.lumo").string());
}

TEST_F(RunEvents, NothingChangesWhileAQuitFlushes)
{
    // With the flag set, the record stays and no layout is written, so windows closing one by one
    // during a quit do not shrink the saved layout.
    m_connection.quitting = true;
    desktop::window_gone(m_connection, m_chats, "document-1");
    EXPECT_TRUE(m_connection.windows.contains("document-1"));
    EXPECT_FALSE(std::filesystem::exists(layout_file()));
}

TEST_F(RunEvents, TheEndSavesTheLayoutUnlessAQuitSavedItAlready)
{
    desktop::application_ending(m_connection, m_chats);
    EXPECT_EQ(saved_windows(), 2u);

    // The first save is removed so that a second one would show. With quitting set, the file must
    // not come back.
    std::filesystem::remove(layout_file());
    m_connection.quitting = true;
    desktop::application_ending(m_connection, m_chats);
    EXPECT_FALSE(std::filesystem::exists(layout_file()));
}

TEST_F(RunEvents, AClosedWindowTakesItsAgentFolderAlong)
{
    // The folder name holds the process id and the window label, so windows, and applications
    // running side by side, do not share one.
    auto const closed = desktop::agent_dir("document-1");
    auto const other = desktop::agent_dir("main");
    EXPECT_EQ(closed.filename(), fmt::format("lumora-chat-{}-document-1", ::getpid()));
    // A file inside a subfolder makes sure the removal is recursive; removing a plain empty
    // directory would fail here.
    std::filesystem::create_directories(closed / "sessions");
    std::ofstream(closed / "sessions" / "turn.json") << "{}";
    std::filesystem::create_directories(other);

    desktop::window_gone(m_connection, m_chats, "document-1");
    EXPECT_FALSE(std::filesystem::exists(closed));
    EXPECT_TRUE(std::filesystem::exists(other));
    // A window without a folder, and a label that is not a plain name, remove nothing.
    m_chats.close("document-9");
    m_chats.close("..");
    EXPECT_TRUE(std::filesystem::exists(other));
    // This folder lies outside the temporary one and its window never closes, so the test has to
    // remove it.
    std::filesystem::remove_all(other);
}

TEST(FilesOpened, TakesOnlyLocalFileUrls)
{
    struct Case {
        std::string_view name;
        std::string_view url;
        std::optional<std::filesystem::path> expected;
    };
    // An empty host and "localhost" in either case mean this machine; another host is refused even
    // with the file scheme. Escapes are decoded as bytes, so "%E2%80%94" becomes one dash
    // character. An encoded NUL is refused, since it would cut the path short in C file calls.
    Case const cases[] = {
        { "no host", "file:///home/ana/Deck.lumo", "/home/ana/Deck.lumo" },
        { "localhost", "file://localhost/home/ana/Deck.lumo", "/home/ana/Deck.lumo" },
        { "localhost in capitals", "file://LOCALHOST/d.lumo", "/d.lumo" },
        { "escapes decoded", "file:///home/ana/Q3%20plan%E2%80%94v2.lumo", "/home/ana/Q3 plan—v2.lumo" },
        { "an escaped slash stays a slash", "file:///a%2Fb.lumo", "/a/b.lumo" },
        { "another host", "file://server/share/d.lumo", std::nullopt },
        { "another scheme", "https://example.com/d.lumo", std::nullopt },
        { "not a URL", "/home/ana/d.lumo", std::nullopt },
        { "a malformed escape", "file:///d%zz.lumo", std::nullopt },
        { "an encoded NUL", "file:///d%00.lumo", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::local_file(c.url), c.expected);
    }
}

// A service that opens every document under /canon; the registry has "main" on a document and an
// empty, ready "document-1".
class OpenedFromTheSystem : public ::testing::Test {
protected:
    OpenedFromTheSystem()
        : m_service([this](json::Value const& request) -> Result<json::Value> {
            // Requests are noted under the lock in the order they arrive, and the answer puts
            // "/canon" in front, so a test can tell the path asked for from the path returned.
            std::lock_guard lock(m_seen_lock);
            m_seen.push_back(std::string(request["path"].as_string()));
            return json::Value::object({ { "path", "/canon" + std::string(request["path"].as_string()) } });
        })
    {
        m_connection.socket = m_service.socket();
        // "main" already shows a document and cannot take another, while "document-1" is ready and
        // empty and can.
        m_connection.windows["main"].document = "/canon/w/shown.lumo";
        m_connection.windows["document-1"].ready = true;
        // The next new window takes its number from here, which makes its label "document-2".
        m_connection.sequence = 2;
        m_host.windows = { "main", "document-1" };
    }

    desktop::Connection m_connection;
    desktop_test::FakeHost m_host { m_connection };
    // The lock and the list come before the service, so they exist before its handler can run and
    // are destroyed after it.
    std::mutex m_seen_lock;
    std::vector<std::string> m_seen;
    service_test::InProcessService m_service;
};

TEST_F(OpenedFromTheSystem, OpensEachLocalFileInOrder)
{
    // Of the four URLs, the web address and the one on another host are dropped before the service
    // is asked.
    desktop::open_files(m_connection, m_host,
        { "file:///w/first.lumo", "https://example.com/x.lumo", "file://elsewhere/y.lumo", "file:///w/second.lumo" });
    // Only the file URLs reach the service, in the order given.
    EXPECT_EQ(m_seen, (std::vector<std::string> { "/w/first.lumo", "/w/second.lumo" }));
    // The empty, ready window takes the first and alone hears of it; the second gets a window.
    ASSERT_EQ(m_host.events.size(), 1u);
    EXPECT_EQ(m_host.events[0].name, "canvas-open");
    EXPECT_EQ(m_host.events[0].payload, json::Value("/canon/w/first.lumo"));
    EXPECT_EQ(m_host.events[0].label, std::optional<std::string>("document-1"));
    EXPECT_EQ(m_host.titles["document-1"], "first.lumo — lumora");
    EXPECT_EQ(m_host.created, (std::vector<std::string> { "document-2" }));
    // The record holds the path the service answered with, not the one in the URL.
    EXPECT_EQ(m_connection.windows["document-2"].document, std::filesystem::path("/canon/w/second.lumo"));
}

TEST_F(OpenedFromTheSystem, AReopenBringsTheFrontmostWindowBackOrOpensOne)
{
    // A given label is brought to the front and no window is made.
    desktop::reopen(m_host, "document-1");
    EXPECT_EQ(m_host.presented, (std::vector<std::string> { "document-1" }));
    EXPECT_TRUE(m_host.created.empty());

    m_host.windows.clear();
    // Without a label and with no windows left, a blank window is created: no document, no view
    // and not yet ready.
    desktop::reopen(m_host, std::nullopt);
    ASSERT_EQ(m_host.created, (std::vector<std::string> { "document-2" }));
    auto const& made = m_connection.windows["document-2"];
    EXPECT_FALSE(made.document);
    EXPECT_FALSE(made.view);
    EXPECT_FALSE(made.ready);
    // Still the one entry from the first reopen, so creating a window does not also present it.
    EXPECT_EQ(m_host.presented.size(), 1u);
}

}
