#pragma once
// TavrixUpdataApp: the main window's logic, free of any toolkit. It owns the
// HTTP client and the texts its controls show, and its operations are the
// server requests and the steps of the update job.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/update_state.h"
#include "net/endpoints.h"
#include "ports/http_port.h"
#include "sync/listing_reply.h"

namespace tavrix {

class TavrixUpdataApp {
public:
    TavrixUpdataApp(UpdateState& state, std::unique_ptr<HttpPort> client,
                    ServerEndpoints endpoints = ServerEndpoints::Default());

    // Server requests: one attempt each, the client's result code unchanged.
    int RequestListing(std::string_view url, std::string_view root, std::string_view dirPath,
                       std::string_view serial, std::string& reply);
    int DownloadByPost(std::string_view url, std::string_view root, std::string_view filePath,
                       std::string_view serial, std::int64_t& size, std::span<char> buffer);
    int DownloadByGet(std::string_view url, std::string_view root, std::string_view filePath,
                      std::string_view serial, std::int64_t& size, std::span<char> buffer);

    // Whether the update server answers for this device: 1 when the link is
    // not established, 0 when it is.
    int CheckServerLink();

    UpdateState& state;
    std::unique_ptr<HttpPort> httpClient;
    const ServerEndpoints endpoints;
    ListingParser listingParser;  // the one JSON reader of the run

    std::string serialText;
    std::string driveText;
    std::string volumeLabel;
    std::string diskText;
    std::string statusText;
};

}  // namespace tavrix
