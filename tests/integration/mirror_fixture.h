#pragma once
// The reference update server serving a temporary tree, and a tree mirror
// whose drive E: is an emulated device disk, for tests of whole
// synchronisations through the real HTTP client and disk.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

#include "shared/http_client.h"
#include "server/update_server.h"
#include "support/flaky_disk.h"
#include "support/intercepting_http.h"
#include "support/md5_hex.h"
#include "support/recording_window.h"
#include "support/temp_drives.h"
#include "sync/tree_mirror.h"

namespace tavrix::test {

// The tree mirror pointed at drive E: of emulated drives, for the serial
// "12345678"; its disk fails on cue. E: leads to `driveRoot` (a folder that
// exists) when given, else to a fresh folder of the host.
struct HostMirrorParts {
    HostMirrorParts(std::unique_ptr<HttpPort> http, ServerEndpoints endpoints,
                    const std::optional<std::filesystem::path>& driveRoot = std::nullopt,
                    std::uint64_t batchBytes = StoreBatch::kDueBytes)
        : root(driveRoot ? LinkedAsE(drives, *driveRoot) : drives.Add('E')),
          requests(std::move(http), std::move(endpoints)),
          mirror(requests, window, status, batchBytes) {
        mirror.Target(disk, "E:", "12345678");
    }

    static std::filesystem::path LinkedAsE(TempDrives& drives, const std::filesystem::path& root) {
        drives.Link('E', root);
        return root;
    }

    TempDrives drives;
    std::filesystem::path root;  // the host folder of drive E:
    std::shared_ptr<DiskFaults> faults = std::make_shared<DiskFaults>();
    FlakyDisk disk{drives.disk, faults};
    RecordingWindow window;
    StatusLine status{window};
    ServerRequests requests;
    TreeMirror mirror;
};

inline std::string Listing(const std::string& entries) {
    return R"({"returnCode":"0000","returnMessage":"ok","list":[)" + entries + "]}";
}

inline bool IsListingOf(const RecordedRequest& r, const std::string& escapedDir) {
    return r.url.ends_with("/rs/user/getFiles") && r.body.starts_with("dirPath=" + escapedDir + "&");
}

class MirrorTest : public ::testing::Test {
public:
    TempFolder serverRoot;
    std::filesystem::path tree = serverRoot.path() / "_default";
    std::ostringstream serverLog;  // read only once the server has stopped
    std::unique_ptr<server::UpdateServer> server;
    // Where drive E: leads, set before Start(); none: a fresh folder of the host.
    std::optional<std::filesystem::path> driveRoot;
    // How much data a store batch takes, set before Start().
    std::uint64_t batchBytes = StoreBatch::kDueBytes;
    // Where the tool finds the server listening on `port`, set before
    // Start(): the server itself, or something in front of it.
    std::function<std::string(int port)> serverBase = [](int port) {
        return "http://127.0.0.1:" + std::to_string(port);
    };
    // Set before Start(): a hook also sees the requests of every further
    // connection (it must then be safe on any thread); without, a hook
    // keeps the tool to one connection.
    bool hookOnEveryConnection = false;
    std::unique_ptr<HostMirrorParts> f;  // made by Start()

    // A file of the served tree, which every serial receives.
    void Put(const std::string& path, const std::string& content) { WriteHostFile(tree / path, content); }

    void Start(InterceptingHttp::Hook hook = {}) {
        std::filesystem::create_directories(tree);
        server = std::make_unique<server::UpdateServer>(server::ServerOptions{
            .root = serverRoot.path(), .bind = "127.0.0.1", .port = 0, .stall = std::chrono::seconds(2),
            .log = &serverLog});
        ASSERT_TRUE(server->Start());
        std::unique_ptr<HttpPort> http = std::make_unique<CHttpClient>(
            g_userAgent, HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(500)});
        if (hook)
            http = std::make_unique<InterceptingHttp>(std::move(http), std::move(hook), hookOnEveryConnection);
        f = std::make_unique<HostMirrorParts>(std::move(http), ServerEndpoints::ForServer(serverBase(server->Port())),
                                              driveRoot, batchBytes);
    }

    // One synchronisation as a job runs it, from the root.
    int Job() {
        f->mirror.Reset();
        return f->mirror.SyncDirectory("");
    }

    std::map<std::string, std::string> Disk() const { return HostTree(f->root); }
};

}  // namespace tavrix::test
