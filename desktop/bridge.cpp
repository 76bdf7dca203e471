/*
 * Carries page requests to the document service and turns its change cursor into callbacks.
 * canvas_request makes one service call and passes the result through, adding the shell's own
 * facts only to a status answer. Shared connection state is copied under its own lock, and neither
 * lock is held during the service call. watch_service_changes drives a ChangeWatch in an endless
 * loop, so it needs a thread to itself, and a slow callback delays the next request.
 */
#include "desktop/bridge.h"

#include "desktop/configuration.h"
#include "service/client.h"

#include <iostream>
#include <thread>

namespace desktop {

namespace {

json::Value optional_path(std::optional<std::filesystem::path> const& path)
{
    return path ? json::Value(path_text(*path)) : json::Value();
}

json::Value optional_text(std::optional<std::string> const& text)
{
    return text ? json::Value(*text) : json::Value();
}

}

Result<json::Value> canvas_request(CommandEnvironment& env, Call const& call)
{
    auto outgoing = call.args["request"];
    auto const method = outgoing["method"].get_string();
    // The shell's identity replaces any the page put in: a page cannot speak for another window.
    if (outgoing.is_object() && (method == "get_editor_state" || method == "publish_editor_state"))
        outgoing = outgoing.with("windowId", window_id(call.label));
    auto answer = service::call(env.connection.socket, outgoing);
    if (answer.is_error())
        return Error(answer.error().full_text());
    auto result = answer.release_value();
    // A status answer is recognised by these two fields, not by the method asked for; other
    // results go back unchanged.
    if (!(result.is_object() && result.contains("workspace") && result.contains("outputRoot")))
        return result;

    // A status answer: the window's own start-up facts go with it, from a copy of its record.
    WindowSpec record;
    {
        // A label without a record leaves the default one in place, so the request still succeeds.
        std::lock_guard lock(env.connection.windows_lock);
        if (auto found = env.connection.windows.find(call.label); found != env.connection.windows.end())
            record = found->second;
    }
    std::optional<std::string> notice;
    {
        std::lock_guard lock(env.connection.session_notice_lock);
        notice = env.connection.session_notice;
    }
    json::Value agent;
    if (env.connection.agent_command) {
        std::vector<json::Value> argv(env.connection.agent_command->begin(), env.connection.agent_command->end());
        agent = json::Value::array(std::move(argv));
    }
    result = result.with("socket", env.connection.socket)
                 .with("initialDocument", optional_path(record.document))
                 .with("sampleRoot", optional_path(env.connection.sample_root))
                 .with("agentCommand", agent)
                 .with("focusRoot", optional_text(record.focus_root))
                 .with("focusNode", optional_text(record.focus_node))
                 .with("initialView", record.view ? record.view->to_value() : json::Value())
                 .with("windowLabel", call.label)
                 .with("sessionNotice", optional_text(notice));
    std::cerr << "lumora frontend connected: " << call.label << "\n";
    return result;
}

json::Value ChangeWatch::request() const
{
    return json::Value::object(
        { { "method", "watch_changes" }, { "after", m_cursor }, { "timeoutMs", uint64_t(20000) } });
}

// Answers with cursors "a", "a", "b" give nothing, nothing, then the third answer. One without a
// cursor after "b" counts as a change and empties the stored cursor, so the next answer is only
// recorded again.
std::optional<json::Value> ChangeWatch::take(json::Value const& answer)
{
    auto const next = answer["cursor"].get_string();
    std::string cursor = next ? std::string(*next) : std::string();
    // Has to be worked out before the new cursor overwrites the old one.
    bool const moved = !m_cursor.empty() && cursor != m_cursor;
    m_cursor = std::move(cursor);
    if (!moved)
        return std::nullopt;
    return answer;
}

void watch_service_changes(std::string socket, std::function<void(json::Value)> changed)
{
    ChangeWatch watch;
    while (true) {
        auto answer = service::call(socket, watch.request());
        // The cursor is left alone on failure, so a change made during an outage still shows in
        // the next good answer. The pause keeps calls that fail at once from spinning.
        if (answer.is_error()) {
            std::this_thread::sleep_for(WATCH_RETRY);
            continue;
        }
        if (auto payload = watch.take(*answer))
            changed(std::move(*payload));
    }
}

}
