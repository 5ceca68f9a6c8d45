// The reference server, whole requests over a socket. One in-process server
// per process on a loopback port, serving a small tree in a temporary folder;
// each input is written to a fresh connection as it is (one request, several,
// or garbage), our side is then shut for writing, and the replies are read.
// Checks: the server answers or closes (never goes quiet with the connection
// open), does not crash, and what it sends is well-formed HTTP/1.1 replies,
// each body of the length its head declares.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "server/update_server.h"
#include "shared/reply_head.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Nothing at all for this long, the connection still open: a hang.
constexpr std::chrono::seconds kQuiet(5);
// Bytes still coming after this long (a trickle fault asked for by the
// input): no hang; the rest is not waited for.
constexpr std::chrono::seconds kEnough(10);
// What is kept of the replies; the rest is read and dropped.
constexpr std::size_t kKeep = 1 << 20;

void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TestServer {
public:
    TestServer() {
        std::string pattern = (fs::temp_directory_path() / "tavrix-fuzz-server-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        // A device tree, the default tree, and the names the tool finds hard:
        // blanks, "+", "%", "?", "#", non-ASCII, a name not downloadable.
        WriteFile(root_ / "DV000001/g_code/V_HARDWORE.p1", "firmware 1.0\n");
        WriteFile(root_ / "DV000001/g_code/a b+%41?sn=x#y.p1", "odd name\n");
        WriteFile(root_ / "DV000001/g_code/\xe4\xb8\xad.bin", std::string(300, '\x5a'));
        WriteFile(root_ / "DV000001/g_code/.not-downloadable", "secret.txt\n");
        WriteFile(root_ / "DV000001/g_code/secret.txt", "no\n");
        WriteFile(root_ / "DV000001/g_disp/logo.bmp", std::string(2000, '\x01'));
        WriteFile(root_ / "_default/g_code/empty.p1", "");
        fs::create_directories(root_ / "_default/g_disp");

        tavrix::server::ServerOptions options;
        options.root = root_;
        options.port = 0;
        options.stall = std::chrono::seconds(1);  // a stall fault asked for by the input ends soon
        // Longer than kQuiet: a server that misses our side's close and
        // waits for the next request instead shows as a hang.
        options.keepAliveTimeout = std::chrono::seconds(30);
        options.log = &log_;
        server_ = std::make_unique<tavrix::server::UpdateServer>(options);
        if (!server_->Start()) {
            std::fprintf(stderr, "the update server did not start\n");
            std::abort();
        }
    }

    ~TestServer() {
        server_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    tavrix::server::UpdateServer& Server() { return *server_; }

private:
    fs::path root_;
    std::ostream log_{nullptr};  // the request log, dropped
    std::unique_ptr<tavrix::server::UpdateServer> server_;
};

struct Replies {
    std::string bytes;
    bool whole = true;  // the server closed, and every byte was kept
};

// Writes `request`, shuts our side for writing and reads until the server
// closes; aborts when it goes quiet with the connection open.
Replies Exchange(int port, std::string_view request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // libFuzzer's timer signal interrupts blocking calls: EINTR is no failure.
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EISCONN) break;
        if (errno == EINTR || errno == EALREADY) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        std::fprintf(stderr, "connecting to the update server failed: %s\n", std::strerror(errno));
        std::abort();
    }

    // The server may refuse and close before reading it all: no SIGPIPE.
    std::size_t at = 0;
    while (at < request.size()) {
        const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);

    Replies replies;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    char buffer[16384];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        const Clock::time_point now = Clock::now();
        if (ready <= 0) {
            if (now - last >= kQuiet) {
                std::fprintf(stderr, "the server neither answered nor closed for %lld s (%zu reply bytes)\n",
                             static_cast<long long>(kQuiet.count()), replies.bytes.size());
                std::abort();
            }
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // closed (or reset, as a reset fault does)
        last = now;
        if (replies.bytes.size() < kKeep) {
            replies.bytes.append(buffer, static_cast<std::size_t>(n));
        } else {
            replies.whole = false;
        }
        if (now - start >= kEnough) {
            replies.whole = false;
            break;
        }
    }
    ::close(fd);
    return replies;
}

// The replies one after the other: a status line "HTTP/1.1 NNN ...", the
// head up to its blank line, then the declared body. The last body may be
// cut short (reset and truncate faults) or run to the end (no length); a
// head is never cut, unless we stopped reading.
void CheckReplies(const Replies& all, bool headRequest) {
    std::string_view replies = all.bytes;
    while (!replies.empty()) {
        const std::size_t end = replies.find("\r\n\r\n");
        if (end == std::string_view::npos && !all.whole) return;
        FUZZ_CHECK(end != std::string_view::npos);
        FUZZ_CHECK(replies.starts_with("HTTP/1.1 ") && end >= 12);
        for (std::size_t i = 9; i < 12; ++i) FUZZ_CHECK(replies[i] >= '0' && replies[i] <= '9');
        const std::string_view head = replies.substr(0, end + 2);
        replies.remove_prefix(end + 4);
        const std::optional<std::int64_t> length = tavrix::ReadReplyHead(head).contentLength;
        // A reply to HEAD declares a length but has no body: what follows
        // cannot be told apart from the next reply here.
        if (!length || headRequest) return;
        FUZZ_CHECK(*length >= 0);
        if (static_cast<std::size_t>(*length) >= replies.size()) return;
        replies.remove_prefix(static_cast<std::size_t>(*length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TestServer server;
    // Each input from the same start: faults an earlier input asked for are gone.
    server.Server().ClearFaults();
    server.Server().ResetCounts();

    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const Replies replies = Exchange(server.Server().Port(), request);
    // For triage: the replies as received.
    static const bool show = std::getenv("TAVRIX_FUZZ_SHOW") != nullptr;
    if (show) std::fprintf(stderr, "--- %zu reply bytes\n%.*s\n---\n", replies.bytes.size(),
                           static_cast<int>(std::min<std::size_t>(replies.bytes.size(), 2000)), replies.bytes.data());
    CheckReplies(replies, request.find("HEAD") != std::string_view::npos);
    return 0;
}
