// CHttpClient against a loopback server that records the raw request bytes.
#include "net/http_client.h"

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

namespace tavrix {
namespace {

using test::HttpReply;
using test::RawHttpServer;
using test::ScriptedReply;

// Short limits keep the stalled-server case below quick; the fixture's client uses them in every
// test.
HttpTimeouts ShortTimeouts() { return {std::chrono::milliseconds(2000), std::chrono::seconds(1)}; }

// Splits the request head into lines for checks on the request line and headers; element 0 is
// always the request line.
std::vector<std::string> Lines(std::string_view raw) {
    std::vector<std::string> lines;
    // With no blank line, find gives npos and substr keeps the whole text as the head.
    const std::size_t headEnd = raw.find("\r\n\r\n");
    std::string_view head = raw.substr(0, headEnd);
    // The bound is <= so that a last line without a CRLF is still taken; for "A\r\nB" the loop
    // yields "A" and then "B". An empty head yields one empty line.
    for (std::size_t pos = 0; pos <= head.size();) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        lines.emplace_back(head.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Everything after the first blank line, which is the bytes sent as the request body.
std::string BodyOf(std::string_view raw) { return std::string(raw.substr(raw.find("\r\n\r\n") + 4)); }

// Gets a loopback port that nothing listens on, so a connection to it is refused.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The zeroed sin_port asks bind for any free port, and getsockname then reports which one was
    // given.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // nothing listens there any more
    return ntohs(addr.sin_port);
}

// Each test gets a fresh recording server and a fresh client, so Requests() and Connections()
// count only that test's traffic.
class HttpClientTest : public ::testing::Test {
protected:
    RawHttpServer server;
    CHttpClient client{g_userAgent, ShortTimeouts()};
};

// Pushes the reply before the request is made, then checks the raw bytes the server recorded.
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

    // These must appear as exact whole lines in this order.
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
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string name = lines[i].substr(0, lines[i].find(':'));
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ++names[lower];
        if (std::find(fixed.begin(), fixed.end(), lines[i]) != fixed.end()) seenFixed.push_back(lines[i]);
        if (lines[i] == std::string("User-Agent: ") + g_userAgent) ++userAgents;
    }
    // seenFixed keeps the matches in the order they came, so equality proves each fixed header
    // appears once, in this order; a duplicate would add an entry.
    EXPECT_EQ(seenFixed, fixed) << "the five fixed headers, in their order";
    EXPECT_EQ(userAgents, 1);
    for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << "header repeated: " << name;
    // The non-ASCII bytes must arrive exactly as passed, with nothing added after them.
    EXPECT_EQ(BodyOf(requests[0]), "dirPath=%2Fallfile&sn=\xC3\xA9 x") << "UTF-8 bytes, no terminator";
}

// A GET must send the same fixed headers as a POST, but with no body and no Content-Length line.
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
    // rfind with position 0 only tests whether the line starts with the text.
    for (const auto& line : lines) EXPECT_NE(line.rfind("Content-Length:", 0), 0u) << line;
}

// No reply is pushed here; the test checks only the recorded request and its empty body.
TEST_F(HttpClientTest, EmptyBodySendsNoBodyBytes) {
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/p", "", reply), kHttpOk);
    EXPECT_EQ(BodyOf(server.Requests().at(0)), "");
}

// The path is percent-encoded and dot segments are resolved; ".." cannot climb above the root. The
// query, which starts at the first '?', is sent byte for byte as given. Characters such as '&',
// '=' and '+' stay literal in the path.
TEST_F(HttpClientTest, UrlPathIsCanonicalisedAndQueryLeftAlone) {
    struct Case {
        std::string object;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"/a b/c.bin?sn=A%2FB&x=\xC3\xA9", "/a%20b/c.bin?sn=A%2FB&x=\xC3\xA9"},  // query as it is
        {"/x/./y/../z?sn=%2F+", "/x/z?sn=%2F+"},
        {"/\xC3\xA9t\xC3\xA9.bin?sn=1", "/%C3%A9t%C3%A9.bin?sn=1"},
        {"/q\"<>.bin", "/q%22%3C%3E.bin"},
        {"/a&b=c+d", "/a&b=c+d"},
        {"/../../etc", "/etc"},
    };
    for (const Case& c : cases) {
        // One reply per case; back() takes the request this case just made.
        server.Push({HttpReply("")});
        std::string reply;
        ASSERT_EQ(client.RequestText("GET", server.Base() + c.object, {}, reply), kHttpOk) << c.object;
        EXPECT_EQ(Lines(server.Requests().back())[0], "GET " + c.sent + " HTTP/1.0") << c.object;
    }
}

// Bad or missing schemes fail before any connection is made. Connections() staying 0 shows that,
// and the untouched reply and size show the outputs are left alone.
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

// A refused connect must not leave the client unable to make the next request.
TEST_F(HttpClientTest, RefusedConnectionFailsAndTheNextRequestWorks) {
    std::string reply = "unchanged";
    EXPECT_EQ(client.PostText("http://127.0.0.1:" + std::to_string(FreePort()) + "/x", "a", reply),
              kHttpFailed);
    EXPECT_EQ(reply, "unchanged");
    server.Push({HttpReply("fine")});
    EXPECT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, "fine");
}

// The server accepts but never answers, so the client's time-out ends the call with kHttpTimeout,
// and the output is not touched.
TEST_F(HttpClientTest, StalledServerTimesOut) {
    server.Push({.bytes = "", .stall = true});
    std::string reply = "unchanged";
    EXPECT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpTimeout);
    EXPECT_EQ(reply, "unchanged");
}

// The HTTP status does not change the result code; an error page still gives kHttpOk with its
// bytes delivered.
TEST_F(HttpClientTest, StatusPlaysNoPartAndBytesArriveUndecoded) {
    const std::string page = "<html>Not Found</html>";
    server.Push({HttpReply(page, 404)});
    std::string reply;
    EXPECT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, page);

    server.Push({HttpReply(page, 500)});
    std::array<char, 64> buffer{};
    std::int64_t size = 0;
    EXPECT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    EXPECT_EQ(std::string(buffer.data(), size), page);

    // A body that claims gzip is handed over as it came.
    const std::string gz("\x1f\x8b\x08\x00garbage", 12);
    // The gzip header bytes are not inflated; the buffer holds exactly the bytes sent.
    server.Push({HttpReply(gz, 200, "Content-Encoding: gzip\r\n")});
    EXPECT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    EXPECT_EQ(std::string(buffer.data(), size), gz);
}

// An empty reply still overwrites the outputs: the string becomes empty and the size becomes 0.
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

TEST_F(HttpClientTest, BodyArrivingInPiecesIsReadWhole) {
    std::string body(3000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    // The server writes the reply in 700-byte pieces, so the client must keep reading until the
    // body is complete.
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
    // The second piece starts at byte 1024: 'Y', then 'x' at 1025 to 1029, then a zero at 1030. It
    // gives "Y" plus 5 'x'. Everything else in both pieces after its zero is dropped.
    body[1030] = '\0';
    server.Push({HttpReply(body)});
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, std::string(10, 'x') + "Y" + std::string(5, 'x'));
}

TEST_F(HttpClientTest, BodyLargerThanTheBufferIsReportedNotWrittenPast) {
    std::array<char, 32> memory;
    memory.fill('#');
    // Only the first 16 of the 32 bytes are offered, so the other 16 show whether anything is
    // written past the span.
    std::span<char> buffer(memory.data(), 16);
    server.Push({HttpReply(std::string(40, 'z'))});
    std::int64_t size = 0;
    ASSERT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    // The full length is reported even though it exceeds the span, so a caller can see that the
    // body did not fit.
    EXPECT_GT(size, 16);
    EXPECT_EQ(std::string(memory.data() + 16, 16), std::string(16, '#'));
}

// Reading by the declared length: the raw "Content-Length:" line decides.
TEST_F(HttpClientTest, ByLengthFollowsTheDeclaredLength) {
    // size and delivered are checked only when result is kHttpOk; on a failure the outputs are not
    // inspected.
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::int64_t size;       // expected on kHttpOk
        std::string delivered;   // expected start of the buffer
    };
    const std::string body = "0123456789";
    // "no length" and "other letter case" give size 0 because no exact "Content-Length:" is found.
    // The X- case fails because the substring match reads 10 while only 5 bytes come. "over
    // capacity" reports 17 and writes nothing into the 16-byte span.
    const std::vector<Case> cases = {
        {"exact", HttpReply(body), kHttpOk, 10, body},
        {"blanks around the value",
         "HTTP/1.1 200 OK\r\nContent-Length:  10 \r\n\r\n" + body, kHttpOk, 10, body},
        {"no length: close-delimited body not read",
         "HTTP/1.0 200 OK\r\n\r\n" + body, kHttpOk, 0, ""},
        {"zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", kHttpOk, 0, ""},
        {"other letter case is not the field",
         "HTTP/1.0 200 OK\r\ncontent-length: 10\r\n\r\n" + body, kHttpOk, 0, ""},
        {"negative", "HTTP/1.0 200 OK\r\nContent-Length: -4\r\n\r\n" + body, kHttpFailed, 0, ""},
        {"body ends early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", kHttpFailed, 0, ""},
        {"close-delimited body shorter than a length named inside another header",
         "HTTP/1.0 200 OK\r\nX-Content-Length: 10\r\n\r\n01234", kHttpFailed, 0, ""},
        {"over capacity", "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'q'),
         kHttpOk, 17, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<char, 32> memory;
        // The fill lets the tail check see any byte written beyond the delivered prefix, both
        // inside the span and in the 16 bytes after it.
        memory.fill('#');
        std::span<char> buffer(memory.data(), 16);
        server.Push({c.reply});
        std::int64_t size = -99;
        ASSERT_EQ(client.GetByLength(server.Base() + "/f", {}, size, buffer), c.result);
        if (c.result == kHttpOk) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(std::string(memory.data(), c.delivered.size()), c.delivered);
            const std::size_t untouched = c.delivered.size();
            EXPECT_EQ(std::string(memory.data() + untouched, memory.size() - untouched),
                      std::string(memory.size() - untouched, '#'));
        }
    }
}

// Three replies are queued with keepOpen, so all three requests can be answered on one socket; a
// count of 1 shows the client reused its connection.
TEST_F(HttpClientTest, ConnectionIsReusedBetweenRequests) {
    for (int i = 0; i < 3; ++i) server.Push({.bytes = HttpReply("r" + std::to_string(i)), .keepOpen = true});
    std::string reply;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
        EXPECT_EQ(reply, "r" + std::to_string(i));
    }
    EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
}  // namespace tavrix
