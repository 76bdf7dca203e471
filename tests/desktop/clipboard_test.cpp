/*
 * Checks the clipboard's size limits and forms against a board held in memory. write() measures
 * both texts before it hands them to the board, while read() gathers payload, text and image into
 * one JSON answer and asks for the image when there is no payload. Too long a text fails the whole
 * call; too large an image is left out as null.
 */
#include "desktop/clipboard.h"
#include "foundation/json_writer.h"
#include "support/matchers.h"

#include <gtest/gtest.h>

namespace {

using namespace desktop::clipboard;

// Holds the contents in plain members, so a test can set them before a read and inspect them after
// a write.
class FakeBoard final : public Board {
public:
    bool put(std::string new_payload, std::string new_text) override
    {
        // A refusal comes before either text is stored, so the old contents stay.
        if (refuses)
            return false;
        held_payload = std::move(new_payload);
        held_text = std::move(new_text);
        return true;
    }
    std::optional<std::string> payload() override { return held_payload; }
    std::optional<std::string> text() override { return held_text; }
    std::optional<std::string> png() override
    {
        ++png_reads;
        return held_png;
    }

    bool refuses = false;
    std::optional<std::string> held_payload;
    std::optional<std::string> held_text;
    std::optional<std::string> held_png;
    int png_reads = 0;
};

TEST(ClipboardWrite, AcceptsTextsUpToTheirLimitsAndKeepsTheOldContentsBeyond)
{
    struct Case {
        size_t payload;
        size_t text;
        bool written;
    };
    // The limits are inclusive and stand apart: one byte too many in either text is refused though
    // the other has a single byte.
    Case const cases[] = {
        { MAX_PAYLOAD_BYTES, MAX_TEXT_BYTES, true },
        { MAX_PAYLOAD_BYTES + 1, 1, false },
        { 1, MAX_TEXT_BYTES + 1, false },
        { 0, 0, true },
    };
    for (auto const& [payload, text, written] : cases) {
        SCOPED_TRACE(testing::Message() << payload << " / " << text);
        FakeBoard board;
        board.held_payload = "old";
        board.held_text = "old text";
        auto const result = write(board, std::string(payload, 'p'), std::string(text, 't'));
        if (written) {
            EXPECT_THAT(result, IsOk());
            EXPECT_EQ(board.held_payload->size(), payload);
            EXPECT_EQ(board.held_text->size(), text);
        } else {
            EXPECT_THAT(result, FailsWith("Clipboard content is too large"));
            EXPECT_EQ(board.held_payload, "old");
            EXPECT_EQ(board.held_text, "old text");
        }
    }
    FakeBoard refusing;
    refusing.refuses = true;
    EXPECT_THAT(write(refusing, "p", "t"), FailsWith("Copy failed"));
}

TEST(ClipboardRead, AnswersEachFormAndAnImageOnlyWithoutAPayload)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> payload;
        std::optional<std::string> text;
        std::optional<std::string> png;
        std::string_view answer;
    };
    // `UE5H` is the Base64 form of the three bytes `PNG`. An image one byte over the limit becomes
    // null and leaves the text beside it readable.
    Case const cases[] = {
        { "empty", {}, {}, {}, R"({"imageData":null,"payload":null,"text":null})" },
        { "payload and text beside an image", "{}", "Title", "PNG",
            R"({"imageData":null,"payload":"{}","text":"Title"})" },
        { "an image alone", {}, {}, "PNG", R"({"imageData":"UE5H","payload":null,"text":null})" },
        { "an image too large", {}, "t", std::string(MAX_PNG_BYTES + 1, 'x'),
            R"({"imageData":null,"payload":null,"text":"t"})" },
    };
    for (auto const& [name, payload, text, png, answer] : cases) {
        SCOPED_TRACE(name);
        FakeBoard board;
        board.held_payload = payload;
        board.held_text = text;
        board.held_png = png;
        auto const result = read(board);
        ASSERT_THAT(result, IsOk());
        EXPECT_EQ(json::write_compact(*result), answer);
        // With a payload the image is not fetched at all; without one it is fetched once, even
        // when it turns out too large.
        EXPECT_EQ(board.png_reads, payload ? 0 : 1);
    }
    // An image at the limit is handed over.
    FakeBoard at_limit;
    at_limit.held_png = std::string(MAX_PNG_BYTES, 'x');
    EXPECT_TRUE((*read(at_limit))["imageData"].is_string());
}

TEST(ClipboardImages, AreConvertedOnlyWithinThePixelLimit)
{
    struct Case {
        int64_t width;
        int64_t height;
        bool fits;
    };
    // 8000 x 8000 is exactly 64,000,000 pixels and fits, 8001 x 8000 is 64,008,000 and does not.
    // The product of 2^32 and 2^32 is 2^64, which wraps to 0 in 64 bits, so a plain multiplication
    // would let it through.
    Case const cases[] = {
        { 8000, 8000, true },
        { 8001, 8000, false },
        { 1, 1, true },
        { 0, 10, false },
        { 10, -1, false },
        { 64'000'000, 1, true },
        { 1LL << 32, 1LL << 32, false },
    };
    for (auto const& [width, height, fits] : cases) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        EXPECT_EQ(image_fits(width, height), fits);
    }
}

TEST(ClipboardRead, FailsWholeOnATextOverItsLimit)
{
    FakeBoard board;
    board.held_text = std::string(MAX_TEXT_BYTES + 1, 't');
    board.held_png = "PNG";
    EXPECT_THAT(read(board), FailsWith("Clipboard content is too large"));
    // Cleared so that the second failure can come from the payload alone.
    board.held_text.reset();
    board.held_payload = std::string(MAX_PAYLOAD_BYTES + 1, 'p');
    EXPECT_THAT(read(board), FailsWith("Clipboard content is too large"));
}

}
