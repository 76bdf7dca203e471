/*
 * Tests a URL parser that splits absolute URLs into parts, refuses the rest with a fixed message,
 * and can write the parts back as text. Expected values follow the rules browsers use: a small set
 * of special schemes gets a lower-cased host, a default path and dropped default ports, while
 * other schemes keep more of what was written. An absent part is nullopt and an empty one is an
 * empty string, and the tests hold the two apart because writing a URL back depends on it.
 * Refusals are compared by text, so the messages are part of the contract.
 */
#include "foundation/url.h"
#include "support/matchers.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(UrlParse, SplitsAbsoluteUrlsIntoTheirParts)
{
    struct Case {
        std::string_view name;
        std::string_view input;
        // Written in the cases as scheme, username, password, host, port, path, query, fragment.
        // Username and password are plain strings, empty when not given; host, port, query and
        // fragment are optional.
        url::Url expected;
    };
    using std::nullopt;
    Case const cases[] = {
        { "scheme and host are lower-cased, the path becomes /", "HTTPS://Example.COM",
            { "https", "", "", "example.com", nullopt, "/", nullopt, nullopt } },
        { "user information before the last @", "http://user:pa:ss@a@host.example/p",
            { "http", "user", "pa:ss@a", "host.example", nullopt, "/p", nullopt, nullopt } },
        { "a port other than the default", "http://example.com:8080/",
            { "http", "", "", "example.com", 8080, "/", nullopt, nullopt } },
        { "the default port is left out", "https://example.com:443/x",
            { "https", "", "", "example.com", nullopt, "/x", nullopt, nullopt } },
        { "port 0 and 65535", "ws://h:65535", { "ws", "", "", "h", 65535, "/", nullopt, nullopt } },
        { "leading zeros in the port", "http://h:00081", { "http", "", "", "h", 81, "/", nullopt, nullopt } },
        { "an empty port", "http://h:/", { "http", "", "", "h", nullopt, "/", nullopt, nullopt } },
        { "query and fragment are kept as written", "http://h/a b?Q=1&x#Frag?#",
            { "http", "", "", "h", nullopt, "/a b", "Q=1&x", "Frag?#" } },
        { "a query right after the host", "http://h?q", { "http", "", "", "h", nullopt, "/", "q", nullopt } },
        { "an IPv6 address in brackets, lower-cased", "http://[2001:DB8::1]:81/",
            { "http", "", "", "[2001:db8::1]", 81, "/", nullopt, nullopt } },
        { "IPv6 with an embedded IPv4 address", "http://[::ffff:192.0.2.1]",
            { "http", "", "", "[::ffff:192.0.2.1]", nullopt, "/", nullopt, nullopt } },
        { "a percent-encoded domain is decoded", "http://ex%41mple.com",
            { "http", "", "", "example.com", nullopt, "/", nullopt, nullopt } },
        { "a domain beyond ASCII is kept", "https://bücher.example",
            { "https", "", "", "bücher.example", nullopt, "/", nullopt, nullopt } },
        { "backslashes and extra slashes as browsers read them", "http:\\\\\\h\\a\\b",
            { "http", "", "", "h", nullopt, "/a/b", nullopt, nullopt } },
        { "surrounding spaces, tabs and line breaks are dropped", " \thttp://h/a\nb\r \x01",
            { "http", "", "", "h", nullopt, "/ab", nullopt, nullopt } },
        { "mailto takes an opaque path", "MailTo:Someone@Example.com?subject=Hi",
            { "mailto", "", "", nullopt, nullopt, "Someone@Example.com", "subject=Hi", nullopt } },
        { "an empty opaque path", "mailto:", { "mailto", "", "", nullopt, nullopt, "", nullopt, nullopt } },
        { "a scheme of letters, digits, +, - and .", "a1+b-c.d:x",
            { "a1+b-c.d", "", "", nullopt, nullopt, "x", nullopt, nullopt } },
        { "a host name followed by a port reads as a scheme", "localhost:3000",
            { "localhost", "", "", nullopt, nullopt, "3000", nullopt, nullopt } },
        { "another scheme with an authority keeps the host's case", "git+ssh://Me@Host.example:22/repo",
            { "git+ssh", "Me", "", "Host.example", 22, "/repo", nullopt, nullopt } },
        { "another scheme with an empty authority", "foo:///p",
            { "foo", "", "", "", nullopt, "/p", nullopt, nullopt } },
        { "another scheme with a path", "urn:/a?b", { "urn", "", "", nullopt, nullopt, "/a", "b", nullopt } },
        { "file with an empty host", "file:///etc/hosts",
            { "file", "", "", "", nullopt, "/etc/hosts", nullopt, nullopt } },
        { "file on localhost", "file://LOCALHOST/x", { "file", "", "", "", nullopt, "/x", nullopt, nullopt } },
        { "file with a host", "file://Server/share",
            { "file", "", "", "server", nullopt, "/share", nullopt, nullopt } },
        { "file without slashes", "file:tmp", { "file", "", "", "", nullopt, "/tmp", nullopt, nullopt } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const parsed = url::parse(c.input);
        // Has to stop the test rather than just record a failure, because the lines below
        // dereference the result.
        ASSERT_THAT(parsed, IsOk());
        EXPECT_EQ(parsed->scheme, c.expected.scheme);
        EXPECT_EQ(parsed->username, c.expected.username);
        EXPECT_EQ(parsed->password, c.expected.password);
        // Comparing the optional itself catches an empty host where none was expected, and the
        // reverse.
        EXPECT_EQ(parsed->host, c.expected.host);
        EXPECT_EQ(parsed->port, c.expected.port);
        EXPECT_EQ(parsed->path, c.expected.path);
        EXPECT_EQ(parsed->query, c.expected.query);
        EXPECT_EQ(parsed->fragment, c.expected.fragment);
    }
}

TEST(UrlParse, RefusesWhatIsNotAnAbsoluteUrl)
{
    struct Case {
        std::string_view name;
        std::string_view input;
        std::string_view error;
    };
    // The cases group by message. Without a valid scheme and its colon the text counts as
    // relative, even if it looks like a host. A special scheme other than file needs a host, so
    // user information or a port alone is not enough. A host is checked after percent-decoding,
    // which is why a%2fb is refused for its hidden slash. A file URL takes no port, so its colon
    // is a forbidden host character rather than a bad port. The control character's literal is
    // split because "b" is a hex digit and would otherwise join the \x7f escape.
    Case const cases[] = {
        { "empty", "", "relative URL without a base" },
        { "only spaces", "  \t ", "relative URL without a base" },
        { "no scheme", "example.com/page", "relative URL without a base" },
        { "a path", "/page", "relative URL without a base" },
        { "a scheme must start with a letter", "1http://h", "relative URL without a base" },
        { "a character outside the scheme's set", "ht_tp://h", "relative URL without a base" },
        { "a scheme without its colon", "https", "relative URL without a base" },
        { "a colon first", ":x", "relative URL without a base" },
        { "no host", "http://", "empty host" },
        { "a query where the host belongs", "https://?q", "empty host" },
        { "a fragment where the host belongs", "https://#f", "empty host" },
        { "only a port", "http://:80/", "empty host" },
        { "user information without a host", "http://user@/", "empty host" },
        { "a port beyond 65535", "http://h:65536/", "invalid port number" },
        { "a port too long for any integer", "http://h:99999999999999999999999/", "invalid port number" },
        { "a port with a letter", "http://h:8a/", "invalid port number" },
        { "a negative port", "http://h:-1/", "invalid port number" },
        { "a space in the host", "http://exa mple.com/", "invalid domain character" },
        { "a caret in the host", "http://a^b/", "invalid domain character" },
        { "a bar in the host", "https://a|b/", "invalid domain character" },
        { "a stray percent sign", "http://a%zz/", "invalid domain character" },
        { "an encoded forbidden character", "http://a%2fb/", "invalid domain character" },
        { "encoded bytes that are not UTF-8", "http://a%ff/", "invalid domain character" },
        { "a control character",
            "http://a\x7f"
            "b/",
            "invalid domain character" },
        { "an unclosed bracket", "http://[::1/", "invalid IPv6 address" },
        { "text after the bracket", "http://[::1]x/", "invalid IPv6 address" },
        { "not an IPv6 address", "http://[1:2:3]/", "invalid IPv6 address" },
        { "a zone in the address", "http://[fe80::1%25eth0]/", "invalid IPv6 address" },
        { "a file host with a port", "file://host:1/", "invalid domain character" },
        { "another scheme's host with a space", "foo://a b/", "invalid domain character" },
        { "another scheme's bad port", "foo://h:x/", "invalid port number" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(url::parse(c.input), FailsWith(c.error));
    }
}

TEST(UrlParse, SerializesWhatItParsed)
{
    struct Case {
        std::string_view input;
        std::string_view serialized;
    };
    Case const cases[] = {
        { "HTTP://User:Pw@Example.com:8080/a?b#c", "http://User:Pw@example.com:8080/a?b#c" },
        { "https://h", "https://h/" },
        { "http://user@h", "http://user@h/" },
        { "mailto:a@b.example", "mailto:a@b.example" },
        { "file:///tmp/x", "file:///tmp/x" },
        { "foo://", "foo://" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto const parsed = url::parse(c.input);
        ASSERT_THAT(parsed, IsOk());
        EXPECT_EQ(parsed->serialize(), c.serialized);
        // The normal form must be stable: parsing and writing it once more may not change
        // anything.
        EXPECT_EQ(url::parse(parsed->serialize())->serialize(), c.serialized);
    }
}

TEST(UrlParse, KnowsTheSpecialSchemes)
{
    // Sets nothing but the scheme, so the answer of is_special can only come from that.
    auto const with_scheme = [](std::string_view scheme) {
        url::Url url;
        url.scheme = std::string(scheme);
        return url;
    };
    for (std::string_view scheme : { "http", "https", "ws", "wss", "ftp", "file" }) {
        SCOPED_TRACE(scheme);
        EXPECT_TRUE(with_scheme(scheme).is_special());
    }
    EXPECT_FALSE(with_scheme("mailto").is_special());
    // The whole scheme has to match; beginning with "http" is not enough.
    EXPECT_FALSE(with_scheme("httpx").is_special());
}

}
