// The connection loop under plain httplib handlers, with content types httplib
// would compress: no reply is compressed whatever the client accepts.
#include "server/connection_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "raw_connection.h"

namespace tavrix::server::test {
namespace {

// 20000 repeats of one letter compress well, so any compression would show up as a
// Content-Encoding header.
const std::string kText(20000, 'a');

class ConnectionServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Builds a handler that sends the whole text with the given content type, one for plain
        // text and one for JSON.
        const auto whole = [](const char* type) {
            return [type](const httplib::Request&, httplib::Response& res) {
                res.set_content(kText, type);
            };
        };
        http_.Get("/text", whole("text/plain"));
        http_.Get("/json", whole("application/json"));
        // The provider writes the whole text in one call and ends the stream, which is why the
        // check below can find it in one piece.
        http_.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/html", [](std::size_t, httplib::DataSink& sink) {
                sink.write(kText.data(), kText.size());
                sink.done();
                return true;
            });
        });
        // Binds to a free loopback port; a value of zero or below fails SetUp before any thread
        // starts.
        port_ = http_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // listen_after_bind blocks until the server stops; `returned_` lets SetUp stop waiting if
        // it returned without ever running.
        thread_ = std::thread([this] {
            http_.listen_after_bind();
            returned_ = true;
        });
        while (!http_.is_running() && !returned_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Nothing to stop if SetUp failed before the thread started; otherwise the listen loop is
    // stopped and its connections closed before the thread is joined.
    void TearDown() override {
        if (!thread_.joinable()) return;
        http_.stop();
        http_.CloseConnections();
        thread_.join();
    }

    ConnectionServer http_;
    int port_ = -1;
    std::thread thread_;
    std::atomic<bool> returned_{false};
};

TEST_F(ConnectionServerTest, NoReplyIsCompressedWhateverTheClientAccepts) {
    for (const char* path : {"/text", "/json", "/chunked"}) {
        // Every encoding offer, the wildcard included, is tried against each of the three reply
        // types.
        for (const char* accepted : {"gzip", "deflate", "br", "gzip, deflate, br", "*"}) {
            SCOPED_TRACE(std::string(path) + " accepting " + accepted);
            const std::string request =
                "GET " + std::string(path) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " + accepted +
                "\r\nConnection: close\r\n\r\n";
            const std::optional<RawReply> reply = Exchange(port_, request);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200);
            EXPECT_EQ(reply->Header("Content-Encoding"), std::nullopt) << reply->head;
            // Chunked, the text comes in one chunk.
            EXPECT_NE(reply->body.find(kText), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tavrix::server::test
