#include "document/node_index.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Random additions, replacements and removals over a small id space, so that runs of taken slots
// form, wrap around the end of the table and get broken up by removals; after every step the
// index must answer exactly as an ordered map of the same ids does, and a copy taken midway must
// keep its own entries.
TEST(NodeIndex, AnswersAsAMapThroughAdditionsRemovalsAndGrowth)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 400; ++i)
        ids.push_back("node-" + std::to_string(i));
    std::mt19937 random(7);
    document::NodeIndex index;
    std::map<std::string_view, int64_t> expected;
    document::NodeIndex copy;
    std::map<std::string_view, int64_t> copied;
    for (int step = 0; step < 20'000; ++step) {
        size_t const which = random() % ids.size();
        std::string_view const id = ids[which];
        int64_t const value = step;
        switch (random() % 4) {
        case 0:
            index.erase(id);
            expected.erase(id);
            break;
        case 1:
            index.insert_or_assign({ id, json::Value(value) });
            expected.insert_or_assign(id, value);
            break;
        default: {
            bool const added = index.try_emplace(id, json::Value(value));
            EXPECT_EQ(added, expected.emplace(id, value).second) << "step " << step;
        }
        }
        if (step == 10'000) {
            copy = index;
            copied = expected;
        }
        ASSERT_EQ(index.size(), expected.size()) << "step " << step;
        std::string_view const probe = ids[random() % ids.size()];
        auto const* found = index.find(probe);
        ASSERT_EQ(found != nullptr, expected.contains(probe)) << "step " << step;
        if (found != nullptr) {
            EXPECT_EQ(found->id, probe);
            EXPECT_EQ(found->node.get_i64(), expected[probe]);
        }
    }
    for (auto const* table : { &index, &copy }) {
        auto const& want = table == &index ? expected : copied;
        std::map<std::string_view, int64_t> seen;
        for (auto const& [id, node] : *table) {
            EXPECT_TRUE(seen.emplace(id, *node.get_i64()).second) << id;
        }
        EXPECT_EQ(seen, want);
        for (auto const& [id, value] : want)
            EXPECT_TRUE(table->contains(id)) << id;
    }
}

TEST(NodeIndex, AnEmptyIndexFindsNothingAndIteratesNothing)
{
    document::NodeIndex index;
    EXPECT_EQ(index.find("a"), nullptr);
    EXPECT_FALSE(index.contains(""));
    index.erase("a");
    EXPECT_EQ(index.begin(), index.end());
    ASSERT_TRUE(index.try_emplace("a", json::Value(true)));
    index.erase("a");
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.begin(), index.end());
}

}
