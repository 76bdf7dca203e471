/*
 * Checks how errors gather context and how TRY hands them up the call chain. Small helpers create
 * a root error, their callers wrap it through with_context, and TRY returns it from the caller at
 * once; the tests then read the joined text.
 */
#include "foundation/error.h"
#include "support/matchers.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return Error("Not a digit");
    return c - '0';
}

Result<int> sum_digits(std::string_view text)
{
    int sum = 0;
    // TRY yields the digit or returns from this function. For "1x3" the loop ends at 'x', and '3'
    // is never parsed.
    for (char c : text)
        sum += TRY(parse_digit(c).with_context("Bad checksum"));
    return sum;
}

Result<void> check_even(int n)
{
    if (n % 2 != 0)
        return Error("Odd number");
    return {};
}

Result<void> check_all_even(std::initializer_list<int> numbers)
{
    int index = 0;
    for (int n : numbers) {
        // Counted before the check so that the message starts from 1: in { 2, 3, 5 } the 3 is
        // number 2.
        ++index;
        TRY(check_even(n).with_context("Number " + std::to_string(index) + " failed"));
    }
    return {};
}

}

TEST(Error, FullTextJoinsTheChainOutermostFirst)
{
    Error const root("Text range exceeds content");
    EXPECT_EQ(root.full_text(), "Text range exceeds content");
    // Each call puts its text in front, so the context added last is what message() gives.
    auto const wrapped = root.with_context("Operation 3 failed").with_context("Batch refused");
    EXPECT_EQ(wrapped.full_text(), "Batch refused: Operation 3 failed: Text range exceeds content");
    EXPECT_EQ(wrapped.message(), "Batch refused");
    EXPECT_EQ(wrapped.chain(),
        (std::vector<std::string> { "Batch refused", "Operation 3 failed", "Text range exceeds content" }));
    // Adding context to a copy leaves the original as it was.
    EXPECT_EQ(root.full_text(), "Text range exceeds content");
}

TEST(Error, ResultWithContextTouchesOnlyErrors)
{
    EXPECT_THAT(Result<int>(Error("Disk full")).with_context("Couldn't write a.lumo"),
        FailsWith("Couldn't write a.lumo: Disk full"));
    // On a success the context is dropped and the value passes through.
    auto ok = Result<int>(7).with_context("Couldn't write a.lumo");
    ASSERT_THAT(ok, IsOk());
    EXPECT_EQ(*ok, 7);
    EXPECT_THAT(Result<void>(Error("Disk full")).with_context("Save failed"), FailsWith("Save failed: Disk full"));
    EXPECT_THAT(Result<void>().with_context("Save failed"), IsOk());
}

TEST(Error, TryPropagatesTheFirstErrorAndYieldsValues)
{
    auto const sum = sum_digits("123");
    ASSERT_THAT(sum, IsOk());
    EXPECT_EQ(*sum, 6);
    EXPECT_THAT(sum_digits("1x3"), FailsWith("Bad checksum: Not a digit"));

    EXPECT_THAT(check_all_even({ 2, 4, 6 }), IsOk());
    EXPECT_THAT(check_all_even({ 2, 3, 5 }), FailsWith("Number 2 failed: Odd number"));
}

TEST(Error, FromErrnoUsesTheSystemText)
{
    // The literals are the wording of the GNU C library in its default locale; another C library
    // may word an error differently, as with EIO.
    EXPECT_EQ(Error::from_errno(ENOENT).full_text(), "No such file or directory");
    EXPECT_EQ(Error::from_errno(ENOSPC).full_text(), "No space left on device");
    EXPECT_EQ(Error::from_errno(EIO).full_text(), "Input/output error");
}
