/*
 * Tests how documents are assigned to windows, through the new_window and set_window_document
 * handlers and the open_file entry point. Each call asks the in-process service for the canonical
 * path, then updates the window registry in the connection and acts on the fake host. The tests
 * compare all three: requests the service saw, records in the registry, and titles, focus, events
 * and new windows on the host. The fixture gives each test a fresh set, with three registered
 * windows that hold no document.
 */
#include "desktop/documents.h"
#include "fake_host.h"
#include "service/service_fixture.h"

#include <gtest/gtest.h>

namespace {

using service_test::parse;

// A service whose "open_document" answers the path under /canon, and fails for "missing" paths.
class WindowDocuments : public ::testing::Test {
protected:
    WindowDocuments()
        : m_service([this](json::Value const& request) -> Result<json::Value> {
            std::lock_guard lock(m_seen_lock);
            // Recorded before the path is looked at, so opens that fail are counted by requests()
            // as well.
            m_seen.push_back(request);
            auto const path = std::string(request["path"].as_string());
            if (path.find("missing") != std::string::npos)
                return Error("Document not found");
            // A successful answer without a "path" member, which new_window has to turn into its
            // own error.
            if (path.find("pathless") != std::string::npos)
                return parse("{}");
            return json::Value::object({ { "path", "/canon" + path } });
        })
    {
        m_connection.socket = m_service.socket();
        // The registry gets an empty record for each label the host starts with, so both sides
        // agree on which windows exist.
        for (auto const& label : m_host.windows)
            m_connection.windows[label] = {};
        // "document-1" and "document-2" are taken, so the next window the host creates becomes
        // "document-3".
        m_connection.sequence = 3;
    }

    Result<json::Value> call(Result<json::Value> (*handler)(desktop::CommandEnvironment&, desktop::Call const&),
        std::string const& label, std::string_view args)
    {
        // The last member is the menus pointer; the handlers called here run without menus.
        desktop::CommandEnvironment env { m_connection, m_host, nullptr };
        return handler(env, desktop::Call { label, parse(args) });
    }

    size_t requests()
    {
        // Takes the same lock as the service's handler, so the count is not read while a request
        // is being added.
        std::lock_guard lock(m_seen_lock);
        return m_seen.size();
    }

    desktop::Connection m_connection;
    // Keeps a reference to m_connection, which therefore has to be declared before it.
    desktop_test::FakeHost m_host { m_connection };
    std::mutex m_seen_lock;
    std::vector<json::Value> m_seen;
    // Declared last, so it is built after and destroyed before the lock and the list that its
    // handler uses.
    service_test::InProcessService m_service;
};

TEST_F(WindowDocuments, NewWindowOpensTheCanonicalDocumentWithItsView)
{
    session::View view;
    view.mode = "page";
    desktop::CommandEnvironment env { m_connection, m_host, nullptr };
    auto const label = desktop::new_window(
        env, desktop::Call { "main", json::Value::object({ { "path", "/w/a.lumo" }, { "view", view.to_value() } }) });
    ASSERT_THAT(label, IsOk());
    EXPECT_EQ(*label, json::Value("document-3"));
    // The record holds the path the service answered, not the one the caller sent. Later
    // comparisons with open documents rely on this form.
    EXPECT_EQ(m_connection.windows["document-3"].document, std::filesystem::path("/canon/w/a.lumo"));
    EXPECT_EQ(m_connection.windows["document-3"].view->mode, "page");
    EXPECT_EQ(m_seen.front(), parse(R"({"method": "open_document", "path": "/w/a.lumo"})"));

    // Empty, then a second window on the same document.
    EXPECT_EQ(*call(desktop::new_window, "main", R"({"path": null, "view": null})"), json::Value("document-4"));
    EXPECT_FALSE(m_connection.windows["document-4"].document);
    // "document-3" already shows this document, yet new_window makes another window. Looking for
    // an existing one is left to open_file.
    EXPECT_EQ(*call(desktop::new_window, "main", R"({"path": "/w/a.lumo"})"), json::Value("document-5"));
}

TEST_F(WindowDocuments, NewWindowRefusesBeforeOpeningAnything)
{
    session::View invalid;
    invalid.mode = "sideways";
    auto const args = json::Value::object({ { "path", "/w/a.lumo" }, { "view", invalid.to_value() } });
    desktop::CommandEnvironment env { m_connection, m_host, nullptr };
    EXPECT_THAT(desktop::new_window(env, desktop::Call { "main", args }), FailsWith("Invalid window view"));
    // The view is checked before the service is contacted, so a bad view leaves no request behind.
    EXPECT_EQ(requests(), 0u);
    EXPECT_THAT(call(desktop::new_window, "main", R"({"path": "/w/missing.lumo"})"), FailsWith("Document not found"));
    EXPECT_THAT(
        call(desktop::new_window, "main", R"({"path": "/w/pathless.lumo"})"), FailsWith("Document path missing"));
    // Covers the three failures above together: a bad view, a failed open and an answer without a
    // path each leave the host without a new window.
    EXPECT_TRUE(m_host.created.empty());
}

TEST_F(WindowDocuments, SetWindowDocumentKeepsTheViewOnlyForTheSameDocument)
{
    session::View view;
    view.mode = "page";
    // Stored in canonical form, while the call below passes "/w/a.lumo". The two count as the same
    // document once the service has answered "/canon/w/a.lumo", and the view stays.
    m_connection.windows["main"].document = "/canon/w/a.lumo";
    m_connection.windows["main"].view = view;
    ASSERT_THAT(call(desktop::set_window_document, "main", R"({"path": "/w/a.lumo"})"), IsOk());
    EXPECT_TRUE(m_connection.windows["main"].view);
    EXPECT_EQ(m_host.titles["main"], "a.lumo — lumora");
    ASSERT_THAT(call(desktop::set_window_document, "main", R"({"path": "/w/b.lumo"})"), IsOk());
    EXPECT_FALSE(m_connection.windows["main"].view);
    EXPECT_EQ(m_connection.windows["main"].document, std::filesystem::path("/canon/w/b.lumo"));

    // A window outside the registry gets its title all the same.
    EXPECT_THAT(call(desktop::set_window_document, "stray", R"({"path": "/w/c.lumo"})"), IsOk());
    EXPECT_EQ(m_host.titles["stray"], "c.lumo — lumora");
    EXPECT_FALSE(m_connection.windows.contains("stray"));

    // A refused title or a failed open changes nothing.
    m_host.refuse_titles = true;
    EXPECT_THAT(call(desktop::set_window_document, "main", R"({"path": "/w/d.lumo"})"),
        FailsWith("The window refused its title"));
    // Titles are still refused here, yet the error is the service's, so the open comes before the
    // title.
    EXPECT_THAT(
        call(desktop::set_window_document, "main", R"({"path": "/w/missing.lumo"})"), FailsWith("Document not found"));
    EXPECT_EQ(m_connection.windows["main"].document, std::filesystem::path("/canon/w/b.lumo"));
}

TEST_F(WindowDocuments, OpenFileFindsTheRightWindow)
{
    // Two windows are busy, and "document-2" is left as the one that is both empty and ready.
    m_connection.windows["main"].document = "/canon/w/shown.lumo";
    m_connection.windows["document-1"].document = "/canon/w/other.lumo";
    m_connection.windows["document-2"].ready = true;

    // Not a document: nothing is asked.
    desktop::open_file(m_connection, m_host, "/w/notes.txt");
    EXPECT_EQ(requests(), 0u);

    // Shown already: that window comes to the front, nothing else happens.
    desktop::open_file(m_connection, m_host, "/w/shown.lumo");
    EXPECT_EQ(m_host.presented, std::vector<std::string> { "main" });
    EXPECT_TRUE(m_host.events.empty());

    // The empty ready window takes it and alone hears "canvas-open".
    desktop::open_file(m_connection, m_host, "/w/doc.LUMO");
    // The upper-case extension is accepted as a document, and its spelling is kept in the record
    // and the title.
    EXPECT_EQ(m_connection.windows["document-2"].document, std::filesystem::path("/canon/w/doc.LUMO"));
    EXPECT_EQ(m_host.titles["document-2"], "doc.LUMO — lumora");
    EXPECT_EQ(m_host.focused, std::vector<std::string> { "document-2" });
    ASSERT_EQ(m_host.events.size(), 1u);
    EXPECT_EQ(m_host.events[0].name, "canvas-open");
    EXPECT_EQ(m_host.events[0].payload, json::Value("/canon/w/doc.LUMO"));
    EXPECT_EQ(m_host.events[0].label, std::optional<std::string>("document-2"));
    EXPECT_EQ(m_connection.windows["document-1"].document, std::filesystem::path("/canon/w/other.lumo"));

    // Every window busy: a new one opens on it.
    desktop::open_file(m_connection, m_host, "/w/fresh.lumo");
    // The three starting windows now hold documents, so a window is created, and the sequence
    // value 3 gives its label.
    EXPECT_EQ(m_host.created, std::vector<std::string> { "document-3" });
    EXPECT_EQ(m_connection.windows["document-3"].document, std::filesystem::path("/canon/w/fresh.lumo"));

    // Capturing has to start before the call, since open_file reports a failed open as text on
    // stderr.
    testing::internal::CaptureStderr();
    desktop::open_file(m_connection, m_host, "/w/missing.lumo");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open document: Document not found\n");
    EXPECT_EQ(m_host.created.size(), 1u);
}

TEST_F(WindowDocuments, OpenFileLeavesAWindowThatIsNotReadyToItsStatus)
{
    // Leaves "main" as the one registered window. It is empty but has not been marked ready.
    m_connection.windows.erase("document-1");
    m_connection.windows.erase("document-2");
    desktop::open_file(m_connection, m_host, "/w/doc.lumo");
    EXPECT_EQ(m_connection.windows["main"].document, std::filesystem::path("/canon/w/doc.lumo"));
    // The document is recorded and the title set, but no "canvas-open" goes out to a window that
    // is not ready.
    EXPECT_TRUE(m_host.events.empty());
    EXPECT_EQ(m_host.titles["main"], "doc.lumo — lumora");
}

}
