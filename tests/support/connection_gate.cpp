#include "support/connection_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "support/loopback_connect.h"

namespace tavrix::test {
namespace {

constexpr std::chrono::milliseconds kRequestDelay{2};

// Closed with a reset rather than in order.
void Reset(int fd) {
    // l_onoff 1 with l_linger 0 makes close send a reset and drop unsent data instead of ending in
    // order.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

}  // namespace

ConnectionGate::ConnectionGate(int serverPort, std::set<int> refused, Refusal refusal)
    : serverPort_(serverPort), refused_(std::move(refused)), refusal_(refusal) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // Port 0 in addr lets the system pick a free port, which getsockname then reads back; any
    // failure aborts.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        std::abort();
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread(&ConnectionGate::AcceptLoop, this);
}

ConnectionGate::~ConnectionGate() {
    // stopping_ is set before the listener is shut down, so the accept4 that then fails makes
    // AcceptLoop return instead of retrying.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        const std::lock_guard lock(mutex_);
        // Shutting down rather than closing wakes each relay's poll while its descriptor number
        // stays reserved.
        for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // relays_ is filled only by the acceptor thread, already joined here, so it is walked without
    // the lock.
    for (std::thread& relay : relays_) relay.join();
    for (const int fd : open_) ::close(fd);
    ::close(listener_);
}

std::vector<std::string> ConnectionGate::Sent() const {
    const std::lock_guard lock(mutex_);
    return sent_;
}

void ConnectionGate::AcceptLoop() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (stopping_) return;
            continue;
        }
        // The counter is incremented before use, so numbering starts at 1.
        const int number = ++accepted_;
        if (refused_.contains(number)) {
            ++refusedCount_;
            // Every refusal but kResetAtOnce waits up to 5 s for the client's first bytes and
            // reads at most 512 of them, so the refusal follows the request.
            if (refusal_ != Refusal::kResetAtOnce) {
                char byte[512];
                pollfd p{client, POLLIN, 0};
                if (::poll(&p, 1, 5000) > 0) (void)::recv(client, byte, sizeof byte, 0);
            }
            // The 46 in Content-Length is the length of the HTML page; shutting down the write
            // side before close ends the stream in order.
            if (refusal_ == Refusal::kBusyPage) {
                static const std::string kBusy =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 46\r\n"
                    "Connection: close\r\n\r\n<html><body>Too many connections</body></html>";
                (void)::send(client, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
                ::shutdown(client, SHUT_WR);
                ::close(client);
            } else {
                Reset(client);
            }
            continue;
        }
        // The slot is reserved under the lock together with the socket, so Sent() keeps the order
        // of acceptance and the relay knows its index.
        std::size_t slot = 0;
        {
            const std::lock_guard lock(mutex_);
            slot = sent_.size();
            sent_.emplace_back();
            open_.push_back(client);
        }
        relays_.emplace_back(&ConnectionGate::Relay, this, client, slot);
    }
}

// Bytes both ways until either side closes.
void ConnectionGate::Relay(int client, std::size_t slot) {
    // Each relay opens its own server connection, waiting up to 30 s; if that fails the loop is
    // skipped and only the client is shut down.
    const int server = ConnectLoopback(serverPort_, std::chrono::seconds(30));
    if (server >= 0) {
        const std::lock_guard lock(mutex_);
        open_.push_back(server);
    }
    char buffer[64 * 1024];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (server >= 0 && !stopping_) {
        // The 200 ms poll time-out lets the loop see stopping_ even when no bytes move.
        if (::poll(fds, 2, 200) < 0) break;
        bool ended = false;
        for (int i = 0; i < 2 && !ended; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            // POLLHUP or POLLERR also lead to recv, whose result of 0 or less ends the relay.
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended = true;
                break;
            }
            // Only client-to-server bytes (index 0) are recorded and delayed; replies pass
            // straight back.
            if (i == 0) {
                {
                    const std::lock_guard lock(mutex_);
                    sent_[slot].append(buffer, static_cast<std::size_t>(n));
                }
                // A request takes a moment to arrive, as across a network, so
                // that work is waiting when a connection answers.
                std::this_thread::sleep_for(kRequestDelay);
            }
            const int to = fds[1 - i].fd;
            // send may take only part of the buffer, so it loops until all n bytes have gone;
            // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::send(to, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
                if (w <= 0) {
                    ended = true;
                    break;
                }
                done += w;
            }
        }
        if (ended) break;
    }
    // The sockets are closed by the destructor, after every relay has ended:
    // a number closed here could be reused while it still shuts others down.
    ::shutdown(client, SHUT_RDWR);
    if (server >= 0) ::shutdown(server, SHUT_RDWR);
}

std::vector<std::string> SplitRequests(const std::string& bytes) {
    // The field must follow a CRLF, so the request line is never matched, and its name matches in
    // any case.
    static const std::regex kLength("\r\nContent-Length: *([0-9]+)\r\n", std::regex::icase);
    std::vector<std::string> requests;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t headEnd = bytes.find("\r\n\r\n", at);
        // Bytes left without a complete head are kept as a final, partial request.
        if (headEnd == std::string::npos) {
            requests.push_back(bytes.substr(at));
            break;
        }
        std::size_t end = headEnd + 4;
        std::smatch m;
        const std::string head = bytes.substr(at, end - at);
        // Without Content-Length a request ends at its blank line; a 100-byte head with
        // Content-Length: 20 gives end = at + 120.
        if (std::regex_search(head, m, kLength)) end += std::stoul(m[1].str());
        requests.push_back(bytes.substr(at, end - at));
        at = end;
    }
    return requests;
}

}  // namespace tavrix::test
