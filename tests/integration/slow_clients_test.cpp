// A device's whole update while other clients hold the reference server:
// 200 connections idle, sending header lines slowly or a head cut short and
// then nothing; 1,000 dripping one header byte every 5 s; and 40 clients
// that read a large file at a few hundred KB/s each. The server runs on two
// threads and the slow clients' deadlines lie far beyond the test, so what is
// shown does not depend on the machine's speed: the update's whole job is
// done while every slow client is still connected and held (the server's
// own count of connections, and each client's state), and the files the
// slow readers asked for then come whole. A reader slower than the minimum
// rate loses its connection.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <streambuf>
#include <thread>

#include "integration/mirror_fixture.h"
#include "support/loopback_connect.h"

namespace tavrix {
namespace {

using std::chrono::milliseconds;

constexpr int kHeld = 200;
constexpr int kDripping = 1000;
constexpr int kSlowReaders = 40;
constexpr std::size_t kBigFile = 15 << 20;
constexpr milliseconds kLinePace(200);
// A slow reader takes this much this often: 320 KB/s.
constexpr std::size_t kSip = 16 * 1024;
constexpr milliseconds kSipPace(50);
// Until the update is done, a slow reader stops short of its file's end by
// this much, whatever the machine's speed: its reply is surely not done.
constexpr std::size_t kHeldBack = 1 << 20;
constexpr milliseconds kDripPace(5000);
// Far beyond the test: the slow clients are never let go on time.
constexpr auto kNever = std::chrono::hours(1);

// A stream the server logs to that the test may read while the server runs.
class SharedLog : public std::streambuf {
public:
    std::string Text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            const std::lock_guard lock(mutex_);
            text_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// One connection held by a client that is not the tool.
class SlowClient {
public:
    enum class Kind { kIdle, kSlowLines, kPartialHead, kDripping, kSlowReader };

    SlowClient(int port, Kind kind)
        : kind_(kind), fd_(kind == Kind::kSlowReader ? ConnectSmall(port) : test::ConnectLoopback(port, kPatience)) {}
    ~SlowClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    SlowClient(const SlowClient&) = delete;
    SlowClient& operator=(const SlowClient&) = delete;

    Kind kind() const { return kind_; }
    bool Connected() const { return fd_ >= 0; }

    // Never waits: a line is small, and a connection the server has given
    // up on just fails.
    bool Send(std::string_view bytes) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n == static_cast<ssize_t>(bytes.size());
    }

    // Nothing has come from the server, not even its close.
    bool Quiet() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    // Up to `most` bytes, or everything the server sends up to its close (or
    // a reset, or the receive time-out).
    std::string Read(std::size_t most = std::string::npos) {
        std::string bytes;
        char buffer[65536];
        while (bytes.size() < most) {
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, most - bytes.size()), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    // What has come, up to `most` bytes, without waiting.
    std::string ReadNow(std::size_t most) {
        std::string bytes(most, '\0');
        const ssize_t n = ::recv(fd_, bytes.data(), most, MSG_DONTWAIT);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }

    // The reply's head, read byte by byte so that nothing of the body is taken.
    std::string ReadHead() {
        std::string head;
        while (!head.ends_with("\r\n\r\n")) {
            const std::string byte = Read(1);
            if (byte.empty()) break;
            head += byte;
        }
        return head;
    }

private:
    static constexpr std::chrono::seconds kPatience{30};

    // With a small receive window, so that what the server has not sent
    // waits on its side rather than in this one's buffers.
    static int ConnectSmall(int port) { return test::ConnectLoopback(port, kPatience, 64 * 1024); }

    Kind kind_;
    int fd_ = -1;
};

// Reads each slow reader's reply a sip at a time, never past `ceiling` bytes,
// until stopped.
class SlowReading {
public:
    SlowReading(std::vector<SlowClient*> readers, std::size_t ceiling)
        : readers_(std::move(readers)), ceiling_(ceiling), got_(readers_.size()), heads_(readers_.size()) {
        thread_ = std::thread([this] { Run(); });
    }
    ~SlowReading() { Stop(); }
    SlowReading(const SlowReading&) = delete;
    SlowReading& operator=(const SlowReading&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Until each reply has shown its head.
    void WaitForHeads() const {
        for (const std::atomic<std::size_t>& got : got_) {
            while (got < 512) std::this_thread::sleep_for(milliseconds(10));
        }
    }
    std::size_t Got(std::size_t i) const { return got_[i]; }
    // The first bytes of each reply; once stopped.
    const std::string& Start(std::size_t i) const { return heads_[i]; }

private:
    void Run() {
        while (!stop_) {
            for (std::size_t i = 0; i < readers_.size(); ++i) {
                if (got_[i] >= ceiling_) continue;
                const std::string bytes = readers_[i]->ReadNow(std::min(kSip, ceiling_ - got_[i]));
                if (heads_[i].size() < 512) heads_[i] += bytes.substr(0, 512 - heads_[i].size());
                got_[i] += bytes.size();
            }
            std::this_thread::sleep_for(kSipPace);
        }
    }

    const std::vector<SlowClient*> readers_;
    const std::size_t ceiling_;
    std::vector<std::atomic<std::size_t>> got_;
    std::vector<std::string> heads_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SlowClientsTest : public ::testing::Test {
public:
    test::TempFolder serverRoot;
    std::filesystem::path tree = serverRoot.path() / "_default";
    SharedLog logBuffer;
    std::ostream serverLog{&logBuffer};

    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            Put("g_code/CODE" + std::to_string(i) + ".p1", std::string(4096 + i, 'c'));
            Put("g_disp/DISP" + std::to_string(i) + ".bin", std::string(2048 + i, 'd'));
        }
        Put("Resource/logomsg.drc", std::string(8192, 'l'));
        Put("Resource/fonts/en.fnt", std::string(16384, 'f'));
        Put("docs/guide.txt", "guide");
        Put("V_HARDWORE.p1", "hw");
        // Outside the tree the tool mirrors: only the slow readers ask for it.
        Put("../big/huge.bin", std::string(kBigFile, 'h'));
    }

    void Put(const std::string& path, const std::string& content) { test::WriteHostFile(tree / path, content); }

    std::unique_ptr<server::UpdateServer> StartServer(const std::function<void(server::ServerOptions&)>& adjust) {
        server::ServerOptions options{.root = serverRoot.path(), .bind = "127.0.0.1", .port = 0, .log = &serverLog};
        options.threads = 2;
        adjust(options);
        auto server = std::make_unique<server::UpdateServer>(options);
        EXPECT_TRUE(server->Start());
        return server;
    }

    // A whole update onto a fresh device disk, as a job runs it; the client
    // gives up on a server quiet for 5 s.
    static void Update(int port) {
        test::HostMirrorParts parts(
            std::make_unique<CHttpClient>(g_userAgent, HttpTimeouts{std::chrono::seconds(5), std::chrono::seconds(5)}),
            ServerEndpoints::ForServer("http://127.0.0.1:" + std::to_string(port)));
        parts.mirror.Reset();
        EXPECT_EQ(parts.mirror.SyncDirectory(""), 0);
        EXPECT_EQ(test::HostTree(parts.root).size(), 28u) << "14 files and their checksum files";
    }

    static std::string BigFileRequest() {
        return "GET /rs/user/download/allfile/huge.bin?sn=big HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    }

    // Until the server holds `count` connections.
    static void WaitForConnections(const server::UpdateServer& server, std::size_t count) {
        while (server.Connections() < count) std::this_thread::sleep_for(milliseconds(10));
    }
};

TEST_F(SlowClientsTest, AnUpdateIsDoneWhileSlowSendersAndSlowReadersAreAllStillHeld) {
    std::unique_ptr<server::UpdateServer> server = StartServer([](server::ServerOptions& options) {
        options.headerTimeout = kNever;
        options.keepAliveTimeout = kNever;
        options.writeTimeout = kNever;  // the slow readers are held too
    });
    const int port = server->Port();
    Update(port);  // warm: the checksums are known

    std::vector<std::unique_ptr<SlowClient>> clients;
    const auto Add = [&](SlowClient::Kind kind) -> SlowClient& {
        clients.push_back(std::make_unique<SlowClient>(port, kind));
        EXPECT_TRUE(clients.back()->Connected());
        return *clients.back();
    };
    for (int i = 0; i < kHeld; ++i) {
        SlowClient& c = Add(static_cast<SlowClient::Kind>(i % 3));
        if (c.kind() == SlowClient::Kind::kSlowLines) {
            ASSERT_TRUE(c.Send("POST /rs/user/getFiles HTTP/1.1\r\n"));
        } else if (c.kind() == SlowClient::Kind::kPartialHead) {
            ASSERT_TRUE(c.Send("POST /rs/user/getFiles HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le"));
        }
    }
    const std::string drip = "GET /_control/stats HTTP/1.1\r\nX-Drip: ";
    for (int i = 0; i < kDripping; ++i) ASSERT_TRUE(Add(SlowClient::Kind::kDripping).Send(drip.substr(0, 1)));
    // The slow readers ask for the large file and read it slowly.
    std::vector<SlowClient*> readers;
    for (int i = 0; i < kSlowReaders; ++i) {
        SlowClient& c = Add(SlowClient::Kind::kSlowReader);
        readers.push_back(&c);
        ASSERT_TRUE(c.Send(BigFileRequest()));
    }
    SlowReading reading(readers, kBigFile - kHeldBack);
    reading.WaitForHeads();
    WaitForConnections(*server, clients.size());

    std::atomic<bool> stop{false};
    std::atomic<int> slowLines{0};
    std::atomic<int> drips{0};
    std::thread slowSender([&] {
        std::size_t dripAt = 1;
        for (int round = 0; !stop; ++round) {
            const bool dripNow = round % (kDripPace / kLinePace) == 0 && round > 0;
            for (const auto& c : clients) {
                if (c->kind() == SlowClient::Kind::kSlowLines && c->Send("X-Slow: line\r\n")) ++slowLines;
                const char byte = dripAt < drip.size() ? drip[dripAt] : 'd';
                if (dripNow && c->kind() == SlowClient::Kind::kDripping && c->Send(std::string(1, byte))) ++drips;
            }
            if (dripNow) ++dripAt;
            std::this_thread::sleep_for(kLinePace);
        }
    });

    const server::RequestCounts before = server->Counts();
    Update(port);
    const server::RequestCounts after = server->Counts();
    // Taken at once, before anything could let a slow client go.
    const std::size_t heldAfterUpdate = server->Connections();
    std::size_t quiet = 0;
    for (const auto& c : clients) quiet += c->kind() != SlowClient::Kind::kSlowReader && c->Quiet();
    const std::string logAfterUpdate = logBuffer.Text();

    EXPECT_GT(after.listing, before.listing);
    EXPECT_EQ(after.downloadGet - before.downloadGet + after.downloadPost - before.downloadPost, 14)
        << "each file once: none failed and was asked for again";
    EXPECT_GE(heldAfterUpdate, clients.size()) << "every slow client was still held when the update ended";
    EXPECT_EQ(quiet, static_cast<std::size_t>(kHeld + kDripping)) << "no slow sender got a reply or a close";
    EXPECT_EQ(logAfterUpdate.find("huge.bin"), std::string::npos)
        << "a reply is logged once its last byte is out, and no slow reader has had it";

    // The slow readers' files then come whole.
    reading.Stop();
    for (std::size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& start = reading.Start(i);
        ASSERT_TRUE(start.starts_with("HTTP/1.1 200 ")) << start;
        const std::size_t headEnd = start.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << start;
        ASSERT_NE(start.find("\r\nContent-Length: " + std::to_string(kBigFile) + "\r\n"), std::string::npos) << start;
        const std::size_t bodyGot = reading.Got(i) - (headEnd + 4);
        const std::string rest = readers[i]->Read(kBigFile - bodyGot);
        EXPECT_EQ(bodyGot + rest.size(), kBigFile);
        EXPECT_EQ(rest.find_first_not_of('h'), std::string::npos);
    }
    stop = true;
    slowSender.join();
    EXPECT_GT(slowLines.load(), kHeld / 3) << "the slow ones sent line after line";
    RecordProperty("header bytes dripped during the test", std::to_string(drips.load()));

    // Stopping lets every slow sender go.
    server->Stop();
    for (const auto& c : clients) {
        if (c->kind() == SlowClient::Kind::kSlowReader) continue;
        EXPECT_EQ(c->Read(), "") << "closed without a reply";
    }
    const std::string log = logBuffer.Text();
    std::size_t bigLogged = 0;
    for (std::size_t at = log.find("huge.bin?sn=big path="); at != std::string::npos;
         at = log.find("huge.bin?sn=big path=", at + 1))
        ++bigLogged;
    EXPECT_EQ(bigLogged, static_cast<std::size_t>(kSlowReaders)) << log.substr(0, 2000);
}

TEST_F(SlowClientsTest, AReplyReadBelowTheMinimumRateIsEnded) {
    std::unique_ptr<server::UpdateServer> server = StartServer([](server::ServerOptions& options) {
        options.writeTimeout = milliseconds(200);
        options.minRate = 64 * 1024;
    });
    SlowClient reader(server->Port(), SlowClient::Kind::kSlowReader);
    ASSERT_TRUE(reader.Connected());
    ASSERT_TRUE(reader.Send(BigFileRequest()));
    ASSERT_TRUE(reader.ReadHead().starts_with("HTTP/1.1 200 "));
    // Read nothing until the server has let the connection go.
    while (server->Connections() > 0) std::this_thread::sleep_for(milliseconds(10));
    const std::string body = reader.Read();
    EXPECT_LT(body.size(), kBigFile) << "cut off, not sent whole";

    // The server goes on serving others.
    SlowClient other(server->Port(), SlowClient::Kind::kIdle);
    ASSERT_TRUE(other.Send("GET /_control/stats HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(other.Read().starts_with("HTTP/1.1 200 "));
    server->Stop();
    const std::string log = logBuffer.Text();
    EXPECT_NE(log.find("huge.bin?sn=big path=\"/allfile/huge.bin\" sn=\"big\" -> 200 15728640 B "), std::string::npos)
        << log;
    EXPECT_NE(log.find("[reply below 65536 B/s, connection closed]"), std::string::npos) << log;
}

}  // namespace
}  // namespace tavrix
