// A device's whole update while 200 other connections hold the reference
// server: some idle, some sending their header lines slowly, some with part
// of a head and then nothing. The update takes no longer than twice its time
// on an idle server, and the slow connections are closed by the deadline for
// a request's head.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "integration/mirror_fixture.h"
#include "support/loopback_connect.h"

namespace tavrix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kHeld = 200;
constexpr milliseconds kLinePace(200);
// However short the update on an idle server, twice it would be within the
// noise of a loaded machine: this much more is always allowed.
constexpr milliseconds kFloor(2000);

// One connection held by a client that is not the tool.
class HeldConnection {
public:
    enum class Kind { kIdle, kSlowLines, kPartialHead };

    HeldConnection(int port, Kind kind)
        : kind_(kind), fd_(test::ConnectLoopback(port, std::chrono::seconds(10))) {}
    ~HeldConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;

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

    // Everything the server sends up to its close (or a reset).
    std::string ReadToEnd() {
        std::string bytes;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    Clock::time_point firstByte;

private:
    Kind kind_;
    int fd_ = -1;
};

class SlowClientsTest : public ::testing::Test {
public:
    test::TempFolder serverRoot;
    std::filesystem::path tree = serverRoot.path() / "_default";
    std::ostringstream serverLog;  // read only once the servers have stopped

    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            Put("g_code/CODE" + std::to_string(i) + ".p1", std::string(4096 + i, 'c'));
            Put("g_disp/DISP" + std::to_string(i) + ".bin", std::string(2048 + i, 'd'));
        }
        Put("Resource/logomsg.drc", std::string(8192, 'l'));
        Put("Resource/fonts/en.fnt", std::string(16384, 'f'));
        Put("docs/guide.txt", "guide");
        Put("V_HARDWORE.p1", "hw");
    }

    void Put(const std::string& path, const std::string& content) { test::WriteHostFile(tree / path, content); }

    std::unique_ptr<server::UpdateServer> StartServer(milliseconds headerTimeout) {
        server::ServerOptions options{.root = serverRoot.path(), .bind = "127.0.0.1", .port = 0, .log = &serverLog};
        options.headerTimeout = headerTimeout;
        options.keepAliveTimeout = std::chrono::minutes(10);  // the idle ones stay held
        auto server = std::make_unique<server::UpdateServer>(options);
        EXPECT_TRUE(server->Start());
        return server;
    }

    // A whole update onto a fresh device disk, as a job runs it: its time.
    static Clock::duration TimedUpdate(int port) {
        test::HostMirrorParts parts(
            std::make_unique<CHttpClient>(g_userAgent, HttpTimeouts{std::chrono::seconds(5), std::chrono::seconds(5)}),
            ServerEndpoints::ForServer("http://127.0.0.1:" + std::to_string(port)));
        const Clock::time_point start = Clock::now();
        parts.mirror.Reset();
        EXPECT_EQ(parts.mirror.SyncDirectory(""), 0);
        const Clock::duration took = Clock::now() - start;
        EXPECT_EQ(test::HostTree(parts.root).size(), 28u) << "14 files and their checksum files";
        return took;
    }
};

TEST_F(SlowClientsTest, AnUpdateIsNotHeldUpByConnectionsThatSendSlowlyOrNothing) {
    // The update on an idle server, once to warm up, once measured.
    std::unique_ptr<server::UpdateServer> idle = StartServer(std::chrono::seconds(10));
    TimedUpdate(idle->Port());
    const Clock::duration baseline = TimedUpdate(idle->Port());
    idle->Stop();
    const Clock::duration allowed = std::max<Clock::duration>(2 * baseline, baseline + kFloor);
    // The slow connections are to be held for the whole update: their
    // deadline comes after the longest the update may take.
    const milliseconds headerTimeout = std::chrono::ceil<milliseconds>(allowed) + milliseconds(1000);

    std::unique_ptr<server::UpdateServer> server = StartServer(headerTimeout);
    TimedUpdate(server->Port());

    std::vector<std::unique_ptr<HeldConnection>> held;
    for (int i = 0; i < kHeld; ++i) {
        const auto kind = static_cast<HeldConnection::Kind>(i % 3);
        held.push_back(std::make_unique<HeldConnection>(server->Port(), kind));
        HeldConnection& c = *held.back();
        ASSERT_TRUE(c.Connected());
        c.firstByte = Clock::now();
        if (kind == HeldConnection::Kind::kSlowLines) {
            ASSERT_TRUE(c.Send("POST /rs/user/getFiles HTTP/1.1\r\n"));
        } else if (kind == HeldConnection::Kind::kPartialHead) {
            ASSERT_TRUE(c.Send("POST /rs/user/getFiles HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le"));
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> slowLines{0};
    std::thread slowSender([&] {
        while (!stop) {
            for (const auto& c : held) {
                if (c->kind() == HeldConnection::Kind::kSlowLines && c->Send("X-Slow: line\r\n")) ++slowLines;
            }
            std::this_thread::sleep_for(kLinePace);
        }
    });

    const Clock::duration loaded = TimedUpdate(server->Port());
    std::size_t quietAfterUpdate = 0;
    for (const auto& c : held) quietAfterUpdate += c->Quiet();

    // Each slow connection gets a 408 once its deadline has passed, and the
    // server's end of it closes.
    std::vector<Clock::duration> heldFor;
    for (const auto& c : held) {
        if (c->kind() == HeldConnection::Kind::kIdle) continue;
        const std::string reply = c->ReadToEnd();
        heldFor.push_back(Clock::now() - c->firstByte);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 ")) << reply;
        EXPECT_GE(heldFor.back(), headerTimeout) << "not before the deadline";
    }
    stop = true;
    slowSender.join();
    std::size_t idleStillHeld = 0;
    for (const auto& c : held) idleStillHeld += c->kind() == HeldConnection::Kind::kIdle && c->Quiet();

    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); };
    EXPECT_LE(loaded, allowed) << "idle server " << ms(baseline) << " ms, under " << kHeld << " held connections "
                               << ms(loaded) << " ms";
    EXPECT_EQ(quietAfterUpdate, held.size()) << "every connection was still held when the update ended";
    EXPECT_EQ(idleStillHeld, static_cast<std::size_t>((kHeld + 2) / 3));
    EXPECT_GT(slowLines.load(), kHeld / 3) << "the slow ones sent line after line";
    RecordProperty("update ms idle/held", std::to_string(ms(baseline)) + "/" + std::to_string(ms(loaded)));
    RecordProperty("slow connections held ms (most)",
                   std::to_string(ms(*std::max_element(heldFor.begin(), heldFor.end()))));
    server->Stop();
}

}  // namespace
}  // namespace tavrix
