/*
 * Exercises slide templates by sending JSON requests to a workspace's handle method and checking
 * both the reply and the session's document. A fixture writes a small image and a deck into a
 * temporary folder, then opens the deck as a session. Requests that edit a document go through a
 * helper that adds a new idempotency key and the session's present revision; requests that only
 * ask for something go through a plainer one. Saved templates live in the document's own metadata,
 * so within a test each request sees what the earlier ones left there. A second document in its
 * own folder shows what a template carries with it.
 */
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "images/image_codecs.h"
#include "persistence/files.h"
#include "render/output/png.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/templates.h"
#include "workspace/workspace.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test_files::TempFolder;

// There is no error branch: the value is taken straight out of the result, so callers must pass
// valid JSON. A slip in a request literal shows up here, before the workspace sees it.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// Two slides in a row at y 100 and one below, in two decks; s1 shows an image file.
constexpr std::string_view k_deck = R"({"version": "2.8",
    "metadata": {"tessary": {"version": 1, "decks": [
        {"id": "a", "name": "Deck A", "nodeIds": ["s1", "s3"]},
        {"id": "b", "name": "Deck B", "nodeIds": ["s2"]}]}},
    "children": [
        {"id": "s1", "type": "frame", "name": "Deck A / Intro", "x": 0, "y": 100, "width": 400, "height": 300,
            "layout": "none", "children": [
                {"id": "pic", "type": "rectangle", "x": 10, "y": 10, "width": 20, "height": 20,
                    "fill": {"type": "image", "url": "dot.png", "mode": "fill"}},
                {"id": "t", "type": "text", "content": "Hi", "x": 50, "y": 50}]},
        {"id": "s2", "type": "frame", "x": 500, "y": 100.5, "width": 600, "height": 300},
        {"id": "s3", "type": "frame", "x": 0, "y": 1000, "width": "fill_container", "height": 300}]})";

std::string dot_png()
{
    // On a little-endian machine the word lies in memory as the bytes ff, 00, 00, ff, which are
    // the four bytes of the single pixel. Tests encode the image anew to work out the expected
    // base64 and digest, so encoding the same pixel must give the same bytes each time.
    uint32_t const pixel = 0xff0000ffu;
    return render::encode_png({ reinterpret_cast<uint8_t const*>(&pixel), 1, 1, 4 }, render::PngEncoding::Fast)
        .release_value();
}

// GoogleTest builds a new fixture object for each test, so the folder, the workspace, the revision
// and the key counter start afresh and no template leaks from one test into another.
class Templates : public testing::Test {
protected:
    // The image goes beside the deck because the fill of s1 names it by the relative url dot.png;
    // saving s1 as a template needs its bytes.
    void SetUp() override
    {
        m_temp.write("dot.png", dot_png());
        m_id = open("deck.pen", k_deck);
    }

    // Writes the text to a file and opens it as a session of the workspace. The id is derived from
    // the resolved path and is also the key the session is inserted under, so later requests and
    // lookups must use the returned id.
    std::string open(std::string const& name, std::string_view text)
    {
        auto const path = m_temp.write(name, text);
        auto const resolved = m_workspace.storage().path(path).release_value();
        auto const id = persistence::document_id(resolved);
        m_workspace.insert(id, m_workspace.storage().open(resolved).release_value());
        return id;
    }

    // A changing request against the document's present revision.
    Result<json::Value> change(std::string_view method, std::string_view keys, std::string const& id = {})
    {
        // An empty id stands for the deck opened in SetUp.
        auto const& document = id.empty() ? m_id : id;
        // The keys are raw JSON members without outer braces, and the comma before them is added
        // only when there are some, as strict JSON allows no trailing comma. In a new fixture, the
        // first call with "target": "s1" sends key k1, the current revision and then the target.
        // Counting up on each call keeps a request from passing for a repeat of an earlier one,
        // and reading the revision just before sending keeps it from being stale.
        auto const request = fmt::format(
            R"({{"method": "{}", "documentId": "{}", "idempotencyKey": "k{}", "expectedRevision": {}{}{}}})", method,
            document, ++m_key, m_workspace.sessions().at(document).revision, keys.empty() ? "" : ", ", keys);
        return m_workspace.handle(parse(request));
    }

    // For requests that leave the document as it is, such as export and previews: neither an
    // idempotency key nor an expected revision is sent.
    Result<json::Value> read(std::string_view method, std::string_view keys = "", std::string const& id = {})
    {
        return m_workspace.handle(parse(fmt::format(R"({{"method": "{}", "documentId": "{}"{}{}}})", method,
            id.empty() ? m_id : id, keys.empty() ? "" : ", ", keys)));
    }

    // Returns a reference into the live session, so a call made after a request sees that
    // request's effect.
    Document const& document(std::string const& id = {}) const
    {
        return m_workspace.sessions().at(id.empty() ? m_id : id).document;
    }

    // Covers the default deck only; a test with a second document has to spell out the path
    // itself. The tests call this again after a change instead of holding on to the earlier
    // reference.
    json::Value const& templates() const { return document().value()["metadata"]["tessary"]["templates"]; }

    // The top-level node the insertion selected.
    json::Value inserted(Result<json::Value> const& reply, std::string const& id = {}) const
    {
        // The id must name the document the request was sent to, since the selected node is looked
        // up there and dereferenced without a check. The node is returned by value and so outlives
        // a later undo.
        auto const selected = reply.value()["selectedNodeIds"][0].as_string();
        return *document(id).raw_node(selected);
    }

    // Must stay declared before m_workspace, whose initializer reads its path. Members are
    // destroyed in reverse order, so the workspace also goes before its folder.
    TempFolder m_temp { "lumora-templates" };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_id;
    // Shared by all documents of a test and by the undo requests, which put u before the number
    // instead of k.
    int m_key { 0 };
};

TEST_F(Templates, SavesARootSlideResolvedWithItsImages)
{
    ASSERT_THAT(change("save_template", R"("target": "s1", "templateId": "t1", "name": "Intro")"), IsOk());
    ASSERT_EQ(templates().size(), 1u);
    auto const& record = templates()[0];
    EXPECT_EQ(record["id"], json::Value("t1"));
    EXPECT_EQ(record["name"], json::Value("Intro"));
    EXPECT_EQ(record["width"], json::Value(400.0));
    EXPECT_EQ(record["height"], json::Value(300.0));
    auto const& clipboard = record["clipboard"];
    // The record holds this fixed text rather than the id of the deck it was saved from, in
    // keeping with a template that can move between documents.
    EXPECT_EQ(clipboard["sourceDocumentId"], json::Value("template"));
    EXPECT_EQ(clipboard["nodes"][0]["raw"], json::Value());
    EXPECT_FALSE(clipboard["nodes"][0].contains("source"));
    EXPECT_EQ(clipboard["nodes"][0]["resolved"]["children"][0]["id"], json::Value("pic"));
    // The asset is keyed by the url as the fill writes it, and its value is the whole file in
    // base64, so the record has the image's bytes with it.
    EXPECT_EQ(clipboard["assets"]["dot.png"], json::Value(encoding::base64(dot_png())));

    // The same id again replaces the template.
    ASSERT_THAT(change("save_template", R"("target": "s2", "templateId": "t1", "name": "Wide")"), IsOk());
    ASSERT_EQ(templates().size(), 1u);
    // 600 is the width of s2 where the first save stored 400 from s1, so the entry was overwritten
    // and not merely kept.
    EXPECT_EQ(templates()[0]["width"], json::Value(600.0));
    // Without an id, each idempotency key names a template of its own.
    ASSERT_THAT(change("save_template", R"("target": "s2", "name": "Again")"), IsOk());
    // The request differs from the one before only in its key, k4 after k3. Each adds a template,
    // taking the count from 1 to 3.
    ASSERT_THAT(change("save_template", R"("target": "s2", "name": "Again")"), IsOk());
    EXPECT_EQ(templates().size(), 3u);
}

TEST_F(Templates, RefusesWhatItCannotSave)
{
    struct Case {
        std::string_view name;
        std::string_view keys;
        std::string_view error;
    };
    // The missing name is reported with an operation number, unlike the two target errors, which
    // come as plain messages.
    static constexpr Case cases[] = {
        { "no target", R"("name": "N")", "Select a slide" },
        { "a node inside a slide", R"("target": "pic", "name": "N")", "Choose a root slide for a template" },
        { "no name", R"("target": "s1")", "Operation 1 failed: Template names and distinct IDs are required" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(change("save_template", c.keys), FailsWith(c.error));
    }
    EXPECT_THAT(change("remove_template", R"("templateId": "nope")"), FailsWith("Template not found"));
    EXPECT_THAT(change("insert_template", R"("templateId": "nope")"), FailsWith("Template not found"));
    // An array in place of an object counts as no template data at all.
    EXPECT_THAT(change("import_template", R"("template": [1])"), FailsWith("Template data is required"));
    EXPECT_THAT(read("export_template", R"("templateId": "nope")"), FailsWith("Template not found"));
    // After all these failures the list must not exist, not even as an empty one: a refused
    // request leaves no trace in the metadata.
    EXPECT_EQ(document().value()["metadata"]["tessary"].find("templates"), nullptr);
}

TEST_F(Templates, InsertsTheSlideRightOfTheRowAndIntoTheDeck)
{
    ASSERT_THAT(change("save_template", R"("target": "s1", "templateId": "t1", "name": "Intro")"), IsOk());
    auto const reply = change("insert_template", R"("templateId": "t1", "afterId": "s1", "deckId": "a")");
    ASSERT_THAT(reply, IsOk());
    auto const slide = inserted(reply);
    // Copied into a string of its own, as it is used again to build the expected deck list.
    auto const id = std::string(slide["id"].as_string());
    // The row of s1 holds s2 (within 1 of its y): 80 right of s2's right edge, at s1's y.
    EXPECT_EQ(slide["x"], json::Value(1180.0));
    // With s2 at x 500 and 600 wide, the row ends at 1100, and the gap of 80 gives 1180. The
    // height comes from s1 itself, so it is 100 and not the 100.5 of s2.
    EXPECT_EQ(slide["y"], json::Value(100.0));
    EXPECT_EQ(slide["name"], json::Value("Deck A / Intro"));
    auto const decks = document().value()["metadata"]["tessary"]["decks"];
    // The new id goes directly after s1, the slide named by afterId, and not at the end behind s3.
    EXPECT_EQ(decks[0]["nodeIds"], json::Value::array({ json::Value("s1"), json::Value(id), json::Value("s3") }));
    EXPECT_EQ(decks[1]["nodeIds"], json::Value::array({ json::Value("s2") }));

    // The image travels as a file beside the document, named by its digest.
    auto const url = slide["children"][0]["fill"]["url"].as_string();
    EXPECT_EQ(url, ".tessary-assets/pasted/" + crypto::sha256_hex(dot_png()) + ".image");
    // The url is relative to the document's folder, which for this deck is the temporary folder
    // itself.
    EXPECT_TRUE(std::filesystem::exists(m_temp.path() / url));
}

TEST_F(Templates, PlacesAndNamesTheInsertedSlide)
{
    ASSERT_THAT(change("save_template", R"("target": "s1", "templateId": "t1", "name": "Intro")"), IsOk());
    // The last field is the expected slide list of deck b, in which $ stands for the id of the
    // inserted slide, unknown until the reply arrives.
    struct Case {
        std::string_view name;
        std::string_view keys;
        double x;
        double y;
        std::string_view slide_name;
        std::string_view deck_b;
    };
    // The slides stand at y 100, 100.5 and 1000, so the row at y 0 is empty and the first case
    // starts at x 0. In the second, s3 starts at x 0 and has a fill width that counts as 1920,
    // which with the gap of 80 gives 2000. In the third, the row of s1 still sets the place, but
    // deck b does not list s1, so the new id goes to the end. The name loses the Deck A prefix and
    // gains that of the target deck, if there is one.
    static constexpr Case cases[] = {
        { "without a place: the row at y 0, empty", R"("templateId": "t1")", 0, 0, "Intro", R"(["s2"])" },
        { "after a slide of a row with a fill width", R"("templateId": "t1", "afterId": "s3")", 2000, 1000, "Intro",
            R"(["s2"])" },
        { "into another deck, after a slide it does not list", R"("templateId": "t1", "afterId": "s1", "deckId": "b")",
            1180, 100, "Deck B / Intro", R"(["s2", "$"])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const reply = change("insert_template", c.keys);
        ASSERT_THAT(reply, IsOk());
        auto const slide = inserted(reply);
        EXPECT_EQ(slide["x"], json::Value(c.x));
        EXPECT_EQ(slide["y"], json::Value(c.y));
        EXPECT_EQ(slide["name"], json::Value(c.slide_name));
        // A list of two entries is the one with the placeholder, at index 1, which is swapped for
        // the real id before comparing.
        auto expected = parse(c.deck_b);
        if (expected.size() == 2)
            expected = expected.with_item(1, slide["id"]);
        EXPECT_EQ(document().value()["metadata"]["tessary"]["decks"][1]["nodeIds"], expected);
        // Takes back the insertion so that the next case meets the same rows and decks. The
        // template was saved by an earlier request and stays, which the following case relies on.
        ASSERT_THAT(m_workspace.handle(parse(fmt::format(
                        R"({{"method": "undo", "documentId": "{}", "idempotencyKey": "u{}", "expectedRevision": {}}})",
                        m_id, ++m_key, m_workspace.sessions().at(m_id).revision))),
            IsOk());
    }
    // An unknown slide or deck is an error; the insertion does not fall back to the place used
    // when none is given.
    EXPECT_THAT(change("insert_template", R"("templateId": "t1", "afterId": "nope")"), FailsWith("Slide not found"));
    EXPECT_THAT(change("insert_template", R"("templateId": "t1", "deckId": "nope")"), FailsWith("Deck not found"));
}

TEST_F(Templates, TravelsToAnotherDocumentByExportAndImport)
{
    ASSERT_THAT(change("save_template", R"("target": "s1", "templateId": "t1", "name": "Intro")"), IsOk());
    auto const exported = read("export_template", R"("templateId": "t1")");
    ASSERT_THAT(exported, IsOk());
    EXPECT_EQ(exported.value()["format"], json::Value("tessary-template"));
    EXPECT_EQ(exported.value()["version"], json::Value(1));
    // The export is the stored record unchanged, its id included.
    EXPECT_EQ(exported.value()["template"], templates()[0]);

    // A folder of its own lets the last check tell whether the image was written beside this
    // document and not beside the first.
    std::filesystem::create_directory(m_temp.path() / "other");
    // This document has no metadata, so the import has to create the whole path down to the
    // template list.
    auto const other = open("other/other.pen", R"({"version": "2.8", "children": []})");
    auto const imported
        = change("import_template", "\"template\": " + json::write_compact(exported.value()["template"]), other);
    ASSERT_THAT(imported, IsOk());
    auto const& stored = document(other).value()["metadata"]["tessary"]["templates"][0];
    auto const new_id = std::string(stored["id"].as_string());
    // The import gives the template a new id, so inserting it in the other document must use that
    // id and not t1.
    EXPECT_NE(new_id, "t1");
    EXPECT_EQ(stored.without("id"), templates()[0].without("id"));

    auto const here = change("insert_template", R"("templateId": "t1")");
    auto const there = change("insert_template", R"("templateId": ")" + new_id + "\"", other);
    ASSERT_THAT(here, IsOk());
    ASSERT_THAT(there, IsOk());
    // The same slide, apart from the ids each document gave its nodes.
    auto const strip = [](json::Value slide) {
        // Ids are removed from the slide and one level of children, which is enough because pic
        // and t have no children. The name goes too, as it differs between the documents and is
        // checked separately below.
        auto children = slide["children"];
        for (size_t i = 0; i < children.size(); ++i)
            children = children.with_item(i, children[i].without("id"));
        return slide.without("id").without("name").with("children", children);
    };
    // Positions are part of the comparison: with no afterId, both slides land at 0, 0. The image
    // urls also agree, being relative and built from the same digest.
    EXPECT_EQ(strip(inserted(there, other)), strip(inserted(here)));
    // Only the document with a deck called "Deck A" drops that prefix from the name.
    EXPECT_EQ(inserted(here)["name"], json::Value("Intro"));
    EXPECT_EQ(inserted(there, other)["name"], json::Value("Deck A / Intro"));
    EXPECT_TRUE(std::filesystem::exists(
        m_temp.path() / "other" / inserted(there, other)["children"][0]["fill"]["url"].as_string()));
}

TEST_F(Templates, PreviewsEachTemplateAsItWouldBeInserted)
{
    ASSERT_THAT(change("save_template", R"("target": "s1", "templateId": "t1", "name": "Intro")"), IsOk());
    // The import accepts this template although its fill is no colour, which gives the previews
    // one entry that cannot be drawn.
    ASSERT_THAT(change("import_template", R"("template": {"name": "Broken", "width": 10, "height": 10,
        "clipboard": {"format": "tessary-clipboard", "version": 1, "sourceDocumentId": "x", "sourceRevision": 0,
            "assets": {}, "nodes": [{"resolved": {"type": "frame", "fill": "not a colour"}, "matrix": [1, 0, 0, 1, 0, 0],
                "parentMatrix": [1, 0, 0, 1, 0, 0], "width": 10, "height": 10}]}})"),
        IsOk());
    struct Case {
        std::string_view keys;
        uint32_t width;
    };
    // The size is held between 96 and 512, so 50 becomes 96 and 5000 becomes 512. A missing size
    // or one that is not a number gives 240.
    static constexpr Case cases[] = {
        { "", 240 },
        { R"("thumbnailSize": 50)", 96 },
        { R"("thumbnailSize": 5000)", 512 },
        { R"("thumbnailSize": "big")", 240 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.keys);
        auto const reply = read("get_template_previews", c.keys);
        ASSERT_THAT(reply, IsOk());
        auto const& previews = reply.value()["previews"];
        // Both templates are listed in stored order, the saved one first and the imported one
        // second.
        ASSERT_EQ(previews.size(), 2u);
        EXPECT_EQ(previews[0]["id"], json::Value("t1"));
        auto const png = encoding::base64_decode(previews[0]["data"].as_string()).release_value();
        // The renderer rounds pixel sizes up, so a scale that lands just above a whole number of
        // pixels gives one more.
        auto const width = image_codecs::decode(png).release_value().width;
        // For the default size this accepts 240 or 241 pixels.
        EXPECT_GE(width, c.width);
        EXPECT_LE(width, c.width + 1);
        // The broken template keeps its entry but has no image data, and the request as a whole
        // still succeeds.
        EXPECT_EQ(previews[1]["data"], json::Value());
    }
}

}
