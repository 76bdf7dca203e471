/*
 * Checks how a document's "imports" map is turned into a merged set of library nodes, variables,
 * assets and errors, along with path normalising, percent-decoding and the containment check on
 * image paths. Most tests write library files into a temporary workspace, open a document whose
 * imports point at them, and compare the resulting record. A failing alias is expected to leave a
 * message under its own key while the other aliases still load. Files must be on disk before the
 * document is loaded, and tests about change rewrite them afterwards and ask the earlier record
 * again.
 */
#include "document/component_imports.h"
#include "document/document.h"
#include "document/remote_assets.h"
#include "foundation/crypto.h"
#include "foundation/fs.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::ElementsAre;
using ::testing::Key;
using ::testing::NotNull;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

namespace stdfs = std::filesystem;
using Errors = std::map<std::string, std::string>;
using test_files::TempFolder;
using test_json::parse;

// 32 × 1024 × 1024 bytes, used both for the largest library that loads and, one byte higher, for
// the smallest that is refused.
constexpr size_t k_32_mib = 33'554'432;

// A compatibility document holding these top-level nodes and, when given, this "imports" value.
std::string library(std::string_view children, std::string_view imports = {})
{
    // The pieces are pasted together as raw JSON, so callers must pass valid JSON values, not
    // plain text. Anything that needs quoting or escaping has to be quoted by the caller.
    std::string text = R"({"version": "2.8", )";
    if (!imports.empty())
        text += R"("imports": )" + std::string(imports) + ", ";
    return text + R"("children": )" + std::string(children) + "}";
}

// Passing "{}" here still writes an "imports" key, whereas an empty view makes library() leave the
// key out. The two cases are tested side by side in NothingImportedGivesAnEmptyRecord.
std::string importing(std::string_view imports)
{
    return library("[]", imports);
}

constexpr std::string_view k_button_library
    = R"([{"id": "button", "type": "frame", "reusable": true, "name": "Button", "width": 120, "height": 40}])";

// A temporary folder holding the workspace folder "ws", which is the scope of every load; files
// beside "ws" are outside it.
class ComponentLibraries : public ::testing::Test {
protected:
    // Members are initialised before the constructor body runs, so m_workspace already holds its
    // path. The folder must exist before a load, because it is passed as the scope.
    ComponentLibraries() { stdfs::create_directory(m_workspace); }

    // Writes a file in the workspace (or, with "../", beside it).
    stdfs::path write(std::string const& name, std::string_view bytes) const
    {
        auto const file = m_workspace / name;
        stdfs::create_directories(file.parent_path());
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before the path is resolved or a loader reads the file. Opening it this way also
        // truncates an older file of the same name, which the tests that edit a library rely on.
        std::ofstream(file, std::ios::binary) << bytes;
        // canonical() fails for a path that does not exist, so it has to follow the write. The
        // result has links and ".." resolved, which is the form the tests expect as keys in files
        // and as sourcePath.
        return stdfs::canonical(file);
    }
    std::string in_workspace(std::string const& name) const { return (m_workspace / name).string(); }

    Document open(std::string const& text, std::string const& name = "deck.lumo") const
    {
        // The text goes to disk as well as to the parser, so that a library importing "deck.lumo"
        // finds a real file. That is what makes the import cycle test possible.
        auto const path = write(name, text);
        auto document = Document::from_bytes_scoped(path, text, m_workspace);
        VERIFY(document.is_ok());
        return document.release_value();
    }
    component_imports::Libraries load(std::string const& text, std::string const& name = "deck.lumo") const
    {
        // The record is returned by value because the Document is a temporary that ends with this
        // statement. A test that also needs the document calls open() and keeps it in a variable.
        return open(text, name).libraries();
    }

    // These three depend on their declaration order: m_temp reads m_folder, and m_workspace is
    // built from m_temp. Reordering them would read a member before it is initialised.
    TempFolder m_folder { "lumora-libraries" };
    stdfs::path const m_temp = m_folder.path();
    stdfs::path const m_workspace = m_temp / "ws";
};

TEST_F(ComponentLibraries, NothingImportedGivesAnEmptyRecord)
{
    // Covers both ways of importing nothing: no "imports" key at all, and a key holding an empty
    // object.
    for (auto const& text : { library("[]"), importing("{}") }) {
        SCOPED_TRACE(text);
        auto const libraries = load(text);
        EXPECT_TRUE(libraries.nodes.empty());
        EXPECT_TRUE(libraries.errors.empty());
        EXPECT_TRUE(libraries.files.empty());
        EXPECT_TRUE(libraries.components.empty());
        EXPECT_EQ(libraries.fingerprint, "");
        EXPECT_FALSE(libraries.changed());
    }
}

TEST_F(ComponentLibraries, OneAliasFailsAndTheOthersLoad)
{
    auto const lib = write("lib.lumo", library(k_button_library));
    // Alias "b" is written before "a" on purpose. If the loader kept the order of the text, the
    // fingerprint below would list the failure first and the digest would differ.
    auto const libraries = load(importing(R"({"b": 5, "a": "lib.lumo"})"));
    EXPECT_THAT(libraries.nodes, UnorderedElementsAre(Key("a:button")));
    EXPECT_EQ(libraries.errors, (Errors { { "b:", "Library path must be text" } }));
    EXPECT_THAT(libraries.files, ElementsAre(Pair(lib, component_imports::stamp(lib))));

    // The fingerprint digests what was loaded and what failed, aliases in byte order.
    auto const expected
        = parse(R"([[["a:", ")" + lib.string() + R"(", ")" + crypto::sha256_hex(library(k_button_library))
            + R"("], ["b:", "Library path must be text"]], {"b:": "Library path must be text"}])");
    // The digest covers an array of two parts. The first lists a prefix, path and content hash for
    // a loaded library, or a prefix and message for a failed one; the second repeats the errors as
    // an object. Parsing the literal and writing it compactly removes its spacing, so the hashed
    // text depends on the values alone.
    EXPECT_EQ(libraries.fingerprint, crypto::sha256_hex(json::write_compact(expected)));
}

TEST_F(ComponentLibraries, RecordsEachFaultUnderItsAlias)
{
    write("lib.lumo", library(k_button_library));
    write("notes.json", library("[]"));
    // Two nodes share the id "a", so the file is readable JSON but is refused when parsed as a
    // document.
    write("broken.lumo", library(R"([{"id": "a", "type": "frame"}, {"id": "a", "type": "frame"}])"));
    // The outside file exists and is a valid document, so the cases that reach for it can fail on
    // containment alone and not because something is missing.
    write("../outside.lumo", library("[]"));
    // A folder with a document extension gets past the extension check and reaches the test for a
    // regular file.
    stdfs::create_directory(m_workspace / "folder.lumo");
    stdfs::create_symlink(m_temp / "outside.lumo", m_workspace / "escape.lumo");
    auto const outside = (m_temp / "outside.lumo").string();

    struct Case {
        std::string name;
        std::string imports;
        Errors errors;
    };
    // Several cases also fix the order of the checks. "../ws2/lib.lumo" does not exist, yet the
    // expected message is about the workspace, so containment is judged before existence; a bare
    // text comparison would also accept it, since "ws2" starts with "ws". The "%2e%2e" case needs
    // decoding to come before containment. In "lib.lumo%00.txt" the part before the NUL names a
    // real library, so cutting the path there would load it instead of reporting an error.
    Case const cases[] = {
        { "imports not an object", "[]", { { "imports", "Imports must be an alias-to-path map" } } },
        { "empty alias", R"({"": "lib.lumo"})", { { ":", "Invalid component library alias" } } },
        { "alias with a slash", R"({"a/b": "lib.lumo"})", { { "a/b:", "Invalid component library alias" } } },
        { "alias with a colon", R"({"a:b": "lib.lumo"})", { { "a:b:", "Invalid component library alias" } } },
        { "alias with a backslash", R"({"a\\b": "lib.lumo"})", { { "a\\b:", "Invalid component library alias" } } },
        { "path not text", R"({"x": null})", { { "x:", "Library path must be text" } } },
        { "file URL with a port", R"({"x": "file://host:99/lib.lumo"})", { { "x:", "invalid port number" } } },
        { "file URL with a bad host", R"({"x": "file://bad host/lib.lumo"})",
            { { "x:", "invalid domain character" } } },
        { "file URL of another host", R"({"x": "file://server/lib.lumo"})", { { "x:", "Invalid local library URI" } } },
        { "remote URL", R"({"x": "https://example.com/lib.lumo"})",
            { { "x:", "Component libraries must be local .lumo, .varn or .pen documents" } } },
        { "relative path leaving the workspace", R"({"x": "../outside.lumo"})",
            { { "x:", "Component library is outside the workspace" } } },
        { "encoded path leaving the workspace", R"({"x": "%2e%2e/outside.lumo"})",
            { { "x:", "Component library is outside the workspace" } } },
        { "absolute path outside", R"({"x": ")" + outside + R"("})",
            { { "x:", "Component library is outside the workspace" } } },
        { "file URL outside", R"({"x": "file://)" + outside + R"("})",
            { { "x:", "Component library is outside the workspace" } } },
        { "sibling folder sharing a prefix", R"({"x": "../ws2/lib.lumo"})",
            { { "x:", "Component library is outside the workspace" } } },
        { "link leading outside", R"({"x": "escape.lumo"})",
            { { "x:", "Component library is outside the workspace" } } },
        { "not a document", R"({"x": "notes.json"})", { { "x:", "Choose a .lumo, .varn or .pen component library" } } },
        { "missing file", R"({"x": "missing.lumo"})",
            { { "x:", "Missing component library " + in_workspace("missing.lumo") + ": No such file or directory" } } },
        { "folder", R"({"x": "folder.lumo"})", { { "x:", "Component library must be a regular file" } } },
        { "library that does not parse", R"({"x": "broken.lumo"})", { { "x:", "Duplicate node id a" } } },
        { "encoded NUL", R"({"x": "lib.lumo%00.txt"})", { { "x:", "Library path must not contain NUL bytes" } } },
        { "raw NUL", R"({"x": "lib.lumo\u0000.txt"})", { { "x:", "Library path must not contain NUL bytes" } } },
        { "absolute path with NUL", R"({"x": ")" + in_workspace("lib.lumo%00") + R"("})",
            { { "x:", "Library path must not contain NUL bytes" } } },
        { "file URL with NUL", R"({"x": "file://)" + in_workspace("lib.lumo%00") + R"("})",
            { { "x:", "Library path must not contain NUL bytes" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const libraries = load(importing(c.imports));
        // The whole map is compared, so an additional error under another key fails the case as
        // well.
        EXPECT_EQ(libraries.errors, c.errors);
        EXPECT_TRUE(libraries.nodes.empty());
        // Failures are part of the digest, so a load that yields no nodes still has a fingerprint,
        // unlike a document that imports nothing.
        EXPECT_FALSE(libraries.fingerprint.empty());
    }
}

TEST_F(ComponentLibraries, DocumentWithoutParentFolder)
{
    // Calls the factory directly instead of open(), because open() would first try to write a file
    // at "/". A relative reference needs the folder of the importing document, and this path
    // offers none.
    auto document = Document::from_bytes_scoped("/", importing(R"({"x": "lib.lumo"})"), m_workspace);
    ASSERT_THAT(document, IsOk());
    EXPECT_EQ(document->libraries().errors, (Errors { { "x:", "Library has no parent" } }));
}

TEST_F(ComponentLibraries, SystemFailuresAreRecorded)
{
    write("lib.lumo", library(k_button_library));
    // The library and the document are written and opened before any failure is set up, so the
    // injected error can hit just the load inside the loop.
    auto const document = open(importing(R"({"x": "lib.lumo"})"));
    for (auto const op : { fs::Op::Open, fs::Op::Fstat, fs::Op::Read }) {
        SCOPED_TRACE(fs::op_name(op));
        fs::testing::FailAt failing(1, EIO, op);
        auto const libraries = component_imports::load(document);
        // Shows that the load really reached this kind of call. The expected text is the system's
        // message for EIO, passed on under the alias without a prefix of its own.
        EXPECT_TRUE(failing.fired());
        EXPECT_EQ(libraries.errors, (Errors { { "x:", "Input/output error" } }));
    }
}

TEST_F(ComponentLibraries, FileUrlsAndPercentEncodedPaths)
{
    auto const lib = write("my lib.lumo", library(k_button_library));
    // All six spellings must lead to the same file. The folder "sub" is never created, so
    // "./sub/../" works only if the dots are removed from the text before the disk is consulted.
    // The host may be empty or "localhost" in either letter case, and the query and fragment are
    // dropped.
    std::string const forms[] = {
        "my%20lib.lumo",
        "./sub/../my%20lib.lumo",
        "file://" + in_workspace("my%20lib.lumo"),
        "file://localhost" + in_workspace("my%20lib.lumo"),
        "file://LocalHost" + in_workspace("my%20lib.lumo") + "?v=2#top",
        in_workspace("my%20lib.lumo"),
    };
    for (auto const& form : forms) {
        SCOPED_TRACE(form);
        auto const libraries = load(importing(R"({"x": ")" + form + R"("})"));
        // The streamed part is evaluated only when the check fails, which means the map has an
        // entry and begin() can be dereferenced.
        EXPECT_TRUE(libraries.errors.empty()) << libraries.errors.begin()->second;
        EXPECT_THAT(libraries.nodes, UnorderedElementsAre(Key("x:button")));
        EXPECT_THAT(libraries.files, ElementsAre(Key(lib)));
    }
}

TEST_F(ComponentLibraries, LinksInsideTheWorkspaceResolveToTheirTarget)
{
    auto const lib = write("real/lib.lumo", library(k_button_library));
    // The link and its target both lie in the workspace, so this is accepted where "escape.lumo"
    // in the fault table is not. What gets recorded is the target, so an edit to the real file is
    // the one noticed.
    stdfs::create_symlink(lib, m_workspace / "alias.lumo");
    auto const libraries = load(importing(R"({"x": "alias.lumo"})"));
    EXPECT_TRUE(libraries.errors.empty());
    EXPECT_THAT(libraries.files, ElementsAre(Key(lib)));
    ASSERT_EQ(libraries.components.size(), 1u);
    EXPECT_EQ(libraries.components[0]["sourcePath"], json::Value(lib.string()));
}

TEST_F(ComponentLibraries, ImportCycles)
{
    write("back.lumo", library(k_button_library, R"({"up": "deck.lumo"})"));
    // An empty file is enough here, since it is written just to obtain the canonical path for the
    // expected messages. The load() below overwrites it with the real document text.
    auto const deck = write("deck.lumo", "");
    auto const libraries = load(importing(R"({"a": "back.lumo", "self": "./deck.lumo"})"));
    // Two routes lead back to the document. "a" loads back.lumo, whose alias "up" points at
    // deck.lumo, giving the key "a:up:"; "self" points at deck.lumo directly. The document itself
    // therefore counts as the first file on the import path.
    EXPECT_EQ(libraries.errors,
        (Errors {
            { "a:up:", "Component import cycle at " + deck.string() },
            { "self:", "Component import cycle at " + deck.string() },
        }));
    // The library is loaded up to the cycle, and the file that closes it is still watched.
    EXPECT_THAT(libraries.nodes, UnorderedElementsAre(Key("a:button")));
    EXPECT_THAT(libraries.files, ElementsAre(Key(m_workspace / "back.lumo"), Key(deck)));
    EXPECT_TRUE(libraries.files.at(deck).has_value());
}

TEST_F(ComponentLibraries, MissingLibraryIsWatchedUntilItAppears)
{
    auto const libraries
        = load(importing(R"({"later": "later.lumo", "remote": "file://)" + in_workspace("remote.lumo") + R"("})"));
    EXPECT_EQ(libraries.errors,
        (Errors {
            { "later:", "Missing component library " + in_workspace("later.lumo") + ": No such file or directory" },
            { "remote:", "Missing component library " + in_workspace("remote.lumo") + ": No such file or directory" },
        }));
    // Only the relative reference is watched.
    EXPECT_THAT(libraries.files, ElementsAre(Pair(m_workspace / "later.lumo", std::nullopt)));
    // An absent file is recorded as nullopt, and it is still absent, so nothing has changed. Once
    // the file exists, its stamp differs from nullopt and changed() turns true on the same record.
    EXPECT_FALSE(libraries.changed());
    write("later.lumo", library("[]"));
    EXPECT_TRUE(libraries.changed());
}

TEST_F(ComponentLibraries, EditedLibraryCountsAsChanged)
{
    write("lib.lumo", library(k_button_library));
    auto const libraries = load(importing(R"({"x": "lib.lumo"})"));
    EXPECT_FALSE(libraries.changed());
    // The new text is shorter than the old one, so the stamp differs in size even if both writes
    // get the same modification time.
    write("lib.lumo", library("[]"));
    EXPECT_TRUE(libraries.changed());
}

TEST_F(ComponentLibraries, TwoAliasesLoadOneFileTwice)
{
    auto const lib = write("lib.lumo", library(k_button_library));
    auto const libraries = load(importing(R"({"one": "lib.lumo", "two": "lib.lumo"})"));
    EXPECT_TRUE(libraries.errors.empty());
    // Nodes are keyed by alias, so one file yields two separate entries here, while files is keyed
    // by path and holds it once.
    EXPECT_THAT(libraries.nodes, UnorderedElementsAre(Key("one:button"), Key("two:button")));
    ASSERT_EQ(libraries.components.size(), 2u);
    EXPECT_EQ(libraries.components[0]["name"], json::Value("one \u00B7 Button"));
    EXPECT_EQ(libraries.components[1]["name"], json::Value("two \u00B7 Button"));
    EXPECT_THAT(libraries.files, ElementsAre(Key(lib)));
}

TEST_F(ComponentLibraries, LibraryCountLimit)
{
    write("lib.lumo", library(k_button_library));
    // Numbers below ten get a leading zero so that byte order matches numeric order: a00, a01, up
    // to a64. Without it "a9" would sort last among 65 aliases and be the one refused, not "a64".
    auto const aliases = [](size_t count) {
        std::string imports = "{";
        for (size_t i = 0; i < count; ++i)
            imports += (i ? ", \"a" : "\"a") + std::string(i < 10 ? "0" : "") + std::to_string(i) + R"(": "lib.lumo")";
        return imports + "}";
    };
    auto const full = load(importing(aliases(64)));
    EXPECT_TRUE(full.errors.empty());
    EXPECT_EQ(full.nodes.size(), 64u);
    // Repeated imports of one file count every time; the 65th alias in byte order fails.
    EXPECT_EQ(
        load(importing(aliases(65))).errors, (Errors { { "a64:", "At most 64 component libraries can be loaded" } }));
}

TEST_F(ComponentLibraries, SizeLimits)
{
    auto exact = library(k_button_library);
    // The padding spaces come after the closing brace, where JSON allows whitespace, so the file
    // reaches the exact size and still parses to one button.
    exact.resize(k_32_mib, ' ');
    write("exact.lumo", exact);
    write("small.lumo", library(R"([{"id": "dot", "type": "ellipse"}])"));
    write("over.lumo", "");
    // The file is stretched with zero bytes, which are not JSON. Reading and parsing it would give
    // a different message from the size error expected below.
    stdfs::resize_file(m_workspace / "over.lumo", k_32_mib + 1);

    // One library of exactly 32 MiB loads; one byte more is refused before it is read.
    auto const one = load(importing(R"({"a": "exact.lumo", "b": "over.lumo"})"));
    EXPECT_EQ(one.errors, (Errors { { "b:", "Component library exceeds 32 MiB" } }));
    EXPECT_THAT(one.nodes, UnorderedElementsAre(Key("a:button")));

    // Two of them are exactly 64 MiB; anything more is refused.
    auto const total = load(importing(R"({"a": "exact.lumo", "b": "exact.lumo", "c": "small.lumo"})"));
    EXPECT_EQ(total.errors, (Errors { { "c:", "Component libraries exceed 64 MiB" } }));
    // 2 × 33,554,432 is 67,108,864 bytes, exactly 64 MiB, so the small third file is enough to
    // pass the total. Loading one file under two aliases counts its size twice, and the refusal of
    // "c" leaves the first two in place.
    EXPECT_THAT(total.nodes, UnorderedElementsAre(Key("a:button"), Key("b:button")));
}

TEST_F(ComponentLibraries, ImportedNodeLimit)
{
    std::string nodes = "[";
    for (size_t i = 0; i < component_imports::MAX_IMPORTED_NODES; ++i)
        nodes += (i ? ",{\"id\":\"n" : "{\"id\":\"n") + std::to_string(i) + "\",\"type\":\"rectangle\"}";
    write("big.lumo", library(nodes + "]"));
    write("one.lumo", library(R"([{"id": "dot", "type": "ellipse"}])"));

    auto const full = load(importing(R"({"a": "big.lumo"})"));
    EXPECT_TRUE(full.errors.empty());
    // The file is built from the constant but the result is compared with a written number, so
    // changing the limit makes this test fail until it is updated too.
    EXPECT_EQ(full.nodes.size(), 50'000u);
    auto const over = load(importing(R"({"a": "big.lumo", "b": "one.lumo"})"));
    // The single node of "b" would be number 50,001. The library is refused as a whole, and the
    // 50,000 nodes already loaded from "a" are kept.
    EXPECT_EQ(over.errors, (Errors { { "b:", "Imported components exceed the node limit" } }));
    EXPECT_EQ(over.nodes.size(), 50'000u);
}

TEST_F(ComponentLibraries, NestingLimit)
{
    // level1.lumo imports level2.lumo under "n", and so on; the document imports level1.lumo.
    auto const chain = [&](size_t levels) {
        for (size_t level = 1; level <= levels; ++level) {
            auto const node = R"([{"id": "node)" + std::to_string(level) + R"(", "type": "frame"}])";
            // The last level gets an empty string, which makes library() leave out the key and
            // ends the chain. With two levels, level1.lumo holds {"n": "level2.lumo"} and
            // level2.lumo imports nothing.
            auto const imports = level < levels ? R"({"n": "level)" + std::to_string(level + 1) + R"(.lumo"})" : "";
            write("level" + std::to_string(level) + ".lumo", library(node, imports));
        }
        return load(importing(R"({"n": "level1.lumo"})"));
    };
    // Builds the key prefix for a depth, so prefix(2) is "n:n:". A node at that depth is stored as
    // "n:n:node2".
    auto const prefix = [](size_t levels) {
        std::string text;
        for (size_t i = 0; i < levels; ++i)
            text += "n:";
        return text;
    };

    auto const sixteen = chain(16);
    EXPECT_TRUE(sixteen.errors.empty());
    EXPECT_EQ(sixteen.nodes.size(), 16u);
    EXPECT_TRUE(sixteen.nodes.contains(prefix(16) + "node16"));

    // The library at depth 17 is still loaded, and its alias carries the failure.
    auto const seventeen = chain(17);
    EXPECT_EQ(seventeen.errors, (Errors { { prefix(17), "Component library nesting exceeds 16 levels" } }));
    EXPECT_EQ(seventeen.nodes.size(), 17u);
    EXPECT_TRUE(seventeen.nodes.contains(prefix(17) + "node17"));
}

TEST_F(ComponentLibraries, RewritesLibraryValuesIntoTheAliasNamespace)
{
    // In this raw literal "\\$accent" is JSON for a backslash followed by $accent, an escaped
    // dollar sign. The fixture places plain, escaped and malformed references in different
    // properties, because the expected rewriting depends on where the text stands.
    auto const lib = write("brand.lumo", R"({"version": "2.8",
        "variables": {"accent": "#ff0000", "ink": "$accent", "pair": ["$accent", "\\$accent"]},
        "children": [
        {"id": "button", "type": "frame", "reusable": true, "name": "Button", "width": 120, "height": 40,
         "fill": [{"type": "solid", "color": "\\$accent"}, "$accent"],
         "stroke": {"color": "$icons:ink"},
         "effect": "\\$_",
         "content": "$accent", "label": "\\$accent", "lone": "$_", "digit": "$1x", "spaced": "$ accent",
         "money": "$", "under": "$_a",
         "children": [
            {"id": "logo", "type": "image", "url": "logo.png"},
            {"id": "avatar", "type": "image", "url": "$photo", "__tessaryLibraryOrigin": "stale"},
            {"id": "blank", "type": "image", "url": ""},
            {"id": "use", "type": "ref", "ref": "button", "reusable": true,
             "children": [{"id": "hidden", "type": "frame", "reusable": true, "ref": "deep"}]}
         ]}
    ]})");
    auto const libraries = load(importing(R"({"brand": "brand.lumo"})"));
    ASSERT_TRUE(libraries.errors.empty()) << libraries.errors.begin()->second;

    auto const origin = crypto::sha256_hex(lib.string());
    auto const& button = libraries.nodes.at("brand:button");
    // Inside "fill" even the escaped reference gets the namespace and keeps its backslash. The
    // same text in "label" below, and in the "pair" variable, stays as written.
    EXPECT_EQ(button["fill"], parse(R"([{"type": "solid", "color": "\\$brand:accent"}, "$brand:accent"])"));
    // The reference already carries an alias of the library's own, and the outer alias goes in
    // front of it. It is rewritten although this library imports nothing under "icons".
    EXPECT_EQ(button["stroke"], parse(R"({"color": "$brand:icons:ink"})"));
    EXPECT_EQ(button["effect"], json::Value("\\$_"));
    EXPECT_EQ(button["content"], json::Value("$brand:accent"));
    EXPECT_EQ(button["label"], json::Value("\\$accent"));
    EXPECT_EQ(button["lone"], json::Value("$_"));
    EXPECT_EQ(button["digit"], json::Value("$1x"));
    EXPECT_EQ(button["spaced"], json::Value("$ accent"));
    EXPECT_EQ(button["money"], json::Value("$"));
    // "$_a" counts as a reference and is rewritten, while "$_", "$1x", "$ accent" and "$" above
    // are left as plain text.
    EXPECT_EQ(button["under"], json::Value("$brand:_a"));
    EXPECT_EQ(button["id"], json::Value("button"));

    // Stored nodes keep their library ids inside; only the keys carry the namespace.
    auto const& use = libraries.nodes.at("brand:use");
    EXPECT_EQ(use["ref"], json::Value("brand:button"));
    EXPECT_EQ(use["id"], json::Value("use"));
    // A "ref" is qualified at any depth shown here, even on a frame inside an instance, and no
    // node called "deep" has to exist.
    EXPECT_EQ(use["children"][size_t(0)]["ref"], json::Value("brand:deep"));
    EXPECT_EQ(button["children"][size_t(3)], use);
    // Content placed under an instance travels inside that instance but gets no key of its own, so
    // it cannot be looked up separately.
    EXPECT_FALSE(libraries.nodes.contains("brand:hidden"));

    EXPECT_EQ(libraries.nodes.at("brand:logo"),
        parse(R"({"id": "logo", "type": "image", "url": "logo.png", "__tessaryLibraryOrigin": ")" + origin + R"("})"));
    // The node arrives with "stale" in the origin property, and the loader must replace it with
    // the digest of the real library path.
    EXPECT_EQ(libraries.nodes.at("brand:avatar"),
        parse(R"({"id": "avatar", "type": "image", "url": "$brand:photo", "__tessaryLibraryOrigin": ")" + origin
            + R"("})"));
    EXPECT_EQ(libraries.nodes.at("brand:blank")["__tessaryLibraryOrigin"], json::Value(origin));

    // Asset keys for written URLs, an empty one included, but not for variable references.
    auto const asset_key
        = [&](std::string const& url) { return "__tessary_library_" + crypto::sha256_hex(lib.string() + ":" + url); };
    // Three images give two entries, since the avatar's "$photo" is a variable. The key hashes the
    // library path and the URL together, so the same "logo.png" in two libraries gets two keys.
    EXPECT_THAT(libraries.assets,
        UnorderedElementsAre(Pair(asset_key("logo.png"), component_imports::AssetSource { lib, "logo.png" }),
            Pair(asset_key(""), component_imports::AssetSource { lib, "" })));
    // Maps the digest stored on image nodes back to the library file it was made from.
    EXPECT_THAT(libraries.origins, ElementsAre(Pair(origin, lib)));

    EXPECT_EQ(libraries.variables.at("brand:accent"), json::Value("#ff0000"));
    EXPECT_EQ(libraries.variables.at("brand:ink"), json::Value("$brand:accent"));
    EXPECT_EQ(libraries.variables.at("brand:pair"), parse(R"(["$brand:accent", "\\$accent"])"));

    // A reusable instance is listed; its content is not searched.
    ASSERT_EQ(libraries.components.size(), 2u);
    EXPECT_EQ(libraries.components[0],
        parse(R"({"height": 40, "id": "brand:button", "kind": "frame",
        "name": "brand \u00b7 Button", "rootId": "button", "sourceNodeId": "button", "sourcePath": ")"
            + lib.string() + R"(", "width": 120})"));
    // This instance has no name or size of its own, so its id stands in for the name and the sizes
    // are null. rootId names the top-level node that contains it, here the button.
    EXPECT_EQ(libraries.components[1],
        parse(R"({"height": null, "id": "brand:use", "kind": "ref",
        "name": "brand \u00b7 use", "rootId": "button", "sourceNodeId": "use", "sourcePath": ")"
            + lib.string() + R"(", "width": null})"));
}

TEST_F(ComponentLibraries, NestedLibrariesQualifyWithEveryAlias)
{
    // The component "star" sits below a plain frame, and its instance refers to that same frame.
    // Loading must index both nested nodes and accept a reference to an enclosing node without an
    // error.
    write("icons.lumo", R"({"version": "2.8", "variables": {"ink": "#000"}, "children": [
        {"id": "frame", "type": "frame", "children": [
            {"id": "star", "type": "frame", "reusable": true, "name": "Star", "fill": "$ink",
             "children": [{"id": "use", "type": "ref", "ref": "frame"}]}]}]})");
    write("brand.lumo", library(k_button_library, R"({"icons": "icons.lumo"})"));
    auto const document = open(importing(R"({"brand": "brand.lumo"})"));
    // The record is held by reference, so the document has to stay alive as long as it is used. It
    // is also needed for the raw_node() lookup at the end.
    auto const& libraries = document.libraries();
    EXPECT_TRUE(libraries.errors.empty());
    EXPECT_THAT(libraries.nodes,
        UnorderedElementsAre(
            Key("brand:button"), Key("brand:icons:frame"), Key("brand:icons:star"), Key("brand:icons:use")));
    EXPECT_EQ(libraries.nodes.at("brand:icons:star")["fill"], json::Value("$brand:icons:ink"));
    EXPECT_EQ(libraries.nodes.at("brand:icons:use")["ref"], json::Value("brand:icons:frame"));
    EXPECT_EQ(libraries.variables.at("brand:icons:ink"), json::Value("#000"));
    ASSERT_EQ(libraries.components.size(), 2u);
    // The label shows the full alias path without the trailing colon, while the name stored on the
    // node itself stays "Star".
    EXPECT_EQ(libraries.components[1]["name"], json::Value("brand:icons \u00B7 Star"));
    EXPECT_EQ(libraries.components[1]["rootId"], json::Value("frame"));

    // The document reads imported nodes through raw_node.
    ASSERT_THAT(document.raw_node("brand:icons:star"), NotNull());
    EXPECT_EQ((*document.raw_node("brand:icons:star"))["name"], json::Value("Star"));
}

TEST(ComponentPaths, NormalisesLexically)
{
    struct Case {
        std::string_view path;
        std::string_view base;
        std::string_view expected;
    };
    // Surplus ".." steps are dropped at the top instead of being kept or reported. For "a/../../b"
    // with no base, "a" is added and removed, the second ".." finds nothing to remove, and "b"
    // remains. An absolute path ignores the base, and no folder here needs to exist.
    static constexpr Case cases[] = {
        { "/a/./b/../c", "/base", "/a/c" },
        { "/../a", "/base", "/a" },
        { "a/b/..", "/base", "/base/a" },
        { "../../..", "/base/x", "/" },
        { "a//b/", "/base", "/base/a/b" },
        { "a/../../b", "", "b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(component_imports::normalized(c.path, c.base), stdfs::path(c.expected));
    }
}

TEST_F(ComponentLibraries, StampIsSizeAndModificationTime)
{
    auto const file = write("lib.lumo", "12345");
    struct stat info { };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    auto const stamp = component_imports::stamp(file);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, 5u);
    // The cast comes before the multiplication, so the product is computed in 128 bits. Two
    // seconds and five nanoseconds give 2,000,000,005. Keeping the nanoseconds lets two writes
    // within one second be told apart.
    EXPECT_EQ(stamp->modified_ns,
        static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1'000'000'000u
            + static_cast<unsigned>(info.st_mtim.tv_nsec));
    EXPECT_FALSE(component_imports::stamp(m_workspace / "missing.lumo").has_value());
}

// Library references and image paths share the percent-decoding and the containment rules.
TEST(RemoteAssetPaths, DecodePathKeepsWhatItCannotDecode)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // A percent sign without two hex digits after it is kept and reading goes on at the next
    // character: in "%%41" the first sign stays and "%41" becomes "A". The NUL case needs an
    // explicit length, because a view made from the bare literal would be empty. In the last case
    // the valid "%41" is left undecoded too, since the fallback applies to the whole text.
    static constexpr Case cases[] = {
        { "photos/my%20cat.png", "photos/my cat.png" },
        { "%41%6a%6A", "Ajj" },
        { "%e2%82%AC.png", "\u20AC.png" },
        { "%%41", "%A" },
        { "100%", "100%" },
        { "a%2", "a%2" },
        { "%zz%4g", "%zz%4g" },
        { "%2e%2e/x", "../x" },
        { "%00", std::string_view("\0", 1) },
        // Decoded bytes that are not UTF-8 give back the text as written.
        { "%ff%41", "%ff%41" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(remote_assets::decode_path(c.text), c.expected);
    }
}

TEST(RemoteAssetPaths, WithinKeepsPathsInsideTheFolder)
{
    TempFolder const scratch { "lumora-assets" };
    auto const& temp = scratch.path();
    auto const folder = temp / "doc";
    stdfs::create_directories(folder / "photos");
    // The sibling's name starts with "doc" and it holds a real cat.png, so a check that compared
    // path text without regard to folder boundaries would accept it.
    stdfs::create_directories(temp / "doc2");
    std::ofstream(folder / "photos" / "cat.png") << "x";
    std::ofstream(temp / "outside.png") << "x";
    std::ofstream(temp / "doc2" / "cat.png") << "x";
    stdfs::create_symlink(temp / "outside.png", folder / "link.png");

    EXPECT_EQ(remote_assets::within(folder, "photos/cat.png").value(), folder / "photos" / "cat.png");
    // An absolute path is accepted when it lies in the folder, and the result comes back without
    // the "." step.
    EXPECT_EQ(remote_assets::within(folder, folder / "photos/./cat.png").value(), folder / "photos" / "cat.png");
    EXPECT_THAT(
        remote_assets::within(folder, "../outside.png"), FailsWith("Image asset escapes the document directory"));
    EXPECT_THAT(
        remote_assets::within(folder, "../doc2/cat.png"), FailsWith("Image asset escapes the document directory"));
    // The link's own location is inside the folder, but its target is what counts.
    EXPECT_THAT(remote_assets::within(folder, "link.png"), FailsWith("Image asset escapes the document directory"));
    EXPECT_THAT(remote_assets::within(folder, "photos/dog.png"), FailsWith("No such file or directory"));
    // The length 33 is 14 characters for "photos/cat.png", one NUL and 18 for the rest. Without it
    // the string would end at the NUL and name an existing image, and the case would test nothing
    // new.
    EXPECT_THAT(remote_assets::within(folder, std::string("photos/cat.png\0/../../outside.png", 33)),
        FailsWith("Invalid argument"));
}

}
