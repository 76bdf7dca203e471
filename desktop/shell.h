// The shell around the windows: a GTK application whose windows each show one web view of the
// embedded interface, served from memory under the program's own scheme with the content security
// policy as a response header. The page speaks to the shell through one message handler with a
// reply (the command table) and hears from it through events dispatched into the page. The shell
// owns windows, menus and the bridge; every document question goes to the document service.
#pragma once

#include "desktop/chats.h"
#include "desktop/context.h"
#include "desktop/menus.h"
#include "desktop/startup.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct ShellOptions {
    // WebKit's automation mode: WebKitWebDriver may create and drive the windows (tests only).
    bool automation = false;
    // The session file given by --session-file.
    std::optional<std::filesystem::path> session_file;
    // The files named by themselves on the command line: opened once the windows are set up, as
    // files the system hands over are (the application's "open" in place of "activate").
    std::vector<std::string> files;
};

// Runs the application until its last window closes; answers the exit status.
int run_shell(Started started, Context context, ShellOptions options);

}
