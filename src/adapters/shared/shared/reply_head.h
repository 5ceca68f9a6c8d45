#pragma once
// What a reply's head says about its body, by the rules of HTTP/1.1
// (RFC 9112, section 6): its status, the length it declares, whether it is
// chunked, and how its content is coded. A head whose framing cannot be
// trusted (two different lengths, a length beside chunking, a length that is
// not a number, a transfer coding other than chunked) or whose content
// coding the client cannot undo is refused as a whole: such a reply is a
// failed attempt, whatever its body.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrix {

enum class ContentCoding { kIdentity, kGzip, kDeflate };

enum class HeadFault {
    kNone,
    kStatusLine,        // no "HTTP/x.y NNN" first line
    kBadLength,         // a Content-Length that is not a decimal number
    kLengthsDiffer,     // two Content-Length values that differ
    kLengthAndChunked,  // a Content-Length beside Transfer-Encoding
    kTransferCoding,    // a transfer coding other than chunked
    kContentCoding,     // a content coding other than gzip or deflate, or more than one
};

struct ReplyHead {
    HeadFault fault = HeadFault::kNone;
    int status = 0;
    // Saturated at kHugeLength: a length that large fits no buffer anyway.
    std::optional<std::int64_t> contentLength;
    bool chunked = false;
    ContentCoding coding = ContentCoding::kIdentity;
};

inline constexpr std::int64_t kHugeLength = std::int64_t{1} << 62;

// The head's text: the status line, then header lines, each ended by LF or
// CR LF (the blank line that ends a head may be there or not). A header is
// matched by its whole name, in any letter case.
ReplyHead ReadReplyHead(std::string_view head);

// The status of a status line ("HTTP/1.1 200 OK" gives 200), 0 if it is none.
int StatusOfLine(std::string_view line);

}  // namespace tavrix
