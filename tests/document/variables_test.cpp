/*
 * Exercises variables::resolve, variables::unescape and document::expand on small decks built from
 * JSON text. The helpers wrap variable definitions and nodes into a document, and most tests then
 * walk a table of cases, where an empty error stands for success. Calls to resolve check one value
 * under one theme; expand checks what depends on a tree, such as inherited themes, properties left
 * alone and limits shared by several nodes. Results are mostly compared as compact JSON, whose
 * members stand in name order, so expected texts must be sorted too.
 */
#include "document/component_imports.h"
#include "document/document.h"
#include "document/expansion.h"
#include "document/variables.h"
#include "support/json.h"
#include "support/matchers.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

namespace stdfs = std::filesystem;

using json::Value;

using test_json::compact;
using test_json::parse_relaxed;

// Throws on a text that does not parse, because GoogleTest's ASSERT macros work only in functions
// returning void; the exception fails the running test. The third argument of parse_scoped is the
// folder holding `path`, "/deck" for the default.
Document parse_document(std::string text, stdfs::path const& path = "/deck/deck.lumo")
{
    auto document = Document::parse_scoped(path, std::move(text), path.parent_path());
    if (document.is_error())
        throw std::runtime_error("bad document in test: " + document.error().full_text());
    return document.release_value();
}

// A compatibility document with these variables and top-level nodes.
Document document_of(std::string_view variables, std::string_view children = "[]")
{
    // Both arguments are pasted in as raw JSON, so callers pass complete texts, such as "{}" for
    // no variables.
    return parse_document(R"({"version": "2.8", "variables": )" + std::string(variables) + R"(, "children": )"
        + std::string(children) + "}");
}

Document fixture(std::string_view name)
{
    auto const path = stdfs::path(LUMORA_TEST_FIXTURES) / "expansion" / name;
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return parse_document(text.str(), path);
}

// Turns the text of a JSON object into a theme, one entry for each member. "{}" gives an empty
// theme, which stands for no selection.
variables::Theme theme_of(std::string_view object)
{
    variables::Theme theme;
    auto const value = parse_relaxed(object);
    for (auto const& entry : value.as_object())
        theme.emplace(entry.key, entry.value);
    return theme;
}

// `count` copies of a JSON text, as array elements.
std::string repeated(std::string_view element, size_t count)
{
    // The comma goes before each element but the first, so the result fits between brackets as it
    // is: three copies of "5" give "5,5,5", and a count of zero gives an empty text.
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + std::string(element);
    return text;
}

// A variant matches when each entry of its theme equals the selected theme's entry of that name.
// Among the matches the one with the most entries wins, and a tie goes to the later one. A variant
// whose theme is absent, empty or not an object matches any theme, which makes it the default.
TEST(Variables, ChooseTheVariantOfTheSelectedTheme)
{
    struct Case {
        std::string_view name;
        std::string_view definition;
        std::string_view theme;
        std::string_view resolved;
        std::string_view error {};
    };
    static constexpr std::string_view dark_or_default
        = R"({"value": [{"value": "A"}, {"value": "B", "theme": {"mode": "dark"}}]})";
    // Under dark and high contrast both variants match, A with one entry and B with two, so B
    // wins. Under dark alone B's "contrast" entry is not met, which leaves A.
    static constexpr std::string_view by_specificity
        = R"({"value": [{"value": "A", "theme": {"mode": "dark"}}, {"value": "B", "theme": {"mode": "dark", "contrast": "high"}}]})";
    // A definition without a value resolves to null, but it is an error when no variant in a list
    // matches or the chosen one has no value. Numbers must have the same JSON form: 1 in a variant
    // does not match 1.0 in the theme.
    static constexpr Case cases[] = {
        { "plain value", R"({"value": "#111111"})", "{}", R"("#111111")" },
        { "plain value holding a reference", R"({"value": {"color": "$base"}})", "{}", R"({"color":"BASE"})" },
        { "definition without a value", R"({"description": "unset"})", "{}", "null" },
        { "definition that is not an object", "5", "{}", "null" },
        { "default variant under no theme", dark_or_default, "{}", R"("A")" },
        { "dark variant under the dark theme", dark_or_default, R"({"mode": "dark"})", R"("B")" },
        { "default variant under another mode", dark_or_default, R"({"mode": "light"})", R"("A")" },
        { "of two variants without theme, the second", R"({"value": [{"value": "A"}, {"value": "B"}]})", "{}",
            R"("B")" },
        { "the most specific variant", by_specificity, R"({"mode": "dark", "contrast": "high"})", R"("B")" },
        { "the variant that matches", by_specificity, R"({"mode": "dark"})", R"("A")" },
        { "a more specific variant before a less specific one",
            R"({"value": [{"value": "B", "theme": {"mode": "dark", "contrast": "high"}}, {"value": "A", "theme": {"mode": "dark"}}]})",
            R"({"mode": "dark", "contrast": "high"})", R"("B")" },
        { "of equally specific variants, the last",
            R"({"value": [{"value": "A", "theme": {"mode": "dark"}}, {"value": "B", "theme": {"mode": "dark"}}]})",
            R"({"mode": "dark"})", R"("B")" },
        { "a theme that is not an object matches any theme",
            R"({"value": [{"value": "A", "theme": {"mode": "dark"}}, {"value": "B", "theme": "dark"}]})", "{}",
            R"("B")" },
        { "an empty theme matches any theme", R"({"value": [{"value": "A", "theme": {}}]})", R"({"mode": "dark"})",
            R"("A")" },
        { "theme values compare as JSON", R"({"value": [{"value": "A", "theme": {"scale": 1}}]})", R"({"scale": 1.0})",
            "", "No variable value matches selected theme" },
        { "theme values equal as JSON", R"({"value": [{"value": "A", "theme": {"scale": 1}}]})", R"({"scale": 1})",
            R"("A")" },
        { "variant value holding a reference", R"({"value": [{"value": "$base"}]})", "{}", R"("BASE")" },
        { "only a dark variant under no theme", R"({"value": [{"value": "A", "theme": {"mode": "dark"}}]})", "{}", "",
            "No variable value matches selected theme" },
        { "no variants", R"({"value": []})", R"({"mode": "dark"})", "", "No variable value matches selected theme" },
        { "chosen variant without a value", R"({"value": [{"theme": {"mode": "dark"}}]})", R"({"mode": "dark"})", "",
            "Variable variant missing value" },
        { "chosen variant that is not an object", R"({"value": [5]})", "{}", "", "Variable variant missing value" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const document = document_of(R"({"v": )" + std::string(c.definition) + R"(, "base": {"value": "BASE"}})");
        auto const resolved = variables::resolve(document, Value("$v"), theme_of(c.theme));
        if (!c.error.empty()) {
            EXPECT_THAT(resolved, FailsWith(std::string(c.error)));
            // A failed result holds no value, so the comparison below must not be reached.
            continue;
        }
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(compact(*resolved), c.resolved);
    }
}

// Follows the theme down a tree: D switches to dark for itself and D1, L inside it switches back
// for itself and L1, and N, a later sibling of D, is not affected. No variant names "light", so
// that mode gets the one without a theme.
TEST(Variables, ResolveEachNodeUnderTheThemeItSelects)
{
    auto const document = document_of(
        R"({"ink": {"value": [{"value": "light ink"}, {"value": "dark ink", "theme": {"mode": "dark"}}]},
            "darkName": {"value": "dark"}})",
        R"([{"id": "S", "type": "frame", "fill": "$ink", "children": [
            {"id": "D", "type": "frame", "theme": {"mode": "dark"}, "fill": "$ink", "children": [
                {"id": "D1", "type": "text", "fill": "$ink"},
                {"id": "L", "type": "frame", "theme": {"mode": "light"}, "fill": "$ink", "children": [
                    {"id": "L1", "type": "text", "fill": "$ink"}]}]},
            {"id": "N", "type": "text", "fill": "$ink"},
            {"id": "R", "type": "text", "theme": {"mode": "$darkName"}, "fill": "$ink"}]}])");
    auto slide = document::expand(document, "S");
    ASSERT_THAT(slide, IsOk());
    struct Case {
        std::string_view path;
        std::string_view fill;
    };
    static constexpr Case cases[] = {
        { "S", "light ink" },
        { "D", "dark ink" },
        { "D1", "dark ink" },
        { "L", "light ink" },
        { "L1", "light ink" },
        { "N", "light ink" },
        // The theme is selected by the values as written; the "theme" property itself resolves.
        { "R", "light ink" },
    };
    auto& tree = *slide;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const* node = tree.find_mut(c.path);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->data["fill"], Value(c.fill));
    }
    EXPECT_EQ(compact(tree.find_mut("R")->data["theme"]), R"({"mode":"dark"})");
}

// Resolution follows a reference into the definition it names and goes on from there. A name met
// again while it is still being resolved is a cycle; the same name twice side by side is not, as
// the first use has ended before the second begins.
TEST(Variables, ResolveThroughOtherVariables)
{
    // v1 names v2 and so on; the last one holds "end".
    auto const chain = [](size_t names) {
        // For three names this makes v1 hold "$v2", v2 hold "$v3" and v3 hold "end". The loop
        // stops one short because the last name has no successor and takes no comma.
        std::string text = "{";
        for (size_t i = 1; i < names; ++i)
            text += "\"v" + std::to_string(i) + "\": {\"value\": \"$v" + std::to_string(i + 1) + "\"},";
        return text + "\"v" + std::to_string(names) + "\": {\"value\": \"end\"}}";
    };
    struct Case {
        std::string name;
        std::string variables;
        std::string_view resolved;
        std::string_view error {};
    };
    // The limit counts names: with 64 of them v64 is the last one allowed and holds "end"; with 65
    // the error arises at v65 and is worded as a cycle although the chain has none. Where v1 and b
    // name each other, the error names v1, the one met again.
    Case const cases[] = {
        { "through another variable", R"({"v1": {"value": "$b"}, "b": {"value": 1}})", "1" },
        { "the same variable twice", R"({"v1": {"value": {"pair": ["$b", "$b"]}}, "b": {"value": 1}})",
            R"({"pair":[1,1]})" },
        { "a variable naming itself", R"({"v1": {"value": {"again": "$v1"}}})", "", "Variable reference cycle at $v1" },
        { "two variables naming each other", R"({"v1": {"value": "$b"}, "b": {"value": "$v1"}})", "",
            "Variable reference cycle at $v1" },
        { "a chain of 64 names", chain(variables::MAX_REFERENCE_CHAIN), R"("end")" },
        { "a chain of 65 names", chain(variables::MAX_REFERENCE_CHAIN + 1), "", "Variable reference cycle at $v65" },
        { "an undefined name inside a definition", R"({"v1": {"value": "$nope"}})", "", "Undefined variable $nope" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const resolved = variables::resolve(document_of(c.variables), Value("$v1"));
        if (!c.error.empty()) {
            EXPECT_THAT(resolved, FailsWith(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(compact(*resolved), c.resolved);
    }
}

TEST(Variables, TellReferencesFromText)
{
    struct Case {
        std::string_view text;
        std::string_view error {}; // none: the text stays as it is
    };
    // After the "$" a name may begin with a letter, or with an underscore if more follows, and may
    // go on with colons, hyphens, digits and underscores. A digit or hyphen in first place, a
    // space or a dot makes the whole text plain.
    static constexpr Case cases[] = {
        { "$missing", "Undefined variable $missing" },
        { "$_x", "Undefined variable $_x" },
        { "$brand:ink-2_b", "Undefined variable $brand:ink-2_b" },
        { "$5.00" },
        { "$" },
        { "$_" },
        { "$-x" },
        { "$two words" },
        { "$a.b" },
        { "costs $5" },
        { "" },
    };
    // With no variables defined, a text taken for a reference has to fail, so the error alone
    // tells the two kinds apart.
    auto const document = document_of("{}");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const resolved = variables::resolve(document, Value(c.text));
        if (!c.error.empty()) {
            EXPECT_THAT(resolved, FailsWith(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(*resolved, Value(c.text));
    }
    // A defined name is a reference whatever it looks like.
    EXPECT_EQ(variables::resolve(document_of(R"({"5.00": {"value": "five"}})"), Value("$5.00")).value(), Value("five"));
}

// Names the document does not define are looked up in its libraries; for a name found in both, the
// document's own definition wins.
TEST(Variables, FallBackToLibraryVariables)
{
    auto document = document_of(R"({"brand:shared": {"value": "own"}})");
    component_imports::Libraries libraries;
    // The accent points to a second library variable, so the selected theme must be carried
    // through the reference for the dark variant of "brand:base" to be chosen.
    libraries.variables.emplace("brand:accent", parse_relaxed(R"({"value": "$brand:base"})"));
    libraries.variables.emplace("brand:base",
        parse_relaxed(R"({"value": [{"value": "#ff0000"}, {"value": "#880000", "theme": {"mode": "dark"}}]})"));
    libraries.variables.emplace("brand:shared", parse_relaxed(R"({"value": "library"})"));
    document.set_libraries(std::move(libraries));

    EXPECT_EQ(variables::resolve(document, Value("$brand:accent")).value(), Value("#ff0000"));
    EXPECT_EQ(variables::resolve(document, Value("$brand:accent"), theme_of(R"({"mode": "dark"})")).value(),
        Value("#880000"));
    EXPECT_EQ(variables::resolve(document, Value("$brand:shared")).value(), Value("own"));
    EXPECT_THAT(variables::resolve(document, Value("$brand:nothing")), FailsWith("Undefined variable $brand:nothing"));
}

// Whether a text resolves depends on the property. "$ink" stays as written in name, context,
// metadata, semantic and table, and content keeps even its backslash, while size, fill, stroke and
// effect resolve.
TEST(Variables, ResolveOnlyPropertiesThatHoldValues)
{
    // In these raw strings "\\$ink" is JSON for a backslash and "$ink". In the paint properties
    // the backslash is dropped and the rest resolves, so fill's color becomes "#111111"; "\\x" has
    // no "$" after its backslash and stays whole. The id "$N" is looked up as it stands.
    auto const document
        = document_of(R"({"ink": {"value": "#111111"}, "kind": {"value": "solid"}, "size": {"value": 12}})",
            R"([{"id": "$N", "type": "text", "name": "$ink", "content": "\\$ink",
        "size": "$size", "context": "$ink", "metadata": {"a": "$ink"}, "semantic": {"a": "$ink"},
        "table": {"a": "$ink"}, "fill": {"type": "$kind", "color": "\\$ink"}, "stroke": "\\$ink",
        "effect": [{"color": "\\$ink", "note": "\\x"}]}])");
    auto const node = document::expand(document, "$N");
    ASSERT_THAT(node, IsOk());
    EXPECT_EQ(compact(node->data),
        R"({"content":"\\$ink","context":"$ink","effect":[{"color":"#111111","note":"\\x"}],)"
        R"("fill":{"color":"#111111","type":"solid"},"id":"$N","metadata":{"a":"$ink"},"name":"$ink",)"
        R"("semantic":{"a":"$ink"},"size":12,"stroke":"#111111","table":{"a":"$ink"},"type":"text"})");
}

// The new URL is "__tessary_library_", the origin, an underscore and the encoded old URL. It is
// given only if the type resolves to "image" and both origin and URL are text. The marker is gone
// from the result in each case, even where the URL stays as it was.
TEST(Variables, GiveLibraryImagesLibraryScopedUrls)
{
    struct Case {
        std::string_view name;
        std::string_view value;
        std::string_view resolved;
    };
    // "bG9nby5wbmc" is "logo.png" in URL-safe Base64 without padding.
    static constexpr Case cases[] = {
        { "library image", R"({"type": "image", "url": "logo.png", "__tessaryLibraryOrigin": "abc"})",
            R"({"type":"image","url":"__tessary_library_abc_bG9nby5wbmc"})" },
        { "URL from a variable", R"({"type": "image", "url": "$logo", "__tessaryLibraryOrigin": "abc"})",
            R"({"type":"image","url":"__tessary_library_abc_bG9nby5wbmc"})" },
        { "type from a variable", R"({"type": "$image", "url": "logo.png", "__tessaryLibraryOrigin": "abc"})",
            R"({"type":"image","url":"__tessary_library_abc_bG9nby5wbmc"})" },
        { "image inside a list", R"([{"type": "image", "url": "logo.png", "__tessaryLibraryOrigin": "abc"}])",
            R"([{"type":"image","url":"__tessary_library_abc_bG9nby5wbmc"}])" },
        { "local image", R"({"type": "image", "url": "logo.png"})", R"({"type":"image","url":"logo.png"})" },
        { "origin that is not text", R"({"type": "image", "url": "logo.png", "__tessaryLibraryOrigin": 5})",
            R"({"type":"image","url":"logo.png"})" },
        { "URL that is not text", R"({"type": "image", "url": 5, "__tessaryLibraryOrigin": "abc"})",
            R"({"type":"image","url":5})" },
        { "marker on something else", R"({"type": "solid", "__tessaryLibraryOrigin": "abc"})", R"({"type":"solid"})" },
    };
    auto const document = document_of(R"({"logo": {"value": "logo.png"}, "image": {"value": "image"}})");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const resolved = variables::resolve(document, parse_relaxed(c.value));
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(compact(*resolved), c.resolved);
    }
}

// Expanding a text node derives its content from richText: one line for each block, with a bullet
// sign and a space before a bullet block. It replaces a stored content, and a richText that cannot
// be projected fails the expansion.
TEST(Variables, ProjectRichTextIntoContent)
{
    struct Case {
        std::string_view name;
        std::string_view node;
        std::string_view content;
        std::string_view error {};
    };
    // The first run reads "$ink" although the document defines that variable: it must come through
    // as text.
    static constexpr std::string_view blocks = R"("richText": {"blocks": [
        {"id": "b1", "kind": "paragraph", "runs": [{"text": "$ink"}]},
        {"id": "b2", "kind": "bullet", "runs": [{"text": "World"}]}]})";
    static constexpr Case cases[] = {
        { "without content", blocks, "$ink\n\xe2\x80\xa2 World" },
        { "with a content that shows an older text", R"("content": "old", )", "$ink\n\xe2\x80\xa2 World" },
        { "richText that does not project", R"("richText": {"blocks": 5})", "", "richText needs a blocks array" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string node(c.node);
        // A case that ends in a comma supplies only the members before richText and gets the
        // shared blocks appended; the others bring a complete richText.
        if (node.ends_with(", "))
            node += blocks;
        auto const document
            = document_of(R"({"ink": {"value": "#111111"}})", R"([{"id": "T", "type": "text", )" + node + "}]");
        auto const resolved = document::expand(document, "T");
        if (!c.error.empty()) {
            EXPECT_THAT(resolved, FailsWith(std::string(c.error)));
            continue;
        }
        ASSERT_THAT(resolved, IsOk());
        EXPECT_EQ(resolved->data["content"], Value(c.content));
        EXPECT_EQ(resolved->data["richText"], (*document.raw_node("T"))["richText"]);
    }
}

// Drops a leading backslash only when a "$" follows it directly, also inside lists and objects.
// Nothing is resolved here: the "$ink" that remains is still text.
TEST(Variables, UnescapePaintReferences)
{
    struct Case {
        std::string_view value;
        std::string_view unescaped;
    };
    static constexpr Case cases[] = {
        { R"("\\$ink")", R"("$ink")" },
        { R"("\\$")", R"("$")" },
        { R"("\\")", R"("\\")" },
        { R"("\\x")", R"("\\x")" },
        { R"("$ink")", R"("$ink")" },
        { R"(["a", {"b": ["\\$ink"]}, 5, null])", R"(["a",{"b":["$ink"]},5,null])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(compact(variables::unescape(parse_relaxed(c.value))), c.unescaped);
    }
    auto const untouched = parse_relaxed(R"({"a": ["x", "$y"]})");
    EXPECT_TRUE(variables::unescape(untouched).same_as(untouched));
}

// The count of substitutions runs over a whole expansion, not one node or property, so the frames
// below add up. A repeated "$a" is charged its full thousand again.
TEST(Variables, BoundTheWorkOfOneResolution)
{
    EXPECT_THAT(
        document::expand(fixture("doubling.lumo"), "S"), FailsWith("Variable resolution exceeds its work limit"));

    // Each "$a" takes a thousand substitutions: itself and 999 of the library's "$brand:b".
    static_assert(variables::MAX_SUBSTITUTIONS == 1'000'000);
    auto const slide = [](std::string_view extra) {
        // 500 times "$a" cost 500,000 substitutions, so the two frames reach exactly 1,000,000,
        // which is still allowed. The single "$brand:b" of the third frame makes it 1,000,001 and
        // fails.
        std::string const half = "[" + repeated(R"("$a")", 500) + "]";
        auto document = document_of(R"({"a": {"value": {"b": [)" + repeated(R"("$brand:b")", 999) + "]}}}",
            R"([{"id": "S", "type": "frame", "children": [
                {"id": "one", "type": "frame", "points": )"
                + half + R"(},
                {"id": "two", "type": "frame", "points": )"
                + half + "}" + std::string(extra) + "]}]");
        component_imports::Libraries libraries;
        libraries.variables.emplace("brand:b", parse_relaxed(R"({"value": 1})"));
        document.set_libraries(std::move(libraries));
        return document::expand(document, "S");
    };
    EXPECT_THAT(slide(""), IsOk());
    EXPECT_THAT(slide(R"(, {"id": "three", "type": "frame", "size": "$brand:b"})"),
        FailsWith("Variable resolution exceeds its work limit"));
}

// The depth limit applies to the value after substitution, where b's levels sit inside a's: 512 +
// 512 = 1,024 levels pass and one more fails.
TEST(Variables, BoundTheNestingOfResolvedValues)
{
    // "$a" holds `a_levels` nested containers around "$b", and "$b" holds `b_levels` around 0.
    auto const resolved = [](size_t a_levels, size_t b_levels) {
        // The object is one level and the brackets make the rest, so nest(3, "0") gives
        // {"x":[[0]]}. `levels` must be at least 1, because levels - 1 is unsigned and would wrap
        // at zero.
        auto const nest = [](size_t levels, std::string_view inner) {
            return "{\"x\":" + std::string(levels - 1, '[') + std::string(inner) + std::string(levels - 1, ']') + "}";
        };
        auto const document = document_of(
            R"({"a": {"value": )" + nest(a_levels, R"("$b")") + R"(}, "b": {"value": )" + nest(b_levels, "0") + "}}");
        return variables::resolve(document, Value("$a"));
    };
    EXPECT_THAT(resolved(512, 512), IsOk());
    EXPECT_THAT(resolved(512, 513), FailsWith("Variable resolution exceeds its depth limit"));
}

// Results are remembered per variable and theme; a remembered result must fail where resolving
// afresh would.
TEST(Variables, RememberedResultsFailWhereFreshOnesWould)
{
    // c1 to c{n} lead to "$d", which goes through e1 to e5: six names from d on.
    auto const document = [](size_t leading) {
        std::string text = "{";
        for (size_t i = 1; i <= leading; ++i)
            text += "\"c" + std::to_string(i) + "\": {\"value\": \"$"
                + (i < leading ? "c" + std::to_string(i + 1) : "d") + "\"},";
        text += R"("d": {"value": "$e1"},)";
        for (size_t i = 1; i < 5; ++i)
            text += "\"e" + std::to_string(i) + "\": {\"value\": \"$e" + std::to_string(i + 1) + "\"},";
        text += R"("e5": {"value": "end"}})";
        // "first" resolves "$d" directly, so its result can be remembered before "second" comes to
        // the same variable at the end of a long chain.
        return document_of(text, R"([{"id": "S", "type": "frame", "first": "$d", "second": "$c1"}])");
    };
    // 64 - 6 = 58 leading names and the six from d on make 64, which just fits.
    auto const fits = document::expand(document(variables::MAX_REFERENCE_CHAIN - 6), "S");
    ASSERT_THAT(fits, IsOk());
    EXPECT_EQ(fits->data["second"], Value("end"));
    // With 60 leading names d is the 61st and e3 the 64th, so e4 is the first beyond the limit. A
    // remembered "end" for "$d", used without regard to how many names it took, would hide this.
    EXPECT_THAT(document::expand(document(variables::MAX_REFERENCE_CHAIN - 4), "S"),
        FailsWith("Variable reference cycle at $e4"));
}

}
