// Absolute URLs, split into their parts: enough to check the links people put on text and to
// read their scheme, not a full browser URL engine.
//
// The parser follows the shape browsers accept. Leading and trailing spaces and control
// characters are dropped, and tabs and line breaks anywhere are ignored. The scheme is an ASCII
// letter followed by letters, digits, "+", "-" and ".", and is lower-cased. The special schemes
// (http, https, ws, wss, ftp and file) are followed by slashes ("/" or "\") and an authority:
// optional user information before the last "@", a host, and a port of 0–65535 after ":" (left
// out when it is the scheme's default). A domain host is percent-decoded and lower-cased, and
// refuses the characters no domain may hold; an IPv6 address stands in brackets. A file URL
// has no user information and no port, and its host may be empty. Any other scheme takes an
// authority only after "//" and otherwise an opaque path (mailto:someone@example.com). What
// follows the authority is the path, then an optional "?" query and "#" fragment, kept as
// written. There is no base URL: a text without a scheme is refused.
//
// Failure reasons are short lower-case phrases, as common URL parsers word them: "relative URL
// without a base", "empty host", "invalid port number", "invalid IPv6 address", "invalid domain
// character".
#pragma once

#include "foundation/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Url {
    // Lower case, without the ":".
    std::string scheme;
    std::string username;
    std::string password;
    // None for a URL without an authority; may be empty for a file URL or another non-special
    // scheme ("file:///tmp"). An IPv6 address keeps its brackets.
    std::optional<std::string> host;
    // None when absent or equal to the scheme's default port.
    std::optional<uint16_t> port;
    // "/" at least for a special scheme; an opaque path for a non-special scheme without "//".
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // True for http, https, ws, wss, ftp and file.
    bool is_special() const;
    // The URL written out again: "scheme:", "//" and the authority when there is a host, then
    // the path, "?query" and "#fragment".
    std::string serialize() const;

    bool operator==(Url const&) const = default;
};

Result<Url> parse(std::string_view input);

}
