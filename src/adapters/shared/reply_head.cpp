/*
 * Parses a reply head's text into a ReplyHead: status code, declared length, chunking and content
 * coding, with a fault when that framing is ambiguous or unsupported. ReadReplyHead splits the
 * text into lines, reads the first with StatusOfLine and hands each named field to a HeadReader,
 * which acts on the three framing fields only. The reader keeps the first fault it meets, and
 * Finish adds the checks that need every field seen.
 */
#include "shared/reply_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tavrix {
namespace {

// The sizes are compared first, so std::equal never reads past the end of b.
bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Calls `element` with each trimmed, non-empty element of a comma-separated
// field value; stops and returns false as soon as it does.
template <typename Element>
bool EachElement(std::string_view value, Element element) {
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view item = TrimBlanks(value.substr(0, comma));
        // Empty elements are skipped, not passed on: "5, ,5" calls element twice, and a value of
        // only commas never calls it.
        if (!item.empty() && !element(item)) return false;
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// A Content-Length element: digits only. nullopt for anything else.
std::optional<std::int64_t> LengthOf(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Saturates instead of overflowing: a value that one more digit would push past
        // kHugeLength goes straight to it, std::min catches the rest, and once there it stays,
        // while a later non-digit still fails.
        value = value > kHugeLength / 10 ? kHugeLength : std::min(kHugeLength, value * 10 + (c - '0'));
    }
    return value;
}

// Collects one head's framing fields into head_ in the head's order.
class HeadReader {
public:
    void Field(std::string_view name, std::string_view value) {
        if (SameNoCase(name, "Content-Length")) return Length(value);
        if (SameNoCase(name, "Transfer-Encoding")) return Transfer(value);
        if (SameNoCase(name, "Content-Encoding")) return Content(value);
    }

    ReplyHead Finish() {
        // Runs after every field, so a Transfer-Encoding beside a Content-Length is a fault
        // whichever line came first, and an empty Transfer-Encoding value, which leaves chunked
        // false, fails the next check.
        if (head_.fault == HeadFault::kNone && sawTransfer_ && head_.contentLength)
            Fail(HeadFault::kLengthAndChunked);
        if (head_.fault == HeadFault::kNone && sawTransfer_ && !head_.chunked) Fail(HeadFault::kTransferCoding);
        return head_;
    }

    // Only the first fault is kept, so a later check cannot replace the one that decided.
    void Fail(HeadFault fault) {
        if (head_.fault == HeadFault::kNone) head_.fault = fault;
    }

    ReplyHead head_;

private:
    void Length(std::string_view value) {
        bool any = false;
        // head_.contentLength persists across calls, so repeated Content-Length lines and list
        // elements must all agree: "5, 5" gives 5, "5, 6" gives kLengthsDiffer, and "5" then "x"
        // gives kBadLength.
        const bool ok = EachElement(value, [&](std::string_view item) {
            any = true;
            const std::optional<std::int64_t> length = LengthOf(item);
            if (!length) {
                Fail(HeadFault::kBadLength);
                return false;
            }
            if (head_.contentLength && *head_.contentLength != *length) {
                Fail(HeadFault::kLengthsDiffer);
                return false;
            }
            head_.contentLength = length;
            return true;
        });
        if (ok && !any) Fail(HeadFault::kBadLength);
    }

    // Chunked must be the last coding and the only one: the client undoes
    // no other transfer coding.
    void Transfer(std::string_view value) {
        sawTransfer_ = true;
        EachElement(value, [&](std::string_view item) {
            // "chunked" counts once: "chunked, chunked" fails at its second element and "chunked,
            // gzip" resets chunked to false and fails, so it stays true only as the sole coding.
            if (SameNoCase(item, "chunked") && !head_.chunked) {
                head_.chunked = true;
                return true;
            }
            head_.chunked = false;
            Fail(HeadFault::kTransferCoding);
            return false;
        });
    }

    void Content(std::string_view value) {
        EachElement(value, [&](std::string_view item) {
            // identity elements are passed over, so "identity, gzip" yields gzip; x-gzip maps to
            // the same coding as gzip.
            if (SameNoCase(item, "identity")) return true;
            ContentCoding coding;
            if (SameNoCase(item, "gzip") || SameNoCase(item, "x-gzip")) {
                coding = ContentCoding::kGzip;
            } else if (SameNoCase(item, "deflate")) {
                coding = ContentCoding::kDeflate;
            } else {
                Fail(HeadFault::kContentCoding);
                return false;
            }
            if (head_.coding != ContentCoding::kIdentity) {  // coded twice: one decoder only
                Fail(HeadFault::kContentCoding);
                return false;
            }
            head_.coding = coding;
            return true;
        });
    }

    bool sawTransfer_ = false;
};

}  // namespace

int StatusOfLine(std::string_view line) {
    // "HTTP/" DIGIT "." DIGIT, a blank, three digits, then a blank or the end.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.size() < 12 || !line.starts_with("HTTP/") || !digit(line[5]) || line[6] != '.' || !digit(line[7]))
        return 0;
    const std::size_t blank = 8;
    if (line[blank] != ' ') return 0;
    const std::string_view digits = line.substr(blank + 1, 3);
    if (line.size() > blank + 4 && line[blank + 4] != ' ') return 0;
    int code = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    return ec == std::errc{} && end == digits.data() + 3 && code >= 100 ? code : 0;
}

ReplyHead ReadReplyHead(std::string_view head) {
    HeadReader reader;
    bool first = true;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The first line is always taken as the status line, even when empty; a bad one records a
        // fault, but the fields are still read.
        if (first) {
            first = false;
            reader.head_.status = StatusOfLine(line);
            if (reader.head_.status == 0) reader.Fail(HeadFault::kStatusLine);
            continue;
        }
        if (line.empty()) break;  // the head's end
        // A folded continuation line, or one without a colon, names no field.
        if (line.front() == ' ' || line.front() == '\t') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        reader.Field(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)));
    }
    // An empty head text has no status line at all.
    if (first) reader.Fail(HeadFault::kStatusLine);
    return reader.Finish();
}

}  // namespace tavrix
