/*
 * Lays out small JSON text nodes through one shared renderer and checks the lines, glyph runs,
 * widths, rectangles and reports that come out. A test writes its node as JSON, text_node() parses
 * it, and lay_out() returns a Result for the cases that expect a refusal, while laid_out() throws
 * on an error so that the other tests can read the Paragraph directly. Many expected positions are
 * measured from other layouts with width_of() instead of being written as numbers, so they follow
 * the font's own metrics. Offsets into a paragraph's text are UTF-8 bytes, but the ranges of
 * inline styles in the JSON count UTF-16 units.
 */
#include "foundation/json_reader.h"
#include "render/font_fixtures.h"
#include "render/paragraph/paragraph.h"
#include "render/paragraph/shaping_font.h"
#include "render/renderer.h"
#include "support/matchers.h"

#include <cmath>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using render::HeightKnown;
using render::Paragraph;
using render::Renderer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The renderer is made on the first call and kept for the whole run. Initialising a local static
// is thread-safe, which matters because one test lays out text from other threads. If creation
// throws, the static stays unset and the next call tries again.
Renderer const& renderer()
{
    static Renderer const instance = [] {
        auto made = Renderer::create();
        if (made.is_error())
            throw std::runtime_error(made.error().full_text());
        return made.release_value();
    }();
    return instance;
}

Node text_node(std::string_view data)
{
    auto value = json::read_strict(data);
    if (value.is_error())
        throw std::runtime_error(value.error().full_text() + " in " + std::string(data));
    return Node { "slide/body", value.release_value(), {} };
}

// Leaves the Result unopened so that a refusal can be matched with FailsWith. The height is given
// as not known, with 0 in its place.
Result<Paragraph> lay_out(std::string_view data, float width, render::ReportSink* sink = nullptr)
{
    return renderer().paragraph_with_height(text_node(data), HeightKnown::No, sink, width, 0);
}

// The default width is far beyond any text used here, so with it lines end only at hard breaks.
Paragraph laid_out(std::string_view data, float width = 100000)
{
    auto paragraph = lay_out(data, width);
    if (paragraph.is_error())
        throw std::runtime_error(paragraph.error().full_text());
    return paragraph.release_value();
}

// The text of each line.
std::vector<std::string> line_texts(Paragraph const& paragraph)
{
    // A line's range is half-open and includes its hanging spaces and the characters of its hard
    // break, so the lines joined together give the whole text back.
    std::vector<std::string> texts;
    for (auto const& line : paragraph.lines)
        texts.push_back(paragraph.text.substr(line.start, line.end - line.start));
    return texts;
}

// The text of each glyph run in drawing order, right-to-left runs marked with "<".
std::vector<std::string> run_texts(Paragraph const& paragraph)
{
    // The text inside a right-to-left run is still copied in logical order; only the order of the
    // runs themselves is visual.
    std::vector<std::string> texts;
    for (auto const& run : paragraph.glyph_runs)
        texts.push_back((run.right_to_left ? "<" : "") + paragraph.text.substr(run.start, run.end - run.start));
    return texts;
}

// The widest line when only hard breaks count. Spaces at the end of the text are not in it, so the
// width of a space has to be found by subtraction.
float width_of(std::string_view data)
{
    return laid_out(data).max_intrinsic_width;
}

TEST(Paragraph, LineHeightSplitsTheExtraSpaceEquallyAboveAndBelow)
{
    // The face's metrics are fractions of the font size, so they are scaled by the 20 points both
    // cases use.
    auto const& sora = shaping_font(renderer().bundled().find("Tessary-Sora|400|false")->face).metrics;
    float const ascent = sora.ascent * 20;
    float const descent = sora.descent * 20;
    struct Case {
        std::string_view name;
        std::string_view data;
        float height;
    };
    // The line height is a factor on the font size: 1.5 * 20 = 30. A value that is not a number
    // counts as 1, giving 20, which is less than the font's natural height.
    Case const cases[] = {
        { "1.5 of 20 points", R"({"content": "Hi", "fontSize": 20, "lineHeight": 1.5})", 30.0f },
        { "not a number: 1 with the override on", R"({"content": "Hi", "fontSize": 20, "lineHeight": "tall"})", 20.0f },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const paragraph = laid_out(c.data);
        ASSERT_EQ(paragraph.line_count(), 1u);
        auto const& line = paragraph.lines[0];
        EXPECT_FLOAT_EQ(line.height, c.height);
        EXPECT_FLOAT_EQ(paragraph.height, c.height);
        // The extra space may be negative. At height 20 against the natural 25.2, ascent and
        // descent each lose 2.6.
        EXPECT_FLOAT_EQ(line.ascent - ascent, line.descent - descent);
        // The first line starts at the top of the paragraph, so its baseline lies exactly one
        // ascent down.
        EXPECT_FLOAT_EQ(line.baseline, line.ascent);
    }
    // Without the key the font's own metrics apply: Sora's ascent and descent with no line gap.
    auto const natural = laid_out(R"({"content": "Hi", "fontSize": 20})");
    EXPECT_FLOAT_EQ(natural.lines[0].ascent, ascent);
    EXPECT_FLOAT_EQ(natural.lines[0].descent, descent);
    // Sora's ascent and descent add up to 1.26 of the font size: 20 * 1.26 = 25.2.
    EXPECT_NEAR(natural.height, 25.2f, 1e-4f);
    // A missing key must not be mistaken for a factor of 1, which would give 20.
    EXPECT_NE(natural.height, 20.0f);
}

TEST(Paragraph, EmptyTextAndEmptyLastLineHaveOneLinesHeight)
{
    struct Case {
        std::string_view name;
        std::string_view data;
        std::vector<std::string> lines;
    };
    // The characters of a break belong to the line they end. Text that ends with a break therefore
    // gets one more, empty line, and empty content still gets one line.
    Case const cases[] = {
        { "empty content", R"({"content": ""})", { "" } },
        { "no content", R"({})", { "" } },
        { "a final line feed", R"({"content": "a\n"})", { "a\n", "" } },
        { "an empty line between", R"({"content": "a\n\nb"})", { "a\n", "\n", "b" } },
        { "a line separator", "{\"content\": \"a\\u2028b\"}", { "a\u2028", "b" } },
        { "CR LF is one break", R"({"content": "a\r\nb"})", { "a\r\n", "b" } },
    };
    // With the default size of 14 each line is 14 * 1.26 = 17.64 high, so the three lines of
    // "a\n\nb" make 52.92. Empty lines take their height from the font because they have no glyphs
    // to take it from.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const paragraph = laid_out(c.data);
        EXPECT_EQ(line_texts(paragraph), c.lines);
        for (auto const& line : paragraph.lines)
            EXPECT_NEAR(line.height, 14 * 1.26f, 1e-4f);
        EXPECT_NEAR(paragraph.height, 14 * 1.26f * float(c.lines.size()), 1e-3f);
    }
}

TEST(Paragraph, WidthIsAtLeastAHundredthOfAPoint)
{
    // NaN compares false with everything, so the lower limit has to catch it as well as zero and
    // negative widths.
    for (float const width : { 0.0f, -50.0f, NAN }) {
        SCOPED_TRACE(width);
        auto const paragraph = laid_out(R"({"content": "ab c"})", width);
        EXPECT_EQ(paragraph.width, 0.01f);
        // At this width no glyph fits, but every line still takes at least one character. The word
        // is cut between its letters, and the space hangs after "b" instead of getting a line of
        // its own.
        EXPECT_THAT(line_texts(paragraph), ElementsAre("a", "b ", "c"));
    }
}

TEST(Paragraph, LinesFillGreedilyAndSpacesHang)
{
    // The space is measured between two words because a trailing one would not count towards the
    // width.
    float const word = width_of(R"({"content": "word"})");
    float const space = width_of(R"({"content": "word word"})") - 2 * word;
    // Two words fit exactly; the space after the second hangs past the width.
    auto const paragraph = laid_out(R"({"content": "word word   word", "textAlign": "right"})", 2 * word + space);
    EXPECT_THAT(line_texts(paragraph), ElementsAre("word word   ", "word"));
    // The line's width stops where its content ends, at byte 9, and leaves out the three hanging
    // spaces.
    EXPECT_FLOAT_EQ(paragraph.lines[0].width, 2 * word + space);
    // Right alignment also ignores the hanging spaces: the first line fills the width exactly and
    // starts at 0, while the second has the room of one word and one space to its left.
    EXPECT_NEAR(paragraph.lines[0].left, 0, 1e-3f);
    EXPECT_NEAR(paragraph.lines[1].left, word + space, 1e-3f);
    EXPECT_EQ(paragraph.lines[0].content_end, 9u);
}

TEST(Paragraph, AlignsLinesInTheWidth)
{
    float const word = width_of(R"({"content": "word"})");
    struct Case {
        std::string_view name;
        std::string_view align;
        float left;
    };
    // The alignment is raw JSON, so a case can also pass a number. A value that is not a string
    // counts as left, whereas an unknown string is refused, as the last assertion shows.
    Case const cases[] = {
        { "left", R"("left")", 0 },
        { "not a string is left", "5", 0 },
        { "right", R"("right")", 200 - word },
        { "center", R"("center")", (200 - word) / 2 },
        { "a single line is the last: justify leaves it", R"("justify")", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Doubled braces are fmt's escape for the literal braces of the JSON.
        auto const paragraph = laid_out(fmt::format(R"({{"content": "word", "textAlign": {}}})", c.align), 200);
        EXPECT_NEAR(paragraph.lines[0].left, c.left, 1e-3f);
        // Glyph positions are relative to the paragraph and already contain the line's left
        // offset, so drawing must not add it again.
        EXPECT_NEAR(paragraph.glyph_runs[0].x[0], c.left, 1e-3f);
    }
    EXPECT_THAT(lay_out(R"({"content": "word", "textAlign": "start"})", 200), FailsWith("Unsupported text alignment"));
}

TEST(Paragraph, JustifyStretchesSpacesOfEveryLineButTheLastAndThoseEndingInAHardBreak)
{
    float const word = width_of(R"({"content": "word"})");
    // The 40 spare points have to hold the space between two words, but not two spaces and a third
    // word. A change of font or size can upset this, which the check of the lines below would
    // show.
    float const width = 2 * word + 40;
    auto const paragraph = laid_out(R"({"content": "word word word word\nend end", "textAlign": "justify"})", width);
    ASSERT_THAT(line_texts(paragraph), ElementsAre("word word ", "word word\n", "end end"));
    // Stretching brings a justified line to the full width. The second line ends in a hard break
    // and the third is the last, so both keep their natural width.
    EXPECT_FLOAT_EQ(paragraph.lines[0].width, width);
    EXPECT_LT(paragraph.lines[1].width, width);
    EXPECT_LT(paragraph.lines[2].width, width);
    // The stretched space puts the second word's end on the right edge; the hanging space stays
    // as it was.
    auto const& words = paragraph.glyph_runs[0];
    EXPECT_NEAR(words.left + words.width, width, 1e-3f);
    // The hanging space is a glyph run of its own, starting at byte 9 after "word word", which
    // lets it keep its width while the space inside the line grows.
    EXPECT_EQ(paragraph.glyph_runs[1].start, 9u);
    // The natural width of a space, measured as "a b" less "ab".
    EXPECT_NEAR(
        paragraph.glyph_runs[1].width, width_of(R"({"content": "a b"})") - width_of(R"({"content": "ab"})"), 1e-3f);
}

TEST(Paragraph, IntrinsicWidths)
{
    float const short_word = width_of(R"({"content": "aa"})");
    float const long_word = width_of(R"({"content": "bbbbbb"})");
    // The width of 1 forces breaks wherever they are possible, yet the intrinsic widths must come
    // out as if no width had been given.
    auto const paragraph = laid_out(R"({"content": "aa bbbbbb aa  \naa"})", 1);
    // The smallest useful width is that of the widest piece that has no break opportunity inside
    // it.
    EXPECT_FLOAT_EQ(paragraph.min_intrinsic_width, long_word);
    // The largest is the widest line between hard breaks, here the first one, without the two
    // spaces before the line feed.
    EXPECT_NEAR(paragraph.max_intrinsic_width, width_of(R"({"content": "aa bbbbbb aa"})"), 1e-3f);
    // The spaces between the words do count, so the total is more than the three words alone.
    EXPECT_GT(paragraph.max_intrinsic_width, 2 * short_word + long_word);
}

TEST(Paragraph, LetterSpacingFollowsEveryGraphemeClusterButJoinsCursiveWords)
{
    float const plain = width_of(R"({"content": "abc e\u0301"})");
    float const spaced = width_of(R"({"content": "abc e\u0301", "letterSpacing": 2})");
    // Six clusters (a, b, c, space, é) less the hanging space's... the space is inside the line.
    EXPECT_NEAR(spaced - plain, 2 * 5, 1e-3f);

    // In Arabic only the space takes it.
    auto const arabic = R"({"fontFamily": "DejaVu Sans", "content": "\u0645\u0631\u062d\u0628\u0627 \u0645\u0631")";
    // The shared JSON has no closing brace, so each call can add its own ending; "}}" in the
    // format gives one brace.
    float const arabic_plain = width_of(fmt::format("{}}}", arabic));
    float const arabic_spaced = width_of(fmt::format(R"({}, "letterSpacing": 3}})", arabic));
    // The two words hold seven letters, but spacing between joined letters would tear the joins
    // apart. Only the one space grows, by 3.
    EXPECT_NEAR(arabic_spaced - arabic_plain, 3, 1e-3f);
}

TEST(Paragraph, RefusesTextWithCharactersNoFaceHas)
{
    // U+1D800, a SignWriting hand shape: in no built-in face.
    struct Case {
        std::string_view name;
        std::string_view data;
    };
    // The same refusal has to come by each way text enters a node. In the styled case the
    // character is a surrogate pair, units 2 and 3, so the range from 2 to 4 covers it whole.
    Case const cases[] = {
        { "plain content", R"({"content": "hand \ud836\udc00"})" },
        { "from rich text", R"({"richText": {"blocks": [{"id": "b1", "kind": "paragraph", "runs": [{"text":
            "\ud836\udc00"}]}]}})" },
        { "in a styled run", R"({"content": "ab\ud836\udc00", "metadata": {"tessary": {"inlineStyles":
            [{"start": 2, "end": 4, "style": {"fontWeight": "bold"}}]}}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(lay_out(c.data, 100), FailsWith("Missing glyphs in slide/body"));
    }
}

TEST(Paragraph, RunsTakeTheNodesPropertiesWithTheirOwnOver)
{
    // The style covers units 6 to 10, the word "BOLD", and sets only weight and underline.
    // Everything it leaves out, such as the size of 30, has to come from the node.
    auto const paragraph = laid_out(R"({"content": "light BOLD", "fontSize": 30, "metadata": {"tessary":
        {"inlineStyles": [{"start": 6, "end": 10, "style": {"fontWeight": "bold", "underline": true}}]}}})");
    ASSERT_EQ(paragraph.font_runs.size(), 2u);
    // The middle part of a face's name is the weight: the first run keeps the node's regular 400,
    // the second takes bold as 700.
    EXPECT_EQ(paragraph.font_runs[0].face_name, "Tessary-Sora|400|false");
    EXPECT_EQ(paragraph.font_runs[1].face_name, "Tessary-Sora|700|false");
    EXPECT_EQ(paragraph.font_runs[1].start, 6u);
    ASSERT_EQ(paragraph.glyph_runs.size(), 2u);
    EXPECT_EQ(paragraph.glyph_runs[1].font_size, 30.0f);
    EXPECT_FALSE(paragraph.glyph_runs[0].underline);
    ASSERT_TRUE(paragraph.glyph_runs[1].underline);
    // Coordinates grow downwards, so an underline below the baseline has the larger y.
    EXPECT_GT(paragraph.glyph_runs[1].underline->y, paragraph.glyph_runs[1].baseline);
    // "ab" has two units, so a range ending at 9 is refused instead of being cut to the text.
    EXPECT_THAT(lay_out(R"({"content": "ab", "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 9,
        "style": {}}]}}})",
                    100),
        FailsWith("Text range exceeds content"));
    // A run's style is held to the same rule of a single fill as the node itself.
    EXPECT_THAT(lay_out(R"({"content": "ab", "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 1,
        "style": {"fill": ["#000", "#fff"]}}]}}})",
                    100),
        FailsWith("Multiple text fills are not supported: slide/body"));
}

// One text with its expected cut into lines and into glyph runs. The lines are in logical order
// and the runs in drawing order, so the two lists differ where directions mix.
struct ScriptCase {
    std::string_view name;
    std::string_view data;
    // 100000 keeps the text on one line, while 0.01 breaks it wherever it can be cut and so shows
    // which characters stay together.
    float width;
    std::vector<std::string> lines;
    std::vector<std::string> runs;
};

TEST(Paragraph, Scripts)
{
    // A run ends where the line, the direction or the script changes. Two right-to-left words with
    // a space between them stay one run, while a space next to left-to-right text can be split
    // off. In the CJK case ideographs of 10 points meet a width of 25, so two fit on a line and a
    // third does not.
    ScriptCase const cases[] = {
        { "Latin", R"({"content": "office fish"})", 100000, { "office fish" }, { "office fish" } },
        { "Hebrew inside Latin, in visual order", R"({"fontFamily": "DejaVu Sans",
            "content": "abc \u05e9\u05dc\u05d5\u05dd def"})",
            100000, { "abc \u05e9\u05dc\u05d5\u05dd def" }, { "abc ", "<\u05e9\u05dc\u05d5\u05dd", " ", "def" } },
        { "Arabic words in reverse order", R"({"fontFamily": "DejaVu Sans",
            "content": "x \u0645\u0631\u062d\u0628\u0627 \u0628\u0643"})",
            100000, { "x \u0645\u0631\u062d\u0628\u0627 \u0628\u0643" },
            { "x ", "<\u0645\u0631\u062d\u0628\u0627 \u0628\u0643" } },
        { "Arabic broken between words, spaces hang at the right", R"({"fontFamily": "DejaVu Sans",
            "content": "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643"})",
            40, { "\u0645\u0631\u062d\u0628\u0627 ", "\u0628\u0643" },
            { "<\u0645\u0631\u062d\u0628\u0627", " ", "<\u0628\u0643" } },
        { "Devanagari keeps a conjunct and its vowel sign whole", R"({"fontFamily": "Lohit Devanagari",
            "content": "\u0928\u092e\u0938\u094d\u0924\u0947"})",
            0.01f, { "\u0928", "\u092e", "\u0938\u094d\u0924\u0947" },
            { "\u0928", "\u092e", "\u0938\u094d\u0924\u0947" } },
        { "CJK breaks between ideographs", R"({"fontFamily": "WenQuanYi Micro Hei", "fontSize": 10,
            "content": "\u4f60\u597d\u4e16\u754c"})",
            25, { "\u4f60\u597d", "\u4e16\u754c" }, { "\u4f60\u597d", "\u4e16\u754c" } },
        { "emoji: a ZWJ family, a skin tone and a flag stay whole", R"({"content":
            "\ud83d\udc68\u200d\ud83d\udc69\u200d\ud83d\udc67\ud83d\udc4d\ud83c\udffd\ud83c\uddeb\ud83c\uddf7"})",
            0.01f, { "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F44D\U0001F3FD", "\U0001F1EB\U0001F1F7" },
            { "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F44D\U0001F3FD", "\U0001F1EB\U0001F1F7" } },
        { "bullets and dashes keep a left-to-right line in one run",
            R"({"content": "\u2022 a \u2014 b \u201cc\u201d"})", 100000, { "\u2022 a \u2014 b \u201cc\u201d" },
            { "\u2022 a \u2014 b \u201cc\u201d" } },
        { "Arabic digits take a level of their own", R"({"fontFamily": "DejaVu Sans", "content": "a \u0661\u0662 b"})",
            100000, { "a \u0661\u0662 b" }, { "a ", "\u0661\u0662", " ", "b" } },
        { "an embedding sets Latin right to left", R"({"content": "x \u202eab\u202c y"})", 100000,
            { "x \u202eab\u202c y" }, { "x ", "<\u202eab", "\u202c y" } },
        { "combining marks stay on their base", R"({"content": "e\u0301\u0323a"})", 0.01f, { "e\u0301\u0323", "a" },
            { "e\u0301\u0323", "a" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const paragraph = laid_out(c.data, c.width);
        EXPECT_EQ(line_texts(paragraph), c.lines);
        EXPECT_EQ(run_texts(paragraph), c.runs);
        EXPECT_EQ(paragraph.unresolved, 0u);
        for (auto const& run : paragraph.glyph_runs) {
            // Every glyph's cluster lies in its run; a right-to-left run's clusters descend.
            for (size_t i = 0; i < run.clusters.size(); ++i) {
                // Clusters are byte offsets into the whole paragraph's text, not into the run, and
                // the run's end is exclusive.
                EXPECT_GE(run.clusters[i], run.start);
                EXPECT_LT(run.clusters[i], run.end);
                if (i > 0 && run.right_to_left) {
                    // Neighbours may be equal, in either direction, because one cluster can be
                    // drawn with several glyphs, such as a base and its mark.
                    EXPECT_LE(run.clusters[i], run.clusters[i - 1]);
                }
                if (i > 0 && !run.right_to_left) {
                    EXPECT_GE(run.clusters[i], run.clusters[i - 1]);
                }
            }
        }
    }
}

// What drawing reads of each glyph run.
struct RunGlyphs {
    std::string face_name;
    std::vector<uint32_t> glyphs;
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> advances;
    std::vector<uint32_t> clusters;

    // The floats are compared exactly. Glyphs reused from an earlier layout have to match fresh
    // ones to the last bit, not just closely.
    bool operator==(RunGlyphs const&) const = default;
};

// Copies everything out of the paragraph, so the result outlives the temporary that laid_out()
// returns.
std::vector<RunGlyphs> glyphs_of(Paragraph const& paragraph)
{
    std::vector<RunGlyphs> runs;
    for (auto const& run : paragraph.glyph_runs)
        runs.push_back({ run.face_name, run.glyphs, run.x, run.y, run.advances, run.clusters });
    return runs;
}

TEST(Paragraph, ATextShapedBeforeIsSetAsIfShapedAfresh)
{
    // The same words in what changes their glyphs: face, size, spacing, contextual alternates,
    // direction, and the line around a piece cut inside a ligature or a kerning pair.
    struct Case {
        std::string_view name;
        std::string_view data;
        float width;
    };
    // The cases share their words on purpose. If one of the differing properties were ignored when
    // shaped text is reused, a case would get the glyphs of another one. "office AVA" is also the
    // beginning of the longer text.
    Case const cases[] = {
        { "regular", R"({"content": "office AVA fi -> x"})", 100000 },
        { "bold", R"({"content": "office AVA fi -> x", "fontWeight": "bold"})", 100000 },
        { "larger", R"({"content": "office AVA fi -> x", "fontSize": 31})", 100000 },
        { "letter spaced", R"({"content": "office AVA fi -> x", "letterSpacing": 2})", 100000 },
        { "contextual alternates off", R"({"content": "office AVA fi -> x", "fontFamily": "Inter"})", 100000 },
        { "another family", R"({"content": "office AVA fi -> x", "fontFamily": "DejaVu Sans"})", 100000 },
        { "cut into lines", R"({"content": "office AVA fi -> x"})", 0.01f },
        { "a shorter text", R"({"content": "office AVA"})", 100000 },
        { "right to left", R"({"fontFamily": "DejaVu Sans", "content": "office \u05e9\u05dc\u05d5\u05dd fi"})",
            100000 },
        { "joined letters cut", R"({"fontFamily": "DejaVu Sans", "content": "\u0645\u0631\u062d\u0628\u0627"})",
            0.01f },
    };
    // A new thread has shaped nothing yet.
    std::vector<std::vector<RunGlyphs>> fresh;
    for (auto const& c : cases) {
        // Each case gets a thread of its own, so none can profit from the one before. Joining at
        // once keeps the results in the order of the cases and means that only one thread at a
        // time touches the vector.
        std::thread([&] { fresh.push_back(glyphs_of(laid_out(c.data, c.width))); }).join();
    }
    // In the first round each case follows others with similar text; by the second, this thread
    // has laid out every case before. Both have to equal the fresh result.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(fmt::format("{}, round {}", cases[i].name, round));
            EXPECT_EQ(glyphs_of(laid_out(cases[i].data, cases[i].width)), fresh[i]);
        }
    }
}

TEST(Paragraph, EmojiGoToTheEmojiFaceAndLigaturesFormInLatin)
{
    auto const emoji = laid_out(R"({"content": "a\ud83d\ude00\u2764\ufe0f"})");
    // The heart and its variation selector join the first emoji's run, so there are two font runs
    // and the second starts right after the "a".
    ASSERT_EQ(emoji.font_runs.size(), 2u);
    EXPECT_EQ(emoji.font_runs[1].face_name, "Tessary-Emoji");
    EXPECT_EQ(emoji.font_runs[1].start, 1u);

    // Literata sets "fi" as one ligature glyph whose cluster is the "f".
    auto const latin = laid_out(R"({"fontFamily": "Literata", "content": "fi"})");
    ASSERT_EQ(latin.glyph_runs.size(), 1u);
    EXPECT_THAT(latin.glyph_runs[0].clusters, ElementsAre(0u));
    // Cut between its letters at the narrowest width, each line shapes its own letter.
    auto const cut = laid_out(R"({"fontFamily": "Literata", "content": "fi"})", 0.01f);
    EXPECT_THAT(run_texts(cut), ElementsAre("f", "i"));
    // The second line is shaped by itself, but its cluster still counts from the start of the
    // paragraph: 1, not 0.
    EXPECT_THAT(cut.glyph_runs[1].clusters, ElementsAre(1u));
}

// A big-endian 16-bit field of a font table.
int read_16(std::string const& table, size_t at)
{
    // Each byte goes through uint8_t because char may be signed, and a negative low byte would
    // overwrite the high one. The result is signed for the sake of descents: the bytes FF 38 give
    // -200.
    return int16_t(uint16_t(uint8_t(table[at]) << 8 | uint8_t(table[at + 1])));
}

TEST(Paragraph, AnEmojiTakesItsVerticalMetricsInItsOwnUnitsPerEm)
{
    auto const mixed = laid_out(R"({"content": "a\ud83d\ude80b", "fontSize": 24, "fontFamily": "Inter"})");
    auto const plain = laid_out(R"({"content": "ab", "fontSize": 24, "fontFamily": "Inter"})");
    // The emoji splits the Latin text into "a", the emoji and "b", so index 1 is the emoji.
    ASSERT_EQ(mixed.glyph_runs.size(), 3u);
    auto const& emoji = mixed.glyph_runs[1];
    ASSERT_EQ(emoji.face_name, "Tessary-Emoji");
    // The emoji face's ascent and descent as its own header and hhea give them (it does not ask
    // for its typographic values).
    auto const head = emoji.face->table(0x68656164);
    auto const hhea = emoji.face->table(0x68686561);
    ASSERT_TRUE(head && hhea);
    // This field is unsigned, so the signed result of read_16() is turned back before it is used
    // as a divisor.
    float const units = float(uint16_t(read_16(*head, 18)));
    EXPECT_FLOAT_EQ(emoji.ascent, float(read_16(*hhea, 4)) / units * 24);
    // The table stores the descent as a negative number below the baseline, while a glyph run
    // holds it as a positive distance.
    EXPECT_FLOAT_EQ(emoji.descent, -float(read_16(*hhea, 6)) / units * 24);
    // The emoji is no taller than the letters, so the line keeps the letters' height.
    EXPECT_LT(emoji.ascent, plain.lines[0].ascent);
    ASSERT_EQ(mixed.lines.size(), 1u);
    EXPECT_FLOAT_EQ(mixed.lines[0].ascent, plain.lines[0].ascent);
    // Dividing the emoji's metrics by another face's units per em would make the line much too
    // tall or too flat; this bound catches the tall case.
    EXPECT_LT(mixed.height, plain.height * 1.2f);
}

TEST(Paragraph, RectanglesOfATextRange)
{
    float const word = width_of(R"({"content": "word"})");
    // One word and one spare point: neither a second word nor the emoji fits beside the first, so
    // each gets its own line.
    auto const paragraph = laid_out(R"({"content": "word word\ud83d\ude00"})", word + 1);
    ASSERT_THAT(line_texts(paragraph), ElementsAre("word ", "word", "\U0001F600"));
    auto const& first = paragraph.glyph_runs[0];
    // Within one line: as high as the font, from the first glyph to the end of the last.
    auto const within = paragraph.rects_for_range(1, 3);
    ASSERT_EQ(within.size(), 1u);
    // The range covers bytes 1 and 2, the letters "or". Its right edge is where the glyph at index
    // 3 starts, since each letter here is one glyph.
    EXPECT_FLOAT_EQ(within[0].left, first.pen_x[1]);
    EXPECT_FLOAT_EQ(within[0].right, first.pen_x[3]);
    EXPECT_FLOAT_EQ(within[0].top, first.baseline - first.ascent);
    EXPECT_FLOAT_EQ(within[0].bottom, first.baseline + first.descent);
    // Across the breaks: one rectangle on each line, the hanging space with its word.
    auto const across = paragraph.rects_for_range(2, paragraph.text.size());
    ASSERT_EQ(across.size(), 3u);
    // Run 1 is the hanging space of the first line. A selection that goes on to the next line
    // includes it, although the line's own width does not.
    EXPECT_NEAR(across[0].right, paragraph.glyph_runs[1].left + paragraph.glyph_runs[1].width, 1e-4f);
    EXPECT_LT(across[0].bottom, across[1].bottom);
    EXPECT_LT(across[1].bottom, across[2].bottom);
    EXPECT_GT(across[2].bottom - across[2].top, 10);
    // In UTF-16 units the emoji is two.
    EXPECT_EQ(paragraph.rects_for_utf16_range(9, 11), paragraph.rects_for_range(9, 13));
    EXPECT_THAT(paragraph.rects_for_range(3, 3), IsEmpty());
}

TEST(Paragraph, ReportsInstalledFacesAndWhatOtherFacesDrewForThem)
{
    std::set<render::InstalledFont> fonts;
    std::vector<std::string> warnings;
    // The sink writes into these two containers, so clearing them between layouts is enough to
    // start again.
    render::ReportSink sink { fonts, warnings };
    ASSERT_THAT(lay_out(R"({"fontFamily": "Lumora Fixture Mono", "content": "mono"})", 100, &sink), IsOk());
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts.begin()->family, "Lumora Fixture Mono");
    EXPECT_THAT(warnings, IsEmpty());

    // Cyrillic is not in the fixture face; Inter draws it, and the warning comes once for the two
    // runs, naming Inter as the font list does rather than as its file does ("Inter Variable").
    fonts.clear();
    // The style covers units 3 to 5, "b" and the second Cyrillic letter. Each run therefore has
    // one character that the fixture face lacks, and the warnings must not repeat.
    ASSERT_THAT(lay_out(R"({"fontFamily": "Lumora Fixture Mono", "content": "a\u0416 b\u0416", "metadata":
        {"tessary": {"inlineStyles": [{"start": 3, "end": 5, "style": {"fontSize": 30}}]}}})",
                    100, &sink),
        IsOk());
    // Inter is built in, so drawing with it adds nothing to the list of installed fonts.
    EXPECT_EQ(fonts.size(), 1u);
    EXPECT_THAT(warnings, ElementsAre("slide/body uses Inter for characters missing from Lumora Fixture Mono."));
    EXPECT_EQ(renderer().bundled().find("Tessary-Inter|400|false")->face->family_name(), "Inter Variable");

    // Without a sink nothing is recorded; a failing build records nothing.
    fonts.clear();
    warnings.clear();
    // The installed face is found before the missing glyph is noticed, so what was gathered must
    // reach the sink only once the layout has succeeded.
    EXPECT_THAT(lay_out(R"({"fontFamily": "Lumora Fixture Mono", "content": "\ud836\udc00"})", 100, &sink),
        FailsWith("Missing glyphs in slide/body"));
    EXPECT_THAT(fonts, IsEmpty());
    EXPECT_THAT(warnings, IsEmpty());
}

}
