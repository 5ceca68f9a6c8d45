// CHttpClient against a loopback server that records the raw request bytes.
#include "http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "support/raw_http_server.h"
#include "support/shown_pieces.h"

namespace tavrix {
namespace {

using test::HttpReply;
using test::RawHttpServer;
using test::ScriptedReply;

// The two values fill the connect and idle time-outs in that order, as kQuick below names them: 2
// s to connect, 1 s of silence. The 1 s idle limit keeps StalledServerTimesOut short.
HttpTimeouts ShortTimeouts() { return {std::chrono::milliseconds(2000), std::chrono::seconds(1)}; }

// Splits only the head of a raw request, meaning the part before the first blank line, at each
// CRLF. For example, "GET / HTTP/1.0\r\nA: b\r\n\r\nx" gives {"GET / HTTP/1.0", "A: b"}. With no
// blank line the whole text counts as head.
std::vector<std::string> Lines(std::string_view raw) {
    std::vector<std::string> lines;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    std::string_view head = raw.substr(0, headEnd);
    // The loop runs while pos <= size, so an empty head still gives one empty line and lines[0]
    // always exists. After the last line, pos jumps two past the end and the loop stops.
    for (std::size_t pos = 0; pos <= head.size();) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        lines.emplace_back(head.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Everything after the first blank line. This expects the raw request to hold that blank line.
std::string BodyOf(std::string_view raw) { return std::string(raw.substr(raw.find("\r\n\r\n") + 4)); }

// The address is left with port zero, so bind lets the kernel choose a free loopback port.
// getsockname then reads back which port it chose.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // nothing listens there any more
    return ntohs(addr.sin_port);
}

// Each test gets its own server and client. The server is declared first, so it is built before
// the client.
class HttpClientTest : public ::testing::Test {
protected:
    RawHttpServer server;
    CHttpClient client{g_userAgent, ShortTimeouts()};
};

// Checks four things: the request line, the five fixed headers in order, exactly one User-Agent,
// and that no header name appears twice regardless of case. It also checks that the form body goes
// out as its raw bytes, including the two-byte é.
TEST_F(HttpClientTest, PostCarriesRequestLineFixedHeadersInOrderAndUtf8Body) {
    server.Push({HttpReply("ok")});
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/rs/user/getFiles", "dirPath=%2Fallfile&sn=\xC3\xA9 x",
                              reply),
              kHttpOk);
    EXPECT_EQ(reply, "ok");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto lines = Lines(requests[0]);
    EXPECT_EQ(lines[0], "POST /rs/user/getFiles HTTP/1.0");

    // seenFixed gathers matches in the order they were sent. Comparing it with this list therefore
    // proves both presence and order, while still letting other headers sit between them.
    const std::vector<std::string> fixed = {
        "Accept: *,*/*",
        "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded",
        "Accept-Encoding: gzip, deflate",
        "Connection: Keep-Alive",
    };
    std::vector<std::string> seenFixed;
    int userAgents = 0;
    std::map<std::string, int> names;
    // Starts at 1 to skip the request line. Names are lower-cased before counting, so "Host" and
    // "host" would count as a repeat.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A line without a colon has find return npos, so the whole line is taken as its name.
        const std::string name = lines[i].substr(0, lines[i].find(':'));
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ++names[lower];
        if (std::find(fixed.begin(), fixed.end(), lines[i]) != fixed.end()) seenFixed.push_back(lines[i]);
        if (lines[i] == std::string("User-Agent: ") + g_userAgent) ++userAgents;
    }
    EXPECT_EQ(seenFixed, fixed) << "the five fixed headers, in their order";
    EXPECT_EQ(userAgents, 1);
    for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << "header repeated: " << name;
    EXPECT_EQ(BodyOf(requests[0]), "dirPath=%2Fallfile&sn=\xC3\xA9 x") << "UTF-8 bytes, no terminator";
}

// rfind(prefix, 0) == 0 is a starts-with test. So no line of the GET may begin with a
// Content-Length header, and its body after the blank line must be empty.
TEST_F(HttpClientTest, GetCarriesTheFixedHeadersButNoBody) {
    server.Push({HttpReply("abc")});
    std::array<char, 16> buffer{};
    std::int64_t size = -1;
    ASSERT_EQ(client.GetByLength(server.Base() + "/rs/x?sn=1", {}, size, buffer), kHttpOk);
    const std::string raw = server.Requests().at(0);
    const auto lines = Lines(raw);
    EXPECT_EQ(lines[0], "GET /rs/x?sn=1 HTTP/1.0");
    for (const char* h : {"Accept: *,*/*", "Accept-Language: zh-cn",
                          "Content-Type: application/x-www-form-urlencoded",
                          "Accept-Encoding: gzip, deflate", "Connection: Keep-Alive"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), h), lines.end()) << h;
    EXPECT_EQ(BodyOf(raw), "");
    for (const auto& line : lines) EXPECT_NE(line.rfind("Content-Length:", 0), 0u) << line;
}

TEST_F(HttpClientTest, EmptyBodySendsNoBodyBytes) {
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/p", "", reply), kHttpOk);
    EXPECT_EQ(BodyOf(server.Requests().at(0)), "");
}

// Each pair is the object as given and as sent. Existing percent signs are escaped again (%2F
// becomes %252F). Non-ASCII bytes are encoded, and dot segments are resolved, with ".." above the
// root stopping at "/". The characters &, = and + pass as they are.
TEST_F(HttpClientTest, UrlObjectGoesOutEscapedAndWhole) {
    struct Case {
        std::string object;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"/a b/c.bin?sn=A%2FB&x=\xC3\xA9", "/a%20b/c.bin?sn=A%252FB&x=%C3%A9"},
        {"/x/./y/../z?sn=%2F+", "/x/z?sn=%252F+"},
        {"/\xC3\xA9t\xC3\xA9.bin?sn=1", "/%C3%A9t%C3%A9.bin?sn=1"},
        {"/q\"<>.bin", "/q%22%3C%3E.bin"},
        {"/a&b=c+d", "/a&b=c+d"},
        {"/../../etc", "/etc"},
        {"/a#b.bin?sn=DV#01", "/a%23b.bin?sn=DV%2301"},  // no "#" starts a fragment
    };
    // One reply is pushed per case and only the latest request is read with back(), so earlier
    // cases cannot disturb the check.
    for (const Case& c : cases) {
        server.Push({HttpReply("")});
        std::string reply;
        ASSERT_EQ(client.RequestText("GET", server.Base() + c.object, {}, reply), kHttpOk) << c.object;
        EXPECT_EQ(Lines(server.Requests().back())[0], "GET " + c.sent + " HTTP/1.0") << c.object;
    }
}

// The ftp URL points at the live server's port, so any attempt to connect would show up in
// Connections(). All three URLs must fail before that, leaving reply and size as they were.
TEST_F(HttpClientTest, UnsupportedSchemeSendsNothingAndLeavesOutputsAlone) {
    std::string reply = "unchanged";
    EXPECT_EQ(client.PostText("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/x", "a=1", reply),
              kHttpFailed);
    EXPECT_EQ(reply, "unchanged");
    std::array<char, 8> buffer{};
    std::int64_t size = 77;
    EXPECT_EQ(client.GetByLength("file:///etc/passwd", {}, size, buffer), kHttpFailed);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(client.RequestText("GET", "no scheme at all", {}, reply), kHttpFailed);
    EXPECT_EQ(server.Connections(), 0);
}

// FreePort gives a port nothing listens on, so the connection is refused. The same client must
// then still serve the next request normally.
TEST_F(HttpClientTest, RefusedConnectionFailsAndTheNextRequestWorks) {
    std::string reply = "unchanged";
    EXPECT_EQ(client.PostText("http://127.0.0.1:" + std::to_string(FreePort()) + "/x", "a", reply),
              kHttpFailed);
    EXPECT_EQ(reply, "unchanged");
    server.Push({HttpReply("fine")});
    EXPECT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, "fine");
}

// The pushed reply stalls, so the 1 s idle limit from ShortTimeouts ends the post with
// kHttpTimeout and leaves reply alone.
TEST_F(HttpClientTest, StalledServerTimesOut) {
    server.Push({.bytes = "", .stall = true});
    std::string reply = "unchanged";
    EXPECT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpTimeout);
    EXPECT_EQ(reply, "unchanged");
}

TEST_F(HttpClientTest, BytesArriveUndecoded) {
    // A body that claims gzip is handed over as it came.
    const std::string gz("\x1f\x8b\x08\x00garbage", 12);
    std::array<char, 64> buffer{};
    std::int64_t size = 0;
    server.Push({HttpReply(gz, 200, "Content-Encoding: gzip\r\n")});
    EXPECT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    EXPECT_EQ(std::string(buffer.data(), size), gz);

    server.Push({HttpReply(gz, 200, "Content-Encoding: gzip\r\n")});
    EXPECT_EQ(client.GetByLength(server.Base() + "/x", {}, size, buffer), kHttpOk);
    EXPECT_EQ(std::string(buffer.data(), size), gz);
}

// Both reads must overwrite their outputs with an empty result: reply goes from "old" to "", and
// size goes from 5 to 0.
TEST_F(HttpClientTest, EmptyBody) {
    server.Push({HttpReply("")});
    std::string reply = "old";
    EXPECT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, "");
    server.Push({HttpReply("")});
    std::array<char, 8> buffer{};
    std::int64_t size = 5;
    EXPECT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    EXPECT_EQ(size, 0);
}

// The server sends the 3000-byte body in 700-byte writes: 700, 700, 700, 700, then 200. Both the
// buffer read and the text read must join them into one body.
TEST_F(HttpClientTest, BodyArrivingInPiecesIsReadWhole) {
    std::string body(3000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    server.Push({.bytes = HttpReply(body), .piece = 700});
    std::vector<char> buffer(4096);
    std::int64_t size = 0;
    ASSERT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    ASSERT_EQ(size, 3000);
    EXPECT_EQ(std::string(buffer.data(), 3000), body);

    server.Push({.bytes = HttpReply(body), .piece = 700});
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, body);
}

TEST_F(HttpClientTest, TextReplyCountsEachKilobyteUpToItsFirstZeroByte) {
    // Bytes 0-9 and 10-1023 share the first 1024-byte piece: the zero at 10
    // ends that piece's text; the next piece counts again from its start.
    std::string body(1500, 'x');
    body[10] = '\0';
    body[1024] = 'Y';
    // Continuing the trace, bytes 1025 to 1029 are the five 'x' before the zero at 1030. The
    // remaining bytes of the 476-byte second piece are dropped.
    body[1030] = '\0';
    server.Push({HttpReply(body)});
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, std::string(10, 'x') + "Y" + std::string(5, 'x'));
}

// The span covers only the first 16 of 32 bytes. The 40-byte body must still give kHttpOk with a
// size above 16, while bytes 16 to 31 keep their '#'.
TEST_F(HttpClientTest, BodyLargerThanTheBufferIsReportedNotWrittenPast) {
    std::array<char, 32> memory;
    memory.fill('#');
    std::span<char> buffer(memory.data(), 16);
    server.Push({HttpReply(std::string(40, 'z'))});
    std::int64_t size = 0;
    ASSERT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    EXPECT_GT(size, 16);
    EXPECT_EQ(std::string(memory.data() + 16, 16), std::string(16, '#'));
}

// Replies a server may send, broken or hostile, and what each read makes of
// them. No reply may hold the client for ever, fill its memory, pass an error
// page off as a file, or write past the caller's buffer.
enum class Read { kText, kToBuffer, kByLength };

// The cases' buffer size. The 17-byte "over capacity" case is one byte too long for it.
constexpr std::size_t kBufferSize = 16;
constexpr std::size_t kGuardSize = 16;        // after the buffer: never written
// size sentinel meaning the expected size is delivered.size().
constexpr std::int64_t kSizeOfDelivered = -1;
// Only size > kBufferSize is checked for this; the buffer's contents are not.
constexpr std::int64_t kAboveBuffer = -2;     // the body did not fit
// Written into size before a buffer read, so a failed read can be seen to have left size alone.
constexpr std::int64_t kUnset = -99;
// Put in the text reply before a read; a failed text read must leave it.
constexpr const char* kUntouched = "untouched";

// The default time-outs of a HostileCase.
constexpr HttpTimeouts kQuick{.connect = std::chrono::seconds(2), .idle = std::chrono::seconds(1)};
// Shorter than the time a dripped status line takes to complete.
constexpr HttpTimeouts kShortIdle{.connect = std::chrono::seconds(2),
                                  .idle = std::chrono::milliseconds(250)};
// At least 1 KiB in every 300 ms.
constexpr HttpTimeouts kShortStallWindow{.connect = std::chrono::seconds(2),
                                         .idle = std::chrono::seconds(1),
                                         .stallWindow = std::chrono::milliseconds(300),
                                         .stallBytes = 1024};
// 64 << 10 is 65536 bytes of text and 8 << 10 is 8192 bytes of headers.
constexpr HttpLimits kSmallLimits{.maxText = 64 << 10, .maxHeaders = 8 << 10};

// Each pad line is 109 bytes ("X-Pad: " is 7, plus 100 'p', plus CRLF). Lines are added until the
// total reaches the target: 4096 gives 38 lines (4142 bytes) and 8192 gives 76 lines (8284 bytes).
std::string HeaderLines(std::size_t bytes) {
    std::string lines;
    while (lines.size() < bytes) lines += "X-Pad: " + std::string(100, 'p') + "\r\n";
    return lines;
}

std::string Repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// For a buffer read with the default size, success means size equals delivered.size(), the buffer
// starts with delivered, and the rest of the buffer is still '#'.
struct HostileCase {
    const char* name;
    Read read;
    ScriptedReply reply;
    int result;
    std::string delivered = {};            // on kHttpOk: the text, or the buffer's start
    std::int64_t size = kSizeOfDelivered;  // on kHttpOk, for the buffer reads
    HttpTimeouts timeouts = kQuick;
    HttpLimits limits = kSmallLimits;
};

// Each reply to a fresh client, so that one case's connection cannot matter
// to the next.
void Expect(const std::vector<HostileCase>& cases) {
    // One server serves every case in turn, while each case gets a new client with its own
    // time-outs and limits.
    RawHttpServer server;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.Push(c.reply);
        CHttpClient client(g_userAgent, c.timeouts, c.limits);
        const std::string url = server.Base() + "/f";
        // A text read needs no buffer checks: on success the reply must equal delivered, otherwise
        // it must still be kUntouched.
        if (c.read == Read::kText) {
            std::string reply = kUntouched;
            ASSERT_EQ(client.RequestText("POST", url, "a", reply), c.result);
            EXPECT_EQ(reply, c.result == kHttpOk ? c.delivered : kUntouched);
            continue;
        }

        // 32 bytes all set to '#'. The read only ever sees the first 16, and the last 16 act as a
        // guard that must stay intact.
        std::array<char, kBufferSize + kGuardSize> memory;
        memory.fill('#');
        const std::span<char> buffer(memory.data(), kBufferSize);
        std::int64_t size = kUnset;
        test::ShownPieces shown(buffer);
        // kToBuffer posts the body "a", while kByLength sends a GET with no body. Both get the
        // same buffer and observer.
        const int result = c.read == Read::kToBuffer
                               ? client.RequestToBuffer("POST", url, "a", size, buffer, shown.Observer())
                               : client.RequestByLength("GET", url, {}, size, buffer, shown.Observer());
        ASSERT_EQ(result, c.result);
        EXPECT_EQ(std::string(memory.data() + kBufferSize, kGuardSize), std::string(kGuardSize, '#'))
            << "written past the buffer";
        test::ExpectShownIsStored(shown, buffer, '#');
        // For example, "over capacity" gives size 17 and an empty delivered, so filled is 0 and
        // all 16 buffer bytes must still be '#'. Likewise the 204 case expects size 0 and an
        // untouched buffer.
        if (result != kHttpOk) {
            EXPECT_EQ(size, kUnset);
        } else if (c.size == kAboveBuffer) {
            EXPECT_GT(size, static_cast<std::int64_t>(kBufferSize));
        } else {
            EXPECT_EQ(size, c.size == kSizeOfDelivered ? static_cast<std::int64_t>(c.delivered.size())
                                                       : c.size);
            const std::size_t filled = c.delivered.size();
            EXPECT_EQ(std::string(memory.data(), filled), c.delivered);
            EXPECT_EQ(std::string(memory.data() + filled, kBufferSize - filled),
                      std::string(kBufferSize - filled, '#'));
        }
    }
}

// Ten bytes; "a" as a chunk size is hexadecimal for these 10.
const std::string kBody = "0123456789";
// This head has no closing blank line. Each case appends either that line or more header lines.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";

// A download takes only a 2xx reply: an error page or a redirect is no file.
// A listing reads any (a refusal comes as a 404 with a JSON body).
TEST(HttpClientEdges, DownloadsTakeOnlySuccessReplies) {
    const std::string page = "<html>Not Found</html>";
    const std::string refusal = R"({"returnCode":"0001"})";
    // Buffer and by-length reads reject the 404, 500, 301 and 302 replies. A 100 followed by a
    // 200, a 203 and a 204 all succeed. Text reads pass the 404 and 302 bodies through as they
    // are.
    Expect({
        {.name = "404 to the buffer", .read = Read::kToBuffer, .reply = {HttpReply(page, 404)},
         .result = kHttpFailed},
        {.name = "500 by length", .read = Read::kByLength, .reply = {HttpReply(page, 500)},
         .result = kHttpFailed},
        {.name = "301 by length is not followed", .read = Read::kByLength,
         .reply = {"HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 3\r\n\r\nabc"},
         .result = kHttpFailed},
        {.name = "302 to the buffer is not followed", .read = Read::kToBuffer,
         .reply = {"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/x\r\n\r\nabc"},
         .result = kHttpFailed},
        {.name = "interim 100, then 200", .read = Read::kByLength,
         .reply = {"HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(kBody)}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "203 is a success", .read = Read::kToBuffer, .reply = {HttpReply(kBody, 203)},
         .result = kHttpOk, .delivered = kBody},
        {.name = "204 without a body", .read = Read::kByLength,
         .reply = {"HTTP/1.1 204 No Content\r\n\r\n"}, .result = kHttpOk, .size = 0},
        {.name = "404 listing is delivered", .read = Read::kText, .reply = {HttpReply(refusal, 404)},
         .result = kHttpOk, .delivered = refusal},
        {.name = "302 listing is delivered", .read = Read::kText,
         .reply = {HttpReply(refusal, 302, "Location: /elsewhere\r\n")}, .result = kHttpOk,
         .delivered = refusal},
    });
}

// Reading by length: the raw "Content-Length:" line decides; without a
// length in it the body runs to its end.
TEST(HttpClientEdges, ByLengthReadsTheDeclaredLengthOrToTheEnd) {
    // Worked examples from these cases. "declared 4, more follows" delivers "0123". "over
    // capacity" reports 17 and writes nothing into the 16-byte buffer. The chunked reply with "a"
    // yields the 10 bytes and ignores the trailer's length. A negative length, a short body and a
    // non-numeric length all fail.
    Expect({
        {.name = "exact", .read = Read::kByLength, .reply = {HttpReply(kBody)}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "blanks around the value", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length:  10 \r\n\r\n" + kBody}, .result = kHttpOk,
         .delivered = kBody},
        // The transport frames the body by its own reading of the value (1):
        // shorter than the declared 10, a failed attempt.
        {.name = "blanks inside the value", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Length: 1 0\r\n\r\n" + kBody}, .result = kHttpFailed},
        {.name = "lower-case name", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\ncontent-length: 10\r\n\r\n" + kBody}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "upper-case name, connection kept open", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 4\r\n\r\n0123", .keepOpen = true},
         .result = kHttpOk, .delivered = "0123"},
        {.name = "no length: read to the close", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\n\r\n" + kBody}, .result = kHttpOk, .delivered = kBody},
        // The transport refuses such a reply: a failed attempt, never a file of no bytes.
        {.name = "no digits in the length", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n" + kBody}, .result = kHttpFailed},
        {.name = "no length: chunked", .read = Read::kByLength,
         .reply = {kChunkedHead + "\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n"}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "no length: chunked, a length in the trailer", .read = Read::kByLength,
         .reply = {kChunkedHead + "\r\na\r\n" + kBody + "\r\n0\r\nContent-Length: 0\r\n\r\n"},
         .result = kHttpOk, .delivered = kBody},
        {.name = "no length: more than the buffer", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\n\r\n" + std::string(40, 'z')}, .result = kHttpOk,
         .size = kAboveBuffer},
        {.name = "no length: more than the buffer, in pieces", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n" + std::string(40, 'z'), .piece = 6},
         .result = kHttpOk, .size = kAboveBuffer},
        {.name = "to the end, more than the buffer, in pieces", .read = Read::kToBuffer,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n" + std::string(40, 'z'), .piece = 6},
         .result = kHttpOk, .size = kAboveBuffer},
        {.name = "declared 4, more follows", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n" + kBody}, .result = kHttpOk,
         .delivered = "0123"},
        {.name = "body ends early, in pieces", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n012345", .piece = 3},
         .result = kHttpFailed},
        {.name = "zero", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, .result = kHttpOk, .size = 0},
        {.name = "negative", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Length: -4\r\n\r\n" + kBody}, .result = kHttpFailed},
        {.name = "body ends early", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"}, .result = kHttpFailed},
        {.name = "close-delimited body shorter than a length named inside another header",
         .read = Read::kByLength, .reply = {"HTTP/1.0 200 OK\r\nX-Content-Length: 10\r\n\r\n01234"},
         .result = kHttpFailed},
        {.name = "over capacity", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'q')},
         .result = kHttpOk, .size = 17},
    });
}

// Once the declared bytes are in, nothing that follows is waited for.
TEST(HttpClientEdges, ByLengthStopsAtTheDeclaredLength) {
    // Each reply keeps sending or stalls after the declared bytes. The read still returns kHttpOk
    // within kQuick's 1 s idle limit, so it must have stopped reading at the length.
    Expect({
        {.name = "zero, then a chunked body that never ends", .read = Read::kByLength,
         .reply = {.bytes = kChunkedHead + "Content-Length: 0\r\n\r\n", .stall = true},
         .result = kHttpOk, .size = 0},
        {.name = "declared 10, then a chunked body that never ends", .read = Read::kByLength,
         .reply = {.bytes = kChunkedHead + "Content-Length: 10\r\n\r\na\r\n" + kBody + "\r\n",
                   .stall = true},
         .result = kHttpOk, .delivered = kBody},
        {.name = "declared 10, then chunks without end", .read = Read::kByLength,
         .reply = {.bytes = kChunkedHead + "Content-Length: 10\r\n\r\n4\r\n0123\r\n6\r\n456789\r\n",
                   .repeat = "4\r\nmore\r\n"},
         .result = kHttpOk, .delivered = kBody},
        {.name = "declared 10 in another header, then bytes without end", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\nX-Content-Length: 10\r\n\r\n" + kBody,
                   .repeat = "more"},
         .result = kHttpOk, .delivered = kBody},
    });
}

TEST(HttpClientEdges, RepliesAreBoundedInSize) {
    // 65536 'j' is the largest accepted text; one byte more fails. For headers, HeaderLines(4096)
    // is 4142 bytes and passes, while HeaderLines(8192) is 8284 bytes and fails. The 40 interim
    // "100 Continue" replies (25 bytes each) must also fail.
    const std::string atLimit(kSmallLimits.maxText, 'j');
    Expect({
        {.name = "listing at the text limit", .read = Read::kText, .reply = {HttpReply(atLimit)},
         .result = kHttpOk, .delivered = atLimit},
        {.name = "listing above the text limit", .read = Read::kText,
         .reply = {HttpReply(atLimit + "j")}, .result = kHttpFailed},
        {.name = "listing without end", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n", .repeat = std::string(4096, 'j')},
         .result = kHttpFailed},
        {.name = "header block within the bound", .read = Read::kText,
         .reply = {"HTTP/1.1 200 OK\r\n" + HeaderLines(kSmallLimits.maxHeaders / 2) +
                   "Content-Length: 2\r\n\r\nok"},
         .result = kHttpOk, .delivered = "ok"},
        {.name = "header block above the bound", .read = Read::kText,
         .reply = {"HTTP/1.1 200 OK\r\n" + HeaderLines(kSmallLimits.maxHeaders) +
                   "Content-Length: 2\r\n\r\nok"},
         .result = kHttpFailed},
        {.name = "header lines without end", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\n", .repeat = HeaderLines(1024)},
         .result = kHttpFailed},
        {.name = "interim replies without end", .read = Read::kToBuffer,
         .reply = {.bytes = "", .repeat = Repeated("HTTP/1.1 100 Continue\r\n\r\n", 40)},
         .result = kHttpFailed},
    });
}

// Every byte that comes is traffic, a header line's too; a reply that only
// trickles in is given up all the same.
TEST(HttpClientEdges, RepliesAreBoundedInTime) {
    // The first reply is 21 bytes sent one every 40 ms, about 840 ms in all. That is above the 250
    // ms idle limit, yet it succeeds because no single gap reaches that limit. One byte per 50 ms
    // is about 6 bytes per 300 ms, far under 1024, so those replies time out. 2048 bytes per 20 ms
    // passes.
    Expect({
        {.name = "status line dripped slower than the idle time-out in all", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\nok", .piece = 1,
                   .pause = std::chrono::milliseconds(40)},
         .result = kHttpOk, .delivered = "ok", .timeouts = kShortIdle},
        {.name = "body dripped below the minimum rate", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n", .repeat = "x", .piece = 1,
                   .pause = std::chrono::milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "header dripped below the minimum rate", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\nX-Slow: ", .repeat = "s", .piece = 1,
                   .pause = std::chrono::milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "steady reply above the minimum rate", .read = Read::kText,
         .reply = {.bytes = HttpReply(std::string(32 << 10, 's')), .piece = 2048,
                   .pause = std::chrono::milliseconds(20)},
         .result = kHttpOk, .delivered = std::string(32 << 10, 's'), .timeouts = kShortStallWindow},
    });
}

// A body many receive buffers long, framed by its length or chunked, is
// stored whole and shown piece by piece, in order, where each piece lies.
TEST(HttpClientDownloads, LargeBodyIsShownWholeInOrder) {
    // Returns the body and the same body as a chunked reply after kChunkedHead.
    const auto [body, chunked] = test::MakeLargeBody(kChunkedHead);
    struct Case {
        const char* name;
        Read read;
        std::string reply;
    };
    const Case cases[] = {
        {"to the end, by its length", Read::kToBuffer, HttpReply(body)},
        {"to the end, chunked", Read::kToBuffer, chunked},
        {"by length", Read::kByLength, HttpReply(body)},
        {"by length, chunked", Read::kByLength, chunked},
    };
    RawHttpServer server;
    CHttpClient client(g_userAgent, ShortTimeouts());
    // 4 << 20 is 4 MiB. One client and one server serve all four cases; each reply arrives in 64
    // KiB writes with no pause.
    std::vector<char> buffer(4 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Push({.bytes = c.reply, .piece = 64 << 10, .pause = std::chrono::milliseconds(0)});
        test::ShownPieces shown(buffer);
        std::int64_t size = 0;
        const int result = c.read == Read::kToBuffer
                               ? client.RequestToBuffer("POST", server.Base() + "/f", "a", size, buffer,
                                                        shown.Observer())
                               : client.RequestByLength("GET", server.Base() + "/f", {}, size, buffer,
                                                        shown.Observer());
        ASSERT_EQ(result, kHttpOk);
        ASSERT_EQ(size, static_cast<std::int64_t>(body.size()));
        test::ExpectShownWhole(shown, body, buffer);
    }
}

TEST_F(HttpClientTest, ConnectionIsReusedBetweenRequests) {
    // All three replies keep the connection open, so three posts must share one connection.
    for (int i = 0; i < 3; ++i) server.Push({.bytes = HttpReply(std::string("r") + std::to_string(i)), .keepOpen = true});
    std::string reply;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
        EXPECT_EQ(reply, "r" + std::to_string(i));
    }
    EXPECT_EQ(server.Connections(), 1);

    // Downloads of either kind keep it too.
    std::array<char, 16> buffer{};
    std::int64_t size = 0;
    // The downloads alternate, by length and then to the buffer. With i = 0 they take file0 and
    // file1; with i = 1 they take file2 and file3. There is still one connection at the end.
    for (int i = 0; i < 4; ++i) server.Push({.bytes = HttpReply("file" + std::to_string(i)), .keepOpen = true});
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(client.GetByLength(server.Base() + "/rs/a.bin?sn=1", {}, size, buffer), kHttpOk);
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), "file" + std::to_string(2 * i));
        ASSERT_EQ(client.PostToBuffer(server.Base() + "/rs/d", "file=x", size, buffer), kHttpOk);
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), "file" + std::to_string(2 * i + 1));
    }
    EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
}  // namespace tavrix
