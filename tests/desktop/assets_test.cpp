/*
 * Compares the packed asset table with the web view folder it comes from, then checks how an asset
 * is found, typed and given its policy. The first two tests walk the real table and work out from
 * the source files what it must hold. The other three use small tables or plain values of their
 * own, so their results do not depend on the packed files; a hand-made table is indexed before the
 * first lookup in it.
 */
#include "desktop/assets.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "support/files.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <set>

namespace {

std::filesystem::path const k_webview = LUMORA_WEBVIEW_DIR;

TEST(DesktopAssets, EveryEntryUnpacksToItsSourceFile)
{
    auto const& table = assets::table();
    std::set<std::string> files;
    // Source files are named the way the table names them: `fonts/a.ttf` under the folder becomes
    // `/fonts/a.ttf`, with forward slashes on any platform.
    for (auto const& entry : std::filesystem::recursive_directory_iterator(k_webview))
        if (entry.is_regular_file())
            files.insert("/" + std::filesystem::relative(entry.path(), k_webview).generic_string());
    std::set<std::string> paths;
    for (auto const& entry : table.entries) {
        SCOPED_TRACE(std::string(entry.path));
        paths.insert(std::string(entry.path));
        auto bytes = assets::decompress(entry);
        ASSERT_THAT(bytes, IsOk());
        // The leading slash has to go: joined as `/app.js`, the path would count as absolute and
        // replace the folder instead of extending it.
        EXPECT_EQ(*bytes, test_files::read_file(k_webview / entry.path.substr(1)));
        // A tiny file may grow when compressed, but by 15 bytes at most: 10 bytes may take up to
        // 25.
        EXPECT_LT(entry.compressed.size(), entry.size + 16);
    }
    EXPECT_EQ(paths, files);
}

TEST(DesktopAssets, EachModuleHasItsHashExpression)
{
    auto const& table = assets::table();
    // A multiset, since two modules with the same bytes give the same expression twice.
    std::multiset<std::string> expected;
    for (auto const& entry : table.entries) {
        if (!entry.path.ends_with(".js"))
            continue;
        auto const bytes = test_files::read_file(k_webview / entry.path.substr(1));
        auto const digest = crypto::sha256(bytes);
        expected.insert("'sha256-" + encoding::base64(std::span<uint8_t const>(digest.data(), digest.size())) + "'");
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(std::multiset<std::string>(table.script_hashes.begin(), table.script_hashes.end()), expected);
    ASSERT_TRUE(table.page_script_hashes.contains("/index.html"));
    EXPECT_TRUE(table.page_script_hashes.at("/index.html").empty());
}

TEST(DesktopAssets, LooksUpAPathInItsFourPlaces)
{
    char const page[] = "<p>page</p>";
    assets::Table table { {
                              { "/index.html", page, sizeof page - 1 },
                              { "/x.html", page, sizeof page - 1 },
                              { "/y/index.html", page, sizeof page - 1 },
                              { "/x", page, sizeof page - 1 },
                              { "/a b.css", page, sizeof page - 1 },
                          },
        {}, {}, {}, {} };
    table.index();
    struct Case {
        std::string request;
        std::string_view found;
    };
    // `/x` gives itself although `/x.html` exists, `/y` falls through to its folder's index page
    // and `/z`, found nowhere, to the root page. `%20` is decoded and a missing leading slash
    // supplied.
    std::vector<Case> const cases = {
        { "", "/index.html" },
        { "/", "/index.html" },
        { "/x", "/x" },
        { "/y", "/y/index.html" },
        { "/z", "/index.html" },
        { "/a%20b.css", "/a b.css" },
        { "x.html", "/x.html" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.request);
        auto found = assets::lookup(table, c.request);
        ASSERT_THAT(found, IsOk());
        EXPECT_EQ((*found)->path, c.found);
    }
    // With no `/index.html` to fall back on, the lookup fails and names the requested path.
    assets::Table bare { { { "/app.js", page, sizeof page - 1 } }, {}, {}, {}, {} };
    bare.index();
    EXPECT_THAT(assets::lookup(bare, "/nothing"), FailsWith("Asset not found: /nothing"));
}

TEST(DesktopAssets, TellsTheContentType)
{
    struct Case {
        std::string path;
        std::string bytes;
        std::string type;
    };
    // A known extension outranks the bytes (`/icon.svg` holds a PNG signature), while `/picture`,
    // having no extension, is told by its first bytes. The font's length is given because its text
    // starts with a zero byte.
    std::vector<Case> const cases = {
        { "/index.html", "<!doctype html>", "text/html" },
        { "/app.js", "export {}", "text/javascript" },
        { "/style.css", "body{}", "text/css" },
        { "/samples/decks.png", "\x89PNG\r\n\x1a\nrest", "image/png" },
        { "/fonts/Inter.ttf", std::string("\x00\x01\x00\x00rest", 8), "font/ttf" },
        { "/picture", "\xff\xd8\xff\xe0", "image/jpeg" },
        { "/icon.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml" },
        { "/unknown.bin", "zz", "application/octet-stream" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(assets::content_type(c.path, c.bytes), c.type);
    }
}

TEST(DesktopAssets, APagesPolicyCarriesTheModuleHashes)
{
    assets::Table table { {}, { "'sha256-a'", "'sha256-b'" }, { { "/p.html", { "'sha256-inline'" } } },
        { { "/p.html", { "'sha256-style'" } } }, {} };
    EXPECT_EQ(assets::page_policy("default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'",
                  table, "/index.html"),
        "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
    // The shared module hashes come before the page's own.
    EXPECT_EQ(assets::page_policy("style-src 'self'; script-src 'self'", table, "/p.html"),
        "style-src 'self' 'sha256-style'; script-src 'self' 'sha256-a' 'sha256-b' 'sha256-inline'");
}

}
