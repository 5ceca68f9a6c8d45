// Clients that send far more than a request of the tool: bodies of 100 MB
// declared and streamed, chunked uploads without end, ten at once. Each is
// refused before its body is read, and the server's memory (it runs in this
// process) stays where it was.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "raw_connection.h"
#include "server_fixture.h"

namespace tavrix::server::test {
namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kDeclared = 100 * kMiB;
constexpr std::size_t kPiece = 64 * 1024;
// Sent before the reply is read: the server answers before it takes any.
constexpr std::size_t kFirstPart = 256 * 1024;
constexpr int kClients = 10;
// Slack for what the test itself and the allocator move about.
constexpr std::size_t kMemorySlack = 8 * kMiB;

std::size_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    ADD_FAILURE() << "no VmRSS in /proc/self/status";
    return 0;
}

struct Upload {
    std::optional<RawReply> reply;
    std::size_t sent = 0;  // body bytes the connection took before it failed
};

// The head, then the body piece by piece until the connection fails or `most`
// bytes went; the reply is read after the first part.
Upload Stream(int port, const std::string& head, const std::string& piece, std::size_t most) {
    Upload upload;
    RawConnection connection(port);
    if (!connection.Send(head)) return upload;
    bool asked = false;
    while (upload.sent < most) {
        if (!asked && upload.sent >= kFirstPart) {
            asked = true;
            upload.reply = connection.ReadReply();
        }
        if (!connection.Send(piece)) break;
        upload.sent += piece.size();
    }
    return upload;
}

class GreedyClientsTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/a.bin", "abc");
        StartServer();
    }

    // kClients uploads of each head at once.
    std::vector<Upload> AllAtOnce(const std::vector<std::string>& heads, const std::string& piece,
                                  std::size_t most) {
        std::vector<Upload> uploads(heads.size() * kClients);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < uploads.size(); ++i) {
            threads.emplace_back(
                [&, i] { uploads[i] = Stream(Port(), heads[i % heads.size()], piece, most); });
        }
        for (std::thread& t : threads) t.join();
        return uploads;
    }
};

TEST_F(GreedyClientsTest, HugeAndEndlessBodiesAreRefusedUnreadAndMemoryStaysPut) {
    const std::string declared =
        "POST /rs/user/download HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
        std::to_string(kDeclared) + "\r\n\r\n";
    const std::string chunked =
        "POST /rs/user/getFiles HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string bytes(kPiece, 'x');
    const std::string chunk = "10000\r\n" + bytes + "\r\n";

    // Once through first, so that every thread, buffer and arena the server
    // and the test need exists before memory is measured.
    AllAtOnce({declared, chunked}, bytes, kFirstPart + kPiece);
    const std::size_t before = ResidentBytes();

    struct Case {
        const char* name;
        const std::string& head;
        const std::string& piece;
        int status;
    };
    for (const Case& c : {Case{"100 MB declared", declared, bytes, 413},
                          Case{"chunked without end", chunked, chunk, 411}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Upload> uploads = AllAtOnce({c.head}, c.piece, kDeclared);
        for (const Upload& upload : uploads) {
            ASSERT_TRUE(upload.reply);
            EXPECT_EQ(upload.reply->status, c.status);
            // Taken: what the server drops before it closes and what the
            // sockets' buffers hold, nowhere near the whole body.
            EXPECT_LT(upload.sent, kDeclared / 4);
        }
        const std::size_t after = ResidentBytes();
        EXPECT_LT(after, before + kMemorySlack)
            << "resident " << before / 1024 << " KiB before, " << after / 1024 << " KiB after";
        RecordProperty(std::string(c.name) + " resident KiB before/after",
                       std::to_string(before / 1024) + "/" + std::to_string(after / 1024));
    }

    // And the server goes on serving.
    std::string got;
    ASSERT_EQ(DownloadByGet("/allfile/a.bin", kOtherSerial, got), kHttpOk);
    EXPECT_EQ(got, "abc");
}

}  // namespace
}  // namespace tavrix::server::test
