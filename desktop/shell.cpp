/*
 * Runs the desktop application: a GTK program whose windows each hold one WebKit view of the
 * embedded interface, with the native side answering the page's commands. activate() builds the
 * web context, the menu and the main window, then set_up() restores the saved layout and starts
 * the session writer. A page's message goes through received() to a handler, run in place or on a
 * worker, and its Reply returns on the run loop. Window signals update m_natives and the records
 * in m_connection. m_natives has no lock: Host methods reach it through on_run_loop_wait, while
 * the shared records have locks.
 */
#include "desktop/shell.h"

#include "desktop/bridge.h"
#include "desktop/clipboard_gtk.h"
#include "desktop/commands.h"
#include "desktop/dialogs.h"
#include "desktop/documents.h"
#include "desktop/menu_events.h"
#include "desktop/quit.h"
#include "desktop/restore.h"
#include "desktop/run_events.h"
#include "desktop/run_loop.h"
#include "desktop/workers.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "service/client.h"

#include <csignal>
#include <fmt/format.h>
#include <future>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <iostream>
#include <libsoup/soup.h>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace desktop {

namespace {

// g_signal_connect with a callable of any kind; commas inside lambdas would split the macro.
template<typename Callback> gulong connect(gpointer instance, char const* signal, Callback callback, gpointer data)
{
    // G_CALLBACK is a plain pointer cast, so a callback must be a captureless lambda turned into a
    // function pointer with `+`; anything it needs travels in `data`, which is not freed here.
    return g_signal_connect_data(instance, signal, G_CALLBACK(callback), data, nullptr, GConnectFlags(0));
}

// A page's pending answer: the reply and the script context it is built in, kept alive until the
// command has finished.
class Reply {
public:
    // The two references are what lets an answer come after the signal handler has returned, as it
    // does for commands that run on a worker.
    Reply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    ~Reply()
    {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    Reply(Reply const&) = delete;
    Reply& operator=(Reply const&) = delete;

    // An error becomes an error message on the page's side, a value its compact JSON text. WebKit
    // and JavaScriptCore objects are touched here, so an answer from a worker is first posted to
    // the run loop.
    void answer(Result<json::Value> const& result)
    {
        if (result.is_error()) {
            webkit_script_message_reply_return_error_message(m_reply, result.error().full_text().c_str());
            return;
        }
        // The value travels as its JSON text, which the page library reads back: a string crosses
        // to the page far faster than a tree of script objects built here and copied there.
        auto const text = json::write_compact(*result);
        JSCValue* value = jsc_value_new_string(m_context, text.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

// What the shell keeps of a live window. The pointers are not counted references; the entry is
// erased in window_destroyed() when GTK destroys the window, so a pointer must be looked up anew
// rather than kept across that.
struct NativeWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    // The last size seen, to tell a resize from a move.
    int width = 0;
    int height = 0;
    // Whether the page asks to decide on the window's close requests itself.
    bool page_handles_close = false;
};

// Implements Host for the command handlers and owns the GTK application. Public methods that look
// at a window pass their work to on_run_loop_wait, because handlers may run on workers; the
// private ones are reached from GTK and WebKit callbacks and touch m_natives directly. Synchronous
// handlers call the same Host methods on the run loop itself, so on_run_loop_wait must cope with
// being called there.
class Shell final : public Host {
public:
    Shell(Started started, Context context, ShellOptions options)
        : m_started(std::move(started))
        , m_context(std::move(context))
        , m_options(std::move(options))
        , m_connection(*m_started.connection)
    {
    }

    int run()
    {
        // Without a display there is no application to build; say so in start-up's own way.
        if (!gtk_init_check(nullptr, nullptr)) {
            std::cerr << "Build lumora: Cannot open the display\n";
            return STARTUP_FAILED;
        }
        // Unique on the session bus: a later launch reaches this instance as "activate" (a reopen)
        // or "open" (files to show). Without a session bus the application runs on its own.
        m_app = gtk_application_new(m_context.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
        connect(
            m_app, "activate", +[](GtkApplication*, gpointer self) { static_cast<Shell*>(self)->activate(); }, this);
        // GApplication sends files here and a start without files to "activate", so on the first
        // launch this may come with no activate before it; files_opened() covers that. Each URI
        // string has to be freed and is copied first, as the work goes on in another thread.
        connect(
            m_app, "open",
            +[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
                std::vector<std::string> urls;
                for (gint i = 0; i < count; ++i) {
                    char* uri = g_file_get_uri(files[i]);
                    urls.emplace_back(uri);
                    g_free(uri);
                }
                static_cast<Shell*>(self)->files_opened(std::move(urls));
            },
            this);
        connect(
            m_app, "shutdown", +[](GApplication*, gpointer self) { static_cast<Shell*>(self)->shutdown(); }, this);
        // A termination request quits as the menu does: every window is asked first.
        for (int signal : { SIGTERM, SIGINT })
            g_unix_signal_add(
                signal,
                +[](gpointer self) -> gboolean {
                    // GLib calls this from the main loop and not in signal context, so GTK and
                    // locks may be used. The source stays installed, so a second signal asks
                    // again.
                    static_cast<Shell*>(self)->quit();
                    return G_SOURCE_CONTINUE;
                },
                this);
        // The files named on the command line go in as the application's own: this instance opens
        // them once it is set up, or, should another instance have taken the name since start-up
        // looked, the run hands them to that one and ends.
        std::vector<char*> argv { const_cast<char*>("lumora-desktop") };
        // The pointers lead into the strings of m_options.files, which live as long as the shell.
        // With files a and b the array is name, a, b, null, and the count passed is 3: the closing
        // null is not counted.
        for (auto& file : m_options.files)
            argv.push_back(file.data());
        argv.push_back(nullptr);
        int const status = g_application_run(G_APPLICATION(m_app), int(argv.size() - 1), argv.data());
        g_object_unref(m_app);
        return status;
    }

    bool has_window(std::string const& label) override
    {
        return on_run_loop_wait([&] { return m_natives.contains(label); });
    }

    // The label is looked up on the run loop on each call, because the window may have closed
    // while a worker's command was on its way; the caller then gets "Window not found". Focus goes
    // on to the web view so that keys reach the page.
    Result<void> focus_window(std::string const& label) override
    {
        return on_run_loop_wait([&]() -> Result<void> {
            auto found = m_natives.find(label);
            if (found == m_natives.end())
                return Error("Window not found");
            gtk_window_present(found->second.window);
            gtk_widget_grab_focus(GTK_WIDGET(found->second.view));
            return {};
        });
    }

    void present_window(std::string const& label) override
    {
        on_run_loop_wait([&] {
            auto found = m_natives.find(label);
            if (found == m_natives.end())
                return;
            gtk_widget_show(GTK_WIDGET(found->second.window));
            gtk_window_deiconify(found->second.window);
            gtk_window_present(found->second.window);
            gtk_widget_grab_focus(GTK_WIDGET(found->second.view));
        });
    }

    Result<void> set_title(std::string const& label, std::string const& text) override
    {
        return on_run_loop_wait([&]() -> Result<void> {
            auto found = m_natives.find(label);
            if (found == m_natives.end())
                return Error("Window not found");
            gtk_window_set_title(found->second.window, text.c_str());
            return {};
        });
    }

    Result<bool> is_fullscreen(std::string const& label) override
    {
        return on_run_loop_wait([&]() -> Result<bool> {
            auto found = m_natives.find(label);
            if (found == m_natives.end())
                return Error("Window not found");
            // The flag kept from window-state-event, since set_fullscreen() only asks the window
            // manager: right after that call this can still give the old state.
            return found->second.fullscreen;
        });
    }

    Result<void> set_fullscreen(std::string const& label, bool fullscreen) override
    {
        return on_run_loop_wait([&]() -> Result<void> {
            auto found = m_natives.find(label);
            if (found == m_natives.end())
                return Error("Window not found");
            fullscreen ? gtk_window_fullscreen(found->second.window) : gtk_window_unfullscreen(found->second.window);
            return {};
        });
    }

    Result<bool> is_focused(std::string const& label) override
    {
        return on_run_loop_wait([&]() -> Result<bool> {
            auto found = m_natives.find(label);
            if (found == m_natives.end())
                return Error("Window not found");
            return static_cast<bool>(gtk_window_is_active(found->second.window));
        });
    }

    Result<void> focus_page(std::string const& label) override
    {
        return on_run_loop_wait([&]() -> Result<void> {
            auto found = m_natives.find(label);
            if (found == m_natives.end())
                return Error("Window not found");
            gtk_widget_grab_focus(GTK_WIDGET(found->second.view));
            return {};
        });
    }

    void record_bounds(std::string const& label, bool settle) override
    {
        on_run_loop_wait([&] { capture_bounds(label, settle); });
    }

    Result<std::string> create_window(WindowSpec record) override
    {
        return on_run_loop_wait([&] { return make_window(std::move(record)); });
    }

    void emit(std::string const& event, json::Value const& payload, std::optional<std::string> const& label) override
    {
        on_run_loop_wait([&] { send_event(event, payload, label); });
    }

    // The window that receives menu actions: the focused one, else the one that last had focus.
    std::optional<std::string> menu_window() override
    {
        return on_run_loop_wait([&]() -> std::optional<std::string> {
            // An active window wins; the remembered label is a fallback and counts only while its
            // window still exists. With no window focused now and the remembered one closed, there
            // is no target and the result is empty.
            for (auto const& [label, native] : m_natives)
                if (gtk_window_is_active(native.window))
                    return label;
            std::optional<std::string> focused;
            {
                std::lock_guard lock(m_connection.focused_lock);
                focused = m_connection.focused;
            }
            if (focused && m_natives.contains(*focused))
                return focused;
            return std::nullopt;
        });
    }

    // Quitting asks every window first: the quit handshake decides when the application ends.
    void quit() override
    {
        on_run_loop_wait([&] { begin_quit(m_connection, *this); });
    }

    std::vector<std::string> window_labels() override
    {
        return on_run_loop_wait([&] {
            std::vector<std::string> labels;
            for (auto const& [label, native] : m_natives)
                labels.push_back(label);
            return labels;
        });
    }

    clipboard::Board* clipboard() override { return m_board.get(); }

    // From a worker thread: the dialog lives on the run loop, the worker waits for its answer.
    Result<std::optional<std::filesystem::path>> choose(DialogRequest const& request) override
    {
        using Answer = Result<std::optional<std::filesystem::path>>;
        // The shared promise joins the two threads: show_dialog() arranges for the answer and
        // get() blocks until then, with no time limit. Called on the run loop, this would stop the
        // very loop the dialog needs and not return.
        auto answer = std::make_shared<std::promise<Answer>>();
        auto future = answer->get_future();
        on_run_loop([request, answer] { show_dialog(request, answer); });
        return future.get();
    }

    static void show_dialog(DialogRequest const& request,
        std::shared_ptr<std::promise<Result<std::optional<std::filesystem::path>>>> answer)
    {
        GtkFileChooserAction const action = request.kind == DialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
            : request.kind == DialogKind::Folder                             ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
        // No title and no parent window: the desktop's own dialog, not attached to the caller.
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        gtk_file_chooser_set_local_only(chooser, FALSE);
        gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
        if (request.name)
            gtk_file_chooser_set_current_name(chooser, request.name->c_str());
        // Saving over an existing file asks first, as the desktop's save dialogs do.
        if (request.kind == DialogKind::Save)
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (request.filter_name) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter_name->c_str());
            for (auto const& extension : request.extensions) {
                // Every letter in either case, as the desktop's own dialogs match names.
                std::string pattern = "*.";
                // "mp4" becomes "*.[mM][pP]4": letters turn into a pair of cases, other characters
                // stay as they are.
                for (char c : extension)
                    pattern += std::isalpha(static_cast<unsigned char>(c))
                        ? fmt::format("[{}{}]", char(std::tolower(c)), char(std::toupper(c)))
                        : std::string(1, c);
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
        using Pending = std::shared_ptr<std::promise<Result<std::optional<std::filesystem::path>>>>;
        // The handler is a plain C callback, so the shared promise goes to it through a heap copy
        // of its pointer. The response handler deletes that copy and drops the reference to the
        // dialog made above; until a response comes, both stay alive.
        auto* pending = new Pending(std::move(answer));
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            // Cancelling or closing the dialog is not an error: the result is a success that holds
            // no path.
            if (response != GTK_RESPONSE_ACCEPT) {
                (*pending)->set_value(std::optional<std::filesystem::path>());
            } else {
                GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(self));
                // No path comes back for an item that GIO knows only by URI. set_local_only(FALSE)
                // lets such items be picked, so the case must be answered or the waiting worker
                // would hang.
                char* path = file ? g_file_get_path(file) : nullptr;
                if (path)
                    (*pending)->set_value(std::optional<std::filesystem::path>(path));
                else
                    (*pending)->set_value(Error("The chosen item is not a local file"));
                g_free(path);
                if (file)
                    g_object_unref(file);
            }
            delete pending;
            g_object_unref(self);
        }),
            pending, nullptr, GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    void exit(int) override { g_application_quit(G_APPLICATION(m_app)); }

    void after(std::chrono::seconds delay, std::function<void()> work) override
    {
        // The work is kept on the heap for the timer. GLib calls the destroy function whether the
        // timer has run or is removed early, so the job is freed in both cases; G_SOURCE_REMOVE
        // makes it run once.
        auto* job = new std::function<void()>(std::move(work));
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

private:
    // The web context all windows share: the scheme of the embedded interface and, in automation
    // mode, the driver's sessions.
    void make_web_context()
    {
        // With private_data set, the web context keeps its data in memory and not on disk. Windows
        // are built with this one context, so it must exist before the first build_window().
        m_web_context
            = m_context.main_window.private_data ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
        webkit_web_context_register_uri_scheme(
            m_web_context, std::string(SCHEME).c_str(),
            +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve(request); }, this,
            nullptr);
        auto* security = webkit_web_context_get_security_manager(m_web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(SCHEME).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(SCHEME).c_str());
        if (m_options.automation) {
            webkit_web_context_set_automation_allowed(m_web_context, TRUE);
            connect(
                m_web_context, "automation-started",
                +[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                    auto* info = webkit_application_info_new();
                    webkit_application_info_set_name(info, "lumora");
                    webkit_automation_session_set_application_info(session, info);
                    webkit_application_info_unref(info);
                    // The driver gets the existing main window's view and no new one. That view
                    // must have been built with is-controlled-by-automation, which build_window()
                    // sets from the same option.
                    connect(
                        session, "create-web-view",
                        +[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                            // The driver's first browsing context is the main window.
                            auto& natives = static_cast<Shell*>(self)->m_natives;
                            auto found = natives.find(std::string(MAIN_WINDOW));
                            return found == natives.end() ? nullptr : found->second.view;
                        },
                        self);
                },
                this);
        }
    }

    // Answers a request of the interface's scheme from the asset table.
    void serve(WebKitURISchemeRequest* request)
    {
        // A failed lookup is answered with code 404 and a failed decompression with 500, so the
        // page's request ends in either case. The GError stays this function's own and is freed
        // after the call.
        auto const* table = m_context.assets;
        auto entry = assets::lookup(*table, webkit_uri_scheme_request_get_path(request));
        if (entry.is_error()) {
            GError* error = g_error_new_literal(
                g_quark_from_static_string("lumora-assets"), 404, entry.error().full_text().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto body = assets::decompress(**entry);
        if (body.is_error()) {
            GError* error = g_error_new_literal(
                g_quark_from_static_string("lumora-assets"), 500, body.error().full_text().c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto const path = (*entry)->path;
        auto const type = assets::content_type(path, *body);
        // g_bytes_new copies the body, so the stream can still be read after `body` has gone out
        // of scope; the references dropped at the end are only this function's own.
        auto* bytes = g_bytes_new(body->data(), body->size());
        auto* stream = g_memory_input_stream_new_from_bytes(bytes);
        auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        // Only responses for .html paths carry the policy, worked out per page from the asset
        // table. The response takes over the headers object, which is why it is not released
        // below.
        if (path.ends_with(".html")) {
            auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            auto const policy = assets::page_policy(m_context.security_policy, *table, path);
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);
        }
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // What a window's callbacks get as `data`: the shell and the label, not a NativeWindow
    // pointer, since the map entry can be gone when a signal arrives.
    struct WindowData {
        Shell* shell;
        std::string label;
    };

    // Builds a window and its web view for the label; the record must already exist.
    Result<void> build_window(std::string const& label, std::string const& title, int width, int height,
        std::optional<std::pair<int, int>> position)
    {
        // The order matters: the content manager with its script and handler goes into the view's
        // construction, the window's signals are connected before it is shown, and m_natives is
        // filled before show and load, because the callbacks find their window by label.
        auto* manager = webkit_user_content_manager_new();
        // The script runs before the page's own scripts and in the top frame only, so the page
        // finds its library ready and embedded frames do not get it.
        auto* script = webkit_user_script_new(m_context.page_library(label).c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);

        auto* data = new WindowData { this, label };
        g_signal_connect_data(manager, "script-message-with-reply-received::lumora",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) -> gboolean {
                auto* window = static_cast<WindowData*>(data);
                window->shell->received(window->label, message, reply);
                return TRUE;
            }),
            data, nullptr, GConnectFlags(0));
        // Registered after the signal is connected, so no message can arrive without a receiver.
        // TRUE from the handler says that the reply will be given, now or later.
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "lumora", nullptr);

        auto* view
            = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager",
                manager, "is-controlled-by-automation", m_options.automation ? TRUE : FALSE, nullptr));
        g_object_unref(manager);
        connect(
            view, "decide-policy",
            +[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                // Response decisions are of another class than the navigation decisions cast
                // below, so they must leave before the cast; FALSE gives them WebKit's default
                // treatment.
                if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                    return FALSE;
                // Pages may only navigate within the interface's own origin: any page shown could
                // call the shell's commands.
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                auto const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                std::string_view const target = uri ? uri : "";
                // The slash matters: if ORIGIN ended in "main", a target going on with "/a.html"
                // would pass, while one going on with "land/a.html" would not. A missing address
                // counts as foreign. Requests for a new window are refused even within the own
                // origin.
                bool const own = target.starts_with(fmt::format("{}/", ORIGIN)) || target == ORIGIN;
                if (!own || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                    webkit_policy_decision_ignore(decision);
                else
                    webkit_policy_decision_use(decision);
                return TRUE;
            },
            nullptr);

        GtkWidget* window = gtk_application_window_new(m_app);
        // A page (or the test driver) that closes its view closes the window.
        connect(
            view, "close", +[](WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }, window);
        gtk_window_set_title(GTK_WINDOW(window), title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_widget_set_size_request(
            GTK_WIDGET(view), m_context.main_window.min_width, m_context.main_window.min_height);
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        if (position)
            gtk_window_move(GTK_WINDOW(window), position->first, position->second);
        add_window_actions(GTK_WINDOW(window), view);

        // Comes for moves as well as resizes. FALSE lets GTK go on with its own handling, without
        // which the layout inside would not follow the new size.
        g_signal_connect_data(window, "configure-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* window = static_cast<WindowData*>(data);
                window->shell->window_moved(window->label);
                return FALSE;
            }),
            data, nullptr, GConnectFlags(0));
        g_signal_connect_data(window, "window-state-event",
            G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                auto* window = static_cast<WindowData*>(data);
                // The flag is set before window_moved(), which records it in the frame and may
                // report it to the page.
                auto found = window->shell->m_natives.find(window->label);
                if (found != window->shell->m_natives.end())
                    found->second.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                window->shell->window_moved(window->label);
                return FALSE;
            }),
            data, nullptr, GConnectFlags(0));
        // A close from the window manager goes to the page when it decides on closes itself: it
        // may still have to finish an edit or ask about unsaved changes, and closes the window
        // when it may. A quit's close is never held up.
        g_signal_connect_data(window, "delete-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* window = static_cast<WindowData*>(data);
                return window->shell->close_requested(window->label);
            }),
            data, nullptr, GConnectFlags(0));
        // A page that is replaced or lost takes its close handler with it.
        g_signal_connect_data(view, "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                // Committed is the moment the new document replaces the old one; earlier events
                // still belong to a page that may yet decide on closes.
                if (event != WEBKIT_LOAD_COMMITTED)
                    return;
                auto* window = static_cast<WindowData*>(data);
                window->shell->page_handles_close(window->label, false);
            }),
            new WindowData { this, label }, +[](gpointer data, GClosure*) { delete static_cast<WindowData*>(data); },
            GConnectFlags(0));
        // The view's load and termination handlers carry a WindowData of their own, freed with the
        // handler, so they do not depend on `data`, which goes with the window's destroy handler.
        g_signal_connect_data(view, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                auto* window = static_cast<WindowData*>(data);
                window->shell->page_handles_close(window->label, false);
            }),
            new WindowData { this, label }, +[](gpointer data, GClosure*) { delete static_cast<WindowData*>(data); },
            GConnectFlags(0));
        g_signal_connect_data(window, "focus-in-event",
            G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* window = static_cast<WindowData*>(data);
                window->shell->window_focused(window->label);
                return FALSE;
            }),
            data, nullptr, GConnectFlags(0));
        g_signal_connect_data(window, "key-press-event",
            G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                // Keys reach the page first; the menu's accelerators get what the page declines.
                GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
                // Without a focused web view GTK's normal handling applies. Otherwise the key is
                // given to the page by hand and, if declined, to the accelerators; the result is
                // TRUE either way, since the default handler would deliver the same key to the
                // page again.
                if (!focus || !WEBKIT_IS_WEB_VIEW(focus))
                    return FALSE;
                if (gtk_widget_event(focus, reinterpret_cast<GdkEvent*>(event)))
                    return TRUE;
                gtk_window_activate_key(GTK_WINDOW(widget), event);
                return TRUE;
            }),
            nullptr, nullptr, GConnectFlags(0));
        // `data` was allocated once for the window and is released here, by the closure of the
        // destroy handler; the other connections that share it pass no destroy function, or it
        // would be freed more than once.
        g_signal_connect_data(
            window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                auto* window = static_cast<WindowData*>(data);
                window->shell->window_destroyed(window->label);
            }),
            data, +[](gpointer data, GClosure*) { delete static_cast<WindowData*>(data); }, GConnectFlags(0));

        // Entered before showing and loading: the configure events and the page's first commands
        // look the label up. The size given becomes the last size seen, so a first event with the
        // same size does not count as a resize.
        m_natives[label] = NativeWindow { GTK_WINDOW(window), view, false, width, height };
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(view, fmt::format("{}/{}", ORIGIN, m_context.main_window.page).c_str());
        return {};
    }

    // The window's own actions of the menu's standard items.
    void add_window_actions(GtkWindow* window, WebKitWebView* view)
    {
        struct Editing {
            char const* action;
            char const* command;
        };
        static constexpr Editing editing[] = {
            { "cut", WEBKIT_EDITING_COMMAND_CUT },
            { "copy", WEBKIT_EDITING_COMMAND_COPY },
            { "paste", WEBKIT_EDITING_COMMAND_PASTE },
            { "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL },
        };
        for (auto const& entry : editing) {
            auto* action = g_simple_action_new(entry.action, nullptr);
            g_object_set_data(G_OBJECT(action), "lumora-command", const_cast<char*>(entry.command));
            connect(
                action, "activate",
                +[](GSimpleAction* self, GVariant*, gpointer view) {
                    auto const* command = static_cast<char const*>(g_object_get_data(G_OBJECT(self), "lumora-command"));
                    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
                },
                view);
            g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action));
            g_object_unref(action);
        }
        struct Framing {
            char const* action;
            void (*apply)(GtkWindow*);
        };
        // Captureless lambdas turn into plain function pointers here. "close" asks as the title
        // bar's button does, so it runs into close_requested(); "maximize" and "fullscreen" toggle
        // from the current state.
        static constexpr Framing framing[] = {
            { "close", [](GtkWindow* w) { gtk_window_close(w); } },
            { "minimize", [](GtkWindow* w) { gtk_window_iconify(w); } },
            { "maximize",
                [](GtkWindow* w) { gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w); } },
            { "fullscreen",
                [](GtkWindow* w) {
                    // The GDK window is null until the GTK window is realized; it then counts as
                    // not fullscreen, and fullscreen is requested.
                    auto* gdk = gtk_widget_get_window(GTK_WIDGET(w));
                    bool const full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
                    full ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
                } },
        };
        for (auto const& entry : framing) {
            auto* action = g_simple_action_new(entry.action, nullptr);
            g_object_set_data(G_OBJECT(action), "lumora-apply", reinterpret_cast<gpointer>(entry.apply));
            connect(
                action, "activate",
                +[](GSimpleAction* self, GVariant*, gpointer window) {
                    auto apply
                        = reinterpret_cast<void (*)(GtkWindow*)>(g_object_get_data(G_OBJECT(self), "lumora-apply"));
                    apply(GTK_WINDOW(window));
                },
                window);
            g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action));
            g_object_unref(action);
        }
    }

    // A command from a page: the shell's own commands under their grants, the rest from the table.
    void received(std::string const& label, JSCValue* message, WebKitScriptMessageReply* webkit_reply)
    {
        auto reply = std::make_shared<Reply>(webkit_reply, jsc_value_get_context(message));
        JSCValue* name_value = jsc_value_object_get_property(message, "command");
        JSCValue* args_value = jsc_value_object_get_property(message, "args");
        // A command that is not a string becomes the empty name. Args that are not a script
        // object, such as null or a number, count as an empty object, while an array is an object
        // to JavaScriptCore, comes through as JSON and is refused below.
        char* name_text = jsc_value_is_string(name_value) ? jsc_value_to_string(name_value) : nullptr;
        char* args_text = jsc_value_is_object(args_value) ? jsc_value_to_json(args_value, 0) : nullptr;
        std::string const name = name_text ? name_text : "";
        auto args = args_text ? json::read_strict(args_text) : Result<json::Value>(json::Value::empty_object());
        g_free(name_text);
        g_free(args_text);
        g_object_unref(name_value);
        g_object_unref(args_value);
        if (args.is_error() || !args->is_object()) {
            reply->answer(Error(fmt::format("invalid args for command `{}`", name)));
            return;
        }
        // The prefix sends a command to builtin(), where the window's grants are checked; it does
        // not reach the command table.
        if (name.starts_with("plugin:")) {
            reply->answer(builtin(label, name, *args));
            return;
        }
        auto const* command = find_command(name);
        if (!command) {
            reply->answer(Error(fmt::format("Command {} not found", name)));
            return;
        }
        if (auto checked = check_arguments(*command, *args); checked.is_error()) {
            reply->answer(checked.release_error());
            return;
        }
        Call call { label, args.release_value() };
        if (command->mode == Mode::Synchronous) {
            // Synchronous handlers run on the run loop, so no window reacts to input until they
            // return.
            CommandEnvironment env { m_connection, *this, &m_menus };
            reply->answer(command->handler(env, call));
            return;
        }
        // An asynchronous command waits on a worker; its answer goes back on the run loop.
        m_workers.run([this, command, call = std::move(call), reply]() mutable {
            // The job outlives this call, so it owns the call and the reply; `command` is held as
            // a bare pointer, so the table's entry must stay where it is. The handler's Host calls
            // come from a worker thread here.
            CommandEnvironment env { m_connection, *this, &m_menus };
            auto result = command->handler(env, call);
            on_run_loop([reply, result = std::move(result)] { reply->answer(result); });
        });
    }

    Result<json::Value> builtin(std::string const& label, std::string const& name, json::Value const& args)
    {
        // The grant comes first: an unknown name that is not granted is reported as not allowed,
        // and only a granted one gets to "not found" at the end.
        if (!m_context.allows(label, name))
            return Error(fmt::format("{} not allowed on window {}", name, label));
        auto found = m_natives.find(label);
        if (found == m_natives.end())
            return Error("Window not found");
        // Nothing is registered here: send_event() reaches the addressed pages whether or not they
        // listen, so both commands are answered with an empty value.
        if (name == "plugin:event|listen" || name == "plugin:event|unlisten")
            return json::Value();
        if (name == "plugin:window|inner_size") {
            int width = 0;
            int height = 0;
            gtk_window_get_size(found->second.window, &width, &height);
            return json::Value::object({ { "width", width }, { "height", height } });
        }
        if (name == "plugin:window|scale_factor")
            return json::Value(gtk_widget_get_scale_factor(GTK_WIDGET(found->second.window)));
        if (name == "plugin:window|is_focused")
            return json::Value(static_cast<bool>(gtk_window_is_active(found->second.window)));
        if (name == "plugin:window|watch_close") {
            // Missing or non-boolean input is refused and leaves the flag as it was. The flag is
            // dropped again when a new page is committed, so each page has to ask for itself.
            auto const* watch = args.is_object() ? args.find("watch") : nullptr;
            if (!watch || !watch->is_bool())
                return argument_error(name, "watch", "a boolean");
            found->second.page_handles_close = watch->as_bool();
            return json::Value();
        }
        if (name == "plugin:window|destroy") {
            // Destroys without a delete-event, so the page is not asked again: it can close the
            // window this way after close_requested() has handed it the decision. The destroy
            // signal runs at once and erases the map entry, so `found` may not be used afterwards.
            gtk_widget_destroy(GTK_WIDGET(found->second.window));
            return json::Value();
        }
        return Error(fmt::format("Command {} not found", name));
    }

    // Sends an event to one window or, without a label, to every window.
    void send_event(std::string const& event, json::Value const& payload, std::optional<std::string> const& label)
    {
        // The payload is turned to text once and passed as an argument, not pasted into the
        // script's source, so quotes in it need no escaping. The call is not waited for, and a
        // failure in the page goes unnoticed here.
        auto const text = json::write_compact(payload);
        for (auto const& [name, native] : m_natives) {
            if (label && *label != name)
                continue;
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
            g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(text.c_str()));
            webkit_web_view_call_async_javascript_function(native.view,
                "return window.__lumoraDispatch(name, JSON.parse(payload));", -1, g_variant_builder_end(&builder),
                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }

    // The frame as the window system reports it (GTK already gives logical units).
    void capture_bounds(std::string const& label, bool settle)
    {
        auto found = m_natives.find(label);
        if (found == m_natives.end())
            return;
        // The GTK calls come before the lock, so windows_lock covers only the record's update. A
        // window without a record, or a record without a window, leaves the saved frames as they
        // are.
        Measurement measured;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        gtk_window_get_position(found->second.window, &x, &y);
        gtk_window_get_size(found->second.window, &width, &height);
        measured.x = x;
        measured.y = y;
        measured.width = width;
        measured.height = height;
        measured.maximized = gtk_window_is_maximized(found->second.window);
        measured.fullscreen = found->second.fullscreen;
        std::lock_guard lock(m_connection.windows_lock);
        if (auto record = m_connection.windows.find(label); record != m_connection.windows.end())
            record_frame(record->second, measured, settle);
    }

    void window_moved(std::string const& label)
    {
        // Events of windows that close during a quit must not change the frames in the layout that
        // is being kept.
        if (m_connection.quitting.load(std::memory_order_acquire))
            return;
        capture_bounds(label, true);
        // A presenting window that changes size tells its page whether it is fullscreen now.
        if (auto found = m_natives.find(label); found != m_natives.end()) {
            int width = 0;
            int height = 0;
            gtk_window_get_size(found->second.window, &width, &height);
            // configure-event comes for moves too, so the size is compared with the last one seen.
            // A window of 1200 × 800 that only moves is not resized; going to 1920 × 1080 is.
            bool const resized = width != found->second.width || height != found->second.height;
            found->second.width = width;
            found->second.height = height;
            bool presenting = false;
            {
                std::lock_guard lock(m_connection.windows_lock);
                auto record = m_connection.windows.find(label);
                presenting
                    = record != m_connection.windows.end() && record->second.presentation == Presentation::Presenting;
            }
            if (resized && presenting)
                emit("canvas-fullscreen-changed", json::Value(found->second.fullscreen), label);
        }
        persist_session(m_connection);
    }

    void window_focused(std::string const& label)
    {
        if (m_connection.quitting.load())
            return;
        bool waiting = false;
        {
            // While a restore waits for its active window, focus events of the windows that open
            // do not overwrite the label that set_up() stored in `focused`. Otherwise the window
            // opened last could win over the saved one. The two locks are taken one after the
            // other, not nested.
            std::lock_guard lock(m_connection.pending_active_lock);
            waiting = m_connection.pending_active.has_value();
        }
        if (!waiting) {
            std::lock_guard lock(m_connection.focused_lock);
            m_connection.focused = label;
        }
        persist_session(m_connection);
    }

    // Whether the window's close request is held for its page: only while a page handler is
    // registered and no quit is closing the windows.
    bool close_requested(std::string const& label)
    {
        if (m_connection.quitting.load(std::memory_order_acquire))
            return false;
        auto found = m_natives.find(label);
        if (found == m_natives.end() || !found->second.page_handles_close)
            return false;
        // Only tells the page; its answer is not awaited. The window stays until the page destroys
        // it or closes its view.
        webkit_web_view_call_async_javascript_function(found->second.view, "return window.__lumoraCloseRequested();",
            -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return true;
    }

    void page_handles_close(std::string const& label, bool handles)
    {
        if (auto found = m_natives.find(label); found != m_natives.end())
            found->second.page_handles_close = handles;
    }

    void window_destroyed(std::string const& label)
    {
        // Erased first, since GTK is already tearing the window down: no later code may find its
        // pointers, and the empty() test below then tells whether this was the last window.
        m_natives.erase(label);
        if (m_connection.quitting.load())
            return;
        if (m_natives.empty()) {
            // Closing the last window ends the program here, as quitting does: the window stays in
            // the saved layout so that the next start brings it back.
            m_started.chats->close(label);
            // The layout is saved while this window's record is still there, then `quitting` keeps
            // later move and focus events from saving again, and the flush comes last. A failed
            // flush is only reported, since the program is ending anyway.
            persist_session(m_connection);
            m_connection.quitting = true;
            if (auto flushed = flush_store(m_connection); flushed.is_error())
                std::cerr << "Remember closed window: " << flushed.error().full_text() << "\n";
            return;
        }
        window_gone(m_connection, *m_started.chats, label);
    }

    std::vector<session::Bounds::Monitor> screens()
    {
        std::vector<session::Bounds::Monitor> monitors;
        auto* display = gdk_display_get_default();
        if (!display)
            return monitors;
        // Positions are in the shared desktop space: a monitor to the right of one 1920 wide
        // starts at x 1920. Monitor 0 comes first in the list, and visible_on() uses the first as
        // its fallback.
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            monitors.push_back({ double(area.x), double(area.y), double(area.width), double(area.height) });
        }
        return monitors;
    }

    // Makes a new document window for the record; answers its label.
    Result<std::string> make_window(WindowSpec record)
    {
        // The counter gives each window a number of its own, even across threads; relaxed order is
        // enough because nothing else is published through it. The number serves as label, order
        // and cascade step.
        auto const number = m_connection.sequence.fetch_add(1, std::memory_order_relaxed);
        auto const label = document_label(number);
        record.order = number;
        std::optional<session::Bounds> placed;
        if (record.bounds)
            placed = session::Bounds::visible_on(*record.bounds, screens());
        auto const window_title = title(record.document);
        {
            std::lock_guard lock(m_connection.windows_lock);
            // Stored before the window is built, as build_window() requires, and taken out again
            // if that fails, so no record stays without a window. The lock is let go before
            // building, since signals raised there take it in capture_bounds().
            m_connection.windows[label] = record;
        }
        int const offset = cascade_offset(number);
        // int() cuts fractions: a saved width of 1200.7 opens as 1200. Without a saved frame the
        // configured size is used, and the offset moves the window equally to the right and down.
        auto built = placed ? build_window(label, window_title, int(placed->width), int(placed->height),
                         std::pair(int(placed->x), int(placed->y)))
                            : build_window(label, window_title, m_context.main_window.width,
                                m_context.main_window.height, std::pair(offset, offset));
        if (built.is_error()) {
            std::lock_guard lock(m_connection.windows_lock);
            m_connection.windows.erase(label);
            return built.release_error();
        }
        if (placed)
            apply_states(label, *placed);
        persist_session(m_connection);
        return label;
    }

    void apply_states(std::string const& label, session::Bounds const& frame)
    {
        // Called after the normal size and position are set, so that leaving the maximized or
        // fullscreen state returns to them. at() throws for an unknown label, so the window must
        // already be in m_natives.
        auto* window = m_natives.at(label).window;
        if (frame.maximized)
            gtk_window_maximize(window);
        if (frame.fullscreen)
            gtk_window_fullscreen(window);
    }

    void menu_chosen(std::string const& id)
    {
        CommandEnvironment env { m_connection, *this, &m_menus };
        on_menu_event(env, id, [this](std::filesystem::path path) { open_document(std::move(path)); });
    }

    // Brings a document into a window on a worker thread: the service is asked for its path first.
    void open_document(std::filesystem::path path)
    {
        std::thread([this, path = std::move(path)] { open_file(m_connection, *this, path); }).detach();
    }

    void add_application_actions()
    {
        struct Simple {
            char const* name;
            void (*run)(Shell&);
        };
        // Each function gets the shell as a parameter, because a function pointer cannot capture
        // it. The actions go to the application and not to a window, so GTK knows them by the
        // prefix "app.".
        static constexpr Simple simple[] = {
            { "about",
                [](Shell& shell) {
                    gtk_show_about_dialog(
                        nullptr, "program-name", "lumora", "version", shell.m_context.version.c_str(), nullptr);
                } },
            { "hide",
                [](Shell& shell) {
                    for (auto& [label, native] : shell.m_natives)
                        gtk_window_iconify(native.window);
                } },
            { "hide-others",
                [](Shell& shell) {
                    // If no window is active, as when another program has the focus, this
                    // minimizes all of them.
                    for (auto& [label, native] : shell.m_natives)
                        if (!gtk_window_is_active(native.window))
                            gtk_window_iconify(native.window);
                } },
            { "show-all",
                [](Shell& shell) {
                    for (auto& [label, native] : shell.m_natives)
                        gtk_window_deiconify(native.window);
                } },
            { "bring-all-to-front",
                [](Shell& shell) {
                    for (auto& [label, native] : shell.m_natives)
                        gtk_window_present(native.window);
                } },
        };
        for (auto const& entry : simple) {
            auto* action = g_simple_action_new(entry.name, nullptr);
            g_object_set_data(G_OBJECT(action), "lumora-run", reinterpret_cast<gpointer>(entry.run));
            connect(
                action, "activate",
                +[](GSimpleAction* self, GVariant*, gpointer shell) {
                    auto run = reinterpret_cast<void (*)(Shell&)>(g_object_get_data(G_OBJECT(self), "lumora-run"));
                    run(*static_cast<Shell*>(shell));
                },
                this);
            g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(action));
            g_object_unref(action);
        }
    }

    void start_watching()
    {
        // The watcher runs on a thread of its own and gets the lambda as its callback; the payload
        // is moved to the run loop because send_event() walks m_natives. No label means that the
        // event goes to all windows.
        std::thread(watch_service_changes, m_connection.socket, [this](json::Value payload) {
            on_run_loop([this, payload = std::move(payload)] { send_event("canvas-change", payload, std::nullopt); });
        }).detach();
    }

    // The application data folder: $XDG_DATA_HOME (else ~/.local/share) and the identifier.
    std::filesystem::path data_folder() const
    {
        return std::filesystem::path(g_get_user_data_dir()) / m_context.identifier;
    }

    // The menu bar; built before the first window, which takes it up when it is realized.
    Result<void> install_menu()
    {
        auto menu = TRY(build_menu(m_menus, G_ACTION_MAP(m_app), [this](std::string const& id) { menu_chosen(id); }));
        add_application_actions();
        gtk_application_set_menubar(m_app, G_MENU_MODEL(menu.bar));
        g_object_unref(menu.bar);
        std::map<std::string, std::vector<std::string>> accelerators;
        // Grouped first because gtk_application_set_accels_for_action() replaces an action's whole
        // list: with two keys for one action, two calls would leave only the second. The map also
        // owns the strings that the null-ended list points into.
        for (auto const& [action, accelerator] : menu.accelerators)
            accelerators[action].push_back(accelerator);
        for (auto const& [action, keys] : accelerators) {
            std::vector<char const*> list;
            for (auto const& key : keys)
                list.push_back(key.c_str());
            list.push_back(nullptr);
            gtk_application_set_accels_for_action(m_app, action.c_str(), list.data());
        }

        return {};
    }

    Result<void> set_up()
    {
        start_watching();

        // An ephemeral run keeps chats and their settings in the temporary folder; the process id
        // in both names keeps two such runs apart.
        if (m_started.settings.ephemeral) {
            auto const temporary = std::filesystem::temp_directory_path();
            m_started.chats->use_sessions_dir(temporary / fmt::format("lumora-chat-sessions-{}", ::getpid()));
            m_started.chats->set_settings_file(temporary / fmt::format("lumora-chat-{}.json", ::getpid()));
        } else {
            m_started.chats->use_sessions_dir(data_folder() / "chats");
            m_started.chats->set_settings_file(data_folder() / "chat.json");
        }

        auto const file = session_file(m_options.session_file, data_folder(), m_connection.workspace_root);
        auto loaded = TRY(load_layout(file, path_text(m_connection.workspace_root)));
        if (loaded.notice) {
            std::lock_guard lock(m_connection.session_notice_lock);
            m_connection.session_notice = loaded.notice;
        }
        auto plan = plan_restore(std::move(loaded.layout), m_started.settings.documents);
        {
            std::lock_guard lock(m_connection.focused_lock);
            m_connection.focused = plan.active_label;
        }
        {
            // Must be set before the loop below makes windows, whose focus events would otherwise
            // replace `focused`.
            std::lock_guard lock(m_connection.pending_active_lock);
            m_connection.pending_active = plan.active_label;
        }

        // front() needs at least one entry, which plan_restore() must therefore give even for an
        // empty saved layout. Entry 0 belongs to the main window, which already exists at its
        // configured size and is adjusted here; the loop below starts at 1.
        auto const& first = plan.layout.windows.front();
        auto main = m_natives.find(std::string(MAIN_WINDOW));
        if (main == m_natives.end())
            return Error("The main window is missing");
        if (first.document)
            gtk_window_set_title(main->second.window, title(first.document).c_str());
        if (first.bounds) {
            auto const placed = session::Bounds::visible_on(*first.bounds, screens());
            gtk_window_resize(main->second.window, int(placed.width), int(placed.height));
            gtk_window_move(main->second.window, int(placed.x), int(placed.y));
            apply_states(std::string(MAIN_WINDOW), placed);
        }
        {
            std::lock_guard lock(m_connection.windows_lock);
            // Fields are set one at a time, so the rest of the main window's record, such as its
            // order, stays as it was.
            auto& record = m_connection.windows[std::string(MAIN_WINDOW)];
            record.document = first.document;
            record.view = first.view;
            record.bounds = first.bounds;
        }
        for (size_t i = 1; i < plan.layout.windows.size(); ++i) {
            auto const& entry = plan.layout.windows[i];
            WindowSpec record;
            record.document = entry.document;
            record.view = entry.view;
            record.bounds = entry.bounds;
            TRY(make_window(std::move(record)));
        }

        // The writer starts last: a failure further up starts no writer thread, and the saves that
        // make_window() asks for in the loop come before the store is in place.
        auto store = TRY(session::Store::start(file));
        std::lock_guard lock(m_connection.store_lock);
        m_connection.store = std::move(store);
        return {};
    }

    // A later launch without files, while this instance runs: the frontmost window comes back,
    // or a new one opens when none is left.
    void reopened()
    {
        std::optional<std::string> frontmost;
        // The application lists its windows most recently focused first.
        for (GList* item = gtk_application_get_windows(m_app); item && !frontmost; item = item->next)
            for (auto const& [label, native] : m_natives)
                if (GTK_WINDOW(item->data) == native.window) {
                    frontmost = label;
                    break;
                }
        reopen(*this, frontmost);
    }

    // Files from the system or from a later launch; opened in order, off the run loop, since each
    // waits for the service.
    void files_opened(std::vector<std::string> urls)
    {
        if (!m_activated)
            activate();
        std::thread([this, urls = std::move(urls)] { open_files(m_connection, *this, urls); }).detach();
    }

    void activate()
    {
        // The first call builds the application; later ones come from another launch and only
        // bring a window back. The flag is set before the work, so an activation that arrives
        // meanwhile counts as a reopen.
        if (m_activated) {
            reopened();
            return;
        }
        m_activated = true;
        make_web_context();
        if (auto installed = install_menu(); installed.is_error()) {
            fail_set_up(installed.release_error());
            return;
        }
        auto const& config = m_context.main_window;
        std::string main_title = config.title;
        {
            std::lock_guard lock(m_connection.windows_lock);
            // operator[] creates the main window's record if start-up has left none, which
            // build_window() relies on. A document in it replaces the configured title from the
            // first moment.
            if (auto const& document = m_connection.windows[config.label].document)
                main_title = title(document);
        }
        if (auto built = build_window(config.label, main_title, config.width, config.height, std::nullopt);
            built.is_error()) {
            fail_set_up(built.release_error());
            return;
        }
        if (auto ready = set_up(); ready.is_error())
            fail_set_up(ready.release_error());
    }

    [[noreturn]] void fail_set_up(Error error)
    {
        // _exit() ends the process without running destructors or exit handlers and without
        // flushing streams, so the message is flushed by hand first. Callers therefore need no
        // clean-up of a half-built shell.
        std::cerr << "Set up lumora: " << error.full_text() << "\n";
        std::cerr.flush();
        ::_exit(STARTUP_FAILED);
    }

    void shutdown() { application_ending(m_connection, *m_started.chats); }

    // Declared before m_connection, which is bound to the connection inside it; members are
    // initialized in this order.
    Started m_started;
    Context m_context;
    ShellOptions m_options;
    Connection& m_connection;
    Menus m_menus;
    GtkApplication* m_app = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    std::map<std::string, NativeWindow> m_natives;
    bool m_activated = false;
    Workers m_workers;
    // Made before any page can call: reads use it from worker threads.
    std::unique_ptr<clipboard::Board> m_board = clipboard::gtk_board();
};

}

int run_shell(Started started, Context context, ShellOptions options)
{
    Shell shell(std::move(started), std::move(context), std::move(options));
    return shell.run();
}

}
