/*
 * Tests URL splitting and object escaping. CrackUrl gives a secure flag, host, port and object, or
 * an empty optional for what it refuses. CanonicalizeObject escapes bytes and resolves dot
 * segments in the path. The last test expects CrackUrl's object to be canonicalized the same way,
 * with the dot-only segments of the query escaped as well.
 */
#include "shared/url.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(CrackUrl, SplitsSchemeHostPortAndObject) {
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        int port;
        const char* object;
    };
    // The scheme matches in either case and sets the default port, 80 or 443. A missing path
    // becomes "/", also before a query. A bracketed IPv6 host keeps its brackets. The object comes
    // out canonicalized: "x/.." is dropped, and the blank and the hash are escaped.
    const Case cases[] = {
        {"http://127.0.0.1:6060/rs/user/getFiles", false, "127.0.0.1", 6060, "/rs/user/getFiles"},
        {"HTTP://example.test/a?b=c", false, "example.test", 80, "/a?b=c"},
        {"https://example.test", true, "example.test", 443, "/"},
        {"http://example.test?q=1", false, "example.test", 80, "/?q=1"},
        {"http://[::1]:8080/x", false, "[::1]", 8080, "/x"},
        {"https://example.test:8443?q=1", true, "example.test", 8443, "/?q=1"},
        {"http://h/x/../a b?c=d#e", false, "h", 80, "/a%20b?c=d%23e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parts = CrackUrl(c.url);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->secure, c.secure);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
        EXPECT_EQ(parts->object, c.object);
    }
}

TEST(CrackUrl, RefusesWhatItCannotSplit) {
    // Refused: schemes other than http and https, no scheme, no host, ports of 0, above 65535 or
    // with non-digits, user info, and hosts holding a blank, a quote, a percent escape or bytes
    // above ASCII.
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1:6060/rs", "http:///x",
                            "http://host:0/", "http://host:70000/", "http://host:12ab/",
                            "http://user:pw@host/", "http://ho st/", "", "http://127.0.0.1:8a/x",
                            "http://127.0.0.1:65536/x", "http://ho\"st/", "http://h%41st/", "http://h\xC3\xA9/"}) {
        EXPECT_FALSE(CrackUrl(url).has_value()) << url;
    }
}

// Every name must decode back to its bytes on the server, and nothing may cut
// the query short.
TEST(CanonicalizeObject, EscapesEverywhereAndResolvesDotsOnlyBeforeTheQuery) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // The first ? starts the query. In the case named for a question mark inside a name, only
    // "/a/./why" loses its dot, and everything after the ? is query. A % is escaped too, so %41
    // reaches the server as literal text. Dot-dot never climbs above the root, and a trailing . or
    // .. leaves a trailing slash.
    const Case cases[] = {
        {.name = "plain download address",
         .in = "/rs/user/download/allfile/g_disp/a.bin?sn=12345678",
         .out = "/rs/user/download/allfile/g_disp/a.bin?sn=12345678"},
        {.name = "blank", .in = "/a b/c d?sn=A B", .out = "/a%20b/c%20d?sn=A%20B"},
        {.name = "percent", .in = "/%41/%2F?sn=%41", .out = "/%2541/%252F?sn=%2541"},
        {.name = "hash in the path", .in = "/a#b.bin?sn=1", .out = "/a%23b.bin?sn=1"},
        {.name = "hash in the serial", .in = "/a.bin?sn=DV#0001", .out = "/a.bin?sn=DV%230001"},
        {.name = "non-ASCII", .in = "/\xC3\xA9?sn=\xC3\xA9", .out = "/%C3%A9?sn=%C3%A9"},
        {.name = "control bytes", .in = "/t\tab\x7F?x=\r\n", .out = "/t%09ab%7F?x=%0D%0A"},
        {.name = "quote and the other unsafe marks",
         .in = "/\"<>`{}|\\^?q=\"<>`{}|\\^",
         .out = "/%22%3C%3E%60%7B%7D%7C%5C%5E?q=%22%3C%3E%60%7B%7D%7C%5C%5E"},
        {.name = "marks that stay", .in = "/keep&=+;,:@!$'()*~?a=1&b=+/;,:@!$'()*~",
         .out = "/keep&=+;,:@!$'()*~?a=1&b=+/;,:@!$'()*~"},
        {.name = "question mark inside a name, more path after it",
         .in = "/a/./why?/../b.bin?sn=1", .out = "/a/why?/../b.bin?sn=1"},
        {.name = "dot segments", .in = "/a/./b/../c", .out = "/a/c"},
        {.name = "dot-dot at the end", .in = "/a/b/..", .out = "/a/"},
        {.name = "dot-dot above the root", .in = "/../..", .out = "/"},
        {.name = "dot-dot above the root, then a name", .in = "/../../etc", .out = "/etc"},
        {.name = "dot at the end", .in = "/a/.", .out = "/a/"},
        {.name = "escaped dots are names", .in = "/a/%2E%2E/b", .out = "/a/%252E%252E/b"},
        {.name = "query keeps its dots", .in = "/a/..?x=/../ y", .out = "/?x=/../%20y"},
        {.name = "empty", .in = "", .out = "/"},
        {.name = "query only", .in = "?sn=1", .out = "/?sn=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(CanonicalizeObject(c.in), c.out) << c.name;
}

// Some HTTP stacks (WinINet on Wine) resolve dot segments in the whole
// object, the query too: "/p?a=/../b" would go out as "/b". A query segment
// of dots alone goes out escaped, the same on every platform.
TEST(CrackUrl, DotSegmentsOfTheQueryGoOutEscaped) {
    struct Case {
        const char* url;
        const char* object;
    };
    // Only a . or .. that follows a slash inside the query is escaped, as %2E or %2E%2E. A ..
    // right after ? or =, three dots, and ..b all go out as they are.
    const Case cases[] = {
        {"http://h/p?a=./../b", "/p?a=./%2E%2E/b"},
        {"http://h/d/?/./x/..", "/d/?/%2E/x/%2E%2E"},
        {"http://h/p?a=..&b=.x/.y", "/p?a=..&b=.x/.y"},
        {"http://h/p?../x", "/p?../x"},
        {"http://h/p?a=...//..b", "/p?a=...//..b"},
        {"http://h/a/..?x=/../ y", "/?x=/%2E%2E/%20y"},
    };
    for (const Case& c : cases) {
        const std::optional<UrlParts> parts = CrackUrl(c.url);
        ASSERT_TRUE(parts.has_value()) << c.url;
        EXPECT_EQ(parts->object, c.object) << c.url;
    }
}

}  // namespace
}  // namespace tavrix
