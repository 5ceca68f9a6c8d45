// A request read as its bytes arrive: where it ends, and what is refused
// before a byte of its body is read.
#include "server/request_reader.h"

#include <gtest/gtest.h>

namespace tavrix::server {
namespace {

using Verdict = RequestReader::Verdict;

// The body limit is 16384 bytes, so 16385 is the first declared length refused with 413; lines
// stop at 8192 bytes and heads at 64 KiB.
const RequestLimits kLimits{.maxLine = 8192, .maxHead = 64 * 1024, .maxBody = 16 * 1024};

// Each entry in fields must end in \r\n; with no body, Post(fields).size() is the head size that
// expected totals are built from.
std::string Post(const std::string& fields, const std::string& body = {}) {
    return "POST /rs/user/getFiles HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + body;
}

// status is filled only when refused and the sizes only when complete, so the defaulted operator==
// never compares values left over from another verdict.
struct Outcome {
    Verdict verdict;
    int status = 0;            // when refused
    std::size_t size = 0;      // when complete
    std::size_t bodySize = 0;  // when complete
    bool expectsContinue = false;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print both outcomes when EXPECT_EQ fails, showing the verdict as its integer.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "verdict " << static_cast<int>(o.verdict) << " status " << o.status << " size "
               << o.size << " body " << o.bodySize << " continue " << o.expectsContinue;
}

// expectsContinue is read for every verdict, because the 100-continue case is still kNeedMore.
Outcome Of(const RequestReader& reader, Verdict verdict) {
    Outcome o{verdict};
    if (verdict == Verdict::kRefused) o.status = reader.Status();
    if (verdict == Verdict::kComplete) {
        o.size = reader.Size();
        o.bodySize = reader.BodySize();
    }
    o.expectsContinue = reader.ExpectsContinue();
    return o;
}

// All bytes at once, and the same bytes arriving one at a time.
std::pair<Outcome, Outcome> ReadBothWays(const std::string& bytes) {
    RequestReader whole(kLimits);
    const Outcome atOnce = Of(whole, whole.Read(bytes));
    RequestReader piecewise(kLimits);
    Verdict verdict = Verdict::kNeedMore;
    // Each call passes the whole prefix received so far, not only the new byte, starting with an
    // empty view. The loop stops at the first verdict other than kNeedMore, and n reaches
    // bytes.size() so the full input is tried last.
    for (std::size_t n = 0; n <= bytes.size() && verdict == Verdict::kNeedMore; ++n)
        verdict = piecewise.Read(std::string_view(bytes).substr(0, n));
    return {atOnce, Of(piecewise, verdict)};
}

TEST(RequestReader, WhereARequestEndsAndWhatIsRefused) {
    const std::string get = "GET /a?sn=1 HTTP/1.0\r\nHost: x\r\n\r\n";
    const std::string next = "GET /b HTTP/1.1\r\n\r\n";
    const std::string limitBody(16 * 1024, 'b');
    std::string padding;
    while (padding.size() < 65 * 1024) padding += "X-Padding: " + std::string(1000, 'p') + "\r\n";
    // size is the bytes of the request itself, head plus declared body; body is the declared
    // length; trailing bytes such as a next request are not counted.
    const auto complete = [](std::size_t size, std::size_t body, bool cont = false) {
        return Outcome{Verdict::kComplete, 0, size, body, cont};
    };
    const auto refused = [](int status) { return Outcome{Verdict::kRefused, status}; };
    const Outcome needMore{Verdict::kNeedMore};
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
    };
    // Refusals come from the head before any body arrives. 413 is for a length over the limit,
    // even one too large for any integer type; 411 is for chunked, even alongside a length; 415 is
    // for any encoding but identity. 400 covers malformed or conflicting lengths, bare line feeds,
    // over-long lines and oversized heads. A repeated equal length is accepted. A bad request line
    // is refused only once its head has ended. The 100-continue flag is set only for HTTP/1.1 with
    // a body still to come, and the value's case does not matter.
    const std::vector<Case> cases = {
        {"a head without a body", get, complete(get.size(), 0)},
        {"the next request is not part of it", get + next, complete(get.size(), 0)},
        {"a body by its length, and no further", Post("Content-Length: 5\r\n", "abcde") + next,
         complete(Post("Content-Length: 5\r\n").size() + 5, 5)},
        {"a body not all there yet", Post("Content-Length: 5\r\n", "abc"), needMore},
        {"a head not all there yet", "GET /a HTTP/1.1\r\nHost: x\r\n", needMore},
        {"a body as long as the limit", Post("Content-Length: 16384\r\n", limitBody),
         complete(Post("Content-Length: 16384\r\n").size() + limitBody.size(), limitBody.size())},
        {"the same length twice", Post("Content-Length: 2\r\ncontent-length: 2\r\n", "ab"),
         complete(Post("Content-Length: 2\r\ncontent-length: 2\r\n").size() + 2, 2)},
        {"a length of zeros", Post("Content-Length: 000\r\n"),
         complete(Post("Content-Length: 000\r\n").size(), 0)},
        {"identity is no encoding",
         Post("Content-Encoding: identity\r\nContent-Length: 1\r\n", "a"),
         complete(Post("Content-Encoding: identity\r\nContent-Length: 1\r\n").size() + 1, 1)},
        {"a body one byte over the limit", Post("Content-Length: 16385\r\n"), refused(413)},
        {"a body of 100 MB", Post("Content-Length: 104857600\r\n"), refused(413)},
        {"a length beyond any count", Post("Content-Length: 99999999999999999999999999\r\n"),
         refused(413)},
        {"chunked", Post("Transfer-Encoding: chunked\r\n"), refused(411)},
        {"chunked with a length", Post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
         refused(411)},
        {"compressed", Post("Content-Encoding: gzip\r\nContent-Length: 5\r\n"), refused(415)},
        {"a length that is not a number", Post("Content-Length: five\r\n"), refused(400)},
        {"a negative length", Post("Content-Length: -1\r\n"), refused(400)},
        {"a list of lengths", Post("Content-Length: 5, 5\r\n"), refused(400)},
        {"two different lengths", Post("Content-Length: 5\r\nContent-Length: 6\r\n"), refused(400)},
        {"100-continue awaited",
         "POST /a HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n",
         Outcome{Verdict::kNeedMore, 0, 0, 0, true}},
        {"no 100-continue for HTTP/1.0",
         "POST /a HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", needMore},
        {"no 100-continue without a body", "POST /a HTTP/1.1\r\nExpect: 100-continue\r\n\r\n",
         complete(std::string("POST /a HTTP/1.1\r\nExpect: 100-continue\r\n\r\n").size(), 0)},
        {"a bad request line, refused once its head is read", "GARBAGE\r\nHost: x\r\n\r\n" + get,
         refused(400)},
        {"a bad request line before the end of its head", "GARBAGE\r\nHost: x\r\n", needMore},
        {"bare line feeds", "GET /a HTTP/1.1\nHost: x\n\n", refused(400)},
        {"a request line too long", "GET /" + std::string(9000, 'a'), refused(400)},
        {"a header line too long", "GET /a HTTP/1.1\r\nX: " + std::string(9000, 'x'), refused(400)},
        {"a head too large", "GET /a HTTP/1.1\r\n" + padding, refused(400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readings must give the expected outcome, so the verdict cannot depend on how the
        // bytes were split.
        const auto [atOnce, piecewise] = ReadBothWays(c.bytes);
        EXPECT_EQ(atOnce, c.outcome);
        EXPECT_EQ(piecewise, c.outcome);
    }
}

// The target is kept raw, both question marks included, and a field line that runs into a bare
// line feed is dropped. In this head the fields are Host and Content-Length only, and the request
// is still complete.
TEST(RequestReader, TheHeadAsHttplibWillGetIt) {
    RequestReader reader(kLimits);
    ASSERT_EQ(reader.Read("POST /a?b?sn=1 HTTP/1.0\r\nHost: x\r\nbare: line\nContent-Length: 2\r\n"
                          "\r\nab"),
              Verdict::kComplete);
    ASSERT_TRUE(reader.Head());
    EXPECT_EQ(reader.Head()->line, (RequestLine{"POST", "/a?b?sn=1", "HTTP/1.0"}));
    EXPECT_EQ(reader.Head()->fields, (std::vector<std::string>{"Host: x", "Content-Length: 2"}));
}

// The reason quotes the refused length, and a later Read, even with the whole body present, still
// returns kRefused.
TEST(RequestReader, ARefusalSaysWhy) {
    RequestReader reader(kLimits);
    ASSERT_EQ(reader.Read(Post("Content-Length: 20000\r\n")), Verdict::kRefused);
    EXPECT_NE(reader.Reason().find("20000"), std::string::npos) << reader.Reason();
    EXPECT_TRUE(reader.Head()) << "the head was read: the log shows its request line";
    // The verdict stands whatever comes after.
    EXPECT_EQ(reader.Read(Post("Content-Length: 20000\r\n", std::string(20000, 'a'))),
              Verdict::kRefused);
}

}  // namespace
}  // namespace tavrix::server
