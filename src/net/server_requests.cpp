// The three requests the update server answers, as operations of the main
// window. Only "/" is escaped in form bodies; the serial is sent as it is.
#include "app/tavrix_updata_app.h"
#include "net/escape_slashes.h"

namespace tavrix {

int TavrixUpdataApp::RequestListing(std::string_view url, std::string_view root,
                                    std::string_view dirPath, std::string_view serial,
                                    std::string& reply) {
    std::string body = "dirPath=";
    body += EscapeSlashes(std::string(root) + std::string(dirPath));
    body += "&sn=";
    body += serial;
    return httpClient->PostText(url, body, reply);
}

int TavrixUpdataApp::DownloadByPost(std::string_view url, std::string_view root,
                                    std::string_view filePath, std::string_view serial,
                                    std::int64_t& size, std::span<char> buffer) {
    std::string body = "file=";
    body += EscapeSlashes(std::string(root) + std::string(filePath));
    body += "&sn=";
    body += serial;
    return httpClient->PostToBuffer(url, body, size, buffer);
}

int TavrixUpdataApp::DownloadByGet(std::string_view url, std::string_view root,
                                   std::string_view filePath, std::string_view serial,
                                   std::int64_t& size, std::span<char> buffer) {
    std::string full(url);
    full += root;
    full += filePath;
    full += "?sn=";
    full += serial;
    return httpClient->GetByLength(full, {}, size, buffer);
}

}  // namespace tavrix
