/*
 * Assembles the application's Context and implements the two things asked of it later: whether a
 * window may call a shell command, and which script its page runs first. The permission check goes
 * from the window's label through the grants to label_matches, so the label alone decides what a
 * window is granted. The page script is one template with the label filled in. build_context does
 * the assembling, and the large-stack variant runs it on a second thread and waits for the result.
 */
#include "desktop/context.h"

#include "desktop/windows.h"
#include "foundation/json_writer.h"
#include "workspace/workspace.h"

#include <fmt/format.h>
#include <pthread.h>

namespace desktop {

namespace {

// The shell's own page commands: events the page listens to, and the window's own measurements,
// close requests and close.
std::vector<std::string> const k_core_commands = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|inner_size",
    "plugin:window|scale_factor",
    "plugin:window|is_focused",
    "plugin:window|watch_close",
    "plugin:window|destroy",
};

// Dispatch works on a copy of the handler set, so a handler that removes itself or adds another
// does not disturb the running loop, and an exception in one handler is logged without stopping
// the rest. watch_close is posted only on the change between no handler and one: with two
// registered, removing the first posts nothing.
constexpr std::string_view k_page_library = R"JS((() => {
  const label = %LABEL%;
  const listeners = new Map();
  const closeHandlers = new Set();
  // Answers come as JSON text.
  const post = (command, args) =>
    window.webkit.messageHandlers.lumora.postMessage({ command, args }).then((text) => JSON.parse(text));
  const shell = Object.freeze({
    label,
    invoke(command, args = {}) { return post(command, args); },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      post('plugin:event|listen', { event });
      return () => listeners.get(event)?.delete(handler);
    },
    // While a handler is registered the shell holds the window's close requests and calls the
    // handlers instead; the page closes the window with close() when it may.
    onCloseRequested(handler) {
      closeHandlers.add(handler);
      if (closeHandlers.size === 1) post('plugin:window|watch_close', { watch: true }).catch(console.error);
      return () => {
        if (closeHandlers.delete(handler) && closeHandlers.size === 0)
          post('plugin:window|watch_close', { watch: false }).catch(console.error);
      };
    },
    close() { return post('plugin:window|destroy', {}); },
  });
  Object.defineProperty(window, '__lumora', { value: shell });
  Object.defineProperty(window, '__lumoraDispatch', {
    value(event, payload) {
      const handlers = [...(listeners.get(event) ?? [])];
      for (const handler of handlers) {
        try { handler(payload); } catch (error) { console.error(error); }
      }
      return handlers.length;
    },
  });
  Object.defineProperty(window, '__lumoraCloseRequested', {
    value() {
      const handlers = [...closeHandlers];
      // The last handler went before the shell heard of it: the window closes as it would have.
      if (handlers.length === 0) post('plugin:window|destroy', {}).catch(console.error);
      for (const handler of handlers) {
        try { handler(); } catch (error) { console.error(error); }
      }
      return handlers.length;
    },
  });
})();
)JS";

}

bool label_matches(std::string_view pattern, std::string_view label)
{
    // Iterative glob with one backtrack point: "*" matches any run of characters.
    size_t p = 0;
    size_t l = 0;
    size_t star = std::string_view::npos;
    size_t resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Records the newest star and first lets it match an empty run. For "document-*"
            // against "document-12" this sets star to 9 and resume to 9.
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the pattern after it is
            // tried again. In the example it takes "1" and then "2", moving resume from 9 to 11,
            // the end of the label.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "document-*" also accepts "document-". Any other character
    // left in the pattern means the label was too short.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool Context::allows(std::string_view label, std::string_view command) const
{
    // The command and the matching pattern must come from the same grant. A grant that names the
    // command but not the window does not end the search, and with no grants the answer is false.
    for (auto const& grant : grants) {
        bool const names_command
            = std::find(grant.commands.begin(), grant.commands.end(), command) != grant.commands.end();
        if (!names_command)
            continue;
        for (auto const& pattern : grant.window_patterns)
            if (label_matches(pattern, label))
                return true;
    }
    return false;
}

std::string Context::page_library(std::string_view label) const
{
    std::string script(k_page_library);
    auto const at = script.find("%LABEL%");
    // The 7 is the length of "%LABEL%", so marker and number must change together. The template
    // must keep the marker: without it find gives npos and replace throws. Quoting makes the label
    // a string literal in the script.
    script.replace(at, 7, json::quote(label));
    return script;
}

Context build_context(assets::Table const& table)
{
    Context context;
    context.product_name = PRODUCT_NAME;
    context.version = workspace::k_service_version;
    context.identifier = IDENTIFIER;
    context.main_window = WindowConfig { std::string(MAIN_WINDOW), "index.html", "lumora", WINDOW_WIDTH, WINDOW_HEIGHT,
        MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT, false };
    context.security_policy = "default-src 'self'; img-src 'self' data:; style-src 'self'; "
                              "connect-src ipc: http://ipc.localhost; script-src 'self'";
    // Patterns must match the whole label: "document-2" and "main" pass, "main-2" does not.
    context.grants = { Grant { k_core_commands, { "document-*", "main" } } };
    // Only the address is kept, so the table must outlive the context and its copies.
    context.assets = &table;
    return context;
}

Result<Context> build_context_on_large_stack(assets::Table const& table)
{
    // Lives in this function's frame and is written by the new thread, so the function may not
    // return before that thread has ended.
    struct Job {
        assets::Table const* table;
        Context context;
    } job { &table, {} };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int const started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* job = static_cast<Job*>(argument);
            job->context = build_context(*job->table);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        return Error("unable to create thread with 8MiB stack");
    // The join makes the finished context visible here and ends the thread's use of job; only then
    // may the context be moved out.
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

}
