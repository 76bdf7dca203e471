#include "desktop/presentation.h"

#include <mutex>

namespace desktop {

Result<FullscreenStep> presentation_step(WindowSpec& record, std::string_view action, bool current)
{
    if (action == "begin") {
        if (record.presentation == Presentation::NotPresenting)
            record.saved_fullscreen = current;
        record.presentation = Presentation::Presenting;
        return FullscreenStep { std::nullopt, current };
    }
    if (action == "end") {
        if (record.presentation != Presentation::Presenting)
            return FullscreenStep { std::nullopt, current };
        record.presentation = Presentation::Ending;
        return FullscreenStep { record.saved_fullscreen, record.saved_fullscreen };
    }
    if (action == "toggle" && record.presentation == Presentation::Presenting)
        return FullscreenStep { !current, !current };
    return Error(std::string(PRESENTATION_FIRST));
}

Result<json::Value> presentation_fullscreen(CommandEnvironment& env, Call const& call)
{
    auto const action = call.args["action"].as_string();
    auto const current = TRY(env.host.is_fullscreen(call.label));
    // The frame from before the presentation is recorded while it still may be.
    if (action == "begin")
        env.host.record_bounds(call.label, false);
    FullscreenStep step;
    {
        std::lock_guard lock(env.connection.windows_lock);
        auto found = env.connection.windows.find(call.label);
        if (found == env.connection.windows.end())
            return Error("Window not found");
        step = TRY(presentation_step(found->second, action, current));
    }
    // The window is asked without the lock held; a refusal leaves the new state for the next
    // window event or command to settle.
    if (step.request)
        TRY(env.host.set_fullscreen(call.label, *step.request));
    return json::Value(step.answer);
}

}
