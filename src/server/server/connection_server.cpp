#include "server/connection_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>

#include "server/connection_stream.h"
#include "server/request_context.h"
#include "server/request_head.h"

namespace tavrix::server {
namespace {

// httplib's own limit for a request line or a header line, line end included.
constexpr std::size_t kMaxLine = 8192;
// A head bigger than this is not from the tool.
constexpr std::size_t kMaxHead = 64 * 1024;
// After refusing a head: how much more is read and dropped before closing.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::chrono::milliseconds kLingerQuiet(200);
// The request line as the log shows it for a refused head.
constexpr std::size_t kLoggedLine = 256;

constexpr std::string_view kRefusalBody = "malformed request\n";

std::chrono::milliseconds Timeout(time_t sec, time_t usec) {
    return std::chrono::seconds(sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec));
}

// The connection loop put "Connection: close" in what httplib read when it
// closes, and httplib then says so itself.
void SetConnectionHeader(const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("Connection")) res.set_header("Connection", "Keep-Alive");
}

enum class Head { kRead, kNone, kBad };

// One request's head: kNone when the peer closed (or went quiet) before a
// byte of it, kBad when it is malformed, too big or cut short. The request
// line as received goes to `requestLine` in every case.
Head ReadHead(ConnectionStream& stream, RequestHead& head, std::string& requestLine) {
    using Line = ConnectionStream::Line;
    if (const Line end = stream.ReadLine(requestLine, kMaxLine); end != Line::kComplete)
        return requestLine.empty() && end == Line::kEnded ? Head::kNone : Head::kBad;
    std::optional<RequestLine> parsed;
    if (requestLine.ends_with("\r\n"))
        parsed = ParseRequestLine(std::string_view(requestLine).substr(0, requestLine.size() - 2));
    // Even a bad request line is followed by its header block: read it all,
    // so that none of it is taken for a request.
    std::size_t total = requestLine.size();
    std::string line;
    while (true) {
        if (stream.ReadLine(line, kMaxLine) != Line::kComplete) return Head::kBad;
        total += line.size();
        if (total > kMaxHead) return Head::kBad;
        if (line == "\r\n" || line == "\n") break;
        // httplib skips header lines ending in a bare "\n".
        if (line.ends_with("\r\n")) head.fields.push_back(line.substr(0, line.size() - 2));
    }
    if (!parsed) return Head::kBad;
    head.line = std::move(*parsed);
    return Head::kRead;
}

bool WriteAll(ConnectionStream& stream, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = stream.write(bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

ConnectionServer::ConnectionServer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) throw std::runtime_error("eventfd failed");
    set_post_routing_handler(SetConnectionHeader);
}

void ConnectionServer::CloseConnections() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

void ConnectionServer::LogTo(httplib::Logger logger) {
    logger_ = logger;
    set_logger(std::move(logger));
}

void ConnectionServer::RefuseHead(ConnectionStream& stream, std::string_view requestLine) {
    const std::string reply = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(kRefusalBody.size()) +
                              "\r\nContent-Type: text/plain\r\n\r\n" + std::string(kRefusalBody);
    const bool sent = WriteAll(stream, reply);
    ::shutdown(stream.socket(), SHUT_WR);
    stream.Discard(kLingerBytes, kLingerQuiet);
    if (!logger_) return;
    while (requestLine.ends_with('\n') || requestLine.ends_with('\r')) requestLine.remove_suffix(1);
    httplib::Request req;
    req.method = "-";
    req.target = std::string(requestLine.substr(0, kLoggedLine));
    httplib::Response res;
    res.status = 400;
    if (sent) res.body = kRefusalBody;
    RequestContext::Current().note = "malformed request, connection closed";
    logger_(req, res);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    // Replies go out as headers and body in separate writes; without this the
    // body waits for the client's delayed acknowledgement of the headers.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ConnectionStream stream(sock, wake_.Get(), Timeout(read_timeout_sec_, read_timeout_usec_),
                            Timeout(write_timeout_sec_, write_timeout_usec_));
    RequestContext& context = RequestContext::Current();
    bool ok = true;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
        context.Begin(&stream);
        RequestHead head;
        std::string requestLine;
        const Head read = ReadHead(stream, head, requestLine);
        if (read != Head::kRead) {
            if (read == Head::kBad) RefuseHead(stream, requestLine);
            context.End();
            break;
        }
        const bool keep = left > 1 && KeepsConnection(head);
        context.target = head.line.target;
        stream.PutBack(HeadForHttplib(head, keep));
        bool closed = false;
        ok = process_request(stream, !keep, closed, nullptr);
        context.End();
        if (!ok || closed || !keep || stream.Aborted()) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace tavrix::server
