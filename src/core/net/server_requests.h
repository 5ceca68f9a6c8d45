#pragma once
// The three requests the update server answers, on the program's one HTTP
// client. Each makes one attempt and returns the client's result code
// unchanged; the callers repeat. Only "/" is escaped in form bodies, and the
// serial is sent as it is.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "net/endpoints.h"
#include "ports/http_port.h"

namespace tavrix {

class ServerRequests {
public:
    ServerRequests(std::unique_ptr<HttpPort> client, ServerEndpoints endpoints);

    // The listing of `dirPath` below `root`: POST "dirPath" and "sn" to `url`.
    // `reply` is replaced only on kHttpOk.
    int RequestListing(std::string_view url, std::string_view root, std::string_view dirPath,
                       std::string_view serial, std::string& reply);
    // The form download: POST "file" and "sn"; the body read to its end.
    // `observer` sees the body's bytes as they are stored (HttpPort).
    int DownloadByPost(std::string_view url, std::string_view root, std::string_view filePath,
                       std::string_view serial, std::int64_t& size, std::span<char> buffer,
                       const BodyObserver& observer = {});
    // The address download: GET url + root + path + "?sn=" + serial, read by its length.
    int DownloadByGet(std::string_view url, std::string_view root, std::string_view filePath,
                      std::string_view serial, std::int64_t& size, std::span<char> buffer,
                      const BodyObserver& observer = {});

    // The last download's body as it came, when it came content-coded and
    // fitted (HttpPort::CodedBody); valid until the next request.
    std::span<const char> CodedBody() const { return httpClient_->CodedBody(); }

    const ServerEndpoints& Endpoints() const { return endpoints_; }

    // The same requests over a client of their own (HttpPort::Another), for
    // another thread; null when the client can have no other.
    std::unique_ptr<ServerRequests> Another() const;
    // See HttpPort::WatchCancel.
    void WatchCancel(const std::atomic<bool>* cancel) { httpClient_->WatchCancel(cancel); }

private:
    std::unique_ptr<HttpPort> httpClient_;
    const ServerEndpoints endpoints_;
};

}  // namespace tavrix
