/*
 * Pins down how DeclaredContentLength reads a raw response head. It takes the first place the
 * exact text "Content-Length:" appears, even inside a longer header name, and drops every
 * white-space character in the value. It then reads an optional sign and the leading digits, gives
 * 0 when there are no digits, and clamps the result to the 32-bit signed range.
 */
#include "net/content_length.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

TEST(DeclaredContentLength, ReadsTheRawHeaderLineAsTheClientAlwaysHas) {
    struct Case {
        const char* headers;
        std::int64_t length;
    };
    // Each expected value follows from the rule above; 99999999999 overflows, so it clamps to
    // 2147483647, and its negative clamps to -2147483648.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n", 1024},
        {"HTTP/1.1 200 OK\r\nContent-Length:  1024\r\n", 1024},
        {"HTTP/1.1 200 OK\r\nContent-Length:\t1 0 2 4\r\nX: 9\r\n", 1024},  // all white space dropped
        {"HTTP/1.1 200 OK\r\nContent-Length: +77\r\n", 77},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n", -5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n", 12},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5", 5},  // no line end
        {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n", 0},  // exact case only
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\nContent-Length: 5\r\n", 9},  // first occurrence
        {"HTTP/1.1 200 OK\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n", 2147483647},
        {"HTTP/1.1 200 OK\r\nContent-Length: -99999999999\r\n", -2147483648LL},
    };
    for (const Case& c : cases) EXPECT_EQ(DeclaredContentLength(c.headers), c.length) << c.headers;
}

}  // namespace
}  // namespace tavrix
