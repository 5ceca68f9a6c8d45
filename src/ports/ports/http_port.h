#pragma once
// The core's only way to the network: one HTTP exchange per call, reported as
// a small result code. CHttpClient implements it on libcurl; tests use fakes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavrix {

// The user agent every request of the program sends.
inline constexpr const char* g_userAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

// Result codes of every request operation.
enum HttpResult : int {
    kHttpOk = 0,       // the request was sent and the reply read
    kHttpFailed = 1,   // unsupported scheme (nothing sent), a download's status
                       // other than 2xx, an oversized reply, or any other failure
    kHttpTimeout = 2,  // connecting timed out, the reply went quiet, or it came
                       // in too slowly
};

// Shown each piece of a download's body right after it is stored: the piece
// is where it lies in the caller's buffer, never empty, and the pieces in
// order are all the bytes the buffer holds (of a body that did not fit, those
// kept). A request that fails may have shown some before it failed. Empty:
// no one looks.
using BodyObserver = std::function<void(std::span<const char> piece)>;

class HttpPort {
public:
    virtual ~HttpPort() = default;

    // The whole reply body as text, whatever the HTTP status (a refusal comes
    // as a 404 with a JSON body). Each 1024-byte piece of the body counts up to
    // its first zero byte. `reply` is replaced only on kHttpOk. A body above the
    // client's limit for text is kHttpFailed.
    virtual int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                            std::string& reply) = 0;

    // The body up to its end, straight into `buffer`. On kHttpOk `size` is the
    // body's length; a size above buffer.size() means the body did not fit: only
    // the first buffer.size() bytes were kept and the rest was not read. A
    // status other than 2xx (redirects are not followed) is kHttpFailed: such a
    // body is no file. `observer` sees the bytes as they are stored.
    virtual int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body,
                                std::int64_t& size, std::span<char> buffer,
                                const BodyObserver& observer) = 0;

    // The body of the length declared by the reply's "Content-Length:" header
    // line (any letter case). On kHttpOk `size` is the declared length and that
    // many bytes are in the buffer; reading stops there, whatever follows. A
    // declared length above buffer.size() is stored in `size` with nothing read.
    // Without the header, or with no digits in its value, the body is read to
    // its end as RequestToBuffer does. A status other than 2xx, a negative
    // length, or a body that ends early, is kHttpFailed. `observer` sees the
    // bytes as they are stored: never more than the declared length.
    virtual int RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                                std::int64_t& size, std::span<char> buffer,
                                const BodyObserver& observer) = 0;

    // A download whose reply came content-coded (gzip or deflate) reaches the
    // buffer and the observer decoded. Until the next request this holds the
    // body's bytes as they came, coded, when they fit in the buffer, so that a
    // caller can keep them instead when it is they that match a checksum (a
    // ".gz" file that a server labels as coded). Empty otherwise.
    virtual std::span<const char> CodedBody() const { return {}; }

    // Another client like this one, with connections of its own, for
    // requests on another thread at the same time; null when there can be
    // no other (then everything goes over this one).
    virtual std::unique_ptr<HttpPort> Another() const { return nullptr; }

    // From now on, while `*cancel` holds true, a request fails with
    // kHttpFailed: the exchange under way ends as soon as the client looks
    // (within a second or so), and a new one sends nothing. `cancel` may be
    // set from any thread and must outlive the client's use of it; null
    // watches nothing.
    virtual void WatchCancel(const std::atomic<bool>* cancel) { (void)cancel; }

    int PostText(std::string_view url, std::string_view body, std::string& reply) {
        return RequestText("POST", url, body, reply);
    }
    int PostToBuffer(std::string_view url, std::string_view body, std::int64_t& size,
                     std::span<char> buffer, const BodyObserver& observer = {}) {
        return RequestToBuffer("POST", url, body, size, buffer, observer);
    }
    int GetByLength(std::string_view url, std::string_view body, std::int64_t& size,
                    std::span<char> buffer, const BodyObserver& observer = {}) {
        return RequestByLength("GET", url, body, size, buffer, observer);
    }
};

}  // namespace tavrix
