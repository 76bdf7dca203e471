/*
 * Checks the records a workspace keeps of its editor windows: which document each one shows, which
 * nodes are selected and who selected them last. Nearly every step is a JSON request through
 * Workspace::handle, as a client would send it, and the results are read from the replies or from
 * the workspace's editors. A window has to publish before the agent can select in it. Serials are
 * drawn from one counter shared by the windows, so the numbers expected here depend on the exact
 * order of the calls before them.
 */
#include "foundation/json_reader.h"
#include "persistence/files.h"
#include "support/matchers.h"
#include "support/workspace.h"
#include "workspace/editors.h"
#include "workspace/workspace.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using test_files::TempFolder;

// Unwraps without a check, so the text must be strict JSON.
json::Value parse(std::string_view text)
{
    return json::read_strict(text).release_value();
}

// A workspace with two open documents; windows publish and the agent selects.
class Editors : public testing::Test {
protected:
    void SetUp() override
    {
        // Tests rely on these node ids: a, b and c exist in the deck, and z only in the other
        // document.
        m_deck = open("deck.pen", R"({"version": "2.8", "children": [{"id": "a", "type": "frame"},
            {"id": "b", "type": "frame"}, {"id": "c", "type": "frame"}]})");
        m_other = open("other.pen", R"({"version": "2.8", "children": [{"id": "z", "type": "frame"}]})");
    }

    // Returns the id the workspace gave the document, which later requests use in place of the
    // path. The name is put into the request unescaped.
    std::string open(std::string_view name, std::string_view text)
    {
        m_temp.write(name, text);
        auto const opened
            = m_workspace.handle(parse(R"({"method": "open_document", "path": ")" + std::string(name) + "\"}"));
        return std::string(opened.value()["documentId"].as_string());
    }

    // The keys follow a comma, so they cannot be empty; a call with nothing to say passes a filler
    // such as "x": 0.
    Result<json::Value> call(std::string_view method, std::string_view keys)
    {
        return m_workspace.handle(parse(fmt::format(R"({{"method": "{}", {}}})", method, keys)));
    }

    // A publication of `window` showing the deck with these node ids and further keys.
    Result<json::Value> publish(std::string_view window, std::string_view ids, std::string_view more = "")
    {
        // Further keys are appended straight after the node ids, so they must begin with a comma.
        return call("publish_editor_state",
            fmt::format(R"("windowId": "{}", "documentId": "{}", "nodeIds": {}{})", window, m_deck, ids, more));
    }

    // Selects as the agent does. An empty document id stands for the deck.
    Result<json::Value> select(std::string_view window, std::string_view ids, std::string const& document = "")
    {
        return call("set_selection",
            fmt::format(R"("windowId": "{}", "documentId": "{}", "nodeIds": {})", window,
                document.empty() ? m_deck : document, ids));
    }

    // Declared before the workspace, which is created inside this folder and must be destroyed
    // before the folder is removed.
    TempFolder m_temp { "lumora-editors" };
    workspace::Workspace m_workspace
        = workspace::Workspace::create(m_temp.path(), m_temp.path() / "out").release_value();
    std::string m_deck;
    std::string m_other;
};

TEST_F(Editors, APublicationKeepsExistingNodesOnceInOrder)
{
    // "gone" is not in the deck and "b" comes twice, so b and a remain. A publication drops
    // unknown nodes silently, while the agent's selection is refused for them.
    auto const published = publish("w", R"(["b", "gone", "a", "b"])", R"(, "active": true)");
    ASSERT_THAT(published, IsOk());
    EXPECT_EQ(published.value(),
        parse(fmt::format(R"({{"active": true, "documentId": "{}", "nodeIds": ["b", "a"], "origin": "ui",
            "serial": 1, "windowId": "w"}})",
            m_deck)));
    // The same selection again changes nothing and takes no serial; "active" is kept when not given.
    EXPECT_EQ(publish("w", R"(["b", "a"])").value(), published.value());
    // Serial 2 and not 3, because the repeated publication before it took none.
    EXPECT_EQ(publish("w", R"(["c"])").value()["serial"], json::Value(2));
    EXPECT_EQ(publish("w", R"(["c"])").value()["active"], json::Value(true));
}

TEST_F(Editors, StalePublicationsGetTheCurrentRecordBack)
{
    // This publication takes serial 1 and the agent's selection takes 2, the number the window has
    // to acknowledge from then on.
    ASSERT_THAT(publish("w", R"(["a"])"), IsOk());
    auto const selected = select("w", R"(["b"])");
    ASSERT_THAT(selected, IsOk());
    EXPECT_EQ(selected.value()["origin"], json::Value("mcp"));
    EXPECT_EQ(selected.value()["serial"], json::Value(2));

    // The window has not seen the agent's selection yet.
    EXPECT_EQ(publish("w", R"(["c"])", R"(, "acknowledgedSerial": 1)").value(), selected.value());
    EXPECT_EQ(publish("w", R"(["c"])").value(), selected.value());
    // Based on another serial.
    EXPECT_EQ(publish("w", R"(["c"])", R"(, "acknowledgedSerial": 2, "expectedSerial": 1)").value(), selected.value());
    // The window has seen serial 2 and builds on it, so its selection is taken. The new serial is
    // 3 because the stale publications above, answered with a success and the current record, used
    // none.
    auto const accepted = publish("w", R"(["c"])", R"(, "acknowledgedSerial": 2, "expectedSerial": 2)");
    EXPECT_EQ(accepted.value()["serial"], json::Value(3));
    EXPECT_EQ(accepted.value()["origin"], json::Value("ui"));
    EXPECT_EQ(accepted.value()["nodeIds"], parse(R"(["c"])"));
}

TEST_F(Editors, RefusalsChangeNoRecord)
{
    ASSERT_THAT(publish("w", R"(["a"])"), IsOk());
    // A copy of the records, taken before the refused calls, to compare with afterwards.
    auto const before = m_workspace.editors();
    // One byte over the limit; the last check of this test shows that 160 bytes are accepted.
    std::string const long_id(161, 'w');
    std::string many = "[";
    // The same node 513 times. Duplicates would fold into a single node, so the refusal shows that
    // the limit applies to the list as sent.
    for (int n = 0; n < 513; ++n)
        many += std::string(n ? "," : "") + R"("a")";
    many += "]";
    struct Case {
        std::string_view name;
        Result<json::Value> result;
        std::string_view error;
    };
    // The calls run while this array is being built, one after another from the top; the loop
    // below only compares their results.
    Case const cases[] = {
        { "no window id", call("set_selection", R"("documentId": "x")"), "Missing string field windowId" },
        { "an empty window id", publish("", "[]"), "Invalid editor window ID" },
        { "a window id of 161 bytes", publish(long_id, "[]"), "Invalid editor window ID" },
        { "the agent selecting in an unknown window", select("v", R"(["a"])"), "Editor window is no longer connected" },
        { "the agent selecting in another document", select("w", R"(["z"])", m_other),
            "Editor window is displaying another document" },
        { "a node that does not exist", select("w", R"(["gone"])"), "Selected node gone does not exist" },
        { "more than 512 nodes", publish("w", many), "Select at most 512 elements" },
        { "node ids that are not text", publish("w", "[1]"), "invalid type: integer `1`, expected a string" },
        { "a document that is not open",
            call("publish_editor_state", R"("windowId": "w", "documentId": "closed", "nodeIds": [])"),
            "Document not open; call open_document first" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(c.result, FailsWith(c.error));
    }
    EXPECT_EQ(m_workspace.editors(), before);
    EXPECT_THAT(publish(std::string(160, 'w'), "[]"), IsOk());
}

TEST_F(Editors, TheWindowLimitLeavesRoomForKnownWindows)
{
    // Zero-padded names, w000 onwards, fill every place up to the limit.
    for (size_t n = 0; n < workspace::MAX_EDITOR_WINDOWS; ++n)
        ASSERT_THAT(publish(fmt::format("w{:03}", n), "[]"), IsOk());
    EXPECT_THAT(publish("extra", "[]"), FailsWith("Editor window limit reached"));
    // A window that already has a record may still publish when the limit is reached, since it
    // needs no new place.
    EXPECT_THAT(publish("w000", R"(["a"])"), IsOk());
    // The refused window used up a serial.
    EXPECT_EQ(m_workspace.editors().at("w000")["serial"], json::Value(130));
}

TEST_F(Editors, WindowsAreListedRemovedAndClosed)
{
    // Published as b, a, c but listed as abc below, so the listing is ordered by window id and not
    // by time.
    ASSERT_THAT(publish("b", R"(["a"])"), IsOk());
    ASSERT_THAT(publish("a", R"(["b"])"), IsOk());
    ASSERT_THAT(
        call("publish_editor_state", fmt::format(R"("windowId": "c", "documentId": "{}", "nodeIds": [])", m_other)),
        IsOk());
    // Joins the listed ids into one string, which stays readable because each id is a single
    // letter.
    auto const windows = [&](std::string_view keys) {
        std::string ids;
        auto const reply = call("get_editor_state", keys);
        for (auto const& record : reply.value()["windows"].as_array())
            ids += record["windowId"].as_string();
        return ids;
    };
    EXPECT_EQ(windows(R"("x": 0)"), "abc");
    EXPECT_EQ(windows(fmt::format(R"("documentId": "{}")", m_deck)), "ab");
    EXPECT_EQ(windows(R"("windowId": "b")"), "b");
    // A window id that is not text is ignored, not refused, so the listing is unfiltered.
    EXPECT_EQ(windows(R"("windowId": 5)"), "abc");

    // A publication without a document closes the window's record.
    EXPECT_EQ(
        call("publish_editor_state", R"("windowId": "c", "documentId": null)").value(), parse(R"({"nodeIds": []})"));
    EXPECT_EQ(call("remove_editor_state", R"("windowId": "b")").value(), parse(R"({"removed": true})"));
    // Removing a window that is already gone gives the same answer, so a client may repeat the
    // call.
    EXPECT_EQ(call("remove_editor_state", R"("windowId": "b")").value(), parse(R"({"removed": true})"));
    EXPECT_EQ(windows(R"("x": 0)"), "a");
}

TEST_F(Editors, ASelectionComesFromTheRequestOrItsWindow)
{
    ASSERT_THAT(publish("w", R"(["a", "b"])"), IsOk());
    // Calls the lookup directly, without a request method, and adds the braces around the keys.
    auto const ids
        = [&](std::string const& keys) { return workspace::selection_ids(m_workspace, parse("{" + keys + "}")); };
    // Node ids in the request win outright: neither the unknown node x nor the unknown window is
    // checked.
    EXPECT_EQ(ids(R"("nodeIds": ["x"], "windowId": "nope")").value(), (std::vector<std::string> { "x" }));
    // A null counts as no node ids, so the selection is taken from the window's record.
    EXPECT_EQ(ids(fmt::format(R"("nodeIds": null, "windowId": "w", "documentId": "{}")", m_deck)).value(),
        (std::vector<std::string> { "a", "b" }));
    EXPECT_THAT(ids(R"("documentId": "x")"), FailsWith("Provide nodeIds or windowId: Missing string field windowId"));
    EXPECT_THAT(ids(R"("windowId": "v")"), FailsWith("Editor window is no longer connected"));
    // The window is known but shows the deck, so its selection is not handed out for another
    // document.
    EXPECT_THAT(ids(fmt::format(R"("windowId": "w", "documentId": "{}")", m_other)),
        FailsWith("Selection belongs to another document"));
}

}
