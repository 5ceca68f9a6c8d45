// What a reply's head says about its body, by the rules of HTTP.
#include "shared/reply_head.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Stands for a head that declares no Content-Length.
constexpr std::optional<std::int64_t> kNoLength = std::nullopt;

// Unlike DeclaredContentLength, ReadReplyHead matches a header only when its whole name, right
// before the colon, is Content-Length or Transfer-Encoding in any letter case. Bare LF line ends
// are taken, and blanks around the value are trimmed. Equal repeated lengths, on two lines or as a
// list, collapse into one. An overflowing length becomes kHugeLength rather than a fault. Reading
// stops at the blank line that ends the head.
TEST(ReadReplyHead, FramingIsReadByWholeHeaderNames) {
    struct Case {
        const char* head;
        int status;
        std::optional<std::int64_t> length;
        bool chunked;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n", 200, 1024, false},
        {"HTTP/1.0 404 Not Found\r\ncontent-length:7\r\n", 404, 7, false},
        {"HTTP/1.1 200 OK\nCONTENT-LENGTH: \t 12 \t\n", 200, 12, false},  // bare LF, blanks around
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, 0, false},
        {"HTTP/1.1 200\r\nContent-Length: 5\r\n\r\n", 200, 5, false},  // no reason phrase
        // Another header whose name ends in the same words is not it.
        {"HTTP/1.1 200 OK\r\nX-Original-Content-Length: 7\r\nContent-Length: 12\r\n\r\n", 200, 12, false},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 7\r\n\r\n", 200, kNoLength, false},
        {"HTTP/1.1 200 OK\r\nContent-Length-Extra: 7\r\n\r\n", 200, kNoLength, false},
        // A blank before the colon makes another name; a folded line names nothing.
        {"HTTP/1.1 200 OK\r\nContent-Length : 7\r\n\r\n", 200, kNoLength, false},
        {"HTTP/1.1 200 OK\r\nX-A: 1\r\n Content-Length: 7\r\n\r\n", 200, kNoLength, false},
        // The same length twice, or as a list, is one length.
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 200, 5, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", 200, 5, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", 200, kHugeLength, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200, kNoLength, true},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n", 200, kNoLength, true},
        // Lines after the head's end are not the head's.
        {"HTTP/1.1 200 OK\r\n\r\nContent-Length: 3\r\n", 200, kNoLength, false},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, kNoLength, false},
    };
    // Every row here must read with no fault, so status, length and chunked are all checked.
    for (const Case& c : cases) {
        const ReplyHead head = ReadReplyHead(c.head);
        EXPECT_EQ(head.fault, HeadFault::kNone) << c.head;
        EXPECT_EQ(head.status, c.status) << c.head;
        EXPECT_EQ(head.contentLength, c.length) << c.head;
        EXPECT_EQ(head.chunked, c.chunked) << c.head;
    }
}

// A reply whose framing cannot be trusted, or whose coding cannot be undone,
// is refused whatever its body.
TEST(ReadReplyHead, RefusesFramingThatCannotBeTrusted) {
    // Each row is refused with the fault that names why. The status line needs HTTP/ with a digit,
    // a dot and a digit, then a three-digit code. A length must be bare digits, so "-5", "+5" and
    // "12abc", all taken by DeclaredContentLength, are refused here. Lengths that differ, or a
    // length with chunked in either order, are refused. Transfer-Encoding must be chunked alone.
    // Content-Encoding may hold at most one real coding, even the same one twice or across two
    // lines.
    struct Case {
        const char* head;
        HeadFault fault;
    };
    const Case cases[] = {
        {"", HeadFault::kStatusLine},
        {"\r\n", HeadFault::kStatusLine},
        {"Content-Length: 5\r\n\r\n", HeadFault::kStatusLine},
        {"HTTP/1.1 2000 OK\r\n\r\n", HeadFault::kStatusLine},
        {"HTTP/1.1 20 OK\r\n\r\n", HeadFault::kStatusLine},
        {"HTTP/1.1 abc OK\r\n\r\n", HeadFault::kStatusLine},
        {"ICY 200 OK\r\n\r\n", HeadFault::kStatusLine},
        {"HTTP/1.1tent: 500\r\n\r\n", HeadFault::kStatusLine},
        {"HTTP/x.y 200 OK\r\n\r\n", HeadFault::kStatusLine},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", HeadFault::kBadLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", HeadFault::kBadLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", HeadFault::kBadLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", HeadFault::kBadLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n", HeadFault::kBadLength},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", HeadFault::kBadLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: ,\r\n\r\n", HeadFault::kBadLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n", HeadFault::kLengthsDiffer},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 7\r\n\r\n", HeadFault::kLengthsDiffer},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", HeadFault::kLengthAndChunked},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", HeadFault::kLengthAndChunked},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HeadFault::kTransferCoding},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", HeadFault::kTransferCoding},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", HeadFault::kTransferCoding},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\n", HeadFault::kContentCoding},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: compress\r\n\r\n", HeadFault::kContentCoding},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\n\r\n", HeadFault::kContentCoding},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: deflate\r\n\r\n", HeadFault::kContentCoding},
    };
    // Only the fault is checked. The other fields of a refused head are not read.
    for (const Case& c : cases) EXPECT_EQ(ReadReplyHead(c.head).fault, c.fault) << c.head;
}

// identity adds nothing to a list, so "identity, deflate" is deflate. x-gzip counts as gzip in any
// letter case. A header that merely ends in Content-Encoding leaves the coding at identity.
TEST(ReadReplyHead, TellsTheContentCoding) {
    struct Case {
        const char* head;
        ContentCoding coding;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", ContentCoding::kIdentity},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n\r\n", ContentCoding::kIdentity},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", ContentCoding::kGzip},
        {"HTTP/1.1 200 OK\r\ncontent-encoding: X-GZIP\r\n\r\n", ContentCoding::kGzip},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: identity, deflate\r\n\r\n", ContentCoding::kDeflate},
        {"HTTP/1.1 200 OK\r\nX-Content-Encoding: br\r\n\r\n", ContentCoding::kIdentity},
    };
    // Each row must read with no fault before its coding is compared.
    for (const Case& c : cases) {
        const ReplyHead head = ReadReplyHead(c.head);
        EXPECT_EQ(head.fault, HeadFault::kNone) << c.head;
        EXPECT_EQ(head.coding, c.coding) << c.head;
    }
}

}  // namespace
}  // namespace tavrix
