// What the dispatcher hands a method body once the method table has admitted the request: the
// request itself with what the admission read from it. Data only, so that the method bodies'
// modules need not include the table that lists them.
#pragma once

#include "foundation/json.h"
#include "persistence/session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace workspace {

// What the dispatcher hands a method body once the request is admitted.
struct Call {
    json::Value const& request;
    std::string_view method;
    // The open document, for methods flagged Document.
    persistence::Session* session { nullptr };
    // "idempotencyKey", for methods flagged Key.
    std::string_view idempotency_key;
    // The request fingerprint, for methods flagged Key.
    std::string fingerprint;
    // The admitted "expectedRevision", when the method read one.
    std::optional<uint64_t> expected_revision;
};

}
