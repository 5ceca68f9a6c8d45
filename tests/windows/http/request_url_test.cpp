// Splitting request URLs for WinINet: what is refused, and the object sent.
#include "request_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrix {
namespace {

TEST(RequestUrl, RefusesWhatItCannotSend) {
    const std::vector<std::string> refused = {
        "ftp://127.0.0.1/x",
        "file:///etc/passwd",
        "no scheme at all",
        "http:///path-without-host",
        "http://user:secret@127.0.0.1/x",
        "http://127.0.0.1:0/x",
        "http://127.0.0.1:65536/x",
        "http://127.0.0.1:8a/x",
        "http://bad host/x",
    };
    for (const std::string& url : refused) EXPECT_FALSE(SplitRequestUrl(url).has_value()) << url;
}

TEST(RequestUrl, SplitsServerPortAndObject) {
    struct Case {
        const char* url;
        bool secure;
        const wchar_t* host;
        unsigned short port;
        const wchar_t* object;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/rs/user/getFiles", false, L"127.0.0.1", 8080, L"/rs/user/getFiles"},
        {"HTTP://example.test/a?sn=1", false, L"example.test", 80, L"/a?sn=1"},
        {"https://example.test", true, L"example.test", 443, L"/"},
        {"https://example.test:8443?q=1", true, L"example.test", 8443, L"/?q=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<RequestUrl> split = SplitRequestUrl(c.url);
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(split->secure, c.secure);
        EXPECT_EQ(split->host, c.host);
        EXPECT_EQ(split->port, c.port);
        EXPECT_EQ(split->object, c.object);
    }
}

// The path is escaped and its dot segments resolved; the query is only
// escaped: every byte reaches the server as written.
TEST(RequestUrl, ObjectIsEscapedAndItsPathResolved) {
    struct Case {
        const char* object;
        const char* canonical;
    };
    const Case cases[] = {
        {"", "/"},
        {"/a b/c.bin?sn=A%2FB&x=\xC3\xA9", "/a%20b/c.bin?sn=A%252FB&x=%C3%A9"},
        {"/x/./y/../z?sn=%2F+", "/x/z?sn=%252F+"},
        {"/\xC3\xA9t\xC3\xA9.bin?sn=1", "/%C3%A9t%C3%A9.bin?sn=1"},
        {"/q\"<>\\^`{|}.bin", "/q%22%3C%3E%5C%5E%60%7B%7C%7D.bin"},
        {"/a&b=c+d", "/a&b=c+d"},
        {"/../../etc", "/etc"},
        {"/a/b/..", "/a/"},
        {"/a/.", "/a/"},
        {"/a#b.bin?sn=DV#01", "/a%23b.bin?sn=DV%2301"},
        {"/p?a=./../b", "/p?a=./../b"},
        {"/tab\there\x7F", "/tab%09here%7F"},
        {"?only=query", "/?only=query"},
    };
    for (const Case& c : cases) EXPECT_EQ(CanonicalizeObject(c.object), c.canonical) << c.object;

    const std::optional<RequestUrl> split = SplitRequestUrl("http://h/x/../a b?c=d#e");
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->object, L"/a%20b?c=d%23e") << "InternetCrackUrlW keeps the escaped object whole";
}

// WinINet on Wine would resolve them, path and query alike.
TEST(RequestUrl, DotSegmentsOfTheQueryGoOutEscaped) {
    struct Case {
        const char* url;
        const wchar_t* object;
    };
    const Case cases[] = {
        {"http://h/p?a=./../b", L"/p?a=./%2E%2E/b"},
        {"http://h/d/?/./x/..", L"/d/?/%2E/x/%2E%2E"},
        {"http://h/p?a=..&b=.x/.y", L"/p?a=..&b=.x/.y"},
        {"http://h/p?../x", L"/p?../x"},
        {"http://h/p?a=...//..b", L"/p?a=...//..b"},
    };
    for (const Case& c : cases) {
        const std::optional<RequestUrl> split = SplitRequestUrl(c.url);
        ASSERT_TRUE(split.has_value()) << c.url;
        EXPECT_EQ(split->object, c.object) << c.url;
    }
}

}  // namespace
}  // namespace tavrix
