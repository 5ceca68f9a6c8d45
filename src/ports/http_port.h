#pragma once
// The core's only way to the network: one HTTP exchange per call, reported as
// a small result code. CHttpClient implements it on libcurl; tests use fakes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrix {

// Result codes of every request operation. The HTTP status plays no part.
enum HttpResult : int {
    kHttpOk = 0,       // the request was sent and the reply read
    kHttpFailed = 1,   // unsupported scheme (nothing sent) or any other failure
    kHttpTimeout = 2,  // connecting, or waiting for data, timed out
};

class HttpPort {
public:
    virtual ~HttpPort() = default;

    // The whole reply body as text. Each 1024-byte piece of the body counts
    // up to its first zero byte. `reply` is replaced only on kHttpOk.
    virtual int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                            std::string& reply) = 0;

    // The body up to its end, straight into `buffer`. On kHttpOk `size` is the
    // body's length; a size above buffer.size() means the body did not fit: only
    // the first buffer.size() bytes were kept and the rest was not read.
    virtual int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body,
                                std::int64_t& size, std::span<char> buffer) = 0;

    // The body of the length declared by the reply's "Content-Length:" header
    // line. On kHttpOk `size` is the declared length and that many bytes are in
    // the buffer; a declared length above buffer.size() is stored in `size` with
    // nothing read. A negative length, or a body that ends early, is kHttpFailed.
    virtual int RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                                std::int64_t& size, std::span<char> buffer) = 0;

    int PostText(std::string_view url, std::string_view body, std::string& reply) {
        return RequestText("POST", url, body, reply);
    }
    int PostToBuffer(std::string_view url, std::string_view body, std::int64_t& size,
                     std::span<char> buffer) {
        return RequestToBuffer("POST", url, body, size, buffer);
    }
    int GetByLength(std::string_view url, std::string_view body, std::int64_t& size,
                    std::span<char> buffer) {
        return RequestByLength("GET", url, body, size, buffer);
    }
};

}  // namespace tavrix
