// Undo and redo history of a session, in the forms tests write and compare.
#pragma once

#include "foundation/json.h"
#include "persistence/files.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace test_history {

// The label of one history step: who made it and what it was.
inline json::Value label(std::string_view actor, std::string_view text)
{
    return json::Value::object({ { "actor", json::Value(actor) }, { "label", json::Value(text) } });
}

inline persistence::HistoryStack stack_of(std::vector<std::string> const& texts)
{
    persistence::HistoryStack stack;
    for (auto const& text : texts)
        stack.push_back(std::make_shared<std::string const>(text));
    return stack;
}

inline std::vector<std::string> texts_of(persistence::HistoryStack const& stack)
{
    std::vector<std::string> texts;
    for (auto const& text : stack)
        texts.push_back(*text);
    return texts;
}

}
