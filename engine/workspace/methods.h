// The method table of the document service: every workspace method is one entry {name, flags,
// handler}, found by its exact name. The flags say what the dispatcher does before the body runs
// (the pre-step's library reload and disk refresh, the document the request must name, the
// idempotency key and expected revision it must carry) and what the service does after a success
// (advance the change stream). The service and the harness share this one table.
#pragma once

#include "foundation/error.h"
#include "foundation/json.h"
#include "persistence/session.h"
#include "workspace/call.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace workspace {

class Workspace;

enum class MethodFlag : uint16_t {
    // Goes through the mutation pipeline.
    Changing = 1 << 0,
    // A success advances the service's change cursor.
    Stream = 1 << 1,
    // The pre-step reloads the component libraries of the documents it visits.
    Reload = 1 << 2,
    // The pre-step brings clean documents up to date with their files.
    Refresh = 1 << 3,
    // "documentId" must name an open document.
    Document = 1 << 4,
    // "idempotencyKey" is required; with an open document a repeated key answers its receipt.
    Key = 1 << 5,
    // "expectedRevision" is required and must be the document's revision.
    Revision = 1 << 6,
    // "expectedRevision" is compared with the document's revision only when it is a revision.
    RevisionIfGiven = 1 << 7,
};

class MethodFlags {
public:
    constexpr MethodFlags() = default;
    constexpr MethodFlags(MethodFlag flag)
        : m_bits(static_cast<uint16_t>(flag))
    {
    }
    constexpr MethodFlags operator|(MethodFlags other) const { return MethodFlags(m_bits | other.m_bits); }
    constexpr bool has(MethodFlag flag) const { return (m_bits & static_cast<uint16_t>(flag)) != 0; }

private:
    constexpr explicit MethodFlags(int bits)
        : m_bits(static_cast<uint16_t>(bits))
    {
    }
    uint16_t m_bits { 0 };
};

constexpr MethodFlags operator|(MethodFlag a, MethodFlag b)
{
    return MethodFlags(a) | b;
}

using Handler = Result<json::Value> (*)(Workspace&, Call const&);

struct Method {
    std::string_view name;
    MethodFlags flags;
    Handler handler;
};

// The 77 methods.
std::span<Method const> methods();
// The entry of an exact (case-sensitive) name, or nullptr.
Method const* find_method(std::string_view name);
// Whether a success of the named method advances the change cursor.
bool is_change_method(std::string_view name);

}
