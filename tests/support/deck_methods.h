// A workspace over a private folder with one deck opened in it, and the method calls a client of
// the service makes on that deck: each with a fresh idempotency key and the session's current
// revision as the expected one.
#pragma once

#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/workspace.h"

#include <cstddef>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace test_workspace {

class DeckMethods : public testing::Test {
protected:
    // `prefix` names the private folder; an `actor` is named in every call.
    explicit DeckMethods(std::string_view prefix, std::optional<std::string> actor = std::nullopt)
        : m_temp(prefix)
        , m_actor(std::move(actor))
    {
    }

    // Writes the deck as "deck.lumo" beside whatever the test wrote before, and opens it.
    void open(std::string_view deck)
    {
        m_temp.write("deck.lumo", deck);
        auto const opened
            = m_workspace.handle(test_json::parse(R"({"method": "open_document", "path": "deck.lumo"})"));
        ASSERT_THAT(opened, IsOk());
        m_id = std::string(opened.value()["documentId"].as_string());
    }

    persistence::Session const& session() const { return m_workspace.sessions().at(m_id); }

    // Calls `method` on the open deck with the further `keys` (members of the request object).
    Result<json::Value> call(std::string_view method, std::string_view keys)
    {
        auto text
            = fmt::format(R"({{"method": "{}", "documentId": "{}", "idempotencyKey": "k{}", "expectedRevision": {})",
                method, m_id, ++m_keys, session().revision);
        if (m_actor)
            text += fmt::format(R"(, "actor": "{}")", *m_actor);
        if (!keys.empty())
            text += ", " + std::string(keys);
        return m_workspace.handle(test_json::parse(text + "}"));
    }

    test_files::TempFolder m_temp;
    test_files::ScopedEnv m_cache { "TESSARY_ASSET_CACHE", (m_temp.path() / ".cache").string() };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_id;

private:
    std::optional<std::string> m_actor;
    size_t m_keys = 0;
};

}
