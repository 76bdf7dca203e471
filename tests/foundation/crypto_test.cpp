#include "foundation/crypto.h"

#include <gtest/gtest.h>

TEST(Sha256, MatchesTheStandardTestVectors)
{
    struct Case {
        std::string_view name;
        std::string input;
        std::string_view digest;
    };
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
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE(cut);
        crypto::Sha256 digest;
        digest.update(std::string_view(input).substr(0, cut));
        digest.update(std::string_view(input).substr(cut));
        EXPECT_EQ(digest.finish_hex(), expected);
    }
}

TEST(Hex, WritesTwoLowercaseDigitsPerByte)
{
    static constexpr uint8_t bytes[] = { 0x00, 0x0f, 0xa5, 0xff, 0x10 };
    EXPECT_EQ(crypto::hex(bytes), "000fa5ff10");
    EXPECT_EQ(crypto::hex({}), "");
}

TEST(RandomBytes, FillsTheWholeBufferWithFreshBytes)
{
    std::vector<uint8_t> first(64, 0);
    std::vector<uint8_t> second(64, 0);
    crypto::random_bytes(first);
    crypto::random_bytes(second);
    // Two 512-bit draws agree, or one is all zero, with negligible probability.
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<uint8_t>(64, 0));
    crypto::random_bytes({});
}
