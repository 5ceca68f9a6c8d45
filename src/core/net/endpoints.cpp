/*
 * Works out the server's URLs once per run. The base is TAVRIX_UPDATE_SERVER when set and not
 * empty, otherwise http, the build's host and port 6060. The "/rs/user/..." paths are appended to
 * it. The global URL strings are copied from one function-local static.
 */
#include "net/endpoints.h"

#include <cstdlib>

#ifndef TAVRIX_SERVER_HOST
#define TAVRIX_SERVER_HOST "127.0.0.1"
#endif

namespace tavrix {
namespace {

std::string ServerFromEnvironment() {
    const char* server = std::getenv("TAVRIX_UPDATE_SERVER");
    if (server != nullptr && *server != '\0') {
        std::string_view s(server);
        while (!s.empty() && s.back() == '/') s.remove_suffix(1);
        return std::string(s);
    }
    return std::string("http://") + TAVRIX_SERVER_HOST + ":6060";
}

const ServerEndpoints& ProgramEndpoints() {
    static const ServerEndpoints endpoints = ServerEndpoints::ForServer(ServerFromEnvironment());
    return endpoints;
}

}  // namespace

const std::string g_allFileRoot = "/allfile";
const std::string g_urlGetFiles = ProgramEndpoints().urlGetFiles;
const std::string g_urlDownloadPost = ProgramEndpoints().urlDownloadPost;
const std::string g_urlDownloadGet = ProgramEndpoints().urlDownloadGet;

ServerEndpoints ServerEndpoints::ForServer(std::string_view server) {
    const std::string base = std::string(server) + "/rs";
    // Both downloads use one URL; DownloadByGet appends the root, the path and the query to it.
    return {base + "/user/getFiles", base + "/user/download", base + "/user/download"};
}

ServerEndpoints ServerEndpoints::Default() { return ProgramEndpoints(); }

}  // namespace tavrix
