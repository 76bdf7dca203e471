/*
 * Turns a text into a Url and writes a Url back out as text. parse cleans the input, reads the
 * scheme, then takes one of three routes: file, the other special schemes, or the rest. Where
 * there is a host or port, helpers in the unnamed namespace check it, and what remains goes to
 * parse_path_query_fragment. The helpers read views into the cleaned copy while the Url stores its
 * own strings, so a result doesn't depend on the input staying alive.
 */
#include "foundation/url.h"

#include "foundation/encoding.h"
#include "foundation/utf.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <netinet/in.h>

namespace url {

namespace {

struct SpecialScheme {
    std::string_view name;
    std::optional<uint16_t> default_port;
};

// Names are in lower case because the lookup compares exactly; parse lower-cases the scheme first.
// "file" has no default port, and its branch in parse never reads one.
constexpr std::array<SpecialScheme, 6> k_special_schemes { {
    { "ftp", 21 },
    { "file", std::nullopt },
    { "http", 80 },
    { "https", 443 },
    { "ws", 80 },
    { "wss", 443 },
} };

// The pointer leads into the static table, so it stays valid for the whole run; null means the
// scheme is not special.
SpecialScheme const* special_scheme(std::string_view scheme)
{
    for (auto const& special : k_special_schemes) {
        if (special.name == scheme)
            return &special;
    }
    return nullptr;
}

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
// Characters that never stand in a host, opaque or not.
bool is_forbidden_host_character(char c)
{
    // "%" is absent here, so an opaque host may keep its escapes; the domain check adds it.
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// A domain also refuses the other control characters and "%" (left after percent-decoding).
bool is_forbidden_domain_character(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return is_forbidden_host_character(c) || byte < 0x20 || byte == 0x7F || c == '%';
}

// The input without leading and trailing spaces or control characters, and without tabs and
// line breaks anywhere.
std::string clean_input(std::string_view input)
{
    // The cast matters where char is signed: a byte of 0x80 or above would be negative and be
    // trimmed as if it were a control character.
    auto const is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front()))
        input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back()))
        input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    }
    return cleaned;
}

// Decodes in a single pass: "%2541" becomes "%41", not "A". A "%" without two hex digits after it
// is copied as it stands, which parse_domain then refuses.
std::string percent_decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && encoding::hex_value(text[i + 1]) >= 0
            && encoding::hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(encoding::hex_value(text[i + 1]) * 16 + encoding::hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// inet_pton only judges the address; its binary result is dropped. The host keeps the written form
// in lower case, so "[2001:DB8::1]" becomes "[2001:db8::1]", but "[0:0:0:0:0:0:0:1]" is not
// shortened to "[::1]".
Result<std::string> parse_ipv6(std::string_view bracketed)
{
    if (bracketed.size() < 2 || bracketed.back() != ']')
        return Error("invalid IPv6 address");
    std::string const address(bracketed.substr(1, bracketed.size() - 2));
    in6_addr parsed {};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1)
        return Error("invalid IPv6 address");
    std::string host = "[";
    for (char c : address)
        host += utf::ascii_lower(c);
    host += ']';
    return host;
}

Result<std::string> parse_domain(std::string_view text)
{
    auto decoded = percent_decode(text);
    // Checked after decoding because escapes can yield any byte: "%FF" is refused here. For the
    // same reason "a%2Fb" fails the character check below, as its decoded form holds a "/".
    if (!utf::is_valid(decoded))
        return Error("invalid domain character");
    for (char& c : decoded) {
        if (is_forbidden_domain_character(c))
            return Error("invalid domain character");
        // Only A–Z change; non-ASCII letters stay as UTF-8 and are not converted to Punycode.
        c = utf::ascii_lower(c);
    }
    return decoded;
}

// The host of a special URL: an IPv6 address in brackets or a domain.
Result<std::string> parse_special_host(std::string_view text)
{
    if (text.starts_with('['))
        return parse_ipv6(text);
    if (text.empty())
        return Error("empty host");
    return parse_domain(text);
}

// The host of another scheme, kept as written apart from an IPv6 address.
Result<std::string> parse_opaque_host(std::string_view text)
{
    if (text.starts_with('['))
        return parse_ipv6(text);
    if (std::any_of(text.begin(), text.end(), is_forbidden_host_character))
        return Error("invalid domain character");
    return std::string(text);
}

Result<std::optional<uint16_t>> parse_port(std::string_view text, std::optional<uint16_t> default_port)
{
    // "host:" with nothing after the colon counts as having no port.
    if (text.empty())
        return std::optional<uint16_t>();
    uint32_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c))
            return Error("invalid port number");
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps value at 655359 or less, so a long run of digits cannot
        // overflow. Leading zeros pass: "0080" is 80.
        if (value > 65535)
            return Error("invalid port number");
    }
    auto const port = static_cast<uint16_t>(value);
    if (port == default_port)
        return std::optional<uint16_t>();
    return std::optional<uint16_t>(port);
}

// Chooses the host parser: Special refuses an empty host and decodes a domain, Opaque does
// neither.
enum class HostKind { Special, Opaque };

// Reads "userinfo@host:port" into the URL.
Result<void> parse_authority(std::string_view authority, HostKind kind, std::optional<uint16_t> default_port, Url& url)
{
    if (auto const at = authority.rfind('@'); at != std::string_view::npos) {
        auto const userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        // The first ":" splits the user information, so "me:a:b" gives the password "a:b". Without
        // one, colon is npos and substr takes the whole text as the username.
        auto const colon = userinfo.find(':');
        url.username = std::string(userinfo.substr(0, colon));
        if (colon != std::string_view::npos)
            url.password = std::string(userinfo.substr(colon + 1));
        if (authority.empty())
            return Error("empty host");
    }
    // A ":" inside the brackets of an IPv6 address does not start the port.
    size_t const search_from = authority.starts_with('[') ? std::min(authority.find(']'), authority.size()) : 0;
    auto const colon = authority.find(':', search_from);
    auto const host_text = authority.substr(0, colon);
    if (kind == HostKind::Special)
        url.host = TRY(parse_special_host(host_text));
    else
        url.host = TRY(parse_opaque_host(host_text));
    if (colon != std::string_view::npos)
        url.port = TRY(parse_port(authority.substr(colon + 1), default_port));
    return {};
}

bool is_special_slash(char c)
{
    return c == '/' || c == '\\';
}

// Splits "path?query#fragment" into the URL. A special URL's path uses "/" for "\".
void parse_path_query_fragment(std::string_view rest, bool special, Url& url)
{
    // The fragment comes off first because a "?" after "#" belongs to it: "/a#b?c" has the
    // fragment "b?c" and no query.
    if (auto const hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto const question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.path = std::string(rest);
    if (special) {
        // Query and fragment are already cut off, so their backslashes stay.
        std::replace(url.path.begin(), url.path.end(), '\\', '/');
        if (!url.path.starts_with('/'))
            url.path.insert(url.path.begin(), '/');
    }
}

}

bool Url::is_special() const
{
    return special_scheme(scheme) != nullptr;
}

std::string Url::serialize() const
{
    std::string text = scheme + ":";
    if (host) {
        text += "//";
        if (!username.empty() || !password.empty()) {
            text += username;
            if (!password.empty())
                text.append(":").append(password);
            text += "@";
        }
        text += *host;
        if (port)
            text.append(":").append(std::to_string(*port));
    }
    text += path;
    // Tests presence, not length, so an empty query keeps its "?".
    if (query)
        text.append("?").append(*query);
    if (fragment)
        text.append("#").append(*fragment);
    return text;
}

Result<Url> parse(std::string_view input)
{
    auto const cleaned = clean_input(input);
    std::string_view text = cleaned;

    size_t scheme_end = 0;
    if (!text.empty() && is_ascii_alpha(text[0])) {
        scheme_end = 1;
        while (scheme_end < text.size()
            && (is_ascii_alpha(text[scheme_end]) || is_ascii_digit(text[scheme_end]) || text[scheme_end] == '+'
                || text[scheme_end] == '-' || text[scheme_end] == '.'))
            ++scheme_end;
    }
    // "example.com/x" stops at "/" and is refused, whereas "localhost:8080" parses with the scheme
    // "localhost" and the path "8080".
    if (scheme_end == 0 || scheme_end == text.size() || text[scheme_end] != ':')
        return Error("relative URL without a base");

    Url url;
    for (char c : text.substr(0, scheme_end))
        url.scheme += utf::ascii_lower(c);
    text.remove_prefix(scheme_end + 1);
    auto const* special = special_scheme(url.scheme);

    // Gives the index of the first delimiter, or the full size, so cutting there is valid even
    // when no path follows.
    auto const authority_end = [&](std::string_view from, bool backslash_ends) {
        for (size_t i = 0; i < from.size(); ++i) {
            char const c = from[i];
            if (c == '/' || c == '?' || c == '#' || (backslash_ends && c == '\\'))
                return i;
        }
        return from.size();
    };

    if (special && special->name == "file") {
        // file://host/path or file:/path; "localhost" names this machine, as the empty host does.
        url.host = std::string();
        if (text.size() >= 2 && is_special_slash(text[0]) && is_special_slash(text[1])) {
            text.remove_prefix(2);
            size_t const end = authority_end(text, true);
            auto const host_text = text.substr(0, end);
            if (!host_text.empty()) {
                auto host = TRY(host_text.starts_with('[') ? parse_ipv6(host_text) : parse_domain(host_text));
                // Compared after decoding and lower-casing, so "LOCALHOST" matches too.
                url.host = host == "localhost" ? std::string() : std::move(host);
            }
            text.remove_prefix(end);
        }
        parse_path_query_fragment(text, true, url);
        return url;
    }

    // The slashes may also be missing: "http:example.com" has the host "example.com" and gets the
    // path "/".
    if (special) {
        // Browsers accept any number of slashes or backslashes before the authority.
        while (!text.empty() && is_special_slash(text.front()))
            text.remove_prefix(1);
        size_t const end = authority_end(text, true);
        TRY(parse_authority(text.substr(0, end), HostKind::Special, special->default_port, url));
        parse_path_query_fragment(text.substr(end), true, url);
        return url;
    }

    if (text.starts_with("//")) {
        text.remove_prefix(2);
        size_t const end = authority_end(text, false);
        auto const authority = text.substr(0, end);
        if (!authority.empty())
            TRY(parse_authority(authority, HostKind::Opaque, std::nullopt, url));
        else
            url.host = std::string();
        text.remove_prefix(end);
    }
    // Without an authority, a path that does not start with "/" is opaque (mailto:, data:); both
    // forms end at "?" and "#".
    parse_path_query_fragment(text, false, url);
    return url;
}

}
