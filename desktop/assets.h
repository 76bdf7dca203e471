// The embedded interface: every file of desktop/webview compressed with Brotli into one read-only
// table at build time, served to the windows from memory under the program's own scheme. Nothing
// is unpacked to disk and nothing is read from the folder at run time.
#pragma once

#include "foundation/error.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace assets {

struct Entry {
    // "/" and the file's path inside the interface folder, such as "/index.html".
    std::string_view path;
    std::string_view compressed;
    size_t size = 0;
};

struct Table {
    std::vector<Entry> entries;
    // One content-security source per script module: "'sha256-{Base64 of its SHA-256}'".
    std::vector<std::string_view> script_hashes;
    // The sources of each page's inline scripts and of its inline styles.
    std::map<std::string_view, std::vector<std::string_view>> page_script_hashes;
    std::map<std::string_view, std::vector<std::string_view>> page_style_hashes;

    // The entries by path, filled by index() once the table is built.
    std::unordered_map<std::string_view, size_t> by_path;

    void index();
    Entry const* find(std::string_view path) const;
};

// The table generated from desktop/webview.
Table const& table();

// The entry a request path is answered with: the percent-decoded path without its leading "/"
// ("" meaning "index.html"), else that + ".html", else that + "/index.html", else "/index.html".
// Fails with "Asset not found: {path}" when none is in the table.
Result<Entry const*> lookup(Table const& table, std::string_view request_path);

// The entry's original bytes.
Result<std::string> decompress(Entry const& entry);

// What the bytes are: by their signature for images and fonts, else by the path's extension
// (always by extension for ".svg").
std::string content_type(std::string_view path, std::string_view bytes);

// A page's content security policy: `policy` with the table's module hashes and the page's own
// inline hashes added to its script-src (and the page's style hashes to style-src).
std::string page_policy(std::string_view policy, Table const& table, std::string_view page);

}
