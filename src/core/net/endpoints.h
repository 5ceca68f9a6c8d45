#pragma once
// Where the update server answers. The base URL is http, the build's server
// host, port 6060 and the path "/rs". For development and tests the
// environment variable TAVRIX_UPDATE_SERVER (such as http://127.0.0.1:18080)
// replaces scheme, host and port; "/rs" and the paths stay.

#include <string>
#include <string_view>

namespace tavrix {

extern const std::string g_allFileRoot;  // "/allfile"

// Fixed for the whole run, read once at start-up.
extern const std::string g_urlGetFiles;
extern const std::string g_urlDownloadPost;
extern const std::string g_urlDownloadGet;

struct ServerEndpoints {
    std::string urlGetFiles;
    std::string urlDownloadPost;
    std::string urlDownloadGet;

    // Endpoints under `server` (scheme, host and port, such as
    // http://127.0.0.1:6060), followed by "/rs".
    static ServerEndpoints ForServer(std::string_view server);
    // The program's own: the g_url constants.
    static ServerEndpoints Default();
};

}  // namespace tavrix
