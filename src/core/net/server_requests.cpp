/*
 * Turns the update server's three requests into calls on an HTTP port. A listing and a post
 * download send a form body: the root-prefixed path with its slashes escaped, then the serial as
 * sn. A get download puts the root, the path and the serial straight into the URL. Another builds
 * a second instance from a fresh client and the same endpoints, or returns none when the port
 * gives no client.
 */
#include "net/server_requests.h"

#include "net/escape_slashes.h"

namespace tavrix {
namespace {

std::string FormBody(std::string_view field, std::string_view root, std::string_view path,
                     std::string_view serial) {
    std::string body(field);
    body += '=';
    // Root and path are joined before escaping: "/allfile" and "/a/b" give "%2Fallfile%2Fa%2Fb".
    body += EscapeSlashes(std::string(root) + std::string(path));
    body += "&sn=";
    body += serial;
    return body;
}

}  // namespace

ServerRequests::ServerRequests(std::unique_ptr<HttpPort> client, ServerEndpoints endpoints)
    : httpClient_(std::move(client)), endpoints_(std::move(endpoints)) {}

std::unique_ptr<ServerRequests> ServerRequests::Another() const {
    std::unique_ptr<HttpPort> client = httpClient_->Another();
    if (!client) return nullptr;
    return std::make_unique<ServerRequests>(std::move(client), endpoints_);
}

int ServerRequests::RequestListing(std::string_view url, std::string_view root, std::string_view dirPath,
                                   std::string_view serial, std::string& reply) {
    return httpClient_->PostText(url, FormBody("dirPath", root, dirPath, serial), reply);
}

int ServerRequests::DownloadByPost(std::string_view url, std::string_view root, std::string_view filePath,
                                   std::string_view serial, std::int64_t& size, std::span<char> buffer,
                                   const BodyObserver& observer) {
    return httpClient_->PostToBuffer(url, FormBody("file", root, filePath, serial), size, buffer, observer);
}

int ServerRequests::DownloadByGet(std::string_view url, std::string_view root, std::string_view filePath,
                                  std::string_view serial, std::int64_t& size, std::span<char> buffer,
                                  const BodyObserver& observer) {
    std::string full(url);
    full += root;
    full += filePath;
    full += "?sn=";
    full += serial;
    // Nothing is escaped on this path: the root, the path and the serial enter the URL exactly as
    // given.
    return httpClient_->GetByLength(full, {}, size, buffer, observer);
}

}  // namespace tavrix
