/*
 * Answers two read-only listings: the slides of one open document for presenting, and a search
 * over the built-in icon names. The method table gives neither of them a session, so the
 * presentation finds its document from the request itself, while the icon search needs no
 * workspace at all.
 */
#include "workspace/listings.h"

#include "document/presentation.h"
#include "foundation/utf.h"
#include "render/shapes/icons.h"
#include "workspace/workspace.h"

#include <string>
#include <vector>

namespace workspace {

Result<json::Value> get_presentation(Workspace& workspace, Call const& call)
{
    auto const& session = *TRY(workspace.session(call.request));
    auto const result = TRY(workflow::presentation(session.document, call.request));
    return result.with("documentId", call.request["documentId"]).with("revision", json::Value(session.revision));
}

Result<json::Value> get_icons(Workspace&, Call const& call)
{
    std::string query(call.request["query"].get_string().value_or(""));
    for (auto& c : query)
        c = utf::ascii_lower(c);
    // Only a boolean true asks for the paths; a missing value or one of another type leaves them
    // out.
    bool const with_paths = call.request["includePaths"].get_bool() == std::optional<bool>(true);

    std::vector<json::Value> names;
    std::vector<json::Member> paths;
    for (auto const& [name, outlines] : render::icon_table().as_object()) {
        // The cap counts matches and not entries looked at, so a match late in the table is still
        // found as long as fewer than MAX_LISTED_ICONS came before it.
        if (names.size() == MAX_LISTED_ICONS)
            break;
        std::string_view const text = name;
        if (text.find(query) == std::string_view::npos)
            continue;
        names.emplace_back(text);
        if (with_paths)
            paths.push_back({ text, outlines });
    }
    auto result = json::Value::object({ { "icons", json::Value::array(std::move(names)) } });
    if (with_paths)
        result = result.with("paths", json::Value::object(std::move(paths)));
    return result;
}

}
