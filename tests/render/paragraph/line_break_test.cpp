// Break opportunities found without ICU for plain text against ICU's own for the same text.
#include "render/paragraph/itemize.h"
#include "render/paragraph/line_break.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using render::BreakKind;
using render::BreakOpportunity;
using render::Utf16Text;

// The side under test. The call gets the same text as UTF-8 and as UTF-16, and may answer by the
// short path or leave the text to ICU.
std::vector<BreakOpportunity> opportunities(std::string_view text)
{
    return render::break_opportunities(text, Utf16Text::from(text));
}

// The reference side, which takes only the UTF-16 form. Both sides must count offsets in the same
// unit, or the comparisons below would fail on text outside ASCII.
std::vector<BreakOpportunity> by_rules(std::string_view text)
{
    return render::break_opportunities_by_rules(Utf16Text::from(text));
}

// Drops the kind of each break, so that expected results can be written as plain numbers.
std::vector<size_t> offsets(std::vector<BreakOpportunity> const& found)
{
    std::vector<size_t> result;
    for (auto const& opportunity : found)
        result.push_back(opportunity.offset);
    return result;
}

TEST(BreakOpportunities, SameAsIcuForEveryKindOfText)
{
    std::string_view const texts[] = {
        "",
        " ",
        "   ",
        "word",
        "two words",
        "  leading spaces",
        "trailing spaces  ",
        "many    spaces between",
        "Quarterly review: what we shipped and what comes next",
        "Uptime held at 99.98% through two migrations, with no lost documents.",
        "Median save time fell from 420 ms to 180 ms; the slowest percentile halved.",
        "\u2022 Launched the new editor to every workspace",
        "Source: internal analytics (n = 48) and the support queue.",
        "( spaced ) [brackets] (notes)x",
        "Why? Yes! No!Really ?! ...end",
        "3.14 1,000.5 v2.0 a.5 .5 1..2 5% %5 %% 50%off",
        "well-known so-called -5 a-1 1-a a--b -start end- a -b",
        "\"quoted\" it's 'single'",
        "https://example.com/path?query=1&b=2#top",
        "a/b c\\d e+f $5 5$ a_b ~x^y `c` {x} <a> a|b",
        "Confidential \u2014 for internal use only",
        "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3002\u3053\u3093\u306b\u3061\u306f",
        "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e07\u0e48\u0e32\u0e22",
        "emoji \U0001F600 and \U0001F468\u200D\U0001F469\u200D\U0001F467 family \U0001F1EB\U0001F1F7",
        "mixed English \u0627\u0644\u0639\u0631\u0628\u064a\u0629 and \u05e2\u05d1\u05e8\u05d9\u05ea text",
        "no\u00a0break\u00a0spaces 10\u202f000",
        "soft\u00adhyphen\u00adated",
        "tab\tseparated\tcolumns",
        "line\nfeed\r\nand CR LF\u2028separator\u2029paragraph",
        "ends with a break\n",
        "caf\u00e9 na\u00efve",
        "zero\u200bwidth space",
    };
    for (auto const text : texts) {
        // Every text goes through the same assertion, so the trace is what tells which one failed.
        SCOPED_TRACE(text);
        // Whole opportunities are compared, so a hard break reported as a soft one fails too.
        EXPECT_EQ(opportunities(text), by_rules(text));
    }
}

TEST(BreakOpportunities, PlainTextBreaksAfterSpacesAndAfterAHyphenInAWord)
{
    struct Case {
        std::string_view text;
        std::vector<size_t> offsets;
    };
    // The end of the text counts as an opportunity: "two words" gives 4, after the space, and 9,
    // its length. In "a , b" nothing is found at 2, because a comma may not start a line even
    // after a space.
    Case const cases[] = {
        { "two words", { 4, 9 } },
        { "end. Next", { 5, 9 } },
        { "a , b", { 4, 5 } },
        { "well-known", { 5, 10 } },
        { "99.98% up", { 7, 9 } },
        { "(n = 48)", { 3, 5, 8 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(offsets(opportunities(c.text)), c.offsets);
    }
    // The end of a text is a soft break. "a b\nc" breaks at 2, 4 and 5, and only the one at 4,
    // after the line feed, is hard.
    EXPECT_EQ(opportunities("a b\nc").back().kind, BreakKind::Soft);
    EXPECT_EQ(opportunities("a b\nc")[1], (BreakOpportunity { 4, BreakKind::Hard }));
}

// Every text of up to four characters drawn from the classes the short path knows and from their
// neighbours: the short path either agrees with ICU or leaves the text to it.
TEST(BreakOpportunities, SameAsIcuForEveryShortTextOfPlainCharacters)
{
    // Seventeen pieces give 17 + 289 + 4913 + 83521 = 88740 texts, so each piece added here
    // multiplies the longest round.
    std::string_view const alphabet[]
        = { "a", "Z", "=", "7", " ", ".", ",", "!", ")", "(", "%", "-", "\u2022", "\"", "/", "+", "\u00a0" };
    // The empty text is only the seed for the first round and is not compared here; the list of
    // texts above covers it.
    std::vector<std::string> texts { "" };
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (auto const& text : texts) {
            for (auto const piece : alphabet)
                longer.push_back(text + std::string(piece));
        }
        for (auto const& text : longer) {
            auto const expected = by_rules(text);
            // Failures are added by hand so that the message is formatted only on a mismatch, and
            // the loop goes on to show every text that differs.
            if (opportunities(text) != expected)
                ADD_FAILURE() << fmt::format("\"{}\" breaks at [{}], ICU at [{}]", text,
                    fmt::join(offsets(opportunities(text)), ", "), fmt::join(offsets(expected), ", "));
        }
        // Keeps only the texts of the current length, so the next round makes each of them exactly
        // one piece longer.
        texts = std::move(longer);
    }
}

}
