/*
 * Checks that CrackUrl splits an http or https URL into a secure flag, host, port and object,
 * refusing anything else, and that CanonicalizeObject escapes the path and resolves its dot
 * segments while leaving the query as it is.
 */
#include "net/url.h"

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
    // With no port given, the port follows the scheme: 80 for http, 443 for https. An empty object
    // becomes "/", a bare query gets "/" in front, and a bracketed IPv6 host keeps its brackets.
    const Case cases[] = {
        {"http://127.0.0.1:6060/rs/user/getFiles", false, "127.0.0.1", 6060, "/rs/user/getFiles"},
        {"HTTP://example.test/a?b=c", false, "example.test", 80, "/a?b=c"},
        {"https://example.test", true, "example.test", 443, "/"},
        {"http://example.test?q=1", false, "example.test", 80, "/?q=1"},
        {"http://[::1]:8080/x", false, "[::1]", 8080, "/x"},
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
    // Refused: any scheme but http or https, no scheme, an empty host, port 0 or above 65535 or
    // with letters, user info, and a space in the host.
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1:6060/rs", "http:///x",
                            "http://host:0/", "http://host:70000/", "http://host:12ab/",
                            "http://user:pw@host/", "http://ho st/", ""}) {
        EXPECT_FALSE(CrackUrl(url).has_value()) << url;
    }
}

TEST(CanonicalizeObject, EscapesAndResolvesOnlyBeforeTheQuery) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/rs/user/download/allfile/g_disp/a.bin?sn=12345678",
         "/rs/user/download/allfile/g_disp/a.bin?sn=12345678"},
        {"/a b/c", "/a%20b/c"},
        {"/\xC3\xA9", "/%C3%A9"},
        {"/t\tab\x7F", "/t%09ab%7F"},
        {"/\"<>`{}|\\^#", "/%22%3C%3E%60%7B%7D%7C%5C%5E%23"},
        {"/keep&=+%2F;,:@!$'()*~", "/keep&=+%2F;,:@!$'()*~"},
        {"/a/./b/../c", "/a/c"},
        {"/a/b/..", "/a/"},
        {"/../..", "/"},
        {"/a/..?x=/../ y", "/?x=/../ y"},
        {"", "/"},
        {"?sn=1", "/?sn=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(CanonicalizeObject(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavrix
