// The HTTP transport on libcurl: one easy handle for the client's life, so
// that its connection cache keeps connections alive between requests. curl
// undoes the transfer framing (chunks, and the length it frames a reply by,
// which the engine then checks) and nothing else: no content decoding, no
// redirects. Proxy environment variables are honoured, as curl does by
// default.
//
// Bytes on the wire are counted by the kernel, not by curl, which shows
// nothing of a header line until the line is complete: the transport opens
// and closes curl's sockets itself to know them (client_sockets.h). They live
// on the transport, not on a request, as connections outlive requests.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "client_sockets.h"
#include "shared/http_client.h"

namespace tavrix {
namespace {

using Clock = std::chrono::steady_clock;

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The sockets of curl's connections, with the bytes each had received when
// last looked at.
struct Sockets {
    std::map<curl_socket_t, std::uint64_t> received;

    void Opened(curl_socket_t fd) { received[fd] = 0; }
    void Closed(curl_socket_t fd) { received.erase(fd); }

    // Bytes received on all of them since the last call, as far as the kernel
    // tells.
    std::uint64_t Collect() {
        std::uint64_t fresh = 0;
        for (auto& [fd, seen] : received) {
            const std::optional<std::uint64_t> now = SocketReceivedBytes(fd);
            if (now && *now > seen) {
                fresh += *now - seen;
                seen = *now;
            }
        }
        return fresh;
    }
};

// One exchange's view of curl's callbacks.
struct Exchange {
    ReplySink& sink;
    Sockets& sockets;
    bool stopped = false;
    std::int64_t headBytes = 0;        // curl's count of complete head lines
    std::int64_t socketReceived = 0;   // the kernel's, since the request began
    Clock::time_point lastCollected{};
    // curl calls the progress function a dozen times a request: the kernel's
    // count is asked for at most every few milliseconds, far below any time-out.
    static constexpr std::chrono::milliseconds kCollectEvery{5};

    bool Stop() {
        stopped = true;
        return false;
    }

    bool OnProgress(curl_off_t curlReceived, curl_off_t sent) {
        const Clock::time_point now = Clock::now();
        if (now - lastCollected >= kCollectEvery) {
            socketReceived += static_cast<std::int64_t>(sockets.Collect());
            lastCollected = now;
        }
        // Without the kernel's count, curl's: body bytes and complete head lines.
        const std::int64_t received = std::max<std::int64_t>(socketReceived, curlReceived + headBytes);
        return sink.OnWire(now, received, sent) || Stop();
    }

    bool OnHeadLine(std::string_view line) {
        headBytes += static_cast<std::int64_t>(line.size());
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return sink.OnHeadLine(line) || Stop();
    }

    bool OnBody(const char* data, std::size_t n) {
        while (n > 0) {
            const std::span<char> room = sink.BodyRoom();
            if (room.empty()) return Stop();
            const std::size_t take = std::min(n, room.size());
            std::memcpy(room.data(), data, take);  // the one copy of the bytes
            if (!sink.OnBodyPlaced(take)) return Stop();
            data += take;
            n -= take;
        }
        return true;
    }
};

int ProgressCallback(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    return static_cast<Exchange*>(user)->OnProgress(received, sent) ? 0 : 1;
}

std::size_t HeaderCallback(char* data, std::size_t, std::size_t n, void* user) {
    return static_cast<Exchange*>(user)->OnHeadLine({data, n}) ? n : 0;
}

std::size_t BodyCallback(char* data, std::size_t, std::size_t n, void* user) {
    return static_cast<Exchange*>(user)->OnBody(data, n) ? n : 0;
}

curl_socket_t OpenSocketCallback(void* user, curlsocktype purpose, curl_sockaddr* address) {
    const curl_socket_t fd = OpenClientSocket(address->family, address->socktype, address->protocol);
    if (fd != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN) static_cast<Sockets*>(user)->Opened(fd);
    return fd;
}

int CloseSocketCallback(void* user, curl_socket_t fd) {
    static_cast<Sockets*>(user)->Closed(fd);
    return CloseClientSocket(fd);
}

class CurlTransport final : public HttpTransport {
public:
    CurlTransport(std::string userAgent, HttpTimeouts timeouts)
        : userAgent_(std::move(userAgent)), timeouts_(timeouts) {
        GlobalInitOnce();
        session_ = curl_easy_init();
        if (session_ == nullptr) throw std::bad_alloc();
    }
    ~CurlTransport() override {
        curl_easy_cleanup(session_);  // closes the connections through sockets_, so before it goes
    }
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    TransportEnd Exchange(const TransportRequest& request, ReplySink& sink) override;

private:
    struct HeaderList {
        curl_slist* list = nullptr;
        ~HeaderList() { curl_slist_free_all(list); }
    };

    CURL* session_ = nullptr;
    Sockets sockets_;
    std::string userAgent_;
    HttpTimeouts timeouts_;
};

TransportEnd CurlTransport::Exchange(const TransportRequest& request, ReplySink& sink) {
    CURL* h = session_;
    curl_easy_reset(h);  // keeps the live connections
    sockets_.Collect();  // what came before this request is not its traffic
    struct Exchange exchange{sink, sockets_};
    HeaderList headers;
    for (const char* header : request.headers) headers.list = curl_slist_append(headers.list, header);

    const UrlParts& url = request.url;
    const std::string target = std::string(url.secure ? "https://" : "http://") + url.host + ":" +
                               std::to_string(url.port) + url.object;
    const std::string method(request.verb);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // already canonical
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's reply is not the server's
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, BodyCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &sockets_);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, CloseSocketCallback);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &sockets_);
    if (method == "GET" && request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    const CURLcode rc = curl_easy_perform(h);
    if (exchange.stopped) return TransportEnd::kStopped;
    if (rc == CURLE_OK) return TransportEnd::kComplete;
    if (rc == CURLE_OPERATION_TIMEDOUT) return TransportEnd::kTimedOut;
    return TransportEnd::kFailed;
}

}  // namespace

CHttpClient::CHttpClient(std::string userAgent, HttpTimeouts timeouts, HttpLimits limits)
    : CHttpClient(
          [userAgent = std::move(userAgent), timeouts]() -> std::unique_ptr<HttpTransport> {
              return std::make_unique<CurlTransport>(userAgent, timeouts);
          },
          timeouts, limits) {}

}  // namespace tavrix
