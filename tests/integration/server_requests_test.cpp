// The three server requests: exact bodies, objects and escaping, over the wire.
#include <gtest/gtest.h>

#include "net/escape_slashes.h"
#include "shared/http_client.h"
#include "net/server_requests.h"
#include "support/scripted_http_server.h"

namespace tavrix {
namespace {

using test::HttpReply;
using test::ScriptedHttpServer;

// Takes everything before the first CRLF, which is the request line of the raw request the
// scripted server recorded.
std::string RequestLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }
// Takes everything after the first blank line, which ends the headers, so a request without a body
// yields an empty string.
std::string BodyOf(const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); }

// The server is declared before `requests` because members are built in declaration order, so
// `server.Base()` is ready when the endpoints are made from it.
class ServerRequestsTest : public ::testing::Test {
protected:
    ScriptedHttpServer server;
    ServerRequests requests{std::make_unique<CHttpClient>(
                                g_userAgent, HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::seconds(1)}),
                            ServerEndpoints::ForServer(server.Base())};
};

// Only '/' becomes "%2F": spaces, '&', '=', '+', '%' and UTF-8 bytes pass through unchanged.
TEST(EscapeSlashes, EscapesOnlySlashesAtAnyLength) {
    EXPECT_EQ(EscapeSlashes("/allfile/g_code"), "%2Fallfile%2Fg_code");
    EXPECT_EQ(EscapeSlashes("a b&c=d+e%f\xC3\xA9"), "a b&c=d+e%f\xC3\xA9");
    std::string longPath;
    for (int i = 0; i < 600; ++i) longPath += "/d";
    const std::string escaped = EscapeSlashes(longPath);
    // 600 pairs of "/d" become 600 × ("%2F" + "d") = 2400 characters.
    EXPECT_EQ(escaped.size(), 600u * 4);  // well past 999 characters
    EXPECT_EQ(escaped.substr(escaped.size() - 4), "%2Fd");
}

// Each path goes through both POST forms: the listing sends `dirPath=`, and the download sends
// `file=` with "/f.bin" appended. Both are the root joined with the path, with only slashes
// escaped, so an empty path gives just "%2Fallfile".
TEST_F(ServerRequestsTest, ListingAndFormDownloadBodies) {
    struct Case {
        std::string path;
        std::string escaped;  // the path field as sent
    };
    const std::vector<Case> cases = {
        {"", "%2Fallfile"},
        {"/g_code", "%2Fallfile%2Fg_code"},
        {"/a/b", "%2Fallfile%2Fa%2Fb"},
        {"/a b", "%2Fallfile%2Fa b"},
        {"/a&b", "%2Fallfile%2Fa&b"},
        {"/a+b", "%2Fallfile%2Fa+b"},
        {"/a=b", "%2Fallfile%2Fa=b"},
        {"/\xC3\xA9t\xC3\xA9", "%2Fallfile%2F\xC3\xA9t\xC3\xA9"},
    };
    // The serial passes into `sn=` verbatim, even its '+', '%2F' and '&', in both bodies.
    const std::string serial = "A+B%2F&1";  // sent as it is
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // One reply is queued per request, and `Requests().back()` is the raw text of the request
        // just made.
        server.Push({HttpReply("{}")});
        std::string reply;
        ASSERT_EQ(requests.RequestListing(requests.Endpoints().urlGetFiles, g_allFileRoot, c.path, serial, reply), kHttpOk);
        EXPECT_EQ(reply, "{}");
        const std::string listing = server.Requests().back();
        EXPECT_EQ(RequestLine(listing), "POST /rs/user/getFiles HTTP/1.0");
        EXPECT_EQ(BodyOf(listing), "dirPath=" + c.escaped + "&sn=" + serial);

        server.Push({HttpReply("data")});
        std::vector<char> buffer(64);
        std::int64_t size = 0;
        ASSERT_EQ(requests.DownloadByPost(requests.Endpoints().urlDownloadPost, g_allFileRoot, c.path + "/f.bin",
                                     serial, size, buffer),
                  kHttpOk);
        // `size` is set to the reply length, 4 here, and the bytes land at the start of `buffer`.
        EXPECT_EQ(std::string(buffer.data(), size), "data");
        const std::string download = server.Requests().back();
        EXPECT_EQ(RequestLine(download), "POST /rs/user/download HTTP/1.0");
        EXPECT_EQ(BodyOf(download), "file=" + c.escaped + "%2Ff.bin&sn=" + serial);
    }
}

// The server must read every name and serial back exactly.
TEST_F(ServerRequestsTest, AddressDownloadObject) {
    struct Case {
        std::string path;
        std::string serial = "12345678";
        std::string object;
    };
    // In the GET path, a space becomes %20, each UTF-8 byte is percent-encoded, '%' becomes %25
    // and '#' becomes %23, while '&', '=' and '+' stay as they are. In the serial, only '#' is
    // encoded.
    const std::vector<Case> cases = {
        {.path = "/g_disp/a.bin", .object = "/rs/user/download/allfile/g_disp/a.bin?sn=12345678"},
        {.path = "/a b/c d.bin", .object = "/rs/user/download/allfile/a%20b/c%20d.bin?sn=12345678"},
        {.path = "/a&b=c+d.bin", .object = "/rs/user/download/allfile/a&b=c+d.bin?sn=12345678"},
        {.path = "/\xC3\xA9.bin", .object = "/rs/user/download/allfile/%C3%A9.bin?sn=12345678"},
        {.path = "/100%41.bin", .object = "/rs/user/download/allfile/100%2541.bin?sn=12345678"},
        {.path = "/a#b.bin", .object = "/rs/user/download/allfile/a%23b.bin?sn=12345678"},
        // A "#" in the serial must not cut it short: that would be another device.
        {.path = "/a.bin", .serial = "DV#01", .object = "/rs/user/download/allfile/a.bin?sn=DV%2301"},
        {.path = "/a.bin", .serial = "A+B&c=d", .object = "/rs/user/download/allfile/a.bin?sn=A+B&c=d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.serial);
        server.Push({HttpReply("xyz")});
        std::vector<char> buffer(64);
        std::int64_t size = 0;
        ASSERT_EQ(requests.DownloadByGet(requests.Endpoints().urlDownloadGet, g_allFileRoot, c.path, c.serial, size,
                                    buffer),
                  kHttpOk);
        EXPECT_EQ(size, 3);
        EXPECT_EQ(std::string(buffer.data(), 3), "xyz");
        const std::string raw = server.Requests().back();
        EXPECT_EQ(RequestLine(raw), "GET " + c.object + " HTTP/1.0");
        // A GET download carries everything in its request line, so its body is empty.
        EXPECT_EQ(BodyOf(raw), "");
    }
}

// Nothing listens on loopback port 1, so the connection fails. `RequestListing` then returns
// `kHttpFailed` without touching `reply`.
TEST(ServerRequests, ServerDownLeavesTheReplyAlone) {
    ServerRequests requests(std::make_unique<CHttpClient>(g_userAgent),
                            ServerEndpoints::ForServer("http://127.0.0.1:1"));
    std::string reply = "unchanged";
    EXPECT_EQ(requests.RequestListing(requests.Endpoints().urlGetFiles, g_allFileRoot, "/g_code", "12345678", reply),
              kHttpFailed);
    EXPECT_EQ(reply, "unchanged");
}

// `ForServer` appends "/rs/user/..." to the base. The GET and POST downloads share one URL and
// differ only in method and in where the path goes.
TEST(ServerEndpoints, BaseIsServerThenRs) {
    const auto e = ServerEndpoints::ForServer("http://10.0.0.5:6060");
    EXPECT_EQ(e.urlGetFiles, "http://10.0.0.5:6060/rs/user/getFiles");
    EXPECT_EQ(e.urlDownloadPost, "http://10.0.0.5:6060/rs/user/download");
    EXPECT_EQ(e.urlDownloadGet, e.urlDownloadPost);
    EXPECT_EQ(g_allFileRoot, "/allfile");
}

}  // namespace
}  // namespace tavrix
