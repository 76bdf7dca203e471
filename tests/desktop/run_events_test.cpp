#include "desktop/run_events.h"
#include "service/service_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using service_test::parse;
using test_files::TempFolder;

class RunEvents : public ::testing::Test {
protected:
    RunEvents()
    {
        m_connection.socket = (m_folder.path() / "no-service.sock").string();
        m_connection.workspace_root = m_folder.path();
        for (auto const& [label, order] : { std::pair("main", 0), std::pair("document-1", 1) }) {
            auto& record = m_connection.windows[label];
            record.order = static_cast<uint64_t>(order);
            record.document = m_folder.path() / (std::string(label) + ".lumo");
        }
        auto store = session::Store::start(layout_file());
        VERIFY(store.is_ok());
        m_connection.store = store.release_value();
    }

    std::filesystem::path layout_file() const { return m_folder.path() / "layout.json"; }
    json::Value layout() const
    {
        std::ifstream in(layout_file());
        std::stringstream text;
        text << in.rdbuf();
        return parse(text.str());
    }
    size_t saved_windows() const { return layout()["windows"].as_array().size(); }

    TempFolder m_folder;
    desktop::Connection m_connection;
};

TEST_F(RunEvents, AClosedWindowLeavesTheRegistryAndTheSavedLayoutAtOnce)
{
    desktop::window_gone(m_connection, "document-1");
    EXPECT_FALSE(m_connection.windows.contains("document-1"));
    EXPECT_EQ(saved_windows(), 1u);
    EXPECT_EQ(layout()["windows"][0]["document"].as_string(), (m_folder.path() / "main.lumo").string());
}

TEST_F(RunEvents, NothingChangesWhileAQuitFlushes)
{
    m_connection.quitting = true;
    desktop::window_gone(m_connection, "document-1");
    EXPECT_TRUE(m_connection.windows.contains("document-1"));
    EXPECT_FALSE(std::filesystem::exists(layout_file()));
}

TEST_F(RunEvents, TheEndSavesTheLayoutUnlessAQuitSavedItAlready)
{
    desktop::application_ending(m_connection);
    EXPECT_EQ(saved_windows(), 2u);

    std::filesystem::remove(layout_file());
    m_connection.quitting = true;
    desktop::application_ending(m_connection);
    EXPECT_FALSE(std::filesystem::exists(layout_file()));
}

}
