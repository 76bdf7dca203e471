/*
 * Checks the SHA-256 code, its hex output and the random byte source. The one-call digest is first
 * held to published vectors and then serves as the reference for the other two ways of hashing: a
 * digest fed in pieces, and one that keeps intermediate states so that an edited text can be
 * hashed from the last state before the edit. For the latter the tests also check how many bytes
 * were skipped, since a digest recomputed from the start would be just as correct.
 */
#include "foundation/crypto.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

TEST(Sha256, MatchesTheStandardTestVectors)
{
    struct Case {
        std::string_view name;
        // Owns its bytes, because the million-byte input is a temporary that a view would outlive.
        std::string input;
        std::string_view digest;
    };
    // The 56-byte input needs a second 64-byte block, as the padding byte and the 8-byte length no
    // longer fit in the first. The million bytes fill 15625 blocks exactly, so their padding gets
    // a block of its own.
    Case const cases[] = {
        { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "a million a", std::string(1000000, 'a'),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crypto::sha256_hex(c.input), c.digest);
        EXPECT_EQ(crypto::hex(crypto::sha256(c.input)), c.digest);
    }
}

TEST(Sha256, StreamingGivesTheSameDigestWhereverTheInputIsCut)
{
    std::string const input = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq and some more bytes";
    auto const expected = crypto::sha256_hex(input);
    // The input is 76 bytes, so the cuts fall before, on and after the 64-byte block boundary.
    // Cuts 0 and 76 make one of the two updates empty.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE(cut);
        crypto::Sha256 digest;
        digest.update(std::string_view(input).substr(0, cut));
        digest.update(std::string_view(input).substr(cut));
        EXPECT_EQ(digest.finish_hex(), expected);
    }
}

// Bytes that differ from place to place, so that a state resumed at the wrong offset shows.
std::string varied_text(size_t size, char seed = 'a')
{
    std::string text(size, '\0');
    // The i / 13 term keeps the text from repeating every 26 bytes: with seed 'a', index 0 gives
    // 'a' and index 26 gives 'c'. That seed yields only lowercase letters, so a '#' or '+' put in
    // by a test always differs from what it replaces.
    for (size_t i = 0; i < size; ++i)
        text[i] = char(seed + (i * 7 + i / 13) % 26);
    return text;
}

// Works on its own copy, so the caller's text stays available as the earlier version. The position
// may equal the size, but replace() throws beyond it.
std::string edited(std::string text, size_t at, size_t erased, std::string_view inserted)
{
    text.replace(at, erased, inserted);
    return text;
}

TEST(Sha256Points, AResumedDigestIsTheDigestOfTheWholeText)
{
    // A state every 128 bytes: the 1000-byte text has seven, the last at 896.
    constexpr size_t spacing = 128;
    std::string const text = varied_text(1000);
    struct Case {
        std::string_view name;
        std::string before;
        std::string after;
        // The leading bytes taken from the earlier states.
        size_t resumed;
    };
    // The expected count is the length of the common start, rounded down to a multiple of 128. A
    // change at 511 leaves 511 equal bytes, hence 384, while a change at 512 leaves 512 and the
    // state there still holds.
    Case const cases[] = {
        { "a change of the first byte", text, edited(text, 0, 1, "#"), 0 },
        { "a change in the middle", text, edited(text, 500, 1, "#"), 384 },
        { "a change in the last block", text, edited(text, 999, 1, "#"), 896 },
        { "a change at a kept point", text, edited(text, 512, 1, "#"), 512 },
        { "a change one byte before a kept point", text, edited(text, 511, 1, "#"), 384 },
        { "a change one byte after a kept point", text, edited(text, 513, 1, "#"), 512 },
        { "a change in the first stretch", text, edited(text, 127, 1, "#"), 0 },
        { "a text grown across kept points", text, edited(text, 300, 0, std::string(300, '+')), 256 },
        { "a text shrunk across kept points", text, edited(text, 200, 500, ""), 128 },
        { "bytes appended", text, text + std::string(500, '+'), 896 },
        { "the text cut at a kept point", text, text.substr(0, 512), 512 },
        { "the text cut inside a stretch", text, text.substr(0, 500), 384 },
        { "the text unchanged", text, text, 896 },
        { "the text emptied", text, "", 0 },
        { "a text made from an empty one", "", text, 0 },
        { "an empty text from an empty one", "", "", 0 },
        { "texts shorter than one stretch", text.substr(0, 100), edited(text.substr(0, 100), 50, 1, "#"), 0 },
        { "a text one stretch long", text.substr(0, 128), edited(text.substr(0, 128), 127, 1, "#"), 0 },
        { "a text grown to one stretch", text.substr(0, 127), text.substr(0, 128), 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        crypto::Sha256Points const earlier(c.before, spacing);
        EXPECT_EQ(earlier.digest(), crypto::sha256(c.before));
        // A state at the very end of the text counts too: 128 bytes give one point, 127 give none.
        EXPECT_EQ(earlier.points(), c.before.size() / spacing);
        crypto::Sha256Points const resumed(c.after, earlier, c.before);
        EXPECT_EQ(resumed.digest(), crypto::sha256(c.after));
        EXPECT_EQ(resumed.resumed(), c.resumed);
        EXPECT_EQ(resumed.points(), c.after.size() / spacing);
        EXPECT_EQ(resumed.size(), c.after.size());
        // The states the resumed digest kept, shared or new, resume the next edit as well.
        std::string const next = edited(c.after, c.after.size() / 2, 0, "next");
        // The second edit is halfway through the text. For the text grown to 1300 bytes that is
        // 650, so hashing resumes at 640, from a state made after the first resume at 256. For the
        // change in the last block it resumes at 384, from a state the first pass could take over.
        crypto::Sha256Points const again(next, resumed, c.after);
        EXPECT_EQ(again.digest(), crypto::sha256(next));
        EXPECT_EQ(again.resumed(), (c.after.size() / 2) / spacing * spacing);
    }
}

TEST(Sha256Points, KeepsAStateEvery64KiBUnlessToldOtherwise)
{
    std::string const text = varied_text(300 * 1024);
    crypto::Sha256Points const points(text);
    EXPECT_EQ(points.spacing(), 64 * 1024u);
    EXPECT_EQ(points.points(), 4u);
    EXPECT_EQ(points.digest(), crypto::sha256(text));
    // Seven bytes replace ten, so everything after 200 KiB shifts. Of the states at 64, 128, 192
    // and 256 KiB, the one at 192 is the last before the edit.
    std::string const after = edited(text, 200 * 1024, 10, "changed");
    crypto::Sha256Points const resumed(after, points, text);
    EXPECT_EQ(resumed.digest(), crypto::sha256(after));
    EXPECT_EQ(resumed.resumed(), 192 * 1024u);
}

TEST(Sha256Points, PointsOfATextOfAnotherLengthAreNotUsed)
{
    std::string const text = varied_text(1000);
    crypto::Sha256Points const points(text, 128);
    std::string const longer = text + "x";
    // The points come from 1000 bytes but are presented with a text of 1001. Both texts passed are
    // equal, so accepting the points would resume at 896. The digest would be right even then,
    // which leaves the resumed count to show the refusal.
    crypto::Sha256Points const resumed(longer, points, longer);
    EXPECT_EQ(resumed.resumed(), 0u);
    EXPECT_EQ(resumed.digest(), crypto::sha256(longer));
}

TEST(Hex, WritesTwoLowercaseDigitsPerByte)
{
    // 0x00 and 0x0f show that leading zeros are kept, 0xa5 and 0xff that high bytes are not
    // sign-extended.
    static constexpr uint8_t bytes[] = { 0x00, 0x0f, 0xa5, 0xff, 0x10 };
    EXPECT_EQ(crypto::hex(bytes), "000fa5ff10");
    EXPECT_EQ(crypto::hex({}), "");
}

TEST(RandomBytes, FillsTheWholeBufferWithFreshBytes)
{
    // Both buffers start as zeros, so a call that wrote nothing would fail both comparisons.
    std::vector<uint8_t> first(64, 0);
    std::vector<uint8_t> second(64, 0);
    crypto::random_bytes(first);
    crypto::random_bytes(second);
    // Two 512-bit draws agree, or one is all zero, with negligible probability.
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<uint8_t>(64, 0));
    // An empty buffer leaves nothing to compare; the call only has to return.
    crypto::random_bytes({});
}
