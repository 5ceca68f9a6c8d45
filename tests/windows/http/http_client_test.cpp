// CHttpClient on WinINet against a Winsock loopback server that records the
// raw request bytes. WinINet adds headers of its own (Host, User-Agent,
// Content-Length, Cache-Control), so the request checks look at what is the
// client's: the request line, the five fixed headers in order, the user
// agent and the body bytes.
#include "http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

#include "loopback_http_server.h"
#include "support/shown_pieces.h"

namespace tavrix {
namespace {

using test::HttpReply;
using test::LoopbackHttpServer;
using test::ScriptedReply;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Only connect and idle are set here: two seconds to connect and one second of silence before a
// read gives up.
constexpr HttpTimeouts kQuick{.connect = seconds(2), .idle = seconds(1)};
// At least 1 KiB in every 400 ms.
constexpr HttpTimeouts kShortStallWindow{
    .connect = seconds(2), .idle = seconds(1), .stallWindow = milliseconds(400), .stallBytes = 1024};
// Shorter than the time a dripped status line takes to complete.
constexpr HttpTimeouts kShortIdle{.connect = seconds(2), .idle = milliseconds(250)};
// 64 KiB of reply text and 8 KiB of header block, small enough that RepliesAreBoundedInSize can
// cross each limit with a short reply.
constexpr HttpLimits kSmallLimits{.maxText = 64 << 10, .maxHeaders = 8 << 10};

// The header lines the client itself must send, in this order; WinINet's own headers may fall
// between them, which the order check below ignores.
const std::vector<std::string> kFixedHeaders = {
    "Accept: *,*/*",
    "Accept-Language: zh-cn",
    "Content-Type: application/x-www-form-urlencoded",
    "Accept-Encoding: gzip, deflate",
    "Connection: Keep-Alive",
};

// Splits the request head, everything before the first blank line, at CRLF. If there is no blank
// line, find gives npos and the whole text is taken. Looping while pos <= size keeps a last line
// without CRLF: "A\r\nB" gives {"A", "B"}, and an empty head gives one empty line.
std::vector<std::string> HeadLines(std::string_view raw) {
    std::vector<std::string> lines;
    const std::string_view head = raw.substr(0, raw.find("\r\n\r\n"));
    for (std::size_t pos = 0; pos <= head.size();) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        lines.emplace_back(head.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The body is everything after the four bytes of the first CRLF CRLF; every recorded request here
// has a head ending in one.
std::string BodyOf(std::string_view raw) { return std::string(raw.substr(raw.find("\r\n\r\n") + 4)); }

// tolower gets an unsigned char, since a negative char value is undefined for it; header names are
// compared in lower case.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Each test gets its own loopback server and one kQuick client; tests that need a fresh client per
// case make their own.
class HttpClientTest : public ::testing::Test {
protected:
    LoopbackHttpServer server;
    CHttpClient client{g_userAgent, kQuick};
};

// ---- What goes over the wire -------------------------------------------

TEST_F(HttpClientTest, RequestCarriesLineFixedHeadersInOrderUserAgentAndBody) {
    struct Case {
        const char* verb;
        std::string body;
        const char* requestLine;
    };
    // The POST body holds percent signs and a raw UTF-8 é, which must reach the wire byte for
    // byte; the GET body is empty. Both go out as HTTP/1.0.
    const Case cases[] = {
        {"POST", "dirPath=%2Fallfile&sn=\xC3\xA9 x", "POST /rs/user/getFiles HTTP/1.0"},
        {"GET", "", "GET /rs/user/getFiles HTTP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        // One scripted reply is queued before each request, so the server has an answer ready.
        server.Push({HttpReply("ok")});
        std::string reply;
        ASSERT_EQ(client.RequestText(c.verb, server.Base() + "/rs/user/getFiles", c.body, reply), kHttpOk);
        EXPECT_EQ(reply, "ok");

        // Requests() holds the raw bytes of each request received; back() is the one just made.
        const std::string raw = server.Requests().back();
        const std::vector<std::string> lines = HeadLines(raw);
        EXPECT_EQ(lines.at(0), c.requestLine);
        std::vector<std::string> seenFixed;
        std::map<std::string, int> names;
        // Starting at 1 skips the request line. Every name is counted in lower case, so a header
        // that both WinINet and the client add shows up with a count of 2.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ++names[Lower(lines[i].substr(0, lines[i].find(':')))];
            // Only lines equal to a fixed header are gathered, in the order seen, so the
            // comparison checks both presence and order.
            if (std::find(kFixedHeaders.begin(), kFixedHeaders.end(), lines[i]) != kFixedHeaders.end())
                seenFixed.push_back(lines[i]);
        }
        EXPECT_EQ(seenFixed, kFixedHeaders) << "the five fixed headers, in their order\n" << raw;
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("User-Agent: ") + g_userAgent),
                  lines.end())
            << raw;
        for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << "header repeated: " << name;
        // Equality with c.body also checks that no terminating zero byte follows the body.
        EXPECT_EQ(BodyOf(raw), c.body) << "the UTF-8 bytes, no terminator";
    }
}

// Each case maps the object part of a URL to the target on the wire. Spaces, quotes, angle
// brackets, # and non-ASCII bytes are escaped. An existing %2F is escaped again to %252F. Dot
// segments in the path are resolved, so /../../etc becomes /etc, while & + = in the path go
// through unchanged.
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
        {"/a#b.bin?sn=DV#01", "/a%23b.bin?sn=DV%2301"},
        // A query segment of dots alone is escaped, as WinINet on Wine would
        // resolve it; the rest of the query goes as it is.
        {"/p?a=./../b&c= d", "/p?a=./%2E%2E/b&c=%20d"},
        {"/d/?/./x", "/d/?/%2E/x"},
    };
    for (const Case& c : cases) {
        // An empty 200 reply per case; only the request line matters here.
        server.Push({HttpReply("")});
        std::string reply;
        ASSERT_EQ(client.RequestText("GET", server.Base() + c.object, {}, reply), kHttpOk) << c.object;
        EXPECT_EQ(HeadLines(server.Requests().back()).at(0), "GET " + c.sent + " HTTP/1.0") << c.object;
    }
}

// Three URLs the client must reject before connecting: another scheme, a file URL and a string
// with no scheme. The outputs are preset to sentinels so that each failing call is seen to leave
// them alone.
TEST_F(HttpClientTest, UnsupportedSchemeSendsNothingAndLeavesOutputsAlone) {
    const std::string port = std::to_string(server.Port());
    for (const std::string& url : std::vector<std::string>{"ftp://127.0.0.1:" + port + "/x", "file:///c:/x.bin", "no scheme"}) {
        SCOPED_TRACE(url);
        std::string reply = "unchanged";
        EXPECT_EQ(client.PostText(url, "a=1", reply), kHttpFailed);
        EXPECT_EQ(reply, "unchanged");
        std::array<char, 8> buffer{};
        std::int64_t size = 77;
        EXPECT_EQ(client.GetByLength(url, {}, size, buffer), kHttpFailed);
        EXPECT_EQ(client.PostToBuffer(url, "a=1", size, buffer), kHttpFailed);
        EXPECT_EQ(size, 77);
    }
    // Zero connections shows that none of the nine failing calls reached the server.
    EXPECT_EQ(server.Connections(), 0);
}

// UnusedPort gives a port with no listener, so the first connection is refused. The client must
// still make the next request to the live server.
TEST_F(HttpClientTest, RefusedConnectionFailsAndTheNextRequestWorks) {
    std::string reply = "unchanged";
    EXPECT_EQ(client.PostText("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/x", "a", reply),
              kHttpFailed);
    EXPECT_EQ(reply, "unchanged");
    server.Push({HttpReply("fine")});
    EXPECT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, "fine");
}

// WinINet keeps the connection in its pool once a request's handles are
// closed with the reply read, for an HTTP/1.1 reply and for an HTTP/1.0 one
// that says Keep-Alive.
TEST(HttpClientConnections, ConnectionIsReusedBetweenRequests) {
    struct Case {
        const char* name;
        std::string head;  // up to the Content-Length value
    };
    const Case cases[] = {
        {"HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: "},
        {"HTTP/1.0 with Keep-Alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: "},
    };
    // Two listings, then two downloads: four replies expected on a single connection.
    const std::vector<std::string> bodies = {"list0", "list1", "file2", "file3"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        CHttpClient client(g_userAgent, kQuick);
        // keepOpen leaves the socket open after each reply, and its Content-Length tells WinINet
        // where that reply ends, so the next request can use the same connection.
        for (const std::string& body : bodies)
            server.Push({.bytes = c.head + std::to_string(body.size()) + "\r\n\r\n" + body, .keepOpen = true});
        std::string reply;
        for (const std::string& listing : {bodies[0], bodies[1]}) {
            ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
            EXPECT_EQ(reply, listing);
        }
        // Downloads of either kind, read to their end, keep it too.
        std::array<char, 16> buffer{};
        std::int64_t size = 0;
        ASSERT_EQ(client.GetByLength(server.Base() + "/rs/a.bin?sn=1", {}, size, buffer), kHttpOk);
        // size is the count of bytes received, 5 here, well within the 16-byte buffer.
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), bodies[2]);
        ASSERT_EQ(client.PostToBuffer(server.Base() + "/rs/d", "file=x", size, buffer), kHttpOk);
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), bodies[3]);

        EXPECT_EQ(server.Requests().size(), bodies.size());
        // One connection for four requests is the proof of reuse.
        EXPECT_EQ(server.Connections(), 1);
    }
}

// The server hangs up after the first reply while the client may still hold that connection. The
// second request must succeed anyway, on a new connection, which makes two in all.
TEST(HttpClientConnections, PeerClosingAKeptConnectionDoesNotFailTheNextRequest) {
    LoopbackHttpServer server;
    CHttpClient client(g_userAgent, kQuick);
    server.Push({HttpReply("first")});  // an HTTP/1.1 reply, and then the server hangs up
    server.Push({HttpReply("second")});
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, "first");
    ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, "second");
    EXPECT_EQ(server.Connections(), 2);
}

// ---- What is made of the reply ------------------------------------------

TEST_F(HttpClientTest, BodyArrivingInPiecesIsReadWhole) {
    std::string body(3000, '\0');
    // A repeating alphabet, so a piece that is lost, repeated or misplaced changes the content.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    // The server writes the reply 700 bytes at a time, headers included, so the body takes several
    // receives to arrive.
    server.Push({.bytes = HttpReply(body), .piece = 700});
    std::vector<char> buffer(4096);
    std::int64_t size = 0;
    ASSERT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    ASSERT_EQ(size, 3000);
    EXPECT_EQ(std::string(buffer.data(), 3000), body);

    // The same reply again, this time read as text.
    server.Push({.bytes = HttpReply(body), .piece = 700});
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, body);
}

TEST_F(HttpClientTest, TextReplyCountsEachKilobyteUpToItsFirstZeroByte) {
    // The zero at 10 ends the first 1024-byte piece's text; the next piece
    // counts again from its start, up to its own zero at 1030; the third
    // piece has none.
    std::string body(2100, 'x');
    body[10] = '\0';
    body[1024] = 'Y';
    body[1030] = '\0';
    body[2048] = 'Z';
    // Sent in uneven pieces, so that reads do not fall on the 1024-byte marks.
    server.Push({.bytes = HttpReply(body), .piece = 300, .pause = milliseconds(2)});
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    // Piece one, bytes 0 to 1023, stops at its zero at 10, giving 10 x. Piece two starts with Y at
    // 1024 and has x at 1025 to 1029 (5 x) before its zero at 1030. Piece three holds the 52 bytes
    // from 2048 to 2099: Z and 51 x.
    EXPECT_EQ(reply, std::string(10, 'x') + "Y" + std::string(5, 'x') + "Z" + std::string(51, 'x'));
}

TEST_F(HttpClientTest, BytesArriveUndecoded) {
    // The explicit length keeps all 12 bytes, including the zero byte that a C-string constructor
    // would stop at. Both reads must return them exactly as sent, whatever Content-Encoding says.
    const std::string gz("\x1f\x8b\x08\x00garbage", 12);
    std::array<char, 64> buffer{};
    std::int64_t size = 0;
    server.Push({HttpReply(gz, 200, "Content-Encoding: gzip\r\n")});
    ASSERT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), gz);

    server.Push({HttpReply(gz, 200, "Content-Encoding: gzip\r\n")});
    ASSERT_EQ(client.GetByLength(server.Base() + "/x", {}, size, buffer), kHttpOk);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), gz);
}

// Replies a server may send, broken or hostile, and what each read makes of
// them. No reply may hold the client for ever, fill its memory, pass an error
// page off as a file, or write past the caller's buffer.
enum class Read { kText, kToBuffer, kByLength };

// Expect gives the client a 16-byte buffer followed by 16 guard bytes, all filled with '#', so a
// write past the buffer shows.
constexpr std::size_t kBufferSize = 16;
constexpr std::size_t kGuardSize = 16;        // after the buffer: never written
// A value for ReplyCase::size: the expected size is the length of the delivered bytes.
constexpr std::int64_t kSizeOfDelivered = -1;
// Only size > 16 is then checked, since the reported size is not fixed by the case.
constexpr std::int64_t kAboveBuffer = -2;     // the body did not fit
// Put into size before a read; a failed read must leave it there.
constexpr std::int64_t kUnset = -99;
constexpr const char* kUntouched = "untouched";

// One scripted reply, the read it is put to, the expected result and, on success, the expected
// bytes and size. Timeouts and limits default to kQuick and kSmallLimits.
struct ReplyCase {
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
void Expect(const std::vector<ReplyCase>& cases) {
    LoopbackHttpServer server;
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.Push(c.reply);
        // A fresh client per case, with that case's timeouts and limits.
        CHttpClient client(g_userAgent, c.timeouts, c.limits);
        const std::string url = server.Base() + "/f";
        if (c.read == Read::kText) {
            std::string reply = kUntouched;
            EXPECT_EQ(client.RequestText("POST", url, "a", reply), c.result);
            // On failure the text must keep its sentinel; a partial reply must never reach the
            // caller.
            EXPECT_EQ(reply, c.result == kHttpOk ? c.delivered : kUntouched);
            continue;
        }

        std::array<char, kBufferSize + kGuardSize> memory;
        memory.fill('#');
        // The span passed to the client covers only the first 16 bytes; the guard bytes lie
        // outside it.
        const std::span<char> buffer(memory.data(), kBufferSize);
        std::int64_t size = kUnset;
        test::ShownPieces shown(buffer);
        const int result = c.read == Read::kToBuffer
                               ? client.RequestToBuffer("POST", url, "a", size, buffer, shown.Observer())
                               : client.RequestByLength("GET", url, {}, size, buffer, shown.Observer());
        EXPECT_EQ(result, c.result);
        // A wrong result makes the checks below meaningless, so the case stops once it is
        // reported.
        if (result != c.result) continue;
        EXPECT_EQ(std::string(memory.data() + kBufferSize, kGuardSize), std::string(kGuardSize, '#'))
            << "written past the buffer";
        test::ExpectShownIsStored(shown, buffer, '#');
        if (result != kHttpOk) {
            EXPECT_EQ(size, kUnset);
            continue;
        }
        // filled is the count of bytes expected at the buffer's start. For 40 bytes of 'z' it is
        // 16, the whole buffer.
        const std::size_t filled = c.delivered.size();
        EXPECT_EQ(std::string(memory.data(), filled), c.delivered);
        if (c.size == kAboveBuffer) {
            EXPECT_GT(size, static_cast<std::int64_t>(kBufferSize));
            continue;
        }
        // Otherwise size must be exact and every byte after the filled ones still '#'. A 10-byte
        // delivery leaves bytes 10 to 15 untouched.
        EXPECT_EQ(size, c.size == kSizeOfDelivered ? static_cast<std::int64_t>(filled) : c.size);
        EXPECT_EQ(std::string(memory.data() + filled, kBufferSize - filled), std::string(kBufferSize - filled, '#'));
    }
}

// Ten bytes, short enough to fit the 16-byte buffer with room left over.
const std::string kBody = "0123456789";
// The status line and chunked header without the blank line; each case appends the CRLF that ends
// the head, then the chunks.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";

// Whole X-Pad lines of 109 bytes each (7 + 100 + 2) until at least `bytes` is reached. For 4096
// that is 38 lines, 4142 bytes; for 8192 it is 76 lines, 8284 bytes, past the 8 KiB bound.
std::string HeaderLines(std::size_t bytes) {
    std::string lines;
    while (lines.size() < bytes) lines += "X-Pad: " + std::string(100, 'p') + "\r\n";
    return lines;
}

// A download takes only a 2xx reply: an error page or a redirect is no file.
// A listing reads any (a refusal comes as a 404 with a JSON body).
TEST(HttpClientReplies, DownloadsTakeOnlySuccessReplies) {
    const std::string page = "<html>Not Found</html>";
    const std::string refusal = R"({"returnCode":"0001"})";
    // A text read delivers any status with its body. Buffer and by-length reads fail on anything
    // outside 2xx, including redirects, which are not followed. 203 counts as success. An empty
    // 200 body gives empty text or size 0.
    Expect({
        {.name = "404 page as a listing is delivered", .read = Read::kText,
         .reply = {HttpReply(page, 404)}, .result = kHttpOk, .delivered = page},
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
        {.name = "302 listing is delivered", .read = Read::kText,
         .reply = {HttpReply(refusal, 302, "Location: /elsewhere\r\n")}, .result = kHttpOk,
         .delivered = refusal},
        {.name = "203 is a success", .read = Read::kToBuffer, .reply = {HttpReply(kBody, 203)},
         .result = kHttpOk, .delivered = kBody},
        {.name = "empty listing", .read = Read::kText, .reply = {HttpReply("")}, .result = kHttpOk,
         .delivered = ""},
        {.name = "empty body to the buffer", .read = Read::kToBuffer, .reply = {HttpReply("")},
         .result = kHttpOk, .size = 0},
    });
}

TEST(HttpClientReplies, ToBufferReadsToTheEndOrReportsWhatDoesNotFit) {
    // A body that fits is delivered with its size. A larger one keeps its first 16 bytes and
    // reports a size above 16. Bodies framed by the close or by chunks are read. A connection
    // closed before the declared length fails, whether the reply is sent at once or in 3-byte
    // pieces.
    Expect({
        {.name = "fits exactly", .read = Read::kToBuffer, .reply = {HttpReply(std::string(16, 'f'))},
         .result = kHttpOk, .delivered = std::string(16, 'f')},
        {.name = "larger: the first bytes kept, the size above the buffer", .read = Read::kToBuffer,
         .reply = {HttpReply(std::string(16, 'z') + std::string(24, 'y'))}, .result = kHttpOk,
         .delivered = std::string(16, 'z'), .size = kAboveBuffer},
        {.name = "closed without a length", .read = Read::kToBuffer,
         .reply = {"HTTP/1.0 200 OK\r\n\r\n" + kBody}, .result = kHttpOk, .delivered = kBody},
        {.name = "chunked", .read = Read::kToBuffer,
         .reply = {kChunkedHead + "\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n"}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "closed before its length", .read = Read::kToBuffer,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"}, .result = kHttpFailed},
        {.name = "larger, in pieces", .read = Read::kToBuffer,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n" + std::string(40, 'z'), .piece = 6}, .result = kHttpOk,
         .delivered = std::string(16, 'z'), .size = kAboveBuffer},
        {.name = "closed before its length, in pieces", .read = Read::kToBuffer,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n012345", .piece = 3},
         .result = kHttpFailed},
    });
}

// Reading by length: the raw "Content-Length:" line decides; without a
// length in it the body runs to its end.
TEST(HttpClientReplies, ByLengthReadsTheDeclaredLengthOrToTheEnd) {
    // The declared length is found in any letter case and with blanks around the value. Without
    // digits or without the header, the body runs to the close or the last chunk. A negative
    // length or a short body fails. With 4 declared, only 4 of the 10 bytes are taken. A declared
    // 17 exceeds the buffer, so size 17 is reported and nothing is stored. The length inside
    // X-Content-Length is still found, so a 5-byte body falls short of it and fails.
    Expect({
        {.name = "exact", .read = Read::kByLength, .reply = {HttpReply(kBody)}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "blanks around the value", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length:  10 \r\n\r\n" + kBody}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "lower-case name", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\ncontent-length: 10\r\n\r\n" + kBody}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "upper-case name, connection kept open", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 4\r\n\r\n0123", .keepOpen = true},
         .result = kHttpOk, .delivered = "0123"},
        {.name = "zero", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, .result = kHttpOk, .size = 0},
        {.name = "no length: read to the close", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\n\r\n" + kBody}, .result = kHttpOk, .delivered = kBody},
        {.name = "no digits in the length: read to the close", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n" + kBody}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "no length: chunked", .read = Read::kByLength,
         .reply = {kChunkedHead + "\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n"}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "no length: more than the buffer", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\n\r\n" + std::string(40, 'z')}, .result = kHttpOk,
         .delivered = std::string(16, 'z'), .size = kAboveBuffer},
        {.name = "negative", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Length: -4\r\n\r\n" + kBody}, .result = kHttpFailed},
        {.name = "body ends early", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"}, .result = kHttpFailed},
        {.name = "body ends early, in pieces", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n012345", .piece = 3},
         .result = kHttpFailed},
        {.name = "declared 4, more follows", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n" + kBody}, .result = kHttpOk,
         .delivered = "0123"},
        {.name = "close-delimited body shorter than a length named inside another header",
         .read = Read::kByLength, .reply = {"HTTP/1.0 200 OK\r\nX-Content-Length: 10\r\n\r\n01234"},
         .result = kHttpFailed},
        {.name = "declared above the buffer: the size, nothing read", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'q')},
         .result = kHttpOk, .size = 17},
    });
}

// Once the declared bytes are in, nothing that follows is waited for.
TEST(HttpClientReplies, ByLengthStopsAtTheDeclaredLength) {
    // X-Content-Length counts as a declared 10, so the endless "more" after the body is never
    // waited for. With 4 declared, a connection held open afterwards must not turn into a timeout.
    Expect({
        {.name = "declared 10 in another header, then bytes without end", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\nX-Content-Length: 10\r\n\r\n" + kBody, .repeat = "more"},
         .result = kHttpOk, .delivered = kBody},
        {.name = "declared 4, then the connection held open", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n0123", .stall = true},
         .result = kHttpOk, .delivered = "0123"},
    });
}

// A body of many reads, framed by its length or chunked, is stored whole and
// shown piece by piece, in order, where each piece lies.
TEST(HttpClientReplies, LargeBodyIsShownWholeInOrder) {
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
    LoopbackHttpServer server;
    CHttpClient client(g_userAgent, kQuick);
    // 4 MiB, room for the whole large body, so both reads store all of it.
    std::vector<char> buffer(4 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 64 KiB writes with no pause, so the body arrives over many reads.
        server.Push({.bytes = c.reply, .piece = 64 << 10, .pause = milliseconds(0)});
        test::ShownPieces shown(buffer);
        std::int64_t size = 0;
        const int result = c.read == Read::kToBuffer
                               ? client.RequestToBuffer("POST", server.Base() + "/f", "a", size, buffer,
                                                        shown.Observer())
                               : client.RequestByLength("GET", server.Base() + "/f", {}, size, buffer,
                                                        shown.Observer());
        ASSERT_EQ(result, kHttpOk);
        // The size must be the whole body, not one read's worth.
        ASSERT_EQ(size, static_cast<std::int64_t>(body.size()));
        test::ExpectShownWhole(shown, body, buffer);
    }
}

TEST(HttpClientReplies, RepliesAreBoundedInSize) {
    // Exactly maxText bytes, 65536, is accepted; the case after it adds one byte and fails.
    const std::string atLimit(kSmallLimits.maxText, 'j');
    // A header block of about 4 KiB passes and one just past 8 KiB fails. A listing that never
    // ends, sent 4096 bytes at a time, fails rather than timing out.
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
    });
}

// A reply that goes quiet, or only trickles in, is given up; the server
// would hold on for longer than each case may take (holdAtMost).
TEST(HttpClientReplies, RepliesAreBoundedInTime) {
    // A server that accepts and stays silent times out, while one that closes without a byte
    // fails. The status line dripped at a byte per 40 ms takes about 840 ms for its 21 bytes,
    // against a 250 ms idle time-out, yet succeeds because each gap is shorter. A byte per 50 ms
    // is about 8 bytes per 400 ms window, far below 1024, and times out in the body, a download or
    // the headers. 2048 bytes per 20 ms passes.
    Expect({
        {.name = "accepted, then not a byte", .read = Read::kText,
         .reply = {.bytes = "", .stall = true}, .result = kHttpTimeout},
        {.name = "accepted, then closed without a byte", .read = Read::kText,
         .reply = {.bytes = ""}, .result = kHttpFailed},
        {.name = "header block, then quiet", .read = Read::kToBuffer,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01", .stall = true},
         .result = kHttpTimeout},
        {.name = "status line dripped slower than the idle time-out in all", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\nok", .piece = 1, .pause = milliseconds(40)},
         .result = kHttpOk, .delivered = "ok", .timeouts = kShortIdle},
        {.name = "body dripped below the minimum rate", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n", .repeat = "x", .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "download dripped below the minimum rate", .read = Read::kToBuffer,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n", .repeat = "x", .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "header dripped below the minimum rate", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\nX-Slow: ", .repeat = "s", .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "header lines without end", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\n", .repeat = "X-Pad: p\r\n", .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "steady reply above the minimum rate", .read = Read::kText,
         .reply = {.bytes = HttpReply(std::string(32 << 10, 's')), .piece = 2048, .pause = milliseconds(20)},
         .result = kHttpOk, .delivered = std::string(32 << 10, 's'), .timeouts = kShortStallWindow},
    });
}

// The bound a trickle of a byte a second gets: about a stall window after
// the request began, well before the server would give up on its own.
TEST(HttpClientReplies, TrickleEndsWithinTheStallWindowAndIdleTime) {
    // A byte a second never lets the 2 s idle time-out fire, so only the stall rule of 1024 bytes
    // per 3 s can end the read.
    const HttpTimeouts timeouts{.connect = seconds(2), .idle = seconds(2), .stallWindow = seconds(3),
                                .stallBytes = 1024};
    // 3 + 2 + 2 = 7 seconds, well under the 20 s the server holds on.
    const std::chrono::steady_clock::duration bound = timeouts.stallWindow + timeouts.idle + seconds(2);
    struct Case {
        const char* name;
        const char* head;  // sent at once; then a byte a second
    };
    const Case cases[] = {
        {"in the header block", "HTTP/1.0 200 OK\r\nX-Slow: "},
        {"in the body", "HTTP/1.0 200 OK\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.Push({.bytes = c.head, .repeat = "x", .pause = seconds(1), .holdAtMost = seconds(20)});
        CHttpClient client(g_userAgent, timeouts);
        const auto start = std::chrono::steady_clock::now();
        std::string reply = kUntouched;
        // The trickle must end as a timeout, not a failure, and leave the reply text untouched.
        EXPECT_EQ(client.RequestText("GET", server.Base() + "/slow", {}, reply), kHttpTimeout);
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
        EXPECT_EQ(reply, kUntouched);
    }
}

}  // namespace
}  // namespace tavrix
