// gMock matchers for Result values: FailsWith("…") matches an error whose full text (the message
// and its causes joined by ": ") is exactly the given text; IsOk() matches a success.
#pragma once

#include "foundation/error.h"

#include <gmock/gmock.h>

MATCHER_P(FailsWith, expected, "fails with \"" + std::string(expected) + "\"")
{
    if (arg.is_ok()) {
        *result_listener << "which succeeded";
        return false;
    }
    auto const text = arg.error().full_text();
    if (text != std::string(expected)) {
        *result_listener << "which failed with \"" << text << "\"";
        return false;
    }
    return true;
}

MATCHER(IsOk, "succeeds")
{
    if (arg.is_error()) {
        *result_listener << "which failed with \"" << arg.error().full_text() << "\"";
        return false;
    }
    return true;
}
