/*
 * Works out at start-up which windows to open. session_file picks the layout file, load_layout
 * reads it or moves an unusable one out of the way, and plan_restore adds the requested documents
 * and names the window to focus. The functions share no state: each takes its input as arguments,
 * and the layout is handed by value from one step to the next.
 */
#include "desktop/restore.h"

#include "desktop/configuration.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"

#include <chrono>
#include <fmt/format.h>
#include <iostream>
#include <set>

namespace desktop {

std::filesystem::path session_file(std::optional<std::filesystem::path> const& given,
    std::filesystem::path const& data_folder, std::filesystem::path const& workspace_root)
{
    if (given)
        return *given;
    auto const digest = crypto::sha256_hex(path_text(workspace_root)).substr(0, 16);
    return data_folder / "sessions" / (digest + ".json");
}

Result<LoadedLayout> load_layout(std::filesystem::path const& file, std::string const& workspace)
{
    auto loaded = session::Session::load(file, workspace);
    if (loaded.is_ok()) {
        LoadedLayout out { loaded.release_value(), std::nullopt };
        // Dropped entries do not fail the load: with 3 good entries out of 5, the notice counts 3
        // windows and 2 invalid entries.
        if (out.layout.dropped > 0)
            out.notice = fmt::format("Restored {} windows; {} invalid entries were preserved in a session backup.",
                out.layout.windows.size(), out.layout.dropped);
        return out;
    }
    std::cerr << "Restore window session: " << loaded.error().full_text() << "\n";
    // lstat does not follow a link, so a symbolic link in the file's place is not a regular file
    // and stays where it is.
    auto const found = TRY(fs::lstat_if_exists(file.string()));
    if (found && S_ISREG(found->st_mode)) {
        auto const since = std::chrono::system_clock::now().time_since_epoch();
        if (since.count() < 0)
            return Error("The clock stands before 1970");
        auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        auto const aside = session::sibling_with_extension(file, fmt::format("invalid-{}.json", ns));
        TRY(fs::rename(file.string(), aside.string()));
    }
    return LoadedLayout { session::Session::empty(workspace), std::string(UNUSABLE_LAYOUT_NOTICE) };
}

Restore plan_restore(session::Session layout, std::vector<std::string> const& documents)
{
    std::set<std::filesystem::path> shown;
    for (auto const& window : layout.windows)
        if (window.document)
            shown.insert(*window.document);
    for (auto const& document : documents)
        if (!shown.contains(document))
            layout.windows.push_back(session::Window { std::filesystem::path(document), std::nullopt, std::nullopt });
    if (layout.windows.empty())
        layout.windows.push_back({});
    // New entries went to the end of the list, so a saved index still points at the same window;
    // without one, entry 0 gets the focus.
    auto const active = layout.active_window.value_or(0);
    std::string label = active == 0 ? std::string(MAIN_WINDOW) : document_label(active);
    return Restore { std::move(layout), std::move(label) };
}

}
