/*
 * Keeps the windows registry in step with the documents that windows show. Paths from a page or
 * the system first go through canonical_document, a call to the document service, and only its
 * answer is recorded or compared. The registry is shared between threads, so it is read and
 * changed under windows_lock, while calls to the service and the host are made outside that lock.
 */
#include "desktop/documents.h"

#include "desktop/configuration.h"
#include "document/document.h"
#include "service/client.h"

#include <iostream>

namespace desktop {

namespace {

std::string socket_of(Connection& connection)
{
    return connection.socket;
}

}

Result<std::filesystem::path> canonical_document(std::string const& socket, std::string const& path)
{
    auto answer = service::call(socket, json::Value::object({ { "method", "open_document" }, { "path", path } }));
    if (answer.is_error())
        return Error(answer.error().full_text());
    // The service may succeed and still give no usable path; a missing or non-string "path"
    // becomes an error here instead of an empty document path.
    auto const canonical = (*answer)["path"].get_string();
    if (!canonical)
        return Error("Document path missing");
    return std::filesystem::path(std::string(*canonical));
}

Result<json::Value> new_window(CommandEnvironment& env, Call const& call)
{
    WindowSpec record;
    // A null view means none was given. One that cannot be read gets the general message, while
    // one that reads but fails validation returns the validator's own error.
    if (auto const& given = call.args["view"]; !given.is_null()) {
        auto view = session::View::read(given);
        if (view.is_error())
            return Error("Invalid window view");
        TRY(session::View::validate(*view));
        record.view = view.release_value();
    }
    // A "path" that is not a string is treated as absent, and the window opens empty.
    if (auto const path = call.args["path"].get_string())
        record.document = TRY(canonical_document(socket_of(env.connection), std::string(*path)));
    auto label = TRY(env.host.create_window(std::move(record)));
    return json::Value(label);
}

Result<json::Value> set_window_document(CommandEnvironment& env, Call const& call)
{
    auto const canonical
        = TRY(canonical_document(socket_of(env.connection), std::string(call.args["path"].as_string())));
    // If the title cannot be set, the command ends here with the registry and the saved session
    // unchanged.
    TRY(env.host.set_title(call.label, title(canonical)));
    {
        std::lock_guard lock(env.connection.windows_lock);
        if (auto found = env.connection.windows.find(call.label); found != env.connection.windows.end()) {
            auto& record = found->second;
            // Compares with the old document, so it must run before the record is overwritten.
            // Normal forms are used, so "/w/./a.lumo" and "/w/a.lumo" count as the same document
            // and keep the view.
            if (!record.document || record.document->lexically_normal() != canonical.lexically_normal())
                record.view.reset();
            record.document = canonical;
        }
    }
    persist_session(env.connection);
    return json::Value();
}

void open_file(Connection& connection, Host& host, std::filesystem::path const& path)
{
    if (!document::is_document_path(path))
        return;
    auto canonical = canonical_document(socket_of(connection), path_text(path));
    if (canonical.is_error()) {
        std::cerr << "Open document: " << canonical.error().full_text() << "\n";
        return;
    }
    auto const wanted = canonical->lexically_normal();

    // The label is copied out because the host is called after the lock is released, when the
    // record may already have changed.
    std::optional<std::string> showing;
    {
        std::lock_guard lock(connection.windows_lock);
        for (auto const& [label, record] : connection.windows)
            if (record.document && record.document->lexically_normal() == wanted) {
                showing = label;
                break;
            }
    }
    if (showing && host.has_window(*showing)) {
        host.present_window(*showing);
        return;
    }

    // The empty window is claimed under the lock, so two opens at once never share it.
    std::optional<std::string> empty;
    bool ready = false;
    {
        std::lock_guard lock(connection.windows_lock);
        for (auto& [label, record] : connection.windows)
            if (!record.document) {
                record.document = *canonical;
                empty = label;
                // Read under the same lock as the claim, so the flag belongs to the moment the
                // document was recorded.
                ready = record.ready;
                break;
            }
    }
    if (empty) {
        if (!host.has_window(*empty))
            return;
        (void)host.set_title(*empty, title(*canonical));
        (void)host.focus_window(*empty);
        // A page that is not ready yet finds the document in its status answer instead.
        if (ready)
            host.emit("canvas-open", json::Value(path_text(*canonical)), *empty);
        return;
    }

    WindowSpec record;
    record.document = *canonical;
    if (auto made = host.create_window(std::move(record)); made.is_error())
        std::cerr << "Open document: " << made.error().full_text() << "\n";
}

}
