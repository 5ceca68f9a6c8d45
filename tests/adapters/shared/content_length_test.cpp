/*
 * Tests DeclaredContentLength, a lenient reading of Content-Length from a raw reply head. The
 * first place where the name appears in any letter case is used, even inside a longer header name.
 * All white space in the value is dropped, and a leading sign is taken. Digits are read up to the
 * first other character and clamped to the 32-bit signed range. A value with no digit, or no colon
 * after the name, declares no length.
 */
#include "shared/content_length.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// No length declared, so the body runs until the connection ends.
constexpr std::optional<std::int64_t> kUndeclared = std::nullopt;

// Worked rows: "\t1 0 2 4" gives 1024 once the blanks are dropped. "12abc" stops at the letter and
// gives 12. 99999999999 clamps to 2147483647. "X-Content-Length: 9" wins over a later
// Content-Length because it comes first.
TEST(DeclaredContentLength, ReadsTheRawHeaderLineAsTheClientAlwaysHas) {
    struct Case {
        const char* headers;
        std::optional<std::int64_t> length;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n", 1024},
        {"HTTP/1.1 200 OK\r\nContent-Length:  1024\r\n", 1024},
        {"HTTP/1.1 200 OK\r\nContent-Length:\t1 0 2 4\r\nX: 9\r\n", 1024},  // all white space dropped
        {"HTTP/1.1 200 OK\r\nContent-Length: +77\r\n", 77},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n", -5},
        {"HTTP/1.1 200 OK\r\nContent-Length: -0\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n", 12},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5", 5},  // no line end
        {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n", 5},  // any letter case
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 6\r\n", 6},
        {"HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:7\r\n", 7},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\nContent-Length: 5\r\n", 9},  // first occurrence
        {"HTTP/1.1 200 OK\r\ncontent-length: 3\r\nContent-Length: 5\r\n", 3},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n", 2147483647},
        {"HTTP/1.1 200 OK\r\nContent-Length: -99999999999\r\n", -2147483648LL},
        // No length declared: the body runs to its end.
        {"HTTP/1.1 200 OK\r\n\r\n", kUndeclared},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n", kUndeclared},
        {"HTTP/1.1 200 OK\r\nContent-Length: \r\n", kUndeclared},
        {"HTTP/1.1 200 OK\r\nContent-Length: +\r\n", kUndeclared},
        {"HTTP/1.1 200 OK\r\nContent-Length: -x1\r\n", kUndeclared},
        {"HTTP/1.1 200 OK\r\nContent-Length", kUndeclared},  // no colon
    };
    // The raw head is streamed so a failing row shows its input.
    for (const Case& c : cases) EXPECT_EQ(DeclaredContentLength(c.headers), c.length) << c.headers;
}

}  // namespace
}  // namespace tavrix
