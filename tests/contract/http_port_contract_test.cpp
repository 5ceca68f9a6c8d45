// The HTTP port's contract: CHttpClient on this platform's transport (libcurl
// on Linux, WinINet on Windows, run under Wine) against a scripted loopback
// server that records the raw request bytes. The rules are the engine's,
// written once, so every case here holds on both platforms alike.
//
// WinINet adds headers of its own (Host, Content-Length, Cache-Control), so
// the request checks look at what is the client's: the request line, the
// five fixed headers in their order, the user agent, no header twice, and
// the body bytes.
#include "shared/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "support/scripted_http_server.h"
#include "support/shown_pieces.h"

namespace tavrix {
namespace {

using test::HttpReply;
using test::ScriptedHttpServer;
using test::ScriptedReply;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The settings most cases run under: 2 s to connect and 1 s of silence before a read gives up;
// fields not named here keep HttpTimeouts' own defaults. The fixture's client and Expect's default
// both use it.
constexpr HttpTimeouts kQuick{.connect = seconds(2), .idle = seconds(1)};
// Shorter than the time a dripped status line takes to complete.
constexpr HttpTimeouts kShortIdle{.connect = seconds(2), .idle = milliseconds(250)};
// At least 1 KiB in every 400 ms.
constexpr HttpTimeouts kShortStallWindow{
    .connect = seconds(2), .idle = seconds(1), .stallWindow = milliseconds(400), .stallBytes = 1024};
// 64 << 10 is 65536 bytes of text and 8 << 10 is 8192 bytes of header block. Kept small so the
// bound cases need only replies of that order; the at-limit texts below are built from maxText
// itself.
constexpr HttpLimits kSmallLimits{.maxText = 64 << 10, .maxHeaders = 8 << 10};

// The fixed headers copied into a vector so that EXPECT_EQ can compare them, in order, with the
// fixed lines found in a recorded request.
const std::vector<std::string> kFixed(std::begin(kFixedHeaders), std::end(kFixedHeaders));

// Splits a request's head, everything before the first blank line, into its lines at each CRLF,
// with the request line first. For example, "GET / HTTP/1.0\r\nA: 1\r\n\r\nxy" gives {"GET /
// HTTP/1.0", "A: 1"}. Without a blank line, find gives npos and the whole text counts as head.
std::vector<std::string> HeadLines(std::string_view raw) {
    std::vector<std::string> lines;
    const std::string_view head = raw.substr(0, raw.find("\r\n\r\n"));
    // Uses "<=" so the last line, which has no CRLF after it, is still taken. An empty head yields
    // one empty line.
    for (std::size_t pos = 0; pos <= head.size();) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        lines.emplace_back(head.substr(pos, end - pos));
        // Steps over the CRLF. After the last line pos lands past the head's end, which ends the
        // loop.
        pos = end + 2;
    }
    return lines;
}

// The bytes after the first blank line, which are the request body. The raw request must hold that
// blank line.
std::string BodyOf(std::string_view raw) { return std::string(raw.substr(raw.find("\r\n\r\n") + 4)); }

// ASCII lower-casing, so header names that differ only in case count as one name. Casting to
// unsigned char keeps UTF-8 bytes, which are negative as char, inside std::tolower's range.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Joins `times` copies of text; a count of zero or less gives an empty string.
std::string Repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Header lines of 109 bytes each (7 + 100 + CRLF), added until at least `bytes` are there, so the
// result overshoots by less than one line. With 4096 that is 38 lines, 4142 bytes; with 8192 it is
// 76 lines, 8284 bytes.
std::string HeaderLines(std::size_t bytes) {
    std::string lines;
    while (lines.size() < bytes) lines += "X-Pad: " + std::string(100, 'p') + "\r\n";
    return lines;
}

// ---- Content codings, made here with zlib ---------------------------------

// windowBits as deflateInit2 takes them: 16 + 15 gzip, 15 a zlib stream,
// -15 bare deflate data.
std::string Deflated(std::string_view data, int windowBits) {
    // Zeroed, so zalloc, zfree and opaque are null and zlib uses its default allocator. Level
    // Z_BEST_COMPRESSION with memLevel 8.
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound, asked after init so it counts the wrapper that windowBits chose, sizes the
    // output for the worst case. One Z_FINISH call can then write everything.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    // zlib's next_in is not const; deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The whole input with Z_FINISH in one call; Z_STREAM_END means the stream, trailer included,
    // was written out.
    const int rc = deflate(&z, Z_FINISH);
    // Trims to the bytes written and frees the stream before the result is checked, so the throw
    // below leaks nothing.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}
// 16 + MAX_WBITS is 31: a gzip header and a trailer holding CRC-32 and length.
std::string Gzip(std::string_view data) { return Deflated(data, 16 + MAX_WBITS); }
// A negative windowBits gives raw deflate data with no header and no check value.
std::string BareDeflate(std::string_view data) { return Deflated(data, -MAX_WBITS); }
// compress2 writes a zlib stream, with a two-byte header and an Adler-32 trailer. compressBound is
// large enough for it.
std::string ZlibStream(std::string_view data) {
    std::string out(compressBound(static_cast<uLong>(data.size())), '\0');
    uLongf size = static_cast<uLongf>(out.size());
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

// Text that codes to a fraction of its size.
std::string Prose(std::size_t size) {
    // Numbered lines of one sentence repeated. Deflate shrinks them well, so a 3000-byte text
    // comes out far smaller once gzipped.
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line) + " of the file, coded on the way\n";
    // Cuts the last line so the text is exactly `size` bytes.
    text.resize(size);
    return text;
}

// Bytes that no coding makes smaller, without the buffers' fill byte '#'.
std::string Noise(std::size_t size) {
    // A fixed linear congruential sequence from a fixed seed, so every run gets the same bytes.
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes the top eight bits of the state, since the low bits of such a sequence repeat with
        // short periods.
        b = static_cast<char>(state >> 24);
        // '#' is the fill byte Expect lays in its buffers. Keeping it out of the data lets the
        // fill counts tell written bytes from untouched ones.
        if (b == '#') b = '$';
    }
    return bytes;
}

// Builds a chunked reply. `head` ends before the blank line, which is added here. For example, a
// 10-byte body with chunk 4 gives "4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n", and an empty
// body gives just the last chunk.
std::string Chunked(std::string_view head, std::string_view body, std::size_t chunk) {
    std::string out = std::string(head) + "\r\n";
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view piece = body.substr(at, chunk);
        // Room for sixteen hex digits, as many as a 64-bit size can need, plus the terminator.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%zx", piece.size());
        out += std::string(hex) + "\r\n" + std::string(piece) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Each TEST_F gets its own server and client. The client is built with kQuick and the limits'
// defaults.
class HttpPortTest : public ::testing::Test {
protected:
    // Declared before the client, so the client is destroyed first.
    ScriptedHttpServer server;
    CHttpClient client{g_userAgent, kQuick};
};

// ---- What goes over the wire ----------------------------------------------

enum class Read { kText, kToBuffer, kByLength };

// Each read kind sends the verb, path and body it was given. The client's own headers come in a
// fixed order, and no header name appears twice, whatever the transport adds.
TEST_F(HttpPortTest, RequestCarriesLineFixedHeadersInOrderUserAgentAndBody) {
    struct Case {
        const char* name;
        Read read;
        const char* verb;
        std::string body;
        const char* requestLine;
    };
    // Covers every read kind, an empty body and a GET. The body with non-ASCII UTF-8 bytes must
    // arrive byte for byte, and the request line is always HTTP/1.0 with the path alone.
    const Case cases[] = {
        {"listing", Read::kText, "POST", "dirPath=%2Fallfile&sn=\xC3\xA9 x", "POST /rs/user/getFiles HTTP/1.0"},
        {"listing, empty body", Read::kText, "POST", "", "POST /rs/user/getFiles HTTP/1.0"},
        {"text by GET", Read::kText, "GET", "", "GET /rs/user/getFiles HTTP/1.0"},
        {"form download", Read::kToBuffer, "POST", "file=%2Fa.bin&sn=1", "POST /rs/user/getFiles HTTP/1.0"},
        {"address download", Read::kByLength, "GET", "", "GET /rs/user/getFiles HTTP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reply per case on the fixture's single server, so Requests().back() is this case's
        // request.
        server.Push({HttpReply("ok")});
        const std::string url = server.Base() + "/rs/user/getFiles";
        // Sixteen bytes, plenty for "ok". The size starts at -1, so a read that reports no size
        // would show.
        std::array<char, 16> buffer{};
        std::int64_t size = -1;
        std::string text;
        switch (c.read) {
            case Read::kText:
                ASSERT_EQ(client.RequestText(c.verb, url, c.body, text), kHttpOk);
                EXPECT_EQ(text, "ok");
                break;
            case Read::kToBuffer:
                // An empty observer: only the buffer receives the body.
                ASSERT_EQ(client.RequestToBuffer(c.verb, url, c.body, size, buffer, {}), kHttpOk);
                EXPECT_EQ(std::string(buffer.data(), 2), "ok");
                break;
            case Read::kByLength:
                ASSERT_EQ(client.RequestByLength(c.verb, url, c.body, size, buffer, {}), kHttpOk);
                EXPECT_EQ(std::string(buffer.data(), 2), "ok");
                break;
        }

        const std::string raw = server.Requests().back();
        const std::vector<std::string> lines = HeadLines(raw);
        EXPECT_EQ(lines.at(0), c.requestLine);
        std::vector<std::string> seenFixed;
        std::map<std::string, int> names;
        // Index 0 is the request line. A name is what comes before the first ':', lower-cased, so
        // "Content-Length" and "content-length" count together.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ++names[Lower(lines[i].substr(0, lines[i].find(':')))];
            // A fixed header counts only when its whole line matches. Lines are kept in arrival
            // order, so comparing with kFixed checks that each is present and in order, while
            // transport headers may sit between them.
            if (std::find(kFixed.begin(), kFixed.end(), lines[i]) != kFixed.end()) seenFixed.push_back(lines[i]);
        }
        EXPECT_EQ(seenFixed, kFixed) << "the five fixed headers, in their order\n" << raw;
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("User-Agent: ") + g_userAgent), lines.end())
            << raw;
        // This covers every header, including those the transport adds, such as Host.
        for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << "header repeated: " << name << "\n" << raw;
        EXPECT_EQ(BodyOf(raw), c.body) << "the UTF-8 bytes as given, no terminator";
        // WinINet adds a Content-Length of its own to requests, so this checks that the client
        // does not make it send one on a GET.
        if (std::string_view(c.verb) == "GET") {
            EXPECT_EQ(names.count("content-length"), 0u) << "a GET carries no body\n" << raw;
        }
    }
}

TEST_F(HttpPortTest, UrlObjectGoesOutEscapedAndWhole) {
    struct Case {
        std::string object;
        std::string sent;
    };
    // Spaces, quotes, angle brackets, '#' and non-ASCII bytes are percent-escaped, and a '%'
    // already present becomes "%25", so "%2F" goes out as "%252F". Dot segments in the path are
    // resolved: "/x/./y/../z" becomes "/x/z", and "/../../etc" stops at the root as "/etc". '&',
    // '=' and '+' pass as they are.
    const std::vector<Case> cases = {
        {"/a b/c.bin?sn=A%2FB&x=\xC3\xA9", "/a%20b/c.bin?sn=A%252FB&x=%C3%A9"},
        {"/x/./y/../z?sn=%2F+", "/x/z?sn=%252F+"},
        {"/\xC3\xA9t\xC3\xA9.bin?sn=1", "/%C3%A9t%C3%A9.bin?sn=1"},
        {"/q\"<>.bin", "/q%22%3C%3E.bin"},
        {"/a&b=c+d", "/a&b=c+d"},
        {"/../../etc", "/etc"},
        {"/a#b.bin?sn=DV#01", "/a%23b.bin?sn=DV%2301"},  // no "#" starts a fragment
        // A query segment of dots alone is escaped, as some stacks (WinINet on
        // Wine) would resolve it; the rest of the query goes as it is.
        {"/p?a=./../b&c= d", "/p?a=./%2E%2E/b&c=%20d"},
        {"/d/?/./x", "/d/?/%2E/x"},
    };
    for (const Case& c : cases) {
        server.Push({HttpReply("")});
        std::string reply;
        // {} is an empty body. Only the request line is checked, not the reply.
        ASSERT_EQ(client.RequestText("GET", server.Base() + c.object, {}, reply), kHttpOk) << c.object;
        EXPECT_EQ(HeadLines(server.Requests().back()).at(0), "GET " + c.sent + " HTTP/1.0") << c.object;
    }
}

TEST_F(HttpPortTest, UnsupportedSchemeSendsNothingAndLeavesOutputsAlone) {
    // The ftp URL points at the live server's port, so any attempt to reach it would show in
    // Connections().
    const std::string port = std::to_string(server.Port());
    for (const std::string& url : {"ftp://127.0.0.1:" + port + "/x", std::string("file:///etc/passwd"),
                                   std::string("file:///c:/x.bin"), std::string("no scheme at all")}) {
        SCOPED_TRACE(url);
        // Sentinels: a failed request must leave both the text and the size as they were.
        std::string reply = "unchanged";
        EXPECT_EQ(client.PostText(url, "a=1", reply), kHttpFailed);
        EXPECT_EQ(client.RequestText("GET", url, {}, reply), kHttpFailed);
        EXPECT_EQ(reply, "unchanged");
        std::array<char, 8> buffer{};
        std::int64_t size = 77;
        EXPECT_EQ(client.GetByLength(url, {}, size, buffer), kHttpFailed);
        EXPECT_EQ(client.PostToBuffer(url, "a=1", size, buffer), kHttpFailed);
        EXPECT_EQ(size, 77);
    }
    // No scheme in the list reached the server; file: and schemeless URLs never name its port at
    // all.
    EXPECT_EQ(server.Connections(), 0);
}

// A failed connection leaves the client usable: the same client then completes a request to the
// live server.
TEST_F(HttpPortTest, RefusedConnectionFailsAndTheNextRequestWorks) {
    std::string reply = "unchanged";
    // test::UnusedPort gives the port to connect to, so the connection is expected to be refused
    // and the request to fail.
    EXPECT_EQ(client.PostText("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/x", "a", reply),
              kHttpFailed);
    EXPECT_EQ(reply, "unchanged");
    server.Push({HttpReply("fine")});
    EXPECT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, "fine");
}

// One connection carries consecutive requests, listings and downloads of
// either kind, for an HTTP/1.1 reply and for an HTTP/1.0 one that says
// Keep-Alive.
TEST(HttpPortConnections, ConnectionIsReusedBetweenRequests) {
    // HTTP/1.1 keeps a connection by default; HTTP/1.0 keeps it only when it says Keep-Alive,
    // which is why the second case carries that header.
    struct Case {
        const char* name;
        std::string head;  // up to the Content-Length value
    };
    const Case cases[] = {
        {"HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: "},
        {"HTTP/1.0 with Keep-Alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: "},
    };
    // Seven replies in order: three listings, then two rounds of a by-length download followed by
    // a to-buffer one.
    const std::vector<std::string> bodies = {"list0", "list1", "list2", "file3", "file4", "file5", "file6"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server and client per case, so Connections() counts this case's connections only.
        ScriptedHttpServer server;
        CHttpClient client(g_userAgent, kQuick);
        for (const std::string& body : bodies)
            server.Push({.bytes = c.head + std::to_string(body.size()) + "\r\n\r\n" + body, .keepOpen = true});
        std::string reply;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
            EXPECT_EQ(reply, bodies[i]);
        }
        // Downloads of either kind, read to their end, keep it too.
        std::array<char, 16> buffer{};
        std::int64_t size = 0;
        // i takes 3 and 5. Each round reads bodies[i] by length and bodies[i + 1] to the buffer,
        // using bodies 3 to 6.
        for (int i = 3; i < 7; i += 2) {
            ASSERT_EQ(client.GetByLength(server.Base() + "/rs/a.bin?sn=1", {}, size, buffer), kHttpOk);
            // The size is the number of body bytes delivered; it cuts the buffer to the body, e.g.
            // 5 for "file3".
            EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), bodies[i]);
            ASSERT_EQ(client.PostToBuffer(server.Base() + "/rs/d", "file=x", size, buffer), kHttpOk);
            EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(size)), bodies[i + 1]);
        }
        // Seven requests on one connection: the listings and downloads of both kinds reuse it
        // alike.
        EXPECT_EQ(server.Requests().size(), bodies.size());
        EXPECT_EQ(server.Connections(), 1);
    }
}

// A kept connection the server has closed must not make the next request fail. The client opens a
// second connection instead, so the server counts two.
TEST(HttpPortConnections, PeerClosingAKeptConnectionDoesNotFailTheNextRequest) {
    ScriptedHttpServer server;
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

// ---- What is made of the reply --------------------------------------------

TEST_F(HttpPortTest, BodyArrivingInPiecesIsReadWhole) {
    // 3000 bytes cycling through a to z, with no zero byte, so the text read is not cut short.
    std::string body(3000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    // Sent 700 bytes at a time, so the body comes in several reads.
    server.Push({.bytes = HttpReply(body), .piece = 700});
    // 4096 bytes, so the 3000-byte body fits and its size is reported exactly.
    std::vector<char> buffer(4096);
    std::int64_t size = 0;
    ASSERT_EQ(client.PostToBuffer(server.Base() + "/x", "a", size, buffer), kHttpOk);
    ASSERT_EQ(size, 3000);
    EXPECT_EQ(std::string(buffer.data(), 3000), body);

    // The same reply read as text must come out equal to the body as well.
    server.Push({.bytes = HttpReply(body), .piece = 700});
    std::string reply;
    ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
    EXPECT_EQ(reply, body);
}

TEST_F(HttpPortTest, TextReplyCountsEachKilobyteUpToItsFirstZeroByte) {
    // The zero at 10 ends the first 1024-byte piece's text; the next piece
    // counts again from its start, up to its own zero at 1030; the third
    // piece has none.
    std::string body(2100, 'x');
    body[10] = '\0';
    body[1024] = 'Y';
    body[1030] = '\0';
    body[2048] = 'Z';
    // Traced: bytes 0 to 1023 give the ten 'x' before the zero at 10. Bytes 1024 to 2047 give 'Y'
    // and the five 'x' at 1025 to 1029 before the zero at 1030. Bytes 2048 to 2099 give 'Z' and 51
    // 'x'.
    const std::string expected = std::string(10, 'x') + "Y" + std::string(5, 'x') + "Z" + std::string(51, 'x');
    // At once, and in uneven pieces, so that reads do not fall on the
    // 1024-byte marks.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{300}}) {
        // Piece 0 sends the reply at once; 300 does not divide 1024, so the reads straddle the
        // marks.
        SCOPED_TRACE(piece);
        server.Push({.bytes = HttpReply(body), .piece = piece, .pause = milliseconds(2)});
        std::string reply;
        ASSERT_EQ(client.PostText(server.Base() + "/x", "a", reply), kHttpOk);
        EXPECT_EQ(reply, expected);
    }
}

// Replies a server may send, broken or hostile, and what each read makes of
// them. No reply may hold the client for ever, fill its memory, pass an error
// page off as a file, or write past the caller's buffer.
constexpr std::size_t kBufferSize = 16;
// The guard bytes lie after the span handed to the client; a write past the buffer would change
// them.
constexpr std::size_t kGuardSize = 16;  // after the buffer: never written
constexpr char kFill = '#';             // a byte no reply holds
// Means: the expected size is the length of `delivered`.
constexpr std::int64_t kSizeOfDelivered = -1;
// Means: the expected size is only required to exceed the buffer's size.
constexpr std::int64_t kAboveBuffer = -2;  // the body did not fit
// The size before the request. A failed buffer read must leave it at this value.
constexpr std::int64_t kUnset = -99;
// The text before the request. A failed text read must leave it at this value.
constexpr const char* kUntouched = "untouched";

// One request and what must come of it. Fields left out default to kQuick, kSmallLimits and a
// 16-byte buffer.
struct ReplyCase {
    std::string name;
    Read read;
    ScriptedReply reply;
    int result;
    // The guard check in Expect runs on every result; the other output checks run only when the
    // case expects kHttpOk.
    std::string delivered = {};            // on kHttpOk: the text, or the buffer's start
    std::int64_t size = kSizeOfDelivered;  // on kHttpOk, for the buffer reads
    HttpTimeouts timeouts = kQuick;
    HttpLimits limits = kSmallLimits;
    std::size_t bufferSize = kBufferSize;
    // On kHttpOk, what CodedBody() holds after the request; unset: not looked at.
    std::optional<std::string> coded = std::nullopt;
};

// Each reply from a fresh server to a fresh client, so that one case's
// connection cannot matter to the next: WinINet keeps kept-alive
// connections in one pool for the whole process, across its sessions, and
// would carry the next case's request over a connection that a case's
// server holds without answering.
void Expect(const std::vector<ReplyCase>& cases) {
    // Each case gets its own server, its own client, and one scripted reply.
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.Push(c.reply);
        // Built with the case's own timeouts and limits, so bound cases can tighten either.
        CHttpClient client(g_userAgent, c.timeouts, c.limits);
        const std::string url = server.Base() + "/f";
        // A text read is a POST with body "a". On failure the text must still hold the sentinel.
        if (c.read == Read::kText) {
            std::string reply = kUntouched;
            EXPECT_EQ(client.RequestText("POST", url, "a", reply), c.result);
            EXPECT_EQ(reply, c.result == kHttpOk ? c.delivered : kUntouched);
            // CodedBody() is checked only when the case names what it should hold.
            if (c.coded) {
                EXPECT_EQ(std::string(client.CodedBody().begin(), client.CodedBody().end()), *c.coded);
            }
            continue;
        }

        // The buffer and its guard, laid out together and filled with '#'.
        std::vector<char> memory(c.bufferSize + kGuardSize, kFill);
        // The client sees only the first bufferSize bytes; the guard lies beyond the span.
        const std::span<char> buffer(memory.data(), c.bufferSize);
        std::int64_t size = kUnset;
        // test::ShownPieces wraps the buffer and hands the read its observer. ExpectShownIsStored
        // then checks the pieces it recorded against the buffer.
        test::ShownPieces shown(buffer);
        // To-buffer reads are POSTs with body "a"; by-length reads are GETs with no body.
        const int result = c.read == Read::kToBuffer
                               ? client.RequestToBuffer("POST", url, "a", size, buffer, shown.Observer())
                               : client.RequestByLength("GET", url, {}, size, buffer, shown.Observer());
        EXPECT_EQ(result, c.result);
        // Later checks assume the expected result, so a wrong result ends the case here.
        if (result != c.result) continue;
        // Checked for failures as well: no reply may write past the buffer.
        EXPECT_EQ(std::string(memory.data() + c.bufferSize, kGuardSize), std::string(kGuardSize, kFill))
            << "written past the buffer";
        test::ExpectShownIsStored(shown, buffer, kFill);
        // A failed read must not report a size.
        if (result != kHttpOk) {
            EXPECT_EQ(size, kUnset);
            continue;
        }
        if (c.coded) {
            EXPECT_TRUE(std::ranges::equal(client.CodedBody(), *c.coded)) << "the coded bytes as they came";
        }
        const std::size_t filled = c.delivered.size();
        // The delivered bytes must stand at the buffer's start.
        EXPECT_TRUE(std::equal(c.delivered.begin(), c.delivered.end(), memory.begin())) << "the bytes delivered";
        // The buffer is then full, so there is nothing left to count as unwritten.
        if (c.size == kAboveBuffer) {
            EXPECT_GT(size, static_cast<std::int64_t>(c.bufferSize));
            continue;
        }
        // For example, delivered "0123" expects a size of 4. The cases with explicit sizes expect
        // 0 or 17.
        EXPECT_EQ(size, c.size == kSizeOfDelivered ? static_cast<std::int64_t>(filled) : c.size);
        // Counts '#' from the end of the delivered bytes through the guard. For 10 delivered bytes
        // into 16 + 16, all 22 bytes after them must be '#'. In the case declared at 17, nothing
        // is delivered, so all 32 bytes must still be '#'.
        EXPECT_EQ(std::count(memory.begin() + static_cast<std::ptrdiff_t>(filled), memory.end(), kFill),
                  static_cast<std::ptrdiff_t>(memory.size() - filled))
            << "written past what was delivered";
    }
}

// Ten bytes, to match the "Content-Length: 10" written into the replies below.
const std::string kBody = "0123456789";
// Ends without the blank line; each case adds "\r\n" and then its chunks.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";

// A download takes only a 2xx reply: an error page or a redirect is no file.
// A listing reads any (a refusal comes as a 404 with a JSON body).
TEST(HttpPortReplies, DownloadsTakeOnlySuccessReplies) {
    // A 404 or 302 read as text is delivered with kHttpOk. Any 3xx, 4xx or 5xx read into a buffer
    // fails, and its redirect is not followed. A 100 Continue before the 200 is passed over, 203
    // counts as success, and a 204 gives size 0.
    const std::string page = "<html>Not Found</html>";
    const std::string refusal = R"({"returnCode":"0001"})";
    Expect({
        {.name = "404 page as a listing is delivered", .read = Read::kText, .reply = {HttpReply(page, 404)},
         .result = kHttpOk, .delivered = page},
        {.name = "404 refusal as a listing is delivered", .read = Read::kText,
         .reply = {HttpReply(refusal, 404)}, .result = kHttpOk, .delivered = refusal},
        {.name = "302 listing is delivered", .read = Read::kText,
         .reply = {HttpReply(refusal, 302, "Location: /elsewhere\r\n")}, .result = kHttpOk, .delivered = refusal},
        {.name = "404 to the buffer", .read = Read::kToBuffer, .reply = {HttpReply(page, 404)},
         .result = kHttpFailed},
        {.name = "500 by length", .read = Read::kByLength, .reply = {HttpReply(page, 500)}, .result = kHttpFailed},
        {.name = "301 by length is not followed", .read = Read::kByLength,
         .reply = {"HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 3\r\n\r\nabc"},
         .result = kHttpFailed},
        {.name = "302 to the buffer is not followed", .read = Read::kToBuffer,
         .reply = {"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/x\r\n\r\nabc"}, .result = kHttpFailed},
        {.name = "interim 100, then 200", .read = Read::kByLength,
         .reply = {"HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(kBody)}, .result = kHttpOk, .delivered = kBody},
        {.name = "203 is a success", .read = Read::kToBuffer, .reply = {HttpReply(kBody, 203)}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "204 without a body", .read = Read::kByLength, .reply = {"HTTP/1.1 204 No Content\r\n\r\n"},
         .result = kHttpOk, .size = 0},
        {.name = "empty listing", .read = Read::kText, .reply = {HttpReply("")}, .result = kHttpOk,
         .delivered = ""},
        {.name = "empty body to the buffer", .read = Read::kToBuffer, .reply = {HttpReply("")}, .result = kHttpOk,
         .size = 0},
    });
}

TEST(HttpPortReplies, ToBufferReadsToTheEndOrReportsWhatDoesNotFit) {
    // With the 16-byte buffer: 16 bytes fit exactly. Forty bytes keep the first 16 and report a
    // size above 16, whether or not they come in pieces. A close before the declared length fails.
    Expect({
        {.name = "fits exactly", .read = Read::kToBuffer, .reply = {HttpReply(std::string(16, 'f'))},
         .result = kHttpOk, .delivered = std::string(16, 'f')},
        {.name = "larger: the first bytes kept, the size above the buffer", .read = Read::kToBuffer,
         .reply = {HttpReply(std::string(16, 'z') + std::string(24, 'y'))}, .result = kHttpOk,
         .delivered = std::string(16, 'z'), .size = kAboveBuffer},
        {.name = "closed without a length", .read = Read::kToBuffer, .reply = {"HTTP/1.0 200 OK\r\n\r\n" + kBody},
         .result = kHttpOk, .delivered = kBody},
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

// Reading by length: the Content-Length header decides; without one the
// body runs to its end.
TEST(HttpPortReplies, ByLengthReadsTheDeclaredLengthOrToTheEnd) {
    // Blanks around the value and any case in the name still count as Content-Length. Bytes after
    // the declared four are ignored. A length of 17, one over the buffer, reports 17 and writes
    // nothing, so the whole buffer keeps its fill.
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
        {.name = "zero", .read = Read::kByLength, .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
         .result = kHttpOk, .size = 0},
        {.name = "no length: read to the close", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\n\r\n" + kBody}, .result = kHttpOk, .delivered = kBody},
        {.name = "no length: chunked", .read = Read::kByLength,
         .reply = {kChunkedHead + "\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n"}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "no length: chunked, a length in the trailer", .read = Read::kByLength,
         .reply = {kChunkedHead + "\r\na\r\n" + kBody + "\r\n0\r\nContent-Length: 0\r\n\r\n"}, .result = kHttpOk,
         .delivered = kBody},
        {.name = "no length: more than the buffer", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\n\r\n" + std::string(40, 'z')}, .result = kHttpOk,
         .delivered = std::string(16, 'z'), .size = kAboveBuffer},
        {.name = "no length: more than the buffer, in pieces", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n" + std::string(40, 'z'), .piece = 6}, .result = kHttpOk,
         .delivered = std::string(16, 'z'), .size = kAboveBuffer},
        {.name = "body ends early", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"}, .result = kHttpFailed},
        {.name = "body ends early, in pieces", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n012345", .piece = 3},
         .result = kHttpFailed},
        {.name = "declared 4, more follows", .read = Read::kByLength,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n" + kBody}, .result = kHttpOk,
         .delivered = "0123"},
        {.name = "declared above the buffer: the size, nothing read", .read = Read::kByLength,
         .reply = {"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'q')}, .result = kHttpOk,
         .size = 17},
    });
}

// Once the declared bytes are in, nothing that follows is waited for.
TEST(HttpPortReplies, ByLengthStopsAtTheDeclaredLength) {
    // The connection stays open after the body; a read that waited for it would end with
    // kHttpTimeout after kQuick's 1 s of silence.
    Expect({
        {.name = "declared 4, then the connection held open", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n0123", .stall = true},
         .result = kHttpOk, .delivered = "0123"},
        {.name = "declared 0, then the connection held open", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", .stall = true}, .result = kHttpOk,
         .size = 0},
        {.name = "declared 10, then bytes without end", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n" + kBody, .repeat = "more"},
         .result = kHttpOk, .delivered = kBody},
    });
}

// ---- Framing, by the rules of HTTP (RFC 9112, section 6) -------------------

// A header is Content-Length by its whole name; one name holding it is
// another header. Repeating the same length is no conflict.
TEST(HttpPortFraming, ContentLengthIsMatchedByItsWholeName) {
    // With "7" taken for the length, only seven bytes would come; the twelve bytes show that the
    // real header was used.
    const std::string twelve = "0123456789ab";
    std::vector<ReplyCase> cases;
    for (const Read read : {Read::kText, Read::kToBuffer, Read::kByLength}) {
        // A suffix for case names, telling which read ran.
        const std::string in = read == Read::kText ? ", as text" : read == Read::kToBuffer ? ", to the buffer"
                                                                                             : ", by length";
        // Captures read and in by reference; it is called only within the same loop pass.
        const auto add = [&](std::string name, ScriptedReply reply, std::string delivered) {
            cases.push_back({.name = name + in, .read = read, .reply = std::move(reply), .result = kHttpOk,
                             .delivered = std::move(delivered)});
        };
        add("a longer name holding it, before the real one",
            {"HTTP/1.1 200 OK\r\nX-Original-Content-Length: 7\r\nContent-Length: 12\r\n\r\n" + twelve}, twelve);
        add("a longer name holding it, after the real one",
            {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nX-Original-Content-Length: 7\r\n\r\n" + twelve}, twelve);
        // HTTP/1.0 with no real length reads to the close. Five bytes is a whole body here, not a
        // short one.
        add("only a longer name: read to the close",
            {"HTTP/1.0 200 OK\r\nX-Content-Length: 10\r\n\r\n01234"}, "01234");
        add("the same length twice", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 10\r\n\r\n" + kBody},
            kBody);
        add("the same length twice in one line", {"HTTP/1.1 200 OK\r\nContent-Length: 10, 10\r\n\r\n" + kBody},
            kBody);
    }
    // Not cut short by the other header's number: read on to its end, past
    // what the buffer holds.
    cases.push_back({.name = "only a longer name, then bytes without end, by length",
                     .read = Read::kByLength,
                     .reply = {.bytes = "HTTP/1.0 200 OK\r\nX-Content-Length: 10\r\n\r\n" + kBody, .repeat = "more"},
                     .result = kHttpOk, .delivered = kBody + "moremo", .size = kAboveBuffer});
    Expect(cases);
}

// A head whose framing cannot be trusted is a failed attempt, whatever the
// read and whatever the status: a listing's 404 as much as a download's 200.
TEST(HttpPortFraming, UntrustworthyFramingFailsEveryRead) {
    // stall and repeat carry over into the scripted reply built for each status.
    struct Case {
        const char* name;
        std::string headers;
        std::string body;
        bool stall = false;   // then held open: the answer may not wait for it
        std::string repeat;   // then without end
    };
    // One chunk of ten bytes ("a" in hex), then the last chunk.
    const std::string chunkedBody = "a\r\n" + kBody + "\r\n0\r\n\r\n";
    // Lengths that conflict, a length beside chunking in either order, malformed length values,
    // and transfer codings other than a lone chunked. Some are held open or sent without end, so a
    // failure must come without waiting for a close.
    const Case cases[] = {
        {"two lengths that differ", "Content-Length: 10\r\nContent-Length: 4\r\n", kBody},
        {"two lengths that differ, in one line", "Content-Length: 4, 10\r\n", kBody},
        {"a length beside chunking", "Transfer-Encoding: chunked\r\nContent-Length: 10\r\n", chunkedBody},
        {"chunking after a length", "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n", chunkedBody},
        {"a length of 0 beside chunking, then chunks held open",
         "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", "", true},
        {"a length beside chunking, a chunk, then held open", "Transfer-Encoding: chunked\r\nContent-Length: 10\r\n",
         "a\r\n" + kBody + "\r\n", true},
        {"a length beside chunking, then chunks without end", "Transfer-Encoding: chunked\r\nContent-Length: 10\r\n",
         "4\r\n0123\r\n6\r\n456789\r\n", false, "4\r\nmore\r\n"},
        {"a length of letters", "Content-Length: abc\r\n", kBody},
        {"a negative length", "Content-Length: -4\r\n", kBody},
        {"digits, then letters", "Content-Length: 10abc\r\n", kBody},
        {"a blank inside the length", "Content-Length: 1 0\r\n", kBody},
        {"a sign before the length", "Content-Length: +10\r\n", kBody},
        {"an empty length", "Content-Length: \r\n", kBody},
        {"a transfer coding other than chunked", "Transfer-Encoding: gzip\r\n", kBody},
        {"a transfer coding after chunked", "Transfer-Encoding: chunked, gzip\r\n", chunkedBody},
    };
    std::vector<ReplyCase> runs;
    for (const Case& c : cases) {
        // Status line with the given code and reason "X", the case's headers, the blank line, then
        // the body.
        const auto reply = [&](int status) {
            return ScriptedReply{.bytes = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + c.headers + "\r\n" + c.body,
                                 .stall = c.stall, .repeat = c.repeat};
        };
        const std::string name = c.name;
        // Four runs per case: text at 200 and at 404, then each buffer read at 200. All must fail;
        // fifteen cases give sixty runs.
        runs.push_back({.name = name + ", 200 as text", .read = Read::kText, .reply = reply(200), .result = kHttpFailed});
        runs.push_back({.name = name + ", 404 as text", .read = Read::kText, .reply = reply(404), .result = kHttpFailed});
        runs.push_back(
            {.name = name + ", to the buffer", .read = Read::kToBuffer, .reply = reply(200), .result = kHttpFailed});
        runs.push_back(
            {.name = name + ", by length", .read = Read::kByLength, .reply = reply(200), .result = kHttpFailed});
    }
    Expect(runs);
}

// ---- Content coding -------------------------------------------------------

// A coded body reaches the buffer, the observer and the text decoded, its
// size the decoded length; a download's coded bytes stay at hand when they
// fit in the buffer.
TEST(HttpPortContentCoding, CodedRepliesAreDecodedBeforeAnyoneSeesThem) {
    // A 4096-byte buffer, so the 3000-byte decoded text fits.
    constexpr std::size_t kRoom = 4096;
    const std::string body = Prose(3000);
    const std::string gz = Gzip(body);
    const std::string zlib = ZlibStream(body);
    const std::string bare = BareDeflate(body);
    // Exactly fills the buffer once decoded. Its gzip form, with header and trailer added to bytes
    // that do not shrink, comes out larger than that.
    const std::string noise = Noise(kRoom);
    const std::string noiseGz = Gzip(noise);
    // The check on CodedBody() in the noise case relies on this: only the coded bytes overflow.
    ASSERT_GT(noiseGz.size(), kRoom) << "the coded noise must not fit";
    // Ends before the blank line, as Chunked expects.
    const std::string gzipHead = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n";
    // A reply whose body carries the named Content-Encoding; the status defaults to 200.
    const auto coded = [](std::string bytes, std::string_view coding, int status = 200) {
        return HttpReply(bytes, status, "Content-Encoding: " + std::string(coding) + "\r\n");
    };
    // 65536 bytes of 'j', which gzips to a small fraction. The text limit then applies to the
    // decoded size, not the bytes on the wire.
    const std::string atLimit(kSmallLimits.maxText, 'j');
    // Codings are matched case-insensitively, with x-gzip taken as gzip. deflate is read both as a
    // zlib stream and as bare data, and arrives in any piece size. Text reads and the noise case
    // keep an empty CodedBody(). A 1024-byte buffer keeps the first 1024 decoded bytes and reports
    // a size above it.
    Expect({
        {.name = "gzip to the buffer", .read = Read::kToBuffer, .reply = {coded(gz, "gzip")}, .result = kHttpOk,
         .delivered = body, .bufferSize = kRoom, .coded = gz},
        {.name = "gzip by length", .read = Read::kByLength, .reply = {coded(gz, "gzip")}, .result = kHttpOk,
         .delivered = body, .bufferSize = kRoom, .coded = gz},
        {.name = "x-gzip by length", .read = Read::kByLength, .reply = {coded(gz, "x-gzip")}, .result = kHttpOk,
         .delivered = body, .bufferSize = kRoom, .coded = gz},
        {.name = "gzip, the coding named in capitals", .read = Read::kToBuffer, .reply = {coded(gz, "GZIP")},
         .result = kHttpOk, .delivered = body, .bufferSize = kRoom, .coded = gz},
        {.name = "deflate as a zlib stream, to the buffer", .read = Read::kToBuffer,
         .reply = {coded(zlib, "deflate")}, .result = kHttpOk, .delivered = body, .bufferSize = kRoom,
         .coded = zlib},
        {.name = "deflate as a zlib stream, by length", .read = Read::kByLength, .reply = {coded(zlib, "deflate")},
         .result = kHttpOk, .delivered = body, .bufferSize = kRoom, .coded = zlib},
        {.name = "deflate as bare deflate data, by length", .read = Read::kByLength,
         .reply = {coded(bare, "deflate")}, .result = kHttpOk, .delivered = body, .bufferSize = kRoom,
         .coded = bare},
        {.name = "bare deflate data, a byte at a time", .read = Read::kToBuffer,
         .reply = {.bytes = coded(bare, "deflate"), .piece = 1, .pause = milliseconds(0)}, .result = kHttpOk,
         .delivered = body, .bufferSize = kRoom, .coded = bare},
        {.name = "gzip in pieces of 7 bytes", .read = Read::kByLength,
         .reply = {.bytes = coded(gz, "gzip"), .piece = 7, .pause = milliseconds(1)}, .result = kHttpOk,
         .delivered = body, .bufferSize = kRoom, .coded = gz},
        {.name = "gzip, chunked, by length", .read = Read::kByLength, .reply = {Chunked(gzipHead, gz, 50)},
         .result = kHttpOk, .delivered = body, .bufferSize = kRoom, .coded = gz},
        {.name = "gzip, closed without a length", .read = Read::kToBuffer,
         .reply = {"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz}, .result = kHttpOk, .delivered = body,
         .bufferSize = kRoom, .coded = gz},
        {.name = "gzip by length, then the connection held open", .read = Read::kByLength,
         .reply = {.bytes = coded(gz, "gzip"), .stall = true}, .result = kHttpOk, .delivered = body,
         .bufferSize = kRoom, .coded = gz},
        {.name = "decoded fits, coded does not: no coded bytes kept", .read = Read::kToBuffer,
         .reply = {coded(noiseGz, "gzip")}, .result = kHttpOk, .delivered = noise, .bufferSize = kRoom,
         .coded = ""},
        {.name = "decoded larger than the buffer", .read = Read::kToBuffer, .reply = {coded(gz, "gzip")},
         .result = kHttpOk, .delivered = body.substr(0, 1024), .size = kAboveBuffer, .bufferSize = 1024},
        {.name = "decoded larger than the buffer, by length", .read = Read::kByLength, .reply = {coded(gz, "gzip")},
         .result = kHttpOk, .delivered = body.substr(0, 1024), .size = kAboveBuffer, .bufferSize = 1024},
        {.name = "gzip as text", .read = Read::kText, .reply = {coded(gz, "gzip")}, .result = kHttpOk,
         .delivered = body, .coded = ""},
        {.name = "gzip 404 as text", .read = Read::kText, .reply = {coded(gz, "gzip", 404)}, .result = kHttpOk,
         .delivered = body},
        {.name = "deflate as text", .read = Read::kText, .reply = {coded(zlib, "deflate")}, .result = kHttpOk,
         .delivered = body},
        {.name = "gzip text at the limit once decoded", .read = Read::kText, .reply = {coded(Gzip(atLimit), "gzip")},
         .result = kHttpOk, .delivered = atLimit},
        {.name = "gzip text above the limit once decoded", .read = Read::kText,
         .reply = {coded(Gzip(atLimit + "j"), "gzip")}, .result = kHttpFailed},
    });
}

// A coding the client cannot undo, or a coded body it cannot read to its
// proper end, is a failed attempt in every read.
TEST(HttpPortContentCoding, CodingsThatCannotBeUndoneFail) {
    // 3000 bytes of prose, gzipped. The corrupt variants below start from it.
    const std::string gz = Gzip(Prose(3000));
    std::string badCheck = gz;
    // The trailer is the last eight bytes, CRC-32 then length; size - 6 is the CRC's third byte.
    badCheck[badCheck.size() - 6] ^= 0x55;  // the gzip trailer's CRC
    std::string badData = gz;
    // A byte in the middle of the deflate data. Inflating it either fails or yields text whose CRC
    // does not match.
    badData[gz.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::string coding;
        std::string body;
    };
    // Codings the client does not name, stacked codings, gzip cut short, and gzip with corrupt
    // check or data. The garbage case gives its length, 12, because the literal holds a zero byte
    // that would otherwise end it.
    const Case cases[] = {
        {"br", "br", gz},
        {"compress", "compress", gz},
        {"two codings", "gzip, deflate", gz},
        {"gzip twice", "gzip, gzip", Gzip(gz)},
        {"gzip without its trailer", "gzip", gz.substr(0, gz.size() - 8)},
        {"gzip cut in half", "gzip", gz.substr(0, gz.size() / 2)},
        {"gzip with a wrong check", "gzip", badCheck},
        {"gzip with changed data", "gzip", badData},
        {"gzip magic, then garbage", "gzip", std::string("\x1f\x8b\x08\x00garbage", 12)},
        {"deflate garbage", "deflate", "this is not deflate data at all"},
    };
    std::vector<ReplyCase> runs;
    for (const Case& c : cases) {
        // One reply serves all three reads of the case.
        const ScriptedReply reply{HttpReply(c.body, 200, "Content-Encoding: " + c.coding + "\r\n")};
        const std::string name = c.name;
        // The 4096-byte buffer would hold the 3000 decoded bytes, so a failure here comes from the
        // coding, not from the size.
        for (const auto& [read, in] : {std::pair{Read::kText, ", as text"}, std::pair{Read::kToBuffer, ", to the buffer"},
                                       std::pair{Read::kByLength, ", by length"}})
            runs.push_back({.name = name + in, .read = read, .reply = reply, .result = kHttpFailed, .bufferSize = 4096});
    }
    Expect(runs);
}

// CodedBody() tells of the last request only: a plain reply, a failed one or
// a text leaves it empty.
TEST(HttpPortContentCoding, CodedBodyIsTheLastDownloadsOwn) {
    // One server and one client for every step, so each request sees what the one before it left
    // in CodedBody().
    const std::string body = Prose(2000);
    const std::string gz = Gzip(body);
    const std::string gzipped = HttpReply(gz, 200, "Content-Encoding: gzip\r\n");
    ScriptedHttpServer server;
    CHttpClient client(g_userAgent, kQuick);
    const std::string url = server.Base() + "/f";
    std::vector<char> buffer(4096);
    std::int64_t size = 0;
    std::string text;
    // Copies the span into a string so it compares directly with gz.
    const auto codedBody = [&] { return std::string(client.CodedBody().begin(), client.CodedBody().end()); };

    EXPECT_TRUE(client.CodedBody().empty()) << "before any request";
    server.Push({gzipped});
    // Reported size is the decoded 2000 bytes; CodedBody() holds the gzip bytes as they came.
    ASSERT_EQ(client.PostToBuffer(url, "a", size, buffer), kHttpOk);
    EXPECT_EQ(size, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(codedBody(), gz);

    // A plain reply after a coded one clears what that one kept.
    server.Push({HttpReply(kBody)});
    ASSERT_EQ(client.PostToBuffer(url, "a", size, buffer), kHttpOk);
    EXPECT_EQ(codedBody(), "") << "after a plain reply";

    server.Push({gzipped});
    ASSERT_EQ(client.GetByLength(url, {}, size, buffer), kHttpOk);
    EXPECT_EQ(codedBody(), gz);

    // A 404 fails the download and clears CodedBody(), even though its body is coded.
    server.Push({HttpReply(gz, 404, "Content-Encoding: gzip\r\n")});
    ASSERT_EQ(client.GetByLength(url, {}, size, buffer), kHttpFailed);
    EXPECT_EQ(codedBody(), "") << "after a failed download";

    // Fills CodedBody() again, so that the text read after it shows the clearing.
    server.Push({gzipped});
    ASSERT_EQ(client.GetByLength(url, {}, size, buffer), kHttpOk);
    ASSERT_EQ(codedBody(), gz);
    server.Push({gzipped});
    ASSERT_EQ(client.PostText(url, "a", text), kHttpOk);
    EXPECT_EQ(text, body);
    EXPECT_EQ(codedBody(), "") << "after a text";
}

// A body of many reads, framed by its length or chunked, plain or coded, is
// stored whole and shown piece by piece, in order, where each piece lies.
TEST(HttpPortReplies, LargeBodyIsShownWholeInOrder) {
    // test::MakeLargeBody gives a body and its chunked reply under kChunkedHead.
    const auto [body, chunked] = test::MakeLargeBody(kChunkedHead);
    // Coded, a body that stays large: many reads of coded bytes.
    const std::string noise = Noise(body.size());
    const std::string gz = Gzip(noise);
    const std::string gzipHead = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n";
    struct Case {
        const char* name;
        Read read;
        std::string reply;
        // A reference to body or noise, both of which outlive the cases.
        const std::string& body;
    };
    const Case cases[] = {
        {"to the end, by its length", Read::kToBuffer, HttpReply(body), body},
        {"to the end, chunked", Read::kToBuffer, chunked, body},
        {"by length", Read::kByLength, HttpReply(body), body},
        {"by length, chunked", Read::kByLength, chunked, body},
        {"gzip, to the end, by its length", Read::kToBuffer, HttpReply(gz, 200, "Content-Encoding: gzip\r\n"), noise},
        {"gzip, by length, chunked", Read::kByLength, Chunked(gzipHead, gz, 100'000), noise},
    };
    ScriptedHttpServer server;
    CHttpClient client(g_userAgent, kQuick);
    // 4 << 20 is 4 MiB.
    std::vector<char> buffer(4 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent 64 KiB at a time, so every case takes many reads.
        server.Push({.bytes = c.reply, .piece = 64 << 10, .pause = milliseconds(0)});
        // A fresh record of pieces for each case.
        test::ShownPieces shown(buffer);
        std::int64_t size = 0;
        const int result =
            c.read == Read::kToBuffer
                ? client.RequestToBuffer("POST", server.Base() + "/f", "a", size, buffer, shown.Observer())
                : client.RequestByLength("GET", server.Base() + "/f", {}, size, buffer, shown.Observer());
        ASSERT_EQ(result, kHttpOk);
        // For the coded cases, this is the decoded length, the size of noise.
        ASSERT_EQ(size, static_cast<std::int64_t>(c.body.size()));
        // test::ExpectShownWhole checks what the observer was shown against c.body and the buffer.
        test::ExpectShownWhole(shown, c.body, buffer);
    }
}

// ---- Bounds ---------------------------------------------------------------

TEST(HttpPortBounds, RepliesAreBoundedInSize) {
    // 65536 bytes, exactly kSmallLimits.maxText.
    const std::string atLimit(kSmallLimits.maxText, 'j');
    // One byte over the text limit fails, with a length or without. An endless body fails too.
    // Half the header bound passes (4142 bytes of padding). The full bound adds 8284 bytes, which
    // with the rest of the head passes 8192 and fails. Endless header lines and endless 100
    // Continue replies fail as well.
    Expect({
        {.name = "listing at the text limit", .read = Read::kText, .reply = {HttpReply(atLimit)}, .result = kHttpOk,
         .delivered = atLimit},
        {.name = "listing above the text limit", .read = Read::kText, .reply = {HttpReply(atLimit + "j")},
         .result = kHttpFailed},
        {.name = "listing above the text limit, without a length", .read = Read::kText,
         .reply = {"HTTP/1.0 200 OK\r\n\r\n" + atLimit + "j"}, .result = kHttpFailed},
        {.name = "listing without end", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n", .repeat = std::string(4096, 'j')}, .result = kHttpFailed},
        {.name = "header block within the bound", .read = Read::kText,
         .reply = {"HTTP/1.1 200 OK\r\n" + HeaderLines(kSmallLimits.maxHeaders / 2) + "Content-Length: 2\r\n\r\nok"},
         .result = kHttpOk, .delivered = "ok"},
        {.name = "header block above the bound", .read = Read::kText,
         .reply = {"HTTP/1.1 200 OK\r\n" + HeaderLines(kSmallLimits.maxHeaders) + "Content-Length: 2\r\n\r\nok"},
         .result = kHttpFailed},
        {.name = "header lines without end", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\n", .repeat = HeaderLines(1024)}, .result = kHttpFailed},
        {.name = "interim replies without end", .read = Read::kToBuffer,
         .reply = {.bytes = "", .repeat = Repeated("HTTP/1.1 100 Continue\r\n\r\n", 40)}, .result = kHttpFailed},
    });
}

// A reply with no status line is no HTTP reply.
TEST(HttpPortBounds, ReplyWithoutStatusLineFails) {
    // Sent by every transport: a connection closed before any byte.
    std::vector<ReplyCase> cases = {
        {.name = "accepted, then closed without a byte", .read = Read::kText, .reply = {.bytes = ""},
         .result = kHttpFailed},
    };
#ifndef _WIN32
    // WinINet takes a reply whose first line is no status line for an
    // HTTP/0.9 one: it swallows that line and reports "HTTP/1.0 200 OK" with
    // no headers, a head the engine cannot tell from a real one. Only the
    // transports that show the head as it came can keep this rule.
    for (const Read read : {Read::kText, Read::kToBuffer, Read::kByLength})
        cases.push_back({.name = "a body without a head", .read = read, .reply = {"just a body\r\n"},
                         .result = kHttpFailed});
#endif
    // On Windows this runs only the empty reply.
    Expect(cases);
}

// A reply that goes quiet, or only trickles in, is given up; every byte that
// comes is traffic, a header line's too. The server would hold on for longer
// than each case may take (holdAtMost).
TEST(HttpPortBounds, RepliesAreBoundedInTime) {
    // An accepted connection with no bytes, or a body stopped short, times out after kQuick's 1 s.
    // The 17-byte status line at 40 ms a byte takes about 680 ms, longer than kShortIdle's 250 ms,
    // yet passes, since no gap reaches 250 ms. A byte every 50 ms is about 8 bytes a 400 ms
    // window, far below 1024, in the body or in a header, and times out. 2048 bytes every 20 ms is
    // about 40 KiB a window, so it passes.
    Expect({
        {.name = "accepted, then not a byte", .read = Read::kText, .reply = {.bytes = "", .stall = true},
         .result = kHttpTimeout},
        {.name = "header block, then quiet", .read = Read::kToBuffer,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01", .stall = true},
         .result = kHttpTimeout},
        {.name = "status line dripped slower than the idle time-out in all", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\nok", .piece = 1, .pause = milliseconds(40)}, .result = kHttpOk,
         .delivered = "ok", .timeouts = kShortIdle},
        {.name = "body dripped below the minimum rate", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n", .repeat = "x", .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "body dripped below the minimum rate, a byte a piece", .read = Read::kText,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n", .repeat = "x", .piece = 1, .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "download dripped below the minimum rate", .read = Read::kToBuffer,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\n\r\n", .repeat = "x", .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "header dripped below the minimum rate", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.0 200 OK\r\nX-Slow: ", .repeat = "s", .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "header lines without end, slowly", .read = Read::kByLength,
         .reply = {.bytes = "HTTP/1.1 200 OK\r\n", .repeat = "X-Pad: p\r\n", .pause = milliseconds(50)},
         .result = kHttpTimeout, .timeouts = kShortStallWindow},
        {.name = "steady reply above the minimum rate", .read = Read::kText,
         .reply = {.bytes = HttpReply(std::string(32 << 10, 's')), .piece = 2048, .pause = milliseconds(20)},
         .result = kHttpOk, .delivered = std::string(32 << 10, 's'), .timeouts = kShortStallWindow},
    });
}

// The bound a trickle of a byte a second gets: about a stall window after
// the request began, well before the server would give up on its own.
TEST(HttpPortBounds, TrickleEndsWithinTheStallWindowAndIdleTime) {
    // A 2 s idle time-out, and at least 1024 bytes required in each 3 s window.
    const HttpTimeouts timeouts{.connect = seconds(2), .idle = seconds(2), .stallWindow = seconds(3),
                                .stallBytes = 1024};
    // 3 + 2 + 2 = 7 s, well under the 20 s the server would hold on, so ending within it shows the
    // client gave up.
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
        ScriptedHttpServer server;
        // A byte a second never leaves 2 s of silence, so only the rate rule can end it: three
        // bytes in a 3 s window against the 1024 required.
        server.Push({.bytes = c.head, .repeat = "x", .pause = seconds(1), .holdAtMost = seconds(20)});
        CHttpClient client(g_userAgent, timeouts);
        // Measured around the request alone, not the server's start.
        const auto start = std::chrono::steady_clock::now();
        std::string reply = kUntouched;
        EXPECT_EQ(client.RequestText("GET", server.Base() + "/slow", {}, reply), kHttpTimeout);
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
        // A time-out, like any failure, leaves the text unwritten.
        EXPECT_EQ(reply, kUntouched);
    }
}

}  // namespace
}  // namespace tavrix
