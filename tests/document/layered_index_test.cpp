#include "document/document.h"
#include "document/layered_index.h"
#include "foundation/json_reader.h"
#include "support/matchers.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using json::Value;

// A stored node as a document holds it: an object whose "id" the index's entry views.
Value node(std::string_view id, int64_t version)
{
    return Value::object({ { "id", Value(id) }, { "type", Value("text") }, { "v", Value(version) } });
}

// The index answers exactly as the map of the same ids does, by lookup, size and iteration.
void expect_as_map(document::LayeredIndex const& index, std::map<std::string, int64_t> const& want,
    std::span<std::string const> ids)
{
    ASSERT_EQ(index.size(), want.size());
    EXPECT_EQ(index.empty(), want.empty());
    for (auto const& id : ids) {
        auto const* found = index.find(id);
        auto const expected = want.find(id);
        ASSERT_EQ(found != nullptr, expected != want.end()) << id;
        if (found != nullptr) {
            EXPECT_EQ(found->id, id);
            EXPECT_EQ(found->id.data(), found->node["id"].as_string().data()) << id;
            EXPECT_EQ(found->node["v"].get_i64(), expected->second) << id;
        }
    }
    std::map<std::string, int64_t> seen;
    for (auto const& [id, entry] : index)
        EXPECT_TRUE(seen.emplace(std::string(id), *entry["v"].get_i64()).second) << id;
    EXPECT_EQ(seen, want);
}

// Random removals and additions over a small id space, in rounds of edits each made on a copy of
// the index before it (as an edited document's index is made from its original's), long enough
// to cross the merge of the changes into a fresh shared table several times. A fork taken midway
// and edited apart keeps its own entries, and the index it was taken from keeps its.
TEST(LayeredIndex, AnswersAsAMapThroughEditsOnCopiesAndMerges)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i)
        ids.push_back("node-" + std::to_string(i));
    std::mt19937 random(11);
    // The nodes every index version views, kept alive for the whole test as documents keep theirs.
    std::vector<Value> nodes;

    document::NodeIndex table;
    std::map<std::string, int64_t> want;
    for (size_t i = 0; i < 200; ++i) {
        nodes.push_back(node(ids[i], 0));
        ASSERT_TRUE(table.try_emplace(nodes.back()["id"].as_string(), nodes.back()));
        want.emplace(ids[i], 0);
    }
    document::LayeredIndex index(std::move(table));
    expect_as_map(index, want, ids);

    std::optional<document::LayeredIndex> fork;
    std::map<std::string, int64_t> forked;
    size_t merges = 0;
    for (int64_t round = 1; round <= 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto const before = index;
        auto const before_want = want;
        document::LayeredIndex next = index;
        for (int step = 0; step < 3; ++step) {
            std::string const& id = ids[random() % ids.size()];
            switch (random() % 3) {
            case 0:
                next.erase(id);
                want.erase(id);
                break;
            case 1: {
                // Replaced: removed, then added again under the same id.
                next.erase(id);
                nodes.push_back(node(id, round));
                ASSERT_TRUE(next.try_emplace(nodes.back()["id"].as_string(), nodes.back()));
                want.insert_or_assign(id, round);
                break;
            }
            default: {
                nodes.push_back(node(id, round));
                bool const added = next.try_emplace(nodes.back()["id"].as_string(), nodes.back());
                EXPECT_EQ(added, want.emplace(id, round).second) << id;
            }
            }
        }
        next.settle();
        merges += size_t(!next.shares_table_with(before));
        EXPECT_LE(next.changes(),
            document::LayeredIndex::k_merge_floor + ids.size() / document::LayeredIndex::k_merge_share);
        expect_as_map(next, want, ids);
        // The index the edit was made from still answers as it did.
        expect_as_map(before, before_want, ids);
        index = std::move(next);
        if (round == 150) {
            fork = index;
            forked = want;
        }
        if (fork && round % 2 == 0) {
            std::string const& id = ids[random() % ids.size()];
            auto edited = *fork;
            edited.erase(id);
            forked.erase(id);
            edited.settle();
            fork = std::move(edited);
        }
    }
    EXPECT_GE(merges, 2u);
    expect_as_map(*fork, forked, ids);
    expect_as_map(index, want, ids);
}

TEST(LayeredIndex, AnEmptyIndexFindsNothingAndIteratesNothing)
{
    document::LayeredIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find("a"), nullptr);
    EXPECT_EQ(index.find(""), nullptr);
    index.erase("a");
    EXPECT_EQ(index.begin(), index.end());
    auto const a = node("a", 1);
    ASSERT_TRUE(index.try_emplace(a["id"].as_string(), a));
    EXPECT_FALSE(index.try_emplace(a["id"].as_string(), a));
    index.erase("a");
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.begin(), index.end());
}

// A compatibility document of `slides` slides of `texts` texts each ("s3", "s3-t1").
std::string deck(size_t slides, size_t texts)
{
    std::string children;
    for (size_t s = 0; s < slides; ++s) {
        std::string const slide = "s" + std::to_string(s);
        std::string items;
        for (size_t t = 0; t < texts; ++t) {
            items += std::string(t == 0 ? "" : ",") + R"({"id": ")" + slide + "-t" + std::to_string(t)
                + R"(", "type": "text", "content": "Text"})";
        }
        children += std::string(s == 0 ? "" : ",") + R"({"id": ")" + slide + R"(", "type": "frame", "children": [)"
            + items + "]}";
    }
    return R"({"version": "2.8", "children": [)" + children + "]}";
}

Value text_node(std::string_view id, std::string_view content)
{
    return Value::object({ { "content", Value(content) }, { "id", Value(id) }, { "type", Value("text") } });
}

// The root with slide `slide`'s children replaced by what `edit` makes of them.
Value with_slide_children(Value const& root, size_t slide, std::function<Value(Value const&)> const& edit)
{
    auto const& slides = root["children"];
    auto const& frame = slides[slide];
    return root.with("children", slides.with_item(slide, frame.with("children", edit(frame["children"]))));
}

Value with_slides(Value const& root, std::function<Value(Value const&)> const& edit)
{
    return root.with("children", edit(root["children"]));
}

// The edited document's index holds exactly the entries of the index built afresh for its value:
// the same ids, each viewing its node's own id and holding the very same node, seen once each
// when iterated.
void expect_as_built(Document const& edited)
{
    auto const full = Document::check_value_scoped(edited.path(), edited.value(), edited.scope());
    ASSERT_THAT(full, IsOk());
    auto const& index = edited.index();
    ASSERT_EQ(index.size(), full->index().size());
    for (auto const& [id, node] : full->index()) {
        SCOPED_TRACE(id);
        auto const* found = index.find(id);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->id, id);
        EXPECT_EQ(found->id.data(), found->node["id"].as_string().data());
        EXPECT_TRUE(found->node.same_as(node));
    }
    size_t seen = 0;
    for (auto const& [id, node] : index) {
        auto const* found = full->index().find(id);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_TRUE(found->node.same_as(node)) << id;
        ++seen;
    }
    EXPECT_EQ(seen, full->index().size());
}

TEST(LayeredIndex, AnEditedDocumentIndexesAsOneBuiltAfresh)
{
    using Edit = std::function<Value(Value const&)>;
    struct Case {
        std::string_view name;
        Edit edit;
    };
    auto const item = [](Value const& items, size_t at) { return items[at]; };
    Case const cases[] = {
        { "a text changed",
            [](Value const& root) {
                return with_slide_children(root, 2, [](Value const& items) {
                    return items.with_item(1, items[1].with("content", Value("Changed")));
                });
            } },
        { "a text added",
            [](Value const& root) {
                return with_slide_children(
                    root, 1, [](Value const& items) { return items.appended(text_node("new-text", "New")); });
            } },
        { "a text removed",
            [](Value const& root) {
                return with_slide_children(root, 0, [](Value const& items) { return items.erased(2); });
            } },
        { "a text moved to another slide",
            [&](Value const& root) {
                auto const moved = item(root["children"][3]["children"], 0);
                auto const taken
                    = with_slide_children(root, 3, [](Value const& items) { return items.erased(0); });
                return with_slide_children(taken, 4, [&](Value const& items) { return items.inserted(1, moved); });
            } },
        { "a slide added",
            [](Value const& root) {
                return with_slides(root, [](Value const& slides) {
                    auto const slide = Value::object({ { "children", Value::array({ text_node("s9-t0", "Fresh") }) },
                        { "id", Value("s9") }, { "type", Value("frame") } });
                    return slides.inserted(2, slide);
                });
            } },
        { "a slide removed",
            [](Value const& root) { return with_slides(root, [](Value const& slides) { return slides.erased(1); }); } },
        { "slides reordered",
            [](Value const& root) {
                return with_slides(root, [](Value const& slides) {
                    auto const first = slides[0];
                    return slides.erased(0).appended(first);
                });
            } },
        { "a removed id given to a new node",
            [](Value const& root) {
                auto const taken = with_slide_children(root, 0, [](Value const& items) { return items.erased(1); });
                return with_slide_children(
                    taken, 5, [](Value const& items) { return items.appended(text_node("s0-t1", "Reused")); });
            } },
        { "a slide's id given to a text",
            [](Value const& root) {
                auto const taken = with_slides(root, [](Value const& slides) { return slides.erased(5); });
                return with_slide_children(
                    taken, 0, [](Value const& items) { return items.appended(text_node("s5", "Took a slide's id")); });
            } },
    };
    auto const original = Document::parse_scoped("deck.lumo", deck(6, 4), ".");
    ASSERT_THAT(original, IsOk());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const edited = Document::check_edited(*original, c.edit(original->value()));
        ASSERT_THAT(edited, IsOk());
        // The edit was proven over the original's table rather than indexed afresh.
        EXPECT_TRUE(edited->index().shares_table_with(original->index()));
        expect_as_built(*edited);
        // Edited once more, from the edited document: its changes carry over to the next copy.
        auto const again = Document::check_edited(*edited,
            with_slide_children(edited->value(), 0, [](Value const& items) {
                return items.with_item(0, items[0].with("content", Value("Again")));
            }));
        ASSERT_THAT(again, IsOk());
        expect_as_built(*again);
        expect_as_built(*original);
    }
}

// A long run of edits, each adding a slide to the document before it and changing a text of an
// earlier one, merges the changes into a fresh shared table on the way; every revision indexes
// as one built afresh, and so does a fork of a revision edited another way.
TEST(LayeredIndex, ALongRunOfEditsMergesAndStaysAsBuilt)
{
    auto first = Document::parse_scoped("deck.lumo", deck(4, 4), ".");
    ASSERT_THAT(first, IsOk());
    std::vector<Document> revisions { std::move(*first) };
    bool merged = false;
    for (size_t step = 0; step < 40; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        auto const& last = revisions.back();
        auto const id = "n" + std::to_string(step);
        auto const slide = Value::object({ { "children",
                                               Value::array({ text_node(id + "-t0", "A"), text_node(id + "-t1", "B"),
                                                   text_node(id + "-t2", "C") }) },
            { "id", Value(id) }, { "type", Value("frame") } });
        auto value = with_slides(last.value(), [&](Value const& slides) { return slides.appended(slide); });
        value = with_slide_children(value, step % 4, [&](Value const& items) {
            return items.with_item(0, items[0].with("content", Value(id)));
        });
        auto edited = Document::check_edited(last, value);
        ASSERT_THAT(edited, IsOk());
        merged = merged || !edited->index().shares_table_with(last.index());
        expect_as_built(*edited);
        revisions.push_back(std::move(*edited));
    }
    EXPECT_TRUE(merged);
    // A fork of a middle revision, edited apart from the revisions after it.
    auto const& middle = revisions[20];
    auto const fork = Document::check_edited(
        middle, with_slides(middle.value(), [](Value const& slides) { return slides.erased(0).erased(3); }));
    ASSERT_THAT(fork, IsOk());
    expect_as_built(*fork);
    for (auto const& revision : revisions)
        expect_as_built(revision);
}

}
