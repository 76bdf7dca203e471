// Line breaking against Pango: 50 seeded Latin paragraphs in Sora at 16 points, each laid out by
// us and by pango-view (given the same font file through a fontconfig configuration of its own)
// at widths 200, 400 and 800. At least 95 % of the 150 layouts must break at the same places;
// every disagreement is printed with what each engine put on the line and how wide we measure it.
#include "foundation/json_reader.h"
#include "render/renderer.h"
#include "support/matchers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The fixed seed gives the same texts on each run with the same standard library. Lengths and
// words are drawn from one generator in turn, so a change to the word list or to the order of the
// draws changes the texts that follow. No word contains a newline, which keeps each text a single
// paragraph for Pango.
std::vector<std::string> paragraphs()
{
    static constexpr std::string_view k_words[] = { "the", "of", "and", "a", "to", "in", "is", "you", "that", "it",
        "layout", "paragraph", "typography", "slide", "design", "measure", "width", "through", "between", "quickly",
        "information", "presentation", "considerably", "well-known", "so-called", "editor", "line", "breaking",
        "results", "kerning", "spacing", "balance", "rhythm", "texture", "Wavy", "AVATAR", "Type", "office",
        "efficient", "fjord", "jumped", "over", "lazy", "dogs", "1998", "3.14", "(notes)", "first,", "second;", "end.",
        "why?", "yes!", "\"quoted\"", "it's", "hundred", "millimetres", "characteristically", "internationalisation" };
    std::mt19937 random(20240518);
    // Both bounds are included, hence the size less one.
    std::uniform_int_distribution<size_t> word(0, std::size(k_words) - 1);
    std::uniform_int_distribution<int> length(12, 60);
    std::vector<std::string> result;
    for (int p = 0; p < 50; ++p) {
        std::string text;
        int const count = length(random);
        for (int w = 0; w < count; ++w) {
            if (w > 0)
                text += ' ';
            text += k_words[word(random)];
        }
        result.push_back(std::move(text));
    }
    return result;
}

// The start of every line after the first, as byte offsets into each paragraph.
using Breaks = std::vector<std::vector<size_t>>;

// Reads the bytes unchanged. A file that can't be opened gives an empty string and no error.
std::string read_all(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(LineBreakAgainstPango, SameBreaksForNearlyAllLatinParagraphs)
{
    // The shell returns a nonzero status when it can't find the program, and the test is then
    // skipped instead of failing.
    if (std::system("command -v pango-view >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pango-view is not installed";
    auto made = render::Renderer::create();
    ASSERT_THAT(made, IsOk());
    auto const& renderer = made.value();
    auto const& sora = renderer.bundled().find("Tessary-Sora|400|false")->face;

    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char folder_template[] = "/tmp/lumora-pango-XXXXXX";
    fs::path const folder = mkdtemp(folder_template);
    {
        // Pango gets the very bytes of our face, so a difference in breaks can't come from another
        // version of the font. The stream is a temporary: it is flushed and closed at the end of
        // the statement, before pango-view runs.
        std::ofstream(folder / "sora.ttf", std::ios::binary)
            .write(reinterpret_cast<char const*>(sora->bytes().data()), std::streamsize(sora->bytes().size()));
        // The folder is the only font directory listed, so fonts installed on the machine can't be
        // chosen. The cache goes there too and is removed along with it.
        std::ofstream(folder / "fonts.conf") << fmt::format(
            "<?xml version=\"1.0\"?>\n<fontconfig><dir>{0}</dir><cachedir>{0}/cache</cachedir></fontconfig>\n",
            folder.string());
    }
    auto const texts = paragraphs();
    // A newline goes between the texts but not after the last, so Pango sees as many paragraphs as
    // there are texts.
    std::string joined;
    for (auto const& text : texts)
        joined += (joined.empty() ? "" : "\n") + text;
    std::ofstream(folder / "text.txt", std::ios::binary) << joined;

    size_t agreed = 0;
    size_t total = 0;
    std::string disagreements;
    for (int const width : { 200, 400, 800 }) {
        auto const out = folder / fmt::format("out-{}.json", width);
        // At 72 dots per inch, 16 points are 16 pixels, which matches our font size of 16. Hinting
        // is off and positions are fractional, so that advances are not rounded to whole pixels
        // and widths stay comparable.
        auto const command = fmt::format("FONTCONFIG_FILE='{0}/fonts.conf' pango-view -q --dpi=72 --font='{1} 16' "
                                         "--width={2} --wrap=word-char --hinting=none --hint-metrics=off "
                                         "--subpixel-positions --serialize-to='{3}' '{0}/text.txt'",
            folder.string(), sora->family_name(), width, out.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto const layout = json::read_strict(read_all(out));
        ASSERT_THAT(layout, IsOk());
        Breaks theirs;
        size_t paragraph_start = 0;
        // Pango's indexes count from the start of the joined text, ours from the start of each
        // paragraph. A line at 328 in a paragraph that begins at 300 is therefore stored as 28.
        // The first line of a paragraph only opens a new list.
        for (auto const& line : layout.value()["output"]["lines"].as_array()) {
            size_t const start = *line["start-index"].get_u64();
            if (line["paragraph-start"].get_bool() == true) {
                theirs.emplace_back();
                paragraph_start = start;
            } else {
                theirs.back().push_back(start - paragraph_start);
            }
        }
        // The loop below pairs the lists by index, so the counts have to match before it starts.
        ASSERT_EQ(theirs.size(), texts.size());

        for (size_t p = 0; p < texts.size(); ++p) {
            auto const data
                = json::Value::object({ { "content", json::Value(texts[p]) }, { "fontSize", json::Value(16) } });
            auto const ours = renderer.paragraph_with_height(
                Node { "text", data, {} }, render::HeightKnown::No, nullptr, float(width), 0);
            ASSERT_THAT(ours, IsOk());
            std::vector<size_t> our_breaks;
            // Starts at the second line, as the first start is left out of Pango's lists too.
            for (size_t l = 1; l < ours->lines.size(); ++l)
                our_breaks.push_back(ours->lines[l].start);
            ++total;
            if (our_breaks == theirs[p]) {
                ++agreed;
                continue;
            }
            // The first line on which the two differ, and how wide we measure each version of it.
            size_t line = 0;
            // With our breaks at 30 and 61 and Pango's at 30 and 58, this stops at index 1, the
            // second line. Both versions of that line start at 30, and they end at 61 and 58.
            while (line < our_breaks.size() && line < theirs[p].size() && our_breaks[line] == theirs[p][line])
                ++line;
            size_t const start = line == 0 ? 0 : our_breaks[line - 1];
            // An engine with no further break has put the rest of the paragraph on this line, so
            // the line ends with the text.
            size_t const our_end = line < our_breaks.size() ? our_breaks[line] : texts[p].size();
            size_t const their_end = line < theirs[p].size() ? theirs[p][line] : texts[p].size();
            // Lays the piece out in a box so wide that it stays on one line, and takes its natural
            // width. Set against the width of the box, this shows how close the decision was.
            auto const measured = [&](size_t end) {
                auto const piece
                    = json::Value::object({ { "content", json::Value(texts[p].substr(start, end - start)) },
                        { "fontSize", json::Value(16) } });
                return renderer
                    .paragraph_with_height(Node { "text", piece, {} }, render::HeightKnown::No, nullptr, 100000, 0)
                    ->max_intrinsic_width;
            };
            disagreements += fmt::format("paragraph {} at width {}, line {}:\n  ours:  \"{}\" ({:.3f} by our measure)\n"
                                         "  Pango: \"{}\" ({:.3f} by our measure)\n",
                p, width, line + 1, texts[p].substr(start, our_end - start), measured(our_end),
                texts[p].substr(start, their_end - start), measured(their_end));
        }
    }
    // An ASSERT that fails above returns before this line, which leaves the folder and its inputs
    // in place.
    fs::remove_all(folder);
    // Printed on success as well, so that the disagreements within the allowance can be seen.
    std::printf("%zu of %zu layouts break as Pango does\n%s", agreed, total, disagreements.c_str());
    // Whole numbers avoid rounding: of 150 layouts, 143 give 14300 against 14250 and pass, while
    // 142 give 14200 and fail.
    EXPECT_GE(agreed * 100, total * 95) << disagreements;
}

}
