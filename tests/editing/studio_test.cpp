/*
 * Exercises the studio data kept under "tessary" in a document's metadata: reading it with
 * defaults, completing it for display, replacing one member after checks, and planning edits as
 * operations. Tests for reading and writing work on a bare JSON root, which studio::set changes in
 * place and must leave alone when it refuses. The record builders return valid guides, comments
 * and templates, so a case changes a detail or two and a failure points at that change. Planning
 * needs a parsed Document instead, which studio_document makes from such a root, and planned()
 * takes the stored value out of the resulting batch.
 */
#include "editing/studio.h"
#include "foundation/crypto.h"
#include "foundation/json_writer.h"
#include "support/json.h"
#include "support/matchers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using json::Value;
using ::testing::ElementsAre;

namespace {

using test_json::parse;

// Two slides; the first holds a text and an instance of the component c1, the second a shape.
constexpr std::string_view k_slides = R"({"version":"2.6","children":[
    {"id":"s1","type":"frame","children":[
        {"id":"t1","type":"text","content":"Hello"},
        {"id":"card","type":"ref","ref":"c1"}]},
    {"id":"s2","type":"frame","children":[{"id":"r1","type":"rectangle"}]},
    {"id":"c1","type":"frame","reusable":true,"children":[{"id":"label","type":"text"}]}]})";

// The root has no metadata at all, so a first write through studio::set has to create it.
Value slides()
{
    return parse(k_slides);
}

// The slides with "metadata"."tessary" given as JSON text.
Value with_tessary(std::string_view tessary)
{
    // The metadata holds nothing but "tessary" here; a test that needs a neighbour, such as an
    // author, adds it afterwards.
    return slides().with("metadata", Value::object({ { "tessary", parse(tessary) } }));
}

// The result refers into `root`, so `root` has to outlive it.
Value const& tessary_of(Value const& root)
{
    return root["metadata"]["tessary"];
}

// Gives the copies distinct IDs, so that a long list can fail on its length alone: 257 guides with
// the prefix "g" run from g0 to g256. Without this the check for repeated IDs would refuse the
// lists that are meant to pass.
Value list_of(Value const& item, size_t count, std::string_view id_prefix)
{
    std::vector<Value> items;
    for (size_t i = 0; i < count; ++i)
        items.push_back(item.with("id", Value(fmt::format("{}{}", id_prefix, i))));
    return Value::array(std::move(items));
}

// Holds just the members a guide needs. The slide ID, rootId, is optional and is added by the
// cases that test it.
Value guide()
{
    return parse(R"({"id":"g1","axis":"x","position":120})");
}

// A valid comment. Its root may be left out and its creation time is not checked, but the other
// members are required.
Value comment()
{
    return parse(R"({"id":"c1","text":"Tighten this","target":"t1","resolved":false,"author":"You","root":"s1",
        "created":1700000000000})");
}

// The type "frame" of the resolved node is what makes this entry count as a slide. The optional
// `source` is left out, and both matrices have the six numbers the reader insists on.
Value entry()
{
    return parse(R"({"raw":{"id":"s1","type":"frame"},"resolved":{"id":"s1","type":"frame"},
        "matrix":[1,0,0,1,0,0],"parentMatrix":[1,0,0,1,0,0],"parent":null,"width":1920,"height":1080})");
}

// Holds exactly one entry, because a template with none or with two is refused.
Value clipboard()
{
    return parse(R"({"format":"tessary-clipboard","version":1,"sourceDocumentId":"doc-1","sourceRevision":7,
        "assets":{"img.png":"iVBORw=="}})")
        .with("nodes", Value::array({ entry() }));
}

// The width and height here belong to the template and are checked apart from those of the
// clipboard entry: a template 100,000 wide passes although its entry says 1920.
Value template_record()
{
    return parse(R"({"id":"tp1","name":"Title slide","width":1920,"height":1080})").with("clipboard", clipboard());
}

// A string of `count` bytes.
Value text_of(size_t count, char fill = 'a')
{
    // The parentheses select the constructor that repeats a character; braces would ask for a list
    // of two characters instead. The default fill takes one byte, so the length in bytes equals
    // `count`.
    return Value(std::string(count, fill));
}

// The name, key and error are views and do not own their text, so the cases give them string
// literals. The value is owned, as many are built at run time.
struct SetCase {
    std::string_view name;
    std::string_view key;
    Value value;
    // Empty when the value is stored.
    std::string_view error;
};

// Runs studio::set once per case. The function returns void because ASSERT_THAT needs that; when
// it fails, it leaves this function and the cases after it do not run.
void expect_cases(std::vector<SetCase> const& cases, Value const& document)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, since set changes its root in place and one case's stored value must
        // not reach the next.
        auto root = document;
        auto result = studio::set(root, c.key, c.value);
        if (c.error.empty()) {
            ASSERT_THAT(result, IsOk());
            // The stored value must equal the given one, which also proves that members unknown to
            // the checks, such as a guide's color, are kept.
            EXPECT_EQ(tessary_of(root)[c.key], c.value);
        } else {
            EXPECT_THAT(result, FailsWith(std::string(c.error)));
            // A refusal must not leave half a write behind, such as freshly created metadata
            // without the member.
            EXPECT_TRUE(root.same_as(document));
        }
    }
}

// ---- Reading ------------------------------------------------------------------------------------

TEST(StudioRead, FillsDefaultsForMissingOrMistypedMembers)
{
    // Notes default to an object, the other three to arrays. The stored version is not part of the
    // result.
    auto const defaults = parse(R"({"comments":[],"guides":[],"notes":{},"templates":[]})");
    struct Case {
        std::string_view name;
        Value root;
    };
    // The last case gives all four members a wrong type at once; each falls back to its own
    // default instead of failing the read.
    Case const cases[] = {
        { "no metadata", slides() },
        { "no tessary", slides().with("metadata", Value::empty_object()) },
        { "metadata of another type", slides().with("metadata", Value("x")) },
        { "members of other types",
            with_tessary(R"({"version":1,"comments":{},"guides":3,"notes":[],"templates":"t"})") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(studio::read(c.root), defaults);
        // With no comments to complete, the view gives the same result as a plain read.
        EXPECT_EQ(studio::view(c.root), defaults);
    }
}

TEST(StudioRead, ShowsStoredDataAndSummarisesTemplates)
{
    // The three templates show how a summary is made: it keeps the height, id, name and width, and
    // drops the rest, here the clipboard and "extra". What is absent becomes null, so even the
    // bare 5 yields a record of four nulls and the list keeps its length. Guides are passed
    // through whole, color included.
    auto const root = with_tessary(R"({"version":1,"guides":[{"id":"g1","axis":"y","position":40,"color":"red"}],
        "notes":{"s1":"Open with the numbers"},
        "templates":[{"id":"tp1","name":"Title","width":1920,"height":1080,"clipboard":{"format":"tessary-clipboard"}},
                     {"id":"tp2","extra":true},
                     5]})");
    EXPECT_EQ(studio::read(root), parse(R"({"comments":[],
        "guides":[{"id":"g1","axis":"y","position":40,"color":"red"}],
        "notes":{"s1":"Open with the numbers"},
        "templates":[{"height":1080,"id":"tp1","name":"Title","width":1920},
                     {"height":null,"id":"tp2","name":null,"width":null},
                     {"height":null,"id":null,"name":null,"width":null}]})"));
}

// ---- View ---------------------------------------------------------------------------------------

TEST(StudioView, CompletesCommentsWithTheirSlide)
{
    // The target is looked up first. If it is found, its slide becomes the rootId, even over a
    // stored one, as for h. If not, the stored root is used as long as it names a top-level node:
    // s2 does for d, but s9 does not exist and t1 is a layer, so e and f get null.
    auto const root = with_tessary(R"({"version":1,"comments":[
        {"id":"a","target":"t1"},
        {"id":"b","target":"card/label"},
        {"id":"c","target":"s2"},
        {"id":"d","target":"gone","root":"s2"},
        {"id":"e","target":"gone","root":"s9"},
        {"id":"f","target":"gone","root":"t1"},
        {"id":"g","target":7,"root":"s1"},
        {"id":"h","target":"t1","rootId":"stale","removed":true},
        "hand-written"]})");
    auto const comments = studio::view(root)["comments"];
    // A target that is no string, as in g, counts as removed but still falls back to its root. The
    // path card/label is found in s1 through the instance, although the label itself lives in the
    // component c1. An item that is no object passes through unchanged.
    EXPECT_EQ(comments, parse(R"([
        {"id":"a","target":"t1","rootId":"s1","removed":false},
        {"id":"b","target":"card/label","rootId":"s1","removed":false},
        {"id":"c","target":"s2","rootId":"s2","removed":false},
        {"id":"d","target":"gone","root":"s2","rootId":"s2","removed":true},
        {"id":"e","target":"gone","root":"s9","rootId":null,"removed":true},
        {"id":"f","target":"gone","root":"t1","rootId":null,"removed":true},
        {"id":"g","target":7,"root":"s1","rootId":"s1","removed":true},
        {"id":"h","target":"t1","rootId":"s1","removed":false},
        "hand-written"])"));
}

TEST(StudioView, FollowsAnInstanceCommentThroughDeletions)
{
    // The stored root is what keeps the comment attached to its slide once the target is gone.
    auto const tessary = R"({"version":1,"comments":[{"id":"a","target":"card/label","root":"s1"}]})";
    auto root = with_tessary(tessary);
    EXPECT_EQ(studio::view(root)["comments"][0], parse(R"({"id":"a","target":"card/label","root":"s1",
        "rootId":"s1","removed":false})"));

    // The instance is deleted: the comment still shows its slide.
    auto slide = root["children"][0];
    // Index 1 is the instance card, after the text t1. Changing a value returns a new one, so the
    // altered slide has to be put back into the children and those back into the root.
    slide = slide.with("children", slide["children"].erased(1));
    root = root.with("children", root["children"].with_item(0, slide));
    EXPECT_EQ(studio::view(root)["comments"][0], parse(R"({"id":"a","target":"card/label","root":"s1",
        "rootId":"s1","removed":true})"));

    // Then the slide too.
    root = root.with("children", root["children"].erased(0));
    // The component c1 still holds its label, but that does not bring the target back: the path
    // starts with the instance. The stored root stays "s1", and only the rootId the view adds
    // turns null.
    EXPECT_EQ(studio::view(root)["comments"][0], parse(R"({"id":"a","target":"card/label","root":"s1",
        "rootId":null,"removed":true})"));
}

TEST(StudioView, AnIdHeldByTwoSlidesBelongsToTheFirst)
{
    // Both slides hold a node "dup" and the comment stores no root, so document order alone
    // decides.
    auto const root = parse(R"({"children":[
        {"id":"s1","type":"frame","children":[{"id":"dup","type":"text"}]},
        {"id":"s2","type":"frame","children":[{"id":"dup","type":"text"}]}],
        "metadata":{"tessary":{"version":1,"comments":[{"id":"a","target":"dup"}]}}})");
    EXPECT_EQ(studio::view(root)["comments"][0]["rootId"], Value("s1"));
}

// ---- Writing ------------------------------------------------------------------------------------

TEST(StudioSet, FirstWriteCreatesTheMetadata)
{
    auto root = slides();
    auto const guides = Value::array({ guide() });
    ASSERT_THAT(studio::set(root, "guides", guides), IsOk());
    // The first write also adds version 1. Without it the next write would be refused, as metadata
    // without a version is not accepted.
    EXPECT_EQ(root["metadata"], Value::object({ { "tessary", parse(R"({"version":1})").with("guides", guides) } }));
    // Apart from the new metadata, the document must be exactly what it was.
    EXPECT_EQ(root.without("metadata"), slides());
}

TEST(StudioSet, ReplacesOneMemberAndKeepsTheOthers)
{
    // layerLocks and decks sit beside the studio members, and a write of the notes must carry them
    // along.
    auto root = with_tessary(R"({"version":1,"layerLocks":{"s1":true},"decks":[],
        "notes":{"s1":"old"},"guides":[{"id":"g0","axis":"y","position":0}]})");
    // Adds a neighbour of "tessary", to show that the metadata around it survives as well.
    root = root.with("metadata", root["metadata"].with("author", Value("Ada")));
    auto const notes = parse(R"({"s2":"new"})");
    ASSERT_THAT(studio::set(root, "notes", notes), IsOk());
    // The notes are replaced as a whole and not merged: the note for s1 is gone and only s2
    // remains.
    EXPECT_EQ(root["metadata"], parse(R"({"author":"Ada","tessary":{"version":1,"layerLocks":{"s1":true},"decks":[],
        "notes":{"s2":"new"},"guides":[{"id":"g0","axis":"y","position":0}]}})"));
}

TEST(StudioSet, StoresCommentsWithoutWhatTheViewAdds)
{
    // Follows the round trip of an editor: take the comments from the view, change one and hand
    // the list back. The rootId and removed flag that the view added must not be stored, because
    // they are worked out afresh from the document each time.
    auto root = with_tessary(R"({"version":1,"comments":[{"id":"c1","text":"Tighten this","target":"t1",
        "resolved":false,"author":"You","root":"s1"}]})");
    auto const shown = studio::view(root)["comments"];
    ASSERT_EQ(shown[0]["rootId"], Value("s1"));
    auto const resolved = shown.with_item(0, shown[0].with("resolved", Value(true)));
    ASSERT_THAT(studio::set(root, "comments", resolved), IsOk());
    EXPECT_EQ(tessary_of(root)["comments"], parse(R"([{"id":"c1","text":"Tighten this","target":"t1",
        "resolved":true,"author":"You","root":"s1"}])"));
}

TEST(StudioSet, RefusesUnknownKeysAndOversizedValues)
{
    // The compact text of a string is its bytes and two quotes.
    auto const at_limit = text_of(studio::MAX_SETTING_BYTES - 2);
    // With the 8 MiB named in the error, 8,388,608 bytes, the string above has 8,388,606 letters
    // and just fits, while this one has 8,388,607 and is a single byte over.
    auto const past_limit = text_of(studio::MAX_SETTING_BYTES - 1);
    // The message shows which check spoke. The string at the limit passes the size check and fails
    // for not being an array, and the 9 MiB one is stopped before the comment checks. Keys are
    // case-sensitive, and layerLocks and version cannot be set although they live in the same
    // object.
    expect_cases(
        {
            { "a member owned elsewhere", "layerLocks", Value::empty_object(), "Unknown document setting" },
            { "the version", "version", Value(1), "Unknown document setting" },
            { "a key in another case", "Notes", Value::empty_object(), "Unknown document setting" },
            { "8 MiB exactly is checked as guides", "guides", at_limit, "Guides must be an array" },
            { "one byte more", "guides", past_limit, "Document setting exceeds 8 MiB" },
            { "size before the key's own checks", "comments", text_of(9 * 1024 * 1024),
                "Document setting exceeds 8 MiB" },
        },
        slides());
}

TEST(StudioSet, ChecksGuides)
{
    auto const g = guide();
    auto const one = [](Value const& record) { return Value::array({ record }); };
    // IDs must be strings of at most 96 bytes that are not blank, where a no-break space counts as
    // blank too. They are compared exactly as written, so "g1" and "g1 " are two IDs. Positions
    // may be fractional and reach 1e9 either way, ends included. A rootId is checked only when it
    // is a string, then for 1 to 512 bytes; a number or null is stored as it is, and the slide
    // need not exist.
    expect_cases(
        {
            { "a guide", "guides", one(g), "" },
            { "no guides", "guides", Value::empty_array(), "" },
            { "unknown members kept", "guides", one(g.with("color", Value("#f00"))), "" },
            { "not an array", "guides", g, "Guides must be an array" },
            { "256 guides", "guides", list_of(g, 256, "g"), "" },
            { "257 guides", "guides", list_of(g, 257, "g"), "Keep at most 256 guides" },
            { "a record that is no object", "guides", Value::array({ Value(1) }), "Guide IDs must be distinct" },
            { "no id", "guides", one(g.without("id")), "Guide IDs must be distinct" },
            { "a number id", "guides", one(g.with("id", Value(3))), "Guide IDs must be distinct" },
            { "an empty id", "guides", one(g.with("id", Value(""))), "Guide IDs must be distinct" },
            { "a blank id", "guides", one(g.with("id", Value(" \t\u00a0"))), "Guide IDs must be distinct" },
            { "a 96-byte id", "guides", one(g.with("id", text_of(96))), "" },
            { "a 97-byte id", "guides", one(g.with("id", text_of(97))), "Guide IDs must be distinct" },
            { "a repeated id", "guides", Value::array({ g, g.with("axis", Value("y")) }),
                "Guide IDs must be distinct" },
            { "ids that differ by a space", "guides", Value::array({ g, g.with("id", Value("g1 ")) }), "" },
            { "axis y", "guides", one(g.with("axis", Value("y"))), "" },
            { "axis in upper case", "guides", one(g.with("axis", Value("X"))), "Guide axis must be x or y" },
            { "no axis", "guides", one(g.without("axis")), "Guide axis must be x or y" },
            { "position as text", "guides", one(g.with("position", Value("12"))), "Invalid guide position" },
            { "no position", "guides", one(g.without("position")), "Invalid guide position" },
            { "position 1e9", "guides", one(g.with("position", Value(1'000'000'000))), "" },
            { "position -1e9", "guides", one(g.with("position", Value(-1e9))), "" },
            { "position past 1e9", "guides", one(g.with("position", Value(1'000'000'001))), "Invalid guide position" },
            { "position past -1e9", "guides", one(g.with("position", Value(-1'000'000'000.5))),
                "Invalid guide position" },
            { "a fractional position", "guides", one(g.with("position", Value(0.5))), "" },
            { "slide id as a number", "guides", one(g.with("rootId", Value(4))), "" },
            { "slide id null", "guides", one(g.with("rootId", Value())), "" },
            { "slide id of 512 bytes", "guides", one(g.with("rootId", text_of(512))), "" },
            { "slide id of 513 bytes", "guides", one(g.with("rootId", text_of(513))), "Invalid guide slide ID" },
            { "an empty slide id", "guides", one(g.with("rootId", Value(""))), "Invalid guide slide ID" },
            { "the first failing member speaks", "guides", one(g.with("axis", Value("z")).with("position", Value())),
                "Guide axis must be x or y" },
        },
        slides());
}

TEST(StudioSet, ChecksComments)
{
    auto const c = comment();
    auto const one = [](Value const& record) { return Value::array({ record }); };
    // Limits count bytes and include the end: 16,000 for the text, 512 for the target and root,
    // 200 for the author. The text and target may not be blank and share one message. The author
    // may be empty but not absent. A root may be absent, but a null or blank one is refused, which
    // is stricter than a guide's rootId. A target need not name an existing node.
    expect_cases(
        {
            { "a comment", "comments", one(c), "" },
            { "no root", "comments", one(c.without("root")), "" },
            { "an empty author", "comments", one(c.with("author", Value(""))), "" },
            { "not an array", "comments", c, "Comments must be an array" },
            { "1,000 comments", "comments", list_of(c, 1000, "c"), "" },
            { "1,001 comments", "comments", list_of(c, 1001, "c"), "Keep at most 1,000 comments" },
            { "a repeated id", "comments", Value::array({ c, c }), "Comment IDs must be distinct" },
            { "ids that differ by a trailing space", "comments", Value::array({ c, c.with("id", Value("c1 ")) }), "" },
            { "a 97-byte id", "comments", one(c.with("id", text_of(97))), "Comment IDs must be distinct" },
            { "a blank id", "comments", one(c.with("id", Value("\u3000"))), "Comment IDs must be distinct" },
            { "no text", "comments", one(c.without("text")), "Comment text and target are required" },
            { "blank text", "comments", one(c.with("text", Value("\n "))), "Comment text and target are required" },
            { "text of 16,000 bytes", "comments", one(c.with("text", text_of(16'000))), "" },
            { "text of 16,001 bytes", "comments", one(c.with("text", text_of(16'001))),
                "Comment text and target are required" },
            { "no target", "comments", one(c.without("target")), "Comment text and target are required" },
            { "a blank target", "comments", one(c.with("target", Value(" "))), "Comment text and target are required" },
            { "a target of 512 bytes", "comments", one(c.with("target", text_of(512))), "" },
            { "a target of 513 bytes", "comments", one(c.with("target", text_of(513))),
                "Comment text and target are required" },
            { "resolution as text", "comments", one(c.with("resolved", Value("no"))),
                "Comment resolution must be true or false" },
            { "no resolution", "comments", one(c.without("resolved")), "Comment resolution must be true or false" },
            { "no author", "comments", one(c.without("author")), "Invalid comment author" },
            { "an author of 200 bytes", "comments", one(c.with("author", text_of(200))), "" },
            { "an author of 201 bytes", "comments", one(c.with("author", text_of(201))), "Invalid comment author" },
            { "a null root", "comments", one(c.with("root", Value())), "Invalid comment slide ID" },
            { "a number root", "comments", one(c.with("root", Value(1))), "Invalid comment slide ID" },
            { "a blank root", "comments", one(c.with("root", Value(" "))), "Invalid comment slide ID" },
            { "a root of 512 bytes", "comments", one(c.with("root", text_of(512))), "" },
            { "a root of 513 bytes", "comments", one(c.with("root", text_of(513))), "Invalid comment slide ID" },
            { "creation time unchecked", "comments", one(c.with("created", Value("yesterday"))), "" },
        },
        slides());
}

TEST(StudioSet, ChecksNotes)
{
    // Takes the name as a Value so that text_of can supply long slide IDs. It must hold a string.
    auto const note = [](Value name, Value text) {
        return Value::object({ { std::string(name.as_string()), std::move(text) } });
    };
    std::vector<json::Member> many;
    // The names run from s000 to s512, one more than allowed.
    for (size_t i = 0; i < 513; ++i)
        many.push_back({ fmt::format("s{:03}", i), Value("n") });
    auto const all = Value::object(many);
    // The full object has to be built before this line; dropping the last member then leaves
    // exactly the 512 that are still accepted.
    many.pop_back();
    auto const most = Value::object(many);
    // The slide ID is the member name. It must have 1 to 512 bytes but may be blank, unlike a
    // comment's root, and need not name a slide. A note may be empty text but not null. In the
    // last case both members are wrong, and the error is about the empty name because it sorts
    // before "a".
    expect_cases(
        {
            { "a note", "notes", note(Value("s1"), Value("Open with the numbers")), "" },
            { "an empty note", "notes", note(Value("s1"), Value("")), "" },
            { "a note for no slide", "notes", note(Value("nowhere"), Value("x")), "" },
            { "a blank slide id", "notes", note(Value(" "), Value("x")), "" },
            { "not an object", "notes", Value::array({ Value("x") }), "Notes must be an object" },
            { "512 notes", "notes", most, "" },
            { "513 notes", "notes", all, "Keep at most 512 slide notes" },
            { "an empty slide id", "notes", note(Value(""), Value("x")), "Invalid notes slide ID" },
            { "a slide id of 512 bytes", "notes", note(text_of(512), Value("x")), "" },
            { "a slide id of 513 bytes", "notes", note(text_of(513), Value("x")), "Invalid notes slide ID" },
            { "a null note", "notes", note(Value("s1"), Value()), "Slide notes must be text up to 64,000 bytes" },
            { "a note of 64,000 bytes", "notes", note(Value("s1"), text_of(64'000)), "" },
            { "a note of 64,001 bytes", "notes", note(Value("s1"), text_of(64'001)),
                "Slide notes must be text up to 64,000 bytes" },
            { "names checked in ascending order", "notes", Value::object({ { "", Value("x") }, { "a", Value() } }),
                "Invalid notes slide ID" },
        },
        slides());
}

TEST(StudioSet, ChecksTemplates)
{
    auto const t = template_record();
    auto const one = [](Value const& record) { return Value::array({ record }); };
    // Puts the changed entry in as the clipboard's only node, so the rule of exactly one slide
    // stays satisfied and the change itself is what gets tested.
    auto const with_entry = [&](Value const& changed) {
        return one(t.with("clipboard", clipboard().with("nodes", Value::array({ changed }))));
    };
    // Changes the type in the resolved node alone. The raw node still says "frame", so a refusal
    // shows that the resolved one is what counts.
    auto const resolved_type = [&](Value type) {
        return with_entry(entry().with("resolved", entry()["resolved"].with("type", std::move(type))));
    };
    // One message covers the ID and the name, another covers everything that makes the clipboard
    // something other than a single slide: format, version, number of entries and type. Dimensions
    // must be numbers above 0 and at most 100,000, so 0.5 passes and 0 does not.
    expect_cases(
        {
            { "a template", "templates", one(t), "" },
            { "not an array", "templates", t, "Templates must be an array" },
            { "64 templates", "templates", list_of(t, 64, "t"), "" },
            { "65 templates", "templates", list_of(t, 65, "t"), "Keep at most 64 templates" },
            { "no id", "templates", one(t.without("id")), "Template names and distinct IDs are required" },
            { "a repeated id", "templates", Value::array({ t, t }), "Template names and distinct IDs are required" },
            { "a 97-byte id", "templates", one(t.with("id", text_of(97))),
                "Template names and distinct IDs are required" },
            { "no name", "templates", one(t.without("name")), "Template names and distinct IDs are required" },
            { "a blank name", "templates", one(t.with("name", Value("  "))),
                "Template names and distinct IDs are required" },
            { "a name of 200 bytes", "templates", one(t.with("name", text_of(200))), "" },
            { "a name of 201 bytes", "templates", one(t.with("name", text_of(201))),
                "Template names and distinct IDs are required" },
            { "another format", "templates", one(t.with("clipboard", clipboard().with("format", Value("other")))),
                "A template needs one slide" },
            { "version 2", "templates", one(t.with("clipboard", clipboard().with("version", Value(2)))),
                "A template needs one slide" },
            { "no entry", "templates", one(t.with("clipboard", clipboard().with("nodes", Value::empty_array()))),
                "A template needs one slide" },
            { "two entries", "templates",
                one(t.with("clipboard", clipboard().with("nodes", Value::array({ entry(), entry() })))),
                "A template needs one slide" },
            { "a rectangle", "templates", resolved_type(Value("rectangle")), "A template needs one slide" },
            { "a type that is no string", "templates", resolved_type(Value(1)), "A template needs one slide" },
            { "a resolved node that is null", "templates", with_entry(entry().with("resolved", Value())),
                "A template needs one slide" },
            { "width 100,000", "templates", one(t.with("width", Value(100'000))), "" },
            { "a fractional height", "templates", one(t.with("height", Value(0.5))), "" },
            { "width 100,001", "templates", one(t.with("width", Value(100'001))), "Invalid template dimensions" },
            { "width 0", "templates", one(t.with("width", Value(0))), "Invalid template dimensions" },
            { "a negative height", "templates", one(t.with("height", Value(-1))), "Invalid template dimensions" },
            { "a height as text", "templates", one(t.with("height", Value("1080"))), "Invalid template dimensions" },
            { "no height", "templates", one(t.without("height")), "Invalid template dimensions" },
        },
        slides());
}

TEST(StudioSet, ReadsTemplateClipboardsWithTheClipboardRules)
{
    auto const t = template_record();
    // Unlike the helper of the same name in other tests, this one takes a clipboard and wraps it
    // in an otherwise valid template.
    auto const one = [&](Value const& payload) { return Value::array({ t.with("clipboard", payload) }); };
    auto const with_entry
        = [&](Value const& changed) { return one(clipboard().with("nodes", Value::array({ changed }))); };
    auto const c = clipboard();
    auto const e = entry();
    // The entry in its array form, where position replaces the key: raw, source, resolved, matrix,
    // parentMatrix, parent, width and height. The optional ones cannot be left out here and are
    // given as null instead, or the values after them would shift.
    auto const entry_items = parse(R"([null,null,{"type":"frame"},[1,0,0,1,0,0],[1,0,0,1,0,0],null,1920,1080])");
    // The same form for the clipboard: format, version, source document, source revision, nodes
    // and assets.
    auto const payload_items = Value::array({ Value("tessary-clipboard"), Value(1), Value("doc"), Value(3),
        Value::array({ entry_items }), Value::empty_object() });
    // These errors come from reading the clipboard's structure, before the rule of one slide
    // applies: version 2 reads well and is refused later, while -1 or 4294967296, one past the
    // largest 32-bit value, cannot be read at all. A version of 1.0 fails too, as it must be an
    // integer. An absent clipboard reads as null. Arrays must have the exact length, with
    // different messages for too short and too long: erasing index 7 drops the height and leaves
    // seven values, and appending null makes nine.
    expect_cases(
        {
            { "payload and entry as arrays", "templates", one(payload_items), "" },
            { "optional entry keys left out", "templates",
                with_entry(e.without("raw").without("source").without("parent")), "" },
            { "entry source and parent as text", "templates",
                with_entry(e.with("source", Value("{}")).with("parent", Value("s0"))), "" },
            { "no clipboard", "templates", Value::array({ t.without("clipboard") }),
                "invalid type: null, expected struct Clipboard" },
            { "a clipboard as text", "templates", one(Value("copied")),
                "invalid type: string \"copied\", expected struct Clipboard" },
            { "an unknown key", "templates", one(c.with("extra", Value(1))),
                "unknown field `extra`, expected one of `format`, `version`, `sourceDocumentId`, `sourceRevision`, "
                "`nodes`, `assets`" },
            { "no assets", "templates", one(c.without("assets")), "missing field `assets`" },
            { "no source revision", "templates", one(c.without("sourceRevision")), "missing field `sourceRevision`" },
            { "a numeric format", "templates", one(c.with("format", Value(1))),
                "invalid type: integer `1`, expected a string" },
            { "a negative version", "templates", one(c.with("version", Value(-1))),
                "invalid value: integer `-1`, expected u32" },
            { "a version past 32 bits", "templates", one(c.with("version", Value(uint64_t(1) << 32))),
                "invalid value: integer `4294967296`, expected u32" },
            { "a fractional version", "templates", one(c.with("version", Value(1.0))),
                "invalid type: floating point `1.0`, expected u32" },
            { "a negative revision", "templates", one(c.with("sourceRevision", Value(-2))),
                "invalid value: integer `-2`, expected u64" },
            { "nodes as an object", "templates", one(c.with("nodes", Value::empty_object())),
                "invalid type: map, expected a sequence" },
            { "assets as a list", "templates", one(c.with("assets", Value::empty_array())),
                "invalid type: sequence, expected a map" },
            { "an asset that is no text", "templates", one(c.with("assets", parse(R"({"a.png":5})"))),
                "invalid type: integer `5`, expected a string" },
            { "an entry as text", "templates", with_entry(Value("node")),
                "invalid type: string \"node\", expected struct ClipboardEntry" },
            { "an entry's unknown key", "templates", with_entry(e.with("id", Value("x"))),
                "unknown field `id`, expected one of `raw`, `source`, `resolved`, `matrix`, `parentMatrix`, "
                "`parent`, `width`, `height`" },
            { "no resolved node", "templates", with_entry(e.without("resolved")), "missing field `resolved`" },
            { "no width", "templates", with_entry(e.without("width")), "missing field `width`" },
            { "a source that is no text", "templates", with_entry(e.with("source", Value(3))),
                "invalid type: integer `3`, expected a string" },
            { "a matrix of five numbers", "templates", with_entry(e.with("matrix", parse("[1,0,0,1,0]"))),
                "invalid length 5, expected an array of length 6" },
            { "a matrix of seven numbers", "templates", with_entry(e.with("matrix", parse("[1,0,0,1,0,0,0]"))),
                "invalid length 7, expected an array of length 6" },
            { "a parent matrix as an object", "templates", with_entry(e.with("parentMatrix", Value::empty_object())),
                "invalid type: map, expected an array of length 6" },
            { "a matrix entry as text", "templates", with_entry(e.with("matrix", parse(R"([1,0,0,1,"a",0])"))),
                "invalid type: string \"a\", expected f64" },
            { "a payload of five values", "templates",
                one(Value::array(
                    { Value("tessary-clipboard"), Value(1), Value("doc"), Value(3), Value::array({ entry_items }) })),
                "invalid length 5, expected struct Clipboard with 6 elements" },
            { "a payload of seven values", "templates", one(payload_items.appended(Value())),
                "invalid length 7, expected fewer elements in array" },
            { "an entry of seven values", "templates", with_entry(entry_items.erased(7)),
                "invalid length 7, expected struct ClipboardEntry with 8 elements" },
            { "an entry of nine values", "templates", with_entry(entry_items.appended(Value())),
                "invalid length 9, expected fewer elements in array" },
            { "an entry value of the wrong type", "templates", with_entry(entry_items.with_item(6, Value("wide"))),
                "invalid type: string \"wide\", expected f64" },
        },
        slides());
}

TEST(StudioSet, RefusesMetadataItCannotWriteInto)
{
    // A valid list, so that a refusal can only come from the metadata.
    auto const guides = Value::array({ guide() });
    struct Case {
        std::string_view name;
        Value root;
        std::string_view error;
    };
    // The version must be the integer 1, not 1.0 or "1". A list has no version and fails the same
    // way. Metadata without "tessary" is a different matter: there is nothing to protect, so set
    // creates it.
    Case const cases[] = {
        { "metadata as text", slides().with("metadata", Value("m")), "Document metadata must be an object" },
        { "tessary without a version", with_tessary(R"({"guides":[]})"), "Unsupported lumora metadata version" },
        { "version 1.0", with_tessary(R"({"version":1.0})"), "Unsupported lumora metadata version" },
        { "version as text", with_tessary(R"({"version":"1"})"), "Unsupported lumora metadata version" },
        { "version 2", with_tessary(R"({"version":2})"), "Unsupported lumora metadata version" },
        { "tessary as a list", with_tessary("[1]"), "Unsupported lumora metadata version" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // set writes into its argument, and the case's own root is needed unchanged for the
        // comparison below.
        auto root = c.root;
        EXPECT_THAT(studio::set(root, "guides", guides), FailsWith(std::string(c.error)));
        EXPECT_TRUE(root.same_as(c.root));
        // The value is checked before the metadata.
        EXPECT_THAT(studio::set(root, "guides", Value(1)), FailsWith("Guides must be an array"));
    }
}

// ---- Operations and lookups ---------------------------------------------------------------------

TEST(StudioOp, IsOneSetStudioDataOperation)
{
    auto const value = Value::array({ guide() });
    // ElementsAre also fixes the length: exactly one operation, carrying the key and value as
    // given.
    EXPECT_THAT(studio::op("guides", value),
        ElementsAre(editing::Operation { editing::Operation::SetStudioData { "guides", value } }));
}

TEST(StudioLookups, FindTheSlideThatHoldsANode)
{
    // The third top-level node has a number for its ID, and the text "orphan" lies first in that
    // node and then again in s2. The component c1 is not in this document.
    auto const root = parse(R"({"children":[
        {"id":"s1","type":"frame","children":[{"id":"g","type":"group","children":[{"id":"deep","type":"text"}]},
                                             {"id":"card","type":"ref","ref":"c1"}]},
        {"id":3,"type":"frame","children":[{"id":"orphan","type":"text"}]},
        {"id":"s2","type":"frame","children":[{"id":"orphan","type":"text"}]}]})");
    struct Case {
        std::string_view name;
        std::string_view path;
        std::optional<std::string> slide;
    };
    // An instance path is found by its first part, so card/label leads to s1 even without the
    // component. The search for "orphan" stops at the first slide that holds it; since that slide
    // has no string ID, the answer is empty and not s2.
    Case const cases[] = {
        { "the slide itself", "s1", "s1" },
        { "a nested node", "deep", "s1" },
        { "an instance path", "card/label", "s1" },
        { "held first by a slide without a string id", "orphan", std::nullopt },
        { "held by no slide", "nowhere", std::nullopt },
        { "a layer inside an instance alone", "label", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(studio::slide_of(root, c.path), c.slide);
    }
    // Only whole IDs of top-level nodes count: "deep" is nested and "s" is just the start of one.
    // A root without children holds no slide.
    EXPECT_TRUE(studio::root_exists(root, "s2"));
    EXPECT_FALSE(studio::root_exists(root, "deep"));
    EXPECT_FALSE(studio::root_exists(root, "s"));
    EXPECT_FALSE(studio::root_exists(parse("{}"), "s1"));
}

}

namespace {

Document studio_document(Value const& root)
{
    // Replaces the version of the sample slides, 2.6, with 2.8 before parsing.
    auto document = Document::parse_value_scoped("/deck/deck.lumo", root.with("version", "2.8"), "/");
    // Throws because GoogleTest's fatal assertions cannot be used in a function that returns a
    // value. The exception ends the test and reports the text of the error.
    if (document.is_error())
        throw std::runtime_error(document.error().full_text());
    return document.release_value();
}

// The value the one planned set_studio_data operation stores under `key`.
Value planned(Result<editing::Batch> const& batch, std::string_view key)
{
    // The check does not end the function, so the value is guarded again below before it is
    // touched. After an error, or for a batch that does not hold exactly one operation, the caller
    // gets a null Value, which then fails its own comparison.
    EXPECT_FALSE(batch.is_error()) << (batch.is_error() ? batch.error().full_text() : "");
    if (batch.is_error() || batch.value().size() != 1)
        return {};
    // The pointer is null when the operation is of another kind, so it is tested before the key or
    // value is read.
    auto const* set = std::get_if<editing::Operation::SetStudioData>(&batch.value()[0].kind);
    EXPECT_TRUE(set && set->key == key);
    return set ? set->value : Value {};
}

// Comment a is open and b is resolved, which gives reopen something to change and resolve
// something to leave alone.
constexpr std::string_view k_two_comments = R"({"version":1,"comments":[
    {"author":"You","created":1,"id":"a","resolved":false,"target":"t1","text":"first"},
    {"author":"You","created":2,"id":"b","resolved":true,"target":"r1","text":"second"}],
    "notes":{"s2":"old"}})";

}

TEST(StudioPlan, RefusesWhatItCannotPlan)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view error;
    };
    // The action is checked before anything it needs. Notes accept only a root slide, whereas a
    // comment can be added to any node that exists. A comment ID must match as a string, so the
    // number 1 finds nothing, and an absent ID does not fall back to some first comment.
    static constexpr Case cases[] = {
        { "another method", R"({"method":"apply_operations"})", "Unknown document editing method" },
        { "no method", R"({})", "Unknown document editing method" },
        { "no action", R"({"method":"edit_review"})", "Choose add, update, resolve, reopen, delete, or notes" },
        { "unknown action", R"({"method":"edit_review","action":"pin"})",
            "Choose add, update, resolve, reopen, delete, or notes" },
        { "notes without a target", R"({"method":"edit_review","action":"notes","text":"x"})", "Choose a slide" },
        { "notes on a layer", R"({"method":"edit_review","action":"notes","target":"t1","text":"x"})",
            "Presenter notes belong to a root slide, and t1 is not one. To comment on an element, use action `add`" },
        { "add without a target", R"({"method":"edit_review","action":"add","text":"x"})",
            "Select an element or slide" },
        { "add on no node", R"({"method":"edit_review","action":"add","target":"nope","text":"x"})", "Node not found" },
        { "unknown comment", R"({"method":"edit_review","action":"delete","commentId":"zz"})", "Comment not found" },
        { "a number never matches", R"({"method":"edit_review","action":"resolve","commentId":1})",
            "Comment not found" },
        { "a missing id matches nothing", R"({"method":"edit_review","action":"update","text":"x"})",
            "Comment not found" },
    };
    auto const document = studio_document(with_tessary(k_two_comments));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(studio::plan(document, 3, parse(c.request)), FailsWith(c.error));
    }
}

TEST(StudioPlan, ChangesOneCommentAndKeepsTheRest)
{
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view comments;
    };
    // The expected text is the whole list, because the operation replaces the member as a whole: a
    // planned change must repeat the comments it does not touch, in their old order. Resolving b,
    // which is resolved already, is no error and plans the same list again.
    static constexpr Case cases[] = {
        { "delete", R"({"method":"edit_review","action":"delete","commentId":"a"})",
            R"([{"author":"You","created":2,"id":"b","resolved":true,"target":"r1","text":"second"}])" },
        { "update", R"({"method":"edit_review","action":"update","commentId":"a","text":"new"})",
            R"([{"author":"You","created":1,"id":"a","resolved":false,"target":"t1","text":"new"},)"
            R"({"author":"You","created":2,"id":"b","resolved":true,"target":"r1","text":"second"}])" },
        { "reopen", R"({"method":"edit_review","action":"reopen","commentId":"b"})",
            R"([{"author":"You","created":1,"id":"a","resolved":false,"target":"t1","text":"first"},)"
            R"({"author":"You","created":2,"id":"b","resolved":false,"target":"r1","text":"second"}])" },
        { "resolving a resolved comment", R"({"method":"edit_review","action":"resolve","commentId":"b"})",
            R"([{"author":"You","created":1,"id":"a","resolved":false,"target":"t1","text":"first"},)"
            R"({"author":"You","created":2,"id":"b","resolved":true,"target":"r1","text":"second"}])" },
    };
    // The cases can share this document because planning leaves it alone: after the delete case,
    // comment a is still there for the update.
    auto const document = studio_document(with_tessary(k_two_comments));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planned(studio::plan(document, 3, parse(c.request)), "comments"), parse(c.comments));
    }
}

TEST(StudioPlan, AddsACommentNamedByItsKeyTargetAndRevision)
{
    // There is no metadata yet, so the new comment is expected to be the only one in the planned
    // list.
    auto const document = studio_document(slides());
    auto const request = parse(
        R"({"method":"edit_review","action":"add","target":"card/label","text":"check","idempotencyKey":"k1","actor":"mcp"})");
    auto const comments = planned(studio::plan(document, 7, request), "comments");
    ASSERT_EQ(comments.size(), 1u);
    auto const& comment = comments[0];
    // The ID is the SHA-256 of the key as JSON text, quotes included, then the target and the
    // revision, joined by colons. The same request sent twice against one revision therefore names
    // the same comment.
    EXPECT_EQ(comment["id"], Value(crypto::sha256_hex(R"("k1":card/label:7)")));
    EXPECT_EQ(comment["author"], Value("Agent"));
    // The request gives no root; it is found from the target, whose instance lies in s1.
    EXPECT_EQ(comment["root"], Value("s1"));
    EXPECT_EQ(comment["target"], Value("card/label"));
    EXPECT_EQ(comment["text"], Value("check"));
    EXPECT_EQ(comment["resolved"], Value(false));
    // The request does not determine the creation time, so the test checks only that it is a
    // number.
    EXPECT_TRUE(comment["created"].get_number().has_value());
    // Another key names another comment; the same key against the same revision the same one.
    auto const again = planned(studio::plan(document, 7, request), "comments");
    EXPECT_EQ(again[0]["id"], comment["id"]);
    // The key is the only thing that differs from the first request, so it alone must account for
    // the new ID.
    auto const other = planned(studio::plan(document, 7, request.with("idempotencyKey", "k2")), "comments");
    EXPECT_NE(other[0]["id"], comment["id"]);

    struct Case {
        std::string_view name;
        std::string_view changes;
        Value author;
    };
    // Each entry changes the request above, whose actor is "mcp"; null stands for removing the
    // member. An author that is given wins over the actor even when empty: the last case keeps
    // "mcp" and still gets "" instead of "Agent".
    Case const authors[] = {
        { "chat", R"({"actor":"chat"})", Value("Chat") },
        { "ui", R"({"actor":"ui"})", Value("You") },
        { "no actor", R"({"actor":null})", Value("You") },
        { "an empty author stays", R"({"author":""})", Value("") },
    };
    for (auto const& c : authors) {
        SCOPED_TRACE(c.name);
        // Starts again from the original request, so changes do not add up from case to case.
        auto changed = request;
        // Held in a variable so that the parsed value lives as long as the loop over its members.
        auto const changes = parse(c.changes);
        for (auto const& member : changes.as_object())
            changed = member.value.is_null() ? changed.without(member.key) : changed.with(member.key, member.value);
        EXPECT_EQ(planned(studio::plan(document, 7, changed), "comments")[0]["author"], c.author);
    }
    // A comment on a slide itself belongs to that slide.
    auto const on_slide = planned(studio::plan(document, 7, request.with("target", "s2")), "comments");
    EXPECT_EQ(on_slide[0]["root"], Value("s2"));
}

TEST(StudioPlan, SetsNotesAndGuidesWhole)
{
    auto const document = studio_document(with_tessary(k_two_comments));
    // The note for s2 was "old" and is replaced. The operation carries the complete notes object,
    // not just the changed member.
    EXPECT_EQ(planned(studio::plan(document, 1,
                          parse(R"({"method":"edit_review","action":"notes","target":"s2","text":"new"})")),
                  "notes"),
        parse(R"({"s2":"new"})"));
    // Without a text the planned note is null. The note of s2 is repeated, because the operation
    // would otherwise drop it.
    EXPECT_EQ(planned(studio::plan(document, 1, parse(R"({"method":"edit_review","action":"notes","target":"s1"})")),
                  "notes"),
        parse(R"({"s1":null,"s2":"old"})"));
    // The guides are planned as they come, without the checks of studio::set, which refuses a list
    // holding a bare number.
    EXPECT_EQ(
        planned(studio::plan(document, 1, parse(R"({"method":"set_guides","guides":[1]})")), "guides"), parse("[1]"));
}
